/*
 * Sheds short positions when free margin runs low. The tick turns balance and margin into a ratio,
 * switches safe mode on below the activation threshold, closes winners, then judges the largest
 * loser and the switch-off on figures read again. Its state sits in the engine's SAFE_MODE_* and
 * _safe_* fields, so each tick continues where the last one stopped. Both levels close through
 * _safe_close, which orders, waits, confirms and then drops the trade record.
 */
#include "bot/trading/safe_mode.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/notify/telegram.h"
#include "bot/paper/balance.h"
#include "bot/paper/orders.h"
#include "bot/paper/position_read.h"
#include "bot/trading/order_route.h"
#include "bot/trading/safety_orders.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/json.h"
#include "common/numbers.h"

namespace bot {

namespace {

using common::fixed;

// Counts confirmed closes. Four of them spend about 4 × 3 = 12 seconds waiting; remaining winners
// are left to the next tick.
constexpr int kMaxLevel1ClosesPerTick = 4;
constexpr size_t kMaxEvents = 200;
constexpr double kConfirmWait = 3.0;

std::mutex g_events_mu;  // one append-and-trim at a time; readers copy the whole list

// Open plus realised result: -2 unrealised with 3 realised gives 1, so the position counts as a
// winner.
double pnl_of(const json& position) {
  return common::json_number(position, "unRealizedPnl") + common::json_number(position, "realised");
}

// A first filter that can be out of date once it returns; ClosingMark in _safe_close makes the
// binding decision.
bool closing(const std::string& symbol) {
  return E()._safe_closing.with([&](const std::set<std::string>& s) { return s.count(symbol) > 0; });
}

// Keeps the symbol in _safe_closing for the life of one close.
class ClosingMark {
 public:
  explicit ClosingMark(std::string symbol) : symbol_(std::move(symbol)) {
    // insert reports false when the symbol is already in the set, so test and mark are one step
    // and a second close sees taken() false.
    taken_ = E()._safe_closing.with([&](std::set<std::string>& s) { return s.insert(symbol_).second; });
  }
  ~ClosingMark() {
    // Erases the mark only if this object set it; otherwise a refused second close would release
    // the mark of the one still running.
    if (taken_) E()._safe_closing.with([&](std::set<std::string>& s) { s.erase(symbol_); });
  }
  // A copy would erase the same mark too, possibly while the close is still running.
  ClosingMark(const ClosingMark&) = delete;
  ClosingMark& operator=(const ClosingMark&) = delete;
  bool taken() const { return taken_; }

