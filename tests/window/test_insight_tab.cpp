// The Insight tab on the offscreen platform: a refresh places the figures, the sliders drive
// the forecast, the journey chart answers the pointer, and every text it names fills in.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPen>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/tabs/simulator_tab.h"
#include "appcore/insight_figures.h"
#include "bot/core/engine.h"
#include "i18n/i18n.h"
#include "support/temp_env.h"
#include "window_support.h"

namespace {

namespace fs = std::filesystem;
namespace ins = appcore::insight;
using app::SimulatorTab;

// Texts in English from the language files in the source tree.
struct English {
  // Sets the process-wide folders and language, and has no destructor to undo them. Each test that
  // builds a tab creates this before the tab, because the expected texts are English.
  English() {
    i18n::use_folders(fs::path(HALVO_SOURCE_DIR) / "lang", i18n::flag_dir());
    i18n::set_language("en");
  }
};

// The engine is static, so it is built once and shared by the tests. The snapshot comes back by
// value, so a test may change its fields without touching the engine or another test's figures.
ins::Snapshot defaults_at(double balance) {
  static const bot::Engine e;
  return ins::snapshot_from_engine(e, balance);
}

// A random source that returns 0 whatever bounds it is given, so nothing drawn from it differs
// between runs. It has to be set before show_snapshot, which does the drawing.
ins::Uniform no_noise() {
  return [](double, double) { return 0.0; };
}

// Timers far off, so only the test drives the tab.
SimulatorTab::Timings quiet() { return {3600000, 3600000, 3600000}; }

QString cell(QTableWidget* t, int r, int c) { return t->item(r, c) ? t->item(r, c)->text() : QString("<none>"); }

// Pins the figures for a balance of 600. The margin is 0.1 % of it, $0.60; at leverage 20 the
// position is $12.00; the DCA trigger is ten margins of loss, -$6.00. The largest position holds
// the first margin plus ten additions: 0.60 x 11 x 20 = $132.00.
TEST(InsightTab, ASnapshotFillsTheCardsAndBothTables) {
  window_test::qt_app();
  English en;
  SimulatorTab tab({}, quiet());
  tab.set_uniform(no_noise());
  tab.show_snapshot(defaults_at(600));
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "$0.60");
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_pos), "$12.00");
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_trigger), "-$6.00");
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_maxpos), "$132.00");
  // The eight key figures are read with their captions: "Initial margin: $0.60".
  const std::pair<QWidget*, const char*> cards[] = {
      {tab.kpi_margin, "sim.kpi.init_margin"}, {tab.kpi_pos, "sim.kpi.pos_size"},
      {tab.kpi_trigger, "sim.kpi.dca_trigger"}, {tab.kpi_maxpos, "sim.kpi.max_pos"},
      {tab.fc_kpi_y1, "sim.kpi.after1y"},      {tab.fc_kpi_y3, "sim.kpi.after3y"},
      {tab.fc_kpi_y5, "sim.kpi.after5y"},      {tab.fc_kpi_needed, "sim.kpi.target_capital"}};
  // The accessible name is compared with the caption plus whatever the card shows, so the loop
  // checks the wording for all eight cards without fixing their amounts.
  for (const auto& [card, caption] : cards) {
    auto* value = card->findChild<QLabel*>("kpi_val");
    ASSERT_TRUE(value) << caption;
    QAccessibleInterface* ai = QAccessible::queryAccessibleInterface(value);
    ASSERT_TRUE(ai) << caption;
    EXPECT_EQ(ai->text(QAccessible::Name).toStdString(),
              i18n::t(caption) + ": " + SimulatorTab::kpi_text(card).toStdString());
  }
  // One name is also compared with a literal amount, since the loop takes its expected value from
  // the same card it is checking.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(tab.kpi_margin->findChild<QLabel*>("kpi_val"))->text(QAccessible::Name),
            QString::fromStdString(i18n::t("sim.kpi.init_margin")) + ": $0.60");
  // Each addition costs another $0.60, so DCA 1 brings the margin to $1.20 and the position to
  // $24.00, and DCA 10 brings them to $6.60 and $132.00. The last column is 1 - 1/(n + 1) with a
  // minus sign: -50.0 % after one addition, -90.9 % after ten.
  ASSERT_EQ(tab.dca_table->rowCount(), 10);
  const QStringList row1 = {"DCA 1", "-$6.00", "$0.60", "$1.20", "$24.00", "-50.0% entry"};
  const QStringList row10 = {"DCA 10", "-$60.00", "$0.60", "$6.60", "$132.00", "-90.9% entry"};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(cell(tab.dca_table, 0, c), row1[c]);
    EXPECT_EQ(cell(tab.dca_table, 9, c), row10[c]);
  }
  EXPECT_EQ(tab.dca_table->item(0, 0)->foreground().color(), QColor("#00ff9f"));
  EXPECT_EQ(tab.dca_table->item(9, 0)->foreground().color(), QColor("#ff3b5c"));
  ASSERT_EQ(tab.tp_table->rowCount(), 10);
  EXPECT_EQ(tab.tp_table->height(), 360);
  EXPECT_EQ(cell(tab.tp_table, 0, 0), "T1");
  EXPECT_EQ(cell(tab.tp_table, 0, 1), "+100%");
  // A tier's profit is its percentage of the $0.60 margin, so +100 % is +$0.60 here and the second
  // tier's +200 % is +$1.20.
  EXPECT_EQ(cell(tab.tp_table, 0, 2), "+$0.60");
  EXPECT_EQ(cell(tab.tp_table, 0, 3), "50%");
  EXPECT_EQ(cell(tab.tp_table, 9, 4), QString("█").repeated(19) + "░");
  EXPECT_EQ(tab.risk_bar->value(), tab.lbl_score_num->text().toInt());
  EXPECT_FALSE(tab.lbl_risk_advice->text().isEmpty());
  EXPECT_TRUE(tab.lbl_stress_result->text().contains("300.00")) << tab.lbl_stress_result->text().toStdString();
  EXPECT_TRUE(tab.lbl_conclusie->text().contains("$132.00")) << tab.lbl_conclusie->text().toStdString();
  // One chart entry for each table row. The hover tests index into these two lists.
  EXPECT_EQ(tab._dca_lines.size(), 10u);
  EXPECT_EQ(tab._tp_lines.size(), 10u);

  // A shorter grid replaces every row; a margin of 0 stops at the chart with the load message.
  auto s = defaults_at(600);
  s.max_dca = 2;
  tab.show_snapshot(s);
  EXPECT_EQ(tab.dca_table->rowCount(), 2);
  // The cards are still filled with a margin of 0, and the conclusion label then carries the
  // message. The check for "inf" guards against the result of a division by that margin reaching
  // the text.
  s.margin_pct = 0;
  tab.show_snapshot(s);
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "$0.00");
  EXPECT_EQ(tab.lbl_conclusie->text(),
            QString::fromStdString(i18n::t("sim.load_msg", {{"e", "the margin per trade is 0"}})));
  EXPECT_FALSE(tab.lbl_conclusie->text().contains("inf"));
}

