/*
 * Runs one thread per open trade, which follows the position from start or resume until it is
 * closed, gone or told to stop. start loads the Basket from the trade record, then cycle repeats:
 * wait, read the position, refresh the basket, warn about liquidation, sync the exchange
 * take-profit, handle tiers and trailing, and last consider a DCA step. Errors inside those steps
 * cost one cycle; what escapes cycle ends the thread and is reported as a crash. Starts and holds
 * share one lock, so a held symbol gets no new monitor.
 */
#include "bot/trading/monitor.h"

#include <exception>
#include <mutex>
#include <set>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/notify/telegram.h"
#include "bot/paper/reconcile.h"
#include "bot/trading/confirmation.h"
#include "bot/trading/dca.h"
#include "bot/trading/safety_orders.h"
#include "bot/trading/status_line.h"
#include "bot/trading/take_profit.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/numbers.h"
#include "common/threads.h"

namespace bot {

namespace {

using common::fixed;
using common::num_text;
using common::signed_fixed;

constexpr double kRecheckWait = 10.0;      // between the reads of a missing position
constexpr double kErrorWait = 10.0;        // after an error in a cycle
constexpr double kCrashAlertInterval = 900.0;
// Used when the interval setting is zero or negative, which would otherwise make the loop spin
// without a pause.
constexpr int kDefaultMonitorInterval = 15;

std::string thread_key(const std::string& symbol) { return "monitor-" + symbol; }

}  // namespace

// ---- threads ----------------------------------------------------------------------------

common::ThreadRegistry& monitor_threads() {
  // A function-local static is built once even when several threads make the first call together,
  // so the exit hook is registered once too.
  static auto* r = [] {
    auto* reg = new common::ThreadRegistry();  // outlives static destructors
    common::join_at_exit(*reg);
    return reg;
  }();
  return *r;
}

namespace {
std::mutex g_held_mu;
// A multiset because holds on one symbol may overlap: with two taken, the end of the first leaves
// one entry and the symbol stays held.
std::multiset<std::string> g_held;  // symbols under a MonitorHold
}  // namespace

bool monitor_held(const std::string& symbol) {
  std::lock_guard lk(g_held_mu);
  return g_held.count(symbol) > 0;
}

MonitorHold::MonitorHold(std::string symbol) : symbol_(std::move(symbol)) {
  {
    // The hold is entered before the running monitor is stopped, so no new one can slip in
    // between. The lock is released before stop_one, so starts for other symbols do not wait on
    // this stop.
    std::lock_guard lk(g_held_mu);
    g_held.insert(symbol_);
  }
  was_watched_ = monitor_threads().stop_one(thread_key(symbol_));
}

MonitorHold::~MonitorHold() {
  std::lock_guard lk(g_held_mu);
  auto it = g_held.find(symbol_);
  // Erasing by iterator takes out one entry; erasing by value would also end the other holds on
  // this symbol. The monitor is not restarted here.
  if (it != g_held.end()) g_held.erase(it);
}

bool start_monitor(const std::string& symbol, std::shared_ptr<StateManager> sm) {
  if (!sm) return false;
  // Checked and spawned under the holds' lock: a hold taken after this starts stops it.
  std::lock_guard lk(g_held_mu);
  if (g_held.count(symbol)) return false;
  // Symbol and store are captured by copy, so the thread does not depend on the caller's
  // variables.
  return monitor_threads().spawn(thread_key(symbol), [symbol, sm](std::stop_token st) {
    monitor_basket(symbol, *sm, st);
  });
}

bool monitor_alive(const std::string& symbol) { return monitor_threads().is_alive(thread_key(symbol)); }

void monitor_basket(const std::string& symbol, StateManager& sm, std::stop_token st) {
  // Named while memory is plentiful: an allocation failure is reported without allocating.
  const std::string where = "monitor " + symbol;
  try {
    _monitor_basket_body(symbol, sm, st);
  } catch (const std::bad_alloc&) {
    common::report_exception(std::current_exception(), where);
  } catch (...) {
    auto e = std::current_exception();
    try {
      // Building these texts can itself throw, for instance when memory runs out; the original
      // exception is then reported through the plainer path.
      report_monitor_crash(symbol, sm, common::exception_message(e), common::describe_exception(e));
    } catch (...) {
      common::report_exception(e, where);
    }
  }
}

void _monitor_basket_body(const std::string& symbol, StateManager& sm, std::stop_token st) {
  // An exception from start leaves through here and ends the monitor, while those from the guarded
  // steps are absorbed in cycle.
  BasketMonitor m(symbol, sm, st);
  m.start();
  while (m.cycle() == BasketMonitor::Next::go_on) {
  }
}

void report_monitor_crash(const std::string& symbol, StateManager& sm, const std::string& error,
                          const std::string& details) {
  try {
    log("[" + symbol + "] 🔥 MONITOR THREAD GECRASHT: " + error, "error");
    log(details, "error");
    // Stays 0 when the record or its timestamp cannot be read, so the alert is sent rather than
    // held back.
    double last_alert = 0.0;
    try {
      last_alert = common::json_number_strict(sm.get_trade(symbol), "_last_crash_alert_at", 0.0);
    } catch (...) {
    }
    const double now_ts = common::clock().epoch();
    // Only a record that still exists takes the report: a crash never brings a trade back.
    try {
      update_trade(sm, symbol,
                   json{{"_last_crash", error}, {"_last_crash_at", common::iso_local(common::clock().now())}});
    } catch (...) {
    }
    // After an alert at second 1000, a crash at 1600 is logged without a notification and one at
    // 1901 notifies again. The timestamp has its own try block, so a failed write does not stop
    // the message.
    if (now_ts - last_alert > kCrashAlertInterval) {
      try {
        update_trade(sm, symbol, json{{"_last_crash_alert_at", now_ts}});
      } catch (...) {
      }
      notify(tg::monitor_crashed(symbol, error));
    }
  } catch (...) {
  }
}

// ---- one monitor ------------------------------------------------------------------------

BasketMonitor::BasketMonitor(std::string symbol, StateManager& sm, std::stop_token st)
    : b_(std::move(symbol), sm, std::move(st)) {}

// False means a stop was requested, and callers then leave without touching the trade.
bool BasketMonitor::sleep(double seconds) { return common::clock().sleep_seconds(seconds, b_.st); }

// Values in the record win; engine settings fill in only the grid fields it lacks. A trade
// therefore keeps the grid stored with it when the settings change later.
void BasketMonitor::start() {
  const Engine& e = E();
  json rec = b_.sm.get_trade(b_.symbol);
  b_.initial_margin = common::json_number_strict(rec, "initial_margin", 0.0);
  b_.initial_vol = common::json_number_strict(rec, "initial_vol", 0.0);
  b_.dca_multiplier = common::json_number_strict(rec, "dca_multiplier", e.DCA_MULTIPLIER.get());
  // An initial margin of 5 and a multiplier of 10 space the simple grid at 50 USDT of loss.
  // refresh_from_record does not recompute it, so the spacing holds for this monitor's whole run.
  b_.trigger_step = b_.initial_margin * b_.dca_multiplier;
  b_.dca_count = record_int(rec, "dca_count", 0);
  b_.total_vol = common::json_number_strict(rec, "total_vol", b_.initial_vol);
  b_.total_margin = common::json_number_strict(rec, "total_margin", b_.initial_margin);
  b_.vwap = common::json_number_strict(rec, "vwap_entry", 0.0);
  b_.max_dca = record_int(rec, "max_dca", e.MAX_DCA.get());
  b_.dca_levels = dca_levels_of(rec, e.DCA_LEVELS.get());
  b_.use_advanced_dca = record_bool(rec, "use_advanced_dca", e.USE_ADVANCED_DCA.get());

  // Needs the fields loaded above, and may raise dca_count, which decides between the resumed and
  // started lines below.
  reconcile_dca_count(b_);

  b_.trade_tiers = build_trade_tiers(rec);
  restore_trailing_state(b_, rec);
  b_.max_dca_warned = false;

  if (b_.dca_count > 0) {
    log("[" + b_.symbol + "] 🔄 Resumed | DCA: " + std::to_string(b_.dca_count) + " | Vol: " +
            num_text(b_.total_vol) + " | VWAP: $" + fixed(b_.vwap, 6),
        "info");
  } else {
    // The first step of the grid this trade follows, advanced or simple.
    log("[" + b_.symbol + "] 📊 Monitor started | Margin: $" + fixed(b_.initial_margin, 2) + " | Grid: -$" +
            fixed(-next_dca(b_).next_trigger, 2),
        "info");
  }
}

BasketMonitor::Next BasketMonitor::cycle() {
  if (b_.st.stop_requested()) return Next::end;
  try {
    if (guarded_steps() == Next::end) return Next::end;
  } catch (...) {
    log("[" + b_.symbol + "] ⚠️  Monitor error: " + common::exception_message(std::current_exception()), "error");
    // A failed cycle skips the exchange check and the stats push, pauses 10 seconds and carries
    // on.
    return sleep(kErrorWait) ? Next::go_on : Next::end;
  }
  verify_against_exchange(b_.sm);
  push_stats();
  return b_.st.stop_requested() ? Next::end : Next::go_on;
}

BasketMonitor::Next BasketMonitor::guarded_steps() {
  // 1. wait one interval; a changed setting counts from the next cycle on
  int interval = E().MONITOR_INTERVAL.get();
  if (!sleep(interval > 0 ? interval : kDefaultMonitorInterval)) return Next::end;
  // 2, 3. the position, or the end of the monitor when it is gone
  auto position = read_position();
  if (!position) return Next::end;
  // 4. its values
  Cycle c = cycle_values(*position);
  // 5, 6. the trade as stored now
  if (!refresh_from_record()) {
    // The record can disappear while this thread waits or reads the position. Ending here keeps
    // the later steps from acting on a trade that is no longer stored.
    log("[" + b_.symbol + "] Trade no longer in state — monitor stopped.", "info");
    return Next::end;
  }
  // 7 to 9
  c.be_distance = be_distance(b_.vwap, c.price);
  watch_liquidation(c);
  write_status_line(c);
  // 10. the fail-safe take-profit at the exchange
  _sync_broker_tp(b_.symbol, b_.sm, c.position, b_.vwap, b_.total_vol, b_.total_margin, c.price);
  // 11. tiers and trailing
  tier_rise(b_, c);
  activate_trailing(b_, c);
  // Not an else branch: trailing that was activated just above is followed and tested in the same
  // cycle. This block stands before the DCA step so that a close ends the cycle before contracts
  // could be added.
  if (b_.trailing_active) {
    follow_peak(b_, c);
    // 12. the trailing close ends the monitor
    if (trailing_close_test(b_, c)) return Next::end;
  }
  // 13.
  dca_step(b_, c);
  return Next::go_on;
}

// An empty result has two meanings: a stop was requested and the trade is kept, or three reads
// about 10 seconds apart found nothing and the trade is removed. An exception from a read leaves
// through cycle before the removal is reached.
std::optional<json> BasketMonitor::read_position() {
  if (auto p = find_open_position(b_.symbol)) return p;
  log("[" + b_.symbol + "] ⚠️  Position not found — verifying in 10s...", "warning");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!sleep(kRecheckWait)) return std::nullopt;  // stopped: the trade stays for the next start
    if (auto p = find_open_position(b_.symbol)) {
      log("[" + b_.symbol + "] ✅ Position recovered after verification — monitor resumed.", "info");
      return p;
    }
  }
  log("[" + b_.symbol + "] ✅ Position not found 3x — trade removed from state.", "info");
  _cancel_broker_stop_for(b_.symbol, b_.sm);
  b_.sm.remove_trade(b_.symbol);
  return std::nullopt;
}

