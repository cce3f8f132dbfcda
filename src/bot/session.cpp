/*
 * Runs one trading session for a front-end by tying the engine's log and statistics to an events
 * object and driving a console run. Both ways of starting go through begin(), which loads the
 * engine if needed and builds a new run; both ways of ending go through end_run(). The mutex
 * covers the run pointer for callers that ask for the store or change a setting, while the two
 * atomic flags carry those settings into the next run. Shutdown stops all threads before it takes
 * the hooks away.
 */
#include "bot/session.h"

#include <functional>
#include <streambuf>
#include <utility>

#include "bot/core/engine.h"
#include "bot/engine_load.h"
#include "bot/core/log.h"
#include "bot/trading/confirmation.h"
#include "bot/trading/monitor.h"

namespace bot {

namespace {

class NullBuffer : public std::streambuf {
 protected:
  // Returning anything but end-of-file reports the character as written, so the stream never
  // enters a failed state.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

class NullStream : public std::ostream {
 public:
  // The base is built before buf_, so it may only take the buffer's address here.
  NullStream() : std::ostream(&buf_) {}

 private:
  NullBuffer buf_;
};

}  // namespace

// out_ may bind to *null_out_, so null_out_ must stay declared before out_ in the class.
Session::Session(RunEvents& events, AdapterBuilder adapters, std::ostream* console)
    : events_(events),
      adapters_(std::move(adapters)),
      null_out_(console ? nullptr : std::make_unique<NullStream>()),
      out_(console ? *console : *null_out_) {}

Session::~Session() { shutdown(); }

// The builder must be installed before the engine loads. routed_ is set last, so after a load that
// throws the next begin() tries again.
void Session::load() {
  if (adapters_) set_adapter_builder(adapters_);
  load_engine();
  RunEvents* ev = &events_;
  set_log_function([ev](std::string_view msg, std::string_view level) { ev->log_line(msg, level); });
  set_gui_callbacks({}, false, [ev](const json& stats) { ev->statistics(stats); });
  routed_ = true;
}

std::shared_ptr<StateManager> Session::store() const {
  std::lock_guard lk(mu_);
  return run_ ? run_->store() : nullptr;
}

bool Session::begin(std::stop_token outer) {
  if (!routed_) load();
  // A stop source that was triggered cannot be reset, so each run gets its own.
  stop_ = std::stop_source();
  // If the outer token has already been stopped, the callback fires right here and the run starts
  // with its stop requested.
  if (outer.stop_possible())
    forward_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        outer, std::function<void()>([this] { stop_.request_stop(); }));
  auto run = std::make_unique<ConsoleRun>(out_, stop_.get_token(), MonitorStarter{}, &events_);
  run->set_paused(paused_);
  run->set_auto_trade(auto_trade_);
  ConsoleRun* r = run.get();
  {
    std::lock_guard lk(mu_);
    run_ = std::move(run);
  }
  // Without keys nothing started, so there is nothing to stop either.
  const bool started = r->start();
  stopped_ = !started;
  return started;
}

bool Session::start() {
  if (!begin({})) return false;
  // Cleared before the thread exists; a leftover true from an earlier run would make running()
  // false.
  loop_done_ = false;
  loop_started_ = true;
  loop_ = std::jthread([this] {
    try {
      run_->run();
    } catch (...) {
      // An exception leaving the thread function would terminate the process, so it is logged and
      // the loop still counts as done.
      log_crash(common::describe_exception(std::current_exception()) + "\n");
    }
    loop_done_ = true;
  });
  return true;
}

bool Session::run(std::stop_token st) {
  if (!begin(std::move(st))) return false;
  try {
    run_->run();
  } catch (...) {
    stopped_ = true;  // a run that failed is not stopped by the user
    throw;
  }
  end_run();
  return true;
}

void Session::end_run() {
  if (stopped_) return;
  stopped_ = true;
  // Destroying the callback waits for one that is running on another thread, so none touches stop_
  // afterwards.
  forward_stop_.reset();
  if (run_) run_->stop();
}

void Session::stop(bool stop_monitors) {
  // The request comes first so that the loop can end, and the join comes before end_run() so that
  // the run is stopped only after its cycles have left it.
  stop_.request_stop();
  if (loop_.joinable()) loop_.join();
  end_run();
  if (stop_monitors) monitor_threads().stop_and_join();
}

void Session::pause(bool paused) {
  paused_ = paused;
  std::lock_guard lk(mu_);
  if (run_) run_->set_paused(paused);
}

void Session::set_auto_trade(bool on) {
  auto_trade_ = on;
  std::lock_guard lk(mu_);
  if (run_) run_->set_auto_trade(on);
}

void Session::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // Monitors and background threads end while the hooks are still in place, so their last log
  // lines still reach the events.
  stop(true);
  stop_run_threads();
  if (routed_) {
    set_gui_callbacks();
    set_log_function({});
  }
}

}  // namespace bot
