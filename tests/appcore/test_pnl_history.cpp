// P&L history: load fallbacks, the save's file dance and damaged-file rule, the booking
// rules (ids, the 900-second window per source), the merge from the file, the exchange
// sync, the daily sums, and the one-writer rule under concurrent bookings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appcore/pnl_history.h"
#include "appcore_test_util.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/core/pnl_writer.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/adapter.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "support/fake_adapter.h"
#include "support/temp_env.h"
#include "support/tz.h"

namespace {

using support::ScopedTz;

using appcore::json;
using brokers::ClosedPnlItem;
using namespace appcore_test;
using namespace std::chrono_literals;

// Builds one record with its five keys in a fixed order. Several tests compare dump() text, so
// this order is part of what they expect: a booking that stored the same values in another key
// order would fail them.
json record(const std::string& id, const std::string& symbol, double pnl, const std::string& at,
            const std::string& source) {
  return json{{"order_id", id}, {"symbol", symbol}, {"pnl", pnl}, {"closed_at", at}, {"source", source}};
}

// The trades list is always present, even for cache_with({}), which gives an empty history. Tests
// that need a cache without the list start from json::object() instead.
json cache_with(std::vector<json> records) {
  json c = {{"trades", json::array()}, {"last_sync", nullptr}};
  for (auto& r : records) c["trades"].push_back(std::move(r));
  return c;
}

class PnlHistoryTest : public ::testing::Test {
 protected:
  support::EngineEnv env;
  support::LogCapture logs;
  // The tests that install a rename hook never take it out again themselves, so that is left to
  // this guard.
  RenameHookGuard hook_guard;
  fs::path dir() const { return bot::E().BASE_DIR; }
  fs::path file() const { return dir() / "pnl_history.json"; }
  // Reads only the main history file, not the archives, and parsing throws on damaged text. Use it
  // where the file must be whole JSON; the tests on damaged files compare the raw bytes through
  // slurp instead.
  json file_json() const { return json::parse(slurp(file())); }
};

// The first load runs with no file at all, the later ones with files that are present but
// unusable. Both must end in the same empty cache and not in an error.
TEST_F(PnlHistoryTest, LoadFallsBackToANewEmptyCache) {
  const json empty = json::parse(R"({"trades": [], "last_sync": null})");
  json a = appcore::_pnl_cache_load();
  EXPECT_EQ(a, empty);
  EXPECT_EQ(a.dump(), empty.dump()) << "key order, and no excluded_order_ids";
  // Changes the returned value on purpose: if loads handed out one shared default, the 1 pushed
  // here would turn up in the next load.
  a["trades"].push_back(1);
  EXPECT_EQ(appcore::_pnl_cache_load(), empty) << "every call returns a new map";

  // Three ways to be unusable: valid JSON that is a list and not an object, text that is no JSON,
  // and a good object behind a UTF-8 byte order mark.
  for (const char* text : {"[1, 2]", "not json", "\xEF\xBB\xBF{\"trades\": []}"}) {
    write_text(file(), text);
    EXPECT_EQ(appcore::_pnl_cache_load(), empty) << text;
  }
  // The record has only an id, yet it is loaded as it stands: the load judges the file as a whole
  // and does not drop incomplete records.
  write_text(file(), R"({"trades": [{"order_id": "x"}], "last_sync": "2025-01-01T00:00:00"})");
  EXPECT_EQ(appcore::_pnl_cache_load()["trades"][0]["order_id"], "x");
}

TEST_F(PnlHistoryTest, KnownOrExcludedIdIsRefused) {
  json c = cache_with({record("A1", "BTC_USDT", 1.0, "2025-03-01T10:00:00", "demo")});
  // X9 is in no trade, only in the exclusion list, so its refusal can come from that list alone.
  c["excluded_order_ids"] = json::array({"X9"});
  const json before = c;
  // The symbol and the date differ from the stored record, so the time window cannot be what
  // refuses these; the id decides, whatever the source.
  for (const char* source : {"demo", "manual", "okx_api", "mexc_api"}) {
    EXPECT_FALSE(appcore::_pnl_cache_add(c, "A1", "ETH_USDT", 5.0, "2025-06-01T00:00:00", source)) << source;
    EXPECT_FALSE(appcore::_pnl_cache_add(c, "X9", "ETH_USDT", 5.0, "2025-06-01T00:00:00", source)) << source;
  }
  // A refusal by id changes nothing, not even for mexc_api. That differs from a match by time
  // window, where the same source overwrites the stored record.
  EXPECT_EQ(c, before);
}

// A close counts as already booked when a record of the same symbol lies at most 900 seconds away,
// in either direction. Each case puts one existing record against one new close and says whether
// the new one is added.
TEST_F(PnlHistoryTest, SameTradeWindowPerSource) {
  struct Case {
    const char* name;
    json existing;
    std::string symbol, closed_at, source;
    bool added;
  };
  const json demo_1015 = record("demo_BTC_USDT_1", "BTC_USDT", 1.0, "2025-03-01T10:15:00", "demo");
  const json demo_1000 = record("demo_BTC_USDT_1", "BTC_USDT", 1.0, "2025-03-01T10:00:00", "demo");
  const json undated = record("demo_BTC_USDT_1", "BTC_USDT", 1.0, "", "demo");
  // Same clock time as demo_1015 but with an offset. A stamp with a zone and one without are not
  // matched, so the close is booked although the two look equal.
  const json zoned = record("demo_BTC_USDT_1", "BTC_USDT", 1.0, "2025-03-01T10:15:00+00:00", "demo");
  // The limit is inclusive: 10:15:00 minus 10:00:00 is 900 s and blocks, 09:59:59 makes it 901 s
  // and does not. The okx_api case is 1 s apart and is still added. A stamp that is empty or
  // cannot be parsed never matches, so the close is kept rather than lost.
  const std::vector<Case> cases = {
      {"exactly 900 s apart", demo_1015, "BTC_USDT", "2025-03-01T10:00:00", "demo", false},
      {"901 s apart", demo_1015, "BTC_USDT", "2025-03-01T09:59:59", "manual", true},
      {"manual 5 s after a paper close", demo_1000, "BTC_USDT", "2025-03-01T10:00:05", "manual", false},
      {"manual an hour later", demo_1000, "BTC_USDT", "2025-03-01T11:00:05", "manual", true},
      {"fraction of a second inside", demo_1015, "BTC_USDT", "2025-03-01T10:00:00.000001", "demo", false},
      {"other symbol", demo_1015, "ETH_USDT", "2025-03-01T10:15:00", "demo", true},
      {"okx_api skips the window", demo_1015, "BTC_USDT", "2025-03-01T10:14:59", "okx_api", true},
      {"undated record never blocks", undated, "BTC_USDT", "2025-03-01T10:15:00", "demo", true},
      {"undated close", demo_1015, "BTC_USDT", "", "manual", true},
      {"zone on one side only", zoned, "BTC_USDT", "2025-03-01T10:15:00", "demo", true},
      {"unparsable stamp", demo_1015, "BTC_USDT", "yesterday", "demo", true},
  };
  for (const auto& c : cases) {
    json cache = cache_with({c.existing});
    // The id NEW is in no cache, so only the window can refuse. The pnl of -2.5 against the stored
    // 1.0 shows that the amount plays no part in the match.
    bool r = appcore::_pnl_cache_add(cache, "NEW", c.symbol, -2.5, c.closed_at, c.source);
    EXPECT_EQ(r, c.added) << c.name;
    ASSERT_EQ(cache["trades"].size(), c.added ? 2u : 1u) << c.name;
    EXPECT_EQ(cache["trades"][0], c.existing) << c.name << ": the earlier record is untouched";
    if (c.added) {
      // The new record goes to the end with closed_at stored exactly as given, including the empty
      // text and "yesterday".
      EXPECT_EQ(cache["trades"][1].dump(), record("NEW", c.symbol, -2.5, c.closed_at, c.source).dump())
          << c.name;
    }
  }
}

// When an exchange report matches a booked trade by time window, its id, pnl, time and source
// replace those of the record, in the same place in the list.
TEST_F(PnlHistoryTest, ExchangeReportTakesOverTheBookedRecord) {
  // Record B lies only 60 s from the middle one but has another symbol, so it must stay. The
  // neighbours on both sides also show that the takeover does not move the record.
  json cache = cache_with({record("A", "ETH_USDT", 3.0, "2025-03-01T09:00:00", "demo"),
                           record("demo_BTC_USDT_1", "BTC_USDT", 1.2345, "2025-03-01T10:00:00", "demo"),
                           record("B", "SOL_USDT", 1.0, "2025-03-01T10:01:00", "demo")});
  // 10:10:00 is 600 s after the booked 10:00:00, so this is the same trade. The result is false
  // because the number of records does not grow, although the cache has changed: a caller cannot
  // read false as "nothing to save".
  EXPECT_FALSE(
      appcore::_pnl_cache_add(cache, "M77", "BTC_USDT", 1.3, "2025-03-01T10:10:00"));  // default source
  ASSERT_EQ(cache["trades"].size(), 3u);
  EXPECT_EQ(cache["trades"][1].dump(),
            record("M77", "BTC_USDT", 1.3, "2025-03-01T10:10:00", "mexc_api").dump());
  EXPECT_EQ(cache["trades"][0]["order_id"], "A");
  EXPECT_EQ(cache["trades"][2]["order_id"], "B");
}

TEST_F(PnlHistoryTest, AddCreatesTheListWhenAbsent) {
  // Neither a trades list nor an exclusion list exists here; the booking must cope with both
  // missing.
  json cache = json::object();
  EXPECT_TRUE(appcore::_pnl_cache_add(cache, "1", "BTC_USDT", 0.5, "2025-01-01T00:00:00", "demo"));
  EXPECT_EQ(cache["trades"].size(), 1u);
}

TEST_F(PnlHistoryTest, SaveWritesIndentedAsciiJsonThroughAPnlTemp) {
  json cache = cache_with({record("1", "BTC_USDT", 0.5, "2025-01-01T00:00:00", "demo")});
  cache["note"] = "\u00e9";
  std::vector<std::string> temps;
  // The hook notes the temp file's name and then does the real rename, so the save still completes
  // and the file can be checked afterwards.
  common::set_rename_hook([&](const fs::path& from, const fs::path& to) {
    temps.push_back(from.filename().string());
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  appcore::_pnl_cache_save(cache);
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(temps[0].rfind(".pnl-", 0), 0u);
  EXPECT_EQ(temps[0].substr(temps[0].size() - 4), ".tmp");
  EXPECT_EQ(slurp(file()), common::dump_json(cache, true, 2));
  // The accented letter must be in the file as a six-character escape, which keeps the file plain
  // ASCII.
  EXPECT_NE(slurp(file()).find("\\u00e9"), std::string::npos);
}

TEST_F(PnlHistoryTest, RefusedReplaceLeavesTheOldFileAndNoTemp) {
  appcore::_pnl_cache_save(cache_with({record("1", "BTC_USDT", 0.5, "2025-01-01T00:00:00", "demo")}));
  const std::string old = slurp(file());
  // Set only after the first save, which needs a working rename to put the old file in place.
  common::set_rename_hook(refuse_rename);
  // The save does not throw when the rename is refused. The old file stays whole, the temp file is
  // removed, and the log line is the only sign of the failure.
  appcore::_pnl_cache_save(cache_with({}));
  EXPECT_EQ(slurp(file()), old);
  EXPECT_TRUE(names_starting(dir(), ".pnl-").empty());
  // The failure is said, not passed over as a save.
  EXPECT_EQ(logs.count("WARNING|⚠️  Failed to save pnl_history.json: " +
                       std::make_error_code(std::errc::permission_denied).message()),
            1u);
}

TEST_F(PnlHistoryTest, DamagedFileIsMovedAsideBeforeASaveReplacesIt) {
  // The last text has balanced brackets, 1 + 100000 opened and 100001 closed, so it is its depth
  // alone that makes it count as damaged. It also shows that deep nesting does not bring the load
  // down.
  const std::vector<std::string> damaged = {"{\"trades\": [", "[{\"order_id\": \"1\"}]", "\xEF\xBB\xBF{}",
                                            "{\"trades\": [" + std::string(100000, '[') + std::string(100001, ']') + "}"};
  for (const auto& text : damaged) {
    // Clears the copy kept in the round before, so that the count of one below speaks for this
    // round only.
    for (auto& n : names_starting(dir(), "pnl_history.corrupt_")) fs::remove(dir() / n);
    write_text(file(), text);
    // The damaged file loads as an empty cache, so the booking succeeds. The save then has to keep
    // the old bytes under another name before it writes, or the history in them would be gone.
    json cache = appcore::_pnl_cache_load();
    ASSERT_TRUE(appcore::_pnl_cache_add(cache, "m1", "BTC_USDT", 1.0, "2025-01-01T00:00:00", "manual"));
    appcore::_pnl_cache_save(cache);
    auto aside = names_starting(dir(), "pnl_history.corrupt_");
    ASSERT_EQ(aside.size(), 1u) << text;
    EXPECT_EQ(slurp(dir() / aside[0]), text);
    EXPECT_EQ(file_json(), cache);
  }
  EXPECT_EQ(logs.count("WARNING|⚠️  pnl_history.json was damaged; kept as pnl_history.corrupt_"),
            damaged.size());

  // When it cannot be moved aside it is not overwritten either.
  write_text(file(), "{broken");
  // With renames refused the damaged text must still be in its place, byte for byte, after the
  // save.
  common::set_rename_hook(refuse_rename);
  appcore::_pnl_cache_save(cache_with({}));
  EXPECT_EQ(slurp(file()), "{broken");
}

// Despite its name, the function called here reads the history file and asks no exchange. It puts
// the file's records through the usual booking rules into the given copy and returns how many were
// added.
TEST_F(PnlHistoryTest, MergeFromFileBooksOnlyWhatTheCopyLacks) {
  const json file_content = {
      {"trades",
       {record("A", "BTC_USDT", 1.0, "2025-01-01T10:00:00", "demo"),
        json{{"order_id", "B"}, {"symbol", "ETH_USDT"}, {"pnl", -2.0}},  // no closed_at, no source
        record("C", "SOL_USDT", 3.0, "2025-01-02T10:00:00", "manual"),
        record("D", "XRP_USDT", 4.0, "2025-01-02T11:00:00", "demo")}},
      {"last_sync", "2025-01-02T11:00:00"},
      {"excluded_order_ids", json::array()}};
  write_text(file(), file_content.dump(2));
  const std::string bytes = slurp(file());

  // A is refused by its id and D by the time window against "old", so two of the file's four
  // records remain. They land behind the two already here, at indexes 2 and 3.
  json copy = cache_with({record("A", "BTC_USDT", 1.0, "2025-01-01T10:00:00", "demo"),
                          record("old", "XRP_USDT", 4.0, "2025-01-02T10:59:00", "demo")});
  copy["last_sync"] = "keep";
  // B and C are new; D is the same XRP trade as "old" (60 s apart) and is refused.
  EXPECT_EQ(appcore::_pnl_sync_from_mexc(copy), 2);
  ASSERT_EQ(copy["trades"].size(), 4u);
  // A missing closed_at becomes the empty text and a missing source becomes demo.
  EXPECT_EQ(copy["trades"][2].dump(), record("B", "ETH_USDT", -2.0, "", "demo").dump());
  EXPECT_EQ(copy["trades"][3]["source"], "manual");
  EXPECT_EQ(copy["last_sync"], "keep");
  EXPECT_EQ(slurp(file()), bytes) << "the merge writes nothing";
  // B has no date, so the window can never match it; on this second run its id alone keeps it from
  // being booked twice.
  EXPECT_EQ(appcore::_pnl_sync_from_mexc(copy), 0);
}

TEST_F(PnlHistoryTest, MergeStopsAtTheFirstUnreadableRecord) {
  // A pnl that is text and no number ends the merge at this record. B, booked before it, stays in
  // the copy, and the good record D behind it is not reached, hence a count of 1.
  json bad = json{{"order_id", "X"}, {"symbol", "ETH_USDT"}, {"pnl", "lots"}};
  json content = {{"trades",
                   {record("B", "BTC_USDT", 1.0, "2025-01-01T10:00:00", "demo"), bad,
                    record("D", "SOL_USDT", 1.0, "2025-01-01T12:00:00", "demo")}}};
  write_text(file(), content.dump());
  json copy = cache_with({});
  EXPECT_EQ(appcore::_pnl_sync_from_mexc(copy), 1);
  EXPECT_EQ(copy["trades"].size(), 1u);

  fs::remove(file());
  EXPECT_EQ(appcore::_pnl_sync_from_mexc(copy), 0);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PnlHistoryTest, ExchangeSyncStampsLocalTimeSkipsBadItemsAndAlwaysSaves) {
  // The expected stamps depend on the zone: 1700000000 s is 22:13:20 UTC on 2023-11-14, and
  // Amsterdam is one hour ahead in November, so 23:13:20.
  ScopedTz tz("Europe/Amsterdam");
  auto clk = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped(clk);
  // The first two items lack an id or a symbol and are skipped, which leaves three of five. A time
  // of 0 means no date and becomes the empty text, not a day in 1970.
  std::vector<ClosedPnlItem> items = {
      {"", "BTC_USDT", 1.0, 1700000000000},
      {"o0", "", 1.0, 1700000000000},
      {"o1", "BTC_USDT", 2.5, 1700000000123},  // 22:13:20.123 UTC
      {"o2", "ETH_USDT", -1.0, 0},
      {"o3", "SOL_USDT", 0.5, 1700000000000},
  };
  int limit_seen = 0;
  auto fetch = [&](int limit) {
    limit_seen = limit;
    return items;
  };
  json cache = cache_with({});
  EXPECT_EQ(appcore::_pnl_sync_from_okx(cache, fetch), 3);
  EXPECT_EQ(limit_seen, 100);
  ASSERT_EQ(cache["trades"].size(), 3u);
  // The 123 milliseconds are written as six digits, .123000, while a whole second has no fraction
  // at all, as o3 shows.
  EXPECT_EQ(cache["trades"][0].dump(),
            record("o1", "BTC_USDT", 2.5, "2023-11-14T23:13:20.123000", "okx_api").dump());
  EXPECT_EQ(cache["trades"][1]["closed_at"], "");
  EXPECT_EQ(cache["trades"][2]["closed_at"], "2023-11-14T23:13:20");
  EXPECT_EQ(cache["last_sync"], common::iso_local(clk->now()));
  EXPECT_EQ(file_json(), cache);

  // Nothing new: still stamped and saved.
  clk->advance(61s);
  EXPECT_EQ(appcore::_pnl_sync_from_okx(cache, fetch), 0);
  EXPECT_EQ(file_json()["last_sync"], common::iso_local(clk->now()));
}

TEST_F(PnlHistoryTest, ExchangeSyncFailureIsLoggedToTheFileOnlyAndWritesNothing) {
  json cache = cache_with({});
  // The error from the fetch is caught inside the sync: the caller gets 0, the same as when
  // nothing is new, and the cache is left without a stamp.
  int r = appcore::_pnl_sync_from_okx(
      cache, [](int) -> std::vector<ClosedPnlItem> { throw std::runtime_error("HTTP 500"); });
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(cache["last_sync"], nullptr);
  EXPECT_NE(slurp(bot::logger().file()).find("| WARNING | OKX PNL sync fout: HTTP 500"), std::string::npos);
  EXPECT_FALSE(logs.contains("OKX PNL sync fout")) << "not a window log line";
}

// Reports that it has a closed-trade history, which the sync asks for before it stamps or saves.
// Both arguments of the fetch are ignored, so a test gets back exactly the list it put in.
class FakeAdapter : public support::NeutralAdapter {
 public:
  std::vector<ClosedPnlItem> closed;
  bool has_closed_pnl() const override { return true; }
  std::vector<ClosedPnlItem> get_closed_pnl(std::optional<long long>, int) override { return closed; }
};

TEST_F(PnlHistoryTest, RefreshSyncsTheActiveAdapterIntoTheFilesCurrentContent) {
  bot::active_exchange().set_adapter(nullptr);
  json cache = cache_with({});
  EXPECT_EQ(appcore::_pnl_sync_from_okx(cache), 0);
  EXPECT_FALSE(fs::exists(file())) << "no adapter: nothing saved";
  // An adapter without a closed-trade history (the paper account's) neither saves nor stamps.
  bot::active_exchange().set_adapter(std::make_shared<support::NeutralAdapter>());
  EXPECT_EQ(appcore::_pnl_sync_from_okx(cache), 0);
  EXPECT_EQ(appcore::pnl_refresh_from_exchange().added, 0);
  EXPECT_FALSE(fs::exists(file())) << "an adapter that cannot report closed trades: nothing saved";
  EXPECT_EQ(cache["last_sync"], nullptr);

  // A paper close booked meanwhile is kept: the sync works on the file, not an old copy.
  appcore::_pnl_cache_save(
      cache_with({record("demo_ETH_USDT_1", "ETH_USDT", 1.0, "2025-01-01T10:00:00", "demo")}));
  auto fake = std::make_shared<FakeAdapter>();
  fake->closed = {{"k1", "BTC_USDT", 4.0, 1700000000000}};
  bot::active_exchange().set_adapter(fake);
  // The refresh takes no cache from the caller. It loads the file itself, so the paper record
  // stays at index 0 and k1 follows it, and the result it returns equals what it saved.
  auto res = appcore::pnl_refresh_from_exchange();
  EXPECT_EQ(res.added, 1);
  ASSERT_EQ(res.cache["trades"].size(), 2u);
  EXPECT_EQ(res.cache["trades"][1]["order_id"], "k1");
  EXPECT_EQ(file_json(), res.cache);
  // The write lock must be free again when the refresh returns, or later bookings by other threads
  // would wait on it.
  EXPECT_FALSE(appcore::PnlWriteLock::held_by_this_thread());
}

TEST_F(PnlHistoryTest, ManualCloseIsStampedLocallyAndRefusedWhenThePaperCloseBookedIt) {
  auto clk = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped(clk);
  // Five seconds before the manual close, well within the 900 s. The two ids differ, so only the
  // window can tell that this is one trade.
  const std::string paper_at = common::iso_local(clk->now() - 5s);
  appcore::_pnl_cache_save(cache_with({record("demo_BTC_USDT_1", "BTC_USDT", 1.5, paper_at, "demo")}));
  const std::string bytes = slurp(file());

  auto r = appcore::pnl_book_manual_close("DEMO-BTC_USDT-10", "BTC_USDT", 1.5);
  EXPECT_FALSE(r.added);
  EXPECT_EQ(r.cache["trades"].size(), 1u);
  EXPECT_EQ(slurp(file()), bytes);

  // A close without an id is stored under the id MANUAL, with the clock's local time as closed_at.
  r = appcore::pnl_book_manual_close("", "ETH_USDT", -0.25);
  EXPECT_TRUE(r.added);
  EXPECT_EQ(file_json(), r.cache);
  EXPECT_EQ(r.cache["trades"][1].dump(),
            record("MANUAL", "ETH_USDT", -0.25, common::iso_local(clk->now()), "manual").dump());
}

// The window's load and bookings see the archived records as part of the history, and a
// booking leaves the archive files as they are.
TEST_F(PnlHistoryTest, TheWindowSeesAndKeepsTheArchivedRecords) {
  const bot::PnlArchiveLimits old_limits = bot::pnl_archive_limits();
  // With these limits the four records saved below split in two: the first two of the list go to
  // one archive file, the last two stay in the main file.
  bot::set_pnl_archive_limits({2, 2});
  auto clk = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped(clk);
  const std::string paper_at = common::iso_local(clk->now() - 5s);
  appcore::_pnl_cache_save(cache_with({record("demo_BTC_USDT_1", "BTC_USDT", 1.5, paper_at, "demo"),
                                       record("o2", "ETH_USDT", 2.0, "2025-01-01T00:00:00", "okx_api"),
                                       record("o3", "ETH_USDT", 3.0, "2025-01-02T00:00:00", "okx_api"),
                                       record("o4", "ETH_USDT", 4.0, "2025-01-03T00:00:00", "okx_api")}));
  const auto archives = bot::pnl_archive_files();
  ASSERT_EQ(archives.size(), 1u);
  const std::string archived_bytes = slurp(archives[0]);
  EXPECT_EQ(file_json()["trades"].size(), 2u);

  json loaded = appcore::_pnl_cache_load();
  ASSERT_EQ(loaded["trades"].size(), 4u);
  EXPECT_EQ(loaded["trades"][0]["order_id"], "demo_BTC_USDT_1");
  // 1.5 + 2 + 3 + 4 = 10.5, so the archived amounts count in the total as well.
  EXPECT_DOUBLE_EQ(appcore::_pnl_calc(loaded).overall, 10.5);

  // The paper close booked this one and it has moved to the archive: still the same trade.
  EXPECT_FALSE(appcore::pnl_book_manual_close("DEMO-BTC_USDT-10", "BTC_USDT", 1.5).added);
  auto r = appcore::pnl_book_manual_close("M-SOL", "SOL_USDT", -0.5);
  EXPECT_TRUE(r.added);
  EXPECT_EQ(r.cache["trades"].size(), 5u);
  EXPECT_EQ(appcore::_pnl_cache_load()["trades"], r.cache["trades"]);
  EXPECT_EQ(slurp(archives[0]), archived_bytes);
  bot::set_pnl_archive_limits(old_limits);
}

// Runs 6 threads with 8 bookings each, 48 in all. The even threads book through the manual close,
// the odd ones do their own load, add and write under the writer lock. Both ways must exclude each
// other, or one would write back a copy that lacks the other's record.
TEST_F(PnlHistoryTest, ConcurrentWritersNeverDropABooking) {
  constexpr int kThreads = 6, kEach = 8;
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each booking has a symbol of its own, so no id or window rule can refuse it and any
        // shortfall is a lost record.
        std::string sym = "S" + std::to_string(t) + "X" + std::to_string(i) + "_USDT";
        if (t % 2 == 0) {
          if (appcore::pnl_book_manual_close("M-" + sym, sym, 1.0).added) ++added;
        } else {
          // The paper close's booking: the raw writer lock around its own read-modify-write.
          std::lock_guard lk(bot::pnl_history_writer_lock());
          // The load has to come after the lock is taken: a copy read earlier could miss a booking
          // made in between, and the write below would erase it.
          json c = appcore::_pnl_cache_load();
          if (appcore::_pnl_cache_add(c, "demo_" + sym, sym, 1.0, "2025-01-01T00:00:00", "demo")) ++added;
          common::write_json_atomic(bot::E().BASE_DIR / "pnl_history.json", c);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(added.load(), kThreads * kEach);
  // This counts the main file alone, so it also relies on the archive limits in force leaving all
  // 48 records there.
  EXPECT_EQ(file_json()["trades"].size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(names_starting(dir(), ".pnl-").empty());
}

TEST_F(PnlHistoryTest, DailySums) {
  json cache = cache_with({
      record("1", "BTC_USDT", -1.0, "2025-01-06T00:00:01", "demo"),
      record("2", "ETH_USDT", 2.5, "2025-01-05T23:59:59.500000", "demo"),
      record("3", "SOL_USDT", 100.0, "", "demo"),
      json{{"order_id", "4"}, {"symbol", "XRP_USDT"}, {"pnl", "lots"}, {"closed_at", "2025-01-05T10:00:00"}},
      json{{"order_id", "5"}, {"symbol", "XRP_USDT"}, {"closed_at", "2025-01-06T10:00:00"}},
      record("6", "BTC_USDT", 0.25, "2025-01-06T12:00:00", "manual"),
  });
  auto s = appcore::_pnl_calc(cache);
  // 2025-01-06 adds up to -1.0 + 0 + 0.25 = -0.75, and 2025-01-05 has only the 2.5. Days stand in
  // the order in which they are first met, not sorted.
  EXPECT_EQ(s.daily_pnl.dump(), R"({"2025-01-06":-0.75,"2025-01-05":2.5})");
  // 2.5 - 0.75 = 1.75: the 100.0 without a date is in no day and not in the total either.
  EXPECT_DOUBLE_EQ(s.overall, 1.75);
  // The record without a pnl counts as a trade worth 0, which makes three on 2025-01-06. The one
  // with "lots" is left out of the counts as well as the sums.
  EXPECT_EQ(s.trades_per_day.dump(), R"({"2025-01-06":3,"2025-01-05":1})");

  // Two closes 1.5 s apart on either side of midnight belong to two days: the date in the stamp
  // decides, not the distance in time.
  auto two = appcore::_pnl_calc(cache_with({record("1", "A_USDT", 2.5, "2025-01-05T23:59:59.500000", "demo"),
                                            record("2", "A_USDT", -1.0, "2025-01-06T00:00:01", "demo")}));
  EXPECT_EQ(two.daily_pnl, json::parse(R"({"2025-01-05": 2.5, "2025-01-06": -1.0})"));
  EXPECT_DOUBLE_EQ(two.overall, 1.5);
  EXPECT_EQ(two.trades_per_day, json::parse(R"({"2025-01-05": 1, "2025-01-06": 1})"));

  for (const json& c : {json::object(), cache_with({})}) {
    auto none = appcore::_pnl_calc(c);
    EXPECT_TRUE(none.daily_pnl.empty());
    EXPECT_TRUE(none.trades_per_day.empty());
    EXPECT_EQ(none.overall, 0.0);
  }
}

}  // namespace
