// Status indicators, log routing, the language menu and the relaunch.
#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <filesystem>
#include <optional>

#include "app/connection_popup.h"
#include "app/qt_translations.h"
#include "app/trade_actions.h"
#include "appcore/settings_store.h"
#include "bot/core/engine.h"
#include "bot/exchange/rest.h"
#include "window_support.h"

namespace window_test {
namespace {

class StatusIndicators : public WindowFixture {};

TEST_F(StatusIndicators, ConnectionPopUpComesWithALossAndGoesWithTheReturn) {
  // The engine's own flags, as a failing and then a succeeding request leave them.
  services.connection = app::default_services().connection;
  auto w = make_window();
  QStringList log;
  QObject::connect(w->tab_log, &app::LogTab::appended, [&](const QString& s) { log << s; });
  EXPECT_EQ(w->_connection_timer->interval(), 1000);
  EXPECT_TRUE(w->_connection_timer->isActive());

  bot::_handle_connection_result(false);
  // The poll runs every second; one tick shows the pop-up.
  QTRY_VERIFY_WITH_TIMEOUT(w->_connection_popup && w->_connection_popup->isVisible(), 1500);
  // The line names the cause the notice names.
  EXPECT_EQ(log.count(QString::fromUtf8("🔴 The exchange does not answer — bot keeps trying to reconnect.")), 1);
  EXPECT_EQ(w->_connection_popup->windowTitle(), tq("conn.title"));

  // The exchange refused: the pop-up says so, and labels the time it counts.
  EXPECT_EQ(w->_connection_popup->_header_lbl->text(), tq("conn.header_exchange"));
  EXPECT_EQ(w->_connection_popup->_elapsed_caption->text(), tq("conn.elapsed"));
  EXPECT_EQ(w->_connection_popup->_elapsed_caption->buddy(), w->_connection_popup->_duration_lbl);

  // The user closes it: it stays away while the same outage goes on (it used to come back
  // within two seconds over the positions), and the "lost" line is not repeated.
  QTest::mouseClick(w->_connection_popup->btn_close, Qt::LeftButton);
  EXPECT_FALSE(w->_connection_popup->isVisible());
  w->_check_connection_status();
  QTest::qWait(1200);
  EXPECT_FALSE(w->_connection_popup && w->_connection_popup->isVisible());
  EXPECT_EQ(log.filter("does not answer").size(), 1);

  // The cause changes (now no network at all): a new notice, naming it.
  bot::_handle_connection_result(false, true);
  QTRY_VERIFY_WITH_TIMEOUT(w->_connection_popup && w->_connection_popup->isVisible(), 1500);
  EXPECT_EQ(w->_connection_popup->_header_lbl->text(), tq("conn.header"));
  EXPECT_EQ(log.count(QString::fromUtf8("🔴 Internet connection lost — bot keeps trying to reconnect.")), 1);
  EXPECT_EQ(log.filter("does not answer").size(), 1);

  bot::_handle_connection_result(true);
  QTRY_VERIFY_WITH_TIMEOUT(!w->_connection_popup, 1500);
  EXPECT_EQ(log.filter("Internet connection restored").size(), 1);
  w->_check_connection_status();
  EXPECT_EQ(log.filter("Internet connection restored").size(), 1);

  // A new outage after a dismissed one is shown again.
  bot::_handle_connection_result(false);
  QTRY_VERIFY_WITH_TIMEOUT(w->_connection_popup && w->_connection_popup->isVisible(), 1500);
  w->_connection_popup->close();
  bot::_handle_connection_result(true);
  w->_check_connection_status();
  bot::_handle_connection_result(false);
  w->_check_connection_status();
  ASSERT_TRUE(w->_connection_popup);
  EXPECT_TRUE(w->_connection_popup->isVisible());
}

TEST_F(StatusIndicators, PopUpCountsFromTheLossTime) {
  const double lost = clock->epoch();
  connection = app::ConnectionView{false, lost};
  auto w = make_window();
  w->_check_connection_status();
  ASSERT_TRUE(w->_connection_popup);
  EXPECT_EQ(w->_connection_popup->_duration_lbl->text(), "0m 00s");
  clock->advance(std::chrono::seconds(3661));
  w->_check_connection_status();
  EXPECT_EQ(w->_connection_popup->_duration_lbl->text(), "1u 01m 01s");
  clock->advance(std::chrono::seconds(86400));
  w->_connection_popup->_tick();
  EXPECT_EQ(w->_connection_popup->_duration_lbl->text(), "1d 01u 01m 01s");
  // No value to read: nothing changes.
  connection.reset();
  w->_check_connection_status();
  EXPECT_TRUE(w->_connection_popup->isVisible());
}

TEST_F(StatusIndicators, ScanCountdownRestartsAtTheIntervalAndAtEachScan) {
  auto w = make_window();
  bot::E().SCAN_INTERVAL = 3;
  // Stopped, nothing will scan: no countdown, neither on the dashboard nor in the status line.
  for (int i = 0; i < 2; ++i) w->_tick_scan_cd();
  EXPECT_EQ(w->tab_dashboard->lbl_scan_timer->text(), QString());
  w->_on_stats(common::json{{"balance", 100.0},
                            {"total_margin", 0.0},
                            {"exposure_cap", 50.0},
                            {"open_count", 0},
                            {"auto_trade", false},
                            {"positions", common::json::array()}});
  EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Balance $100.00")) << w->statusBar()->currentMessage().toStdString();
  EXPECT_FALSE(w->statusBar()->currentMessage().contains("Next scan")) << w->statusBar()->currentMessage().toStdString();
  w->_bot_start_time = clock->epoch();  // the engine runs
  w->_scan_cd = 3;
  QStringList shown;
  for (int i = 0; i < 4; ++i) {
    w->_tick_scan_cd();
    shown << w->tab_dashboard->lbl_scan_timer->text();
  }
  auto txt = [](int s) { return QString::fromStdString(i18n::t("dash.scan_in", {{"sec", s}})); };
  EXPECT_EQ(shown, (QStringList{txt(2), txt(1), txt(3), txt(2)}));
  w->_on_scan(common::json::array());
  EXPECT_EQ(w->_scan_cd, 3);
  EXPECT_EQ(w->tab_dashboard->lbl_scan_timer->text(), txt(3));
  w->_bot_start_time.reset();  // stopped again
  w->_tick_scan_cd();
  EXPECT_EQ(w->tab_dashboard->lbl_scan_timer->text(), QString());
}

TEST_F(StatusIndicators, LogLinesReachDashboardDebugLogAndToastsAfterTheGrace) {
  auto w = make_window();
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  auto* ev = w->bot_worker()->events();
  QList<QStringList> lines, toasts;
  QObject::connect(w->tab_dashboard, &app::DashboardTab::log_line_added,
                   [&](const QString& t, const QString& c) { lines << QStringList{t, c}; });
  QObject::connect(w->tab_dashboard, &app::DashboardTab::toast_shown,
                   [&](const QString& t, const QString& b, const QString& c) { toasts << QStringList{t, b, c}; });
  QStringList full;
  QObject::connect(w->tab_log, &app::LogTab::appended, [&](const QString& s) { full << s; });

  const QString open = "[X_USDT] Short opened | 5 contracts";
  clock->advance(std::chrono::seconds(11));
  emit ev->log_line(open);
  EXPECT_TRUE(toasts.isEmpty());
  emit ev->log_line("[X_USDT] Ticker fields: a");  // noise: full log and debug log only
  clock->advance(std::chrono::seconds(2));
  emit ev->log_line(open);
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_EQ(toasts[0], (QStringList{tq("toast.opened"), "[X_USDT] Short opened", "#00ff9f"}));
  EXPECT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], (QStringList{QString::fromUtf8("🚀 ") + open, "#00ff9f"}));
  EXPECT_EQ(full.size(), 3);
  EXPECT_EQ(w->tab_maintenance->debug_log->document()->blockCount(), 3);
  EXPECT_TRUE(w->tab_maintenance->debug_log->toPlainText().contains("Ticker fields"));
}

