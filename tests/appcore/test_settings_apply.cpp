// Applying a config dict to the engine: caps, clamps, parsed lists, the two kinds of
// fallback, and what happens to a malformed key.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "appcore/settings_apply.h"
#include "appcore_test_util.h"
#include "bot/core/engine.h"
#include "bot/exchange/active_exchange.h"
#include "common/json.h"
#include "support/temp_env.h"

namespace {

using appcore::_config_apply;
using bot::DcaLevel;
using bot::TpTier;
using common::json;
using namespace appcore_test;

// Tests here write a JSON map into the engine with _config_apply and read the engine's fields back
// through get(). Members are constructed in the order they are declared, so env exists before
// bot::E() is bound to e. Every test gets its own fixture object, but the table tests run all
// their rows on one engine: what one row leaves behind is there for the next, unless the loop sets
// it again.
class SettingsApplyTest : public ::testing::Test {
 protected:
  support::EngineEnv env;
  support::LogCapture logs;
  bot::Engine& e = bot::E();
};

// The result lies between 1 and the adapter's cap, and the cap is checked even when the map has no
// leverage key.
TEST_F(SettingsApplyTest, LeverageIsCappedByTheAdapterAndNeverBelowOne) {
  EXPECT_EQ(bot::active_exchange().max_leverage(), 20) << "the MEXC adapter of a fresh engine";
  struct Case {
    int cap;
    json value;
    int expected;
  };
  // A fraction is cut off, not rounded: 12.9 gives 12. Zero and negative values end at 1. In the
  // last row a cap of 0 does not hold leverage at zero: 50 comes out as 20.
  const std::vector<Case> cases = {
      {20, 50, 20},   {10, 50, 10}, {20, 5, 5},  {10, 10, 10},
      {20, 12.9, 12}, {20, 0, 1},   {20, -3, 1}, {0, 50, 20},
  };
  for (const auto& c : cases) {
    // The cap must be in place before the apply, which reads it while it works out the leverage.
    bot::active_exchange().set_max_leverage(c.cap);
    _config_apply(json{{"leverage", c.value}});
    EXPECT_EQ(e.LEVERAGE.get(), c.expected) << "cap " << c.cap << " value " << c.value;
  }
  // Absent: the current value, capped again.
  e.LEVERAGE = 15;
  // Lowering the cap alone changes nothing yet. The apply of an empty map is what brings the 15
  // down to 10.
  bot::active_exchange().set_max_leverage(10);
  _config_apply(json::object());
  EXPECT_EQ(e.LEVERAGE.get(), 10);
}

// The map holds percent and the engine holds a fraction: 0.5 becomes 0.005, while 2.5 would be
// 0.025 and stops at 0.01.
TEST_F(SettingsApplyTest, MarginPercentBecomesAFractionOfAtMostOnePercent) {
  _config_apply(json{{"margin_pct", 0.5}});
  EXPECT_DOUBLE_EQ(e.MARGIN_PCT.get(), 0.005);
  _config_apply(json{{"margin_pct", 2.5}});
  EXPECT_DOUBLE_EQ(e.MARGIN_PCT.get(), 0.01);
  // Without the key the current value is not left untouched: it comes back rounded to five
  // decimals, which is three decimals of a percent. So 0.0012344 turns into 0.00123.
  e.MARGIN_PCT = 0.0012344;
  _config_apply(json::object());
  EXPECT_DOUBLE_EQ(e.MARGIN_PCT.get(), 0.00123);
}

// A number out of range is not refused. It is moved to the nearest limit, with a warning that
// shows the old and the new value.
TEST_F(SettingsApplyTest, NumbersOutsideTheirFieldsRangeAreTakenAsTheFieldWouldHoldThemAndLogged) {
  struct Case {
    json cfg;
    std::function<double()> got;
    double want;
    const char* line;  // the warning's change text; empty: no warning
  };
  // The warning text uses the map's unit, the getter the engine's: margin_pct -5 is reported as
  // 0.1 percent and stored as 0.001. Whole-number settings are printed without decimals, min_gain
  // with them. The last row is in range and must stay silent.
  const std::vector<Case> cases = {
      // A negative margin ran the engine without ever trading.
      {{{"margin_pct", -5}}, [&] { return e.MARGIN_PCT.get(); }, 0.001, "margin_pct -5 -> 0.1"},
      {{{"scan_interval", 1}}, [&] { return double(e.SCAN_INTERVAL.get()); }, 5, "scan_interval 1 -> 5"},
      {{{"max_trades", 0}}, [&] { return double(e.MAX_TRADES.get()); }, 1, "max_trades 0 -> 1"},
      {{{"min_gain", 900.5}}, [&] { return e.MIN_GAIN_24H.get(); }, 500, "min_gain 900.5 -> 500.0"},
      {{{"monitor_interval", 15}}, [&] { return double(e.MONITOR_INTERVAL.get()); }, 15, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg.dump());
    // The capture keeps the lines of earlier rows, so the count taken before the apply marks where
    // this row's own lines begin.
    const std::size_t before = logs.lines().size();
    _config_apply(c.cfg);
    EXPECT_DOUBLE_EQ(c.got(), c.want);
    const auto lines = logs.lines();
    std::vector<std::string> warned(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    // The first character decides: an empty string starts with its terminator, which is zero, and
    // so selects the branch that expects no warning.
    if (*c.line) {
      // This must be an ASSERT, because the checks after it index warned[0].
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_NE(warned[0].find(c.line), std::string::npos) << warned[0];
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(warned[0].rfind("WARNING|", 0), 0u) << warned[0];
    } else {
      EXPECT_TRUE(warned.empty());
    }
  }
}

// The three percentages depend on each other, so one key can move a value that the map does not
// name.
TEST_F(SettingsApplyTest, SafeModeThresholdsAreClampedTogether) {
  struct Case {
    json cfg;
    double act, deact, l2;
  };
  // Activation is held within 5 to 60. Deactivation ends at least 10 above activation and at most
  // at 70: 25 with 20 gives 35, and 60 with 65 gives 70. Level 2 is at least 2 and at least 1
  // below activation: activation 5 pulls 12 down to 4, and 60 with 70 gives 59. Numeric text
  // counts as a number.
  const std::vector<Case> cases = {
      {json::object(), 25.0, 40.0, 12.0},
      {{{"safe_mode_act_pct", 2}}, 5.0, 40.0, 4.0},
      {{{"safe_mode_act_pct", 80}}, 60.0, 70.0, 12.0},
      {{{"safe_mode_act_pct", 25}, {"safe_mode_deact_pct", 20}}, 25.0, 35.0, 12.0},
      {{{"safe_mode_deact_pct", 90}}, 25.0, 70.0, 12.0},
      {{{"safe_mode_act_pct", 60}, {"safe_mode_deact_pct", 65}}, 60.0, 70.0, 12.0},
      {{{"safe_mode_act_pct", 5}, {"safe_mode_l2_pct", 12}}, 5.0, 40.0, 4.0},
      {{{"safe_mode_l2_pct", 1}}, 25.0, 40.0, 2.0},
      {{{"safe_mode_act_pct", 60}, {"safe_mode_l2_pct", 70}}, 60.0, 70.0, 59.0},
      {{{"safe_mode_act_pct", "30"}, {"safe_mode_deact_pct", "45.5"}}, 30.0, 45.5, 12.0},
  };
  // No reset is needed between rows, since absent keys return to 25, 40 and 12 instead of keeping
  // what the row before left.
  for (const auto& c : cases) {
    _config_apply(c.cfg);
    EXPECT_DOUBLE_EQ(e.SAFE_MODE_ACT_PCT.get(), c.act) << c.cfg.dump();
    EXPECT_DOUBLE_EQ(e.SAFE_MODE_DEACT_PCT.get(), c.deact) << c.cfg.dump();
    EXPECT_DOUBLE_EQ(e.SAFE_MODE_L2_PCT.get(), c.l2) << c.cfg.dump();
  }
}

TEST_F(SettingsApplyTest, SafeModeLevelModeAndDwell) {
  struct Case {
    json cfg;
    int level;
    std::string mode;
    double dwell;
  };
  // Level is cut to a whole number and held to 1 or 2, so 2.7 gives 2 and 3 gives 2. The mode must
  // match exactly: "SINGLE" and the number 5 both fall back to until_safe. Dwell also loses its
  // fraction, 90.9 becoming 90.
  const std::vector<Case> cases = {
      {json::object(), 1, "until_safe", 150},
      {{{"safe_mode_level", 3}}, 2, "until_safe", 150},
      {{{"safe_mode_level", 0}}, 1, "until_safe", 150},
      {{{"safe_mode_level", "2"}}, 2, "until_safe", 150},
      {{{"safe_mode_level", 2.7}}, 2, "until_safe", 150},
      {{{"safe_mode_l2_mode", "single"}}, 1, "single", 150},
      {{{"safe_mode_l2_mode", "SINGLE"}}, 1, "until_safe", 150},
      {{{"safe_mode_l2_mode", 5}}, 1, "until_safe", 150},
      {{{"safe_mode_dwell_sec", "200"}}, 1, "until_safe", 200},
      {{{"safe_mode_dwell_sec", 90.9}}, 1, "until_safe", 90},
  };
  for (const auto& c : cases) {
    // No row expects 7 or "x", so a pass proves that the apply wrote both fields even when their
    // keys were absent.
    e.SAFE_MODE_LEVEL = 7;
    e.SAFE_MODE_L2_MODE = std::string("x");
    _config_apply(c.cfg);
    EXPECT_EQ(e.SAFE_MODE_LEVEL.get(), c.level) << c.cfg.dump();
    EXPECT_EQ(e.SAFE_MODE_L2_MODE.get(), c.mode) << c.cfg.dump();
    EXPECT_DOUBLE_EQ(e.SAFE_MODE_DWELL_SEC.get(), c.dwell) << c.cfg.dump();
  }
}

// A pair gives its own trigger and size. A bare size gets its trigger from the multiplier times
// its position, counted from 1.
TEST_F(SettingsApplyTest, DcaSizesTakePairsAndBareSizes) {
  const std::vector<DcaLevel> before = {{1.0, 1.0}};
  struct Case {
    json cfg;
    std::vector<DcaLevel> expected;
  };
  // With multiplier 10 the bare sizes 50 and 100 land at 10 and 20. With 7.5 the bare 60 is second
  // in the list, so it lands at 15. Pairs keep the order of the list, 3 before 1. One bad entry
  // rejects the whole list: the good pair before "lots" is not taken either.
  const std::vector<Case> cases = {
      {{{"dca_sizes", json::parse("[[1.5, 50], [3, 100]]")}}, {{1.5, 50.0}, {3.0, 100.0}}},
      {{{"dca_multiplier", 10}, {"dca_sizes", json::parse("[50, 100]")}}, {{10.0, 50.0}, {20.0, 100.0}}},
      // A bare size uses the multiplier of the same map, and counts the pairs before it.
      {{{"dca_multiplier", 7.5}, {"dca_sizes", json::parse("[[5, 80], 60]")}}, {{5.0, 80.0}, {15.0, 60.0}}},
      {{{"dca_sizes", json::parse("[[3, 100], [1, 50]]")}}, {{3.0, 100.0}, {1.0, 50.0}}},
      {{{"dca_sizes", json::parse("[[1, 2, 3]]")}}, before},
      {{{"dca_sizes", json::parse("[[1]]")}}, before},
      {{{"dca_sizes", json::parse("[[5, 80], \"lots\"]")}}, before},
      {{{"dca_sizes", json::array()}}, before},
      {{{"dca_sizes", nullptr}}, before},
      {{{"dca_sizes", false}}, before},
      {json::object(), before},
  };
  for (const auto& c : cases) {
    // Both fields are set again for each row, because some rows carry their own multiplier and the
    // rejected lists must be seen to leave exactly these levels.
    e.DCA_MULTIPLIER = 5.0;
    e.DCA_LEVELS = before;
    EXPECT_NO_THROW(_config_apply(c.cfg));
    EXPECT_EQ(e.DCA_LEVELS.get(), c.expected) << c.cfg.dump();
  }
  EXPECT_TRUE(logs.lines().empty()) << "the DCA step guards itself silently";
}

// Unlike an empty dca_sizes, which leaves the levels alone, an empty tp_tiers is applied and
// clears the tiers.
TEST_F(SettingsApplyTest, TpTiersAreTakenInOrderAndAnEmptyListWarns) {
  _config_apply(json{{"tp_tiers", json::parse("[[300, 10], [100, \"50\"]]")}});
  // The tiers are not sorted, 300 stays ahead of 100, and the numeric text "50" is read as a
  // number.
  EXPECT_EQ(e.TP_TIERS.get(), (std::vector<TpTier>{{300.0, 10.0}, {100.0, 50.0}}));
  // This has to come before the second apply, since the capture would then hold the warning about
  // the empty list.
  EXPECT_FALSE(logs.contains("tp_tiers"));

  _config_apply(json{{"tp_tiers", json::array()}});
  EXPECT_TRUE(e.TP_TIERS.get().empty());
  EXPECT_TRUE(logs.contains("WARNING|⚠️  tp_tiers is empty: no trade can take profit"));
}

// One bad key costs only itself. The apply carries on, returns the names of the keys it did not
// take and logs an error for each.
TEST_F(SettingsApplyTest, AWrongTypedKeyIsSkippedAndEveryOtherKeyIsApplied) {
  write_text(e.TELEGRAM_FILE, R"({"token": "123:SECRET", "chat_id": "42"})");
  // These four start at values the map does not ask for, so the checks below cannot pass on a
  // field that was never written.
  e.TELEGRAM_ENABLED = false;
  e.TG_NOTIFY_DCA = true;
  e.SAFE_MODE_ENABLED = false;
  e.MIN_VOLUME_USDT = 0.0;
  // Leverage and tiers fall back to the engine's current values, so those are remembered here for
  // comparison.
  const int leverage = e.LEVERAGE.get();
  const auto tiers = e.TP_TIERS.get();

  // The first checked key is wrong: nothing after it may be held back.
  const json cfg = {{"leverage", "abc"},
                    {"margin_pct", 0.2},
                    {"min_gain", 55.0},
                    {"max_trades", 3},
                    {"scanner_count", 25},
                    {"tp_tiers", json::parse("[[100, 50, 1]]")},
                    {"telegram_enabled", true},
                    {"tg_notify_dca", false},
                    {"safe_mode_enabled", true},
                    {"safe_mode_act_pct", 30},
                    {"vol_filter_enabled", true},
                    {"min_volume", 1000000}};
  // The apply runs inside this check, and everything below reads its effects. The single tier has
  // three numbers instead of two, which makes tp_tiers the second bad key.
  EXPECT_EQ(_config_apply(cfg), (std::vector<std::string>{"leverage", "tp_tiers"}));
  // The bad keys are taken as absent.
  EXPECT_EQ(e.LEVERAGE.get(), leverage);
  EXPECT_EQ(e.TP_TIERS.get(), tiers);
  // Every other key is in force.
  EXPECT_DOUBLE_EQ(e.MARGIN_PCT.get(), 0.002);
  EXPECT_DOUBLE_EQ(e.MIN_GAIN_24H.get(), 55.0);
  EXPECT_EQ(e.MAX_TRADES.get(), 3);
  EXPECT_EQ(e.MAX_SCANNER_COUNT.get(), 25);
  EXPECT_TRUE(e.TELEGRAM_ENABLED.get());
  EXPECT_FALSE(e.TG_NOTIFY_DCA.get());
  EXPECT_TRUE(e.SAFE_MODE_ENABLED.get());
  EXPECT_DOUBLE_EQ(e.SAFE_MODE_ACT_PCT.get(), 30.0);
  EXPECT_DOUBLE_EQ(e.MIN_VOLUME_USDT.get(), 1000000.0);
  EXPECT_EQ(e.TELEGRAM_TOKEN.get(), "123:SECRET") << "the credentials were reloaded";

  auto lines = logs.lines();
  // Exactly two lines: neither the good keys nor the reload of the credentials may log anything.
  // The ASSERT also guards the two index accesses.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("ERROR|❌ Setting 'leverage' not applied (not a number)", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("ERROR|❌ Setting 'tp_tiers' not applied", 0), 0u) << lines[1];
}

// Being taken as absent means two different things here: leverage, margin and tiers keep the
// engine's current value, while the safe-mode keys return to fixed defaults.
TEST_F(SettingsApplyTest, EveryCheckedKeyWhenMalformedIsNamedAndTakenAsAbsent) {
  struct Case {
    const char* key;
    json value;
    std::function<bool()> at_fallback;
  };
  // Leverage and margin refuse text, even "20" and "0.5", although the safe-mode percentages read
  // numeric text. A dwell of "2.5" is refused too, while the number 90.9 is accepted elsewhere.
  // Tiers written as one JSON string are not parsed. The two percentage rows show the neighbour
  // surviving: a bad activation gives 25 and leaves level 2 at 3, a bad level 2 gives 12 and
  // leaves activation at 50.
  const std::vector<Case> cases = {
      {"leverage", nullptr, [&] { return e.LEVERAGE.get() == 7; }},
      {"leverage", "20", [&] { return e.LEVERAGE.get() == 7; }},
      {"margin_pct", "0.5", [&] { return std::abs(e.MARGIN_PCT.get() - 0.001) < 1e-12; }},
      {"tp_tiers", "[[100, 50]]", [&] { return e.TP_TIERS.get() == std::vector<TpTier>{{1.0, 2.0}}; }},
      {"tp_tiers", json::parse("[[100, \"x\"]]"), [&] { return e.TP_TIERS.get() == std::vector<TpTier>{{1.0, 2.0}}; }},
      {"safe_mode_level", "two", [&] { return e.SAFE_MODE_LEVEL.get() == 1; }},
      {"safe_mode_act_pct", "lots", [&] { return e.SAFE_MODE_ACT_PCT.get() == 25.0 && e.SAFE_MODE_L2_PCT.get() == 3.0; }},
      {"safe_mode_l2_pct", nullptr, [&] { return e.SAFE_MODE_ACT_PCT.get() == 50.0 && e.SAFE_MODE_L2_PCT.get() == 12.0; }},
      {"safe_mode_dwell_sec", "2.5", [&] { return e.SAFE_MODE_DWELL_SEC.get() == 150.0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    e.LEVERAGE = 7;
    e.MARGIN_PCT = 0.001;
    e.TP_TIERS = std::vector<TpTier>{{1.0, 2.0}};
    e.MIN_VOLUME_USDT = 5.0;
    // The two other safe-mode percentages stay in force beside a bad one.
    json cfg = {{"safe_mode_act_pct", 50}, {"safe_mode_l2_pct", 3}, {"vol_filter_enabled", true}, {"min_volume", 200000}};
    // Assignment replaces the key where the base map already has it, so each row has exactly one
    // malformed key.
    cfg[c.key] = c.value;
    EXPECT_EQ(_config_apply(cfg), std::vector<std::string>{c.key});
    EXPECT_TRUE(c.at_fallback());
    EXPECT_DOUBLE_EQ(e.MIN_VOLUME_USDT.get(), 200000.0) << "the last step ran";
    EXPECT_TRUE(logs.contains(std::string("Setting '") + c.key + "' not applied"));
  }
  // A map that is not an object at all is the one case here that throws instead of returning
  // names.
  EXPECT_THROW(_config_apply(json::array()), appcore::ConfigApplyError);
}

// These keys are reported with a warning, where the ones in the test above are logged as errors,
// but both kinds end up in the returned list.
TEST_F(SettingsApplyTest, CopiedValueOfTheWrongKindIsIgnoredWithAWarning) {
  e.MIN_GAIN_24H = 80.0;
  e.MAX_TRADES = 10;
  // Named among the keys not applied, as the checked keys are.
  EXPECT_EQ(_config_apply(json{{"min_gain", "lots"},
                               {"max_trades", 4.0},
                               {"scan_interval", json::array()},
                               {"telegram_enabled", true}}),
            (std::vector<std::string>{"min_gain", "scan_interval"}));
  EXPECT_DOUBLE_EQ(e.MIN_GAIN_24H.get(), 80.0);
  // A whole number written as 4.0 is good enough for an integer field.
  EXPECT_EQ(e.MAX_TRADES.get(), 4);
  // The test never sets this field, so 30 is what the fresh engine held before the array was
  // ignored.
  EXPECT_EQ(e.SCAN_INTERVAL.get(), 30);
  EXPECT_TRUE(e.TELEGRAM_ENABLED.get()) << "later steps still ran";
  EXPECT_TRUE(logs.contains("WARNING|⚠️  Setting 'min_gain' ignored"));
  EXPECT_TRUE(logs.contains("WARNING|⚠️  Setting 'scan_interval' ignored"));
}

// An absent key does not mean the same everywhere: trading settings stay as they are, while
// notifications, safe mode and the volume filter go back to their defaults.
TEST_F(SettingsApplyTest, EmptyMapKeepsTradingResetsTheRestAndReloadsCredentials) {
  write_text(e.TELEGRAM_FILE, R"({"token": "123:SECRET", "chat_id": 4242})");
  // Everything set from here on differs from the default where a reset is expected, so a field
  // that is merely left alone would fail.
  e.LEVERAGE = 7;
  e.MIN_GAIN_24H = 42.0;
  e.USE_ADVANCED_DCA = true;
  e.TP_TIERS = std::vector<TpTier>{{1.0, 2.0}};
  e.TELEGRAM_ENABLED = true;
  e.TG_NOTIFY_START = false;
  e.TG_NOTIFY_HOURLY_STATUS = true;
  e.TG_NOTIFY_SAFE_MODE = false;
  e.SAFE_MODE_ENABLED = true;
  e.SAFE_MODE_LEVEL = 2;
  e.SAFE_MODE_DWELL_SEC = 10.0;
  e.SAFE_MODE_L2_MODE = std::string("single");
  e.MIN_VOLUME_USDT = 1000.0;

  _config_apply(json::object());

  EXPECT_EQ(e.LEVERAGE.get(), 7);
  EXPECT_DOUBLE_EQ(e.MIN_GAIN_24H.get(), 42.0);
  EXPECT_TRUE(e.USE_ADVANCED_DCA.get());
  EXPECT_EQ(e.TP_TIERS.get(), (std::vector<TpTier>{{1.0, 2.0}}));
  EXPECT_FALSE(e.TELEGRAM_ENABLED.get());
  EXPECT_TRUE(e.TG_NOTIFY_START.get());
  EXPECT_FALSE(e.TG_NOTIFY_HOURLY_STATUS.get());
  EXPECT_TRUE(e.TG_NOTIFY_SAFE_MODE.get());
  EXPECT_FALSE(e.SAFE_MODE_ENABLED.get());
  EXPECT_EQ(e.SAFE_MODE_LEVEL.get(), 1);
  EXPECT_DOUBLE_EQ(e.SAFE_MODE_DWELL_SEC.get(), 150.0);
  EXPECT_EQ(e.SAFE_MODE_L2_MODE.get(), "until_safe");
  EXPECT_DOUBLE_EQ(e.MIN_VOLUME_USDT.get(), 0.0);
  EXPECT_EQ(e.TELEGRAM_TOKEN.get(), "123:SECRET");
  // The file holds the chat id as a number, and the engine keeps it as text.
  EXPECT_EQ(e.TELEGRAM_CHAT_ID.get(), "4242");
}

// Some engine names differ from their keys: tg_notify_open sets TG_NOTIFY_TRADE_OPEN,
// tg_notify_close sets TG_NOTIFY_TRADE_CLOSE and tg_notify_hourly sets TG_NOTIFY_HOURLY_STATUS.
TEST_F(SettingsApplyTest, NotificationFlagsMapOntoTheirEngineNames) {
  json cfg = {{"telegram_enabled", true},    {"tg_notify_start", false}, {"tg_notify_open", false},
              {"tg_notify_close", false},    {"tg_notify_dca", false},   {"tg_notify_tier", false},
              {"tg_notify_liq", false},      {"tg_notify_error", false}, {"tg_notify_hourly", true},
              {"tg_notify_safe_mode", false}};
  _config_apply(cfg);
  EXPECT_TRUE(e.TELEGRAM_ENABLED.get());
  EXPECT_FALSE(e.TG_NOTIFY_START.get());
  EXPECT_FALSE(e.TG_NOTIFY_TRADE_OPEN.get());
  EXPECT_FALSE(e.TG_NOTIFY_TRADE_CLOSE.get());
  EXPECT_FALSE(e.TG_NOTIFY_DCA.get());
  EXPECT_FALSE(e.TG_NOTIFY_TIER.get());
  EXPECT_FALSE(e.TG_NOTIFY_LIQ.get());
  EXPECT_FALSE(e.TG_NOTIFY_ERROR.get());
  EXPECT_TRUE(e.TG_NOTIFY_HOURLY_STATUS.get());
  EXPECT_FALSE(e.TG_NOTIFY_SAFE_MODE.get());
}

TEST_F(SettingsApplyTest, VolumeFilterAppliesOnlyWhileSwitchedOn) {
  struct Case {
    json cfg;
    double expected;
  };
  // A limit counts only with the switch present and true. A missing switch is the same as false,
  // and a switch without a limit gives 0.
  const std::vector<Case> cases = {
      {{{"vol_filter_enabled", true}}, 0.0},
      {{{"vol_filter_enabled", false}, {"min_volume", 1000000}}, 0.0},
      {{{"min_volume", 1000000}}, 0.0},
      {{{"vol_filter_enabled", true}, {"min_volume", 1000000}}, 1000000.0},
  };
  for (const auto& c : cases) {
    // Starting from 1.0 shows that the expected zeros are written and not just left over.
    e.MIN_VOLUME_USDT = 1.0;
    _config_apply(c.cfg);
    EXPECT_DOUBLE_EQ(e.MIN_VOLUME_USDT.get(), c.expected) << c.cfg.dump();
  }
}

TEST_F(SettingsApplyTest, TelegramFileFailureIsLoggedWithoutTheToken) {
  // The JSON breaks off after the token, so a parse error that quoted its input could carry the
  // token into the log.
  write_text(e.TELEGRAM_FILE, R"({"token": "123:SECRET", "chat_id": )");
  e.TELEGRAM_TOKEN = std::string("old");
  _config_apply(json::object());
  // A failed load keeps the credentials already in use instead of clearing them.
  EXPECT_EQ(e.TELEGRAM_TOKEN.get(), "old");
  EXPECT_TRUE(logs.contains("WARNING|Failed to load telegram.json: "));
  // Every captured line is searched, not only the warning, since the token must not turn up
  // anywhere in the log.
  for (const auto& l : logs.lines()) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
}

}  // namespace