// The balance is captured by reference and asked for again at each refresh, so changing the
// variable is enough. At 1000 the margin is $1.00 and the largest position 1.00 x 11 x 20 =
// $220.00.
TEST(InsightTab, RefreshReadsTheBalanceFromTheWindow) {
  window_test::qt_app();
  English en;
  double balance = 1000;
  SimulatorTab tab([&balance] { return balance; }, quiet());
  tab.refresh();
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "$1.00");
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_maxpos), "$220.00");
  balance = 2000;
  tab.refresh();
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "$2.00");
}

TEST(InsightTab, WithoutABalanceTheSettingsFileIsReadAt600) {
  window_test::qt_app();
  English en;
  // Declared before the tab and the writes to CONFIG_FILE, so it outlives the tab, which reads
  // that file in refresh.
  support::EngineEnv env;
  {
    // The inner block closes the stream, which flushes the text to disk before refresh reads it.
    std::ofstream out(bot::E().CONFIG_FILE);
    out << R"({"margin_pct": 0.5, "leverage": 10, "max_dca": 3, "dca_multiplier": 5})";
  }
  SimulatorTab tab([] { return 0.0; }, quiet());
  tab.refresh();
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "$3.00");
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_pos), "$30.00");
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_trigger), "-$15.00");
  EXPECT_EQ(tab.dca_table->rowCount(), 3);
  {
    // Opening the stream again truncates the file, so margin_pct is now its only key. Clamped from
    // 7 to 1 %, it gives $6.00 on 600.
    std::ofstream out(bot::E().CONFIG_FILE);
    out << R"({"margin_pct": 7})";  // above the engine's 1 %: clamped as the engine would
  }
  tab.refresh();
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "$6.00");
}

