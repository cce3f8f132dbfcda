// Figures of the dashboard, the scanner tab and the full log view, worked out without widgets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/log_view_lines.h"
#include "appcore/pnl_periods.h"
#include "appcore/position_rows.h"
#include "appcore/safe_banner_text.h"
#include "appcore/scan_status.h"
#include "echo_translator.h"
#include "i18n/i18n.h"

namespace {

using common::json;

// Expected colours are spelled out here, so a colour changed in the code under test fails the
// comparison. The plain text colour, #eaecef, is written out where it is expected.
const std::string GREEN = "#00ff9f", RED = "#ff3b5c", BLUE = "#1e80ff", YELLOW = "#f0b90b", MUTED = "#9ba3ae";

using appcore_test::EchoTranslator;

// SetUp installs the echo translator, so expected texts are message keys with their values and do
// not depend on the language files. TearDown goes back to the folder translator, because the
// installed one is global and would otherwise reach later tests in the same process.
class Figures : public ::testing::Test {
 protected:
  void SetUp() override { i18n::install(std::make_shared<EchoTranslator>()); }
  void TearDown() override { i18n::use_folders(i18n::lang_dir(), i18n::flag_dir()); }
};

// Engine settings that apply where a trade record has none of its own. The expected tooltips below
// show what they lead to: ten tiers at 100% steps, tier i trailing by 55 - 5i percent, and DCA
// step n listed at initial margin * 10 * n.
appcore::PositionSettings defaults() {
  appcore::PositionSettings s;
  s.tp_tiers = bot::default_tp_tiers();
  s.max_dca = 10;
  s.dca_multiplier = 10.0;
  return s;
}

// Joins the lines for from..to, both ends included, with newlines between them and none at the
// end, which is the shape of the tooltips. If from is greater than to, the result is empty.
std::string lines(int from, int to, const std::function<std::string(int)>& line) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i > from ? "\n" : "") + line(i);
  return out;
}

// ---- positions table ----

TEST_F(Figures, PositionRowWithItsTradeRecord) {
  // The position supplies prices, margin and profit: 1.23456 unrealised and -0.2 realised add up
  // to 1.03456, shown as +1.0346. A liquidation price of 0 means there is none and gives the muted
  // dashes.
  const json p = {{"symbol", "PEPE_USDT"}, {"openAvgPrice", 0.5}, {"currentPrice", 0.456}, {"unRealizedPnl", 1.23456},
                  {"realised", -0.2},      {"im", 2.5},           {"holdVol", 100},        {"liquidatePrice", 0}};
  // The trade record wins over the position and the settings: its volume of 150 replaces the held
  // 100. Its entry of 0.48 against a price of 0.456 leaves (0.48 - 0.456) / 0.48 = 5.0% to
  // break-even. The peak tier index counts from zero, so 2 is shown as T3.
  const json s = {{"vwap_entry", 0.48}, {"dca_count", 3},        {"max_dca", 10},
                  {"total_vol", 150.0}, {"initial_margin", 1.0}, {"peak_tier_idx", 2}};
  const auto row = appcore::position_row(p, s, defaults());
  EXPECT_EQ(row.symbol, "PEPE_USDT");
  EXPECT_EQ(row.total_vol, 150.0);
  const std::vector<appcore::ViewCell> want = {
      {"PEPE_USDT", "", ""},
      {"SHORT", RED, ""},
      {"$0.5000", "", ""},
      {"$0.4800 (+5.0%)", "", ""},
      {"$0.4560", "", ""},
      {"--", MUTED, ""},
      {"+1.2346", GREEN, ""},
      {"-0.2000", RED, ""},
      {"+1.0346", GREEN, ""},
      {"T3/10 · 40% trail", GREEN,
       lines(1, 10,
             [](int i) {
               // Tier 3 gives +300% and 55 - 15 = 40% trail, the same 40% that the cell text shows
               // for the reached tier.
               return "Tier " + std::to_string(i) + ": +" + std::to_string(i * 100) + "% | " +
                      std::to_string(55 - 5 * i) + "% trail";
             })},
      {"$2.50", "", ""},
      {"DCA 3/10  ·  30%", YELLOW,
       lines(1, 10,
             [](int n) {
               // The initial margin of 1.0 from the trade record is the base here, not the
               // position's margin of 2.5: step 3 is 1.0 * 10 * 3 = 30.00.
               return "dash.dca.tooltip_row{n=" + std::to_string(n) + "}{val=" + std::to_string(n * 10) + ".00}";
             })},
  };
  // The column number in the message tells which cell differs, since the cells are compared by
  // position and the later tests address them by the same indexes.
  for (std::size_t c = 0; c < want.size(); ++c) EXPECT_EQ(row.cells[c], want[c]) << "column " << c;
}

// A paper position valued without any known price shows "--", not the entry it was valued at.
TEST_F(Figures, PositionRowShowsAnUnknownPriceAsDashes) {
  json p = {{"symbol", "ZEN_USDT"}, {"openAvgPrice", 0.5}, {"currentPrice", 0.5}, {"im", 2.5}, {"holdVol", 40}};
  EXPECT_EQ(appcore::position_row(p, nullptr, defaults()).cells[4].text, "$0.5000");
  // A position without the flag counts as having a known price, exactly like one with the flag set
  // to true. An explicit false is what hides the price, although currentPrice still holds a
  // number.
  p["priceKnown"] = true;
  EXPECT_EQ(appcore::position_row(p, nullptr, defaults()).cells[4].text, "$0.5000");
  p["priceKnown"] = false;
  EXPECT_EQ(appcore::position_row(p, nullptr, defaults()).cells[4].text, "--");
}

