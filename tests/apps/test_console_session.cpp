// The console front-end's own parts: the session it runs from start to the joined threads,
// input that a stop cuts off, and a second front-end driving the same session facade.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "bot/session.h"
#include "bot/trading/console_run_fixture.h"
#include "console_app.h"
#include "terminal_input.h"
#include "support/lines.h"

namespace {

using consoletest::ConsoleRunTest;
namespace fs = std::filesystem;
using common::json;
using namespace std::chrono_literals;

// The day's log file as "LEVEL|msg" lines.
std::vector<std::string> file_log_lines() {
  std::vector<std::string> out;
  std::ifstream f(bot::logger().file());
  for (std::string line; std::getline(f, line);) {
    const auto a = line.find(" | ");
    const auto b = a == std::string::npos ? a : line.find(" | ", a + 3);
    if (b == std::string::npos) continue;
    out.push_back(line.substr(a + 3, b - a - 3) + "|" + line.substr(b + 3));
  }
  return out;
}

using support::in_order;

size_t process_threads() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

TEST_F(ConsoleRunTest, AStopDuringAProposalIsNoAnswerAndEndsTheCycle) {
  gainer("NEBU_USDT", 127.34);
  gainer("KIMO_USDT", 80.0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // nothing is ever typed
  console::InterruptibleInput input(fds[0], stop_.get_token());
  before_sizing_ = [&](const std::string& symbol) {
    if (symbol == "NEBU_USDT") stop_.request_stop();  // Ctrl+C just before the question
  };
  auto& run = make_run();
  bot::ScopedConsole console(input, out_);
  ASSERT_TRUE(run.start());

  run.cycle();
  run.run();  // returns at once: the stop is in

  EXPECT_EQ(proposals(), 1u);
  EXPECT_FALSE(logs_.contains("Trade cancelled"));
  EXPECT_FALSE(logs_.contains("[KIMO_USDT]"));
  EXPECT_TRUE(run.store()->get_trades().empty());
  EXPECT_EQ(out_.str().find("Volgende scan"), std::string::npos);
  ::close(fds[0]);
  ::close(fds[1]);
}


TEST_F(ConsoleRunTest, ConsoleMainRunsUntilStoppedThenJoinsEveryThread) {
  bot::testing::set_monitor_starter({});  // real monitors this time
  gainer("NEBU_USDT", 127.34);
  bool monitor_ran = false;
  size_t loops_alive = 0;
  clock2_->on_driver_sleep = [&](common::Clock::duration d) {
    if (d != 30s) return;
    monitor_ran = bot::monitor_alive("NEBU_USDT");
    loops_alive = common::background_threads().alive_count();
    stop_.request_stop();
  };
  std::istringstream in("\n");

  ::testing::internal::CaptureStdout();
  const int code = console::run_console(in, out_, stop_.get_token(), {});
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(monitor_ran);
  EXPECT_GE(loops_alive, 4u);
  EXPECT_EQ(bot::monitor_threads().alive_count(), 0u);
  EXPECT_EQ(common::background_threads().alive_count(), 0u);
  EXPECT_NE(out_.str().find("\n  ⏳ Volgende scan over 30s... (Ctrl+C om te stoppen)\n\n"), std::string::npos);
  // The session routes the log to the console form: the terminal and the day's log file.
  const auto lines = file_log_lines();
  EXPECT_TRUE(in_order(lines, {
      "INFO|[NEBU_USDT] ✅ ORDER PLACED | ID: DEMO-NEBU_USDT-40",
      "INFO|👋 Bot stopped by user.",
      "WARNING|⚠️  Still open: NEBU_USDT",
      "WARNING|⚠️  Totale margin: $1.00 USDT",
  }));
  EXPECT_TRUE(in_order(lines, {"INFO|[NEBU_USDT] 📊 Monitor started | Margin: $1.00 | Grid: -$10.00"}));
  EXPECT_NE(printed.find("  👋 Bot stopped by user.\n"), std::string::npos);
  EXPECT_EQ(read_json(data() / "state.json")["trades"].size(), 1u);
}


// A settings file that is there but cannot be read (a folder in its place) stops the run
// before it starts, as Start does in the window: nothing is scanned, opened or backed up.
TEST_F(ConsoleRunTest, ConsoleMainRefusesToStartOnSettingsItCannotRead) {
  gainer("NEBU_USDT", 127.34);
  fs::create_directories(data() / "config.json");
  bool slept = false;
  clock2_->on_driver_sleep = [&](common::Clock::duration) {
    slept = true;
    stop_.request_stop();
  };
  std::istringstream in("\n");
  ::testing::internal::CaptureStderr();
  const int code = console::run_console(in, out_, stop_.get_token(), {});
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(code, 1);
  EXPECT_FALSE(slept) << "no cycle ran";
  EXPECT_NE(errors.find("config.json cannot be read ("), std::string::npos) << errors;
  EXPECT_NE(errors.find("the bot does not start on default settings"), std::string::npos) << errors;
  EXPECT_TRUE(fs::is_directory(data() / "config.json"));
  EXPECT_FALSE(fs::exists(data() / "state.json"));
  EXPECT_FALSE(fs::exists(data() / "_auto_backup"));
  EXPECT_EQ(out_.str().find("ORDER PLACED"), std::string::npos);
  EXPECT_EQ(common::background_threads().alive_count(), 0u);
  const auto lines = file_log_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("ERROR|⚠️  config.json cannot be read (", 0) == 0;
  }));
}

