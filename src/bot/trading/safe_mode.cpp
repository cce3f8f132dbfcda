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

constexpr int kMaxLevel1ClosesPerTick = 4;
constexpr size_t kMaxEvents = 200;
constexpr double kConfirmWait = 3.0;


double pnl_of(const json& position) {
  return common::json_number(position, "unRealizedPnl") + common::json_number(position, "realised");
}

bool closing(const std::string& symbol) { return safe_mode_state().is_closing(symbol); }

// Keeps the symbol marked as closing for the life of one close.
class ClosingMark {
 public:
  explicit ClosingMark(std::string symbol) : symbol_(std::move(symbol)) {
    taken_ = safe_mode_state().take_closing(symbol_);
  }
  ~ClosingMark() {
    if (taken_) safe_mode_state().release_closing(symbol_);
  }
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
  for (const auto& position : read_open_positions().positions) {
    if (closed >= kMaxLevel1ClosesPerTick) break;
    std::string symbol = common::json_string(position, "symbol");
    if (symbol.empty() || closing(symbol) || !(pnl_of(position) >= 0.0)) continue;
    if (_safe_close(symbol, sm, false, st)) ++closed;
  }
}

// Level 2: the largest loser, one per tick; in "single" mode one per episode.
void close_biggest_loser(StateManager& sm, double ratio, std::stop_token st) {
  Engine& e = E();
  SafeModeState& state = safe_mode_state();
  if (state.enter_level2()) {
    double l2 = e.SAFE_MODE_L2_PCT.get();
    _safe_event("level2_enter", ratio_data(ratio, l2));
    log("🛟 SAFE MODE LEVEL 2 | free margin " + fixed(ratio, 1) + "% < " + fixed(l2, 0) +
            "% | closing biggest loser(s) as last resort",
        "warning");
  }

  std::vector<std::pair<std::string, double>> losers;
  for (const auto& position : read_open_positions().positions)
    losers.emplace_back(common::json_string(position, "symbol"), pnl_of(position));
  std::stable_sort(losers.begin(), losers.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::erase_if(losers, [](const auto& l) { return !(l.second < 0.0) || closing(l.first); });
  if (losers.empty()) return;

  if (e.SAFE_MODE_L2_MODE.get() == "single") {
    if (state.l2_done()) return;
    if (_safe_close(losers.front().first, sm, true, st)) state.set_l2_done();
  } else {
    _safe_close(losers.front().first, sm, true, st);
  }
}

}  // namespace

bool SafeModeState::is_closing(const std::string& symbol) const {
  return closing_.with([&](const std::set<std::string>& s) { return s.count(symbol) > 0; });
}

void SafeModeState::begin_episode() {
  active_ = true;
  level_ = 1;
  healthy_since_ = 0.0;
  l2_done_ = false;
}

void SafeModeState::end_episode() {
  active_ = false;
  level_ = 0;
  healthy_since_ = 0.0;
  l2_done_ = false;
}

bool SafeModeState::take_closing(const std::string& symbol) {
  return closing_.with([&](std::set<std::string>& s) { return s.insert(symbol).second; });
}

void SafeModeState::release_closing(const std::string& symbol) {
  closing_.with([&](std::set<std::string>& s) { s.erase(symbol); });
}

void SafeModeState::add_event(json event, std::size_t keep) {
  std::lock_guard lk(events_mu_);
  std::vector<json> events = events_.get();
  events.push_back(std::move(event));
  if (events.size() > keep) events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(keep));
  events_ = std::move(events);
}

void SafeModeState::reset() {
  end_episode();
  closing_.replace({});
  std::lock_guard lk(events_mu_);
  events_ = std::vector<json>{};
}

SafeModeState& safe_mode_state() {
  // Never destroyed: a monitor still running at exit may ask whether safe mode is on.
  static auto* state = new SafeModeState();
  return *state;
}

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
    safe_mode_state().add_event(std::move(event), kMaxEvents);
  } catch (...) {
    // The event list is a view for the dashboard; losing an entry must not stop safe mode.
  }
}

