#include "bot/notify/memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/threads.h"
#include "platform/process_stats.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
constexpr double kMiB = 1048576.0;

// Readings that a test scripts: the first way always fails as the Windows counters would,
// the second gives the scripted values in order (nullopt: it fails too).
struct Script {
  std::deque<std::optional<double>> mb;
  int thread_calls = 0;
  int stop_after_threads = -1;
  std::stop_source stop;
  bool census_fails = false;
  bool threads_fail = false;
  int reclaims = 0;
};

bot::MemorySources scripted(std::shared_ptr<Script> s) {
  bot::MemorySources m;
  m.first_name = "GetProcessMemoryInfo";
  m.first_bytes = []() -> double {
    throw platform::ProcessStatsError("GetProcessMemoryInfo gaf False terug (WinError 5)");
  };
  m.second_name = "/proc/self/status";
  m.second_bytes = [s]() -> double {
    if (s->mb.empty()) throw std::logic_error("script ran out");
    auto v = s->mb.front();
    s->mb.pop_front();
    if (!v) throw std::runtime_error("not available");
    return *v * kMiB;
  };
  m.thread_count = [s] {
    if (s->threads_fail) throw std::runtime_error("no thread list");
    if (++s->thread_calls == s->stop_after_threads) s->stop.request_stop();
    return 14;
  };
  m.reclaim = [s] { ++s->reclaims; };
  m.census = [s]() -> bot::CensusCounts {
    if (s->census_fails) throw std::runtime_error("census broke");
    // Twelve kinds, with ties, in the order the census met them.
    return {{"a", 1}, {"b", 5}, {"c", 5}, {"d", 9}, {"e", 2}, {"f", 5},
            {"g", 7}, {"h", 3}, {"i", 3}, {"j", 8}, {"k", 1}, {"l", 4}};
  };
  return m;
}

class MemoryTest : public ::testing::Test {
 protected:
  void use(std::shared_ptr<Script> s) { bot::testing::set_memory_sources(scripted(s)); }
  void TearDown() override { bot::testing::set_memory_sources(std::nullopt); }

  support::EngineEnv env;
  support::LogCapture logs;
  std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped{clock};
};

const char* const kReadFailure =
    "WARNING|⚠️  Failed to read memory usage — GetProcessMemoryInfo: GetProcessMemoryInfo gaf False terug (WinError "
    "5) | /proc/self/status: std::runtime_error: not available";

TEST(MemoryLine, Format) {
  EXPECT_EQ(bot::memory_status_line(412.3, 1.2, 14), "📊 [MEM] RSS: 412.3 MB (Δ+1.2 MB) | Actieve threads: 14");
  EXPECT_EQ(bot::memory_status_line(409.0, -3.4, 3), "📊 [MEM] RSS: 409.0 MB (Δ-3.4 MB) | Actieve threads: 3");
  EXPECT_EQ(bot::memory_status_line(88.25, 0.0, 1), "📊 [MEM] RSS: 88.2 MB (Δ+0.0 MB) | Actieve threads: 1");
}

TEST_F(MemoryTest, LoopWritesALineEveryTwoMinutesWithTheChangeSinceTheLastGoodReading) {
  auto s = std::make_shared<Script>();
  // The start's test reading, then one value per pass (exact binary values, so the 50 MB
  // edge is exact).
  s->mb = {400.0, 412.5, 413.75, std::nullopt, 464.0, 514.0, 510.5};
  s->stop_after_threads = 5;  // the last pass with a reading ends the run
  use(s);

  bot::memory_diagnostic_loop(s->stop.get_token());

  const std::string census = " | ⚠️ SNELLE STIJGING — top objecten: [('d', 9), ('j', 8), ('g', 7), ('b', 5), "
                             "('c', 5), ('f', 5), ('l', 4), ('h', 3), ('i', 3), ('e', 2)]";
  std::vector<std::string> expected = {
      "INFO|📊 [MEM] RSS: 412.5 MB (Δ+0.0 MB) | Actieve threads: 14",  // not against the test reading
      "INFO|📊 [MEM] RSS: 413.8 MB (Δ+1.2 MB) | Actieve threads: 14",
      kReadFailure,                                                     // no line for that pass
      "INFO|📊 [MEM] RSS: 464.0 MB (Δ+50.2 MB) | Actieve threads: 14" + census,
      "INFO|📊 [MEM] RSS: 514.0 MB (Δ+50.0 MB) | Actieve threads: 14",  // exactly 50: no census
      "INFO|📊 [MEM] RSS: 510.5 MB (Δ-3.5 MB) | Actieve threads: 14",
  };
  EXPECT_EQ(logs.lines(), expected);
  EXPECT_EQ(s->reclaims, 1);
  // Five full waits of two minutes between the six passes, none before the first.
  EXPECT_EQ(clock->sleeps(), 5);
  EXPECT_EQ(clock->total_slept(), std::chrono::duration_cast<common::Clock::duration>(120s) * clock->sleeps());
}

