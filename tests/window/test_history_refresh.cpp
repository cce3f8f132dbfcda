// The window's P&L refresh over the shared history: the figures the tabs get off the window's
// thread equal the reference computation on the file, also after a close booked between two
// refreshes; every tab reads each record the same way; the starting capital is derived from a
// read history only, whatever runs first.
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <optional>
#include <string>

#include "app/tabs/history_tab.h"
#include "app/tabs/stats_tab.h"
#include "appcore/equity_cache.h"
#include "appcore/equity_curve.h"
#include "appcore/history_calendar.h"
#include "appcore/period_stats.h"
#include "appcore/pnl_history.h"
#include "appcore/settings_store.h"
#include "appcore/wall_time.h"
#include "bot/core/engine.h"
#include "common/data_file.h"
#include "i18n/i18n.h"
#include "window_support.h"

namespace window_test {
namespace {

using common::json;

// Generous: a refresh of the window under a sanitizer on a loaded machine takes seconds.
bool eventually(const std::function<bool()>& done, int ms = 60000) { return QTest::qWaitFor(done, ms); }

json closed(const std::string& id, const std::string& at, const json& pnl) {
  return {{"order_id", id}, {"symbol", "A_USDT"}, {"pnl", pnl}, {"closed_at", at}, {"source", "demo"}};
}

std::string day(long long offset) { return *appcore::add_days(appcore::local_today(), offset); }

class HistoryRefresh : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    appcore::forget_starting_capital();
    services.balance = [this] { return balance; };
    use_snapshots(json::array());
  }
  // The window's one equity cache outlives a test: it is made to read this test's file now.
  void use_snapshots(const json& list) {
    write("equity_history.json", list);
    (void)appcore::_load_equity_history_cached(0.0);
  }
  void TearDown() override {
    appcore::forget_starting_capital();
    WindowFixture::TearDown();
  }
  void write(const std::filesystem::path& name, const json& value) {
    std::filesystem::create_directories(env->data());
    ASSERT_FALSE(common::write_file_atomic(env->data() / name, value.dump(2)));
  }
  void write_pnl(const json& records) { write("pnl_history.json", json{{"trades", records}, {"last_sync", nullptr}}); }
  static QString text(QTableWidget* t, int r, int c) {
    auto* item = t->item(r, c);
    return item ? item->text() : QString("<none>");
  }
  static std::optional<double> stored_capital() {
    const json cfg = appcore::_config_load();
    auto it = cfg.find("starting_capital");
    if (it == cfg.end() || !it->is_number() || !(it->get<double>() > 0)) return std::nullopt;
    return it->get<double>();
  }

  // Every figure of both tabs against the reference: the statistics, calendar, day list and
  // curve computed on the window's thread, the old way, from the files as they stand.
  std::string mismatch(app::MainWindow& w) {
    const json cache = appcore::_pnl_cache_load();
    appcore::StatsSources src;  // the tabs' own sources
    src.wallet = [] { return 0.0; };
    const auto rows = appcore::_calc_stats(cache, w._last_balance, src);
    for (int r = 0; r < 5; ++r) {
      const auto cells = appcore::stats_row_cells(rows[static_cast<size_t>(r)], r);
      for (int c = 0; c < 15; ++c)
        if (text(w.tab_stats->table, r, c).toStdString() != cells[static_cast<size_t>(c)].text)
          return "stats " + std::to_string(r) + "," + std::to_string(c) + ": " +
                 text(w.tab_stats->table, r, c).toStdString() + " vs " + cells[static_cast<size_t>(c)].text;
    }
    const auto sums = appcore::_pnl_calc(cache);
    const appcore::DayMap daily = appcore::day_map(sums.daily_pnl);
    const auto cal = appcore::calendar_rows(daily, appcore::calendar_context(daily, src), w._last_balance);
    if (w.tab_history->cal_table->rowCount() != static_cast<int>(cal.size())) return "calendar rows";
    for (size_t r = 0; r < cal.size(); ++r) {
      for (size_t m = 0; m < 12; ++m)
        if (text(w.tab_history->cal_table, static_cast<int>(r), static_cast<int>(m) + 1).toStdString() !=
            appcore::cal_cell(cal[r].months[m]).text)
          return "calendar month " + std::to_string(m + 1);
      if (text(w.tab_history->cal_table, static_cast<int>(r), 13).toStdString() != appcore::cal_cell(cal[r].total).text)
        return "calendar total";
    }
    std::array<std::string, 12> months;
    std::array<std::string, 7> days;
    for (int m = 1; m <= 12; ++m) months[static_cast<size_t>(m - 1)] = i18n::t("hist.monthfull." + std::to_string(m));
    for (int d = 0; d < 7; ++d) days[static_cast<size_t>(d)] = i18n::t("hist.day." + std::to_string(d));
    const auto list = appcore::day_list_rows(daily, appcore::count_map(sums.trades_per_day),
                                             w.tab_history->_month_collapsed, appcore::local_today(), months, days);
    if (w.tab_history->day_table->rowCount() != static_cast<int>(list.size())) return "day list rows";
    for (size_t r = 0; r < list.size(); ++r)
      for (int c = 0; c < 3; ++c)
        if (text(w.tab_history->day_table, static_cast<int>(r), c).toStdString() != list[r].cells[static_cast<size_t>(c)].text)
          return "day list row " + std::to_string(r);
    const auto curve = appcore::build_equity_curve(*appcore::_load_equity_history_cached(), cache["trades"], w._last_balance);
    if (curve.source != appcore::CurveSource::curve) return "no curve";
    const auto faces = appcore::headline_faces(curve.curve, appcore::curve_headline(curve.curve));
    for (auto [label, face] : {std::pair{w.tab_stats->lbl_eq_current, faces.current}, {w.tab_stats->lbl_eq_maxdd, faces.maxdd},
                               {w.tab_stats->lbl_eq_recovery, faces.recovery}, {w.tab_stats->lbl_eq_return, faces.ret}})
      if (label->text().toStdString() != face.text) return "headline " + face.text;
    return {};
  }

