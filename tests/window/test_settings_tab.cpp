// The settings tab: the round trip between its fields, "config.json" and the engine, the
// DCA and tier row editors, Save/Load/Defaults, the live reactions and the wheel guard.
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <sstream>

#include "app/tabs/settings_tab.h"
#include "appcore/settings_fields.h"
#include "appcore/settings_store.h"
#include "bot/core/engine.h"
#include "bot/exchange/active_exchange.h"
#include "support/files.h"
#include "window_support.h"

namespace window_test {
namespace {

namespace fs = std::filesystem;
using common::json;
using Tab = app::SettingsTab;

// Checks that the settings tab's fields, the file behind config() and the engine behind bot::E()
// agree after each user action. A test builds a tab with make_tab(), fills it through
// _apply_fields(), works its widgets, then compares screen() or _read_fields() with saved() and
// the engine getters. _apply_fields() writes the engine as well as the fields, while save() is the
// step that writes the file. The engine, the exchange cap and the language outlive a tab, so
// values set before make_tab() shape what it first shows, and table-driven tests refill the
// defaults in each round. Message boxes go to the shared asker, whose latest title and text tell
// which outcome the tab reported.
class SettingsTabTest : public WindowFixture {
 protected:
  // The Ok answer suits plain notices. Tests that reach a Yes/No question install their own on_box
  // just before the click, and that answer then holds for later boxes of the same test too.
  void SetUp() override {
    WindowFixture::SetUp();
    asker->on_box = [](QMessageBox&) { return int(QMessageBox::Ok); };
  }
  // The leverage cap and the language are not owned by the tab, so destroying it does not undo
  // them. Without this reset a test that lowered the cap to 10 or switched to "nl" would change
  // the leverage and the texts seen by the next one.
  void TearDown() override {
    bot::active_exchange().set_max_leverage(20);
    i18n::set_language("en");
    WindowFixture::TearDown();
  }
  // The tab gets no hooks and no maintenance interface here, so it has to work without them; tests
  // that need either connect it themselves. The asker is set before the tab is handed out, so no
  // action of a test can open a real box.
  std::unique_ptr<Tab> make_tab() {
    auto tab = std::make_unique<Tab>();
    tab->set_asker(asker);
    return tab;
  }
  static fs::path config() { return appcore::config_file_path(); }
  // Parses the file anew on each call, so a test sees what is on disk and not what the tab
  // remembers. A missing or broken file makes the parse throw, which fails the test.
  static json saved() {
    std::ifstream in(config());
    return json::parse(in);
  }
  // Replaces the whole content. The stream closes when the function returns, so the text is on
  // disk before a tab reads it.
  static void write_config(const std::string& text) {
    std::ofstream out(config());
    out << text;
  }
  // With no box shown this gives an empty string, so an expected title fails the comparison
  // instead of back() being called on an empty list.
  QString last_title() const { return asker->box_titles.empty() ? QString() : asker->box_titles.back(); }
  QString last_text() const { return asker->box_texts.empty() ? QString() : asker->box_texts.back(); }
  static std::vector<QString> numbers(const std::vector<Tab::RowPtr>& rows) {
    std::vector<QString> out;
    for (const auto& r : rows) out.push_back(r->idx_lbl->text());
    return out;
  }
  // Ten DCA rows (i x 10, 50): their sizes tell them from rows added with the default 100.
  static json ten_dca_rows() {
    json out = json::array();
    for (int i = 1; i <= 10; ++i) out.push_back(json::array({10.0 * i, 50.0}));
    return out;
  }
  // Takes the values from the boxes in screen order, after the boxes have clamped or rounded them.
  // _read_tiers() differs in that it returns the tiers sorted.
  static appcore::RowPairs screen(const std::vector<Tab::RowPtr>& rows) {
    appcore::RowPairs out;
    for (const auto& r : rows) out.push_back({r->first->value(), r->second->value()});
    return out;
  }
};

TEST_F(SettingsTabTest, DefaultsFilledInReadBackAsTheDefaultsUnderTheThirtySixKeys) {
  auto tab = make_tab();
  const json defaults = appcore::_config_defaults();
  EXPECT_FALSE(tab->_apply_fields(defaults).has_value());
  const json read = tab->_read_fields();
  std::vector<std::string> keys;
  for (auto it = read.begin(); it != read.end(); ++it) keys.push_back(it.key());
  // Comparing whole vectors checks the order as well as the names: a missing key, an extra key or
  // a different order fails.
  EXPECT_EQ(keys, appcore::settings_tab_keys());
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    // The tab has no field for these two, so read.at() would throw on them. They stay in the file
    // through save(), which keeps keys the tab does not know.
    if (it.key() == "starting_capital" || it.key() == "starting_date") continue;
    EXPECT_EQ(read.at(it.key()), it.value()) << it.key();
  }
  // The keys the defaults lack come from the fields' own start values.
  EXPECT_EQ(read.at("language"), "en");
  EXPECT_EQ(read.at("use_advanced_dca"), false);
  EXPECT_EQ(read.at("tg_notify_safe_mode"), true);
  EXPECT_EQ(read.at("safe_mode_level"), 1);
  EXPECT_EQ(read.at("safe_mode_act_pct"), 25.0);
  EXPECT_EQ(read.at("safe_mode_l2_mode"), "until_safe");
}

TEST_F(SettingsTabTest, EachChangedFieldReachesTheFileAndTheEngineOnSave) {
  // One row per setting: change edits the field, file_pointer finds the saved value, and engine is
  // a function so that it can be read both before and after the save. File and engine values are
  // separate because units can differ: a margin of 0.5 percent is 0.5 in the file and 0.005 in the
  // engine.
  struct Case {
    const char* name;
    std::function<void(Tab&)> change;
    const char* file_pointer;
    json file_value;
    std::function<json()> engine;
    json engine_value;
  };
  auto& e = bot::E();
  const std::vector<Case> cases = {
      {"leverage", [](Tab& t) { t.leverage->setValue(7); }, "/leverage", 7, [&] { return json(e.LEVERAGE.get()); }, 7},
      {"margin in percent, engine in fraction", [](Tab& t) { t.margin_pct->setValue(0.5); }, "/margin_pct", 0.5,
       [&] { return json(e.MARGIN_PCT.get()); }, 0.005},
      {"min gain", [](Tab& t) { t.min_gain->setValue(120); }, "/min_gain", 120.0,
       [&] { return json(e.MIN_GAIN_24H.get()); }, 120.0},
      {"max trades", [](Tab& t) { t.max_trades->setValue(3); }, "/max_trades", 3,
       [&] { return json(e.MAX_TRADES.get()); }, 3},
      {"max dca", [](Tab& t) { t.max_dca->setValue(4); }, "/max_dca", 4, [&] { return json(e.MAX_DCA.get()); }, 4},
      {"dca multiplier", [](Tab& t) { t.dca_mult->setValue(2.5); }, "/dca_multiplier", 2.5,
       [&] { return json(e.DCA_MULTIPLIER.get()); }, 2.5},
      {"break-even", [](Tab& t) { t.breakeven_toggle->setChecked(true); }, "/breakeven_stop", true,
       [&] { return json(e.BREAKEVEN_STOP.get()); }, true},
      {"funding limit", [](Tab& t) { t.max_fund->setValue(0.25); }, "/max_funding", 0.25,
       [&] { return json(e.MAX_FUNDING_RATE.get()); }, 0.25},
      {"scan interval", [](Tab& t) { t.scan_int->setValue(60); }, "/scan_interval", 60,
       [&] { return json(e.SCAN_INTERVAL.get()); }, 60},
      {"monitor interval", [](Tab& t) { t.mon_int->setValue(20); }, "/monitor_interval", 20,
       [&] { return json(e.MONITOR_INTERVAL.get()); }, 20},
      {"delisting guard", [](Tab& t) { t.delisting_toggle->setChecked(false); }, "/delisting", false,
       [&] { return json(e.DELISTING_ENABLED.get()); }, false},
      {"first tier", [](Tab& t) { t._tier_rows.front()->first->setValue(150); }, "/tp_tiers/0/0", 150.0,
       [&] { return json(e.TP_TIERS.get().front().activation); }, 150.0},
      {"first dca trigger", [](Tab& t) { t._dca_size_rows.front()->first->setValue(5); }, "/dca_sizes/0/0", 5.0,
       [&] { return json(e.DCA_LEVELS.get().front().trigger); }, 5.0},
      {"advanced dca", [](Tab& t) { t.advanced_dca_toggle->setChecked(true); }, "/use_advanced_dca", true,
       [&] { return json(e.USE_ADVANCED_DCA.get()); }, true},
      {"volume filter",
       [](Tab& t) {
         // The switch comes first because the volume limit belongs to it: with the filter off the
         // field is disabled.
         t.vol_toggle->setChecked(true);
         t.min_volume->setValue(2000000);
       },
       "/min_volume", 2000000.0, [&] { return json(e.MIN_VOLUME_USDT.get()); }, 2000000.0},
      {"buffer shown as percent, saved as the fraction 0.5",
       [](Tab& t) { t._apply_fields({{"buffer_pct", 0.3}}); }, "/buffer_pct", 0.5,
       [&] { return json(e.BUFFER_PCT.get()); }, 0.5},
  };
  for (const auto& c : cases) {
    auto tab = make_tab();
    // Filling the defaults also resets the engine, so a value saved by the previous case, such as
    // leverage 7, is back at its default before this one starts.
    tab->_apply_fields(appcore::_config_defaults());
    c.change(*tab);
    // Guards against a case that proves nothing because the engine already held the expected
    // value. In the buffer case the fill with 0.3 has reached the engine by now, yet 0.5 must
    // appear only with the save.
    EXPECT_NE(c.engine(), c.engine_value) << c.name << ": the engine had the value before the save";
    asker->box_titles.clear();
    tab->save();
    EXPECT_EQ(last_title(), tq("set.saved_title")) << c.name;
    EXPECT_TRUE(last_text().contains(QString::fromStdString(config().string()))) << c.name;
    EXPECT_EQ(saved().at(json::json_pointer(c.file_pointer)), c.file_value) << c.name;
    EXPECT_EQ(c.engine(), c.engine_value) << c.name;
  }
}

TEST_F(SettingsTabTest, LeverageIsCappedByTheExchange) {
  struct Case {
    int cap;
    int engine_leverage;
    int shown;
  };
  for (const Case c : {Case{10, 20, 10}, Case{20, 20, 20}, Case{10, 5, 5}}) {
    // Cap and engine leverage must both be set before make_tab(), since the tab takes its maximum
    // and its first value from them. The lower one wins: cap 10 with engine 20 shows 10, cap 10
    // with engine 5 shows 5.
    bot::active_exchange().set_max_leverage(c.cap);
    bot::E().LEVERAGE = c.engine_leverage;
    auto tab = make_tab();
    EXPECT_EQ(tab->leverage->maximum(), c.cap);
    EXPECT_EQ(tab->leverage->value(), c.shown);
  }
  // OKX and Kraken allow 10: a stored 20 shows, saves and applies as 10.
  bot::active_exchange().set_max_leverage(10);
  auto tab = make_tab();
  tab->_apply_fields({{"leverage", 20}});
  EXPECT_EQ(tab->leverage->value(), 10);
  tab->save();
  EXPECT_EQ(saved().at("leverage"), 10);
  EXPECT_EQ(bot::E().LEVERAGE.get(), 10);
}

TEST_F(SettingsTabTest, KeysTheTabDoesNotShowSurviveASave) {
  write_config(R"({"broker": "okx", "starting_capital": 250.0, "custom": [1, 2],
                   "telegram_enabled": true, "tg_notify_hourly": true, "safe_mode_enabled": true,
                   "safe_mode_level": 2, "safe_mode_act_pct": 30, "safe_mode_l2_mode": "single"})");
  auto tab = make_tab();
  // No maintenance interface is connected, so the tab itself has to carry the Telegram and safe
  // mode values from this fill to the save. Otherwise the save would put its start values over
  // them, for example safe mode level 1 over the stored 2.
  tab->_apply_fields(appcore::_config_load());
  tab->max_trades->setValue(4);
  tab->save();
  const json f = saved();
  EXPECT_EQ(f.at("max_trades"), 4);
  EXPECT_EQ(f.at("broker"), "okx");
  EXPECT_EQ(f.at("starting_capital"), 250.0);
  EXPECT_EQ(f.at("custom"), json::array({1, 2}));
  EXPECT_EQ(f.at("telegram_enabled"), true);
  EXPECT_EQ(f.at("tg_notify_hourly"), true);
  EXPECT_EQ(f.at("safe_mode_enabled"), true);
  EXPECT_EQ(f.at("safe_mode_level"), 2);
  // JSON numbers compare by value, so the 30 written above equals 30.0 whether the save stores it
  // as an integer or as a floating-point number.
  EXPECT_EQ(f.at("safe_mode_act_pct"), 30.0);
  EXPECT_EQ(f.at("safe_mode_l2_mode"), "single");
}

