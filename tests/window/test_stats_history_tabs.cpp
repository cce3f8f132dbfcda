// The statistics and history tabs on the offscreen platform: the period table's cells, the
// drawdown toggle, the equity curve and its hover, the return calendar and the day list's
// folding across refreshes.
#include <QLineSeries>
#include <QSignalSpy>
#include <QTest>

#include "app/tabs/chart_items.h"
#include "app/tabs/history_tab.h"
#include "app/tabs/stats_tab.h"
#include "appcore/constants.h"
#include "appcore/settings_store.h"
#include "window_support.h"

namespace window_test {
namespace {

using common::json;

// The closing time doubles as the order id, so two trades given the same time would share an id.
// Each list built here uses distinct times.
json trade(double pnl, const std::string& closed_at) {
  return {{"order_id", closed_at}, {"symbol", "AAA_USDT"}, {"pnl", pnl}, {"closed_at", closed_at}};
}

// The sources are lambdas that capture the fixture and read today and snapshots when called. A
// test can therefore replace either value in its body, and the tab sees it the next time it asks.
// The wallet and cash flow sources stay at zero and empty, so the expected figures come from the
// trades, snapshots and starting capital alone.
class StatsHistoryTabs : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    appcore::forget_starting_capital();
    // This 1000 is the base behind the expected percentages, such as +10 overall giving +1.00%.
    // Changing it breaks the period table and the calendar.
    ASSERT_TRUE(appcore::_config_save({{"starting_capital", 1000.0}}));
    sources.today = [this] { return today; };
    sources.wallet = [] { return 0.0; };
    sources.equity_history = [this] { return snapshots; };
    sources.cash_flow_events = [] { return json::array(); };
  }
  void TearDown() override {
    appcore::forget_starting_capital();
    WindowFixture::TearDown();
  }
  // The tab is shown because isVisible() on a child is true only when its parents are visible too.
  // The fixed size gives the plot a real width, which the thinning test measures.
  std::unique_ptr<app::StatsTab> stats_tab() {
    auto t = std::make_unique<app::StatsTab>();
    t->set_sources(sources);
    t->resize(1400, 1200);
    t->show();
    return t;
  }
  // The spy must exist before update() so that it hears the signal. QSignalSpy::wait() counts only
  // emissions that arrive while it waits, so refreshed has to come through the event loop after
  // update() returns. A timeout of ten seconds yields false, hence the ASSERT_TRUE around the
  // calls.
  bool refresh(app::StatsTab& t, const json& cache, double balance = 0.0) {
    QSignalSpy spy(&t, &app::StatsTab::refreshed);
    t.update(cache, balance);
    return spy.wait(10000);
  }

  // A fixed day keeps the today, week and month rows independent of the real clock.
  std::string today = "2026-04-08";  // a Wednesday
  appcore::EquityList snapshots = std::make_shared<const appcore::SnapshotList>(json::array());
  appcore::StatsSources sources;
};