TEST_F(Figures, PositionRowWithoutATradeRecordUsesThePositionAndTheEngineSettings) {
  // There is no currentPrice here, so the price comes from holdAvgPrice, 0.505. Against the entry
  // of 0.5 that is (0.5 - 0.505) / 0.5 = -1.0%, a loss for a short.
  const json p = {{"symbol", "ZEN_USDT"}, {"openAvgPrice", 0.5}, {"holdAvgPrice", 0.505}, {"im", 2.5}, {"holdVol", 40}};
  // A null record and an empty object must both count as "no trade record" and lead to the same
  // row.
  for (const json& none : {json(nullptr), json::object()}) {
    const auto row = appcore::position_row(p, none, defaults());
    EXPECT_EQ(row.total_vol, 40.0);
    EXPECT_EQ(row.cells[3].text, "$0.5000 (-1.0%)");
    EXPECT_EQ(row.cells[4].text, "$0.5050");
    // A profit of exactly zero keeps the plus sign but takes the plain text colour, neither green
    // nor red.
    EXPECT_EQ(row.cells[6], (appcore::ViewCell{"+0.0000", "#eaecef", ""}));
    EXPECT_EQ(row.cells[9].text, "dash.tp.waiting{pct=100}");
    EXPECT_EQ(row.cells[9].colour, MUTED);
    EXPECT_EQ(row.cells[11].text, "DCA 0/10  ·  0%");
    EXPECT_EQ(row.cells[11].colour, GREEN);
    // The position's own margin is the initial margin of the schedule.
    EXPECT_EQ(row.cells[11].tooltip.substr(0, row.cells[11].tooltip.find('\n')),
              "dash.dca.tooltip_row{n=1}{val=25.00}");
  }
  // An empty position still gives a full row: every field that is read here has a fallback, with
  // "?" for the symbol and 0 for the prices.
  const auto bare = appcore::position_row(json::object(), nullptr, defaults());
  EXPECT_EQ(bare.symbol, "?");
  EXPECT_EQ(bare.cells[0].text, "?");
  EXPECT_EQ(bare.cells[3].text, "$0.0000 (+0.0%)");  // price 0: no break-even distance
  EXPECT_EQ(bare.cells[5], (appcore::ViewCell{"--", MUTED, ""}));
}

// The distance is (liquidation - price) / price, so for a short it is positive while the
// liquidation price lies above. The cases pin the colours: red at 5% and for a negative distance,
// yellow at 10% and 19%, muted from 20%. A zero on either side gives dashes, which also avoids
// dividing by a price of 0.
TEST_F(Figures, LiquidationDistanceColours) {
  struct L {
    double price, liq;
    const char* text;
    std::string colour;
  };
  for (const L& l : {L{10, 11, "$11.0000 (+10.0%)", YELLOW}, L{10, 12, "$12.0000 (+20.0%)", MUTED},
                     L{10, 11.9, "$11.9000 (+19.0%)", YELLOW}, L{10, 10.5, "$10.5000 (+5.0%)", RED},
                     L{10, 9, "$9.0000 (-10.0%)", RED}, L{10, 0, "--", MUTED}, L{0, 11, "--", MUTED}}) {
    SCOPED_TRACE(l.text);
    const json p = {{"symbol", "A_USDT"}, {"currentPrice", l.price}, {"liquidatePrice", l.liq}};
    EXPECT_EQ(appcore::position_row(p, nullptr, defaults()).cells[5], (appcore::ViewCell{l.text, l.colour, ""}));
  }
}

// The cell follows the highest tier reached. An index outside the tier list, a null or a missing
// one all mean that no tier was reached, and the text then names the first tier's percentage.
TEST_F(Figures, TakeProfitCell) {
  struct T {
    json trade;
    const char* text;
    std::string colour;
  };
  const json p = {{"symbol", "A_USDT"}, {"currentPrice", 1.0}};
  // Index 9 is the last of the ten default tiers and 10 is one past the end. A trade's own tiers
  // replace the defaults, so index 1 of two reads T2/2, with a trail of 12.5 shown as 12%. An
  // empty tier list is not a missing one: it gives dashes and does not fall back to the defaults.
  for (const T& t :
       {T{{{"peak_tier_idx", 0}}, "T1/10 · 50% trail", GREEN}, T{{{"peak_tier_idx", 9}}, "T10/10 · 5% trail", GREEN},
        T{{{"peak_tier_idx", 10}}, "dash.tp.waiting{pct=100}", MUTED},
        T{{{"peak_tier_idx", -1}}, "dash.tp.waiting{pct=100}", MUTED},
        T{{{"peak_tier_idx", nullptr}}, "dash.tp.waiting{pct=100}", MUTED},
        T{{{"peak_tier_idx", 1}, {"tp_tiers", {{150.0, 30.0}, {300.0, 12.5}}}}, "T2/2 · 12% trail", GREEN},
        T{{{"tp_tiers", {{150.0, 30.0}}}}, "dash.tp.waiting{pct=150}", MUTED},
        T{{{"tp_tiers", json::array()}}, "--", MUTED}}) {
    SCOPED_TRACE(t.trade.dump());
    const auto cell = appcore::position_row(p, t.trade, defaults()).cells[9];
    EXPECT_EQ(cell.text, t.text);
    EXPECT_EQ(cell.colour, t.colour);
  }
  // The tooltip lists the same tiers as the cell uses, so an empty list leaves it empty, and a
  // trade's own tier appears in place of the ten defaults.
  EXPECT_EQ(appcore::position_row(p, {{"tp_tiers", json::array()}}, defaults()).cells[9].tooltip, "");
  EXPECT_EQ(appcore::position_row(p, {{"tp_tiers", {{150.0, 30.0}}}}, defaults()).cells[9].tooltip,
            "Tier 1: +150% | 30% trail");
}

