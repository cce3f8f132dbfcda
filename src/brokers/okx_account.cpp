// The signed side of the OKX adapter: balances, positions, orders, broker-side safety orders
// and closed PnL. Nothing in paper trading reaches the order calls.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/reply.h"
#include "brokers/okx.h"
#include "common/clock.h"
#include "common/numbers.h"

namespace brokers {

namespace {

using okx::code_text;
using okx::data_list;
using okx::is_ok;

// Request paths only; the transport member supplies the site they are joined to, so the same
// constants serve both products.
constexpr const char* kBalance = "/api/v5/account/balance";
constexpr const char* kPositions = "/api/v5/account/positions";
constexpr const char* kPositionsHistory = "/api/v5/account/positions-history";
constexpr const char* kConfig = "/api/v5/account/config";
constexpr const char* kSetLeverage = "/api/v5/account/set-leverage";
constexpr const char* kOrder = "/api/v5/trade/order";
constexpr const char* kOrderAlgo = "/api/v5/trade/order-algo";
constexpr const char* kCancelAlgos = "/api/v5/trade/cancel-algos";

// A numeric field: 0 when absent, null, empty or zero; throws for anything else that is not a
// number.
double field_number(const json& row, const char* key) {
  // Absent, null and empty text all read as 0, so callers that need to tell "missing" from "zero"
  // must test the key themselves, as the margin and closed PnL reads do.
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return 0.0;
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return 0.0;
  auto n = bot::reply_number(*it);
  // Callers rely on this throw: in the position and history loops it drops one row instead of
  // booking a wrong 0, and balance_value turns it into 0.0.
  if (!n) throw std::invalid_argument(std::string(key) + " is not a number");
  return *n;
}

// A text field as text: a number by its JSON text, "" when absent or null.
std::string field_text(const json& row, const char* key) {
  if (!row.is_object()) return "";
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return "";
  // Dumping a non-string lets a code sent as the number 0 compare equal to "0", just like the text
  // form.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The first row of an order-type reply; an empty object when there is none.
json first_row(const json& reply) {
  // The row is returned by value, so it stays valid on its own; the reference into the reply lives
  // only inside this function.
  const json& rows = data_list(reply);
  return !rows.empty() && rows[0].is_object() ? rows[0] : json::object();
}

// The row's own message comes first because it concerns the single order; the reply's message is
// the fallback when the row has none.
std::string reply_message(const json& reply, const json& row) {
  std::string s = field_text(row, "sMsg");
  if (!s.empty()) return s;
  return field_text(reply, "msg");
}

// Both levels must agree: a reply can be accepted as a whole while its row reports a refused
// order. An empty row has no sCode and therefore counts as failed.
bool row_ok(const json& reply, const json& row) { return is_ok(reply) && field_text(row, "sCode") == "0"; }

}  // namespace

// ---- balances ----

json OkxAdapter::balance_detail() {
  // Copies the stored row under the lock. Don't call it while balance_mu_ is held, since that
  // mutex is not recursive.
  auto last = [this] {
    std::lock_guard lk(balance_mu_);
    return last_balance_detail_;
  };
  try {
    json reply = transport_.get_private(kBalance);
    const json& rows = data_list(reply);
    if (!is_ok(reply) || rows.empty() || !rows[0].is_object()) return last();
    auto details = rows[0].find("details");
    if (details == rows[0].end() || !details->is_array()) return last();
    for (const json& d : *details) {
      // A reply without a row for the margin currency falls through to the last good row, the same
      // as a failed request.
      if (d.is_object() && field_text(d, "ccy") == margin_ccy_) {
        // A failed read must never look like a zero balance: only a good row replaces the last one.
        std::lock_guard lk(balance_mu_);
        last_balance_detail_ = d;
        return d;
      }
    }
  } catch (const std::exception&) {
  }
  return last();
}

namespace {

// `key` of the row, or `fallback_key` only when the row lacks `key`; 0.0 when unreadable.
double balance_value(const json& row, const char* key, const char* fallback_key = nullptr) {
  try {
    // The choice depends on the key being there, not on its value: a row with an empty availEq
    // gives 0.0 and does not move on to availBal.
    if (fallback_key && !row.contains(key)) return field_number(row, fallback_key);
    return field_number(row, key);
  } catch (const std::exception&) {
    return 0.0;
  }
}

}  // namespace

// Before the first good read the stored row is an empty object, so this gives 0.0.
double OkxAdapter::get_raw_available_balance() { return balance_value(balance_detail(), "availBal"); }

double OkxAdapter::get_balance() { return balance_value(balance_detail(), "availEq", "availBal"); }

// Both arguments are ignored, because the wallet figure comes straight from the balance row rather
// than from the available balance plus positions.
double OkxAdapter::get_wallet_balance(std::optional<double>, std::optional<std::vector<json>>) {
  return balance_value(balance_detail(), "cashBal", "eq");
}

// ---- positions ----

std::vector<json> OkxAdapter::get_all_open_positions() {
  // Held through the request: however many monitors ask, one read is in flight.
  std::lock_guard lk(pos_mu_);
  try {
    const double now = common::clock().epoch();
    // An empty list is a cached answer too, so an account without positions does not cause a
    // request on every call within the 2 seconds.
    if (pos_cache_ && now - pos_cache_ts_ < kPositionCacheSeconds) return *pos_cache_;
    json reply = transport_.get_private(kPositions, {{"instType", insttype_}});
    // A failed read leaves the cache and its timestamp as they were: callers get the older list,
    // and the next call after expiry asks again.
    if (!is_ok(reply)) return pos_cache_ ? *pos_cache_ : std::vector<json>{};

    // Prices are fetched once for all rows while pos_mu_ is held, so nothing reached from here may
    // call this method again. If the fetch throws, the outer catch returns the cached list.
    const auto prices = get_current_prices();
    std::vector<json> out;
    for (const json& row : data_list(reply)) {
      try {
        if (!row.is_object()) continue;
        const double pos = field_number(row, "pos");
        if (pos == 0.0) continue;
        std::string symbol = from_native(field_text(row, "instId"));
        if (!bot::is_canonical_symbol(symbol)) continue;
        auto side = row.find("posSide");
        const std::string pos_side = side == row.end() ? "net" : field_text(row, "posSide");
        // In net mode the sign carries the direction; otherwise posSide does. For example, pos
        // "-3" without a posSide is a short, reported as holdVol 3 with positionType 2, while pos
        // "3" with posSide "short" gives the same result.
        const bool is_short = pos_side == "short" || (pos_side == "net" && pos < 0);
        const double avg = field_number(row, "avgPx");
        const double upl = field_number(row, "upl");
        const double im = row.contains("imr") ? field_number(row, "imr") : field_number(row, "margin");
        auto price = prices.find(symbol);
        // The ticker price is preferred; the mark price of the row is used only when the ticker
        // list lacks the symbol.
        const double current = price != prices.end() ? price->second : field_number(row, "markPx");
        json p = json::object();
        p["symbol"] = symbol;
        p["holdVol"] = std::fabs(pos);
        p["im"] = im;
        p["holdAvgPrice"] = avg;
        p["openAvgPrice"] = avg;
        p["liquidatePrice"] = field_number(row, "liqPx");
        p["positionType"] = is_short ? 2 : 1;
        p["unrealized"] = upl;
        p["unRealizedPnl"] = upl;
        p["realised"] = field_number(row, "realizedPnl");
        p["currentPrice"] = current;
        out.push_back(std::move(p));
      } catch (const std::exception&) {
        // an unreadable row is left out
      }
    }
    pos_cache_ = out;
    // The clock is read again so that the cache's age counts from the end of the requests, not
    // from their start.
    pos_cache_ts_ = common::clock().epoch();
    return out;
  } catch (const std::exception&) {
    return pos_cache_ ? *pos_cache_ : std::vector<json>{};
  }
}

// ---- orders ----

json OkxAdapter::account_config() {
  json reply = transport_.get_private(kConfig);
  json row = first_row(reply);
  return is_ok(reply) ? row : json::object();
}

std::string OkxAdapter::pos_mode() {
  {
    // The lock is released before the request below. Two first callers may therefore both ask OKX,
    // and the later one stores its answer.
    std::lock_guard lk(mode_mu_);
    if (pos_mode_) return *pos_mode_;
  }
  std::string mode = field_text(account_config(), "posMode");
  if (mode.empty()) mode = "net_mode";
  std::lock_guard lk(mode_mu_);
  pos_mode_ = mode;
  return mode;
}

json OkxAdapter::set_leverage(const std::string& symbol, int lever) {
  // A max_leverage() of 0 means no cap. With a cap of 50, a request for 75 is sent as 50.
  if (max_leverage() != 0 && lever > max_leverage()) lever = max_leverage();
  const bool hedge = pos_mode() == "long_short_mode";
  json body = json::object();
  body["instId"] = to_native(symbol);
  body["lever"] = std::to_string(lever);
  body["mgnMode"] = "cross";
  if (hedge) body["posSide"] = "short";
  json reply = transport_.post_private(kSetLeverage, body);
  if (code_text(reply) != "0") {
    try {
      std::string msg = field_text(reply, "msg");
      // The replace handler keeps dump from throwing on invalid UTF-8. The catch around this block
      // means a logging failure can't keep the reply from the caller.
      if (msg.empty()) msg = reply.dump(-1, ' ', false, json::error_handler_t::replace);
      bot::log("⚠️  OKX set-leverage " + std::to_string(lever) + "x voor " + symbol + " geweigerd: " + msg,
               "warning");
    } catch (...) {
    }
  }
  return reply;
}

json OkxAdapter::place_order(const std::string& symbol, double vol, int side) {
  return place_order(symbol, vol, side, std::nullopt);
}

json OkxAdapter::place_order(const std::string& symbol, double vol, int side, std::optional<int> leverage) {
  const std::string inst = to_native(symbol);
  const bool hedge = pos_mode() == "long_short_mode";
  // Only 3 (sell, opening a short) and 2 (buy, closing it) are known. Any other side is answered
  // here, before leverage or an order is sent.
  if (side != 3 && side != 2) {
    json r = json::object();
    r["success"] = false;
    r["message"] = "OKX: onbekende side " + std::to_string(side);
    return r;
  }
  json body = json::object();
  body["instId"] = inst;
  body["tdMode"] = "cross";
  body["ordType"] = "market";
  body["sz"] = common::volume_text(vol);
  if (side == 3) {
    // Leverage is set before the opening order goes out; a closing order leaves it untouched.
    set_leverage(symbol, leverage.value_or(bot::E().LEVERAGE.get()));
    body["side"] = "sell";
  } else {
    body["side"] = "buy";
  }
  // In hedge mode posSide names the short that both sides act on. In net mode there is only one
  // position, so reduceOnly keeps a closing buy from turning into a long.
  if (hedge)
    body["posSide"] = "short";
  else
    body["reduceOnly"] = side == 2;

  json reply = transport_.post_private(kOrder, body);
  json row = first_row(reply);
  // The row's code is the more specific one; the reply's code stands in when no row came back.
  std::string code = field_text(row, "sCode");
  if (code.empty()) code = code_text(reply);
  json r = json::object();
  r["success"] = row_ok(reply, row);
  r["message"] = reply_message(reply, row);
  r["code"] = code;
  r["data"] = reply;
  return r;
}

// Stop and take-profit differ only in the prefix of three keys: "sl" gives slTriggerPx, slOrdPx
// and slTriggerPxType. Both buy, since they close a short.
BrokerOrderResult OkxAdapter::place_algo(const std::string& symbol, double trigger_price, double vol,
                                         const char* prefix) {
  const std::string inst = to_native(symbol);
  const bool hedge = pos_mode() == "long_short_mode";
  const std::string p(prefix);
  json body = json::object();
  body["instId"] = inst;
  body["tdMode"] = "cross";
  body["side"] = "buy";
  body["ordType"] = "conditional";
  body["sz"] = common::volume_text(vol);
  body[p + "TriggerPx"] = common::num_text(trigger_price);
  body[p + "OrdPx"] = "-1";  // market once triggered
  body[p + "TriggerPxType"] = "last";
  if (hedge)
    body["posSide"] = "short";
  else
    body["reduceOnly"] = true;

  json reply = transport_.post_private(kOrderAlgo, body);
  json row = first_row(reply);
  std::string algo_id = field_text(row, "algoId");
  BrokerOrderResult r;
  // Without an algoId the order could not be cancelled later, so an accepted row that lacks one is
  // not reported as a success.
  r.success = row_ok(reply, row) && !algo_id.empty();
  if (!algo_id.empty()) r.order_id = algo_id;
  r.message = reply_message(reply, row);
  return r;
}

BrokerOrderResult OkxAdapter::place_broker_stop(const std::string& symbol, double trigger_price, double vol) {
  return place_algo(symbol, trigger_price, vol, "sl");
}

BrokerOrderResult OkxAdapter::place_broker_tp(const std::string& symbol, double trigger_price, double vol) {
  return place_algo(symbol, trigger_price, vol, "tp");
}

BrokerCancelResult OkxAdapter::cancel_broker_stop(const std::string& symbol, const std::string& order_id) {
  json item = json::object();
  item["algoId"] = order_id;
  item["instId"] = to_native(symbol);
  // The endpoint takes a list; one item is sent, so the first row of the reply is its result.
  json reply = transport_.post_private(kCancelAlgos, json::array({item}));
  json row = first_row(reply);
  return {row_ok(reply, row), reply_message(reply, row)};
}

double OkxAdapter::round_price(const std::string& symbol, double price) {
  try {
    if (!std::isfinite(price)) return price;
    double tick = 0.0;
    // Only X-Perps take their tick from the map. For swaps, or a symbol the map lacks, tick stays
    // 0 and the price is rounded to 8 decimals below.
    if (xperp()) {
      auto map = instrument_map();
      if (auto it = map->find(symbol); it != map->end()) tick = it->second.tick_sz;
    }
    if (tick > 0) {
      // With a tick of 0.05, a price of 1.23 is 24.6 steps, rounds to 25 and gives 1.25. A price
      // of 0.01 is 0.2 steps, which would round to 0 and is lifted to one tick, 0.05.
      double steps = std::nearbyint(price / tick);  // ties to even in the default rounding mode
      if (steps < 1 && price > 0) steps = 1;        // a positive trigger never becomes 0
      // Multiplying back can leave binary noise in the last digits; rounding to 12 decimals
      // removes it before the price is turned into text.
      return common::round_to(steps * tick, 12);
    }
    return common::round_to(price, 8);
  } catch (...) {
    return price;
  }
}

// ---- closed PnL ----

std::vector<ClosedPnlItem> OkxAdapter::get_closed_pnl(std::optional<long long> since_ms, int limit) {
  // The limit is forced into 1 to 100: 0 becomes 1 and 500 becomes 100.
  okx::Params params{{"instType", insttype_}, {"limit", std::to_string(std::clamp(limit, 1, 100))}};
  if (since_ms && *since_ms != 0) params.emplace_back("before", std::to_string(*since_ms));
  std::vector<ClosedPnlItem> out;
  try {
    json reply = transport_.get_private(kPositionsHistory, params);
    if (!is_ok(reply)) return {};
    for (const json& row : data_list(reply)) {
      try {
        if (!row.is_object()) continue;
        long long closed_ms = 0;
        std::string u = field_text(row, "uTime");
        if (!u.empty() && u != "0") {
          // stoll alone would accept a sign or stop at trailing letters, so "12ab" would pass as
          // 12. A number too large for long long throws and drops just this row.
          if (!std::all_of(u.begin(), u.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) continue;
          closed_ms = std::stoll(u);
        }
        std::string symbol = from_native(field_text(row, "instId"));
        if (!bot::is_canonical_symbol(symbol)) continue;
        // pnl is read only when the row has no realizedPnl key at all.
        double pnl = row.contains("realizedPnl") ? field_number(row, "realizedPnl") : field_number(row, "pnl");
        // A position id alone may come back after expiry; with its close time it is unique.
        out.push_back(ClosedPnlItem{field_text(row, "posId") + "_" + std::to_string(closed_ms), std::move(symbol),
                                    common::round_to(pnl, 6), closed_ms});
      } catch (const std::exception&) {
        // an unreadable row is left out
      }
    }
  } catch (const std::exception&) {
    // Any rows already collected are dropped, so a failure outside the row loop gives an empty
    // list, not a partial one.
    return {};
  }
  return out;
}

}  // namespace brokers