TEST(InsightTab, HiddenTabSkipsTheTimerAndShowingRefreshes) {
  window_test::qt_app();
  English en;
  double balance = 1000;
  SimulatorTab tab([&balance] { return balance; }, quiet());
  // The tab has not been shown yet, so this call must leave the placeholder dash in place even
  // though a balance is available.
  tab._refresh_if_visible();
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "—");
  tab.show();
  // Checked straight after show, with no wait and every timer an hour away, so the refresh has to
  // happen while the tab is being shown.
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "$1.00") << "opening the tab refreshes it";
  balance = 3000;
  tab._refresh_if_visible();
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "$3.00");
}

// A window slow to build must not get the tab's first fill in the same turn of the event loop
// as its first paint: the delay counts from the loop, not from the build.
TEST(InsightTab, TheFirstFillCountsFromTheEventLoopNotFromTheBuild) {
  window_test::qt_app();
  English en;
  // Only the middle timing, the delay before the first fill, is short. The tab is never shown, so
  // a refresh on showing cannot supply the figure.
  SimulatorTab tab([] { return 1000.0; }, {3600000, 300, 3600000});
  // qSleep runs no events. A 300 ms timer started in the constructor would therefore be overdue
  // after these 400 ms and fire in the very next turn.
  QTest::qSleep(400);  // the rest of the window's build, longer than the delay
  QCoreApplication::processEvents();
  EXPECT_EQ(SimulatorTab::kpi_text(tab.kpi_margin), "—") << "filled in the first turn of the loop";
  // The delay starts in the turn just processed, so the figure may arrive only after further
  // turns. The 5 s is an upper limit for a slow machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return SimulatorTab::kpi_text(tab.kpi_margin) == "$1.00"; }, 5000));
}

TEST(InsightTab, SlidersDriveTheForecast) {
  window_test::qt_app();
  English en;
  SimulatorTab tab({}, quiet());
  // One slider step is $50, so 12 stands for $600 and 13 for $650. The rate slider counts tenths
  // of a percent, so 29 reads as 2.9 and its maximum of 30 is 3.0 % a day.
  EXPECT_EQ(tab.fc_start.slider->value(), 12);
  EXPECT_EQ(tab.fc_start.label->text(), "$600");
  EXPECT_EQ(tab.fc_rate.slider->maximum(), 30);
  tab._update_fc();
  // The first year is daily compounding at 0.5 %: 600 x 1.005^365 is about 3,705. The same formula
  // over three years would give about 141,000, so the later cards do not simply run it longer.
  EXPECT_EQ(SimulatorTab::kpi_text(tab.fc_kpi_y1), "$3,705");
  EXPECT_EQ(SimulatorTab::kpi_text(tab.fc_kpi_y3), "$20,313");
  EXPECT_EQ(SimulatorTab::kpi_text(tab.fc_kpi_y5), "$42,651");
  EXPECT_EQ(SimulatorTab::kpi_text(tab.fc_kpi_needed), "$19,711");
  EXPECT_TRUE(tab.fc_milestones->text().contains("1j 6m")) << tab.fc_milestones->text().toStdString();
  EXPECT_TRUE(tab.fc_milestones_right->text().contains("1j 11m"));
  EXPECT_FALSE(tab.fc_milestones_right->text().contains("€")) << "one currency sign";

  // From here on _update_fc is not called: moving a slider must by itself update its label and the
  // cards.
  tab.fc_start.slider->setValue(13);
  EXPECT_EQ(tab.fc_start.label->text(), "$650");
  EXPECT_NE(SimulatorTab::kpi_text(tab.fc_kpi_y1), "$3,705");
  // With expenses at 0 there is no target capital to compute, so the label and the card both show
  // a text instead of an amount.
  tab.fc_exp.slider->setValue(0);
  EXPECT_EQ(tab.fc_exp.label->text(), QString::fromStdString(i18n::t("sim.reinvest_all_eur")));
  EXPECT_EQ(SimulatorTab::kpi_text(tab.fc_kpi_needed), QString::fromStdString(i18n::t("sim.reinvest_all")));
  tab.fc_rate.slider->setValue(29);
  EXPECT_EQ(tab.fc_rate.label->text(), QString::fromStdString(i18n::t("sim.fmt.per_day", {{"v", "2.9"}})));
  // The top of every range stays finite on the chart and in the cards.
  tab.fc_start.slider->setValue(tab.fc_start.slider->maximum());
  tab.fc_rate.slider->setValue(tab.fc_rate.slider->maximum());
  tab.fc_extra.slider->setValue(tab.fc_extra.slider->maximum());
  EXPECT_TRUE(SimulatorTab::kpi_text(tab.fc_kpi_y5).endsWith("M"));
  EXPECT_FALSE(SimulatorTab::kpi_text(tab.fc_kpi_y5).contains("inf"));
}