// Colour follows the share of DCA steps used: green at none, yellow up to and including 50%, red
// at 60% and above. The tooltip has one line per possible step, so its line count shows which
// maximum was used.
TEST_F(Figures, DcaCellColourByLevel) {
  struct D {
    int dca, max;
    const char* text;
    std::string colour;
    std::size_t tooltip_lines;
  };
  const json p = {{"symbol", "A_USDT"}, {"currentPrice", 1.0}, {"im", 1.0}};
  // A count above the maximum raises the maximum, so 12 of 10 reads 12/12 and lists 12 steps
  // rather than showing 120%. With 0 of 0 the share is 0%, without a division by zero, and there
  // are no steps to list.
  for (const D& d : {D{0, 10, "DCA 0/10  ·  0%", GREEN, 10}, D{1, 10, "DCA 1/10  ·  10%", YELLOW, 10},
                     D{5, 10, "DCA 5/10  ·  50%", YELLOW, 10}, D{6, 10, "DCA 6/10  ·  60%", RED, 10},
                     D{10, 10, "DCA 10/10  ·  100%", RED, 10}, D{1, 1, "DCA 1/1  ·  100%", RED, 1},
                     D{1, 3, "DCA 1/3  ·  33%", YELLOW, 3}, D{12, 10, "DCA 12/12  ·  100%", RED, 12},
                     D{0, 0, "DCA 0/0  ·  0%", GREEN, 0}}) {
    SCOPED_TRACE(d.text);
    const auto cell = appcore::position_row(p, {{"dca_count", d.dca}, {"max_dca", d.max}}, defaults()).cells[11];
    EXPECT_EQ(cell.text, d.text);
    EXPECT_EQ(cell.colour, d.colour);
    // The last line has no newline after it, hence the + 1. An empty tooltip has to be handled
    // apart, or it would count as one line.
    const std::size_t n = cell.tooltip.empty() ? 0 : std::count(cell.tooltip.begin(), cell.tooltip.end(), '\n') + 1;
    EXPECT_EQ(n, d.tooltip_lines);
  }
}

// A value that cannot be read as a number must raise an error, because showing it as 0 would look
// like a real figure. This holds for the position's fields and for those of the trade record,
// including a tier that has one number instead of two.
TEST_F(Figures, PositionRowRefusesValuesThatAreNoNumbers) {
  const json p = {{"symbol", "A_USDT"}, {"currentPrice", 1.0}};
  EXPECT_THROW(appcore::position_row({{"symbol", "A_USDT"}, {"currentPrice", "abc"}}, nullptr, defaults()),
               std::runtime_error);
  EXPECT_THROW(appcore::position_row(p, {{"tp_tiers", {{100.0}}}}, defaults()), std::runtime_error);
  EXPECT_THROW(appcore::position_row(p, {{"dca_count", json::array()}}, defaults()), std::runtime_error);
  // Numbers as text are read.
  EXPECT_EQ(appcore::position_row({{"symbol", "A_USDT"}, {"currentPrice", "2.5"}}, nullptr, defaults()).cells[4].text,
            "$2.5000");
}

// ---- P&L periods and recent trades ----

TEST(PnlPeriods, WeekStartsOnMonday) {
  // The pairs cover a week that crosses a year end, a leap day in between, a Monday that is its
  // own week start, and Sundays, which close the week: 2024-03-10 belongs to the week of 4 March.
  // A day that does not exist, such as 30 February, gives an empty text like any unreadable one.
  for (auto [day, monday] : std::vector<std::pair<const char*, const char*>>{{"2025-01-01", "2024-12-30"},
                                                                             {"2024-03-01", "2024-02-26"},
                                                                             {"2024-03-04", "2024-03-04"},
                                                                             {"2024-03-10", "2024-03-04"},
                                                                             {"2021-01-03", "2020-12-28"},
                                                                             {"2024-02-30", ""},
                                                                             {"garbage", ""}})
    EXPECT_EQ(appcore::week_start(day), monday) << day;
}

TEST(PnlPeriods, AcrossMonthAndYearBoundaries) {
  struct C {
    const char* today;
    json daily;
    appcore::PnlPeriods want;
  };
  // Each expected list is today, week, month, year, overall. In the leap year case the amounts are
  // powers of two, so a wrong sum tells which day slipped in: the week is 1 + 2 + 4 = 7, the year
  // adds 8 from 25 February to make 15, and the 16 from 2023 must stay out.
  const std::vector<C> cases = {
      // Wednesday 1 January: Monday and Tuesday were in December.
      {"2025-01-01",
       {{"2024-12-29", 8.0}, {"2024-12-30", 1.5}, {"2024-12-31", 2.0}, {"2025-01-01", 0.25}},
       {0.25, 3.75, 0.25, 0.25, 99.0}},
      // Friday 1 March of a leap year: the week began on 26 February.
      {"2024-03-01",
       {{"2024-02-25", 8.0}, {"2024-02-26", 1.0}, {"2024-02-29", 2.0}, {"2024-03-01", 4.0}, {"2023-03-01", 16.0}},
       {4.0, 7.0, 4.0, 15.0, 99.0}},
      // Today absent; a later day (clock set back) counts in every period sharing its prefix.
      {"2025-01-01", {{"2024-12-31", -3.21}, {"2025-01-05", 1.0}}, {0.0, -2.21, 1.0, 1.0, 99.0}},
      // On a Monday the week is today.
      {"2024-03-04", {{"2024-03-03", 5.0}, {"2024-03-04", 2.0}}, {2.0, 2.0, 7.0, 7.0, 99.0}},
      {"2024-03-04", json::object(), {0, 0, 0, 0, 99.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.today) + " " + c.daily.dump());
    // The overall figure is handed in and passed through, not summed from the days, so 99.0 comes
    // back even when there are no days at all.
    const auto got = appcore::pnl_periods(c.daily, 99.0, c.today);
    EXPECT_DOUBLE_EQ(got.today, c.want.today);
    EXPECT_DOUBLE_EQ(got.week, c.want.week);
    EXPECT_DOUBLE_EQ(got.month, c.want.month);
    EXPECT_DOUBLE_EQ(got.year, c.want.year);
    EXPECT_DOUBLE_EQ(got.overall, c.want.overall);
  }
}

