/*
 * Turns MEXC contract details into the engine's contract records, and uses those records to decide
 * whether a symbol may be traded and how many contracts an amount buys. A lookup goes to the cache
 * first, then to the contract list, and caches what it builds. The tradeability check runs the
 * block test before the lookup, because an expired block also discards the cached record. A
 * contract found to be delisting or closed to the API is blocked for a time and added to the
 * blacklist.
 */
#include "bot/exchange/contracts.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/contract_cache.h"
#include "bot/exchange/mexc_facts.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/numbers.h"

namespace bot {

namespace {

// A reply is outside input: numbers may come as text, and anything else must not crash.
std::optional<double> as_number(const json& v) {
  // Booleans read as 1 or 0 and numeric text is parsed; null, objects and arrays give nothing.
  std::optional<double> d;
  if (v.is_boolean()) {
    d = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    d = common::parse_double(v.get_ref<const std::string&>());
  }
  if (d && !common::is_usable_number(*d)) return std::nullopt;
  return d;
}

std::optional<long long> as_int(const json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    return u > static_cast<unsigned long long>(LLONG_MAX) ? std::nullopt : std::optional<long long>(u);
  }
  auto d = as_number(v);
  // Fractions are refused rather than cut: "2" gives 2, "2.5" gives nothing. The 9.0e18 limit
  // stays below the largest long long, so the cast is defined.
  if (!d || *d != std::trunc(*d) || std::fabs(*d) > 9.0e18) return std::nullopt;
  return static_cast<long long>(*d);
}

bool truthy(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_null()) return false;
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Only these spellings are false; other text, such as "no", counts as true.
    return !(s.empty() || s == "false" || s == "False" || s == "0");
  }
  return !v.empty();  // object or array
}

// Member of the contract detail with a default for a missing key.
const json& member(const json& d, const char* key, const json& fallback) {
  // The fallback replaces a missing key, not a null value. The result may refer to the fallback
  // itself, so a temporary passed here must not be used beyond the same expression.
  auto it = d.find(key);
  return it == d.end() ? fallback : *it;
}

std::string delivery_text(long long delivery_ms) {
  // Later than the year 9999 cannot be written; treated like no date.
  if (delivery_ms <= 0 || delivery_ms > 253402300799999LL) return "onbekend";
  return common::format_utc(common::from_epoch(static_cast<double>(delivery_ms) / 1000.0), "%Y-%m-%d %H:%M UTC");
}

void block_until(const std::string& symbol, double until) { contract_cache().block(symbol, until); }

}  // namespace

int vol_precision_for_unit(double vol_unit) {
  // Gives decimals for a volume step: 1 or more gives 0, 0.1 gives 1, 0.01 gives 2. Smaller steps
  // stay at 2.
  if (vol_unit >= 1.0) return 0;
  if (vol_unit >= 0.1) return 1;
  return 2;
}

json mexc_get_contract_info(const std::string& symbol) {
  // A hit is returned as it was built, including its delisting verdict, until the cache drops the
  // record.
  if (std::optional<json> cached = contract_cache().find(symbol)) return *cached;

  const std::string tag = "[" + symbol + "] ";
  // The exchange allows one contract-detail request per 5 seconds: every symbol's facts come
  // from the one full list, not from a request of their own.
  std::optional<json> entry = mexc_contract_detail(symbol);
  if (!entry || !entry->is_object()) {
    log(tag + "❌ Failed to fetch contract info", "error");
    return json::object();
  }
  const json& d = *entry;

  // Static because raw_size below keeps a reference to what member() returns.
  static const json kZero = 0, kOne = 1, kTrue = true;
  const json& raw_size = member(d, "contractSize", kZero);
  std::optional<double> size = raw_size.is_null() ? std::optional<double>(0.0) : as_number(raw_size);
  // The size is a divisor in the volume calculation, so a contract without a positive one gets no
  // record. Nothing is cached on this path, and a later call tries again.
  if (!size || *size <= 0.0) {
    std::string shown = size ? common::num_text(*size) : raw_size.dump();
    log(tag + "❌ contractSize ongeldig (" + shown + ")", "error");
    return json::object();
  }
  // An unusable volume unit reads as whole contracts, the coarsest and safest rounding.
  double vol_unit = as_number(member(d, "volUnit", kOne)).value_or(1.0);
  int precision = vol_precision_for_unit(vol_unit);

  // A missing apiAllowed means allowed, while an explicit null reads as not allowed.
  bool api_allowed = truthy(member(d, "apiAllowed", kTrue));
  long long settlement_type = as_int(member(d, "settlementType", kZero)).value_or(0);
  json status = d.contains("contractStatus") ? d["contractStatus"] : d.contains("state") ? d["state"] : kOne;
  // Text that is no whole number stays as it is and fails the status_normal test below, so an
  // unknown status counts as delisting.
  if (auto s = as_int(status)) status = *s;  // numeric text or 1.0 read as a number
  long long auto_delivery = as_int(member(d, "automaticDelivery", kZero)).value_or(0);
  long long delivery_time = as_int(member(d, "deliveryTime", kZero)).value_or(0);

  double now = common::clock().epoch();
  // Delivery is in milliseconds and the limit is 172800 seconds, or 48 hours. Delivery 47 hours
  // ahead gives 169200 and counts as soon; a time already past gives a negative number and counts
  // too.
  bool delivery_soon = auto_delivery == 1 && delivery_time > 0 &&
                       static_cast<double>(delivery_time) / 1000.0 - now < 172800.0;
  bool status_normal = status.is_null() || (status.is_number_integer() && (status == 0 || status == 1));
  // The documented state: 0 trading; 1 delivery, 2 completed, 3 offline and 4 paused all stop it.
  std::optional<long long> state = d.contains("state") && !d["state"].is_null() ? as_int(d["state"]) : 0;
  // A missing or null state was read as 0, trading. One that is present but unreadable stops the
  // contract.
  bool state_stopped = !state || *state != 0;
  // One sign is enough. With no contractStatus and state 1, status_normal is true, yet
  // state_stopped still marks the contract.
  bool delisting = settlement_type == 2 || !status_normal || state_stopped || delivery_soon;

  json rec = json::object();
  rec["contract_size"] = *size;
  rec["vol_precision"] = precision;
  rec["api_allowed"] = api_allowed;
  rec["settlement_type"] = settlement_type;
  rec["contract_status"] = status;
  rec["is_delisting"] = delisting;
  rec["delivery_time"] = delivery_time;
  // The largest order the exchange accepts; 0 when it names none.
  std::optional<double> max_vol = as_number(member(d, "maxVol", kZero));
  rec["max_vol"] = max_vol && *max_vol > 0.0 ? *max_vol : 0.0;
  contract_cache().store(symbol, rec);

  std::string size_text = common::num_text(*size);
  if (delisting) {
    log(tag + "Contract info: size=" + size_text + " ⚠️  UPCOMING DELISTING (delivery: " + delivery_text(delivery_time) +
            ") — blocked (cached)",
        "warning");
  } else if (!api_allowed) {
    log(tag + "Contract info: size=" + size_text + ", precision=" + std::to_string(precision) +
            ", apiAllowed=False — not tradeable via API (cached)",
        "warning");
  } else {
    log(tag + "Contract info: size=" + size_text + ", precision=" + std::to_string(precision) + " (cached)", "info");
  }
  return rec;
}

