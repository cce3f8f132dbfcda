#pragma once
// The position monitor: one thread per open short. Every MONITOR_INTERVAL seconds it reads the
// paper position, watches the liquidation distance, raises the take-profit tier, follows the
// peak, closes by the trailing stop, or adds a DCA step. It ends when the trade is closed,
// when the position is gone from the account, or when the trade record has left the store.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "bot/core/state_manager.h"
#include "bot/trading/basket.h"
#include "common/threads.h"

namespace bot {

// At most one live monitor per symbol in the process.
common::ThreadRegistry& monitor_threads();  // owns every monitor thread
// Starts the monitor thread "monitor-" + symbol; false when one is alive (or the registry is
// shutting down). The thread keeps `sm` alive.
bool start_monitor(const std::string& symbol, std::shared_ptr<StateManager> sm);
bool monitor_alive(const std::string& symbol);

// Keeps the symbol unwatched for one scope, while a close by hand runs: the running monitor
// is stopped (and waited for) so it neither acts on the position nor writes its record back,
// and start_monitor refuses the symbol until the hold ends. Holds of one symbol may nest.
class MonitorHold {
 public:
  explicit MonitorHold(std::string symbol);
  ~MonitorHold();
  MonitorHold(const MonitorHold&) = delete;
  MonitorHold& operator=(const MonitorHold&) = delete;
  // Whether a monitor ran when the hold began.
  bool was_watched() const { return was_watched_; }

 private:
  std::string symbol_;
  bool was_watched_ = false;
};
bool monitor_held(const std::string& symbol);
// The thread body: runs the monitor and turns anything that escapes it into a crash report.
void monitor_basket(const std::string& symbol, StateManager& sm, std::stop_token st);

// The monitor proper; returns when the monitor ends. Errors of its start reach the caller.
void _monitor_basket_body(const std::string& symbol, StateManager& sm, std::stop_token st);

// The crash report of a monitor: log lines, `_last_crash*` keys of a record that still exists,
// and a Telegram alert at most every 900 seconds.
void report_monitor_crash(const std::string& symbol, StateManager& sm, const std::string& error,
                          const std::string& details);

// The monitor as steps, so a test can run one cycle at a time.
class BasketMonitor {
 public:
  BasketMonitor(std::string symbol, StateManager& sm, std::stop_token st = {});

  // Start steps 1 to 4: working state from the record, DCA reconciliation, trailing state,
  // the start line. Throws when the record cannot be read.
  void start();

  enum class Next { go_on, end };
  // One cycle, the sleep of MONITOR_INTERVAL first. `end` once the monitor is over (also when
  // the stop token asked to stop).
  Next cycle();

  Basket& basket() { return b_; }
  const Basket& basket() const { return b_; }

 private:
  Next guarded_steps();  // cycle steps 1 to 13
  // The position of this symbol, after the missing-position check; nullopt: the monitor ends.
  std::optional<json> read_position();
  bool refresh_from_record();  // false: the record has left the store
  void watch_liquidation(const Cycle& c);
  void write_status_line(const Cycle& c) const;
  void push_stats() const;
  bool sleep(double seconds);

  Basket b_;
};

}  // namespace bot
