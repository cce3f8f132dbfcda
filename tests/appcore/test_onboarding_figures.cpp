// What the first-run wizard shows and merges: the balance text, the leverage line per
// exchange, the settings summary read from the defaults, and the settings patch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/onboarding_figures.h"
#include "appcore/settings_store.h"
#include "common/json.h"

namespace {

using appcore::json;

TEST(OnboardingFigures, BalanceTexts) {
  struct Case {
    int pos;
    const char* text;
  };
  // Each position is worth 100 dollars, so position 125 gives 12,500.
  for (const Case& c : {Case{1, "$ 100"}, Case{10, "$ 1,000"}, Case{99, "$ 9,900"}, Case{125, "$ 12,500"},
                        Case{200, "$ 20,000"}}) {
    EXPECT_EQ(appcore::onboarding_balance_text(c.pos), c.text);
    EXPECT_EQ(appcore::onboarding_balance(c.pos), c.pos * 100.0);
  }
  struct Amount {
    double v;
    const char* text;
  };
  // Cents appear only if they are not zero after rounding: 999.999 rounds to 1,000 and loses them.
  // 0.125 is exact in binary, and the tie goes to the even digit, 0.12. The minus sign follows the
  // dollar sign.
  for (const Amount& a : {Amount{432.5, "$ 432.50"}, Amount{1000.0, "$ 1,000"}, Amount{1234567.891, "$ 1,234,567.89"},
                          Amount{0.125, "$ 0.12"}, Amount{999.999, "$ 1,000"}, Amount{-1500.5, "$ -1,500.50"}})
    EXPECT_EQ(appcore::dollar_text(a.v), a.text) << a.v;
}

TEST(OnboardingFigures, LeverageLineFollowsTheExchangeCap) {
  EXPECT_EQ(appcore::leverage_cap("okx"), 10);
  EXPECT_EQ(appcore::leverage_cap("kraken"), 10);
  EXPECT_EQ(appcore::leverage_cap("mexc"), 20);
  // An exchange name that is not known gets 20, the same as MEXC.
  EXPECT_EQ(appcore::leverage_cap("elsewhere"), 20);

  struct Case {
    const char* broker;
    json leverage;
    const char* text;
  };
  // The "max" suffix marks a value that was cut, not one that sits at the cap: OKX with 20 reads
  // "10x  (OKX-max)", but OKX with 10 reads just "10x".
  for (const Case& c : {Case{"okx", 20, "10x  (OKX-max)"}, Case{"kraken", 20, "10x  (Kraken-max)"},
                        Case{"mexc", 20, "20x"}, Case{"okx", 5, "5x"}, Case{"okx", 10, "10x"},
                        Case{"mexc", 15, "15x"}, Case{"mexc", 30, "20x  (MEXC-max)"}}) {
    json defaults = appcore::_config_defaults();
    defaults["leverage"] = c.leverage;
    EXPECT_EQ(appcore::leverage_row_text(c.broker, defaults), c.text) << c.broker << " " << c.leverage;
  }
}

TEST(OnboardingFigures, SettingsSummaryReadsTheDefaults) {
  using Row = appcore::SettingsRow;
  // The rows depend on the config defaults as well as on the texts, so changing a default means
  // changing this table. Row order matters too, since the vectors are compared element by element.
  const std::vector<Row> expected = {
      {"Leverage", "10x  (OKX-max)", "Standaard hefboom per trade"},
      {"Margin per trade", "0.1% van balance", "Conservatief — laag risico per trade"},
      {"Min. stijging", "80%", "Coin moet 80% gestegen zijn in 24u"},
      {"Max trades", "10", "Maximaal 10 gelijktijdige posities"},
      {"Max DCA", "10x", "Maximaal 10 bijkoop momenten per trade"},
      {"DCA multiplier", "10x margin", "Bijkopen bij elke 10x margin verlies"},
  };
  EXPECT_EQ(appcore::onboarding_settings_rows("okx", appcore::_config_defaults()), expected);

  json changed = appcore::_config_defaults();
  // margin_pct is already a percentage: 0.25 is shown as 0.25%, not 25%.
  changed["margin_pct"] = 0.25;
  changed["min_gain"] = 65.5;
  changed["max_dca"] = 6;
  // A whole number held as a double must print without decimals, so 4.0 gives "4x margin".
  changed["dca_multiplier"] = 4.0;
  const auto rows = appcore::onboarding_settings_rows("mexc", changed);
  ASSERT_EQ(rows.size(), 6u);
  // Leverage was not changed, so the default that OKX cuts to 10 is shown here as 20x, without a
  // suffix.
  EXPECT_EQ(rows[0].value, "20x");
  EXPECT_EQ(rows[1].value, "0.25% van balance");
  EXPECT_EQ(rows[2].description, "Coin moet 65.5% gestegen zijn in 24u");
  EXPECT_EQ(rows[4].description, "Maximaal 6 bijkoop momenten per trade");
  EXPECT_EQ(rows[5].value, "4x margin");
}

TEST(OnboardingFigures, SettingsPatch) {
  struct Case {
    const char* name;
    json stored;
    const char* broker;
    json patch;
  };
  // The patch holds leverage only when the stored one has to be replaced: 7 on OKX and 20 on MEXC
  // leave it out, while 10.5 exceeds Kraken's cap and gives 10. True, null, a list and text do not
  // count as numbers and give the cap. Unlike save_exchange_choice, an absent leverage is filled
  // in as well.
  const std::vector<Case> cases = {
      {"okx absent", json::object(), "okx", {{"broker", "okx"}, {"okx_region", "eea"}, {"leverage", 10}}},
      {"okx 7", {{"leverage", 7}}, "okx", {{"broker", "okx"}, {"okx_region", "eea"}}},
      {"kraken 10.5", {{"leverage", 10.5}}, "kraken", {{"broker", "kraken"}, {"leverage", 10}}},
      {"kraken true", {{"leverage", true}}, "kraken", {{"broker", "kraken"}, {"leverage", 10}}},
      {"kraken null", {{"leverage", nullptr}}, "kraken", {{"broker", "kraken"}, {"leverage", 10}}},
      {"kraken list", {{"leverage", json::array({5})}}, "kraken", {{"broker", "kraken"}, {"leverage", 10}}},
      {"mexc text", {{"leverage", "x"}}, "mexc", {{"broker", "mexc"}, {"leverage", 20}}},
      {"mexc 20", {{"leverage", 20}}, "mexc", {{"broker", "mexc"}}},
  };
  for (const Case& c : cases) {
    const json patch = appcore::onboarding_settings_patch(c.stored, c.broker, "eea");
    EXPECT_EQ(patch, c.patch) << c.name;
    // The broker must come first when the patch is iterated, whichever other keys the row adds.
    EXPECT_EQ(patch.begin().key(), "broker") << c.name;
  }
}

}  // namespace
