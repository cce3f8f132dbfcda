// The maintenance tab's saves: safe mode as the engine normalises it, the exchange choice
// with its leverage clamp, the Telegram switches, and the refusal to write over a settings
// file that cannot be read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "appcore/maintenance_actions.h"
#include "appcore/settings_store.h"
#include "appcore_test_util.h"
#include "bot/core/engine.h"
#include "common/json.h"
#include "support/temp_env.h"

namespace {

using appcore::json;
using namespace appcore_test;

json file_json(const fs::path& p) { return json::parse(slurp(p)); }

// The tests that call set_rename_hook never clear it themselves, so hook_guard is held here beside
// the environment. Members are destroyed in reverse order, so the guard goes first and the engine
// environment last.
class MaintenanceActions : public ::testing::Test {
 protected:
  support::EngineEnv env;
  support::LogCapture logs;
  RenameHookGuard hook_guard;
  // Worked out on each call from the engine's BASE_DIR, so it follows the environment that env
  // sets up.
  fs::path cfg() const { return bot::E().BASE_DIR / "config.json"; }
};

TEST_F(MaintenanceActions, SafeModeIsNormalisedByTheEngineAndWrittenBackAsTaken) {
  struct Case {
    double act, deact, l2;
    double want_act, want_deact, want_l2;
  };
  // Each row gives the three inputs, then the three results. For 20/25/12, 25 is under 20 + 10, so
  // it becomes 30, while 12 is already below 20 and stays. For 10/40/12, level 2 comes back as 9,
  // one below activation; for 5/40/30 it comes back as 4.
  const Case cases[] = {
      {20, 25, 12, 20, 30, 12},  // deactivation raised to activation + 10
      {60, 65, 12, 60, 70, 12},  // ... but never past 70
      {10, 40, 12, 10, 40, 9},   // level 2 held below activation
      {5, 40, 30, 5, 40, 4},
      {5, 40, 2, 5, 40, 2},  // ... yet at least 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.act << "/" << c.deact << "/" << c.l2);
    // Rewritten for every row, so no row sees the values saved by the one before. The three keys
    // here are ones the save must carry over unchanged.
    write_text(cfg(), R"({"language": "nl", "leverage": 7, "safe_mode_dwell_sec": 99})");
    appcore::SafeModeFields f;
    f.enabled = true;
    f.level2 = true;
    f.act = c.act;
    f.deact = c.deact;
    f.l2 = c.l2;
    f.single = true;
    const appcore::SafeModeSaved s = appcore::save_safe_mode(f);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.act, c.want_act);
    EXPECT_EQ(s.deact, c.want_deact);
    EXPECT_EQ(s.l2, c.want_l2);
    // The returned value, the engine's setting and the file must agree on the normalised number,
    // not on the one typed in.
    EXPECT_EQ(bot::E().SAFE_MODE_DEACT_PCT.get(), c.want_deact);
    const json stored = file_json(cfg());
    EXPECT_EQ(stored["safe_mode_act_pct"], c.want_act);
    EXPECT_EQ(stored["safe_mode_deact_pct"], c.want_deact);
    EXPECT_EQ(stored["safe_mode_l2_pct"], c.want_l2);
    EXPECT_EQ(stored["safe_mode_enabled"], true);
    // The two booleans change form on the way to the file: level2 becomes the number 2 and single
    // becomes the text "single".
    EXPECT_EQ(stored["safe_mode_level"], 2);
    EXPECT_EQ(stored["safe_mode_l2_mode"], "single");
    // The rest of the file is the user's and stays.
    EXPECT_EQ(stored["language"], "nl");
    EXPECT_EQ(stored["leverage"], 7);
    EXPECT_EQ(stored["safe_mode_dwell_sec"], 99);
  }
  // The file still holds 5/40 from the last row, yet the line says 25 and 40 with safe mode off:
  // the values come from the default fields passed in, not from what was stored.
  EXPECT_EQ(appcore::safe_mode_saved_line(appcore::save_safe_mode({})),
            "⚙️  Safe Mode settings saved | enabled=False level=1 on<25% off>40%");
}