// Plays the other side of the maintenance interface. Reading hands out the fixed values in shown,
// and filling only records what arrived without changing shown, so the two directions can be
// checked apart.
class RecordingMaintenance : public app::MaintenanceFields {
 public:
  json shown = appcore::maintenance_values({{"telegram_enabled", true}, {"safe_mode_level", 2}});
  std::vector<json> fills;
  json read_maintenance() const override { return shown; }
  void fill_maintenance(const json& cfg) override { fills.push_back(cfg); }
};

TEST_F(SettingsTabTest, TheMaintenanceFieldsTravelThroughTheirInterface) {
  auto tab = make_tab();
  RecordingMaintenance m;
  tab->set_maintenance(&m);
  const json read = tab->_read_fields();
  EXPECT_EQ(read.at("telegram_enabled"), true);
  EXPECT_EQ(read.at("safe_mode_level"), 2);
  // max_trades is no maintenance setting, but the interface still receives the whole
  // configuration, in one call per fill. Picking out its own keys is left to the receiver.
  const json cfg = {{"tg_notify_dca", false}, {"max_trades", 3}};
  tab->_apply_fields(cfg);
  ASSERT_EQ(m.fills.size(), 1u);
  EXPECT_EQ(m.fills.front(), cfg);
}

TEST_F(SettingsTabTest, AFailedWriteSaysSoAndAppliesNothing) {
  fs::create_directories(config());  // a folder where the file belongs cannot be replaced
  auto tab = make_tab();
  const int before = bot::E().LEVERAGE.get();
  // The field must differ from the engine, or an unchanged engine would prove nothing. With 20 in
  // the engine the field shows 17, and 20 has to remain after the failed save.
  tab->leverage->setValue(before - 3);
  tab->save();
  EXPECT_EQ(last_title(), tq("set.save_failed_title"));
  EXPECT_FALSE(last_text().contains(QString::fromStdString(config().string())));
  EXPECT_EQ(bot::E().LEVERAGE.get(), before);
}