// Line width is how a series shows emphasis: 2.5 under the pointer, 0.7 when dimmed and 0.9 at
// rest.
double width(QLineSeries* s) { return s->pen().widthF(); }

TEST(InsightTab, HoverEmphasisesTheNearestLinesAndLeaveRestores) {
  window_test::qt_app();
  English en;
  SimulatorTab tab({}, quiet());
  tab.set_uniform(no_noise());
  tab.show_snapshot(defaults_at(600));
  ASSERT_EQ(tab._tp_lines.size(), 10u);
  const auto view = tab.journey_view();
  // The vertical tolerance expected here is 2 % of the visible price range. Asserting that it
  // exceeds 1 guarantees that the 0.5 offset used below still hits the line.
  const double y_tol = (view.y1 - view.y0) * 0.02;

  // Near the second tier (well inside the tolerance), far left of its segment.
  ASSERT_GT(y_tol, 1.0);
  tab._on_chart_hover({2, tab._tp_lines[1].info.price - 0.5});
  EXPECT_EQ(width(tab._tp_lines[1].line), 2.5);
  EXPECT_EQ(tab._tp_lines[1].line->opacity(), 1.0);
  // The line's own annotation hides while the hover box gives the same tier's details.
  EXPECT_FALSE(tab._tp_lines[1].ann->isVisible());
  EXPECT_EQ(width(tab._tp_lines[0].line), 0.7);
  EXPECT_EQ(tab._tp_lines[0].line->opacity(), 0.2);
  EXPECT_EQ(tab.tp_hover_text().toStdString(), "T2  |  +200% op margin  |  +$1.20 USDT  |  trail 45%");

  // On the first DCA marker.
  const auto& l = tab._dca_lines[0].info;
  // The box gives the total margin after the addition, 0.60 + 0.60 = $1.20, not the amount added.
  // Marker sizes follow the same scheme as the lines: 13 under the pointer, 7 for the others, 9 at
  // rest.
  tab._on_chart_hover({static_cast<double>(l.x), l.price});
  EXPECT_EQ(tab._dca_lines[0].dot->markerSize(), 13);
  EXPECT_EQ(tab._dca_lines[1].dot->markerSize(), 7);
  EXPECT_EQ(tab.dca_hover_text().toStdString(),
            "DCA 1  |  trigger -6.00 USDT  |  margin $1.20  |  BE shift -50%");

  // Outside every tolerance: lines back to the undimmed look, the boxes stay until leaving.
  tab._on_chart_hover({view.x0 + 1, view.y0 + 0.1});
  EXPECT_EQ(tab._tp_lines[1].line->opacity(), 0.5);
  EXPECT_TRUE(tab._tp_lines[1].ann->isVisible());
  EXPECT_EQ(tab._dca_lines[0].dot->markerSize(), 9);
  EXPECT_FALSE(tab.dca_hover_text().isEmpty());

  // Only leaving the chart clears both boxes. It must also return the lines to their resting width
  // and opacity.
  tab._on_chart_leave();
  EXPECT_TRUE(tab.tp_hover_text().isEmpty());
  EXPECT_TRUE(tab.dca_hover_text().isEmpty());
  for (const auto& e : tab._tp_lines) {
    EXPECT_EQ(width(e.line), 0.9);
    EXPECT_EQ(e.line->opacity(), 0.5);
  }
}

