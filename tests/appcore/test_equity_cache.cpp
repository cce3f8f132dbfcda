// The equity history cache: one parse per age limit, the last good list on a bad read.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "appcore/equity_cache.h"
#include "appcore_test_util.h"
#include "bot/core/engine.h"
#include "common/clock.h"
#include "support/temp_env.h"

namespace {

using appcore::json;
using namespace appcore_test;
using namespace std::chrono_literals;

// Runs the equity history cache against a real file in a temporary folder, with a fake clock
// supplying the time so that ages are exact and no test has to wait. Lists are compared by
// address: the same pointer means the earlier list was served again, another pointer means a new
// one was made. The tests write the file, load it, rewrite it and move the clock, and that order
// matters because the age counts from the last good read. The last test goes through the free
// loading function instead of the fixture's own cache.
class EquityCacheTest : public ::testing::Test {
 protected:
  support::TempDir tmp;
  std::shared_ptr<common::FakeClock> clk = std::make_shared<common::FakeClock>();
  // Members initialise in declaration order, so clk has to stand above this one, just as tmp has
  // to stand above file.
  common::ScopedClock scoped{clk};
  fs::path file = tmp.path() / "equity_history.json";
  appcore::EquityHistoryCache cache{[this] { return file; }};

  // Seconds start at 10 to keep two digits, which gives valid times up to n = 50. Equity is 100 +
  // i, so the fifth entry holds 104.
  void write_snapshots(int n) {
    json list = json::array();
    for (int i = 0; i < n; ++i)
      list.push_back({{"ts", "2025-01-01T00:00:" + std::to_string(10 + i)},
                      {"balance", 100.0},
                      {"unrealized", 0.0},
                      {"equity", 100.0 + i}});
    write_text(file, list.dump());
  }
};

TEST_F(EquityCacheTest, NothingIsCachedBeforeTheFirstGoodRead) {
  auto a = cache.load();
  auto b = cache.load();
  EXPECT_TRUE(a->empty());
  EXPECT_NE(a.get(), b.get()) << "a new empty list each time";
  write_snapshots(2);
  EXPECT_EQ(cache.load()->size(), 2u) << "the next call reads the file at once";
}

TEST_F(EquityCacheTest, FileIsParsedOncePerAgeLimit) {
  write_snapshots(3);
  auto first = cache.load();
  ASSERT_EQ(first->size(), 3u);

  write_snapshots(5);
  clk->advance(5s);
  EXPECT_EQ(cache.load().get(), first.get()) << "the identical list, file not read";
  // 5 s + 14.999 s = 19.999 s, one millisecond short of the limit.
  clk->advance(14999ms);
  EXPECT_EQ(cache.load().get(), first.get());

  clk->advance(1ms);  // exactly 20 s after the read
  auto second = cache.load();
  EXPECT_EQ(second->size(), 5u);
  EXPECT_EQ((*second)[4].equity, 104.0);
  EXPECT_EQ(cache.load().get(), second.get());
  EXPECT_EQ(first->size(), 3u) << "a list handed out is never changed";
}

TEST_F(EquityCacheTest, AnUnchangedFileIsNotParsedAgainAfterTheLimit) {
  write_snapshots(3);
  auto first = cache.load();
  // Only what the views read is kept of a snapshot.
  EXPECT_EQ(first->to_json()[2], (json{{"ts", "2025-01-01T00:00:12"}, {"equity", 102.0}}));
  clk->advance(30s);
  EXPECT_EQ(cache.load().get(), first.get()) << "the same file: the same list";
  clk->advance(30s);
  EXPECT_EQ(cache.load().get(), first.get());
  write_snapshots(4);
  clk->advance(30s);
  EXPECT_EQ(cache.load()->size(), 4u);
}

TEST_F(EquityCacheTest, DroppedKeysMayHoldAnyValueAndTheKeptOnesStayWhole) {
  write_text(file, R"([{"extra": {"ts": [1, {"equity": 2}]}, "ts": "2025-01-01T00:00:00", "more": [[], {}],
                        "equity": {"odd": [3]}, "balance": null},
                       {"equity": 7.5}, [1, {"ts": 2}], 4])");
  const auto got = cache.load();
  EXPECT_EQ(got->to_json(), json::parse(R"([{"ts": "2025-01-01T00:00:00", "equity": {"odd": [3]}},
                                  {"equity": 7.5}, [1, {"ts": 2}], 4])"));
}

TEST_F(EquityCacheTest, BadReadAfterTheLimitServesTheLastGoodListAndRetriesNextCall) {
  write_snapshots(2);
  auto good = cache.load();
  // Three kinds of bad content: valid JSON that is no list, a list cut off halfway, and an empty
  // list behind a UTF-8 byte order mark.
  for (const char* bad : {"{\"equity\": 1}", "[{\"ts\": ", "\xEF\xBB\xBF[]"}) {
    write_text(file, bad);
    clk->advance(30s);
    EXPECT_EQ(cache.load().get(), good.get()) << bad;
  }
  fs::remove(file);
  clk->advance(30s);
  EXPECT_EQ(cache.load().get(), good.get());

  // The failed reads did not renew the age: the very next call reads again.
  write_snapshots(4);
  EXPECT_EQ(cache.load()->size(), 4u);
}

TEST_F(EquityCacheTest, EmptyListIsCachedButNotServedAfterABadRead) {
  write_text(file, "[]");
  auto empty = cache.load();
  write_snapshots(3);
  clk->advance(10s);
  EXPECT_EQ(cache.load().get(), empty.get()) << "an empty list is cached like any other";

  write_text(file, "oops");
  clk->advance(20s);
  // 10 s + 20 s puts this call 30 s after the only good read, so the broken file is really read.
  auto after = cache.load();
  EXPECT_TRUE(after->empty());
  EXPECT_NE(after.get(), empty.get()) << "an empty last list is not kept as a fallback";
}

TEST_F(EquityCacheTest, WindowCacheReadsTheDataFolder) {
  support::EngineEnv env;
  json list = json::array({{{"ts", "2025-01-01T00:00:00"}, {"equity", 7.0}}});
  write_text(bot::E().BASE_DIR / "equity_history.json", list.dump());
  auto got = appcore::_load_equity_history_cached();
  EXPECT_EQ(got->to_json(), list);
  EXPECT_EQ(appcore::_load_equity_history_cached().get(), got.get());
}

}  // namespace