 private:
  std::string symbol_;
  bool taken_ = false;
};

json ratio_data(double ratio, double threshold) {
  return json{{"ratio", common::round_to(ratio, 1)}, {"thr", threshold}};
}

// Level 1: break-even and winning positions, in the account's order, at most four closes.
void close_winners(StateManager& sm, std::stop_token st) {
  int closed = 0;
  // The list is a snapshot from before the first close; _safe_close reads the position again
  // before it orders.
  for (const auto& position : read_open_positions().positions) {
    if (closed >= kMaxLevel1ClosesPerTick) break;
    std::string symbol = common::json_string(position, "symbol");
    // The negated comparison skips a NaN result instead of closing on it; exactly 0 counts as
    // break-even.
    if (symbol.empty() || closing(symbol) || !(pnl_of(position) >= 0.0)) continue;
    if (_safe_close(symbol, sm, false, st)) ++closed;
  }
}

// Level 2: the largest loser, one per tick; in "single" mode one per episode.
void close_biggest_loser(StateManager& sm, double ratio, std::stop_token st) {
  Engine& e = E();
  // Announces level 2 once per episode: the level stays at 2 until _safe_deactivate or
  // _safe_activate sets it anew.
  if (e.SAFE_MODE_ACTIVE_LEVEL.get() != 2) {
    e.SAFE_MODE_ACTIVE_LEVEL = 2;
    double l2 = e.SAFE_MODE_L2_PCT.get();
    _safe_event("level2_enter", ratio_data(ratio, l2));
    log("🛟 SAFE MODE LEVEL 2 | free margin " + fixed(ratio, 1) + "% < " + fixed(l2, 0) +
            "% | closing biggest loser(s) as last resort",
        "warning");
  }

  std::vector<std::pair<std::string, double>> losers;
  for (const auto& position : read_open_positions().positions)
    losers.emplace_back(common::json_string(position, "symbol"), pnl_of(position));
  // Ascending order puts the largest loss in front: -12, -3, 5. Equal results keep the account's
  // order.
  std::stable_sort(losers.begin(), losers.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::erase_if(losers, [](const auto& l) { return !(l.second < 0.0) || closing(l.first); });
  if (losers.empty()) return;

  if (e.SAFE_MODE_L2_MODE.get() == "single") {
    // Set after a confirmed close alone, so a failed one is tried again next tick.
    if (e._safe_l2_done.get()) return;
    if (_safe_close(losers.front().first, sm, true, st)) e._safe_l2_done = true;
  } else {
    _safe_close(losers.front().first, sm, true, st);
  }
}

}  // namespace

// 30 free and 70 in trades make an equity of 100 and a ratio of 30.
double _safe_free_ratio(double balance, double total_margin) {
  double equity = balance + total_margin;
  if (!(equity > 0.0)) return 100.0;
  return balance / equity * 100.0;
}

void _safe_event(const std::string& kind, const json& data) {
  try {
    json event = json::object();
    event["ts"] = common::format_local(common::clock().now(), "%H:%M:%S");
    event["kind"] = kind;
    event["data"] = data.is_object() ? data : json::object();
    // The list is read, changed and written back as a whole; without the lock two writers could
    // lose an entry.
    std::lock_guard lk(g_events_mu);
    std::vector<json> events = E().SAFE_MODE_EVENTS.get();
    events.push_back(std::move(event));
    // At 201 entries the oldest goes, leaving 200.
    if (events.size() > kMaxEvents) events.erase(events.begin(), events.end() - kMaxEvents);
    E().SAFE_MODE_EVENTS = std::move(events);
  } catch (...) {
    // The event list is a view for the dashboard; losing an entry must not stop safe mode.
  }
}

void _safe_activate(double free_ratio) {
  Engine& e = E();
  e.SAFE_MODE_ACTIVE = true;
  e.SAFE_MODE_ACTIVE_LEVEL = 1;
  // Without these two resets a new episode could switch off on an old timestamp or skip its own
  // level 2 close.
  e._safe_healthy_since = 0.0;
  e._safe_l2_done = false;
  double act = e.SAFE_MODE_ACT_PCT.get();
  log("🛟 SAFE MODE ON | free margin " + fixed(free_ratio, 1) + "% < " + fixed(act, 0) +
          "% | new trades OFF, DCA OFF, closing all positions with PnL >= 0",
      "warning");
  _safe_event("activated", ratio_data(free_ratio, act));
  notify(tg::safe_mode_activated(free_ratio, act));
}

void _safe_deactivate(const std::string& reason, std::optional<double> ratio) {
  Engine& e = E();
  e.SAFE_MODE_ACTIVE = false;
  e.SAFE_MODE_ACTIVE_LEVEL = 0;
  e._safe_healthy_since = 0.0;
  e._safe_l2_done = false;
  if (reason == "recovered") {
    double r = ratio.value_or(0.0);
    double deact = e.SAFE_MODE_DEACT_PCT.get();
    log("🟢 SAFE MODE OFF | free margin recovered to " + fixed(r, 1) + "% >= " + fixed(deact, 0) +
            "% | normal trading resumes (new trades + DCA back on)",
        "warning");
    _safe_event("deactivated", ratio_data(r, deact));
    notify(tg::safe_mode_deactivated(r));
  } else {
    log("SAFE MODE switched off (unchecked in Maintenance).", "info");
    _safe_event("disabled");
  }
}

// Goes through mark, read, order, wait, confirm and clean-up. A refused order or an unconfirmed
// close leaves the trade record in place for another try.
bool _safe_close(const std::string& symbol, StateManager& sm, bool is_loss, std::stop_token st) {
  ClosingMark mark(symbol);
  if (!mark.taken()) return false;
  try {
    PositionRead before = read_open_positions();
    const json* position = before.find(symbol);
    if (!position) return false;
    // Closes the volume the account reports now, not a figure from the trade record.
    double vol = common::json_number(*position, "holdVol");
    if (!(vol > 0.0)) return false;
    double pnl = pnl_of(*position);  // reported as read before the order, not as booked

    json result = send_order({symbol, vol, kSideCloseShort});
    if (!result.value("success", false)) {
      log("[" + symbol + "] ❌ SAFE MODE close failed: " + common::json_text(result, "message") + " — retry next cycle",
          "error");
      return false;
    }

    common::clock().sleep_seconds(kConfirmWait, st);
    // A successful reply is not taken as proof; the position must be gone on a second read.
    if (read_open_positions().maybe_open(symbol)) {
      log("[" + symbol + "] ⚠️  SAFE MODE close not confirmed on exchange — retry next cycle", "warning");
      return false;
    }

    // Must come before remove_trade, because the ids of the safety orders are read from the trade
    // record.
    _cancel_broker_stop_for(symbol, sm);
    sm.remove_trade(symbol);
    std::string tag = is_loss ? "LEVEL 2 (loss)" : "LEVEL 1";
    log("[" + symbol + "] 🛟 SAFE MODE " + tag + " CLOSED | PNL: " + common::signed_fixed(pnl, 4) + " USDT", "info");
    _safe_event(is_loss ? "closed_loss" : "closed_flat",
                json{{"symbol", symbol}, {"pnl", common::round_to(pnl, 4)}});
    notify(tg::safe_mode_closed(symbol, is_loss, pnl));
    return true;
  } catch (const std::exception& ex) {
    // Turning the error into false lets close_winners go on with its next position.
    log("[" + symbol + "] ❌ SAFE MODE close error: " + ex.what(), "error");
    return false;
  }
}

void safe_mode_tick(double balance, double total_margin, StateManager& sm, std::stop_token st) {
  Engine& e = E();
  if (!e.SAFE_MODE_ENABLED.get()) {
    // Unchecking the setting ends a running episode at once, without the dwell time.
    if (e.SAFE_MODE_ACTIVE.get()) _safe_deactivate("disabled");
    return;
  }

  double ratio = _safe_free_ratio(balance, total_margin);
  if (!e.SAFE_MODE_ACTIVE.get()) {
    if (!(ratio < e.SAFE_MODE_ACT_PCT.get())) return;
    _safe_activate(ratio);
  }

  // Runs on each tick while safe mode is active, even when the ratio is back above the activation
  // threshold.
  close_winners(sm, st);

  // The closes freed margin: judge level 2 and the switch-off on the figures after them.
  double b = balance, m = total_margin;
  try {
    // If either read fails, that figure keeps the value the caller passed in.
    b = get_balance();
  } catch (...) {
  }
  try {
    m = sm.get_total_margin();
  } catch (...) {
  }
  ratio = _safe_free_ratio(b, m);

  if (e.SAFE_MODE_LEVEL.get() >= 2 && ratio < e.SAFE_MODE_L2_PCT.get()) close_biggest_loser(sm, ratio, st);

  if (ratio >= e.SAFE_MODE_DEACT_PCT.get()) {
    double now = common::clock().epoch();
    double since = e._safe_healthy_since.get();
    // 0.0 means no healthy stretch is running. With a dwell of 60, a healthy tick at 1000 starts
    // it and one at 1060 switches off; a tick below the threshold in between starts the count
    // over.
    if (since == 0.0) {
      e._safe_healthy_since = now;
    } else if (now - since >= e.SAFE_MODE_DWELL_SEC.get()) {
      _safe_deactivate("recovered", ratio);
    }
  } else {
    e._safe_healthy_since = 0.0;
  }
}

json safe_mode_status() {
  const Engine& e = E();
  json s = json::object();
  s["enabled"] = e.SAFE_MODE_ENABLED.get();
  s["active"] = e.SAFE_MODE_ACTIVE.get();
  // The level reached now (0 when off, else 1 or 2), not the configured SAFE_MODE_LEVEL.
  s["level"] = e.SAFE_MODE_ACTIVE_LEVEL.get();
  s["act_pct"] = e.SAFE_MODE_ACT_PCT.get();
  s["deact_pct"] = e.SAFE_MODE_DEACT_PCT.get();
  s["l2_pct"] = e.SAFE_MODE_L2_PCT.get();
  return s;
}

}  // namespace bot