bool BasketMonitor::refresh_from_record() {
  json rec = b_.sm.get_trade(b_.symbol);
  // An empty record means the trade is gone, and the basket keeps its old values.
  if (rec.empty()) return false;
  // Each fallback is the basket's present value, so a field missing from the record changes
  // nothing.
  b_.vwap = common::json_number_strict(rec, "vwap_entry", b_.vwap);
  b_.dca_count = record_int(rec, "dca_count", b_.dca_count);
  b_.total_margin = common::json_number_strict(rec, "total_margin", b_.total_margin);
  b_.total_vol = common::json_number_strict(rec, "total_vol", b_.total_vol);
  b_.max_dca = record_int(rec, "max_dca", b_.max_dca);
  b_.dca_levels = dca_levels_of(rec, b_.dca_levels);
  b_.use_advanced_dca = record_bool(rec, "use_advanced_dca", b_.use_advanced_dca);
  return true;
}

// Below 10 percent gives a log line and a notification, from 10 up to but not including 20 a log
// line only. Exactly 10.0 falls in the milder band.
void BasketMonitor::watch_liquidation(const Cycle& c) {
  if (c.liq_dist < 10.0) {
    log("[" + b_.symbol + "] 🚨 CRITICAL: Liquidation in " + fixed(c.liq_dist, 1) + "% | Price: $" +
            fixed(c.price, 4) + " | Liq: $" + fixed(c.liq_price, 4),
        "warning");
    notify(tg::liquidation_warning(b_.symbol, c.liq_dist, c.price, c.liq_price, c.total_pnl));
  } else if (c.liq_dist < 20.0) {
    log("[" + b_.symbol + "] ⚠️  Liquidatie over " + fixed(c.liq_dist, 1) + "% | Price: $" + fixed(c.price, 4) +
            " | Liq: $" + fixed(c.liq_price, 4),
        "warning");
  }
}