// The other hover test calls the handler directly; this one sends Qt events, so it covers the
// route from the widget to that handler.
TEST(InsightTab, PointerOverTheChartReachesTheHover) {
  window_test::qt_app();
  English en;
  SimulatorTab tab({}, quiet());
  tab.set_uniform(no_noise());
  tab.resize(1200, 900);
  tab.show_snapshot(defaults_at(600));
  tab.show();
  // The chart needs its final geometry before a value can be turned into a pixel, so the size is
  // set and the window exposed first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
  const auto& l = tab._dca_lines[2].info;
  // The marker goes from chart values to chart coordinates, then to the scene, then to a pixel of
  // the view. Rounding to a whole pixel is harmless because the hover works with a tolerance.
  const QPointF scene = tab._chart->mapToScene(tab._chart->mapToPosition({static_cast<double>(l.x), l.price}));
  const QPoint at = tab._canvas->mapFromScene(scene);
  QMouseEvent move(QEvent::MouseMove, at, tab._canvas->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  // A graphics view takes mouse moves through its viewport, while the leave event further down
  // goes to the view itself. sendEvent delivers at once, so the text can be read right after.
  QApplication::sendEvent(tab._canvas->viewport(), &move);
  EXPECT_TRUE(tab.dca_hover_text().startsWith("DCA 3")) << tab.dca_hover_text().toStdString();
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(tab._canvas, &leave);
  EXPECT_TRUE(tab.dca_hover_text().isEmpty());
}

TEST(InsightTab, NamedValuesFillInEveryLanguage) {
  struct K {
    const char* key;
    i18n::Values values;
  };
  // Each key is listed with the values its text may name. A placeholder added to a translation
  // needs its value here as well, or its brace stays in the result.
  const std::vector<K> keyed = {
      {"sim.conclusion", {{"md", 10}, {"im", "0.60"}, {"mm", "6.60"}, {"mp", "132.00"}, {"tl", "6.00"}, {"tp1", "100"}, {"tp1u", "0.60"}}},
      {"sim.load_msg", {{"e", "x"}}},
      {"sim.score_suffix", {{"label", "Low"}}},
      {"sim.rf.buffer", {{"n", "11.4"}, {"s", 8}}},
      {"sim.rf.margin", {{"m", "0.20"}, {"s", 4}}},
      {"sim.rf.leverage", {{"lev", "20"}, {"d", "5.0"}, {"s", 4}}},
      {"sim.rf.grid", {{"g", "5"}, {"d", "5.0"}, {"r", "1.0"}, {"s", 3}}},
      {"sim.rf.maxdca", {{"n", "10"}, {"s", 8}}},
      {"sim.rf.maxtrades", {{"n", "10"}, {"s", 5}}},
      {"sim.rf.mingain", {{"n", "30"}, {"s", 4}}},
      {"sim.stress.summary", {{"cap", "150.00"}, {"buf", "300.00"}, {"nk", "2.0"}, {"np", "4.5"}}},
      {"sim.stress.row", {{"n", 1}, {"loss", "150.00"}, {"pct", "50"}, {"status", "ok"}}},
      {"sim.stress.vulnerable", {{"n", "1.0"}}},
      {"sim.stress.risky", {{"n", "3.0"}}},
      {"sim.stress.moderate", {{"n", "4.5"}}},
      {"sim.stress.ample", {{"n", "9.0"}}},
      {"sim.fmt.per_day", {{"v", "0.5"}}},
      {"sim.fmt.eur_month", {{"v", "3,000"}}},
      {"sim.needed_for", {{"e", "3,000"}, {"r", "0.5"}}},
      {"sim.freedom_line", {{"v", "$19,711"}}},
      {"sim.jc.maxprofit", {{"w", "6.00"}, {"n", 10}}},
      {"sim.chart.compound_title", {{"r", "0.5"}, {"s", "600"}, {"e", "0"}}},
  };
  // A separate layer is switched through the languages, so the process-wide language the other
  // tests rely on stays as it is.
  i18n::Layer layer(fs::path(HALVO_SOURCE_DIR) / "lang", i18n::flag_dir());
  for (const auto& lang : i18n::LANGUAGES) {
    layer.set_language(lang.code);
    for (const auto& k : keyed) {
      const std::string text = layer.t(k.key, k.values);
      // A text equal to its key means the lookup found no translation.
      EXPECT_NE(text, k.key) << lang.code;
      EXPECT_EQ(text.find('{'), std::string::npos) << lang.code << " " << k.key << ": " << text;
      // Amounts are in dollars, so a euro sign left in a translation would put two currencies in
      // one sentence.
      EXPECT_EQ(text.find("€"), std::string::npos) << lang.code << " " << k.key;
    }
  }
}

}  // namespace
