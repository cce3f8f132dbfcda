#pragma once
// The headless console run: a banner, the key check, the trade store with its resumed
// monitors, the engine's background loops, and then a scan-and-open cycle every SCAN_INTERVAL
// seconds until a stop is requested (Ctrl+C in the console program). It follows the window
// worker's trading rules, but writes console lines to a stream, asks for every trade on the
// console and keeps its own set of monitors. The window never starts it.
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "bot/core/state_manager.h"
#include "bot/exchange/market.h"
#include "bot/trading/opening.h"
#include "bot/trading/recovery.h"
#include "bot/trading/run_events.h"

namespace bot {

// True when the active exchange's credentials are present: MEXC's key and secret; for another
// exchange every credential field of its adapter in "<broker>_keys.json". A failure while
// checking counts as present (the exchange then answers for itself).
bool _active_broker_has_keys();

// One console run, as steps a test can drive one at a time.
class ConsoleRun {
 public:
  // `out` takes the console lines (log lines go through bot::log); `st` ends the waits and the
  // cycle loop. `monitors` starts and checks position monitors (empty: monitor.h's); orders
  // go through send_order (order_route.h). With `events`, each scan and the cycle's
  // statistics are reported there and proposals are answered there (auto-trade still opens
  // at once); without, proposals go to confirm_trade.
  ConsoleRun(std::ostream& out, std::stop_token st, MonitorStarter monitors = {}, RunEvents* events = nullptr);

  // Start-up: banner, key check, store, blacklist, recovery, background loops. False when the
  // active exchange's keys are missing: then nothing is started. A stop during start-up skips
  // the steps after the current one.
  bool start();
  // One scan-and-open cycle, without its wait. Errors reach the caller.
  void cycle();
  // Cycles until `st` asks to stop: each in the error guard, followed by the scan wait (or the
  // pause after an error).
  void run();
  // The stop lines and the "bot_stop" backup. Open positions stay open.
  void stop();

  // While paused the cycles still scan and report, but nothing opens. Any thread.
  void set_paused(bool paused) { paused_ = paused; }
  // The auto-trade switch of the front-end: proposals are accepted without asking.
  void set_auto_trade(bool on) { auto_trade_ = on; }

  // Symbols this run holds a monitor for, in the order they were entered.
  const std::vector<std::string>& active_monitors() const { return active_; }
  const std::shared_ptr<StateManager>& store() const { return sm_; }

 private:
  void print_banner(bool has_keys);
  void restart_pass();
  // One candidate of the opening loop; false leaves the loop for this cycle.
  bool try_open(const Gainer& g);
  bool confirm(const TradeProposal& p);
  void report_cycle_error(std::exception_ptr e);
  void enter_monitor(const std::string& symbol);
  void say(const std::string& line);

  std::ostream& out_;
  std::stop_token st_;
  MonitorStarter monitors_;
  RunEvents* events_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> auto_trade_{false};
  std::shared_ptr<StateManager> sm_;
  std::vector<std::string> active_;
};

// Stops and joins the monitors and the background loops, after the pending backups, then
// writes the closed-trade bookings still waiting for "pnl_history.json" (an error line for
// each one that still cannot be written).
void stop_run_threads();

}  // namespace bot