TEST_F(StatusIndicators, DebugLogIsCutBackToTwoHundredAfterTwoHundredAndSix) {
  auto w = make_window();
  for (int i = 1; i <= 205; ++i) w->_on_log_for_debug(QString("line %1").arg(i));
  EXPECT_EQ(w->tab_maintenance->debug_log->document()->blockCount(), 205);
  w->_on_log_for_debug("line 206");
  auto* doc = w->tab_maintenance->debug_log->document();
  EXPECT_EQ(doc->blockCount(), 200);
  EXPECT_TRUE(doc->firstBlock().text().endsWith("line 7")) << doc->firstBlock().text().toStdString();
  EXPECT_TRUE(doc->lastBlock().text().endsWith("line 206"));
  w->_on_log_for_debug("a <b> & c");
  EXPECT_TRUE(doc->lastBlock().text().endsWith("a <b> & c"));
}

class Language : public WindowFixture {};

TEST_F(Language, MenuListsEveryLanguageAndAChoiceIsStoredBeforeTheRelaunch) {
  appcore::_config_save({{"language", "en"}, {"leverage", 15}});
  auto w = make_window();
  std::vector<QAction*> seen;
  asker->on_menu = [&](QMenu& m) {
    const auto acts = m.actions();
    ASSERT_EQ(acts.size(), 20);
    for (int i = 0; i < acts.size(); ++i) {
      const auto& lang = i18n::LANGUAGES[static_cast<std::size_t>(i)];
      EXPECT_EQ(acts[i]->text(), QString::fromUtf8(lang.name.data(), static_cast<qsizetype>(lang.name.size())));
      EXPECT_EQ(acts[i]->isChecked(), lang.code == "en");
      EXPECT_EQ(acts[i]->isEnabled(), lang.code != "en");
    }
    acts[6]->trigger();  // Polski
  };
  w->_show_language_menu();
  EXPECT_EQ(relaunches, 1);
  auto cfg = appcore::_config_load();
  EXPECT_EQ(cfg["language"], "pl");
  EXPECT_EQ(cfg["leverage"], 15);
  // The relaunch failed: one notice, and the window stays.
  ASSERT_EQ(asker->box_titles.size(), 1u);
  EXPECT_EQ(asker->box_titles[0], tq("lang.switch_title"));
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->_restarting_for_language);
}

