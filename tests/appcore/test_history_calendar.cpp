// The history tab's figures: monthly and yearly returns on the balance at their start, the
// calendar cell texts, and the day list with its folded months.
#include <gtest/gtest.h>

#include "appcore/constants.h"
#include "appcore/history_calendar.h"

namespace {

using appcore::CalValue;
using appcore::DayMap;
using appcore::json;

struct CalendarTest : ::testing::Test {
  appcore::BeginBalanceContext ctx;
  std::vector<appcore::CalendarRow> rows(const DayMap& daily, double cur_bal = 0.0) {
    ctx.trades = json::array();
    for (const auto& [d, p] : daily) ctx.trades.push_back({{"closed_at", d}, {"pnl", p}});
    return appcore::calendar_rows(daily, ctx, cur_bal);
  }
};

TEST_F(CalendarTest, MonthsAndYearOnTheStableBalance) {
  ctx.manual_start_capital = 1000.0;
  const DayMap daily{{"2026-01-10", 50.0}, {"2026-02-03", -20.0}};
  auto r = rows(daily);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].year, 2026);
  EXPECT_EQ(r[0].months[0]->pct, 5.0);
  EXPECT_EQ(r[0].months[1]->pct, -1.9);  // -20 / 1050
  EXPECT_EQ(r[0].total.pct, 3.0);
  EXPECT_EQ(r[0].total.usd, 30.0);
  for (size_t m = 2; m < 12; ++m) EXPECT_FALSE(r[0].months[m].has_value()) << m;

  // A deposit counts from the month after its day; one on the month's first day does not.
  ctx.cash_flow_events = json::array({{{"ts", "2026-01-20T10:00:00"}, {"amount", 500}}});
  r = rows(daily);
  EXPECT_EQ(r[0].months[0]->pct, 5.0);
  EXPECT_EQ(r[0].months[1]->pct, -1.3);  // -20 / 1550
  EXPECT_EQ(r[0].total.pct, 3.0);
  ctx.cash_flow_events = json::array({{{"ts", "2026-02-01T00:00:00"}, {"amount", 500}}});
  EXPECT_EQ(rows(daily)[0].months[1]->pct, -1.9);
}

TEST_F(CalendarTest, YearsWithoutClosingDaysGetNoRow) {
  ctx.manual_start_capital = 1000.0;
  auto r = rows({{"2027-05-01", 1.0}, {"2025-03-01", 2.0}});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].year, 2025);
  EXPECT_EQ(r[1].year, 2027);
  EXPECT_TRUE(rows({}).empty());
  // A month that nets exactly zero has a value.
  r = rows({{"2026-06-01", 2.5}, {"2026-06-02", -2.5}});
  ASSERT_TRUE(r[0].months[5].has_value());
  EXPECT_EQ(r[0].months[5]->pct, 0.0);
}

TEST_F(CalendarTest, CurrentBalanceLessWhatWasRealisedSince) {
  // No capital, no snapshots: the base is the balance now less the P&L since the start.
  auto r = rows({{"2026-01-15", 60.0}, {"2026-03-15", 40.0}}, 1100.0);
  EXPECT_EQ(r[0].months[0]->pct, 6.0);  // 60 / 1000
  EXPECT_EQ(r[0].months[2]->pct, 3.8);  // 40 / 1060
  EXPECT_EQ(r[0].total.pct, 10.0);
}

TEST_F(CalendarTest, UnknownBaseGivesNoPercentage) {
  // Nothing gives a balance: no percentage of a floor.
  auto r = rows({{"2026-01-15", 5.0}, {"2026-02-15", -3.0}});
  EXPECT_FALSE(r[0].months[0]->pct.has_value());
  EXPECT_FALSE(r[0].months[1]->pct.has_value());
  EXPECT_FALSE(r[0].total.pct.has_value());
  EXPECT_EQ(r[0].months[1]->usd, -3.0);
  // A balance smaller than what was realised since leaves only the floor as well.
  EXPECT_FALSE(rows({{"2026-01-15", 500.0}}, 400.0)[0].months[0]->pct.has_value());
  // A snapshot taken during the month's first day gives its base.
  ctx.eq_snapshots = json::array({{{"ts", "2026-01-01T18:30:00"}, {"equity", 250.0}}});
  EXPECT_EQ(rows({{"2026-01-15", 5.0}})[0].months[0]->pct, 2.0);
}

TEST_F(CalendarTest, PercentRoundsTiesOnTheExactBinaryValue) {
  ctx.manual_start_capital = 1024.0;  // P&L / 1024 x 100 is exact for these
  // 0.64 / 1024 x 100 = 0.0625 -> 0.1; 2.56 -> 0.25 -> 0.2 (tie to even); 3.84 -> 0.375 -> 0.4.
  auto r = rows({{"2026-01-02", 0.64}});
  EXPECT_EQ(r[0].months[0]->pct, 0.1);
  EXPECT_EQ(rows({{"2026-01-02", 2.56}})[0].months[0]->pct, 0.2);
  EXPECT_EQ(rows({{"2026-01-02", 3.84}})[0].months[0]->pct, 0.4);
}

TEST(CalendarCell, TextAndColour) {
  const std::string green(appcore::GREEN), red(appcore::RED), muted(appcore::MUTED);
  struct Case {
    std::optional<CalValue> v;
    const char* text;
    std::string colour;
  } cases[] = {
      {CalValue{12.3, 45.6}, "+12.3%\n+$46", green},
      {CalValue{-3.2, -12.4}, "-3.2%\n$-12", red},
      {CalValue{-0.0, -0.3}, "+0.0%\n$-0", green},  // a minus zero reads +0.0%
      {CalValue{0.5, -2.0}, "+0.5%\n$-2", green},   // colour follows the percentage
      {CalValue{std::nullopt, 5.0}, "—\n+$5", muted},
      {std::nullopt, "—", muted},
  };
  for (const auto& c : cases) {
    auto cell = appcore::cal_cell(c.v);
    EXPECT_EQ(cell.text, c.text);
    EXPECT_EQ(cell.colour, c.colour) << c.text;
  }
}