TEST_F(StatsHistoryTabs, PeriodTableTextAndColourPerCell) {
  auto t = stats_tab();
  // The December trade lies outside the day, week and month, so it shows up only in the overall
  // row and in the base for today: 1000 + 10 - 3 = 1007, and 3 / 1007 gives +0.30%.
  const json cache = {{"trades", json::array({trade(10, "2025-12-20T10:00:00"), trade(-3, "2026-04-02T09:00:00"),
                                              trade(5, "2026-04-08T10:00:00"), trade(-2, "2026-04-08T11:00:00")})}};
  ASSERT_TRUE(refresh(*t, cache));
  const std::string G(appcore::GREEN), R(appcore::RED), Y(appcore::YELLOW), M(appcore::MUTED), W("#eaecef");
  // Expected values by row and column. Column 7 is gains over losses: 5 / 2 today, 5 / 5 for the
  // month, 15 / 5 overall. Column 11 today matches the mean over the population standard deviation
  // of +5 and -2: 1.5 / 3.5 = 0.43.
  struct Cell {
    int row, col;
    const char* text;
    std::string colour;
  } cells[] = {
      // Today: +5 and -2 on a base of 1000 + 7 closed before.
      {0, 0, "", W}, {0, 1, "+3.0000", G}, {0, 2, "+0.30%", G}, {0, 3, "2", W}, {0, 4, "50.0%", G},
      {0, 5, "+5.0000", G}, {0, 6, "-2.0000", R}, {0, 7, "2.50", G}, {0, 8, "-2.0000", R}, {0, 9, "+5.0000", G},
      {0, 10, "-2.0000", R}, {0, 11, "0.43", Y}, {0, 12, "+1.5000", G}, {0, 13, "1 trades", M}, {0, 14, "—", M},
      // The week (from Monday 04-06) holds the same two trades.
      {1, 1, "+3.0000", G},
      // The month: -3, +5, -2 nets zero.
      {2, 1, "+0.0000", M}, {2, 2, "+0.00%", M}, {2, 4, "33.3%", R}, {2, 7, "1.00", R}, {2, 8, "-3.0000", R},
      // Overall, on the starting capital.
      {4, 0, "", Y}, {4, 1, "+10.0000", G}, {4, 2, "+1.00%", G}, {4, 7, "3.00", G}, {4, 9, "+10.0000", G},
  };
  for (const auto& c : cells) {
    QTableWidgetItem* item = t->table->item(c.row, c.col);
    ASSERT_NE(item, nullptr) << c.row << "," << c.col;
    // Column 0 holds the translated period name, so its text in the list is left empty and only
    // its colour is compared here. Rows 0 and 4 have their names checked below.
    if (c.col > 0) {
      EXPECT_EQ(item->text().toStdString(), c.text) << c.row << "," << c.col;
    }
    // QColor::name() returns lower-case "#rrggbb", so the expected colours must be written in that
    // form to match.
    EXPECT_EQ(item->foreground().color().name().toStdString(), c.colour) << c.row << "," << c.col;
  }
  EXPECT_EQ(t->table->item(0, 0)->text(), tq("stats.period.today"));
  EXPECT_EQ(t->table->item(4, 0)->text(), tq("stats.period.overall"));
  // The overall row is set apart by bold type, its own background and a greater height; rows 3 and
  // 0 serve as the plain contrast.
  EXPECT_TRUE(t->table->item(4, 3)->font().bold());
  EXPECT_FALSE(t->table->item(3, 3)->font().bold());
  EXPECT_EQ(t->table->item(4, 3)->background().color().name(), "#12172a");
  EXPECT_EQ(t->table->rowHeight(4), 48);
  EXPECT_EQ(t->table->rowHeight(0), 44);
}

TEST_F(StatsHistoryTabs, DrawdownToggleHidesThePanelAcrossRefreshes) {
  auto t = stats_tab();
  EXPECT_TRUE(t->btn_chart_toggle->isChecked());
  EXPECT_TRUE(t->dd_view->isVisible());
  t->btn_chart_toggle->click();
  EXPECT_FALSE(t->dd_view->isVisible());
  EXPECT_EQ(t->btn_chart_toggle->text(), tq("stats.equity_only"));
  // With the lower panel hidden the spacing must go as well, or a gap would remain under the
  // equity curve.
  EXPECT_EQ(t->_canvas->layout()->spacing(), 0);
  // The snapshots are empty here, so the curve has to come from the trades, and it takes two of
  // them: a single trade shows the not-enough-data text instead. The balance of 1003 is the
  // capital plus both results.
  const json cache = {{"trades", json::array({trade(1, "2026-04-07T10:00:00"), trade(2, "2026-04-08T10:00:00")})}};
  ASSERT_TRUE(refresh(*t, cache, 1003));
  EXPECT_FALSE(t->dd_view->isVisible());
  EXPECT_GT(t->equity_line->count(), 0);
  t->btn_chart_toggle->click();
  EXPECT_TRUE(t->dd_view->isVisible());
  EXPECT_EQ(t->btn_chart_toggle->text(), tq("stats.equity_dd"));
  EXPECT_GT(t->_canvas->layout()->spacing(), 0);
}