// A settings file that cannot be read, is damaged or was made read-only is never replaced:
// each save says why, applies nothing and leaves the file (and its mode) as it was.
TEST_F(MaintenanceActions, NoSaveWritesOverASettingsFileThatCannotBeReadIsDamagedOrReadOnly) {
  struct Case {
    const char* name;
    const char* text;  // null: a folder in the file's place
    fs::perms mode;
    const char* reason;
  };
  // The damaged row is valid JSON except for its missing closing brace. The read-only row is the
  // same text complete, so only its mode can cause the refusal.
  const Case cases[] = {
      {"folder", nullptr, fs::perms::none, "config.json cannot be read"},
      {"damaged", R"({"broker": "okx", "leverage": 7)", fs::perms(0644), "config.json is damaged"},
      {"read_only", R"({"broker": "okx", "leverage": 7})", fs::perms(0444), "config.json is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row leaves a folder under this name and later ones leave a file, so the path is
    // cleared before the next row is set up.
    fs::remove_all(cfg());
    if (c.text) {
      write_text(cfg(), c.text);
      // The mode is set after the text is written, because a 0444 file could not normally be
      // opened for writing.
      fs::permissions(cfg(), c.mode);
    } else {
      fs::create_directories(cfg());
    }
    // Checked once after all three saves, so a change by any of them shows. For the folder row it
    // only asks that a directory is still there.
    auto unchanged = [&] {
      if (!c.text) return fs::is_directory(cfg());
      return slurp(cfg()) == c.text && fs::status(cfg()).permissions() == c.mode;
    };
    // 33 differs from the default activation of 25, so applying the default fields by mistake
    // would be visible.
    bot::E().SAFE_MODE_ACT_PCT = 33.0;
    const appcore::SafeModeSaved s = appcore::save_safe_mode({});
    EXPECT_FALSE(s.ok);
    EXPECT_FALSE(s.applied);
    EXPECT_NE(s.error.find(c.reason), std::string::npos) << s.error;
    EXPECT_EQ(bot::E().SAFE_MODE_ACT_PCT.get(), 33.0) << "nothing applied from defaults";

    const appcore::SaveOutcome ex = appcore::save_exchange_choice("kraken", false);
    EXPECT_FALSE(ex.ok);
    EXPECT_NE(ex.error.find(c.reason), std::string::npos) << ex.error;

    // Starts as false while the save asks for true, so a switch applied despite the refusal would
    // show.
    bot::E().TELEGRAM_ENABLED = false;
    appcore::TelegramSwitches on;
    on.enabled = true;
    const appcore::SaveOutcome tg = appcore::autosave_telegram(on);
    EXPECT_FALSE(tg.ok);
    EXPECT_NE(tg.error.find(c.reason), std::string::npos) << tg.error;
    EXPECT_FALSE(bot::E().TELEGRAM_ENABLED.get());
    EXPECT_TRUE(unchanged());
    // The damaged file must also not be set aside under a config.corrupt name.
    EXPECT_TRUE(names_starting(bot::E().BASE_DIR, "config.corrupt").empty());
  }
}

TEST_F(MaintenanceActions, AFailedWriteIsReportedAndTheEngineStillTakesTheValues) {
  write_text(cfg(), R"({"leverage": 5})");
  common::set_rename_hook(refuse_rename);
  appcore::SafeModeFields f;
  f.act = 10;
  f.l2 = 20;
  const appcore::SafeModeSaved s = appcore::save_safe_mode(f);
  EXPECT_FALSE(s.ok);
  // Here ok and applied part ways: the settings could be read, so the engine takes the values and
  // only the write fails. With an unreadable file both are false.
  EXPECT_TRUE(s.applied);
  EXPECT_EQ(s.l2, 9);
  // rfind from position 0 matches only a prefix, so the detail after the bracket is left open.
  EXPECT_EQ(s.error.rfind("config.json could not be written (", 0), 0u) << s.error;
  EXPECT_EQ(file_json(cfg()), json::parse(R"({"leverage": 5})"));
}

TEST_F(MaintenanceActions, ExchangeChoiceWritesBrokerRegionAndTheClampedLeverage) {
  struct Case {
    const char* stored;
    const char* broker;
    bool global;
    json want_leverage;  // null: the key stays absent
    json want_region;    // null: the key stays absent
  };
  // Kraken and OKX cap at 10, MEXC at 20: 25 becomes 10 or 20, while 8 stays. Text that is no
  // number becomes the cap, but an absent leverage is not added. Only OKX writes the region; MEXC
  // leaves a stored "global" alone and adds none.
  const Case cases[] = {
      {R"({"leverage": 25})", "kraken", false, 10, nullptr},
      {R"({"leverage": 8})", "kraken", false, 8, nullptr},
      {R"({"leverage": 10})", "kraken", false, 10, nullptr},
      {R"({"leverage": "abc"})", "kraken", false, 10, nullptr},
      {R"({"leverage": 25, "okx_region": "global"})", "mexc", true, 20, "global"},
      {R"({"okx_region": "eea"})", "okx", true, nullptr, "global"},
      {R"({"leverage": 15})", "okx", false, 10, "eea"},
      {R"({})", "mexc", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.broker) + " " + c.stored);
    write_text(cfg(), c.stored);
    const appcore::SaveOutcome out = appcore::save_exchange_choice(c.broker, c.global);
    ASSERT_TRUE(out.ok) << out.error;
    const json stored = file_json(cfg());
    EXPECT_EQ(stored["broker"], c.broker);
    // An absent key is turned into null to compare with the row, so a key stored as an explicit
    // null would pass as absent too.
    EXPECT_EQ(stored.contains("leverage") ? stored["leverage"] : json(), c.want_leverage);
    EXPECT_EQ(stored.contains("okx_region") ? stored["okx_region"] : json(), c.want_region);
  }
}

