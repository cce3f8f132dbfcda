// Settings store: defaults, load fallbacks, merge-save and its file dance, the damaged-file
// rule, and the exchange label.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "appcore/settings_store.h"
#include "appcore_test_util.h"
#include "bot/core/engine.h"
#include "bot/exchange/active_exchange.h"
#include "common/data_file.h"
#include "common/json.h"
#include "support/temp_env.h"

namespace {

using appcore::json;
using namespace appcore_test;

// The order checks built on this work because the json type iterates in insertion order. With
// sorted keys they could not tell a reordered file from an untouched one.
std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

// Reads the file directly instead of through _config_load, which would hide an unusable file
// behind the defaults. Here a parse error throws and fails the test.
json file_json(const fs::path& p) { return json::parse(slurp(p)); }

// Each test works on the config.json inside the engine's data folder and checks the return value,
// the bytes on disk and any leftover files. Most tests seed the file with write_text or a first
// save, call the store, then read the result back through file_json or slurp. The folder is asked
// from the engine at each call, so no path is kept from an earlier environment.
class SettingsStoreTest : public ::testing::Test {
 protected:
  support::EngineEnv env;
  support::LogCapture logs;
  RenameHookGuard hook_guard;
  fs::path dir() const { return bot::E().BASE_DIR; }
  fs::path cfg() const { return dir() / "config.json"; }
};

TEST_F(SettingsStoreTest, WithoutFileLoadGivesTheDefaultKeysInOrder) {
  // Without this the test could pass on a stored file instead of the built-in defaults.
  ASSERT_FALSE(fs::exists(cfg()));
  json c = appcore::_config_load();
  // The order matters, not just the set: a file first written from the defaults shows its keys in
  // this sequence.
  const std::vector<std::string> expected = {
      "leverage",         "margin_pct",       "min_gain",        "max_trades",       "max_dca",
      "dca_multiplier",   "breakeven_stop",   "buffer_pct",      "exposure_cap",     "max_funding",
      "scan_interval",    "monitor_interval", "delisting",       "scanner_count",    "tp_tiers",
      "telegram_enabled", "tg_notify_start",  "tg_notify_open",  "tg_notify_close",  "tg_notify_dca",
      "tg_notify_tier",   "tg_notify_liq",    "tg_notify_error", "tg_notify_hourly", "vol_filter_enabled",
      "min_volume",       "starting_capital", "starting_date"};
  EXPECT_EQ(keys_of(c), expected);
  EXPECT_EQ(c["leverage"], 20);
  EXPECT_EQ(c["margin_pct"], 0.1);
  EXPECT_EQ(c["min_volume"], 500000);
  EXPECT_EQ(c["starting_date"], "");
  ASSERT_EQ(c["tp_tiers"].size(), 10u);
  EXPECT_EQ(c["tp_tiers"][0], json::array({100.0, 50.0}));
  EXPECT_EQ(c["tp_tiers"][9], json::array({1000.0, 5.0}));
  EXPECT_FALSE(fs::exists(cfg())) << "a load never writes";
}

// An object in the file is taken as it stands. Even {} stays empty, so code that reads the map
// must cope with absent keys itself.
TEST_F(SettingsStoreTest, StoredObjectLoadsUnchangedWithoutMergingDefaults) {
  write_text(cfg(), "{}");
  EXPECT_EQ(appcore::_config_load(), json::object());
  write_text(cfg(), R"({"language": "de", "leverage": 7})");
  EXPECT_EQ(appcore::_config_load(), json::parse(R"({"language": "de", "leverage": 7})"));
}

TEST_F(SettingsStoreTest, UnusableFileLoadsAsDefaults) {
  // Broken JSON, a byte-order mark ahead of valid JSON, and valid JSON that is not an object are
  // all treated alike.
  const std::vector<std::string> contents = {"{not json", "\xEF\xBB\xBF{\"leverage\": 5}", "[1, 2, 3]",
                                             "\"text\""};
  for (const auto& text : contents) {
    write_text(cfg(), text);
    EXPECT_EQ(appcore::_config_load(), appcore::_config_defaults()) << text;
  }
}

// _config_load gives the same defaults for every failure. The status of _config_read is what tells
// a caller whether there was no file or one that must not be overwritten.
TEST_F(SettingsStoreTest, ReadTellsMissingGoodDamagedAndUnreadableApart) {
  using common::ReadStatus;
  struct Case {
    const char* content;  // nullptr: no file; "/": a folder in its place
    ReadStatus status;
  };
  const std::vector<Case> cases = {{nullptr, ReadStatus::missing},
                                   {R"({"leverage": 7})", ReadStatus::ok},
                                   {"{not json", ReadStatus::invalid},
                                   {"[1, 2]", ReadStatus::invalid},
                                   {"/", ReadStatus::unreadable}};
  for (const auto& c : cases) {
    // remove_all and not remove, so that a folder standing in place of the file would go too and
    // every row starts with nothing there.
    fs::remove_all(cfg());
    if (c.content && std::string(c.content) == "/")
      fs::create_directories(cfg());
    else if (c.content)
      write_text(cfg(), c.content);
    auto r = appcore::_config_read();
    EXPECT_EQ(r.status, c.status) << (c.content ? c.content : "(none)");
    // Only an ok read carries the file's own content. For the other four rows the map holds the
    // defaults, so it says nothing about the file.
    EXPECT_EQ(r.map, c.status == ReadStatus::ok ? json::parse(c.content) : appcore::_config_defaults());
  }
}

TEST_F(SettingsStoreTest, SettingsThatCannotBeReadAreNeverReplaced) {
  // A folder with something inside takes the place of the file, so it cannot be read as settings,
  // and the inner folder shows afterwards whether it was touched.
  fs::create_directories(cfg() / "inner");
  EXPECT_FALSE(appcore::_config_save(json{{"language", "de"}}));
  EXPECT_TRUE(fs::is_directory(cfg() / "inner"));
  // The refusal comes without traces: no temporary file and no set-aside copy of what was there.
  EXPECT_TRUE(names_starting(dir(), ".config-").empty());
  EXPECT_TRUE(names_starting(dir(), "config.corrupt").empty());
  EXPECT_TRUE(logs.contains("config.json cannot be read"));
}

TEST_F(SettingsStoreTest, DefaultsAreIndependentMaps) {
  json a = appcore::_config_defaults();
  json b = appcore::_config_defaults();
  // Changing an element deep inside the array and then growing it would show up in b if the two
  // maps shared their tiers.
  a["tp_tiers"][0][0] = 1.0;
  a["tp_tiers"].push_back(json::array({5.0, 5.0}));
  EXPECT_EQ(b["tp_tiers"][0][0], 100.0);
  EXPECT_EQ(appcore::_config_defaults()["tp_tiers"].size(), 10u);
}

TEST_F(SettingsStoreTest, PartialSaveChangesOnlyItsKeysAndKeepsOrder) {
  // Four keys beyond the defaults are added, because a partial save must also keep the keys that
  // the defaults do not know.
  json full = appcore::_config_defaults();
  full["language"] = "en";
  full["broker"] = "okx";
  full["okx_region"] = "global";
  full["note"] = "caf\u00e9";
  ASSERT_TRUE(appcore::_config_save(full));
  const json before = file_json(cfg());

  const json partial = {{"language", "de"}};
  ASSERT_TRUE(appcore::_config_save(partial));
  EXPECT_EQ(partial, json({{"language", "de"}})) << "the caller's map is not changed";

  json after = file_json(cfg());
  // Order is checked apart from content: the changed language key must stay in its old place and
  // not move to the end.
  EXPECT_EQ(keys_of(after), keys_of(before));
  json expected = before;
  expected["language"] = "de";
  EXPECT_EQ(after, expected);

  // New keys follow in the caller's order; the file is indent 2 with \u escapes.
  ASSERT_TRUE(appcore::_config_save(json{{"zz", 1}, {"aa", 2}}));
  // The names zz and aa are out of alphabetical order on purpose, so a store that sorted new keys
  // would fail here.
  auto k = keys_of(file_json(cfg()));
  ASSERT_GE(k.size(), 2u);
  EXPECT_EQ(k[k.size() - 2], "zz");
  EXPECT_EQ(k.back(), "aa");
  std::string text = slurp(cfg());
  EXPECT_EQ(text.rfind("{\n  \"leverage\": 20,\n", 0), 0u) << text.substr(0, 40);
  // The accented letter is written as an escape, which keeps the file plain ASCII.
  EXPECT_NE(text.find("\"caf\\u00e9\""), std::string::npos);
}

TEST_F(SettingsStoreTest, SaveWithoutFileCreatesFolderAndWritesOnlyTheCallersKeys) {
  // The whole data folder goes, not just the file, so the save has to create both.
  fs::remove_all(dir());
  ASSERT_TRUE(appcore::_config_save(json{{"language", "fr"}, {"leverage", 3}}));
  // A save does not fill in defaults when the file is missing: two keys go in and two keys are in
  // the file.
  EXPECT_EQ(file_json(cfg()), json({{"language", "fr"}, {"leverage", 3}}));
  EXPECT_TRUE(names_starting(dir(), ".config-").empty());
}

// A save never writes a file without the keys it could not read: a damaged file and one the
// user made read-only are refused with the reason and keep their bytes and access rights.
TEST_F(SettingsStoreTest, DamagedOrReadOnlyFileIsRefusedAndLeftAsItIs) {
  using appcore::ConfigSaveStatus;
  struct Case {
    std::string text;
    fs::perms mode;
    ConfigSaveStatus status;
    const char* reason;
  };
  const std::string good = R"({"broker": "okx", "starting_capital": 3000.0})";
  // The first four rows cannot be used as settings: cut-off text, a byte-order mark, an array, and
  // brackets nested 100000 deep, which must end in an ordinary refusal and not exhaust the stack.
  // The last two hold good JSON but lack the owner's write permission, so the mode alone decides.
  const Case cases[] = {
      {"{\"leverage\": 12,", fs::perms(0644), ConfigSaveStatus::damaged, "config.json is damaged (invalid JSON"},
      {"\xEF\xBB\xBF{\"leverage\": 12}", fs::perms(0644), ConfigSaveStatus::damaged, "config.json is damaged ("},
      {"[12]", fs::perms(0600), ConfigSaveStatus::damaged, "config.json is damaged (not a JSON object)"},
      {"{\"leverage\": " + std::string(100000, '[') + "12" + std::string(100000, ']') + "}", fs::perms(0644),
       ConfigSaveStatus::damaged, "config.json is damaged ("},
      {good, fs::perms(0444), ConfigSaveStatus::read_only, "config.json is read-only"},
      {good, fs::perms(0400), ConfigSaveStatus::read_only, "config.json is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // The file is removed before it is written again, since the previous row may have left one
    // without write permission. Deleting it needs rights on the folder, not on the file.
    fs::remove(cfg());
    write_text(cfg(), c.text);
    fs::permissions(cfg(), c.mode);
    const appcore::ConfigSaved saved = appcore::_config_save_checked(json{{"language", "de"}});
    EXPECT_EQ(saved.status, c.status);
    EXPECT_EQ(saved.error.rfind(c.reason, 0), 0u) << saved.error;
    // The same refusal can still be asked for after the save has returned.
    EXPECT_EQ(appcore::_config_save_refusal().status, c.status);
    EXPECT_EQ(slurp(cfg()), c.text) << "the user's file is kept byte for byte";
    EXPECT_EQ(fs::status(cfg()).permissions(), c.mode);
    EXPECT_TRUE(names_starting(dir(), "config.corrupt_").empty());
    EXPECT_TRUE(names_starting(dir(), ".config-").empty());
  }
  // One log line per refused save, counted over all rows.
  EXPECT_EQ(logs.count("settings not saved, the file was left as it is"), std::size(cases));
}

// A file replaced by a save keeps the access rights the user gave it.
TEST_F(SettingsStoreTest, ASavedFileKeepsItsMode) {
  // A save puts a new file in place by renaming, so the old mode survives only if it is carried
  // over to the new one.
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0664)}) {
    // Each round starts again from the one-key file, so language is always a new key and the
    // expected content stays the same.
    write_text(cfg(), R"({"leverage": 5})");
    fs::permissions(cfg(), mode);
    ASSERT_TRUE(appcore::_config_save(json{{"language", "de"}}));
    EXPECT_EQ(file_json(cfg()), json::parse(R"({"leverage": 5, "language": "de"})"));
    EXPECT_EQ(fs::status(cfg()).permissions(), mode);
  }
}