// With trades open the switch asks first, as closing does; after Yes the window closes
// without asking again.
TEST_F(Language, SuccessfulRelaunchClosesWithoutTheTradesQuestion) {
  relaunch_ok = true;
  trades = {{"A_USDT", common::json::object()}};
  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Yes); };
  auto w = make_window();
  ASSERT_TRUE(load_state_now(*w));
  EXPECT_TRUE(w->_apply_language_fullswitch("de"));
  EXPECT_TRUE(w->_restarting_for_language);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(asker->box_titles, std::vector<QString>{tq("lang.switch_title")});
  EXPECT_EQ(shutdowns, 1);
}

// A switch while the engine runs with trades open: No keeps everything as it is; Yes
// relaunches, and the new window comes back in the run state the user had.
TEST_F(Language, ASwitchWithOpenTradesAsksAndTheRelaunchKeepsTheRunState) {
  struct Case {
    const char* name;
    bool running, paused, auto_on;
  };
  for (const Case& c : {Case{"running_auto", true, false, true}, Case{"running_paused", true, true, false},
                        Case{"stopped", false, false, true}}) {
    SCOPED_TRACE(c.name);
    appcore::_config_save({{"language", "en"}});
    relaunch_ok = true;
    relaunches = 0;
    trades = {{"A_USDT", common::json::object()}, {"B_USDT", common::json::object()}};
    auto w = make_window();
    ASSERT_TRUE(load_state_now(*w));
    if (c.auto_on) w->_toggle_auto();
    if (c.running) w->_start_bot();
    if (c.paused) w->_toggle_pause();

    asker->box_titles.clear();
    asker->box_texts.clear();
    asker->on_box = [](QMessageBox&) { return int(QMessageBox::No); };
    EXPECT_FALSE(w->_apply_language_fullswitch("de"));
    ASSERT_EQ(asker->box_titles.size(), 1u);
    EXPECT_TRUE(asker->box_texts[0].contains("A_USDT") && asker->box_texts[0].contains("B_USDT"));
    EXPECT_EQ(relaunches, 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(appcore::_config_load()["language"], "en");

    asker->on_box = [](QMessageBox&) { return int(QMessageBox::Yes); };
    EXPECT_TRUE(w->_apply_language_fullswitch("de"));
    EXPECT_EQ(relaunches, 1);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(appcore::_config_load()["language"], "de");
    w.reset();

    // The new instance.
    workers->calls.clear();
    auto next = make_window();
    QTest::qWait(50);
    EXPECT_EQ(next->auto_trade, c.auto_on);
    EXPECT_EQ(workers->count("start"), c.running);
    if (c.running) {
      ASSERT_NE(next->bot_worker(), nullptr);
      EXPECT_TRUE(next->bot_worker()->isRunning());
      EXPECT_EQ(workers->count(std::string("made auto=") + (c.auto_on ? "1" : "0")), true);
    }
    EXPECT_EQ(next->_paused, c.paused);
    next.reset();
    // Read once: a later start is an ordinary one.
    workers->calls.clear();
    auto later = make_window();
    QTest::qWait(50);
    EXPECT_FALSE(later->auto_trade);
    EXPECT_FALSE(workers->count("start"));
    later.reset();
    i18n::set_language("en");
  }
}

// A switch while a close (here Force Close All, waiting on its question) runs is refused
// until the close has ended: nothing stored, no relaunch.
TEST_F(Language, ASwitchDuringACloseIsRefusedUntilItEnds) {
  relaunch_ok = true;
  appcore::_config_save({{"language", "en"}});
  services.trade_ops = app::default_trade_ops();
  services.trade_ops.positions = [] {
    common::json p = common::json::object();
    p["symbol"] = "A_USDT";
    p["holdVol"] = 1;
    return std::vector<common::json>{p};
  };
  auto w = make_window();
  std::optional<bool> switched;
  asker->on_box = [&](QMessageBox& b) {
    if (b.windowTitle() == "🚨 FORCE CLOSE ALL") switched = w->_apply_language_fullswitch("de");
    return int(QMessageBox::No);
  };
  QSignalSpy done(w->_actions, &app::TradeActions::finished);
  w->_force_close_all();
  ASSERT_TRUE(done.count() > 0 || done.wait(20000));
  ASSERT_TRUE(switched.has_value()) << (asker->box_titles.empty() ? "" : asker->box_titles[0].toStdString() + " | " +
                                                                            asker->box_texts[0].toStdString());
  EXPECT_FALSE(*switched);
  EXPECT_EQ(asker->box_titles, (std::vector<QString>{"🚨 FORCE CLOSE ALL", tq("lang.switch_title")}));
  EXPECT_EQ(asker->box_texts[1], tq("lang.switch_busy"));
  EXPECT_EQ(relaunches, 0);
  EXPECT_EQ(appcore::_config_load()["language"], "en");
  EXPECT_TRUE(w->isVisible());
}

// A settings file that cannot take the new language keeps the window as it is, with the reason.
TEST_F(Language, ASwitchThatCannotBeStoredSaysWhyAndStays) {
  relaunch_ok = true;
  appcore::_config_save({{"language", "en"}});
  std::filesystem::permissions(appcore::config_file_path(), std::filesystem::perms(0444));
  auto w = make_window();
  EXPECT_FALSE(w->_apply_language_fullswitch("de"));
  EXPECT_EQ(relaunches, 0);
  ASSERT_EQ(asker->box_texts.size(), 1u);
  EXPECT_EQ(asker->box_texts[0],
            QString::fromStdString(i18n::t("set.save_readonly_msg", {{"path", appcore::config_file_path().string()}})));
  EXPECT_EQ(appcore::_config_load()["language"], "en");
  EXPECT_TRUE(w->isVisible());
}

TEST_F(Language, AChoiceThatCannotBeStoredSaysSoAndDoesNotRestart) {
  relaunch_ok = true;
  auto w = make_window();
  std::filesystem::create_directories(appcore::config_file_path());  // a folder where the file belongs
  w->_apply_language_fullswitch("de");
  EXPECT_EQ(relaunches, 0);
  ASSERT_EQ(asker->box_titles.size(), 1u);
  EXPECT_EQ(asker->box_titles[0], tq("set.save_failed_title"));
  EXPECT_EQ(asker->box_texts[0], tq("set.save_failed_msg"));
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->_restarting_for_language);
  EXPECT_EQ(shutdowns, 0);
}

