/*
 * Lists the open paper shorts at cached prices and settles their due funding on the way, so
 * reading positions can change the balance. The work is done on a snapshot: each trade is valued,
 * its funding is settled in that copy, and after the loop the settlements are merged into the live
 * account in one transaction. A damaged trade is logged and left out while the others are still
 * listed; an account that cannot be read gives an empty list.
 */
#include "bot/paper/positions.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/paper/account_store.h"
#include "bot/paper/paper_exchange.h"
#include "bot/paper/price_cache.h"
#include "bot/exchange/adapter.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/numbers.h"

namespace bot {

namespace {

// The stored number as it is (an integer stays one), `fallback` when missing, null or 0.
json stored_number(const json& trade, const char* key, json fallback) {
  // demo_number judges the field first. A stored value that is not a JSON number but still
  // converts is returned as the converted double.
  double d = demo_number(trade, key, 0.0);
  if (d == 0.0) return fallback;
  const json& v = trade.at(key);
  if (v.is_number()) return v;
  return d;
}

// A missing, empty or unparsable opening time counts as now, so a trade never settled before has
// no funding slot due.
double opened_epoch(const json& trade, double now) {
  auto it = trade.find("opened_at");
  if (it == trade.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return now;
  auto t = common::parse_iso_local(it->get_ref<const std::string&>());
  return t ? common::to_epoch(*t) : now;
}

// A positive epoch time stored under `key`, else nullopt.
std::optional<double> stored_ts(const json& trade, const char* key) {
  auto it = trade.find(key);
  if (it == trade.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!(v > 0.0) || !common::is_usable_number(v)) return std::nullopt;
  return v;
}

// Any failure, or a rate that is not finite, counts as 0.0, so a trade stays listed when its rate
// cannot be had.
double funding_rate(const std::string& symbol) {
  try {
    auto ex = active_exchange().adapter();
    if (!ex) return 0.0;
    double r = ex->get_funding_rate(symbol);
    return std::isfinite(r) ? r : 0.0;
  } catch (...) {
    return 0.0;
  }
}

json position_record(const std::string& symbol, const json& trade, double entry, double price, double pnl) {
  // With no price the entry stands in, which agrees with the P&L of 0 the caller passes in that
  // case.
  double current = price != 0.0 ? price : entry;
  json p = json::object();
  p["symbol"] = symbol;
  p["openAvgPrice"] = stored_number(trade, "entry_price", 0);
  p["currentPrice"] = current;
  p["holdAvgPrice"] = current;
  p["fairPrice"] = current;
  p["liquidatePrice"] = 0;
  p["holdVol"] = stored_number(trade, "total_vol", 0);
  p["unRealizedPnl"] = pnl;
  p["realised"] = demo_number(trade, "realised_funding", 0.0);
  p["im"] = stored_number(trade, "total_margin", 1);
  p["positionType"] = 2;
  p["leverage"] = stored_number(trade, "leverage", 20);
  p["demo"] = true;
  return p;
}

// Credits the settlements of `snapshot` that no other caller has credited for this slot.
void write_back_funding(const json& snapshot) {
  // The live account may have changed since the snapshot, so only the funding fields and the
  // balance are merged into it. Writing the snapshot back whole would undo orders made in between.
  paper_account().transact([&](PaperBook& book) {
    json& fresh = book.state();
    if (!fresh.contains("trades") || fresh["trades"].is_null()) fresh["trades"] = json::object();
    json& fresh_trades = fresh["trades"];
    long long now_slot = funding_slot(common::clock().epoch());
    double credited = 0.0;
    for (const auto& [symbol, trade] : snapshot.items()) {
      if (!fresh_trades.contains(symbol)) continue;
      auto new_ts = stored_ts(trade, "last_funding_settled_ts");
      if (!new_ts) continue;
      json& ft = fresh_trades[symbol];
      if (!ft.is_object()) throw std::runtime_error("[" + symbol + "] trade is not an object: " + ft.dump());
      // Closed and opened again since the snapshot: the settlement belonged to the old trade.
      if (ft.value("opened_at", json()) != trade.value("opened_at", json())) continue;
      auto old_ts = stored_ts(ft, "last_funding_settled_ts");
      // A trade never settled gets -1, below the current slot, so its first settlement passes the
      // next test.
      long long stored_slot = old_ts ? funding_slot(*old_ts) : -1;
      if (stored_slot >= now_slot) continue;  // another caller settled this slot already
      if (trade.contains("realised_funding")) {
        double new_funding = demo_number(trade, "realised_funding", 0.0);
        double old_funding = demo_number(ft, "realised_funding", 0.0);
        // Only the difference is credited, since the earlier funding is in the balance already:
        // 1.2 stored and 1.5 in the snapshot credit 0.3.
        credited += new_funding - old_funding;
        ft["realised_funding"] = trade["realised_funding"];
      }
      ft["last_funding_settled_ts"] = *new_ts;
    }
    // The differences of all trades reach the balance as one sum. When it is 0 the balance is left
    // alone, while the new settlement times are still kept.
    if (credited != 0.0) fresh["balance"] = common::round_to(demo_balance(fresh) + credited, 4);
  });
}

}  // namespace

// Changes only the trade it is given, not the balance; the caller must write the result back for
// the credit to count. `settled` is true even when the amount is 0, so that the new time is saved
// too.
FundingSettlement _demo_settle_funding(const std::string& symbol, json& trade, double margin, double leverage) {
  double now = common::clock().epoch();
  double opened = opened_epoch(trade, now);
  double last = stored_ts(trade, "last_funding_settled_ts").value_or(opened);
  // Slot numbers are compared, not elapsed time: a trade opened just before a slot turns gets that
  // slot in full. A clock set back gives a negative count and settles nothing.
  long long slots = funding_slot(now) - funding_slot(last);
  if (slots <= 0) return {0.0, false};

  double rate = funding_rate(symbol);
  // Missed slots are settled together at the present rate: margin 10, leverage 20, rate 0.0001 and
  // 3 slots give 200 x 0.0001 x 3 = 0.06. A positive rate credits the short, a negative one
  // charges it.
  double delta = common::round_to(margin * leverage * rate * static_cast<double>(slots), 4);
  double realised = common::round_to(demo_number(trade, "realised_funding", 0.0) + delta, 4);
  trade["realised_funding"] = realised;
  trade["last_funding_settled_ts"] = now;
  if (delta != 0.0) {
    log("[" + symbol + "] 💰 Funding verrekend: " + common::signed_fixed(delta, 4) + " USDT (" +
            std::to_string(slots) + "x, rate " + common::signed_fixed(rate * 100.0, 4) +
            "%) | Totaal: " + common::signed_fixed(realised, 4),
        "info");
  }
  return {delta, true};
}

std::vector<json> get_all_open_positions() {
  require_paper_mode("KRITIEKE FOUT: get_all_open_positions aangeroepen buiten demo mode!");
  PaperPrices& cache = paper_prices();
  std::vector<json> out;
  try {
    json account = paper_account().snapshot();
    json trades = account.contains("trades") && !account["trades"].is_null() ? account["trades"] : json::object();
    if (!trades.is_object()) throw std::runtime_error("trades is not an object");
    // The account is local: a price fetch that fails values the positions at the last known
    // prices instead of listing none.
    std::shared_ptr<const PriceMap> prices;
    try {
      prices = cache.cached();
    } catch (const std::exception& ex) {
      log(std::string("⚠️  Demo prijzen ophalen mislukt, laatst bekende prijzen gebruikt: ") + ex.what(), "warning");
      prices = std::make_shared<const PriceMap>();
    }

    // Remembered prices only serve as a fallback, so failing to store them must not cost the
    // caller the list. An empty map holds nothing to remember.
    try {
      if (!prices->empty()) cache.remember(*prices);
    } catch (...) {
    }

    bool funding_changed = false;
    for (auto& [symbol, trade] : trades.items()) {
      if (!is_open_demo_trade(trade)) continue;
      try {
        double entry = demo_number(trade, "entry_price", 0.0);
        double price = price_of(*prices, symbol);
        if (price == 0.0) price = cache.last_known(symbol, entry);
        double margin = demo_number(trade, "total_margin", 1.0);
        double leverage = demo_number(trade, "leverage", 20.0);
        demo_number(trade, "total_vol", 0.0);  // a damaged volume skips the trade

        double pnl = 0.0;
        // The same formula as in the paper close, so the P&L shown is the one a close at this
        // price would compute.
        if (entry != 0.0 && price != 0.0) pnl = common::round_to((entry - price) / entry * margin * leverage, 4);

        // Settling comes before the record is built, so its "realised" field includes the funding
        // just added. The unrealised P&L leaves funding out.
        if (_demo_settle_funding(symbol, trade, margin, leverage).settled) funding_changed = true;
        out.push_back(position_record(symbol, trade, entry, price, pnl));
      } catch (const std::exception& ex) {
        log("[" + symbol + "] ⚠️  Demo-positie overgeslagen (beschadigd veld): " + ex.what(), "warning");
      }
    }

    // A failed save costs only a warning, and the list is still returned. The settlement then
    // exists in the copy alone, and a later read works it out again from the stored time.
    if (funding_changed) {
      try {
        write_back_funding(trades);
      } catch (const std::exception& ex) {
        log(std::string("⚠️  Demo funding-verrekening opslaan mislukt: ") + ex.what(), "warning");
      }
    }
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Demo posities laden mislukt: ") + ex.what(), "warning");
    return {};
  }
  return out;
}

}  // namespace bot