TEST_F(SettingsStoreTest, RefusedRenameReturnsFalseAndLeavesOldFileAndNoTemp) {
  ASSERT_TRUE(appcore::_config_save(json{{"language", "en"}, {"leverage", 9}}));
  const std::string old = slurp(cfg());
  // The hook goes in after the first save, which needs a working rename to create the old file.
  common::set_rename_hook(refuse_rename);
  EXPECT_FALSE(appcore::_config_save(json{{"language", "de"}}));
  EXPECT_EQ(slurp(cfg()), old);
  // The new content was meant for a temporary file first, and a failed rename must not leave it
  // lying in the folder.
  EXPECT_TRUE(names_starting(dir(), ".config-").empty());
}

TEST_F(SettingsStoreTest, FolderThatCannotBeMadeReturnsFalse) {
  // Root may write anywhere, so the data folder becomes a plain file instead.
  fs::remove_all(dir());
  // With a plain file at the folder's path, the folder can neither be created nor written into,
  // whatever rights the user running the tests has.
  write_text(dir(), "not a folder");
  EXPECT_FALSE(appcore::_config_save(json{{"language", "de"}}));
  EXPECT_EQ(slurp(dir()), "not a folder");
  // The search is in the parent folder, because dir() is now a file and has no entries to list.
  EXPECT_TRUE(names_starting(dir().parent_path(), ".config-").empty());
}