// A settings file that is damaged or that the user made read-only is never replaced: the
// save says why, the file keeps its bytes and its access rights, and the engine stays as it was.
TEST_F(SettingsTabTest, ASaveOverADamagedOrReadOnlyFileIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::string text;
    fs::perms mode;
    const char* message_key;
  };
  const std::string good = R"({"broker": "okx", "starting_capital": 3000.0, "leverage": 7})";
  // The first text breaks off inside a number, and the second is valid JSON but not an object;
  // both count as damaged. Mode 0464 lets the group write but not the owner, so a check for just
  // any write bit would wrongly take that file as writable.
  const Case cases[] = {
      {"cut_off", R"({"broker": "okx", "starting_capital": 30)", fs::perms(0644), "set.save_damaged_msg"},
      {"a_list", "[1, 2]", fs::perms(0644), "set.save_damaged_msg"},
      {"read_only", good, fs::perms(0444), "set.save_readonly_msg"},
      {"read_only_for_owner", good, fs::perms(0464), "set.save_readonly_msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the previous round may be read-only, and write_config() could not open it for
    // writing. Removing it first works because that depends on the folder's rights. For the same
    // reason the mode is set only after the text is written.
    fs::remove_all(config());
    write_config(c.text);
    fs::permissions(config(), c.mode);
    auto tab = make_tab();
    const int before = bot::E().LEVERAGE.get();
    tab->leverage->setValue(before - 3);
    tab->save();
    EXPECT_EQ(last_title(), tq("set.save_failed_title"));
    EXPECT_EQ(last_text(), QString::fromStdString(i18n::t(c.message_key, {{"path", config().string()}})));
    EXPECT_EQ(support::slurp(config()), c.text);
    EXPECT_EQ(fs::status(config()).permissions(), c.mode);
    EXPECT_EQ(bot::E().LEVERAGE.get(), before) << "nothing applied";
    // No copy set aside and no temp file left.
    for (const auto& entry : fs::directory_iterator(config().parent_path())) {
      // Only names containing "config" count as leftovers of a save, so unrelated files in the
      // data folder do not fail the test.
      const std::string name = entry.path().filename().string();
      if (name != "config.json") {
        EXPECT_EQ(name.find("config"), std::string::npos) << name;
      }
    }
  }
}