TEST_F(StatsHistoryTabs, LongHistoryIsThinnedForDrawingAndHoverFindsEveryPoint) {
  json list = json::array();
  for (int i = 0; i < 15000; ++i) {
    // Date and time are split by plain integer arithmetic, so no time zone or clock change can
    // shift a point. The remainder stays below 86400, which keeps QTime::addSecs() from wrapping
    // past midnight.
    const long long s = 1775000000LL + 30LL * i;  // every 30 seconds
    const int day = static_cast<int>(s / 86400), sec = static_cast<int>(s % 86400);
    const std::string date = QDate(1970, 1, 1).addDays(day).toString("yyyy-MM-dd").toStdString();
    const std::string time = QTime(0, 0).addSecs(sec).toString("HH:mm:ss").toStdString();
    // A sawtooth from 1000 to 1699 with one dip: point 9000 would be 1600 and drops to 600, while
    // its neighbours stay near 1600. Thinning that merely took every nth point could lose it.
    list.push_back({{"ts", date + "T" + time}, {"equity", 1000.0 + (i % 700) - (i == 9000 ? 1000 : 0)}});
  }
  snapshots = std::make_shared<const appcore::SnapshotList>(list);
  auto t = stats_tab();
  ASSERT_TRUE(refresh(*t, {{"trades", json::array()}}));
  // The full series is kept beside the thinned lines, so hovering can still reach points that are
  // not drawn.
  EXPECT_EQ(t->_eq_equity.size(), 15000u);
  // No line gets more points than the plot has pixels across.
  const int columns = static_cast<int>(t->_ax->plotArea().width());
  // Guards the two bounds below: without a laid-out plot the column count would say nothing.
  ASSERT_GT(columns, 100);
  EXPECT_LE(t->equity_line->count(), columns);
  EXPECT_LE(t->dd_line->count(), columns);
  // The deepest point survives the thinning, in the curve and in the drawdown.
  double lowest = 1e9, deepest = 0;
  for (const QPointF& p : t->equity_line->points()) lowest = std::min(lowest, p.y());
  for (const QPointF& p : t->dd_line->points()) deepest = std::min(deepest, p.y());
  // 9000 % 700 is 600, so the low is exactly 600. The exact comparison holds only if thinning
  // picks existing points; averaging neighbours would raise the low.
  EXPECT_EQ(lowest, 1000.0 + (9000 % 700) - 1000);
  EXPECT_EQ(deepest, *std::min_element(t->_eq_dd_pct.begin(), t->_eq_dd_pct.end()));
  EXPECT_EQ(t->lbl_eq_peak->text(), "Peak: $1699.00");
  EXPECT_TRUE(t->lbl_eq_maxdd->text().startsWith("Max DD: -"));

}

TEST_F(StatsHistoryTabs, HoverNamesThePointUnderThePointer) {
  // Drawdown is measured from the highest equity so far: 80 against 100 is -20.0% and 90 against
  // 100 is -10.0%. The last point sets a new high and ends the drawdown.
  snapshots = std::make_shared<const appcore::SnapshotList>(
      json::array({{{"ts", "2026-04-01T10:00:00"}, {"equity", 100.0}},
                   {{"ts", "2026-04-01T11:00:00"}, {"equity", 80.0}},
                   {{"ts", "2026-04-01T12:00:00"}, {"equity", 90.0}},
                   {{"ts", "2026-04-01T13:00:00"}, {"equity", 120.0}}}));
  auto t = stats_tab();
  ASSERT_TRUE(refresh(*t, {{"trades", json::array()}}));
  // Lets pending layout work finish, since the positions below are mapped from the plot's current
  // geometry.
  QApplication::processEvents();
  // Goes from data values to chart, then scene, then view coordinates, the system _on_hover()
  // expects. dy moves the pointer off the curve in pixels.
  auto view_pos = [&](size_t i, double dy) {
    QPointF at = t->_ax->mapToPosition({t->_eq_x[i], t->_eq_equity[i]}, t->equity_line);
    return t->eq_view->mapFromScene(t->_ax->mapToScene(at + QPointF(0, dy)));
  };
  // The height of the pointer plays no part.
  t->_on_hover(view_pos(1, -30));
  ASSERT_NE(t->_hover_ann, nullptr);
  EXPECT_EQ(t->_hover_ann->text(), "01-04 11:00\nEquity: $80.00\nDD: -20.0%");
  t->_on_hover(view_pos(2, 0));
  EXPECT_EQ(t->_hover_ann->text(), "01-04 12:00\nEquity: $90.00\nDD: -10.0%");
  // Outside the upper panel the last box stays.
  t->_on_hover(QPointF(-50, -50));
  EXPECT_EQ(t->_hover_ann->text(), "01-04 12:00\nEquity: $90.00\nDD: -10.0%");
  // Recovery is in days with one decimal. The new high comes three hours after the old peak, 0.125
  // days, shown as 0.1.
  EXPECT_EQ(t->lbl_eq_recovery->text(),
            QString::fromStdString(i18n::t("stats.recovery_line",
                                           {{"rec", i18n::t("stats.days", {{"v", std::string("0.1")}})}})));
}