// ---- input that a stop cuts off ---------------------------------------------------------

TEST(InterruptibleInput, ReadsLinesAndEndsAPendingReadWhenStopped) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::stop_source stop;
  console::InterruptibleInput in(fds[0], stop.get_token());
  ASSERT_EQ(::write(fds[1], "y\n x \n", 6), 6);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "y");
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, " x ");

  // Nothing more is typed: the read waits until the stop.
  std::atomic<bool> ended{false};
  bool got = true;
  std::thread reader([&] {
    std::string l;
    got = static_cast<bool>(std::getline(in, l));
    ended = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended.load());
  stop.request_stop();
  reader.join();
  EXPECT_FALSE(got);

  // After the stop every read is end of input at once, even with input waiting.
  in.clear();
  ASSERT_EQ(::write(fds[1], "late\n", 5), 5);
  EXPECT_FALSE(std::getline(in, line));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(InterruptibleInput, ClosedInputIsEndOfInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::stop_source stop;
  console::InterruptibleInput in(fds[0], stop.get_token());
  ASSERT_EQ(::write(fds[1], "last", 4), 4);
  ::close(fds[1]);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(std::getline(in, line));
  ::close(fds[0]);
}


// ---- a second front-end on the same session ----------------------------------------------

// A front-end that is not the console: it records what the session reports and answers the
// proposals from a list.
class RecordingFrontEnd : public bot::RunEvents {
 public:
  explicit RecordingFrontEnd(std::vector<bool> answers) : answers_(std::move(answers)) {}

  void log_line(std::string_view msg, std::string_view level) override {
    std::lock_guard lk(mu_);
    lines_.push_back(std::string(bot::level_name(bot::parse_level(level))) + "|" + std::string(msg));
    cv_.notify_all();
  }
  void scan_update(const std::vector<bot::Gainer>& gainers) override {
    std::lock_guard lk(mu_);
    scans_.push_back(gainers);
  }
  void statistics(const json& stats) override {
    std::lock_guard lk(mu_);
    stats_.push_back(stats);
  }
  bool trade_proposal(const bot::TradeProposal& p) override {
    std::lock_guard lk(mu_);
    proposals_.push_back(p);
    return proposals_.size() <= answers_.size() && answers_[proposals_.size() - 1];
  }

  // Waits (real time, bounded) for a line that starts with `prefix`.
  bool wait_for_line(const std::string& prefix) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    });
  }
  template <class F>
  auto with(F&& f) {
    std::lock_guard lk(mu_);
    return f(*this);
  }

  std::vector<std::string> lines_;
  std::vector<std::vector<bot::Gainer>> scans_;
  std::vector<json> stats_;
  std::vector<bot::TradeProposal> proposals_;

 private:
  std::vector<bool> answers_;
  std::mutex mu_;
  std::condition_variable cv_;
};

