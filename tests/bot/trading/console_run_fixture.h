#pragma once
// The console run against the paper account and a fake market, for the tests of the run and
// of the console program's own parts: virtual time for the run's thread, a ranked scan, a
// fake monitor registry, answers typed in advance.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/state_manager.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/market.h"
#include "bot/paper/orders.h"
#include "bot/paper/paper_fixture.h"
#include "bot/trading/confirmation.h"
#include "bot/trading/console_run.h"
#include "bot/trading/monitor.h"
#include "bot/trading/order_route.h"
#include "bot/trading/recovery.h"
#include "bot/trading/fake_monitors.h"
#include "bot/trading/status_line.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/threads.h"
#include "support/lines.h"

namespace consoletest {

namespace fs = std::filesystem;
using common::json;
using namespace std::chrono_literals;

// Virtual time for the run's own thread: its waits move the clock and return at once (after a
// hook the test can use). Waits of every other thread (monitors, background loops) park until
// they are asked to stop, so those threads stay alive and quiet for the whole test.
class ParkingClock final : public common::Clock {
 public:
  explicit ParkingClock(time_point start) : now_(start), driver_(std::this_thread::get_id()) {}

  std::function<void(duration)> on_driver_sleep;

  time_point now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  bool sleep_for(duration d, std::stop_token st = {}) override {
    if (st.stop_requested()) return false;
    if (std::this_thread::get_id() == driver_) {
      {
        std::lock_guard lk(mu_);
        if (d > duration::zero()) now_ += d;
        driver_sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      }
      if (on_driver_sleep) on_driver_sleep(d);
      return !st.stop_requested();
    }
    if (!st.stop_possible()) return true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait(lk, st, [] { return false; });
    return false;
  }
  void advance(duration d) {
    std::lock_guard lk(mu_);
    now_ += d;
  }
  std::vector<long long> driver_sleeps() const {
    std::lock_guard lk(mu_);
    return driver_sleeps_;
  }

 private:
  mutable std::mutex mu_;
  time_point now_;
  std::thread::id driver_;
  std::vector<long long> driver_sleeps_;  // whole seconds
};


// An adapter whose reachability a test chooses.
class PingAdapter : public papertest::FundingAdapter {
 public:
  std::function<bool()> answer = [] { return true; };
  bool ping() override { return answer(); }
};

class ConsoleRunTest : public papertest::PaperTest {
 protected:
  ConsoleRunTest() {
    engine().API_KEYS = bot::ApiKeyPair{"key", "secret"};
    adapter_ = std::make_shared<PingAdapter>();
    engine().EXCHANGE = std::shared_ptr<brokers::ExchangeAdapter>(adapter_);
    bind_market();
    bot::testing::set_monitor_starter(monitors_.starter());
    bot::set_status_line_sink([](const std::string&) {});
  }
  ~ConsoleRunTest() override {
    run_.reset();
    bot::stop_run_threads();
    bot::testing::set_monitor_starter({});
    bot::set_status_line_sink({});
    bot::testing::route_orders({});
  }

  void bind_market() {
    bot::MarketOps ops = *bot::market_ops();  // the fake market's prices and contract facts
    ops.get_top_gainers = [this](const bot::SymbolSet& blacklist) {
      std::lock_guard lk(scan_mu_);
      if (scan_error_) {
        std::string what = *scan_error_;
        scan_error_.reset();
        throw std::runtime_error(what);
      }
      std::vector<bot::Gainer> out;
      for (const auto& g : gainers_)
        if (!blacklist.count(g.symbol)) out.push_back(g);
      return out;
    };
    ops.is_contract_tradeable = [this](const std::string& s) {
      std::lock_guard lk(scan_mu_);
      return !untradeable_.count(s);
    };
    ops.usdt_to_contracts = [this](const std::string& symbol, double usdt, double price) -> double {
      if (before_sizing_) before_sizing_(symbol);
      return market_.contracts_for(symbol, usdt, price);
    };
    ops.get_delisted_symbols = [] { return std::pair<bot::SymbolSet, bot::SymbolSet>{}; };
    bot::bind_market_ops(std::move(ops));
  }

  // A ranked gainer (append in ranking order) priced in the paper market; contract size 1.
  void gainer(const std::string& symbol, double gain, double price = 0.5, double funding = 0.05) {
    market_.set_price(symbol, price);
    market_.set_contract_size(symbol, 1.0);
    std::lock_guard lk(scan_mu_);
    gainers_.push_back(bot::Gainer{symbol, gain, price, funding});
  }

  // A run whose console questions are answered from `answers`.
  bot::ConsoleRun& make_run(const std::string& answers = "") {
    run_.reset();
    console_.reset();  // scoped consoles must nest
    answers_.str(answers);
    answers_.clear();
    console_ = std::make_unique<bot::ScopedConsole>(answers_, out_);
    run_ = std::make_unique<bot::ConsoleRun>(out_, stop_.get_token(), monitors_.starter());
    return *run_;
  }
  bot::ConsoleRun& started_run(const std::string& answers = "") {
    auto& run = make_run(answers);
    EXPECT_TRUE(run.start());
    mark_ = logs_.lines().size();
    return run;
  }

  // Log lines since the run's start-up.
  std::vector<std::string> cycle_lines() const {
    auto all = logs_.lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end()};
  }
  bool logged(const std::string& line) const {
    for (const auto& l : logs_.lines())
      if (l == line) return true;
    return false;
  }
  // Whether `expected` appear in this order among the log lines (others may lie between).
  ::testing::AssertionResult logged_in_order(const std::vector<std::string>& expected) const {
    return support::in_order(logs_.lines(), expected);
  }
  size_t proposals() const {
    size_t n = 0;
    const std::string text = out_.str();
    for (size_t p = text.find("TRADE PROPOSAL"); p != std::string::npos; p = text.find("TRADE PROPOSAL", p + 1)) ++n;
    return n;
  }
  std::vector<std::string> backup_triggers() {
    bot::wait_for_auto_backups();
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(engine().AUTO_BACKUP_DIR, ec)) return out;
    for (auto& day : fs::directory_iterator(engine().AUTO_BACKUP_DIR))
      for (auto& run : fs::directory_iterator(day.path())) {
        std::string name = run.path().filename().string();
        out.push_back(name.substr(name.find('_') + 1));
      }
    std::sort(out.begin(), out.end());
    return out;
  }
  double now() const { return common::to_epoch(clock2_->now()); }

  std::shared_ptr<ParkingClock> clock2_ = std::make_shared<ParkingClock>(clock_->now());
  common::ScopedClock scoped2_{clock2_};
  std::shared_ptr<PingAdapter> adapter_;
  FakeMonitors monitors_;
  std::mutex scan_mu_;
  std::vector<bot::Gainer> gainers_;
  std::set<std::string> untradeable_;
  std::optional<std::string> scan_error_;
  std::function<void(const std::string&)> before_sizing_;
  std::stop_source stop_;
  std::istringstream answers_;
  std::ostringstream out_;
  std::unique_ptr<bot::ScopedConsole> console_;
  std::unique_ptr<bot::ConsoleRun> run_;
  size_t mark_ = 0;
};

}  // namespace consoletest