// ---- day list ----

const std::array<std::string, 12> kMonths{"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
const std::array<std::string, 7> kDays{"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

std::vector<std::string> texts(const std::vector<appcore::DayListRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.cells[0].text + " | " + r.cells[1].text + " | " + r.cells[2].text);
  return out;
}

TEST(DayList, EveryDayNewestFirstUnderItsMonth) {
  const DayMap daily{{"2026-02-27", 1.5}, {"2026-03-02", -2.0}, {"2026-03-09", 4.0}};
  const appcore::CountMap counts{{"2026-02-27", 1}, {"2026-03-02", 2}};
  auto rows = appcore::day_list_rows(daily, counts, {}, "2026-03-03", kMonths, kDays);
  EXPECT_EQ(texts(rows), (std::vector<std::string>{
                             "  ▼  March 2026 | 2 | -2.0000 USDT",
                             "Tu 3 Mar | — | —",
                             "Mo 2 Mar | 2 | -2.0000 USDT",
                             "Su 1 Mar | — | —",
                             "  ▼  February 2026 | 1 | +1.5000 USDT",
                             "Sa 28 Feb | — | —",
                             "Fr 27 Feb | 1 | +1.5000 USDT",
                         }));
  EXPECT_EQ(rows[0].cells[2].colour, std::string(appcore::RED));
  EXPECT_EQ(rows[1].cells[0].colour, std::string(appcore::MUTED));
  EXPECT_EQ(rows[2].cells[0].colour, "#eaecef");
  EXPECT_EQ(rows[2].cells[2].colour, std::string(appcore::RED));
  // A folded month shows its header only, with every day still counted.
  rows = appcore::day_list_rows(daily, counts, {{"2026-03", true}}, "2026-03-03", kMonths, kDays);
  EXPECT_EQ(rows[0].cells[0].text, "  ▶  March 2026");
  EXPECT_EQ(rows[0].cells[1].text, "2");
  EXPECT_EQ(rows[1].cells[0].text, "  ▼  February 2026");
}

TEST(DayList, EmptyHistoryShowsToday) {
  auto rows = appcore::day_list_rows({}, {}, {}, "2026-03-05", kMonths, kDays);
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"  ▼  March 2026 | 0 | +0.0000 USDT", "Th 5 Mar | — | —"}));
  EXPECT_EQ(rows[0].cells[2].colour, std::string(appcore::GREEN));
  // A first day after today lists nothing; one that is no date fails.
  EXPECT_TRUE(appcore::day_list_rows({{"2026-04-01", 1.0}}, {}, {}, "2026-03-05", kMonths, kDays).empty());
  EXPECT_THROW(appcore::day_list_rows({{"2026-13-01", 1.0}}, {}, {}, "2026-03-05", kMonths, kDays),
               std::invalid_argument);
}

TEST(DayList, ZeroDayWithTradesAndMultiByteMonthNames) {
  std::array<std::string, 12> ja;
  for (size_t i = 0; i < 12; ++i) ja[i] = std::to_string(i + 1) + "月です";
  auto rows = appcore::day_list_rows({{"2026-03-05", 0.0}}, {{"2026-03-05", 2}}, {}, "2026-03-05", ja, kDays);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].cells[0].text, "Th 5 3月で");  // three characters, not three bytes
  EXPECT_EQ(rows[1].cells[2].text, "+0.0000 USDT");
  EXPECT_EQ(rows[1].cells[2].colour, "#eaecef");
}

TEST(DayList, SignAndColourAgreeBelowTheFourthDecimal) {
  const std::string green(appcore::GREEN), red(appcore::RED);
  struct Case {
    double pnl;
    const char* text;
    std::string day_colour, month_colour;
  } cases[] = {
      {-0.00004, "-0.0000 USDT", red, red},  // a loss, however small, keeps its minus
      {0.00004, "+0.0000 USDT", green, green},
      {-0.0, "+0.0000 USDT", "#eaecef", green},  // a zero of either sign reads plus
  };
  for (const auto& c : cases) {
    auto rows = appcore::day_list_rows({{"2026-03-05", c.pnl}}, {{"2026-03-05", 1}}, {}, "2026-03-05", kMonths, kDays);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells[2].text, c.text) << c.pnl;
    EXPECT_EQ(rows[0].cells[2].colour, c.month_colour) << c.pnl;
    EXPECT_EQ(rows[1].cells[2].text, c.text) << c.pnl;
    EXPECT_EQ(rows[1].cells[2].colour, c.day_colour) << c.pnl;
  }
}

TEST(DayList, NewMonthsStartFoldedExceptTheNewest) {
  appcore::Collapsed c;
  appcore::apply_default_collapse(c, {{"2026-01-05", 1}, {"2026-02-05", 1}, {"2026-03-05", 1}});
  EXPECT_EQ(c, (appcore::Collapsed{{"2026-01", true}, {"2026-02", true}, {"2026-03", false}}));
  // The user's choices stay; a newer month starts open, the old newest keeps its flag.
  c["2026-03"] = true;
  c["2026-01"] = false;
  appcore::apply_default_collapse(c, {{"2026-01-05", 1}, {"2026-03-05", 1}, {"2026-04-01", 1}});
  EXPECT_EQ(c, (appcore::Collapsed{{"2026-01", false}, {"2026-02", true}, {"2026-03", true}, {"2026-04", false}}));
}

}  // namespace