TEST_F(StatsHistoryTabs, OneTradeShowsTheNotEnoughDataText) {
  auto t = stats_tab();
  ASSERT_TRUE(refresh(*t, {{"trades", json::array({trade(1, "2026-04-08T10:00:00")})}}));
  EXPECT_TRUE(t->not_enough->isVisible());
  EXPECT_EQ(t->not_enough->text(), tq("stats.not_enough_trades"));
  EXPECT_EQ(t->lbl_eq_current->text(), "Equity: —");
  EXPECT_EQ(t->equity_line->count(), 0);
}

// ---- history tab ----

class HistoryTabs : public StatsHistoryTabs {
 protected:
  std::unique_ptr<app::HistoryTab> history_tab() {
    auto h = std::make_unique<app::HistoryTab>();
    h->set_sources(sources);
    h->resize(1400, 900);
    h->show();
    return h;
  }
  // _row_meta runs parallel to the table rows, so its index is also the row number.
  static QStringList headers(app::HistoryTab& h) {
    QStringList out;
    for (size_t i = 0; i < h._row_meta.size(); ++i)
      if (h._row_meta[i].header) out << h.day_table->item(static_cast<int>(i), 0)->text().trimmed();
    return out;
  }
  // Rows shift with every fold, so tests look the header up again before each use. A month that is
  // not listed gives -1.
  static int header_row(app::HistoryTab& h, const std::string& month) {
    for (size_t i = 0; i < h._row_meta.size(); ++i)
      if (h._row_meta[i].header && h._row_meta[i].month == month) return static_cast<int>(i);
    return -1;
  }
  QString month_name(int m) { return QString::fromStdString(i18n::t("hist.monthfull." + std::to_string(m))); }
};

TEST_F(HistoryTabs, DayListFoldsAndNewMonthsStartFoldedAcrossRefreshes) {
  today = "2026-03-10";
  auto h = history_tab();
  json daily = {{"2026-01-05", 1.0}, {"2026-02-05", -1.0}};
  json counts = {{"2026-01-05", 1}, {"2026-02-05", 1}};
  h->update(daily, counts);
  // March has no P&L and shows open; February (newest with P&L) open; January shut.
  EXPECT_EQ(headers(*h), (QStringList{"▼  " + month_name(3) + " 2026", "▼  " + month_name(2) + " 2026",
                                      "▶  " + month_name(1) + " 2026"}));
  // March shows its header and days 1 to 10, up to today; February its header and 28 days; January
  // only its header: 41 rows.
  EXPECT_EQ(h->day_table->rowCount(), 1 + 10 + 1 + 28 + 1);

  // A click on a day row changes nothing; on a header it folds, a second click unfolds.
  h->_on_cell_clicked(1, 0);
  EXPECT_EQ(h->day_table->rowCount(), 41);
  // Emitting the table's own signal also tests its connection to the tab, which a direct call to
  // _on_cell_clicked() bypasses. Folding removes February's 28 days: 41 - 28 = 13.
  h->day_table->cellClicked(header_row(*h, "2026-02"), 0);
  EXPECT_EQ(h->day_table->rowCount(), 13);
  EXPECT_TRUE(headers(*h)[1].startsWith("▶"));
  h->day_table->cellClicked(header_row(*h, "2026-02"), 0);
  EXPECT_EQ(h->day_table->rowCount(), 41);
  // A row beyond the end of the table must be ignored.
  h->_on_cell_clicked(999, 0);
  EXPECT_EQ(h->day_table->rowCount(), 41);

  // Second refresh: March gets P&L and starts open; February keeps its open flag.
  daily["2026-03-02"] = 2.0;
  counts["2026-03-02"] = 1;
  h->update(daily, counts);
  // True means folded. January was never clicked and stays shut; February was folded and unfolded
  // again, so it is open.
  EXPECT_EQ(h->_month_collapsed, (appcore::Collapsed{{"2026-01", true}, {"2026-02", false}, {"2026-03", false}}));
  // Folding March holds through the next refresh.
  h->day_table->cellClicked(header_row(*h, "2026-03"), 0);
  h->update(daily, counts);
  EXPECT_TRUE(headers(*h)[0].startsWith("▶"));
  EXPECT_EQ(h->day_table->rowCount(), 1 + 1 + 28 + 1);
  // Header and day row looks.
  const int feb = header_row(*h, "2026-02");
  EXPECT_EQ(h->day_table->item(feb, 0)->background().color().name(), "#1a1f26");
  EXPECT_EQ(h->day_table->item(feb, 2)->text(), "-1.0000 USDT");
  EXPECT_EQ(h->day_table->item(feb, 2)->foreground().color().name().toStdString(), std::string(appcore::RED));
}

