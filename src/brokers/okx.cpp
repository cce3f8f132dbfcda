/*
 * Serves two OKX product lines through one adapter: perpetual swaps, whose names are converted by
 * rule, and "xperp" contracts, which are found through an instrument map loaded on first need. The
 * product chosen at construction decides the instrument type requested, the symbol translation and
 * the source of contract facts. A scan runs from the ticker list through filtering and ranking to
 * one funding request per kept row. The map, the funding rates and the contract records are shared
 * between callers, each under its own mutex. Failed market reads come back as empty or neutral
 * values.
 */
#include "brokers/okx.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <stdexcept>

#include "bot/core/engine.h"
#include "bot/exchange/reply.h"
#include "common/clock.h"
#include "common/numbers.h"

namespace brokers {

namespace {

using okx::data_list;
using okx::is_ok;

constexpr const char* kTime = "/api/v5/public/time";
constexpr const char* kTickers = "/api/v5/market/tickers";
constexpr const char* kInstruments = "/api/v5/public/instruments";
constexpr const char* kAccountInstruments = "/api/v5/account/instruments";
constexpr const char* kFunding = "/api/v5/public/funding-rate";

// A missing member and one that is not text both give nullopt, so a number in place of a key is
// never used as one.
std::optional<std::string> credential(const json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The length test must come first: the sizes are unsigned, and the subtraction would wrap for a
  // text shorter than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A text member; `fallback` when missing; "" when present but not text.
std::string text_or(const json& rec, const char* key, const char* fallback) {
  auto it = rec.find(key);
  if (it == rec.end()) return fallback;
  return it->is_string() ? it->get<std::string>() : std::string();
}

// Expiry in epoch ms when expTime is all digits, else 0.
long long expiry_ms(const json& rec) {
  std::string exp = text_or(rec, "expTime", "");
  if (exp.empty() || !std::all_of(exp.begin(), exp.end(), [](unsigned char c) { return std::isdigit(c); })) return 0;
  try {
    return std::stoll(exp);
  } catch (const std::exception&) {
    return 0;  // more digits than any time
  }
}

bool expiry_near(long long exp_ms, double now) {
  // 0 stands for no expiry and must be ruled out first, or it would count as 1970 and look long
  // overdue. A time already past gives a negative difference and so counts as near.
  return exp_ms != 0 && static_cast<double>(exp_ms) / 1000.0 - now < OkxAdapter::kDelistWindowSeconds;
}

bool delisting_state(const std::string& state) { return state == "suspend" || state == "expired"; }

// Only "live" permits orders. A state such as "preopen" gives api_allowed false without being a
// delisting, which is why the caller passes that flag separately.
json contract_record(double contract_size, int vol_precision, const std::string& state, bool delisting,
                     long long delivery_ms) {
  json r = json::object();
  r["contract_size"] = contract_size;
  r["vol_precision"] = vol_precision;
  r["api_allowed"] = state == "live";
  r["settlement_type"] = 0;
  r["contract_status"] = state == "live" ? 1 : 0;
  r["is_delisting"] = delisting;
  r["delivery_time"] = delivery_ms;
  return r;
}

}  // namespace

namespace okx {

// Takes the reply by value so that accepted rows can be moved out instead of copied. A row without
// a text instId reaches `keep` as an empty name.
std::vector<json> ticker_rows(json reply, const std::function<bool(const std::string&)>& keep) {
  std::vector<json> kept;
  if (!is_ok(reply)) return kept;
  auto it = reply.find("data");
  if (it == reply.end() || !it->is_array()) return kept;
  for (json& row : *it)
    if (row.is_object() && keep(text_or(row, "instId", ""))) kept.push_back(std::move(row));
  return kept;
}

std::vector<Candidate> rank_tickers(const std::vector<json>& rows,
                                    const std::function<std::string(const std::string&)>& symbol_of,
                                    const SymbolSet& blacklist, double min_volume, int max_count) {
  // This also keeps a negative count away from the size_t casts below, where it would turn into a
  // huge number.
  if (max_count <= 0) return {};
  std::vector<Candidate> out;
  for (const json& row : rows) {
    if (!row.is_object()) continue;
    std::string inst = text_or(row, "instId", "");
    std::string symbol = symbol_of(inst);
    // The symbol names files further on: nothing but the canonical form crosses over.
    if (!bot::is_canonical_symbol(symbol) || blacklist.count(symbol)) continue;
    auto last = bot::member_number(row, "last", 0.0);
    auto open = bot::member_number(row, "open24h", 0.0);
    // The open price is the divisor of the gain, and the last price values the volume, so both
    // must be readable and above zero.
    if (!last || !open || *last <= 0 || *open <= 0) continue;
    if (min_volume > 0) {
      auto volume = bot::member_number(row, "volCcy24h", 0.0);
      // The volume is counted in coins and is valued at the last price: 1000 coins at 5 are 5000
      // in the quote currency. With a minimum set, a row whose volume cannot be read is dropped;
      // without one the volume is not looked at.
      if (!volume || *volume * *last < min_volume) continue;
    }
    // In percent: 110 after an open of 100 gives 10.
    double gain = (*last - *open) / *open * 100.0;
    // Besides being useless as a result, a NaN would break the ordering that the sort below relies
    // on.
    if (!std::isfinite(gain)) continue;
    // The funding rate is only a placeholder here; get_top_gainers fills it in for the rows that
    // survive the cut.
    out.push_back(Candidate{Gainer{std::move(symbol), gain, *last, 0.0}, std::move(inst)});
  }
  // Stable, so rows with equal gains keep the order of the ticker list and the cut below is
  // repeatable for the same input.
  std::stable_sort(out.begin(), out.end(),
                   [](const Candidate& a, const Candidate& b) { return a.gainer.gain > b.gainer.gain; });
  if (out.size() > static_cast<size_t>(max_count)) out.resize(static_cast<size_t>(max_count));
  return out;
}

}  // namespace okx

const AdapterTraits& OkxAdapter::class_traits() {
  static const AdapterTraits t{"okx", {"api_key", "api_secret", "passphrase"}, false, 10, true};
  return t;
}

// margin_ccy_ falls back to quote_, so quote_ has to be declared before it in the class: members
// are initialised in declaration order, not in the order of this list.
OkxAdapter::OkxAdapter(Options o)
    : ExchangeAdapter(class_traits()),
      transport_(o.base_url.empty() ? std::string(OKX_BASE) : o.base_url,
                 okx::Credentials{o.api_key, o.api_secret, o.passphrase}, o.simulated),
      quote_(o.quote.empty() ? "USDT" : o.quote),
      margin_ccy_(o.margin_ccy.empty() ? quote_ : o.margin_ccy),
      product_(o.product),
      insttype_(o.product == "xperp" ? "FUTURES" : "SWAP") {}

std::unique_ptr<OkxAdapter> OkxAdapter::from_config(const AdapterConfig& config) {
  Options o;
  o.api_key = credential(config.credentials, "api_key");
  o.api_secret = credential(config.credentials, "api_secret");
  o.passphrase = credential(config.credentials, "passphrase");
  // This region changes three things together: the default host, the product and the margin
  // currency. A configured host still takes precedence. Elsewhere an empty host is passed on, and
  // the constructor replaces it with OKX_BASE.
  if (config.region == "eea") {
    o.base_url = config.base_url.empty() ? std::string(OKX_BASE_EEA) : config.base_url;
    o.product = "xperp";
    o.margin_ccy = "USDC";
  } else {
    o.base_url = config.base_url;
  }
  return std::make_unique<OkxAdapter>(std::move(o));
}

// ---- symbols ----

std::shared_ptr<const okx::InstrumentMap> OkxAdapter::instrument_map() {
  // Swaps have no map and get null, so callers check xperp() before they use the result.
  if (!xperp()) return nullptr;
  // Held through the load: a second caller waits for the one request instead of sending its own.
  std::lock_guard lk(map_mu_);
  const double now = common::clock().epoch();
  // A map with entries is returned without an age check. An empty one is also returned as it is
  // until kMapRetrySeconds have passed since the last attempt, so an outage does not cause a
  // request on every lookup.
  if (inst_map_ && (!inst_map_->empty() || now - map_tried_at_ < kMapRetrySeconds)) return inst_map_;
  // Set before the requests, so a failed attempt starts the waiting time too.
  map_tried_at_ = now;
  const okx::Params params{{"instType", "FUTURES"}};
  okx::InstrumentMap map;
  // Paper trading needs no signed call for market data; a refused or expired key, or one
  // without passphrase, must not leave the scanner empty: the public list serves then.
  const bool paper = bot::engine_loaded() && bot::E().PAPER_MODE.get();
  if (credentials().complete() && !paper) {
    try {
      map = okx::xperp_map(transport_.get_private(kAccountInstruments, params));
    } catch (const std::exception&) {
    }
  }
  // Reached with an empty map after a skipped signed call, a thrown one, or one that yielded no
  // instruments.
  if (map.empty()) {
    try {
      map = okx::xperp_map(transport_.get_public(kInstruments, params));
    } catch (const std::exception&) {
    }
  }
  // An empty map is tried again at a later refresh.
  inst_map_ = std::make_shared<const okx::InstrumentMap>(std::move(map));
  return inst_map_;
}

void OkxAdapter::ensure_map() { instrument_map(); }

// For xperp an empty text means the symbol is not in the map; callers must test for it before they
// build a request.
std::string OkxAdapter::to_native(const std::string& symbol) {
  if (!xperp()) return okx::to_native(symbol);
  // The local pointer keeps this map alive while the iterator is used, even if another caller
  // replaces inst_map_ meanwhile.
  auto map = instrument_map();
  auto it = map->find(symbol);
  return it == map->end() ? std::string() : it->second.inst_id;
}

std::string OkxAdapter::from_native(const std::string& inst_id) const {
  // Neither direction of this choice needs the instrument map, so translating an exchange name
  // never triggers a load.
  return xperp() ? okx::xperp_symbol(inst_id) : okx::from_native(inst_id);
}

// ---- market data ----

bool OkxAdapter::ping() {
  try {
    return is_ok(transport_.get_public(kTime));
  } catch (...) {
    return false;
  }
}

std::vector<json> OkxAdapter::get_tickers() {
  try {
    json reply = transport_.get_public(kTickers, {{"instType", insttype_}});
    if (!is_ok(reply)) return {};
    if (xperp()) {
      auto map = instrument_map();
      std::set<std::string> ids;
      // The reply covers the whole FUTURES type, so only names found in the map are kept. An empty
      // map therefore gives an empty ticker list.
      for (const auto& [sym, ins] : *map) ids.insert(ins.inst_id);
      return okx::ticker_rows(std::move(reply), [&](const std::string& id) { return ids.count(id) > 0; });
    }
    // Swaps of other quotes (BTC-USD-SWAP, BTC-USDC-SWAP) are not this product's.
    const std::string suffix = "-" + quote_ + "-SWAP";
    return okx::ticker_rows(std::move(reply), [&](const std::string& id) { return ends_with(id, suffix); });
  } catch (const std::exception&) {
    return {};
  }
}

std::map<std::string, double> OkxAdapter::get_current_prices() {
  std::map<std::string, double> prices;
  for (const json& row : get_tickers()) {
    auto id = row.find("instId");
    auto last = row.find("last");
    if (id == row.end() || !id->is_string() || last == row.end()) continue;
    auto price = bot::reply_number(*last);
    std::string symbol = from_native(id->get<std::string>());
    // A row with an unreadable price is left out, so a caller sees a missing symbol and not a
    // made-up 0.
    if (!price || !bot::is_canonical_symbol(symbol)) continue;
    prices[symbol] = *price;
  }
  return prices;
}

std::vector<Gainer> OkxAdapter::get_top_gainers(const SymbolSet& blacklist) {
  const auto& e = bot::E();
  // The volume floor and the row limit are read from the engine on each call, so a scan uses the
  // current settings.
  auto ranked = okx::rank_tickers(
      get_tickers(), [this](const std::string& inst) { return from_native(inst); }, blacklist, e.MIN_VOLUME_USDT.get(),
      e.MAX_SCANNER_COUNT.get());
  std::vector<Gainer> out;
  out.reserve(ranked.size());
  // Tickers carry no funding rate: one request per record kept, none for the rest.
  for (auto& c : ranked) {
    auto percent = funding_rate_percent(c.inst_id);
    c.gainer.funding_rate = percent.value_or(0.0);
    // Lets the consumer tell a real rate of 0 from one that could not be read.
    c.gainer.funding_known = percent.has_value();
    out.push_back(std::move(c.gainer));
  }
  return out;
}

namespace {

// Whole hours between two funding times in ms, when both are readable and 1 to 24 hours apart.
std::optional<double> period_hours(const json& row) {
  auto at = bot::member_number(row, "fundingTime", 0.0);
  auto next = bot::member_number(row, "nextFundingTime", 0.0);
  if (!at || !next || *at <= 0 || *next <= *at) return std::nullopt;
  // Rounding absorbs small shifts in the times: a gap of 28800000 ms is 8 hours, and one a few
  // seconds longer still is. A gap of 20 minutes rounds to 0 and is refused below.
  const double hours = std::round((*next - *at) / 3600000.0);
  if (hours < 1.0 || hours > 24.0) return std::nullopt;
  return hours;
}

}  // namespace

namespace okx {

// Reads the first row only. An unreadable rate makes the whole result unknown, whereas an
// unreadable period merely falls back to the default hours.
std::optional<bot::FundingRate> funding_of(const json& reply) {
  if (!is_ok(reply)) return std::nullopt;
  const json& rows = data_list(reply);
  if (rows.empty() || !rows[0].is_object()) return std::nullopt;
  auto it = rows[0].find("fundingRate");
  if (it == rows[0].end()) return std::nullopt;
  auto rate = bot::reply_number(*it);
  if (!rate) return std::nullopt;
  return bot::FundingRate{*rate, period_hours(rows[0]).value_or(bot::FundingRate::kDefaultFundingHours)};
}

}  // namespace okx

namespace {

}  // namespace

std::optional<bot::FundingRate> OkxAdapter::read_funding(const std::string& inst_id) {
  try {
    return okx::funding_of(transport_.get_public(kFunding, {{"instId", inst_id}}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Gives percent on an eight-hour basis, so contracts with different periods can be compared: a
// fraction of 0.0003 per eight hours becomes 0.03. It goes past funding_cache_, so each scan asks
// afresh.
std::optional<double> OkxAdapter::funding_rate_percent(const std::string& inst_id) {
  auto f = read_funding(inst_id);
  if (!f) return std::nullopt;
  return f->per_8h() * 100.0;
}

std::optional<bot::FundingRate> OkxAdapter::get_funding(const std::string& symbol) {
  try {
    const double now = common::clock().epoch();
    {
      // The lock ends before the request, so a slow reply does not hold up other symbols. Two
      // callers may then fetch the same rate, and the one stored last stays.
      std::lock_guard lk(funding_mu_);
      auto it = funding_cache_.find(symbol);
      if (it != funding_cache_.end() && now - it->second.first < kFundingCacheSeconds) return it->second.second;
    }
    std::string inst = to_native(symbol);
    // The symbol is not in the xperp map, so there is nothing to ask for.
    if (inst.empty()) return std::nullopt;
    // Only a rate that was read is kept: an unknown one is asked again next time.
    auto rate = read_funding(inst);
    if (!rate) return std::nullopt;
    std::lock_guard lk(funding_mu_);
    // Stamped with the time taken before the request, so the entry never looks younger than its
    // data.
    funding_cache_[symbol] = {now, *rate};
    return rate;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double OkxAdapter::get_funding_rate(const std::string& symbol) {
  auto f = get_funding(symbol);
  // 0.0 also stands for an unknown rate; get_funding keeps the two apart.
  return f ? f->rate : 0.0;
}

// ---- contract facts ----

json OkxAdapter::swap_contract_info(const std::string& symbol) {
  json reply = transport_.get_public(kInstruments, {{"instType", "SWAP"}, {"instId", to_native(symbol)}});
  const json& rows = data_list(reply);
  if (!is_ok(reply) || rows.empty() || !rows[0].is_object()) return json::object();
  const json& info = rows[0];
  auto ct_val = bot::member_number(info, "ctVal", 0.0);
  // A missing or empty multiplier counts as 1. One that is present but unreadable clears the
  // value, and the record is refused rather than built on a wrong size.
  std::optional<double> ct_mult = 1.0;
  if (auto m = info.find("ctMult"); m != info.end() && !(m->is_string() && m->get_ref<const std::string&>().empty()))
    ct_mult = bot::reply_number(*m);
  if (!ct_val || !ct_mult) return json::object();
  // A contract value of 0.01 with a multiplier of 10 makes 0.1 per contract.
  const double size = *ct_val * *ct_mult;
  // Written as a negated comparison so that NaN is refused as well.
  if (!(size > 0) || !std::isfinite(size)) return json::object();
  auto lot = info.find("lotSz");
  const int precision = lot == info.end() ? 0 : okx::lotsz_to_precision(*lot);
  // A missing state counts as live, but a state that is not text becomes "" and so blocks trading.
  const std::string state = text_or(info, "state", "live");
  const long long exp = expiry_ms(info);
  // A contract still marked live counts as delisting once its expiry falls inside the window.
  const bool delisting = delisting_state(state) || expiry_near(exp, common::clock().epoch());
  return contract_record(size, precision, state, delisting, exp);
}

// Looks in the cache first, then builds the record from the instrument map or from a request,
// depending on the product. Only usable records are stored: after a failure the caller gets an
// empty object and the next call tries again. The lock is not held during the lookup, so two
// callers may build the same record.
json OkxAdapter::get_contract_info(const std::string& symbol) {
  try {
    {
      std::lock_guard lk(contract_mu_);
      if (auto it = contract_cache_.find(symbol); it != contract_cache_.end()) return it->second;
    }
    json record;
    if (xperp()) {
      auto map = instrument_map();
      auto it = map->find(symbol);
      if (it == map->end() || !(it->second.ct_val > 0)) return json::object();
      const auto& ins = it->second;
      // For xperp the delisting flag comes from the state alone, and the delivery time is reported
      // as 0.
      record = contract_record(ins.ct_val, ins.precision, ins.state, delisting_state(ins.state), 0);
    } else {
      record = swap_contract_info(symbol);
      if (record.empty()) return record;
    }
    std::lock_guard lk(contract_mu_);
    contract_cache_[symbol] = record;
    return record;
  } catch (const std::exception&) {
    return json::object();
  }
}

bool OkxAdapter::is_contract_tradeable(const std::string& symbol) {
  json info = get_contract_info(symbol);
  // No record means not tradeable: an unknown contract is refused, not assumed open.
  if (info.empty()) return false;
  return info.value("api_allowed", false) && !info.value("is_delisting", false);
}

// Rounds down so that the order never costs more than the amount given. With 100 to spend, a price
// of 30 and a contract size of 0.1, 33.33 contracts fit; at precision 1 that is floor(333.3) / 10
// = 33.3.
double OkxAdapter::usdt_to_contracts(const std::string& symbol, double usdt_amount, double price) {
  json info = get_contract_info(symbol);
  const double cs = common::json_number(info, "contract_size", 0.0);
  // An empty record yields a size of 0 and ends here, before the division. The negated tests stop
  // NaN too.
  if (!(cs > 0) || !(price > 0)) return 0;
  const double contracts = usdt_amount / (price * cs);
  // The bounds keep the power of ten sensible; a negative precision is treated as whole contracts.
  const int p = std::clamp(static_cast<int>(common::json_number(info, "vol_precision", 0.0)), 0, 12);
  const double factor = std::pow(10.0, p);
  const double floored = std::floor(contracts * factor) / factor;
  // Never a negative or non-finite size: 0 tells the caller it cannot be sized.
  return std::isfinite(floored) && floored > 0 ? floored : 0.0;
}

// The second set is empty on every path. A failed read gives two empty sets, which a caller cannot
// tell from nothing being delisted.
std::pair<SymbolSet, SymbolSet> OkxAdapter::get_delisted_symbols() {
  SymbolSet out;
  try {
    if (xperp()) {
      for (const auto& [symbol, ins] : *instrument_map())
        if (delisting_state(ins.state) && bot::is_canonical_symbol(symbol)) out.insert(symbol);
      return {out, {}};
    }
    json reply = transport_.get_public(kInstruments, {{"instType", "SWAP"}});
    if (!is_ok(reply)) return {};
    const std::string suffix = "-" + quote_ + "-SWAP";
    const double now = common::clock().epoch();
    for (const json& rec : data_list(reply)) {
      if (!rec.is_object()) continue;
      std::string id = text_or(rec, "instId", "");
      if (!ends_with(id, suffix)) continue;
      // Either sign is enough: a state that has already ended, or an expiry inside the window
      // while the state is still live.
      if (!delisting_state(text_or(rec, "state", "live")) && !expiry_near(expiry_ms(rec), now)) continue;
      std::string symbol = from_native(id);
      // Names that do not translate to the canonical form are left out, as in the ticker ranking.
      if (bot::is_canonical_symbol(symbol)) out.insert(symbol);
    }
  } catch (const std::exception&) {
    return {};
  }
  return {out, {}};
}

}  // namespace brokers