TEST_F(SettingsTabTest, SaveRefusesATierListWithoutRows) {
  auto tab = make_tab();
  tab->_apply_fields({{"tp_tiers", json::array()}});
  EXPECT_TRUE(tab->_tier_rows.empty());
  tab->save();
  EXPECT_EQ(last_title(), tq("set.no_tiers_title"));
  // No file existed before the save, so its absence shows that the tier check comes before any
  // writing.
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(SettingsTabTest, LoadReadsTheFileAgainAndRefusesWhatItCannotShow) {
  // An empty file means that none exists on disk. leverage_after is expected in both the field and
  // the engine, so a load that changed just one of them fails.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* title;
    const char* text_holds;
    int leverage_after;
  };
  // Loading is all or nothing. In the "wrong type" and "no tiers" rows leverage 7 is valid by
  // itself, yet it stays at 20 because another key is refused. This differs from the window's
  // start, where the other keys of such a file are still applied.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "set.notfound_title", "config.json", 20},
      {"not an object", "[1, 2]", "set.load_failed_title", "config.json", 20},
      {"broken JSON", "{\"leverage\": ", "set.load_failed_title", "config.json", 20},
      {"wrong type", R"({"leverage": 7, "max_dca": "ten"})", "set.load_failed_title", "max_dca", 20},
      // Refused as Save refuses it: the engine keeps its tiers.
      {"no tiers", R"({"leverage": 7, "tp_tiers": []})", "set.no_tiers_title", "config.json", 20},
      {"good", R"({"leverage": 7, "scanner_count": 30})", "set.loaded_title", "config.json", 7},
  };
  for (const auto& c : cases) {
    fs::remove(config());
    if (c.file) write_config(*c.file);
    auto tab = make_tab();
    // Puts leverage 20 in the fields and the engine before each load, so that 20 afterwards means
    // "nothing taken over".
    tab->_apply_fields(appcore::_config_defaults());
    tab->load_from_file();
    EXPECT_EQ(last_title(), tq(c.title)) << c.name;
    EXPECT_TRUE(last_text().contains(c.text_holds)) << c.name << ": " << last_text().toStdString();
    EXPECT_EQ(tab->leverage->value(), c.leverage_after) << c.name;
    EXPECT_EQ(bot::E().LEVERAGE.get(), c.leverage_after) << c.name;
  }
  // These two look at what the last row, "good", left behind. Its file has no tp_tiers key, which
  // must not empty the engine's tiers, unlike an explicit empty list, which is refused.
  EXPECT_EQ(bot::E().MAX_SCANNER_COUNT.get(), 30);
  EXPECT_FALSE(bot::E().TP_TIERS.get().empty());
}

TEST_F(SettingsTabTest, RestoreDefaultsAsksThenResetsFieldsAndEngineButNotTheFile) {
  const std::string stored = R"({"leverage": 7, "use_advanced_dca": true, "vol_filter_enabled": true,
      "tp_tiers": [[300, 40]], "dca_sizes": [[5, 100]], "safe_mode_enabled": true, "safe_mode_level": 2,
      "telegram_enabled": true, "tg_notify_hourly": true})";
  write_config(stored);
  auto tab = make_tab();
  tab->_apply_fields(appcore::_config_load());

  // Answering No must leave the stored values on screen: leverage 7 and the single tier row.
  asker->on_box = [](QMessageBox&) { return int(QMessageBox::No); };
  tab->load_defaults();
  EXPECT_EQ(tab->leverage->value(), 7);
  EXPECT_EQ(tab->_tier_rows.size(), 1u);

  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Yes); };
  // The Yes answers the question and also the notice that follows it, which is why the latest
  // title is the one for restored defaults.
  tab->load_defaults();
  EXPECT_EQ(last_title(), tq("set.restored_title"));
  EXPECT_EQ(screen(tab->_tier_rows), appcore::default_tiers());
  EXPECT_EQ(screen(tab->_dca_size_rows), (appcore::RowPairs{{5, 100}}));  // the DCA rows stay
  EXPECT_FALSE(tab->advanced_dca_toggle->isChecked());
  EXPECT_FALSE(tab->vol_toggle->isChecked());
  EXPECT_FALSE(tab->min_volume->isEnabled());
  const json read = tab->_read_fields();
  EXPECT_EQ(read.at("leverage"), 20);
  EXPECT_EQ(read.at("safe_mode_enabled"), false);
  EXPECT_EQ(read.at("safe_mode_level"), 1);
  EXPECT_EQ(read.at("telegram_enabled"), false);
  EXPECT_EQ(read.at("tg_notify_hourly"), false);
  EXPECT_EQ(read.at("tg_notify_open"), true);
  EXPECT_EQ(bot::E().LEVERAGE.get(), 20);
  // Follows from the volume filter being switched off: the engine then works without a minimum
  // volume.
  EXPECT_EQ(bot::E().MIN_VOLUME_USDT.get(), 0.0);
  // Both sides are parsed, so this compares values and not the layout of the text. Writing the
  // defaults to disk would take a separate save().
  EXPECT_EQ(saved(), json::parse(stored));
}