TEST_F(ConsoleRunTest, ASecondFrontEndDrivesTheSameSessionFromStartToShutdown) {
  bot::testing::set_monitor_starter({});  // real monitors
  gainer("NEBU_USDT", 127.34);
  gainer("KIMO_USDT", 90.0, 0.25);
  // The thread checker starts a helper thread of its own with the first thread a process
  // makes: have it started before counting.
  std::thread([] {}).join();
  const size_t threads_before = process_threads();
  RecordingFrontEnd front({false, true});  // NEBU declined, KIMO accepted
  {
    bot::Session session(front, {});
    session.load();
    ASSERT_TRUE(session.start());
    // The cycle runs on the session's thread; the pause after the open holds it there.
    ASSERT_TRUE(front.wait_for_line("INFO|[KIMO_USDT] 📊 Monitor started"));

    front.with([&](RecordingFrontEnd& f) {
      ASSERT_EQ(f.scans_.size(), 1u);
      EXPECT_EQ(f.scans_[0].size(), 2u);
      EXPECT_EQ(f.scans_[0][0].symbol, "NEBU_USDT");
      ASSERT_FALSE(f.stats_.empty());
      std::vector<std::string> keys;
      for (const auto& [k, v] : f.stats_[0].items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"balance", "buffer_amt", "total_margin", "exposure_cap", "open_count",
                                                "positions", "auto_trade", "max_trades"}));
      EXPECT_EQ(f.stats_[0]["auto_trade"], false);
      ASSERT_EQ(f.proposals_.size(), 2u);
      EXPECT_EQ(f.proposals_[0].symbol, "NEBU_USDT");
      EXPECT_EQ(f.proposals_[1].symbol, "KIMO_USDT");
      EXPECT_DOUBLE_EQ(f.proposals_[1].price, 0.25);
      EXPECT_NE(std::find(f.lines_.begin(), f.lines_.end(), "INFO|[NEBU_USDT] ❌ Trade cancelled."), f.lines_.end());
    });
    ASSERT_NE(session.store(), nullptr);
    EXPECT_FALSE(session.store()->get_trade("KIMO_USDT").empty());
    EXPECT_TRUE(session.store()->get_trade("NEBU_USDT").empty());

    // Stop ends the cycles but leaves the monitor of the open trade running.
    session.stop();
    EXPECT_FALSE(session.running());
    EXPECT_TRUE(bot::monitor_alive("KIMO_USDT"));
    EXPECT_TRUE(front.wait_for_line("WARNING|⚠️  Still open: KIMO_USDT"));

    // Shutdown stops and joins everything, in order, before the session is gone.
    session.shutdown();
    EXPECT_EQ(bot::monitor_threads().alive_count(), 0u);
    EXPECT_EQ(common::background_threads().alive_count(), 0u);
    EXPECT_EQ(process_threads(), threads_before);
  }
  // The log went back to the engine's own form: the front-end hears nothing more.
  const size_t heard = front.with([](RecordingFrontEnd& f) { return f.lines_.size(); });
  bot::log("after the session");
  EXPECT_EQ(front.with([](RecordingFrontEnd& f) { return f.lines_.size(); }), heard);
  EXPECT_EQ(read_json(data() / "state.json")["trades"].size(), 1u);
}

TEST_F(ConsoleRunTest, APausedSessionScansAndReportsButAsksNothingAndAutoTradeNeverAsks) {
  gainer("NEBU_USDT", 127.34);
  RecordingFrontEnd front({});
  bot::ConsoleRun paused_run(out_, stop_.get_token(), monitors_.starter(), &front);
  ASSERT_TRUE(paused_run.start());
  paused_run.set_paused(true);
  paused_run.cycle();
  front.with([](RecordingFrontEnd& f) {
    EXPECT_EQ(f.scans_.size(), 1u);
    EXPECT_EQ(f.stats_.size(), 1u);
    EXPECT_TRUE(f.proposals_.empty());
  });
  EXPECT_TRUE(paused_run.store()->get_trades().empty());

  paused_run.set_paused(false);
  paused_run.set_auto_trade(true);
  paused_run.cycle();
  front.with([](RecordingFrontEnd& f) {
    EXPECT_TRUE(f.proposals_.empty());
    EXPECT_EQ(f.stats_.back()["auto_trade"], true);
  });
  EXPECT_TRUE(logs_.contains("[NEBU_USDT] ⚡ AUTO TRADE — opening immediately"));
  EXPECT_FALSE(paused_run.store()->get_trade("NEBU_USDT").empty());
}

}  // namespace