void _safe_activate(double free_ratio) {
  Engine& e = E();
  safe_mode_state().begin_episode();
  double act = e.SAFE_MODE_ACT_PCT.get();
  log("🛟 SAFE MODE ON | free margin " + fixed(free_ratio, 1) + "% < " + fixed(act, 0) +
          "% | new trades OFF, DCA OFF, closing all positions with PnL >= 0",
      "warning");
  _safe_event("activated", ratio_data(free_ratio, act));
  notify(tg::safe_mode_activated(free_ratio, act));
}

void _safe_deactivate(const std::string& reason, std::optional<double> ratio) {
  Engine& e = E();
  safe_mode_state().end_episode();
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

bool _safe_close(const std::string& symbol, StateManager& sm, bool is_loss, std::stop_token st) {
  ClosingMark mark(symbol);
  if (!mark.taken()) return false;
  try {
    PositionRead before = read_open_positions();
    const json* position = before.find(symbol);
    if (!position) return false;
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
    if (read_open_positions().maybe_open(symbol)) {
      log("[" + symbol + "] ⚠️  SAFE MODE close not confirmed on exchange — retry next cycle", "warning");
      return false;
    }

    _cancel_broker_stop_for(symbol, sm);
    sm.remove_trade(symbol);
    std::string tag = is_loss ? "LEVEL 2 (loss)" : "LEVEL 1";
    log("[" + symbol + "] 🛟 SAFE MODE " + tag + " CLOSED | PNL: " + common::signed_fixed(pnl, 4) + " USDT", "info");
    _safe_event(is_loss ? "closed_loss" : "closed_flat",
                json{{"symbol", symbol}, {"pnl", common::round_to(pnl, 4)}});
    notify(tg::safe_mode_closed(symbol, is_loss, pnl));
    return true;
  } catch (const std::exception& ex) {
    log("[" + symbol + "] ❌ SAFE MODE close error: " + ex.what(), "error");
    return false;
  }
}

void safe_mode_tick(double balance, double total_margin, StateManager& sm, std::stop_token st) {
  Engine& e = E();
  SafeModeState& state = safe_mode_state();
  if (!e.SAFE_MODE_ENABLED.get()) {
    if (state.active()) _safe_deactivate("disabled");
    return;
  }

  double ratio = _safe_free_ratio(balance, total_margin);
  if (!state.active()) {
    if (!(ratio < e.SAFE_MODE_ACT_PCT.get())) return;
    _safe_activate(ratio);
  }

  close_winners(sm, st);

  // The closes freed margin: judge level 2 and the switch-off on the figures after them.
  double b = balance, m = total_margin;
  try {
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
    double since = state.healthy_since();
    if (since == 0.0) {
      state.set_healthy_since(now);
    } else if (now - since >= e.SAFE_MODE_DWELL_SEC.get()) {
      _safe_deactivate("recovered", ratio);
    }
  } else {
    state.set_healthy_since(0.0);
  }
}

namespace testing {
void set_safe_mode_active(bool on) {
  SafeModeState& state = safe_mode_state();
  if (on != state.active()) {
    if (on) {
      state.begin_episode();
    } else {
      state.end_episode();
    }
  }
}
}  // namespace testing

json safe_mode_status() {
  const Engine& e = E();
  json s = json::object();
  s["enabled"] = e.SAFE_MODE_ENABLED.get();
  s["active"] = safe_mode_state().active();
  s["level"] = safe_mode_state().level();
  s["act_pct"] = e.SAFE_MODE_ACT_PCT.get();
  s["deact_pct"] = e.SAFE_MODE_DEACT_PCT.get();
  s["l2_pct"] = e.SAFE_MODE_L2_PCT.get();
  return s;
}

}  // namespace bot
