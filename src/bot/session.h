#pragma once
// One trading session for a front-end: it loads the engine with the adapters, routes every
// engine log line and statistics report to the front-end's events, runs the scan-and-open
// cycles, and ends in a fixed order. The console program and tests drive the engine through
// it instead of setting process-wide hooks one by one.
#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <thread>

#include "bot/core/exchange_select.h"
#include "bot/trading/console_run.h"
#include "bot/trading/run_events.h"

namespace bot {

class Session {
 public:
  // `events` must outlive the session's shutdown. `adapters` builds the exchange adapter at the
  // engine load. `console` receives the run's console text (banner, tables, waits); none: dropped.
  Session(RunEvents& events, AdapterBuilder adapters, std::ostream* console = nullptr);
  ~Session();  // shutdown()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Installs the adapter builder, loads the engine (once per process) and routes the log and
  // the statistics to the events. Throws when the load fails.
  void load();

  // Start-up on the calling thread, then the cycles on a thread of the session's own. False
  // when the active exchange's keys are missing: then nothing runs.
  bool start();
  // Start-up and cycles on the calling thread until `st` (or stop()) asks to stop, then the
  // stop lines. False when the keys are missing.
  bool run(std::stop_token st);
  // Ends the cycles (a running cycle finishes first; its waits end at once), logs the stop
  // lines and makes the stop backup. The position monitors keep running unless asked.
  void stop(bool stop_monitors = false);
  // Paused: cycles go on scanning and reporting, nothing opens.
  void pause(bool paused);
  void set_auto_trade(bool on);
  // stop(true), then the pending backups and the background loops; the log and statistics go
  // back to the engine's own. Idempotent.
  void shutdown();

  // True while the cycles run on the session's thread.
  bool running() const { return loop_started_ && !loop_done_; }
  std::shared_ptr<StateManager> store() const;

 private:
  bool begin(std::stop_token outer);
  void end_run();

  RunEvents& events_;
  AdapterBuilder adapters_;
  std::unique_ptr<std::ostream> null_out_;
  std::ostream& out_;
  std::stop_source stop_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> forward_stop_;
  mutable std::mutex mu_;
  std::unique_ptr<ConsoleRun> run_;
  std::jthread loop_;
  std::atomic<bool> loop_started_{false};
  std::atomic<bool> loop_done_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> auto_trade_{false};
  bool routed_ = false;
  bool stopped_ = false;
  bool shut_down_ = false;
};

}  // namespace bot
