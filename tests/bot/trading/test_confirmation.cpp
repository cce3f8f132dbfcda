// The decision to open a proposed trade: auto-trade, the window's callback, or the console
// (whose end of input declines), and the window's hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/trading/confirmation.h"
#include "support/temp_env.h"

namespace {

using common::json;

// The values follow the order of the JSON keys checked below: symbol, gain, balance, margin,
// amount, funding rate, exposure used and exposure cap. The gain has three decimals so that the
// rounded console text (+85.23%) can be told from the unrounded callback value.
const bot::TradeProposal kProposal{"NEBU_USDT", 85.234, 1000.0, 1.0, 2.0, -0.05, 3.5, 250.0};

class ConfirmationTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the settings land on the engine of the test
  // environment. Two DCA steps and two tiers keep the expected console text short.
  ConfirmationTest() {
    bot::E().MAX_DCA = 2;
    bot::E().TP_TIERS = std::vector<bot::TpTier>{{100.0, 50.0}, {200.0, 45.0}};
  }
  // The callbacks capture locals of the test by reference. They are dropped here so that no later
  // test can call into variables that have gone out of scope.
  ~ConfirmationTest() override { bot::set_gui_callbacks(); }

  // Asks on a console whose input is `typed`; returns the answer and keeps what was shown.
  bool ask(const std::string& typed) {
    std::istringstream in(typed);
    // A test may ask several times, so the previous text is cleared and shown_ holds the latest
    // question alone.
    shown_.str("");
    // The replacement console is a scoped object that lives until the answer has been returned,
    // and the input stream is declared before it so that it outlives it.
    bot::ScopedConsole console(in, shown_);
    return bot::confirm_trade(kProposal);
  }

  support::EngineEnv env_;
  support::LogCapture logs_;
  std::ostringstream shown_;
};

TEST_F(ConfirmationTest, EitherAutoTradeSwitchOpensWithoutAsking) {
  struct Case {
    bool window_switch, engine_switch;
  };
  for (const auto& c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    int asked = 0;
    // Both other routes would decline: this callback returns false, and the empty input used below
    // counts as a refusal on the console. A true answer can therefore come from nothing but a
    // switch.
    bot::set_gui_callbacks([&](const json&) { return ++asked, false; }, c.window_switch);
    bot::E().AUTO_TRADE = c.engine_switch;
    EXPECT_TRUE(ask(""));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(shown_.str(), "");
  }
  // One line for each of the three combinations; having both switches on does not log it twice.
  EXPECT_EQ(logs_.count("INFO|[NEBU_USDT] ⚡ AUTO TRADE — opening immediately"), 3u);
}

TEST_F(ConfirmationTest, WindowCallbackDecidesOnTheEightValues) {
  for (bool answer : {false, true}) {
    std::vector<json> seen;
    bot::set_gui_callbacks([&](const json& p) {
      seen.push_back(p);
      return answer;
    });
    // The typed x would cancel on the console, so when the callback says true, a true result shows
    // that the typed text was not consulted.
    EXPECT_EQ(ask("x\n"), answer);
    ASSERT_EQ(seen.size(), 1u);
    // Comparing the dumped text also pins the order of the keys and the unrounded gain, which a
    // comparison of parsed values might let pass.
    EXPECT_EQ(seen[0].dump(),
              R"({"symbol":"NEBU_USDT","gain":85.234,"balance":1000.0,"margin":1.0,"amount":2.0,)"
              R"("funding_rate":-0.05,"exposure_used":3.5,"exposure_cap":250.0})");
    EXPECT_EQ(shown_.str(), "");  // the console is not involved
  }
  EXPECT_FALSE(logs_.contains("AUTO TRADE"));
}

TEST_F(ConfirmationTest, ConsoleShowsTheProposalWithItsGrid) {
  EXPECT_TRUE(ask("\n"));
  // The numbers follow from a margin of $1.00 and an amount of 2.00. Each grid step lies $10.00
  // further and adds another 2.00 and $1.00, so DCA 2 stands at -20.00 with 6.00 and 3.00. A tier
  // of 200% starts at 200% of the margin, $2.00. Exposure after the trade is the 3.50 in use plus
  // 1.00.
  EXPECT_EQ(shown_.str(), std::string("\n") +
                              "====================================================================\n"
                              "  🚨  TRADE PROPOSAL\n"
                              "====================================================================\n"
                              "  Coin:              NEBU_USDT\n"
                              "  24h stijging:      +85.23%\n"
                              "  Funding rate:      -0.0500% per 8u\n"
                              "  Richting:          SHORT\n"
                              "  Leverage:          20x  (cross margin)\n"
                              "  Margin:            $1.00 USDT\n"
                              "  Balance:           $1000.00 USDT\n"
                              "  DCA step:          every -$10.00 USDT loss\n"
                              "  Max DCA:           2x\n"
                              "  Trailing active at: +$1.00 USDT (100% profit on margin)\n"
                              "  Exposure after trade: $4.50 / $250.00 USDT\n"
                              "\n"
                              "  📐 DCA GRID (trigger every $10.00 loss):\n"
                              "  LEVEL       TRIGGER    BIJKOOP    TOT VOL   TOT MARGIN\n"
                              "  ------------------------------------------------------\n"
                              "  Start             —       2.00       2.00         1.00\n"
                              "  DCA 1       -10.00        2.00       4.00         2.00\n"
                              "  DCA 2       -20.00        2.00       6.00         3.00\n"
                              "\n"
                              "  🎯 TRAILING STOP TIERS:\n"
                              "     From +100% profit (+$1.00): trail 50% pullback\n"
                              "     From +200% profit (+$2.00): trail 45% pullback\n"
                              "\n"
                              "====================================================================\n"
                              "  ✅ ENTER = open trade   |   x + ENTER = cancel\n"
                              "  > ");
}