TEST_F(SettingsStoreTest, BrokerLabelNamesTheRunningExchange) {
  struct Case {
    std::string broker;
    json bcfg;
    std::string label;
  };
  // Only the region "global", in any case, gives plain OKX. Empty, absent and other regions give
  // OKX EU. The region has no effect for other brokers, an unknown name is shown in capitals, and
  // an empty one counts as MEXC.
  const std::vector<Case> cases = {
      {"okx", {{"okx_region", "global"}}, "OKX"},   {"okx", {{"okx_region", "EEA"}}, "OKX EU"},
      {"okx", {{"okx_region", ""}}, "OKX EU"},      {"okx", json::object(), "OKX EU"},
      {"OKX", {{"okx_region", "Global"}}, "OKX"},   {"kraken", json::object(), "KRAKEN"},
      {"mexc", {{"okx_region", "global"}}, "MEXC"}, {"", json::object(), "MEXC"},
  };
  for (const auto& c : cases) {
    bot::E().ACTIVE_BROKER = c.broker;
    bot::active_exchange().set_config(c.bcfg);
    EXPECT_EQ(appcore::_broker_label(), c.label) << c.broker << " " << c.bcfg.dump();
  }
  // The file's choice takes effect at the next start only.
  bot::E().ACTIVE_BROKER = std::string("mexc");
  bot::active_exchange().set_config(json::object());
  ASSERT_TRUE(appcore::_config_save(json{{"broker", "okx"}, {"okx_region", "global"}}));
  EXPECT_EQ(appcore::_broker_label(), "MEXC");
}