TEST_F(SettingsTabTest, ApplyingAValueTheEngineRefusesReportsTheKey) {
  auto tab = make_tab();
  // The return value is empty on success and otherwise holds a message. That message has to
  // contain the key, so that the user can be told which setting was refused.
  const auto err = tab->_apply_fields({{"leverage", "high"}});
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find("leverage"), std::string::npos);
}

TEST_F(SettingsTabTest, DcaRowsAddRemoveRenumberAndKeepTheLastOne) {
  auto tab = make_tab();
  tab->_apply_fields({{"dca_sizes", json::parse("[[10, 100], [20, 100], [30, 100], [40, 100]]")},
                      {"dca_multiplier", 10},
                      {"use_advanced_dca", true}});
  // Deletes the second of four rows. The rows behind it move up, and both their visible numbers
  // and the accessible names of their delete buttons have to follow, since the latter contain the
  // row number.
  tab->_dca_size_rows[1]->btn_del->click();
  EXPECT_EQ(numbers(tab->_dca_size_rows), (std::vector<QString>{"1", "2", "3"}));
  EXPECT_EQ(screen(tab->_dca_size_rows), (appcore::RowPairs{{10, 100}, {30, 100}, {40, 100}}));
  EXPECT_EQ(tab->_dca_size_rows[1]->btn_del->accessibleName(), QString::fromStdString(i18n::t("set.row_delete", {{"n", 2}})));

  tab->btn_add_dca->click();
  // A new row's trigger is its number times the multiplier: it is the fourth, so 4 x 10 = 40, with
  // the default size 100. The row before it already holds 40 and 100, so the number "4" checked
  // next is what shows that a row was added.
  EXPECT_EQ(screen(tab->_dca_size_rows).back(), (appcore::RowPair{40, 100}));
  EXPECT_EQ(numbers(tab->_dca_size_rows).back(), "4");

  while (tab->_dca_size_rows.size() > 1) tab->_dca_size_rows.front()->btn_del->click();
  // One row is left, so this click must be refused with a box; the row count stays at 1.
  tab->_dca_size_rows.front()->btn_del->click();
  EXPECT_EQ(tab->_dca_size_rows.size(), 1u);
  EXPECT_EQ(last_title(), tq("set.min1_title"));

  // A list that does not parse leaves the rows and says so on the console.
  testing::internal::CaptureStdout();
  // The entry has three values where a row takes two. The list is rejected as a whole, without
  // touching the row on screen.
  tab->_apply_fields({{"dca_sizes", json::parse("[[5, 100, 1]]")}});
  EXPECT_NE(testing::internal::GetCapturedStdout().find("DCA levels failed to load"), std::string::npos);
  EXPECT_EQ(tab->_dca_size_rows.size(), 1u);
}

TEST_F(SettingsTabTest, DcaRowsFollowTheMaximumAndKeepEditedRows) {
  auto tab = make_tab();
  tab->_apply_fields({{"dca_multiplier", 10}, {"max_dca", 10}, {"dca_sizes", ten_dca_rows()}});
  ASSERT_EQ(tab->_dca_size_rows.size(), 10u);
  tab->_dca_size_rows[1]->first->setValue(12.5);
  // Lowering the maximum drops rows from the end only, so the edited second row keeps its 12.5
  // instead of being computed anew as 20.
  tab->max_dca->setValue(4);
  EXPECT_EQ(tab->_dca_size_rows.size(), 4u);
  EXPECT_EQ(tab->_dca_size_rows[1]->first->value(), 12.5);
  tab->max_dca->setValue(6);
  const auto rows = screen(tab->_dca_size_rows);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].first, 12.5);
  // The fifth row was dropped at maximum 4 and is now made anew: trigger 5 x 10 = 50 with the
  // default size 100. The loaded row had size 50, so this shows that dropped rows are not
  // remembered.
  EXPECT_EQ(rows[4], (appcore::RowPair{50, 100}));
  EXPECT_EQ(rows[5], (appcore::RowPair{60, 100}));
  tab->max_dca->setValue(1);
  EXPECT_EQ(screen(tab->_dca_size_rows).size(), 1u);
}

TEST_F(SettingsTabTest, TypingANewMaximumNeverPassesThroughItsFirstDigit) {
  auto tab = make_tab();
  tab->_apply_fields({{"dca_multiplier", 10}, {"max_dca", 10}, {"dca_sizes", ten_dca_rows()}});
  tab->show();
  tab->max_dca->setFocus();
  tab->max_dca->selectAll();
  // If each key took effect at once, the "2" would cut the list to two rows, and the "5" would
  // then refill it with defaults, losing the loaded rows 3 to 10. The new maximum therefore counts
  // only once Return commits it.
  QTest::keyClicks(tab->max_dca, "25");
  EXPECT_EQ(tab->_dca_size_rows.size(), 10u);  // nothing yet while typing
  QTest::keyClick(tab->max_dca, Qt::Key_Return);
  const auto rows = screen(tab->_dca_size_rows);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[9], (appcore::RowPair{100, 50}));  // the tenth row is still the one loaded
  // Row 25 is computed: 25 x 10 = 250, with the default size 100.
  EXPECT_EQ(rows[24], (appcore::RowPair{250, 100}));
}