TEST_F(Language, QtsOwnTextsFollowTheChosenLanguage) {
  const QString show_details = "Show Details...";
  struct Case {
    const char* code;
    bool translated;  // the installed Qt has its texts in this language
  };
  for (const Case& c : {Case{"de", true}, Case{"ja", true}, Case{"zh", true}, Case{"pt", true}, Case{"en", false}}) {
    SCOPED_TRACE(c.code);
    appcore::_config_save({{"language", c.code}});
    auto w = make_window();
    const QString got = QCoreApplication::translate("QMessageBox", "Show Details...");
    EXPECT_EQ(got != show_details, c.translated) << got.toStdString();
    // The box the window shows with details has its button in that language.
    QMessageBox box;
    box.setDetailedText("x");
    bool found = false;
    for (QAbstractButton* b : box.buttons())
      if (b->text() == got) found = true;
    EXPECT_TRUE(found) << got.toStdString();
  }
  // A language Qt has no texts for leaves them English, not those of the language before.
  EXPECT_TRUE(app::install_qt_translations("de"));
  EXPECT_FALSE(app::install_qt_translations("tl"));
  EXPECT_EQ(QCoreApplication::translate("QMessageBox", "Show Details..."), show_details);
  i18n::set_language("en");
}

// The window texts that once stayed Dutch in every language follow the chosen one: the header
// line under the name, the exchange badge's tooltip (paper only: no live trading there) and
// the Telegram group; the Dutch words remain only in Dutch.
TEST_F(Language, HeaderBadgeAndTelegramTextsFollowTheLanguage) {
  for (const char* code : {"en", "hi", "ar", "nl"}) {
    SCOPED_TRACE(code);
    appcore::_config_save({{"language", code}});
    auto w = make_window();
    ASSERT_EQ(i18n::get_language(), code);
    QStringList texts;
    for (QLabel* l : w->findChildren<QLabel*>()) texts << l->text();
    for (QGroupBox* g : w->findChildren<QGroupBox*>()) texts << g->title();
    const bool dutch = std::string(code) == "nl";
    EXPECT_TRUE(texts.contains(tq("topbar.slogan")));
    EXPECT_EQ(texts.contains(QString::fromUtf8("paper trading — geen echte orders")), dutch);
    EXPECT_EQ(w->lbl_broker->toolTip(), tq("topbar.exchange_tip"));
    EXPECT_FALSE(w->lbl_broker->toolTip().contains("live"));
    bool telegram = false;
    for (const QString& t : texts) telegram = telegram || t.contains(tq("maint.tg.group_title"));
    EXPECT_TRUE(telegram);
    EXPECT_EQ(texts.join('\n').contains("TELEGRAM NOTIFICATIES"), dutch);
  }
  appcore::_config_save({{"language", "en"}});
  i18n::set_language("en");
}

TEST_F(Language, ShellRetranslationAndFlag) {
  auto w = make_window();
  i18n::set_language("de");
  w->_retranslate_shell();
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(w->tabs->tabText(i), QString::fromStdString(i18n::t(w->_tab_keys[static_cast<std::size_t>(i)])));
  EXPECT_EQ(w->_tb_lbl_botctl->text(), QString::fromStdString(i18n::t("topbar.bot_control")));
  EXPECT_NE(w->tabs->tabText(2), "Settings");
  EXPECT_EQ(w->tabs->count(), 8);
  if (std::filesystem::exists(i18n::flag_path())) {
    EXPECT_FALSE(w->lbl_flag->icon().isNull());
    EXPECT_EQ(w->lbl_flag->toolTip(), "Deutsch");
  }
  i18n::set_language("en");
}

}  // namespace
}  // namespace window_test