TEST_F(MemoryTest, FailedFirstReadingEndsTheWatch) {
  auto s = std::make_shared<Script>();
  s->mb = {std::nullopt};
  use(s);
  std::stop_source never;
  bot::memory_diagnostic_loop(never.get_token());
  std::vector<std::string> expected = {
      kReadFailure,
      "WARNING|⚠️  Could not read memory usage (both GetProcessMemoryInfo and /proc/self/status failed) — "
      "geheugendiagnose uitgeschakeld",
  };
  EXPECT_EQ(logs.lines(), expected);
  EXPECT_EQ(clock->sleeps(), 0);
}

TEST_F(MemoryTest, PassFailuresAreContained) {
  // A broken census drops only the census.
  auto s = std::make_shared<Script>();
  s->mb = {100.0, 200.0};
  s->census_fails = true;
  use(s);
  bot::MemoryWatch w;
  w.pass();
  w.pass();
  EXPECT_EQ(logs.lines().back(), "INFO|📊 [MEM] RSS: 200.0 MB (Δ+100.0 MB) | Actieve threads: 14");

  // Anything else in a pass becomes one warning, and the next pass goes on from the reading.
  s->mb = {230.0, 231.0};
  s->threads_fail = true;
  w.pass();
  EXPECT_EQ(logs.lines().back(), "WARNING|⚠️  Memory diagnostics error: no thread list");
  s->threads_fail = false;
  w.pass();
  EXPECT_EQ(logs.lines().back(), "INFO|📊 [MEM] RSS: 231.0 MB (Δ+1.0 MB) | Actieve threads: 14");
}

TEST_F(MemoryTest, ProcessOwnReadingsWork) {
  bot::testing::set_memory_sources(std::nullopt);
  auto mb = bot::_get_process_memory_mb();
  ASSERT_TRUE(mb.has_value());
  EXPECT_GT(*mb, 1.0);
  EXPECT_LT(*mb, 1 << 20);
  bot::MemoryWatch w;
  w.pass();
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].rfind("INFO|📊 [MEM] RSS: ", 0), 0u) << logs.lines()[0];
}

TEST_F(MemoryTest, ThreadStartsOncePerProcess) {
  auto s = std::make_shared<Script>();
  s->mb = {100.0};
  for (int i = 0; i < 1000; ++i) s->mb.push_back(100.0);
  use(s);
  // Hold the fake clock's waits so the loop stays alive until stopped.
  auto slow = std::make_shared<common::SystemClock>();
  common::ScopedClock real{slow};
  EXPECT_TRUE(bot::start_memory_diagnostic_thread());
  EXPECT_FALSE(bot::start_memory_diagnostic_thread());
  EXPECT_TRUE(common::background_threads().is_alive("memory-diagnostic"));
  common::background_threads().stop_and_join();  // the two-minute wait ends at once
  EXPECT_FALSE(common::background_threads().is_alive("memory-diagnostic"));
}

TEST(MemoryCensus, RegistryCountsInRegistrationOrderWithoutEmptyKinds) {
  auto widgets = std::make_shared<long long>(3);
  bot::census_register("census-test widget", [widgets] { return *widgets; });
  bot::census_register("census-test empty", [] { return 0LL; });
  auto counts = bot::census_counts();
  auto find = [&](const std::string& n) {
    for (auto& [k, v] : counts)
      if (k == n) return v;
    return -1LL;
  };
  EXPECT_EQ(find("census-test widget"), 3);
  EXPECT_EQ(find("census-test empty"), -1);
  *widgets = 0;
  EXPECT_EQ(find("census-test widget"), 3);  // a copy, taken when asked
  counts = bot::census_counts();
  EXPECT_EQ(find("census-test widget"), -1);
}

}  // namespace