TEST_F(MaintenanceActions, TelegramAutosaveWritesExactlyItsNineKeysAndAppliesThem) {
  write_text(cfg(), R"({"language": "de", "tg_notify_safe_mode": false, "tg_notify_dca": true, "leverage": 4})");
  appcore::TelegramSwitches s;
  s.enabled = true;
  s.dca = false;
  s.hourly = true;
  const appcore::SaveOutcome out = appcore::autosave_telegram(s);
  ASSERT_TRUE(out.ok) << out.error;
  const json stored = file_json(cfg());
  const json want = json::parse(R"({"language": "de", "tg_notify_safe_mode": false, "tg_notify_dca": false,
      "leverage": 4, "telegram_enabled": true, "tg_notify_start": true, "tg_notify_open": true,
      "tg_notify_close": true, "tg_notify_tier": true, "tg_notify_liq": true, "tg_notify_error": true,
      "tg_notify_hourly": true})");
  // Compares the whole document, so an extra or lost key fails. The switches not set above arrive
  // as true from their defaults.
  EXPECT_EQ(stored, want);
  EXPECT_TRUE(bot::E().TELEGRAM_ENABLED.get());
  EXPECT_FALSE(bot::E().TG_NOTIFY_DCA.get());
  EXPECT_TRUE(bot::E().TG_NOTIFY_HOURLY_STATUS.get());
  EXPECT_FALSE(bot::E().TG_NOTIFY_SAFE_MODE.get()) << "the stored safe-mode switch is applied, not changed";
  EXPECT_TRUE(logs.contains(
      "[Telegram settings] auto-save OK | hourly=True | start=True open=True close=True dca=False liq=True error=True"));

  // A file that cannot take the switches: the engine follows them all the same, and the
  // save says it failed.
  common::set_rename_hook(refuse_rename);
  // After the refused write the two sides differ: the engine has Telegram off while the file still
  // says on.
  s.enabled = false;
  const appcore::SaveOutcome failed = appcore::autosave_telegram(s);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(bot::E().TELEGRAM_ENABLED.get());
  EXPECT_EQ(file_json(cfg())["telegram_enabled"], true);
  EXPECT_TRUE(logs.contains("[Telegram settings] auto-save FAILED"));
}

TEST(MaskedSecret, ShowsAtMostTheLastFourCharacters) {
  const std::string dot = "\u2022";
  // Eight characters are hidden but six dots are shown, so the dots do not give away the length. A
  // secret of four characters shows none of them.
  EXPECT_EQ(appcore::masked_secret("abcdefghijkl"), dot + dot + dot + dot + dot + dot + "ijkl");
  EXPECT_EQ(appcore::masked_secret("abcd"), dot + dot + dot + dot);
  EXPECT_EQ(appcore::masked_secret(""), dot + dot + dot + dot);
}

}  // namespace