// Zero counts as positive, and negative zero must not show a minus sign. The fourth decimal is
// rounded, not cut: 99.123456 becomes 99.1235.
TEST(PnlPeriods, CardTextHasSignAndFourDecimals) {
  for (auto [v, text] : std::vector<std::pair<double, const char*>>{{12.3456, "+12.3456"},
                                                                    {-0.5, "-0.5000"},
                                                                    {0.0, "+0.0000"},
                                                                    {-0.0, "+0.0000"},
                                                                    {99.123456, "+99.1235"},
                                                                    {-3.21, "-3.2100"}})
    EXPECT_EQ(appcore::pnl_text(v), text);
}

// Thirteen records go in and ten rows come out. Trades with the same time keep the order they were
// given in, so S10 stands before S11 although the times run from new to old. The two oldest, S0
// and S1, and the one without a time fall off the end.
TEST(RecentTrades, NewestTenFirstWithAStableOrder) {
  json trades = json::array();
  // Twelve trades over six times, two per time, given oldest first.
  for (int i = 0; i < 12; ++i)
    trades.push_back(
        {{"symbol", "S" + std::to_string(i) + "_USDT"},
         {"closed_at", "2025-01-0" + std::to_string(1 + i / 2) + "T10:0" + std::to_string(i / 2) + ":30.5"},
         {"pnl", i - 5.5},
         {"source", "demo"}});
  trades.push_back({{"symbol", "NOTIME_USDT"}, {"pnl", 1.0}});  // no time: after every timed one
  const auto rows = appcore::recent_trade_rows({{"trades", trades}});
  ASSERT_EQ(rows.size(), 10u);
  const std::vector<std::string> order = {"S10_USDT", "S11_USDT", "S8_USDT", "S9_USDT", "S6_USDT",
                                          "S7_USDT",  "S4_USDT",  "S5_USDT", "S2_USDT", "S3_USDT"};
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r][0].text, order[r]) << r;
  // The time is cut to minutes and its "T" becomes a space. S10 has i = 10, so its day is 1 + 10 /
  // 2 = 6, its minute is 5 and its profit is 10 - 5.5 = 4.5.
  EXPECT_EQ(rows[0][1], (appcore::ViewCell{"2025-01-06 10:05", MUTED, ""}));
  EXPECT_EQ(rows[0][2], (appcore::ViewCell{"+4.5000", GREEN, ""}));
  EXPECT_EQ(rows[0][0].colour, "#eaecef");
  EXPECT_EQ(rows[9][2], (appcore::ViewCell{"-2.5000", RED, ""}));
  EXPECT_EQ(rows[0][3], (appcore::ViewCell{"demo", MUTED, ""}));

  // Missing fields have their own fallbacks: a dash for symbol and source, but an empty text for
  // the time. A profit of zero is muted here, whereas the positions table gives it the plain text
  // colour.
  const auto few = appcore::recent_trade_rows(
      {{"trades", {{{"closed_at", "2025-01-01T09:00:00"}, {"pnl", 0}}, {{"symbol", "B_USDT"}, {"pnl", 1}}}}});
  ASSERT_EQ(few.size(), 2u);
  EXPECT_EQ(few[0][0].text, "—");
  EXPECT_EQ(few[0][3].text, "—");
  EXPECT_EQ(few[0][2], (appcore::ViewCell{"+0.0000", MUTED, ""}));
  EXPECT_EQ(few[1][0].text, "B_USDT");
  EXPECT_EQ(few[1][1].text, "");

  // No trade list and an empty one are both normal and give no rows, not an error.
  EXPECT_TRUE(appcore::recent_trade_rows(json::object()).empty());
  EXPECT_TRUE(appcore::recent_trade_rows({{"trades", json::array()}}).empty());
  // Damaged records are left out instead of shown as zero.
  EXPECT_EQ(appcore::recent_trade_rows({{"trades", {{{"pnl", "x"}}, {{"closed_at", 5}}, {{"pnl", "1.5"}}}}}).size(),
            1u);
}

// ---- safe-mode banner ----

json events(int n) {
  // Numbering starts at 1, and the number appears in both the time and the symbol, so a log line
  // shows which event it came from. The time is plain text to the banner, so values such as
  // 10:00:61 do no harm.
  json out = json::array();
  for (int i = 1; i <= n; ++i)
    out.push_back({{"ts", "10:00:" + std::to_string(i)},
                   {"kind", "closed_loss"},
                   {"data", {{"symbol", "E" + std::to_string(i)}}}});
  return out;
}

