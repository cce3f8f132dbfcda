// The position monitor as a thread and as a cycle: one monitor per symbol, an immediate stop,
// the status line, the interval read live, a vanished position, a removed record, unreadable
// positions, the statistics callback and the crash report.
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "bot/notify/telegram.h"
#include "bot/trading/take_profit.h"
#include "fakes/fake_telegram.h"
#include "monitor_fixture.h"

namespace tradetest {
namespace {

using namespace std::chrono_literals;
using Next = bot::BasketMonitor::Next;

// Fixture for both forms of the monitor: tests that call start_monitor run a real thread, and the
// others call cycle() on the test's own thread and drive time and account by hand.
class Monitor : public TradingTest {
 protected:
  // Uses the clock in force at the moment of the call. Call it after cycle(), because the cycle's
  // wait moves the time that the status line prints.
  std::string clock_text() const { return common::format_local(common::clock().now(), "%H:%M:%S"); }
  // Removes only the account's position. The store keeps its record, which is the mismatch the
  // missing-position tests need.
  void drop_from_account(const std::string& symbol) {
    json a = account();
    a["trades"].erase(symbol);
    set_account(a);
  }
  void telegram_on(fakes::FakeTelegram& tg) {
    bot::E().TELEGRAM_BASE_URL = tg.base_url();
    bot::E().TELEGRAM_TOKEN = std::string("123:ABC");
    bot::E().TELEGRAM_CHAT_ID = std::string("42");
    bot::E().TELEGRAM_ENABLED = true;
  }
};

TEST_F(Monitor, AHoldStopsTheMonitorAndKeepsEveryStartOffUntilItEnds) {
  open_trade("LIVE_USDT", 1.0, 20);
  common::ScopedClock real(std::make_shared<common::SystemClock>());  // a real 15 s wait
  ASSERT_TRUE(bot::start_monitor("LIVE_USDT", sm_));
  {
    // Taken before the hold is constructed, so the measured time covers the whole stop, which
    // happens inside the constructor.
    auto t0 = std::chrono::steady_clock::now();
    bot::MonitorHold hold("LIVE_USDT");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // the monitor's wait ends at the stop
    EXPECT_TRUE(hold.was_watched());
    EXPECT_FALSE(bot::monitor_alive("LIVE_USDT"));
    EXPECT_TRUE(bot::monitor_held("LIVE_USDT"));
    EXPECT_FALSE(bot::start_monitor("LIVE_USDT", sm_));
    {
      // The outer hold has already stopped the monitor, so the nested one finds nothing to stop.
      // Its end must not release the symbol, since holds on one symbol add up.
      bot::MonitorHold nested("LIVE_USDT");
      EXPECT_FALSE(nested.was_watched());
    }
    EXPECT_FALSE(bot::start_monitor("LIVE_USDT", sm_));  // the outer hold still counts
    EXPECT_TRUE(bot::start_monitor("OTHER_USDT", sm_));  // other symbols are not held
  }
  EXPECT_FALSE(bot::monitor_held("LIVE_USDT"));
  EXPECT_FALSE(sm_->get_trade("LIVE_USDT").empty());  // stopped, the record stays as it was
  // This start succeeds only because the end of the hold lifted the block without starting a
  // monitor itself.
  EXPECT_TRUE(bot::start_monitor("LIVE_USDT", sm_));
  // Ends the OTHER_USDT thread as well, before the clock and the fixture that the threads use go
  // away.
  bot::monitor_threads().stop_and_join();
}

TEST_F(Monitor, OneMonitorPerSymbolAndItStopsAtOnce) {
  open_trade("LIVE_USDT", 1.0, 20);
  common::ScopedClock real(std::make_shared<common::SystemClock>());  // a real 15 s wait
  EXPECT_TRUE(bot::start_monitor("LIVE_USDT", sm_));
  EXPECT_FALSE(bot::start_monitor("LIVE_USDT", sm_));
  EXPECT_TRUE(bot::monitor_alive("LIVE_USDT"));
  EXPECT_FALSE(bot::monitor_alive("OTHER_USDT"));

  // A limit of 1 s against a 15 s interval shows that the stop interrupts the wait instead of
  // letting it run out.
  auto t0 = std::chrono::steady_clock::now();
  bot::monitor_threads().stop_and_join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(bot::monitor_alive("LIVE_USDT"));
  EXPECT_FALSE(sm_->get_trade("LIVE_USDT").empty());  // a stop is no reason to drop the trade
  EXPECT_TRUE(logs_.contains("INFO|[LIVE_USDT] 📊 Monitor started | Margin: $1.00 | Grid: -$10.00"));
}

TEST_F(Monitor, EachCycleWaitsTheIntervalReadLiveAndWritesTheStatusLine) {
  open_trade("LINE_USDT", 1.0, 20);
  auto m = started("LINE_USDT");
  // Waits are compared as differences from here, so time slept before the first cycle does not
  // count.
  auto slept = clock_->total_slept();

  market_.set_price("LINE_USDT", 0.98);
  ASSERT_EQ(m->cycle(), Next::go_on);
  EXPECT_EQ(clock_->total_slept() - slept, 15s);
  // The short of 20 contracts gains (1.00 - 0.98) x 20 = 0.40. The percentage is measured against
  // the VWAP: 0.02 / 1.00 = 2.00 %, where dividing by the price would give 2.04 %.
  std::string expected = "  [" + clock_text() +
                         "] LINE_USDT | $0.9800 | VWAP: $1.0000 (+2.00%) | Unreal: +0.4000 | Real: +0.0000 | "
                         "Totaal: +0.4000 | DCA: 0/10";
  EXPECT_EQ(status_lines().back(), expected);

  // Changed after the monitor started: the next wait takes 5 s, so the total becomes 15 + 5 = 20
  // s.
  bot::E().MONITOR_INTERVAL = 5;
  market_.set_price("LINE_USDT", 0.95);  // T1: trailing from this cycle on
  ASSERT_EQ(m->cycle(), Next::go_on);
  EXPECT_EQ(clock_->total_slept() - slept, 20s);
  bot::E().MONITOR_INTERVAL = 15;
  fresh_prices();
  market_.set_price("LINE_USDT", 1.03);
  ASSERT_EQ(m->cycle(), Next::go_on);
  // The peak stays at (1.00 - 0.95) x 20 = 1.00 from the cycle before, although the position now
  // stands at (1.00 - 1.03) x 20 = -0.60.
  EXPECT_EQ(status_lines().back(), "  [" + clock_text() +
                                       "] LINE_USDT | $1.0300 | VWAP: $1.0000 (-3.00%) | Unreal: -0.6000 | Real: "
                                       "+0.0000 | Totaal: -0.6000 | DCA: 0/10 | 🎯 piek:+1.000 | tier:50% trail");
}

TEST_F(Monitor, APositionMissingOnceIsWaitedFor) {
  open_trade("BLINK_USDT", 1.0, 20);
  auto m = started("BLINK_USDT");
  // Saved before the removal, so that the hook can put back exactly the same position.
  json held = account()["trades"]["BLINK_USDT"];
  drop_from_account("BLINK_USDT");

  auto hc = std::make_shared<HookClock>(clock_->now());
  std::vector<double> waits;
  // The first wait is the normal interval and the second the 10 s check. Restoring the position in
  // the second means that the first read misses it and the next one finds it.
  hc->on_sleep = [&](common::Clock::duration d) {
    waits.push_back(std::chrono::duration<double>(d).count());
    if (waits.size() == 2) {  // back during the first 10 s check
      json a = account();
      a["trades"]["BLINK_USDT"] = held;
      set_account(a);
    }
  };
  common::ScopedClock scoped(hc);
  size_t statuses = status_lines().size();
  EXPECT_EQ(m->cycle(), Next::go_on);
  // No third wait: one successful read is enough to resume.
  EXPECT_EQ(waits, (std::vector<double>{15, 10}));
  EXPECT_EQ(logs_.count("WARNING|[BLINK_USDT] ⚠️  Position not found — verifying in 10s..."), 1u);
  EXPECT_EQ(logs_.count("INFO|[BLINK_USDT] ✅ Position recovered after verification — monitor resumed."), 1u);
  EXPECT_EQ(status_lines().size(), statuses + 1);  // the cycle went on with the position found
  EXPECT_FALSE(sm_->get_trade("BLINK_USDT").empty());
}

TEST_F(Monitor, APositionMissingOnThreeReadsEndsTheTrade) {
  open_trade("GONE_USDT", 1.0, 20);
  auto m = started("GONE_USDT");
  drop_from_account("GONE_USDT");
  auto slept = clock_->total_slept();
  EXPECT_EQ(m->cycle(), Next::end);
  // The 15 s interval, then two checks of 10 s: three reads in all before the record is dropped.
  EXPECT_EQ(clock_->total_slept() - slept, 35s);
  EXPECT_TRUE(sm_->get_trade("GONE_USDT").empty());
  EXPECT_TRUE(logs_.contains("INFO|[GONE_USDT] ✅ Position not found 3x — trade removed from state."));
  EXPECT_TRUE(backup_triggers().empty());
}

TEST_F(Monitor, ATradeThatLeftTheStoreEndsTheMonitor) {
  open_trade("MANUAL_USDT", 1.0, 20);
  auto m = started("MANUAL_USDT");
  // Only the record goes; the position stays open in the account. The monitor must therefore
  // notice the missing record itself, not a missing position.
  sm_->remove_trade("MANUAL_USDT");
  EXPECT_EQ(m->cycle(), Next::end);
  EXPECT_TRUE(logs_.contains("INFO|[MANUAL_USDT] Trade no longer in state — monitor stopped."));
  EXPECT_TRUE(account()["trades"].contains("MANUAL_USDT"));  // the position itself is untouched
  EXPECT_TRUE(sm_->get_trade("MANUAL_USDT").empty());       // and the record is not brought back
}

TEST_F(Monitor, AnUnreadablePositionIsAnErrorNeverAClose) {
  open_trade("DAMAGED_USDT", 1.0, 20);
  auto m = started("DAMAGED_USDT");
  std::atomic<int> stats{0};
  bot::set_gui_callbacks({}, false, [&](const json&) { ++stats; });

  json a = account();
  // Copied before the damage, so the account can be made readable again later.
  json good = a;
  a["trades"]["DAMAGED_USDT"]["total_vol"] = "lots";
  set_account(a);
  auto slept = clock_->total_slept();
  // Five failures in a row, more than the three reads that end a missing position, so a failed
  // read is not counted as a missing one.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(m->cycle(), Next::go_on);
  EXPECT_EQ(clock_->total_slept() - slept, 5 * (15s + 10s));  // each error waits 10 s more
  EXPECT_EQ(logs_.count("ERROR|[DAMAGED_USDT] ⚠️  Monitor error: position DAMAGED_USDT could not be read from the "
                        "account"),
            5u);
  EXPECT_FALSE(sm_->get_trade("DAMAGED_USDT").empty());
  EXPECT_EQ(stats.load(), 0);  // no statistics after a failed cycle

  // The same monitor object goes on after the errors, without a restart.
  set_account(good);
  ASSERT_EQ(m->cycle(), Next::go_on);
  EXPECT_EQ(stats.load(), 1);
}

TEST_F(Monitor, AFailingStatisticsCallbackDoesNotDisturbTheMonitor) {
  open_trade("STATS_USDT", 1.0, 20);
  auto m = started("STATS_USDT");
  std::atomic<int> calls{0};
  bot::set_gui_callbacks({}, false, [&](const json&) {
    ++calls;
    throw std::runtime_error("window gone");
  });
  // The callback throws each time and is still called in the next cycle, so one failure does not
  // switch it off.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m->cycle(), Next::go_on);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_FALSE(logs_.contains("Monitor error"));
}

TEST_F(Monitor, ACrashIsReportedOnceEveryFifteenMinutes) {
  fakes::FakeTelegram tg;
  telegram_on(tg);
  // The tier has one element instead of two, so each run of the monitor fails with the same
  // std::invalid_argument.
  open_trade("CRASH_USDT", 1.0, 20, json{{"tp_tiers", json::array({json::array({"x"})})}});
  const std::string error = "tp_tiers entry is not an [activation, trail] pair: [\"x\"]";

  // Each wait is added to the ones before it, and the alert count is a running total. The crash at
  // 899 s falls inside the 900 s limit and the one at 901 s outside it.
  const std::pair<std::chrono::seconds, size_t> crashes[] = {{0s, 1}, {899s, 1}, {2s, 2}};  // at 0, 899, 901 s
  double first = 0.0;
  for (const auto& [wait, alerts] : crashes) {
    clock_->advance(wait);
    if (first == 0.0) first = now();
    // Runs on the test's thread and returns normally: the exception is caught and reported inside.
    bot::monitor_basket("CRASH_USDT", *sm_, {});
    EXPECT_EQ(tg.texts().size(), alerts);
  }
  // The limit applies to the alert only; each of the three crashes is logged.
  EXPECT_EQ(logs_.count("ERROR|[CRASH_USDT] 🔥 MONITOR THREAD GECRASHT: " + error), 3u);
  EXPECT_EQ(logs_.count("ERROR|std::invalid_argument: " + error), 3u);
  json rec = sm_->get_trade("CRASH_USDT");
  EXPECT_EQ(rec["_last_crash"], error);
  EXPECT_EQ(rec["_last_crash_at"], common::iso_local(clock_->now()));
  // The limit runs from the last alert sent. Had the silent crash at 899 s moved this time, the
  // one at 901 s would have stayed silent too.
  EXPECT_EQ(rec["_last_crash_alert_at"], first + 901);
  EXPECT_EQ(tg.texts()[0], "🏦 <b>MEXC</b>\n🔥 <b>Monitor thread gecrasht: CRASH_USDT</b>\nError: " +
                               bot::html_escape(error) +
                               "\nWill restart automatically, but this indicates a real bug — please forward this "
                               "message + the debug log.");
}

TEST_F(Monitor, TheCrashReportNeverCreatesARecordAndCutsOnlyTheAlert) {
  fakes::FakeTelegram tg;
  telegram_on(tg);
  const std::string long_error(400, 'e');
  // Without a record there is nowhere to store the crash, but the alert still goes out: it is the
  // first of the two texts counted below.
  bot::report_monitor_crash("NOREC_USDT", *sm_, long_error, "details");
  EXPECT_TRUE(sm_->get_trades().empty());

  open_trade("LONG_USDT", 1.0, 20);
  bot::report_monitor_crash("LONG_USDT", *sm_, long_error, "details");
  EXPECT_EQ(sm_->get_trade("LONG_USDT")["_last_crash"], long_error);
  EXPECT_TRUE(logs_.contains("ERROR|[LONG_USDT] 🔥 MONITOR THREAD GECRASHT: " + long_error));
  // No time passes between the reports, so one symbol's alert does not hold back another's.
  ASSERT_EQ(tg.texts().size(), 2u);
  // The newline directly after 300 characters shows that the cut is exact and adds no mark, while
  // the record and the log keep all 400.
  EXPECT_NE(tg.texts()[1].find("Error: " + std::string(300, 'e') + "\n"), std::string::npos);
}

}  // namespace
}  // namespace tradetest