// By keyboard: the day list is one Tab stop; Enter or Space on a month's row folds it and the
// keyboard stays on that row; a day row does nothing.
TEST_F(HistoryTabs, MonthsFoldByKeyboard) {
  today = "2026-03-10";
  auto h = history_tab();
  h->activateWindow();
  // Qt gives keyboard focus only to a widget in the active window, so the hasFocus() check and the
  // key presses depend on this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(h.get()));
  h->update({{"2026-01-05", 1.0}, {"2026-02-05", -1.0}}, {{"2026-01-05", 1}, {"2026-02-05", 1}});
  ASSERT_EQ(h->day_table->rowCount(), 41);
  EXPECT_EQ(h->day_table->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  // With this on, Tab would walk from cell to cell and the list would no longer be a single stop.
  EXPECT_FALSE(h->day_table->tabKeyNavigation());
  h->day_table->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(h->day_table->hasFocus());
  h->day_table->setCurrentCell(header_row(*h, "2026-02"), 0);
  QTest::keyClick(h->day_table, Qt::Key_Return);
  EXPECT_EQ(h->day_table->rowCount(), 13);
  // Folding changes the row count, yet the current row must still be the header, or the next key
  // press would act on another row.
  EXPECT_EQ(h->day_table->currentRow(), header_row(*h, "2026-02"));
  QTest::keyClick(h->day_table, Qt::Key_Space);
  EXPECT_EQ(h->day_table->rowCount(), 41);
  // Down to the first day row of February: Enter folds nothing.
  QTest::keyClick(h->day_table, Qt::Key_Down);
  // Key_Enter is the keypad key, distinct from the Key_Return used above.
  QTest::keyClick(h->day_table, Qt::Key_Enter);
  EXPECT_EQ(h->day_table->rowCount(), 41);
  // January, folded at first, opens.
  ASSERT_TRUE(headers(*h)[2].startsWith("▶"));
  h->day_table->setCurrentCell(header_row(*h, "2026-01"), 0);
  QTest::keyClick(h->day_table, Qt::Key_Return);
  EXPECT_TRUE(headers(*h)[2].startsWith("▼"));
  EXPECT_GT(h->day_table->rowCount(), 41);
}

TEST_F(HistoryTabs, CalendarCellsOnTheStartingCapital) {
  auto h = history_tab();
  // One spy serves both refreshes, because each wait() asks for a new emission.
  QSignalSpy spy(h.get(), &app::HistoryTab::calendar_refreshed);
  h->update({{"2026-01-05", 1.0}, {"2026-02-05", -1.0}}, {{"2026-01-05", 1}, {"2026-02-05", 1}});
  ASSERT_TRUE(spy.wait(10000));
  ASSERT_EQ(h->cal_table->rowCount(), 1);
  // One year row of 64 pixels plus 30 for the header; without rows only the 30 remain.
  EXPECT_EQ(h->cal_table->height(), 64 + 30);
  EXPECT_EQ(h->cal_table->item(0, 0)->text(), "2026");
  // Column 0 is the year, 1 to 12 are the months and 13 is the year's total. January is 1 / 1000,
  // and its gain raises February's base to 1001.
  EXPECT_EQ(h->cal_table->item(0, 1)->text(), "+0.1%\n+$1");
  EXPECT_EQ(h->cal_table->item(0, 2)->text(), "-0.1%\n$-1");  // -1 / 1001
  EXPECT_EQ(h->cal_table->item(0, 2)->foreground().color().name().toStdString(), std::string(appcore::RED));
  EXPECT_EQ(h->cal_table->item(0, 3)->text(), "—");
  // +1 and -1 cancel out, and a zero total carries a plus sign. March, with no result at all,
  // shows a dash instead.
  EXPECT_EQ(h->cal_table->item(0, 13)->text(), "+0.0%\n+$0");
  EXPECT_TRUE(h->cal_table->item(0, 13)->font().bold());

  // An empty history: no rows, the day list still shows today.
  h->update(json::object(), json::object());
  ASSERT_TRUE(spy.wait(10000));
  EXPECT_EQ(h->cal_table->rowCount(), 0);
  EXPECT_EQ(h->cal_table->height(), 30);
  // One header and one day: with no history the list holds only today, not the days since the
  // first of the month.
  EXPECT_EQ(h->day_table->rowCount(), 2);
}

}  // namespace
}  // namespace window_test