  double balance = 1500.0;
};

TEST_F(HistoryRefresh, FiguresOffTheThreadEqualTheReferenceAcrossAClose) {
  ASSERT_TRUE(appcore::_config_save({{"starting_capital", 1000.0}}));
  json snaps = json::array();
  for (int i = 0; i < 400; ++i)
    snaps.push_back({{"ts", day(-40 + i / 10) + "T1" + std::to_string(i % 10) + ":00:00"},
                     {"balance", 1000.0 + i},
                     {"unrealized", 0.0},
                     {"equity", 1000.0 + (i % 37) * 3 - (i == 250 ? 200 : 0)}});
  use_snapshots(snaps);
  write("cash_flow_events.json", json::array({{{"ts", day(-20) + "T08:00:00"}, {"amount", 250.0}}}));
  json closes = json::array();
  for (int i = 0; i < 300; ++i)
    closes.push_back(closed(std::to_string(i), day(-400 + i) + "T12:00:00", (i % 4 == 0) ? -3.5 + i * 0.01 : 1.25));
  write_pnl(closes);

  auto w = make_window();
  w->tab_stats->resize(1400, 1200);
  w->tab_history->resize(1400, 900);
  std::string last;
  ASSERT_TRUE(eventually([&] { return (last = mismatch(*w)).empty(); })) << last;
  EXPECT_EQ(text(w->tab_stats->table, 4, 3), "300");
  const appcore::PnlBookPtr first = w->pnl_book_;

  // A close booked between two refreshes, a loss today.
  closes.push_back(closed("300", day(0) + "T09:30:00", -12.5));
  write_pnl(closes);
  w->_refresh();
  ASSERT_TRUE(eventually([&] { return w->pnl_book_ != first && (last = mismatch(*w)).empty(); })) << last;
  EXPECT_EQ(text(w->tab_stats->table, 4, 3), "301");
  EXPECT_EQ(text(w->tab_stats->table, 0, 1), "-12.5000");
  EXPECT_EQ(w->pnl_book_->trades().size(), 301u);
  EXPECT_EQ(w->pnl_book_->raw_count, 301u);
}