TEST_F(Figures, SafeBannerDefaultsAndTheLastFortyEvents) {
  // With nothing but the active flag, the level is 1 and the two thresholds are 25 and 40. A null
  // event list leaves the log empty.
  auto v = appcore::safe_banner_text({{"active", true}}, nullptr);
  EXPECT_TRUE(v.active);
  EXPECT_EQ(v.title, "dash.safe.title{level=1}");
  EXPECT_EQ(v.expl, "dash.safe.expl{act=25}{deact=40}");
  EXPECT_EQ(v.log, "");

  // Percentages are shown without decimals, and a half goes to the even neighbour: 27.5 becomes 28
  // but 26.5 becomes 26.
  for (auto [pct, shown] : std::vector<std::pair<double, const char*>>{{27.5, "28"}, {26.5, "26"}, {25.0, "25"}}) {
    v = appcore::safe_banner_text({{"active", true}, {"level", 2}, {"act_pct", pct}, {"deact_pct", 40.0}},
                                  json::array());
    EXPECT_EQ(v.expl, std::string("dash.safe.expl{act=") + shown + "}{deact=40}");
    EXPECT_EQ(v.title, "dash.safe.title{level=2}");
  }

  // Of 100 events the last 40 remain, E61 to E100, oldest first. Forty lines have 39 newlines
  // between them, as there is none at the end.
  v = appcore::safe_banner_text({{"active", true}}, events(100));
  const auto first_nl = v.log.find('\n');
  EXPECT_EQ(v.log.substr(0, first_nl), "[10:00:61] dash.safe.ev.closed_loss{symbol=E61}");
  EXPECT_EQ(v.log.substr(v.log.rfind('\n') + 1), "[10:00:100] dash.safe.ev.closed_loss{symbol=E100}");
  EXPECT_EQ(std::count(v.log.begin(), v.log.end(), '\n'), 39);
  v = appcore::safe_banner_text({{"active", true}}, events(3));
  EXPECT_EQ(std::count(v.log.begin(), v.log.end(), '\n'), 2);

  // A level or a list of events does not switch the banner on: without a true active flag it stays
  // off.
  EXPECT_FALSE(appcore::safe_banner_text({{"active", false}, {"level", 2}}, events(3)).active);
  EXPECT_FALSE(appcore::safe_banner_text(json::object(), events(3)).active);
  // A status that is not an object is an error, unlike an empty object, which means inactive. A
  // threshold that is no number is refused as well.
  EXPECT_THROW(appcore::safe_banner_text(json::array(), nullptr), std::runtime_error);
  EXPECT_THROW(appcore::safe_banner_text({{"active", true}, {"act_pct", "x"}}, nullptr), std::runtime_error);
}

TEST_F(Figures, SafeEventLines) {
  // The values from the event's data fill the message. A whole number held as floating point keeps
  // its decimal, so 25.0 does not become 25.
  EXPECT_EQ(
      appcore::safe_event_text({{"ts", "12:00:01"}, {"kind", "activated"}, {"data", {{"ratio", 21.5}, {"thr", 25.0}}}}),
      "[12:00:01] dash.safe.ev.activated{ratio=21.5}{thr=25.0}");
  EXPECT_EQ(appcore::safe_event_text({{"ts", "12:00:02"}, {"kind", "disabled"}}), "[12:00:02] dash.safe.ev.disabled");
  // If data is present but is not an object, the bare kind is shown instead of a message. With no
  // data at all, as in the case before, the message key is still used.
  EXPECT_EQ(appcore::safe_event_text({{"ts", "12:00:03"}, {"kind", "odd"}, {"data", "not a map"}}), "[12:00:03] odd");
  EXPECT_EQ(appcore::safe_event_text({{"kind", "disabled"}}), "[] dash.safe.ev.disabled");

  // With the real texts: an unknown kind shows its key, a known one its words.
  i18n::use_folders(i18n::lang_dir(), i18n::flag_dir());
  // The language is set after the folder translator is in place, since the words checked below
  // come from that translator. TearDown selects the folders again afterwards.
  i18n::set_language("en");
  EXPECT_EQ(appcore::safe_event_text({{"ts", "1"}, {"kind", "unheard_of"}}), "[1] dash.safe.ev.unheard_of");
  const std::string closed =
      appcore::safe_event_text({{"ts", "1"}, {"kind", "closed_loss"}, {"data", {{"symbol", "A_USDT"}, {"pnl", -1.5}}}});
  // The checks look for the values alone, so the wording of the English message can change without
  // breaking the test.
  EXPECT_NE(closed.find("A_USDT"), std::string::npos) << closed;
  EXPECT_NE(closed.find("-1.5"), std::string::npos) << closed;
}

// ---- scan statuses ----

TEST(ScanStatus, PairTextUsesTheExchangesQuote) {
  // The quote is cut off as a suffix and put back after a slash. A symbol without that suffix is
  // kept whole, underscore included, so "a_b" becomes "a_b/USDT"; an empty symbol still gives the
  // slash and the quote.
  for (auto [sym, quote, text] :
       std::vector<std::tuple<const char*, const char*, const char*>>{{"PEPE_USDT", "USDT", "PEPE/USDT"},
                                                                      {"BTC_USD", "USD", "BTC/USD"},
                                                                      {"ETH_USDC", "USDC", "ETH/USDC"},
                                                                      {"1000PEPE_USDT", "USDT", "1000PEPE/USDT"},
                                                                      {"WEIRD", "USDT", "WEIRD/USDT"},
                                                                      {"", "USD", "/USD"},
                                                                      {"a_b", "USDT", "a_b/USDT"}})
    EXPECT_EQ(appcore::pair_text(sym, quote), text) << sym;
  // The broker name is matched without regard to case. For okx an empty region gives the same
  // quote as "eea", and "global" has to be named to get USDT.
  for (auto [broker, region, quote] :
       std::vector<std::tuple<const char*, const char*, const char*>>{{"kraken", "", "USD"},
                                                                      {"KRAKEN", "", "USD"},
                                                                      {"okx", "eea", "USDC"},
                                                                      {"okx", "", "USDC"},
                                                                      {"okx", "global", "USDT"},
                                                                      {"mexc", "", "USDT"}})
    EXPECT_EQ(appcore::default_quote(broker, region), quote) << broker << " " << region;
}

// Makes a gainer record with the four fields that scanner_row insists on. The price is fixed
// because no expected status depends on it.
json gainer(const std::string& sym, double gain, double funding = 0.0) {
  return {{"symbol", sym}, {"gain", gain}, {"price", 1.0}, {"funding_rate", funding}};
}