bool mexc_is_contract_tradeable(const std::string& symbol) {
  Engine& e = E();
  // This must come before the lookup: on expiry it forgets the record, so the facts below are
  // fetched anew instead of repeating the verdict that caused the block.
  const auto block = contract_cache().check_block(symbol, common::clock().epoch());
  if (block == ContractCache::BlockState::blocked) return false;
  if (block == ContractCache::BlockState::expired) log("[" + symbol + "] 🔄 API blokkade hercheck...", "info");

  json info = mexc_get_contract_info(symbol);
  // A failed lookup refuses the symbol this time without blocking or blacklisting it.
  if (info.empty()) return false;

  if (truthy(member(info, "is_delisting", json(false)))) {
    // Blocked for one day. The block is set in memory first, so it holds even when the blacklist
    // file cannot be written.
    block_until(symbol, common::clock().epoch() + 86400.0);
    add_to_blacklist(symbol);
    log("[" + symbol + "] 🚫 Upcoming delisting detected — permanently blacklisted", "warning");
    return false;
  }
  if (!truthy(member(info, "api_allowed", json(true)))) {
    // Reached only when the contract is not delisting; the block length here comes from the
    // settings.
    block_until(symbol, common::clock().epoch() + static_cast<double>(e.API_BLOCK_DURATION.get()));
    add_to_blacklist(symbol);
    log("[" + symbol + "] ⚠️  apiAllowed=False — permanently blacklisted + temporarily blocked", "warning");
    return false;
  }
  return true;
}

double mexc_usdt_to_contracts(const std::string& symbol, double usdt_amount, double price) {
  const std::string tag = "[" + symbol + "] ";
  if (!(price > 0.0)) {  // also NaN
    log(tag + "❌ Price unknown — order rejected", "error");
    return 0;
  }
  json info = mexc_get_contract_info(symbol);
  if (info.empty()) {
    log(tag + "❌ Contract info unknown — order rejected", "error");
    return 0;
  }
  double size = as_number(member(info, "contract_size", json(0))).value_or(0.0);
  // USDT value of one contract. At price 2 and size 10 it is 20, so 50 USDT gives 2.5 and is cut
  // to 2 contracts, while 15 USDT gives 0.75 and is rejected.
  double value = price * size;
  if (!(value > 0.0)) {
    log(tag + "❌ Contract value 0 — order rejected", "error");
    return 0;
  }
  double quotient = usdt_amount / value;
  long long contracts = 0;
  // Cutting toward zero keeps the order within the amount. The clamp keeps the cast in range, and
  // a quotient that is not finite leaves 0, which is rejected below.
  if (std::isfinite(quotient)) contracts = static_cast<long long>(std::trunc(std::clamp(quotient, -9.0e18, 9.0e18)));

  log(tag + "Volume: $" + common::fixed(usdt_amount, 2) + " / ($" + common::fixed(price, 6) + " × " +
          common::num_text(size) + ") = " + std::to_string(contracts) + " contracten ($" + common::fixed(value, 4) +
          "/contract)",
      "info");
  if (contracts <= 0) {
    log(tag + "❌ Volume too small (" + std::to_string(contracts) + ") — order rejected", "error");
    return 0;
  }
  return static_cast<double>(contracts);
}

}  // namespace bot
