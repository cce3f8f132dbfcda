/*
 * Checks that waits end early on a stop request, and that the thread registry keeps one live
 * thread per key, joins what it stops and reports exceptions. SystemClock sleeps for real,
 * FakeClock only moves virtual time on, and ScopedClock sets what clock() returns. Registry
 * threads wait on a stop token, either passed to their body or read from current_stop_token(). The
 * limits on elapsed time lie far below the sleep lengths, so a wait that ignored its stop would
 * fail the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/clock.h"
#include "common/threads.h"

using namespace common;
using namespace std::chrono_literals;

TEST(SystemClock, SleepEndsAtOnceOnStop) {
  SystemClock c;
  std::stop_source src;
  auto t0 = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    src.request_stop();
  });
  // Returns true only when the full time has passed; the stop after 20 ms makes it false.
  bool completed = c.sleep_for(10s, src.get_token());
  EXPECT_FALSE(completed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(c.sleep_for(1ms));
}

TEST(FakeClock, SleepAdvancesVirtualTime) {
  auto fake = std::make_shared<FakeClock>();
  ScopedClock sc(fake);
  double t0 = common::clock().epoch();
  EXPECT_TRUE(common::clock().sleep_seconds(15.0));
  EXPECT_DOUBLE_EQ(common::clock().epoch() - t0, 15.0);
  std::stop_source src;
  src.request_stop();
  // The stop was already requested, so virtual time must stay at 15 s and not reach 20.
  EXPECT_FALSE(common::clock().sleep_seconds(5.0, src.get_token()));
  EXPECT_DOUBLE_EQ(common::clock().epoch() - t0, 15.0);
}

TEST(ThreadRegistry, OneLiveThreadPerKeyAndStopJoinsAll) {
  ThreadRegistry reg;
  std::atomic<int> ran{0};
  auto body = [&](std::stop_token st) {
    ran++;
    SystemClock().sleep_for(30s, st);
  };
  EXPECT_TRUE(reg.spawn("BTC_USDT", body));
  EXPECT_FALSE(reg.spawn("BTC_USDT", body));
  EXPECT_TRUE(reg.spawn("ETH_USDT", body));
  EXPECT_TRUE(reg.is_alive("BTC_USDT"));
  auto t0 = std::chrono::steady_clock::now();
  reg.stop_and_join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(reg.alive_count(), 0u);
  // Two and not three: the body of the refused second BTC_USDT spawn never ran.
  EXPECT_EQ(ran.load(), 2);
  // after a thread ends its key is free again
  EXPECT_TRUE(reg.spawn("BTC_USDT", [](std::stop_token) {}));
  reg.stop_and_join();
}

TEST(ThreadRegistry, StopOneEndsOnlyThatThreadAndWaitsForIt) {
  common::ThreadRegistry reg;
  std::atomic<bool> a_done{false};
  auto body = [](std::atomic<bool>* done) {
    return [done](std::stop_token st) {
      common::SystemClock().sleep_for(std::chrono::seconds(30), st);
      done->store(true);
    };
  };
  std::atomic<bool> b_done{false};
  ASSERT_TRUE(reg.spawn("a", body(&a_done)));
  ASSERT_TRUE(reg.spawn("b", body(&b_done)));
  EXPECT_TRUE(reg.stop_one("a"));
  EXPECT_TRUE(a_done.load());  // it has ended when stop_one returns
  EXPECT_FALSE(reg.is_alive("a"));
  EXPECT_TRUE(reg.is_alive("b"));
  EXPECT_FALSE(reg.stop_one("a"));
  EXPECT_FALSE(reg.stop_one("none"));
  EXPECT_TRUE(reg.spawn("a", body(&a_done)));  // the key is free again
  // From inside its own thread it only asks.
  std::atomic<int> asked{-1};
  ASSERT_TRUE(reg.spawn("self", [&reg, &asked](std::stop_token st) {
    // A thread cannot join itself, so here stop_one returns true with the stop requested but the
    // thread still running.
    asked = reg.stop_one("self") && st.stop_requested() ? 1 : 0;
  }));
  for (int i = 0; i < 2000 && asked.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(asked.load(), 1);
  reg.stop_and_join();
}

TEST(ThreadRegistry, ExceptionInThreadIsReportedNotFatal) {
  std::vector<std::string> reports;
  std::mutex mu;
  set_crash_reporter([&](const std::string& r) {
    // The reporter is called for a failure on another thread, hence the lock. The reads below need
    // none, as stop_and_join has ended that thread.
    std::lock_guard lk(mu);
    reports.push_back(r);
  });
  {
    ThreadRegistry reg;
    reg.spawn("monitor_X", [](std::stop_token) { throw std::runtime_error("boom"); });
    reg.stop_and_join();
  }
  // The reporter holds references to reports and mu, so it must be removed before they go out of
  // scope.
  set_crash_reporter({});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("std::runtime_error: boom"), std::string::npos);
  EXPECT_NE(reports[0].find("monitor_X"), std::string::npos);
}

// Code deep inside a thread reaches its owner's stop without being handed the token.
TEST(ThreadRegistry, AThreadsStopTokenIsItsCurrentOneAndScopesNest) {
  EXPECT_FALSE(current_stop_token().stop_possible());
  std::stop_source outer, inner;
  {
    StopScope a(outer.get_token());
    {
      StopScope b(inner.get_token());
      inner.request_stop();
      EXPECT_TRUE(current_stop_token().stop_requested());
    }
    // Leaving the inner scope brings back the outer token, which the stop of the inner source did
    // not touch.
    EXPECT_TRUE(current_stop_token().stop_possible());
    EXPECT_FALSE(current_stop_token().stop_requested());
  }
  EXPECT_FALSE(current_stop_token().stop_possible());

  ThreadRegistry reg;
  std::atomic<bool> saw_stop{false};
  ASSERT_TRUE(reg.spawn("worker", [&](std::stop_token) {
    // A completed sleep starts the next one, so only a stop gets the thread out of this loop.
    while (common::clock().sleep_for(10s, current_stop_token())) {
    }
    saw_stop = current_stop_token().stop_requested();
  }));
  auto t0 = std::chrono::steady_clock::now();
  reg.stop_and_join();
  EXPECT_TRUE(saw_stop);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}