// Tabs and background jobs save their own keys at any moment: saves that overlap each
// keep their keys, none writes back a file read before the other's write.
TEST_F(SettingsStoreTest, OverlappingSavesOfOtherKeysKeepEveryKey) {
  // Six threads save 15 keys each, 90 in all, and no two use the same name. Each save must read,
  // merge and write as one step: if two read the same state, the later write would drop the
  // other's key.
  std::vector<std::thread> savers;
  for (int t = 0; t < 6; ++t)
    savers.emplace_back([t] {
      for (int i = 0; i < 15; ++i) {
        json part = json::object();
        part["k" + std::to_string(t) + "_" + std::to_string(i)] = i;
        appcore::_config_save(part);
      }
    });
  // This goes through a different function, which also loads the map and writes it back, so it
  // must exclude the plain saves as well.
  std::thread capital([] { appcore::record_starting_capital(500.0); });
  // All threads must be finished before the file is read, or keys still on their way would count
  // as lost.
  for (auto& s : savers) s.join();
  capital.join();
  json c = file_json(cfg());
  std::vector<std::string> lost;
  for (int t = 0; t < 6; ++t)
    for (int i = 0; i < 15; ++i)
      if (!c.contains("k" + std::to_string(t) + "_" + std::to_string(i)))
        lost.push_back("k" + std::to_string(t) + "_" + std::to_string(i));
  // lost.front() is safe on an empty list, because gtest evaluates the message only when the check
  // fails, and then there is at least one entry.
  EXPECT_TRUE(lost.empty()) << lost.size() << " keys lost, first " << lost.front();
  EXPECT_EQ(c["starting_capital"], 500.0);
}

TEST_F(SettingsStoreTest, StartingCapitalIsRecordedOnceRoundedToCents) {
  // A capital of zero is not recorded and does not even create the file, so a later real amount
  // can still be the first.
  EXPECT_FALSE(appcore::record_starting_capital(0.0));
  EXPECT_FALSE(fs::exists(cfg()));
  // The amount is rounded to two decimals: 1234.567 is stored as 1234.57.
  EXPECT_TRUE(appcore::record_starting_capital(1234.567));
  json c = appcore::_config_load();
  EXPECT_EQ(c["starting_capital"], 1234.57);
  EXPECT_EQ(c["leverage"], 20) << "recorded into the loaded map, defaults included";
  // Once an amount is stored, later calls return false and 99 does not replace it.
  EXPECT_FALSE(appcore::record_starting_capital(99.0));
  EXPECT_EQ(appcore::_config_load()["starting_capital"], 1234.57);
}

}  // namespace