TEST_F(Figures, ScanClassificationAndSidebarStatuses) {
  // The time is passed in rather than read from a clock, so the block ends below are exact offsets
  // in seconds from it.
  const double now = 1'000'000.0;
  // Each symbol stands for one situation and is named after it. The order matters, because the
  // lookups and the sidebar entries are checked in this same order.
  const json gainers = {gainer("OPEN_USDT", 300),  gainer("BL_USDT", 290),        gainer("DAY_USDT", 280),
                        gainer("DEL_USDT", 270),   gainer("HOUR_USDT", 260),      gainer("EXACT_USDT", 250),
                        gainer("NOAPI_USDT", 240), gainer("OLD_USDT", 230),       gainer("EMPTY_USDT", 50),
                        gainer("NEW_USDT", 40),    gainer("CAND_USDT", 80, -0.1), gainer("FUND_USDT", 150, -0.2),
                        gainer("LATE_USDT", 40),   gainer("WATCH_USDT", 50)};
  const appcore::SymbolSet open = {"OPEN_USDT"};
  // OPEN_USDT is on the blacklist and blocked as well, to show that an open position comes before
  // both.
  const appcore::SymbolSet blacklist = {"BL_USDT", "OPEN_USDT"};
  // The time left decides what a block means. With 86000 seconds left it counts as a delisting,
  // with 3600 as not tradeable; exactly 82800 is still the latter, so the limit itself is not
  // included. OLD_USDT's block has run out and must be ignored.
  const appcore::BlockMap blocked = {{"OPEN_USDT", now + 86000},
                                     {"DAY_USDT", now + 86000},
                                     {"HOUR_USDT", now + 3600},
                                     {"EXACT_USDT", now + 82800},
                                     {"OLD_USDT", now - 5}};
  std::vector<std::string> asked;
  // DEL_USDT is both delisting and closed to the API, and delisting must win. EMPTY_USDT has facts
  // that say nothing, which is not the same as having no facts: it is neither locked nor listed as
  // uncached.
  const json facts = {{"DEL_USDT", {{"is_delisting", true}, {"api_allowed", false}}},
                      {"NOAPI_USDT", {{"api_allowed", false}}},
                      {"OLD_USDT", {{"api_allowed", true}}},
                      {"EMPTY_USDT", json::object()},
                      {"CAND_USDT", {{"api_allowed", true}}},
                      {"FUND_USDT", {{"api_allowed", true}}},
                      {"LATE_USDT", {{"api_allowed", true}}},
                      {"WATCH_USDT", {{"is_delisting", false}}}};
  // Records each lookup, so the test can check who was asked about and in what order. Returning
  // nullopt means "not known yet" and puts the symbol in the uncached list. The exception for
  // WATCH_USDT must not stop the scan: that symbol simply ends up in no list.
  auto cached = [&](const std::string& s) -> std::optional<json> {
    asked.push_back(s);
    if (s == "WATCH_USDT") throw std::runtime_error("cache broken");
    auto it = facts.find(s);
    if (it == facts.end()) return std::nullopt;
    return *it;
  };
  const auto cls = appcore::classify_gainers(gainers, open, blacklist, blocked, now, cached);
  // A blacklisted coin is said to be blacklisted, not delisting (an open one is open).
  EXPECT_EQ(cls.blacklisted, (appcore::SymbolSet{"BL_USDT"}));
  EXPECT_EQ(cls.delisting, (appcore::SymbolSet{"DAY_USDT", "DEL_USDT"}));
  EXPECT_EQ(cls.not_tradeable, (appcore::SymbolSet{"HOUR_USDT", "EXACT_USDT", "NOAPI_USDT"}));
  EXPECT_EQ(cls.uncached, (std::vector<std::string>{"NEW_USDT"}));
  // Open, blacklisted and blocked symbols need no facts.
  EXPECT_EQ(asked, (std::vector<std::string>{"DEL_USDT", "NOAPI_USDT", "OLD_USDT", "EMPTY_USDT", "NEW_USDT",
                                             "CAND_USDT", "FUND_USDT", "LATE_USDT", "WATCH_USDT"}));

  // The second read of the block map holds a block set since the first one.
  appcore::BlockMap fresh = blocked;
  // LATE_USDT was free when the gainers were classified, so its lock can come from nowhere but
  // this newer map.
  fresh["LATE_USDT"] = now + 3600;
  // The last two arguments are the lowest gain for a candidate, 80%, and the funding limit, 0.1.
  // CAND_USDT sits exactly on both, with a gain of 80 and funding of -0.1, and still counts as a
  // candidate; FUND_USDT goes past the funding limit with -0.2.
  const auto entries = appcore::sidebar_entries(gainers, open, cls, blacklist, fresh, now, 80.0, 0.1);
  using S = appcore::SidebarStatus;
  const std::vector<std::pair<S, std::string>> want = {
      {S::in_trade, GREEN}, {S::blacklisted, RED}, {S::delisting, RED},   {S::delisting, RED},
      {S::api_lock, MUTED}, {S::api_lock, MUTED}, {S::api_lock, MUTED},   {S::candidate, YELLOW},
      {S::watching, MUTED}, {S::watching, MUTED}, {S::candidate, YELLOW}, {S::funding_high, YELLOW},
      {S::api_lock, MUTED}, {S::watching, MUTED}};
  // Sizes must match before the loop, because it indexes both lists; ASSERT ends the test here if
  // they differ.
  ASSERT_EQ(entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(entries[i].symbol);
    EXPECT_EQ(entries[i].status, want[i].first);
    EXPECT_EQ(entries[i].colour, want[i].second);
    // The echo translator returns the key itself, so the shown text can be compared with the
    // status key.
    EXPECT_EQ(entries[i].status_text, std::string(appcore::sidebar_status_key(want[i].first)));
  }
  EXPECT_EQ(entries[0].to_json(), (json{{"symbol", "OPEN_USDT"},
                                        {"gain", 300.0},
                                        {"price", 1.0},
                                        {"status", "dash.status.in_trade"},
                                        {"sc", GREEN}}));
}

