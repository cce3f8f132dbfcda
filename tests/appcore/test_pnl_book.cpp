// The history's book: every record read once and the same way for every view, unreadable
// records left out with one warning, a grown history read by appending, an unchanged one not
// read again, and the figures of a book equal to those of the cache it came from.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/history_calendar.h"
#include "appcore/period_stats.h"
#include "appcore/pnl_book.h"
#include "appcore/pnl_history.h"
#include "appcore/pnl_periods.h"
#include "bot/core/engine.h"
#include "bot/core/pnl_files.h"
#include "bot/core/pnl_writer.h"
#include "common/data_file.h"
#include "support/temp_env.h"

namespace {

using appcore::json;

json rec(const std::string& id, const json& pnl, const std::string& at) {
  return {{"order_id", id}, {"symbol", "A_USDT"}, {"pnl", pnl}, {"closed_at", at}, {"source", "demo"}};
}

json cache_of(json trades) { return {{"trades", std::move(trades)}, {"last_sync", nullptr}}; }

class PnlBookTest : public ::testing::Test {
 protected:
  support::EngineEnv env;
  support::LogCapture logs;
  void write_history(const json& trades) {
    std::filesystem::create_directories(bot::E().BASE_DIR);
    ASSERT_FALSE(common::write_file_atomic(bot::E().PNL_HISTORY_FILE, cache_of(trades).dump(2)));
  }
};

TEST_F(PnlBookTest, EveryRecordIsReadOnceTheSameWayForEveryView) {
  const json trades = json::array({rec("1", 10.0, "2026-03-02T10:00:00"), rec("2", "-7.25", "2026-03-03T10:00:00"),
                                   rec("3", " 1.5 ", "2026-03-03T11:00:00"), json{{"order_id", "4"}, {"closed_at", "2026-03-04T10:00:00"}},
                                   rec("5", "abc", "2026-03-05T10:00:00"), rec("6", "nan", "2026-03-05T10:00:00"),
                                   rec("7", nullptr, "2026-03-05T10:00:00"), rec("8", 1.0, "yesterday"),
                                   json{{"order_id", "9"}, {"pnl", 2.0}, {"closed_at", 20260305}}, json("not a record"),
                                   rec("10", 4.0, "")});
  auto book = appcore::make_pnl_book(cache_of(trades), true);
  EXPECT_EQ(book->raw_count, 11u);
  EXPECT_EQ(book->skipped, 6u);
  ASSERT_EQ(book->trades().size(), 5u);
  // Text that holds a number is that number everywhere; a missing pnl stays missing (0).
  EXPECT_EQ(book->trades()[1]["pnl"], -7.25);
  EXPECT_EQ(book->trades()[2]["pnl"], 1.5);
  EXPECT_FALSE(book->trades()[3].contains("pnl"));
  EXPECT_EQ(book->summary.daily_pnl.dump(), R"({"2026-03-02":10.0,"2026-03-03":-5.75,"2026-03-04":0.0})");
  EXPECT_EQ(book->summary.trades_per_day.dump(), R"({"2026-03-02":1,"2026-03-03":2,"2026-03-04":1})");
  EXPECT_DOUBLE_EQ(book->summary.overall, 4.25);
  EXPECT_EQ(book->daily, (appcore::DayMap{{"2026-03-02", 10.0}, {"2026-03-03", -5.75}, {"2026-03-04", 0.0}}));
  EXPECT_EQ(book->counts, (appcore::CountMap{{"2026-03-02", 1}, {"2026-03-03", 2}, {"2026-03-04", 1}}));
  // The statistics read the same records: the text -7.25 counts there too.
  appcore::StatsSources src;
  src.today = [] { return std::string("2026-03-05"); };
  src.equity_history = [] { return std::make_shared<const appcore::SnapshotList>(); };
  src.cash_flow_events = [] { return json::array(); };
  const auto rows = appcore::_calc_stats(book->trades(), 0.0, src);
  EXPECT_DOUBLE_EQ(rows[4].m.pnl, 8.25);
  EXPECT_EQ(rows[4].m.trades, 5);
  EXPECT_DOUBLE_EQ(rows[2].m.pnl, 4.25);  // the month: the record without a day is not in it
  // One warning for the lot, naming the first reason.
  EXPECT_EQ(logs.count("closed trade record(s) cannot be read"), 1u);
  EXPECT_TRUE(logs.contains("6 closed trade record(s) cannot be read (pnl is not a number)"));
}

TEST_F(PnlBookTest, AGrownHistoryIsReadByAppendingAndGivesTheFiguresOfAFreshRead) {
  json trades = json::array();
  for (int i = 0; i < 40; ++i)
    trades.push_back(rec(std::to_string(i), i % 3 == 0 ? json(-1.25) : json("0.8"),
                         "2026-0" + std::to_string(1 + i % 3) + "-1" + std::to_string(i % 10) + "T10:00:00"));
  trades.push_back(rec("bad", "x", "2026-01-01T00:00:00"));
  auto first = appcore::make_pnl_book(cache_of(trades), true);
  ASSERT_EQ(logs.count("cannot be read"), 1u);
  // A close booked since, an unreadable record and a day of its own.
  trades.push_back(rec("40", 3.5, "2026-03-31T23:00:00"));
  trades.push_back(rec("bad2", nullptr, "2026-03-31T23:00:00"));
  trades.push_back(rec("41", "-0.5", "2026-01-12T09:00:00"));
  auto appended = appcore::make_pnl_book(cache_of(trades), true, first);
  auto fresh = appcore::make_pnl_book(cache_of(trades), true);
  EXPECT_EQ(appended->whole_cache(), fresh->whole_cache());
  EXPECT_EQ(appended->summary.daily_pnl, fresh->summary.daily_pnl);
  EXPECT_EQ(appended->summary.daily_pnl.dump(), fresh->summary.daily_pnl.dump()) << "key order";
  EXPECT_EQ(appended->summary.trades_per_day, fresh->summary.trades_per_day);
  EXPECT_EQ(appended->summary.overall, fresh->summary.overall);
  EXPECT_EQ(appended->daily, fresh->daily);
  EXPECT_EQ(appended->counts, fresh->counts);
  EXPECT_EQ(appended->recent, fresh->recent);
  EXPECT_EQ(appended->skipped, 2u);
  // The same as the old reading of a cache holding numbers only.
  const auto plain = appcore::_pnl_calc(fresh->whole_cache());
  EXPECT_EQ(plain.daily_pnl, fresh->summary.daily_pnl);
  EXPECT_EQ(plain.overall, fresh->summary.overall);
  EXPECT_EQ(appcore::recent_trade_rows(fresh->whole_cache()), fresh->recent);
  // Only the record new since warns.
  EXPECT_EQ(logs.count("cannot be read"), 3u);  // first, appended, fresh
  EXPECT_TRUE(logs.contains("1 closed trade record(s) cannot be read (pnl is empty)"));

  // A history that is no longer the old one with records behind it is read whole.
  json replaced = json::array({rec("x", 1.0, "2026-02-01T10:00:00")});
  auto other = appcore::make_pnl_book(cache_of(replaced), true, appended);
  EXPECT_EQ(other->summary.daily_pnl.dump(), R"({"2026-02-01":1.0})");
  EXPECT_EQ(other->summary.overall, 1.0);
}

TEST_F(PnlBookTest, AnUnchangedHistoryIsNotReadAgain) {
  write_history(json::array({rec("1", 1.0, "2026-03-02T10:00:00")}));
  auto first = appcore::read_pnl_book(nullptr);
  ASSERT_TRUE(first->read);
  EXPECT_EQ(first->trades().size(), 1u);
  EXPECT_EQ(appcore::read_pnl_book(first).get(), first.get());
  write_history(json::array({rec("1", 1.0, "2026-03-02T10:00:00"), rec("2", 2.0, "2026-03-03T10:00:00")}));
  auto second = appcore::read_pnl_book(first);
  ASSERT_NE(second.get(), first.get());
  EXPECT_EQ(second->trades().size(), 2u);
  EXPECT_DOUBLE_EQ(second->summary.overall, 3.0);
  EXPECT_EQ(first->trades().size(), 1u) << "a book handed out never changes";

  // No file: read, and empty. A damaged file: not read; the book before serves.
  std::filesystem::remove(bot::E().PNL_HISTORY_FILE);
  auto none = appcore::read_pnl_book(second);
  EXPECT_TRUE(none->read);
  EXPECT_TRUE(none->trades().empty());
  ASSERT_FALSE(common::write_file_atomic(bot::E().PNL_HISTORY_FILE, "{\"trades\": ["));
  EXPECT_EQ(appcore::read_pnl_book(second).get(), second.get());
  EXPECT_FALSE(appcore::read_pnl_book(nullptr)->read);
}

// A close rewrites only the recent part of an archived history: the new book takes the
// archived records of the book before instead of reading them again, and its figures are those
// of a whole fresh read, whatever happened to the recent part.
TEST_F(PnlBookTest, AfterACloseTheArchivedRecordsAreSharedAndTheFiguresAreThoseOfAFreshRead) {
  const auto limits = bot::pnl_archive_limits();
  bot::set_pnl_archive_limits({3, 3});
  struct Restore {
    bot::PnlArchiveLimits l;
    ~Restore() { bot::set_pnl_archive_limits(l); }
  } restore{limits};
  std::filesystem::create_directories(bot::E().BASE_DIR);
  json trades = json::array();
  for (int i = 0; i < 10; ++i)
    trades.push_back(rec(std::to_string(i), i % 4 == 0 ? json(-2.5) : json("1.25"),
                         "2026-0" + std::to_string(1 + i % 3) + "-1" + std::to_string(i) + "T10:00:00"));
  trades[4]["pnl"] = "x";  // an unreadable archived record stays left out
  auto save = [](const json& t) {
    std::lock_guard lock(bot::pnl_history_writer_lock());
    ASSERT_FALSE(bot::write_pnl_history(cache_of(t)));
  };
  save(trades);
  ASSERT_FALSE(bot::pnl_archive_files().empty());
  auto fresh = [] { return appcore::make_pnl_book(bot::read_pnl_history().value, true); };
  auto expect_fresh = [&](const appcore::PnlBookPtr& b, const char* step) {
    const auto f = fresh();
    EXPECT_EQ(b->whole_cache(), f->whole_cache()) << step;
    EXPECT_EQ(b->trades().size(), f->trades().size()) << step;
    EXPECT_EQ(b->summary.daily_pnl.dump(), f->summary.daily_pnl.dump()) << step;
    EXPECT_EQ(b->summary.trades_per_day.dump(), f->summary.trades_per_day.dump()) << step;
    EXPECT_DOUBLE_EQ(b->summary.overall, f->summary.overall) << step;
    EXPECT_EQ(b->daily, f->daily) << step;
    EXPECT_EQ(b->counts, f->counts) << step;
    EXPECT_EQ(b->recent, f->recent) << step;
    EXPECT_EQ(b->raw_count, f->raw_count) << step;
    EXPECT_EQ(b->skipped, f->skipped) << step;
  };
  auto first = appcore::read_pnl_book(nullptr);
  ASSERT_TRUE(first->archived);
  expect_fresh(first, "first read");

  struct Step {
    const char* what;
    std::function<void(json&)> change;
    bool archive_kept;  // no batch moved: the archived records are shared
  };
  const std::vector<Step> steps = {
      {"a close", [](json& t) { t.push_back(rec("10", 4.0, "2026-03-30T10:00:00")); }, true},
      {"a copy of an archived record left in the recent part",
       [](json&) {
         json h = common::read_json_file(bot::E().PNL_HISTORY_FILE).value;
         h["trades"].push_back(rec("1", 1.25, "2026-02-11T10:00:00"));
         ASSERT_FALSE(common::write_file_atomic(bot::E().PNL_HISTORY_FILE, h.dump(2)));
       },
       true},
      {"an unreadable close: a batch moves", [](json& t) { t.push_back(rec("11", nullptr, "2026-03-30T11:00:00")); },
       false},
      {"two closes",
       [](json& t) {
         t.push_back(rec("12", 1.0, "2026-03-31T10:00:00"));
         t.push_back(rec("13", -1.0, "2026-03-31T11:00:00"));
       },
       true},
      {"the recent part lost", [](json&) { std::filesystem::remove(bot::E().PNL_HISTORY_FILE); }, true},
  };
  appcore::PnlBookPtr before = first;
  for (const Step& s : steps) {
    std::filesystem::file_time_type old_time{};
    if (std::filesystem::exists(bot::E().PNL_HISTORY_FILE)) old_time = std::filesystem::last_write_time(bot::E().PNL_HISTORY_FILE);
    json next = trades;
    s.change(next);
    if (next != trades) {
      trades = next;
      save(trades);
    }
    // A change within the file system's time resolution still shows.
    if (std::filesystem::exists(bot::E().PNL_HISTORY_FILE))
      std::filesystem::last_write_time(bot::E().PNL_HISTORY_FILE, old_time + std::chrono::seconds(1));
    auto book = appcore::read_pnl_book(before);
    ASSERT_NE(book.get(), before.get()) << s.what;
    EXPECT_EQ(book->archived.get() == before->archived.get(), s.archive_kept) << s.what;
    expect_fresh(book, s.what);
    before = book;
  }

  // A damaged recent part: the book before serves.
  ASSERT_FALSE(common::write_file_atomic(bot::E().PNL_HISTORY_FILE, "{\"trades\": ["));
  EXPECT_EQ(appcore::read_pnl_book(before).get(), before.get());
}

}  // namespace