TEST_F(ConfirmationTest, ConsoleProposalNamesTheAdvancedGridWhenItIsOn) {
  bot::E().USE_ADVANCED_DCA = true;
  // Each pair is a trigger as a multiple of the margin and a size as a percentage of the first
  // amount. The pair {15, 200} triggers at -15.00 and adds 4.00, taking the volume from 4.00 to
  // 8.00 and the margin from 2.00 to 4.00. There are three levels, so "Max DCA" shows 3 although
  // the fixture set MAX_DCA to 2.
  bot::E().DCA_LEVELS = std::vector<bot::DcaLevel>{{5.0, 100.0}, {15.0, 200.0}, {30.0, 50.0}};
  ask("\n");
  const std::string shown = shown_.str();
  // The trade's record counts the levels, and its monitor adds at 5 x the margin first.
  for (const char* line : {"  DCA step:          every -$5.00 USDT loss\n", "  Max DCA:           3x\n",
                           "  📐 DCA GRID (trigger every $5.00 loss):\n",
                           "  DCA 1        -5.00        2.00       4.00         2.00\n",
                           "  DCA 2       -15.00        4.00       8.00         4.00\n",
                           "  DCA 3       -30.00        1.00       9.00         4.50\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
}

TEST_F(ConfirmationTest, ConsoleAnswerXCancelsAnyOtherOpens) {
  struct Case {
    const char* typed;
    bool opens;
  };
  // Blanks around the answer and its case are ignored, but it must be exactly one x: "xx" opens.
  // An empty line is an answer too, and it opens.
  const Case cases[] = {
      {"x\n", false}, {"X\n", false}, {"  x \t\n", false}, {"x", false},  // last line without a line end
      {"\n", true},   {"y\n", true},  {"no\n", true},      {"xx\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.typed), c.opens) << '"' << c.typed << '"';
}

TEST_F(ConfirmationTest, ConsoleEndOfInputDeclines) {
  // Empty input holds no line at all, unlike "\n", which is an empty line and opens the trade.
  EXPECT_FALSE(ask(""));
  // The last five characters are the prompt and a line end: with no typed ENTER to close the
  // prompt's line, the console code writes one itself.
  EXPECT_EQ(shown_.str().substr(shown_.str().size() - 5), "  > \n");

  std::istringstream broken("y\n");
  // The buffered "y" would open the trade if it were read. With badbit set the read fails first,
  // and a failed read is treated like the end of input.
  broken.setstate(std::ios::badbit);
  std::ostringstream out;
  EXPECT_FALSE(bot::ask_on_console(kProposal, broken, out));
}

TEST_F(ConfirmationTest, NoTiersMeansNoTrailingLine) {
  bot::E().TP_TIERS = std::vector<bot::TpTier>{};
  EXPECT_TRUE(ask("\n"));
  EXPECT_EQ(shown_.str().find("Trailing active at"), std::string::npos);
  // The line that follows the trailing line is still shown, so an empty tier list takes out that
  // line and not the rest of the proposal.
  EXPECT_NE(shown_.str().find("  Exposure after trade: $4.50 / $250.00 USDT\n"), std::string::npos);
}

TEST_F(ConfirmationTest, SwitchingAutoTradeKeepsTheStatisticsCallback) {
  std::atomic<int> pushes{0};
  auto confirm = [](const json&) { return false; };
  auto stats = [&](const json&) { ++pushes; };
  bot::set_gui_callbacks(confirm, false, stats);
  // The statistics callback is handed over again because a call with two arguments would drop it.
  bot::set_gui_callbacks(confirm, true, stats);  // the user flips auto-trade while the worker runs

  EXPECT_TRUE(bot::gui_hooks().auto_trade());
  auto cb = bot::gui_hooks().stats();
  ASSERT_TRUE(cb);
  cb(json::object());
  EXPECT_EQ(pushes, 1);

  bot::set_gui_callbacks();  // every call replaces all three
  EXPECT_FALSE(bot::gui_hooks().stats());
  // confirm() is dereferenced before the test: what has to be empty is the callback it leads to,
  // whereas stats() is tested directly.
  EXPECT_FALSE(*bot::gui_hooks().confirm());
  EXPECT_FALSE(bot::gui_hooks().auto_trade());
}

}  // namespace