TEST_F(Figures, SidebarTakesFourteenAndRefusesAGainerWithoutSymbol) {
  json many = json::array();
  for (int i = 0; i < 20; ++i) many.push_back(gainer("C" + std::to_string(i) + "_USDT", 10));
  // Without a lookup function no symbol has known facts, so all twenty are reported as uncached.
  // The limit of fourteen applies to the sidebar, not to the classification.
  const auto cls = appcore::classify_gainers(many, {}, {}, {}, 0, nullptr);
  EXPECT_EQ(cls.uncached.size(), 20u);
  EXPECT_EQ(appcore::sidebar_entries(many, {}, cls, {}, {}, 0, 80, 0.1).size(), 14u);
  EXPECT_TRUE(appcore::sidebar_entries(json::array(), {}, {}, {}, {}, 0, 80, 0.1).empty());

  // The second record has no symbol. One broken gainer fails the whole call instead of being
  // skipped.
  const json broken = {gainer("A_USDT", 10), {{"gain", 5.0}}};
  EXPECT_THROW(appcore::classify_gainers(broken, {}, {}, {}, 0, nullptr), std::runtime_error);
  EXPECT_THROW(appcore::sidebar_entries({{{"symbol", "A_USDT"}, {"gain", "lots"}}}, {}, {}, {}, {}, 0, 80, 0.1),
               std::runtime_error);
}

TEST_F(Figures, SidebarCardTexts) {
  // The card shows the gain with one decimal, 123.456 as +123.5%, while the scanner table uses
  // two.
  auto card = appcore::sidebar_card({{"symbol", "PEPE_USDT"}, {"gain", 123.456}, {"status", "X"}, {"sc", RED}}, "USDT");
  EXPECT_EQ(card.pair, "PEPE/USDT");
  EXPECT_EQ(card.gain, "+123.5%");
  EXPECT_EQ(card.badge, "X");
  EXPECT_EQ(card.badge_colour, RED);
  // An empty entry is drawn with defaults: no coin name, a gain of zero and the muted watching
  // badge. This is more lenient than scanner_row, which throws on a missing field.
  card = appcore::sidebar_card(json::object(), "USD");
  EXPECT_EQ(card.pair, "/USD");
  EXPECT_EQ(card.gain, "+0.0%");
  EXPECT_EQ(card.badge, "dash.status.watching");
  EXPECT_EQ(card.badge_colour, MUTED);
  // The watching text is always muted, whatever colour came with it.
  card = appcore::sidebar_card({{"symbol", "A_USDT"}, {"status", "dash.status.watching"}, {"sc", RED}}, "USDT");
  EXPECT_EQ(card.badge_colour, MUTED);
}

TEST_F(Figures, ScannerRows) {
  // The blacklist comes last and has a default, so the rows that do not need it can leave it out.
  struct R {
    json g;
    appcore::SymbolSet open, not_tradeable, delisting;
    const char* status;
    std::string status_colour, gain_colour, funding_text, funding_colour;
    bool buttons;
    appcore::SymbolSet blacklisted = {};
  };
  // The rows put the same symbol into several sets to fix which status wins: open, then
  // blacklisted, then delisting, then API blocked, and after these the figures decide. The buttons
  // are off for open and blacklisted coins, but stay on for delisting and blocked ones.
  const std::vector<R> rows = {
      {gainer("A_USDT", 100, 0.01),
       {"A_USDT"},
       {},
       {"A_USDT"},
       "scanner.status.open",
       BLUE,
       GREEN,
       "+0.0100%",
       GREEN,
       false},
      {gainer("A_USDT", 100, 0.0),
       {},
       {"A_USDT"},
       {"A_USDT"},
       "scanner.status.delisting",
       RED,
       GREEN,
       "+0.0000%",
       GREEN,
       true},
      // On the blacklist: never traded, so no open-trade button that would only be refused.
      {gainer("A_USDT", 100, 0.0),
       {},
       {"A_USDT"},
       {"A_USDT"},
       "scanner.status.blacklisted",
       RED,
       GREEN,
       "+0.0000%",
       GREEN,
       false,
       {"A_USDT"}},
      {gainer("A_USDT", 10, -0.05),
       {},
       {"A_USDT"},
       {},
       "scanner.status.api_blocked",
       RED,
       MUTED,
       "-0.0500%",
       MUTED,
       true},
      {gainer("A_USDT", 80, -0.1), {}, {}, {}, "scanner.status.candidate", GREEN, GREEN, "-0.1000%", MUTED, true},
      {gainer("A_USDT", 150, -0.2), {}, {}, {}, "scanner.status.funding_high", YELLOW, GREEN, "-0.2000%", RED, true},
      {gainer("A_USDT", 79.99, 0.0), {}, {}, {}, "dash.status.watching", MUTED, MUTED, "+0.0000%", GREEN, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.status) + " " + r.g.dump());
    const auto row =
        appcore::scanner_row(r.g, 2, r.open, 80.0, 0.1, r.not_tradeable, r.delisting, "USDT", r.blacklisted);
    // The row index passed in is 2 and counts from zero, while the shown number counts from one.
    EXPECT_EQ(row.cells[0], (appcore::ViewCell{"3", MUTED, ""}));
    EXPECT_EQ(row.cells[1], (appcore::ViewCell{"A/USDT", "#eaecef", ""}));
    // The gain is green from the 80% limit and muted below it, even at 79.99. It does not depend
    // on the status, so an open or delisting coin at 100% is green too.
    EXPECT_EQ(row.cells[2].colour, r.gain_colour);
    // Funding is green from zero up, muted while negative within the limit of 0.1, with -0.1
    // itself included, and red beyond it.
    EXPECT_EQ(row.cells[3], (appcore::ViewCell{r.funding_text, r.funding_colour, ""}));
    EXPECT_EQ(row.cells[4], (appcore::ViewCell{r.status, r.status_colour, ""}));
    EXPECT_EQ(row.buttons, r.buttons);
  }
  EXPECT_EQ(appcore::scanner_row(gainer("A_USDT", 35.271), 0, {}, 80, 0.1, {}, {}, "USDT").cells[2].text, "+35.27%");
  // Each field is removed in turn from an otherwise complete record, so every one of the four is
  // shown to be required on its own.
  for (const char* key : {"symbol", "gain", "price", "funding_rate"}) {
    json g = gainer("A_USDT", 1);
    g.erase(key);
    EXPECT_THROW(appcore::scanner_row(g, 0, {}, 80, 0.1, {}, {}, "USDT"), std::runtime_error) << key;
  }
}