void BasketMonitor::write_status_line(const Cycle& c) const {
  try {
    std::string line = "  [" + common::format_local(common::clock().now(), "%H:%M:%S") + "] " + b_.symbol + " | $" +
                       fixed(c.price, 4) + " | VWAP: $" + fixed(b_.vwap, 4) + " (" + signed_fixed(c.be_distance, 2) +
                       "%) | Unreal: " + signed_fixed(c.unrealized, 4) + " | Real: " + signed_fixed(c.realized, 4) +
                       " | Totaal: " + signed_fixed(c.total_pnl, 4) + " | DCA: " + std::to_string(b_.dca_count) + "/" +
                       std::to_string(b_.max_dca);
    if (b_.trailing_active) {
      line += " | 🎯 piek:" + signed_fixed(b_.peak_pnl, 3);
      // The tier is optional: trailing can be active without one, and the text is then left out.
      if (b_.peak_tier) line += " | tier:" + fixed(b_.peak_tier->trail, 0) + "% trail";
    }
    // Shown from below 25 percent, so the status line mentions liquidation before the warnings at
    // 20 begin.
    if (c.liq_dist < 25.0) line += " | ⚠️ LIQ " + fixed(c.liq_dist, 0) + "%";
    emit_status_line(line);
  } catch (...) {
    // the status line is a convenience; it never fails the cycle
  }
}

void BasketMonitor::push_stats() const {
  // cycle calls this outside its own try block, so an exception from the callback would end the
  // monitor if it were not caught here.
  try {
    auto cb = gui_hooks().stats();
    if (cb) cb(json::object());
  } catch (...) {
  }
}

}  // namespace bot
