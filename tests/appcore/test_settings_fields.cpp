// The settings tab's conversions: its key list, the maintenance values a dict fills in, the
// DCA and tier row lists and the type check of a loaded file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/settings_fields.h"
#include "appcore/settings_store.h"
#include "common/json.h"

namespace {

using appcore::RowPair;
using appcore::RowPairs;
using common::json;

// The key list is pinned by its size, its two ends and its order, so adding or moving a setting in
// the tab must be followed here.
TEST(SettingsFields, TheTabWritesThirtySixKeysAndTheMaintenanceSixteenAreAmongThemInOrder) {
  const auto& keys = appcore::settings_tab_keys();
  ASSERT_EQ(keys.size(), 36u);
  EXPECT_EQ(keys.front(), "leverage");
  EXPECT_EQ(keys.back(), "safe_mode_l2_mode");
  const auto& maint = appcore::maintenance_keys();
  ASSERT_EQ(maint.size(), 16u);
  // Filtering the tab's keys down to the maintenance ones and comparing the result with the
  // maintenance list proves two things at once: none is missing, and both lists have the same
  // order.
  std::vector<std::string> in_tab_order;
  for (const auto& k : keys)
    if (std::find(maint.begin(), maint.end(), k) != maint.end()) in_tab_order.push_back(k);
  EXPECT_EQ(in_tab_order, maint);
  // Every default the store knows of these keys is a key the tab writes.
  const json defaults = appcore::_config_defaults();
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    // These two defaults are exempt, as they need not be among the keys the tab writes.
    if (it.key() == "starting_capital" || it.key() == "starting_date") continue;
    EXPECT_NE(std::find(keys.begin(), keys.end(), it.key()), keys.end()) << it.key();
  }
}

TEST(SettingsFields, MaintenanceValuesAreWhatTheFieldsWouldShow) {
  struct Case {
    const char* name;
    json cfg;
    const char* key;
    json expected;
  };
  // Each row looks at one key of the result. Out-of-range numbers come back as the limit, 75 as 60
  // and 3 as 15, and level 2 is rounded to a whole number, 12.6 to 13. An unknown mode becomes
  // until_safe instead of an error.
  const std::vector<Case> cases = {
      {"absent telegram is off", json::object(), "telegram_enabled", false},
      {"absent open notice is on", json::object(), "tg_notify_open", true},
      {"absent hourly is off", json::object(), "tg_notify_hourly", false},
      {"absent safe-mode notice is on", json::object(), "tg_notify_safe_mode", true},
      {"stored flag kept", {{"tg_notify_close", false}}, "tg_notify_close", false},
      {"level 3 is level 2", {{"safe_mode_level", 3}}, "safe_mode_level", 2},
      {"level 0 is level 1", {{"safe_mode_level", 0}}, "safe_mode_level", 1},
      {"unknown mode is until_safe", {{"safe_mode_l2_mode", "abc"}}, "safe_mode_l2_mode", "until_safe"},
      {"single kept", {{"safe_mode_l2_mode", "single"}}, "safe_mode_l2_mode", "single"},
      {"activation clamped to 60", {{"safe_mode_act_pct", 75}}, "safe_mode_act_pct", 60.0},
      {"deactivation clamped to 15", {{"safe_mode_deact_pct", 3}}, "safe_mode_deact_pct", 15.0},
      {"level-2 shown without decimals", {{"safe_mode_l2_pct", 12.6}}, "safe_mode_l2_pct", 13.0},
      {"numeric text read as a number", {{"safe_mode_act_pct", "30"}}, "safe_mode_act_pct", 30.0},
      {"absent activation is 25", json::object(), "safe_mode_act_pct", 25.0},
  };
  for (const auto& c : cases) {
    const json v = appcore::maintenance_values(c.cfg);
    // All sixteen keys are filled in whatever the map holds, even for an empty one.
    EXPECT_EQ(v.size(), 16u) << c.name;
    EXPECT_EQ(v.at(c.key), c.expected) << c.name;
  }
}