TEST_F(SettingsTabTest, TierRowsReadSortedWhileTheScreenKeepsItsOrder) {
  auto tab = make_tab();
  tab->_apply_fields({{"tp_tiers", json::parse("[[300, 40], [100, 50], [200, 45], [100, 30]]")}});
  // Sorting goes by the first value only and keeps the screen order among equals: 100/50 stays
  // before 100/30. Sorting on both values would swap them.
  EXPECT_EQ(tab->_read_tiers(), (appcore::RowPairs{{100, 50}, {100, 30}, {200, 45}, {300, 40}}));
  EXPECT_EQ(screen(tab->_tier_rows), (appcore::RowPairs{{300, 40}, {100, 50}, {200, 45}, {100, 30}}));
  // Out-of-range values are clamped by the boxes.
  tab->_apply_fields({{"tp_tiers", json::parse("[[12000, 0], [50, 7.4]]")}});
  // 12000 is cut to the maximum 9999, 0 is raised to the minimum 1, and 7.4 becomes 7 because the
  // second box holds whole numbers.
  EXPECT_EQ(screen(tab->_tier_rows), (appcore::RowPairs{{9999, 1}, {50, 7}}));

  // Save writes them sorted and redraws them in that order.
  tab->_apply_fields({{"tp_tiers", json::parse("[[300, 40], [100, 50]]")}});
  tab->save();
  EXPECT_EQ(saved().at("tp_tiers"), json::parse("[[100.0, 50.0], [300.0, 40.0]]"));
  EXPECT_EQ(screen(tab->_tier_rows), (appcore::RowPairs{{100, 50}, {300, 40}}));
}

TEST_F(SettingsTabTest, TierRowsAddAboveTheLastRemoveRenumberAndRestore) {
  auto tab = make_tab();
  tab->_apply_fields({{"tp_tiers", appcore::_config_defaults().at("tp_tiers")}});
  tab->_tier_rows[2]->btn_del->click();
  EXPECT_EQ(numbers(tab->_tier_rows), (std::vector<QString>{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  // The third of ten default tiers is gone, so the one with 400 takes its place and the numbers
  // close up to 1 to 9.
  EXPECT_EQ(tab->_tier_rows[2]->first->value(), 400);
  tab->btn_add->click();
  EXPECT_EQ(screen(tab->_tier_rows).back(), (appcore::RowPair{1100, 10}));
  // The added tier lies above the former last one, so it comes last in the sorted reading as well
  // as on screen.
  EXPECT_EQ(tab->_read_tiers().back(), (appcore::RowPair{1100, 10}));

  asker->on_box = [](QMessageBox&) { return int(QMessageBox::No); };
  tab->btn_def_tiers->click();
  EXPECT_EQ(tab->_tier_rows.size(), 10u);
  EXPECT_EQ(screen(tab->_tier_rows).back(), (appcore::RowPair{1100, 10}));
  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Yes); };
  tab->btn_def_tiers->click();
  EXPECT_EQ(screen(tab->_tier_rows), appcore::default_tiers());

  tab->_apply_fields({{"tp_tiers", json::parse("[[100, 50]]")}});
  tab->_tier_rows.front()->btn_del->click();
  EXPECT_EQ(tab->_tier_rows.size(), 1u);
  EXPECT_EQ(last_title(), tq("tier.min_title"));
}

TEST_F(SettingsTabTest, RestoringDcaRowsUsesTheEngineMaximumAndTheShownMultiplier) {
  auto tab = make_tab();
  tab->_apply_fields({{"max_dca", 3}, {"dca_multiplier", 2.5}, {"use_advanced_dca", true}});
  tab->max_dca->setValue(5);  // shown, not applied
  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Yes); };
  tab->btn_def_dca->click();
  // Three rows, because the engine still has the maximum 3 from the fill and not the 5 on screen.
  // Their triggers are multiples of the shown 2.5: 2.5, 5 and 7.5.
  EXPECT_EQ(screen(tab->_dca_size_rows), (appcore::RowPairs{{2.5, 100}, {5, 100}, {7.5, 100}}));
}

TEST_F(SettingsTabTest, TheAdvancedAndSimpleSwitchesMirrorEachOther) {
  auto tab = make_tab();
  tab->advanced_dca_toggle->setChecked(true);
  EXPECT_FALSE(tab->simple_dca_toggle->isChecked());
  EXPECT_TRUE(tab->dca_table_container->isEnabled());
  EXPECT_FALSE(tab->dca_mult->isEnabled());
  EXPECT_EQ(tab->_dca_status_banner->text(), tq("set.dca_banner_on"));
  tab->simple_dca_toggle->setChecked(true);
  EXPECT_FALSE(tab->advanced_dca_toggle->isChecked());
  EXPECT_FALSE(tab->dca_table_container->isEnabled());
  EXPECT_TRUE(tab->dca_mult->isEnabled());
  // The add button stays usable although the table is off. Qt disables the children of a disabled
  // widget, so the button must not be placed inside dca_table_container.
  EXPECT_TRUE(tab->btn_add_dca->isEnabled());
  EXPECT_EQ(tab->_dca_status_banner->text(), tq("set.dca_banner_off"));
}