// ---- log lines ----

TEST(LogLines, FullLogKeywordGroups) {
  struct G {
    const char* line;
    appcore::FullLogLook look;
  };
  // Many lines match more than one group, so these cases pin the order of the checks: CLOSED in
  // capitals beats the cross before it and gives green. Case matters, as "position closed" gets
  // the same plain look as an empty line.
  for (const G& g : {G{"[A_USDT] ❌ CLOSED", {"#00ff9f", "bold"}}, G{"🎯 TRAILING from peak", {"#f0b90b", "bold"}},
                     G{"position closed", {"#7b8ea6", "normal"}}, G{"order placed", {"#00ff9f", "bold"}},
                     G{"Tier T3 reached", {"#f0b90b", "bold"}}, G{"💰 Balance ok | Connection", {"#7b8ea6", "normal"}},
                     G{"📥 DCA #2 at 0.5", {"#f0b90b", "normal"}}, G{"⚠️ odd", {"#ff9900", "normal"}},
                     G{"request failed", {"#ff3b5c", "bold"}}, G{"🗑 gone", {"#ff3b5c", "normal"}},
                     G{"new candidate", {"#00d4ff", "bold"}}, G{"⏳ waiting", {"#5a6478", "normal"}},
                     G{"State loaded: 2", {"#a78bfa", "normal"}}, G{"Scanner busy", {"#1e80ff", "normal"}},
                     G{"Contract info", {"#3d4450", "normal"}}, G{"", {"#7b8ea6", "normal"}}}) {
    EXPECT_EQ(appcore::full_log_look(g.line), g.look) << g.line;
  }
}

TEST(LogLines, FullLogMarksTagsAndShowsMarkupAsText) {
  // A tag is made bold when it looks like a symbol: [BTC_USDT] is, while lower-case [btc] and [A
  // B] with its space are left alone. Markup inside the message is escaped, so the tags in the
  // result are those added by the formatter.
  const std::string html = appcore::full_log_html("10:11:12", "[BTC_USDT] ✅ CLOSED <b>x</b> & [btc] [A B]");
  EXPECT_EQ(html,
            "<span style=\"color:#3d4450; font-size:11px;\">[10:11:12]</span> "
            "<span style=\"color:#00ff9f; font-weight:bold;\"><b style=\"color:#eaecef;\">[BTC_USDT]</b> ✅ CLOSED "
            "&lt;b&gt;x&lt;/b&gt; &amp; [btc] [A B]</span>");
}

TEST(LogLines, LiveLogLineIsEscapedAndColoured) {
  // An empty colour falls back to the muted grey. Text that already looks escaped is escaped
  // again, so "&amp;" is displayed as those five characters and not as a single "&".
  EXPECT_EQ(appcore::live_log_html("09:00:00", "<b> &amp;", ""),
            "<span style=\"color:#9ba3ae;font-family:Consolas,monospace;font-size:11px;\">09:00:00</span>&nbsp;"
            "<span style=\"color:#9ba3ae;font-family:Consolas,monospace;font-size:13px;\">&lt;b&gt; &amp;amp;</span>");
  EXPECT_NE(appcore::live_log_html("09:00:00", "x", GREEN).find("color:#00ff9f;font-family"), std::string::npos);
}

TEST(PositionColumns, WidthsFitTheRoomWithoutCuttingFiguresOrWords) {
  using appcore::fit_column_widths;
  // need is the width at which a column shows its content in full, least the width it may shrink
  // to, and room the width shared by all columns. The three lists match by index.
  struct Case {
    const char* what;
    std::vector<int> need, least;
    int room;
    std::vector<int> want;
  };
  // With 240 of room and 230 needed, the spare 10 gives 3 to each column and the remaining 1 to
  // the first: 104, 53, 83. With 270 for 300 the missing 30 is split by slack, 40 to 20, so the
  // columns give 20 and 10. With less room than the least widths add up to, those widths are kept
  // and the total exceeds the room.
  const std::vector<Case> cases = {
      {"spare room shared evenly, remainder from the left", {100, 50, 80}, {100, 50, 40}, 240, {104, 53, 83}},
      {"exact fit", {100, 50, 80}, {100, 50, 40}, 230, {100, 50, 80}},
      // 30 short: only the wrapping columns give, by their slack (40 and 20).
      {"short: wrapping columns give by their slack", {100, 120, 80}, {100, 80, 60}, 270, {100, 100, 70}},
      {"short by exactly the slack", {100, 120, 80}, {100, 80, 60}, 240, {100, 80, 60}},
      {"least widths do not fit: the table scrolls", {100, 120, 80}, {100, 80, 60}, 200, {100, 80, 60}},
      {"a least above need counts as need", {60, 90}, {80, 30}, 100, {60, 40}},
      {"no columns", {}, {}, 500, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = fit_column_widths(c.need, c.least, c.room);
    EXPECT_EQ(got, c.want);
    // The lower bound is the smaller of least and need: in the case with need 60 and least 80, the
    // column may stay at 60, and the other one gives up all of the missing 50.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_GE(got[i], std::min(c.least[i], c.need[i]));
  }
  EXPECT_TRUE(appcore::position_column_wraps(3));
  // Column 3, the break-even price with its percentage in brackets, may wrap. The columns listed
  // here hold single figures or the symbol and must stay on one line.
  for (int figure : {0, 2, 4, 6, 7, 8, 10}) EXPECT_FALSE(appcore::position_column_wraps(figure)) << figure;
}

}  // namespace