TEST(SettingsFields, DcaSizesParseBothFormsAndRefuseTheRest) {
  // A bare size gets the multiplier times its position as trigger: 10 x 1 and 10 x 2. In the mixed
  // list below, 200 is second and so also lands at 20.
  EXPECT_EQ(appcore::parse_dca_sizes(json::array({100, 150}), 10.0), (RowPairs{{10, 100}, {20, 150}}));
  EXPECT_EQ(appcore::parse_dca_sizes(json::parse("[[5, 100], 200]"), 10.0), (RowPairs{{5, 100}, {20, 200}}));
  // An empty list is refused as well, and so is numeric text inside a pair. The caller gets an
  // exception, never a partial list.
  for (const char* bad : {"[[5, 100, 1]]", "[\"x\"]", "[]", "{\"a\": 1}", "[[1, \"2\"]]"})
    EXPECT_THROW(appcore::parse_dca_sizes(json::parse(bad), 10.0), std::runtime_error) << bad;
}

TEST(SettingsFields, DefaultRowsAndTheRowsTheAddButtonsAppend) {
  // Row n triggers at n times the multiplier, each with size 100.
  EXPECT_EQ(appcore::default_dca_rows(3, 2.5), (RowPairs{{2.5, 100}, {5.0, 100}, {7.5, 100}}));
  // With three rows present the new one is the fourth: 4 x 10 gives 40.
  EXPECT_EQ(appcore::new_dca_row(3, 10.0), (RowPair{40.0, 100.0}));
  const RowPairs& tiers = appcore::default_tiers();
  ASSERT_EQ(tiers.size(), 10u);
  EXPECT_EQ(tiers.front(), (RowPair{100, 50}));
  EXPECT_EQ(tiers.back(), (RowPair{1000, 5}));
  // A new tier sits above the last row on screen, not at the front after sorting.
  EXPECT_EQ(appcore::new_tier_row(RowPairs{{300, 40}, {100, 50}}), (RowPair{200, 10}));
  EXPECT_EQ(appcore::new_tier_row(tiers), (RowPair{1100, 10}));
  EXPECT_EQ(appcore::new_tier_row({}), (RowPair{100, 10}));
}

TEST(SettingsFields, TiersSortByActivationAndEqualOnesKeepTheirOrder) {
  EXPECT_EQ(appcore::sorted_tiers({{300, 40}, {100, 50}, {200, 45}}), (RowPairs{{100, 50}, {200, 45}, {300, 40}}));
  // The two tiers at 500 must stay as 20 then 10. An unstable sort could swap them, and with them
  // the order in which the user entered the sizes.
  EXPECT_EQ(appcore::sorted_tiers({{500, 20}, {100, 50}, {500, 10}}), (RowPairs{{100, 50}, {500, 20}, {500, 10}}));
}

TEST(SettingsFields, PercentFieldsSaveAsFractions) {
  EXPECT_EQ(appcore::percent_to_fraction(50), 0.5);
  // The fraction is rounded to four decimals, so 0.12345 is saved as 0.1235.
  EXPECT_EQ(appcore::percent_to_fraction(12.345), 0.1235);
}

TEST(SettingsFields, ALoadedFileWithAValueOfTheWrongKindNamesTheKey) {
  struct Case {
    const char* text;
    // Empty means that no known setting has the wrong type.
    std::optional<std::string> key;
  };
  // Unknown keys pass with any value. A flag must be a real boolean, so 1 and "yes" are refused,
  // and null does not count as a number. Lists are checked entry by entry: the lone [200] spoils
  // tp_tiers although the pair before it is good.
  const std::vector<Case> cases = {
      {R"({"leverage": 10, "delisting": false, "tp_tiers": [[100, 50]], "dca_sizes": [100, [20, 50]]})", std::nullopt},
      {R"({"unknown_key": "anything"})", std::nullopt},
      {R"({"leverage": "ten"})", "leverage"},
      {R"({"delisting": 1})", "delisting"},
      {R"({"breakeven_stop": "yes"})", "breakeven_stop"},
      {R"({"tp_tiers": [[100, 50], [200]]})", "tp_tiers"},
      {R"({"tp_tiers": {"a": 1}})", "tp_tiers"},
      {R"({"dca_sizes": ["x"]})", "dca_sizes"},
      {R"({"language": 3})", "language"},
      {R"({"min_volume": null})", "min_volume"},
      {R"({"max_trades": 5, "safe_mode_l2_mode": false})", "safe_mode_l2_mode"},
  };
  for (const auto& c : cases) EXPECT_EQ(appcore::mistyped_setting(json::parse(c.text)), c.key) << c.text;
}

}  // namespace