TEST_F(SettingsTabTest, TheWheelScrollsThePageOverGuardedBoxesAndChangesLeverage) {
  auto tab = make_tab();
  tab->_apply_fields({{"leverage", 10}});
  // The small height makes the page taller than its view. Without a scroll range the bar could not
  // move, and the check for scrolling would mean nothing.
  tab->resize(700, 300);
  tab->show();
  QCoreApplication::processEvents();
  QScrollBar* bar = tab->scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  // Sends one wheel notch downwards, an angle delta of -120, at a point inside the widget.
  auto wheel_down = [](QWidget* w) {
    const QPointF at(5, 5);
    QWheelEvent ev(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
    // As from the mouse: only such wheel events travel on to the parent (sendEvent would
    // clear the mark).
    QSpontaneKeyEvent::setSpontaneous(&ev);
    QApplication::instance()->notify(w, &ev);
  };
  const double gain = tab->min_gain->value();
  // The guard has to hold even for a focused box, so focus is given before the wheel turns.
  tab->min_gain->setFocus();
  wheel_down(tab->min_gain);
  EXPECT_EQ(tab->min_gain->value(), gain);
  EXPECT_GT(bar->value(), 0);

  // Back to the top, so that a bar still at 0 after the next notch shows that the leverage box
  // used the event up, going from 10 to 9, and did not pass it to the page.
  bar->setValue(0);
  tab->leverage->setFocus();
  wheel_down(tab->leverage);
  EXPECT_EQ(tab->leverage->value(), 9);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(SettingsTabTest, EveryFieldIsNamedByItsLabel) {
  auto tab = make_tab();
  EXPECT_EQ(tab->leverage->accessibleName(), tq("set.lbl.leverage"));
  EXPECT_EQ(tab->delisting_toggle->accessibleName(), tq("set.lbl.delisting"));
  EXPECT_EQ(tab->breakeven_toggle->accessibleName(), tq("set.breakeven"));
  EXPECT_EQ(tab->lang_combo->accessibleName(), tq("settings.select_language"));
  for (QAbstractSpinBox* sb : tab->findChildren<QAbstractSpinBox*>())
    EXPECT_FALSE(sb->accessibleName().isEmpty()) << sb->metaObject()->className();
  for (QCheckBox* cb : tab->findChildren<QCheckBox*>())
    EXPECT_FALSE(cb->accessibleName().isEmpty() && cb->text().isEmpty());
  for (QPushButton* b : tab->findChildren<QPushButton*>())
    EXPECT_FALSE(b->text().isEmpty() && b->accessibleName().isEmpty());
}

TEST_F(SettingsTabTest, LanguageSwitchRetranslatesAndHandsOverOnlyForANewLanguage) {
  auto tab = make_tab();
  std::vector<std::string> calls;
  bool accept = true;
  // The hooks go in a fixed order: scanner size, redrawing the shell, and handing the switch to
  // the window. The last one returns whether the window accepts, which the test steers through
  // accept.
  tab->set_hooks({nullptr, [&] { calls.push_back("shell"); },
                  [&](const std::string& code) {
                    calls.push_back("switch:" + code);
                    return accept;
                  }});
  const QString english_save = tab->btn_save->text();
  // English is already active, so choosing it again must not reach the window, where a switch
  // means a restart.
  tab->_on_language_changed("English");
  EXPECT_TRUE(calls.empty());
  tab->lang_combo->setCurrentText(QString::fromStdString(i18n::code_to_name("nl")));
  EXPECT_EQ(calls, (std::vector<std::string>{"shell", "switch:nl"}));
  EXPECT_EQ(i18n::get_language(), "nl");
  EXPECT_EQ(tab->btn_save->text(), QString::fromStdString(i18n::t("settings.save")));
  EXPECT_NE(tab->btn_save->text(), english_save);

  // A switch the window declines (open trades, a close running) leaves the language as it was.
  accept = false;
  calls.clear();
  const QString dutch_save = tab->btn_save->text();
  tab->lang_combo->setCurrentText(QString::fromStdString(i18n::code_to_name("de")));
  // The shell is redrawn in the new language before the window is asked. After the refusal it has
  // to be redrawn a second time, or it would stay in German while the tab is back in Dutch.
  EXPECT_EQ(calls, (std::vector<std::string>{"shell", "switch:de", "shell"}));
  EXPECT_EQ(i18n::get_language(), "nl");
  EXPECT_EQ(tab->lang_combo->currentText(), QString::fromStdString(i18n::code_to_name("nl")));
  EXPECT_EQ(tab->btn_save->text(), dutch_save);

  // Filling the fields never switches live.
  calls.clear();
  tab->_apply_fields({{"language", "de"}});
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(i18n::get_language(), "de");
  EXPECT_EQ(tab->lang_combo->currentText(), QString::fromStdString(i18n::code_to_name("de")));
  // An unknown language code falls back to English in both the box and i18n, so the two cannot
  // disagree.
  tab->_apply_fields({{"language", "xx"}});
  EXPECT_EQ(tab->lang_combo->currentText(), "English");
  EXPECT_EQ(i18n::get_language(), "en");
}

// The language box changes (and restarts the window) only on a choice in its list: never by
// the wheel, a typed letter or an arrow key while the list is closed.
TEST_F(SettingsTabTest, TheLanguageBoxChangesOnlyByAChoiceInItsList) {
  auto tab = make_tab();
  std::vector<std::string> calls;
  tab->set_hooks({nullptr, [&] { calls.push_back("shell"); },
                  [&](const std::string& code) {
                    calls.push_back("switch:" + code);
                    return true;
                  }});
  tab->resize(700, 500);
  tab->show();
  tab->activateWindow();
  // Keyboard focus needs an active window. Without this wait the key presses below might have no
  // effect for the wrong reason, and the test would still pass.
  ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
  QComboBox* box = tab->lang_combo;
  tab->scroll->ensureWidgetVisible(box);
  box->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(box->hasFocus());
  const QString before = box->currentText();

  QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::instance()->notify(box, &wheel);
  for (Qt::Key key : {Qt::Key_D, Qt::Key_N, Qt::Key_End, Qt::Key_Down, Qt::Key_Up}) {
    QTest::keyClick(box, key);
    // A key may open the list. Closing it after each press makes the next key meet a closed box
    // again, and closing must not count as a choice either.
    box->hidePopup();
  }
  EXPECT_EQ(box->currentText(), before);
  EXPECT_TRUE(calls.empty());

  // In the open list the arrow keys move the mark and Enter chooses.
  box->showPopup();
  QAbstractItemView* list = box->view();
  ASSERT_TRUE(list->isVisible());
  const int target = box->findText(QString::fromStdString(i18n::code_to_name("nl")));
  ASSERT_GE(target, 0);
  // Moving the mark alone chooses nothing; the Return that follows makes the choice and triggers
  // the two hooks.
  list->setCurrentIndex(box->model()->index(target, 0));
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(calls, (std::vector<std::string>{"shell", "switch:nl"}));
}

// The row fields stand in the Tab chain where they stand on the page (a row added later too),
// before the buttons under them and long before Save; switched off they look it.
TEST_F(SettingsTabTest, RowFieldsKeepThePageOrderInTheTabChainAndLookDisabledWhenOff) {
  auto tab = make_tab();
  tab->resize(900, 700);
  tab->show();
  tab->advanced_dca_toggle->setChecked(true);
  tab->btn_add_dca->click();
  tab->btn_add->click();
  QList<QWidget*> chain;
  // The focus chain is a ring, so the walk ends when it comes back to the tab itself.
  for (QWidget* w = tab->nextInFocusChain(); w != tab.get(); w = w->nextInFocusChain()) chain << w;
  // Gives -1 for a widget outside the chain. Such a row field would fail the "greater than last"
  // check below, because last starts at 0 or more.
  auto at = [&](QWidget* w) { return static_cast<int>(chain.indexOf(w)); };
  for (const auto* rows : {&tab->_dca_size_rows, &tab->_tier_rows}) {
    const bool tier = rows == &tab->_tier_rows;
    SCOPED_TRACE(tier ? "tiers" : "dca");
    QWidget* above = tier ? static_cast<QWidget*>(tab->btn_def_dca) : static_cast<QWidget*>(tab->advanced_dca_toggle);
    QWidget* below = tier ? tab->btn_add : tab->btn_add_dca;
    // Starts at the widget above the rows and moves on with each field, so the loop demands a
    // rising order: trigger, size and delete button of one row, then the next row.
    int last = at(above);
    ASSERT_GE(last, 0);
    for (const auto& r : *rows)
      for (QWidget* w : {static_cast<QWidget*>(r->first), static_cast<QWidget*>(r->second),
                         static_cast<QWidget*>(r->btn_del)}) {
        EXPECT_GT(at(w), last) << r->idx_lbl->text().toStdString();
        last = at(w);
      }
    EXPECT_LT(last, at(below));
    EXPECT_LT(last, at(tab->btn_save));
  }

  QAbstractSpinBox* field = tab->_dca_size_rows.front()->first;
  // Taken while the rows are switched on. The same field is drawn again after switching off, and
  // identical pictures would mean the user cannot see that it is disabled.
  const QImage on = field->grab().toImage();
  tab->advanced_dca_toggle->setChecked(false);
  ASSERT_FALSE(field->isEnabled());
  EXPECT_NE(field->grab().toImage(), on) << "a disabled field looks like an enabled one";
}

TEST_F(SettingsTabTest, ScannerSizeReachesEngineAndScannerAtOnceButNotTheFile) {
  auto tab = make_tab();
  std::vector<int> rows;
  // Only the scanner hook is set; the empty ones must not be needed for a size change.
  tab->set_hooks({[&](int n) { rows.push_back(n); }, nullptr, nullptr});
  tab->scanner_count->setValue(25);
  EXPECT_EQ(bot::E().MAX_SCANNER_COUNT.get(), 25);
  EXPECT_EQ(rows, std::vector<int>{25});
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(SettingsTabTest, TheMarketDataLineShowsWhatTheEngineHas) {
  auto tab = make_tab();
  // No cache_count is set yet, so the line has to fall back to the text for live data instead of
  // showing a number.
  tab->_update_cache_status();
  EXPECT_EQ(tab->lbl_cache_status->text(), tq("set.cache_live"));
  tab->cache_count = [] { return std::size_t{42}; };
  tab->_update_cache_status();
  EXPECT_TRUE(tab->lbl_cache_status->text().contains("42"));
  EXPECT_TRUE(tab->lbl_cache_status->styleSheet().contains("#00ff9f"));
}

TEST_F(SettingsTabTest, TheWindowFillsTheTabAtStartAndItsScannerFollowsTheSize) {
  // Written before make_window(), because the window reads the settings while it is being built
  // and fills the tab from them.
  write_config(R"({"leverage": 7, "scanner_count": 15, "tp_tiers": [[100, 50], [250, 20]]})");
  auto w = make_window();
  EXPECT_EQ(w->tab_settings->leverage->value(), 7);
  EXPECT_EQ(w->tab_settings->_tier_rows.size(), 2u);
  EXPECT_EQ(w->tab_scanner->_max_rows, 15);
  // No save follows: the change reaches the scanner table through the hook the window connected,
  // the same path the earlier test watches with its own hook.
  w->tab_settings->scanner_count->setValue(30);
  EXPECT_EQ(w->tab_scanner->_max_rows, 30);
}

}  // namespace
}  // namespace window_test
