// The console's scan table and DCA grid, byte for byte.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/exchange/market.h"
#include "bot/trading/console_tables.h"
#include "support/temp_env.h"

namespace {

// The lines, each ended by a line break.
std::string text(std::initializer_list<const char*> lines) {
  // Every line gets a break, the last one too, so an expected table ends in "\n" and an empty
  // string stands for a blank line.
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\n";
  return out;
}

// The printers write to a stream, so each helper hands them a string stream and returns the whole
// output for one exact comparison. Spaces at the end of a row and blank lines count as much as the
// figures do.
class ConsoleTablesTest : public ::testing::Test {
 protected:
  std::string top10(const std::vector<bot::Gainer>& gainers, const std::set<std::string>& open) {
    std::ostringstream out;
    bot::print_top10(gainers, open, out);
    return out.str();
  }
  std::string grid(double margin, double amount) {
    std::ostringstream out;
    bot::print_dca_grid(margin, amount, out);
    return out.str();
  }

  // gtest builds a new fixture for each test, so this member is constructed again before each one.
  // The tests overwrite settings in bot::E() and put none of them back themselves.
  support::EngineEnv env_;
};

TEST_F(ConsoleTablesTest, ScanTableShowsEveryGainerWithItsStatus) {
  // The rows come out in the order given and are numbered from 1; nothing sorts them by gain, as
  // 50% stands above 90% here. The gain and funding limits are not set in this test, so the
  // expected statuses rest on the values the environment supplies.
  const std::vector<bot::Gainer> gainers = {
      {"NEBU_USDT", 123.4567, 0.01234, 0.01},
      {"OPEN_USDT", 50.0, 0.5, -0.5},    // open beats everything, even a low gain
      {"FUND_USDT", 90.0, 1.25, -0.2},   // enough gain, funding too negative
      {"EDGE_USDT", 85.0, 2.0, -0.1},    // funding exactly at the limit: no mark, a candidate
      {"LOW_USDT", 10.0, 0.0001, 0.0},   // nothing to say
      {"VERYLONGSYMBOL_USDT", 80.0, 123456.78912, 0.05},  // wider than its fields: printed whole
  };
  // Funding is already a percentage: 0.01 prints as +0.0100%, not +1.0000%. The warning mark and
  // the status are decided separately, so the open trade keeps its mark at -0.5 while its status
  // says OPEN. A row with no status still ends in the two spaces that follow the price.
  EXPECT_EQ(top10(gainers, {"OPEN_USDT"}),
            text({
                "",
                "====================================================================",
                "  📈  TOP 10 STIJGERS — 24H GAIN",
                "====================================================================",
                "  #   SYMBOL                24H   FUNDING       PRICE  STATUS",
                "--------------------------------------------------------------------",
                "  1   NEBU_USDT        +123.46%  +0.0100%   $   0.0123  🔥 CANDIDATE",
                "  2   OPEN_USDT         +50.00%  -0.5000% ⚠️ $   0.5000  🔓 OPEN",
                "  3   FUND_USDT         +90.00%  -0.2000% ⚠️ $   1.2500  🚫 FUNDING",
                "  4   EDGE_USDT         +85.00%  -0.1000%   $   2.0000  🔥 CANDIDATE",
                "  5   LOW_USDT          +10.00%  +0.0000%   $   0.0001  ",
                "  6   VERYLONGSYMBOL_USDT  +80.00%  +0.0500%   $123456.7891  🔥 CANDIDATE",
                "====================================================================",
            }));
}

// No gainers is not an error and brings no message: the title, the column heads and the closing
// rule are still printed, with no row between them.
TEST_F(ConsoleTablesTest, EmptyScanPrintsOnlyTheFrame) {
  EXPECT_EQ(top10({}, {}), text({
                               "",
                               "====================================================================",
                               "  📈  TOP 10 STIJGERS — 24H GAIN",
                               "====================================================================",
                               "  #   SYMBOL                24H   FUNDING       PRICE  STATUS",
                               "--------------------------------------------------------------------",
                               "====================================================================",
                           }));
}

TEST_F(ConsoleTablesTest, StatusFollowsTheCurrentGainAndFundingLimits) {
  // Both limits are read when the table is printed. A gain of 90 is now under 95, so the coin is
  // no candidate, and funding of -0.2 lies within -0.3, so both the mark and the FUNDING status
  // disappear.
  bot::E().MIN_GAIN_24H = 95.0;
  bot::E().MAX_FUNDING_RATE = 0.3;
  std::string t = top10({{"FUND_USDT", 90.0, 1.25, -0.2}}, {});
  // The line break right after the two spaces is part of the search, which proves that the status
  // column is empty.
  EXPECT_NE(t.find("  1   FUND_USDT         +90.00%  -0.2000%   $   1.2500  \n"), std::string::npos) << t;
}

// A tier is profit on the trade's margin as it stands: at the open, the opening order's.
TEST_F(ConsoleTablesTest, DcaGridCountsStepsAndPricesTiersOnTheOpeningMargin) {
  // The trigger step is margin times multiplier, 1.0 x 10 = 10, and row n is due at -10 x n. Each
  // step buys the opening amount of 2.00 again, so volume runs 2, 4, 6 and margin 1, 2, 3. The
  // tiers stay on the opening margin: +200% is $2.00, not $6.00 on the full grid's 3.00.
  bot::E().MAX_DCA = 2;
  bot::E().DCA_MULTIPLIER = 10.0;
  bot::E().TP_TIERS = std::vector<bot::TpTier>{{100.0, 50.0}, {200.0, 45.0}};
  EXPECT_EQ(grid(1.0, 2.0), text({
                                "",
                                "  📐 DCA GRID (trigger every $10.00 loss):",
                                "  LEVEL       TRIGGER    BIJKOOP    TOT VOL   TOT MARGIN",
                                "  ------------------------------------------------------",
                                "  Start             —       2.00       2.00         1.00",
                                "  DCA 1       -10.00        2.00       4.00         2.00",
                                "  DCA 2       -20.00        2.00       6.00         3.00",
                                "",
                                "  🎯 TRAILING STOP TIERS:",
                                "     From +100% profit (+$1.00): trail 50% pullback",
                                "     From +200% profit (+$2.00): trail 45% pullback",
                                "",
                            }));
}

TEST_F(ConsoleTablesTest, DcaGridWithoutStepsPricesTiersOnOneOrder) {
  // With no steps only the Start row remains, yet the heading still names the step size. That
  // $5.00 is the margin of 0.50 times a multiplier of 10, which this test takes from the
  // environment instead of setting it. The tier of +100% is the same 0.50.
  bot::E().MAX_DCA = 0;
  bot::E().TP_TIERS = std::vector<bot::TpTier>{{100.0, 50.0}};
  EXPECT_EQ(grid(0.5, 3.0), text({
                                "",
                                "  📐 DCA GRID (trigger every $5.00 loss):",
                                "  LEVEL       TRIGGER    BIJKOOP    TOT VOL   TOT MARGIN",
                                "  ------------------------------------------------------",
                                "  Start             —       3.00       3.00         0.50",
                                "",
                                "  🎯 TRAILING STOP TIERS:",
                                "     From +100% profit (+$0.50): trail 50% pullback",
                                "",
                            }));
}

// Text that is as long as its field or longer is returned unchanged, never cut. Counting bytes
// would give the dash one space of padding in a field of 4 instead of three, and the columns of
// the grid would shift.
TEST_F(ConsoleTablesTest, PaddingCountsCodePointsNotBytes) {
  struct Case {
    const char* in;
    size_t width;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"—", 4, "—   ", "   —"},          // one code point, three bytes
      {" ⚠️", 2, " ⚠️", " ⚠️"},            // three code points: longer than the field, kept whole
      {"", 2, "  ", "  "},
      {"ÄBC", 3, "ÄBC", "ÄBC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bot::align_left(c.in, c.width), c.left) << c.in;
    EXPECT_EQ(bot::align_right(c.in, c.width), c.right) << c.in;
  }
  // The emoji, the space and the dash count as one each, although they take 4 + 1 + 3 = 8 bytes in
  // UTF-8.
  EXPECT_EQ(bot::code_points("📈 —"), 3u);
}

}  // namespace