TEST_F(HistoryRefresh, EveryTabReadsTheRecordsTheSameWay) {
  ASSERT_TRUE(appcore::_config_save({{"starting_capital", 1000.0}}));
  support::LogCapture logs;
  const std::string today = day(0);
  write_pnl(json::array({closed("1", today + "T08:00:00", 10.0), closed("2", today + "T09:00:00", "-7.25"),
                         closed("3", today + "T10:00:00", "abc"), json("no record")}));
  // A cash flow that reads as "nan" leaves the rest of the figures standing.
  write("cash_flow_events.json", json::array({{{"ts", day(-400) + "T08:00:00"}, {"amount", "nan"}},
                                              {{"ts", day(-400) + "T08:00:00"}, {"amount", 5.0}}}));

  auto w = make_window();
  ASSERT_TRUE(eventually([&] { return text(w->tab_stats->table, 4, 1) != "<none>" && w->tab_history->cal_table->rowCount() == 1; }));
  // The statistics: both readable closes, the text one included.
  EXPECT_EQ(text(w->tab_stats->table, 4, 1), "+2.7500");
  EXPECT_EQ(text(w->tab_stats->table, 4, 3), "2");
  EXPECT_EQ(text(w->tab_stats->table, 0, 1), "+2.7500");
  // The day list: today holds the same two closes.
  int today_row = -1;
  for (size_t i = 0; i < w->tab_history->_row_meta.size(); ++i)
    if (w->tab_history->_row_meta[i].day == today) today_row = static_cast<int>(i);
  ASSERT_GE(today_row, 0);
  EXPECT_EQ(text(w->tab_history->day_table, today_row, 1), "2");
  EXPECT_EQ(text(w->tab_history->day_table, today_row, 2), "+2.7500 USDT");
  // The calendar: this month and this year made +2.75, on the capital and the readable deposit.
  const int month = std::stoi(today.substr(5, 2));
  EXPECT_EQ(text(w->tab_history->cal_table, 0, month), "+0.3%\n+$3");
  EXPECT_EQ(text(w->tab_history->cal_table, 0, 13), "+0.3%\n+$3");
  // The dashboard reads them alike.
  EXPECT_EQ(w->_trades_per_day[today], 2);

  // One warning for each file, also across further refreshes.
  w->_refresh();
  QSignalSpy spy(w->tab_stats, &app::StatsTab::refreshed);
  ASSERT_TRUE(spy.wait(60000));
  EXPECT_EQ(logs.count("2 closed trade record(s) cannot be read"), 1u);
  EXPECT_EQ(logs.count("cash_flow_events.json: 1 event(s) cannot be read"), 1u);
}

// The statistics' worked example: the capital comes from the history as read, whichever of
// the history read and a refresh comes first.
TEST_F(HistoryRefresh, StartingCapitalIsDerivedFromTheReadHistoryOnly) {
  struct Case {
    const char* name;
    double wallet;
    double booked;
    std::optional<double> stored_before;
    int early;  // 0: nothing; 1: the views refreshed at once; 2: a second sync asked at once
    std::optional<double> stored_after;
    const char* overall_pct;
  } cases[] = {
      {"worked example", 1200, 150, std::nullopt, 0, 1050.0, "+14.29%"},
      {"refresh before the read", 1200, 150, std::nullopt, 1, 1050.0, "+14.29%"},
      {"sync asked again at once", 1200, 150, std::nullopt, 2, 1050.0, "+14.29%"},
      {"more booked than the wallet holds", 500, 600, std::nullopt, 1, std::nullopt, "+0.00%"},
      {"whole wallet stored before", 1200, 150, 1200.0, 0, 1050.0, "+14.29%"},
      {"a capital that fits the history", 1150, 150, 1000.0, 0, 1000.0, "+15.00%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    appcore::forget_starting_capital();
    std::filesystem::remove(env->data() / "config.json");
    if (c.stored_before) {
      ASSERT_TRUE(appcore::_config_save({{"starting_capital", *c.stored_before}}));
    }
    write_pnl(json::array({closed("1", day(-3) + "T10:00:00", c.booked)}));
    use_snapshots(json::array());
    balance = c.wallet;
    auto w = make_window();
    if (c.early == 1) w->_refresh_pnl_ui();
    if (c.early == 2) w->_refresh();
    ASSERT_TRUE(eventually([&] { return text(w->tab_stats->table, 4, 2) == c.overall_pct; }))
        << text(w->tab_stats->table, 4, 2).toStdString();
    QSignalSpy cal(w->tab_history, &app::HistoryTab::calendar_refreshed);
    w->_refresh();
    ASSERT_TRUE(cal.wait(60000));
    EXPECT_EQ(stored_capital(), c.stored_after);
    EXPECT_EQ(text(w->tab_stats->table, 4, 2), c.overall_pct);
  }
}

}  // namespace
}  // namespace window_test
