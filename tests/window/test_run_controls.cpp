// Start, Pause, Stop and auto-trade, driven through the window's own buttons against a
// stand-in worker.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "appcore/constants.h"
#include "appcore/control_styles.h"
#include "appcore/settings_store.h"
#include "common/data_file.h"
#include "window_support.h"

namespace window_test {
namespace {

namespace st = appcore::styles;
QString qs(const std::string& s) { return QString::fromStdString(s); }

class RunControls : public WindowFixture {};

struct Look {
  bool start_enabled, pause_enabled, stop_enabled;
  const char* start_key;
  const char* pause_key;
  const char* status_key;
};

void expect_look(app::MainWindow& w, const Look& l) {
  EXPECT_EQ(w.btn_start->isEnabled(), l.start_enabled);
  EXPECT_EQ(w.btn_pause->isEnabled(), l.pause_enabled);
  EXPECT_EQ(w.btn_stop->isEnabled(), l.stop_enabled);
  EXPECT_EQ(w.btn_start->text(), qs(i18n::t(l.start_key)));
  EXPECT_EQ(w.btn_pause->text(), qs(i18n::t(l.pause_key)));
  EXPECT_EQ(w.lbl_status->text(), qs(i18n::t(l.status_key)));
}

TEST_F(RunControls, StartFirstStatisticsRunningPauseResumeStop) {
  auto w = make_window();
  QStringList log;
  QObject::connect(w->tab_log, &app::LogTab::appended, [&](const QString& s) { log << s; });

  // Stopped, first look.
  expect_look(*w, {true, false, false, "topbar.start", "topbar.pause", "status.stopped"});
  EXPECT_EQ(w->btn_start->styleSheet(), qs(st::start_initial()));
  EXPECT_EQ(w->statusBar()->currentMessage(), tq("sb.stopped_hint"));
  EXPECT_EQ(w->bot_worker(), nullptr);

  // Starting.
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  ASSERT_NE(w->bot_worker(), nullptr);
  EXPECT_TRUE(workers->count("start"));
  expect_look(*w, {false, true, true, "topbar.start_running", "topbar.pause", "status.syncing"});
  EXPECT_EQ(w->btn_start->styleSheet(), qs(st::start_starting()));
  EXPECT_EQ(w->lbl_status->styleSheet(), qs(st::status_starting()));
  EXPECT_EQ(w->statusBar()->currentMessage(), tq("sb.api_syncing"));
  EXPECT_DOUBLE_EQ(w->_toast_grace_until, clock->epoch() + 12.0);
  ASSERT_GE(log.size(), 4);
  EXPECT_TRUE(log[0].startsWith(QString::fromUtf8("⚙️  Config loaded | Leverage: 20x | Margin: 0.10%")));
  EXPECT_TRUE(log.last().startsWith("Brindeck Halvo started — App v3.6.49.2"));

  // A second Start while the thread runs does nothing.
  w->_start_bot();
  EXPECT_EQ(workers->made, 1);

  // The running look comes the finish delay after the first statistics, not before.
  emit w->bot_worker()->events()->stats_update(worker_stats(100.0));
  EXPECT_EQ(w->btn_start->text(), tq("topbar.start_running"));
  QTRY_COMPARE_WITH_TIMEOUT(w->btn_start->text(), tq("topbar.start"), 2000);
  expect_look(*w, {false, true, true, "topbar.start", "topbar.pause", "status.running"});
  EXPECT_EQ(w->btn_start->styleSheet(), qs(st::start_running()));
  ASSERT_NE(w->_spinner_timer, nullptr);
  EXPECT_TRUE(w->_spinner_timer->isActive());
  QTRY_VERIFY_WITH_TIMEOUT(!w->lbl_status_icon->pixmap().isNull(), 2000);
  EXPECT_EQ(w->lbl_status->styleSheet(), qs(st::status_spinning()));

  // A later statistics update does not schedule the finish step again.
  emit w->bot_worker()->events()->stats_update(worker_stats());

  // Uptime follows the injected clock while the thread runs.
  clock->advance(std::chrono::seconds(309));
  w->_update_uptime();
  EXPECT_EQ(w->lbl_uptime->text(), "00:05:09");

  // Pause: the spinner keeps turning but leaves the paused text alone.
  QTest::mouseClick(w->btn_pause, Qt::LeftButton);
  EXPECT_TRUE(w->_paused);
  EXPECT_TRUE(workers->count("pause:1"));
  expect_look(*w, {false, true, true, "topbar.start", "topbar.resume", "status.paused"});
  EXPECT_EQ(w->btn_pause->styleSheet(), qs(st::pause_paused()));
  EXPECT_EQ(w->statusBar()->currentMessage(), tq("sb.paused_msg"));
  const int angle = w->_spinner_angle;
  w->_spin_status();
  EXPECT_EQ(w->_spinner_angle, (angle + 15) % 360);
  EXPECT_EQ(w->lbl_status->text(), tq("status.paused"));
  EXPECT_EQ(w->lbl_status->styleSheet(), qs(st::status_paused()));
  EXPECT_EQ(log.last(), tq("log.bot_paused"));

  // Resume.
  QTest::mouseClick(w->btn_pause, Qt::LeftButton);
  EXPECT_FALSE(w->_paused);
  EXPECT_TRUE(workers->count("pause:0"));
  expect_look(*w, {false, true, true, "topbar.start", "topbar.pause", "status.running"});
  EXPECT_EQ(w->btn_pause->styleSheet(), qs(st::pause_resumed()));
  EXPECT_EQ(w->statusBar()->currentMessage(), tq("sb.active_scanning"));
  EXPECT_EQ(log.last(), tq("log.bot_resumed"));

  // Pause again, then Stop while paused.
  QTest::mouseClick(w->btn_pause, Qt::LeftButton);
  QTest::mouseClick(w->btn_stop, Qt::LeftButton);
  EXPECT_TRUE(workers->count("stop"));
  EXPECT_FALSE(w->_paused);
  expect_look(*w, {true, false, false, "topbar.start", "topbar.pause", "status.stopped"});
  EXPECT_EQ(w->btn_start->styleSheet(), qs(st::start_stopped()));
  EXPECT_EQ(w->btn_pause->styleSheet(), qs(st::pause_stopped()));
  EXPECT_EQ(w->lbl_status->styleSheet(), qs(st::status_stopped()));
  EXPECT_FALSE(w->_spinner_timer->isActive());
  EXPECT_FALSE(w->lbl_status_icon->pixmap().isNull());  // the last frame stays
  EXPECT_TRUE(w->lbl_uptime->text().isEmpty());
  EXPECT_FALSE(w->_bot_start_time.has_value());
  EXPECT_EQ(w->statusBar()->currentMessage(), tq("sb.bot_stopped"));
  EXPECT_EQ(log.last(), tq("sb.stopped_by_user"));
  EXPECT_EQ(backups, std::vector<std::string>{"bot_stop"});
  EXPECT_NE(w->bot_worker(), nullptr);  // kept after Stop

  // Start again: a fresh worker, connected anew.
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  EXPECT_EQ(workers->made, 2);
  emit w->bot_worker()->events()->stats_update(worker_stats());
  QTRY_COMPARE_WITH_TIMEOUT(w->btn_start->text(), tq("topbar.start"), 2000);
}

TEST_F(RunControls, StopBeforeTheFirstStatisticsKeepsTheStoppedLook) {
  auto w = make_window();
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  auto* ev = w->bot_worker()->events();
  QTest::mouseClick(w->btn_stop, Qt::LeftButton);
  // Statistics pushed by still-running monitors through the stopped worker.
  emit ev->stats_update(worker_stats());
  QTest::qWait(80);
  expect_look(*w, {true, false, false, "topbar.start", "topbar.pause", "status.stopped"});
  EXPECT_EQ(w->_spinner_timer, nullptr);
}

TEST_F(RunControls, AutoTradeSwitchReachesTheCurrentAndTheNextWorker) {
  auto w = make_window();
  EXPECT_EQ(w->btn_auto->text(), tq("topbar.auto_off"));
  QTest::mouseClick(w->btn_auto, Qt::LeftButton);
  EXPECT_TRUE(w->auto_trade);
  EXPECT_EQ(w->btn_auto->text(), "  ON  \nAutomated execution active");
  EXPECT_EQ(w->btn_auto->styleSheet(), qs(st::auto_on()));
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  EXPECT_TRUE(workers->count("made auto=1"));
  QTest::mouseClick(w->btn_stop, Qt::LeftButton);
  QTest::mouseClick(w->btn_auto, Qt::LeftButton);  // after Stop: the stopped worker hears it
  EXPECT_TRUE(workers->count("auto:0"));
  EXPECT_EQ(w->btn_auto->text(), "  OFF  \nAutomated execution disabled");
  EXPECT_EQ(w->btn_auto->styleSheet(), qs(st::auto_off()));
}

TEST_F(RunControls, CloseWithOpenTradesAnsweredNoThenYes) {
  trades = {{"A_USDT", common::json::object()}, {"B_USDT", common::json::object()}};
  auto w = make_window();
  w->show();
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  emit w->bot_worker()->events()->stats_update(worker_stats());  // loads the open trades
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->_state["trades"].size() == 2u; }, 5000));

  asker->on_box = [](QMessageBox& box) {
    // No is the default answer; the captions follow the language.
    EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::No));
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "Yes");
    EXPECT_TRUE(box.detailedText() == "A_USDT\nB_USDT");
    return int(QMessageBox::No);
  };
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->bot_worker()->isRunning());
  EXPECT_TRUE(backups.empty());
  EXPECT_EQ(shutdowns, 0);
  ASSERT_EQ(asker->box_titles.size(), 1u);
  EXPECT_EQ(asker->box_titles[0], tq("quit.title"));
  EXPECT_TRUE(asker->box_texts[0].contains(QString::fromUtf8("  • A_USDT\n  • B_USDT")));

  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Yes); };
  EXPECT_TRUE(w->close());
  EXPECT_EQ(asker->box_titles.size(), 2u);  // asked again
  EXPECT_FALSE(w->bot_worker()->isRunning());
  EXPECT_EQ(backups, (std::vector<std::string>{"app_close", "bot_stop"}));
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(RunControls, CloseWithoutTradesOrForARelaunchAsksNothing) {
  for (bool relaunch : {false, true}) {
    SCOPED_TRACE(relaunch);
    backups.clear();
    trades = relaunch ? common::json{{"A_USDT", common::json::object()}} : common::json::object();
    auto w = make_window();
    ASSERT_TRUE(load_state_now(*w));
    w->_restarting_for_language = relaunch;
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(asker->box_titles.empty());
    EXPECT_EQ(backups, (std::vector<std::string>{"app_close", "bot_stop"}));
  }
}

// A stop asked from outside (SIGTERM, SIGINT) closes through the same path as the user's close,
// without the open-trades question nobody may be there to answer. A question open at that
// moment (here the user's own close question) is dismissed as declined, and the close follows
// from the loop underneath.
TEST_F(RunControls, AStopRequestClosesWithoutAskingAndEndsAnOpenQuestionFirst) {
  trades = {{"A_USDT", common::json::object()}};
  {
    auto w = make_window();
    w->show();
    QTest::mouseClick(w->btn_start, Qt::LeftButton);
    ASSERT_TRUE(load_state_now(*w));
    w->close_on_request();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(asker->box_titles.empty());
    EXPECT_FALSE(w->bot_worker()->isRunning());
    EXPECT_EQ(backups, (std::vector<std::string>{"app_close", "bot_stop"}));
    EXPECT_EQ(shutdowns, 1);
  }

  backups.clear();
  auto w = make_window();
  w->show();
  ASSERT_TRUE(load_state_now(*w));
  int answer = -2;
  asker->on_box = [&](QMessageBox& box) {
    QTimer::singleShot(0, w.get(), [&] { w->close_on_request(); });
    // A box the request left open fails the test instead of hanging it.
    QTimer::singleShot(5000, &box, [&box] { box.done(QMessageBox::Cancel); });
    answer = box.exec();  // a real box with its own event loop
    return answer;
  };
  QElapsedTimer asked;
  asked.start();
  EXPECT_FALSE(w->close());
  EXPECT_LT(asked.elapsed(), 4000) << "the question was not dismissed";
  EXPECT_NE(answer, int(QMessageBox::Yes));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 5000));
  ASSERT_EQ(asker->box_titles.size(), 1u);  // the user's question only
  EXPECT_EQ(asker->box_titles[0], tq("quit.title"));
  EXPECT_EQ(backups, (std::vector<std::string>{"app_close", "bot_stop"}));
  EXPECT_EQ(shutdowns, 2);
}

// A settings file that exists but cannot be read is left where it is, the window says so, and
// Start refuses with the reason instead of trading on the defaults. Once it reads, Start works.
TEST_F(RunControls, AnUnreadableSettingsFileKeepsStartFromTrading) {
  const auto cfg = appcore::config_file_path();
  std::filesystem::create_directories(cfg);  // a folder in its place: it cannot be read
  auto w = make_window();
  EXPECT_TRUE(w->statusBar()->currentMessage().contains("config.json")) << w->statusBar()->currentMessage().toStdString();

  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Ok); };
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  EXPECT_EQ(w->bot_worker(), nullptr);
  EXPECT_EQ(workers->made, 0);
  ASSERT_EQ(asker->box_titles.size(), 1u);
  EXPECT_EQ(asker->box_titles[0], tq("common.error"));
  EXPECT_TRUE(asker->box_texts[0].startsWith(qs(i18n::t("cfg.unreadable", {{"e", ""}})).left(20)));
  EXPECT_TRUE(std::filesystem::is_directory(cfg)) << "the unreadable file is left alone";
  EXPECT_TRUE(w->btn_start->isEnabled());

  std::filesystem::remove(cfg);
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  EXPECT_NE(w->bot_worker(), nullptr);
  EXPECT_EQ(asker->box_titles.size(), 1u);
}

TEST_F(RunControls, ADataFolderThatCannotBeWrittenStopsTheStartWithABox) {
  services.data_folder_problem = [] { return appcore::data_folder_unwritable(); };
  auto w = make_window();
  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Ok); };
  // The folder refuses new files (read-only, full): the last step of every write fails.
  common::set_rename_hook([](const std::filesystem::path&, const std::filesystem::path&) {
    return std::make_error_code(std::errc::read_only_file_system);
  });
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  common::set_rename_hook({});
  EXPECT_EQ(workers->made, 0);
  ASSERT_EQ(asker->box_titles.size(), 1u);
  EXPECT_EQ(asker->box_titles[0], tq("common.error"));
  EXPECT_TRUE(asker->box_texts[0].startsWith(qs(i18n::t("main.folder_unwritable", {{"e", ""}})).left(20)))
      << asker->box_texts[0].toStdString();
  EXPECT_TRUE(asker->box_texts[0].contains(QString::fromStdString(env->data().string())));
  // Not the endless "Syncing" look: still stopped, Start ready for another try.
  EXPECT_EQ(w->lbl_status->text(), qs(i18n::t("status.stopped")));
  EXPECT_TRUE(w->btn_start->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(env->data() / ".write_check"));

  // Writable again: the next Start starts, and leaves no trace of the check.
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  EXPECT_EQ(workers->made, 1);
  EXPECT_EQ(asker->box_titles.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(env->data() / ".write_check"));
}

TEST_F(RunControls, ADamagedSettingsFileIsSetAsideAtStartAndTheUserIsTold) {
  const auto cfg = appcore::config_file_path();
  { std::ofstream(cfg) << "{\"leverage\": 5, broken"; }
  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Ok); };
  auto w = make_window();
  // The copy beside it, with the user's text in it.
  std::vector<std::filesystem::path> copies;
  for (const auto& e : std::filesystem::directory_iterator(cfg.parent_path()))
    if (e.path().filename().string().rfind("config.corrupt_", 0) == 0) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(cfg));
  const QString copy = QString::fromStdString(copies[0].filename().string());
  EXPECT_TRUE(w->statusBar()->currentMessage().contains(copy)) << w->statusBar()->currentMessage().toStdString();
  // The box comes once the window is up.
  QTRY_COMPARE(asker->box_titles.size(), std::size_t{1});
  EXPECT_EQ(asker->box_texts[0], qs(i18n::t("cfg.damaged_kept", {{"copy", copies[0].filename().string()}})));
}

// One wrong-typed key holds back nothing else: every other key of the file is in force in the
// engine, and the user is told which key was not applied.
TEST_F(RunControls, AWrongTypedSettingIsNamedAndEveryOtherSettingIsInForce) {
  {
    std::ofstream(appcore::config_file_path())
        << R"({"leverage": "abc", "margin_pct": 0.5, "min_gain": 42.0, "max_dca": 4, "telegram_enabled": true,
               "safe_mode_enabled": true, "safe_mode_act_pct": 30, "vol_filter_enabled": true,
               "min_volume": 2000000, "scanner_count": 12.7})";
  }
  const int leverage = bot::E().LEVERAGE.get();
  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Ok); };
  auto w = make_window();
  const auto& e = bot::E();
  EXPECT_EQ(e.LEVERAGE.get(), leverage);
  EXPECT_DOUBLE_EQ(e.MARGIN_PCT.get(), 0.005);
  EXPECT_DOUBLE_EQ(e.MIN_GAIN_24H.get(), 42.0);
  EXPECT_EQ(e.MAX_DCA.get(), 4);
  EXPECT_TRUE(e.TELEGRAM_ENABLED.get());
  EXPECT_TRUE(e.SAFE_MODE_ENABLED.get());
  EXPECT_DOUBLE_EQ(e.SAFE_MODE_ACT_PCT.get(), 30.0);
  EXPECT_DOUBLE_EQ(e.MIN_VOLUME_USDT.get(), 2000000.0);
  // A count that is no whole number is taken as the settings field takes it.
  EXPECT_EQ(w->tab_settings->scanner_count->value(), 12);
  EXPECT_EQ(w->tab_scanner->_max_rows, 12);
  EXPECT_EQ(e.MAX_SCANNER_COUNT.get(), 12);

  const QString told = qs(i18n::t("cfg.keys_not_applied", {{"keys", "leverage"}}));
  EXPECT_EQ(w->statusBar()->currentMessage(), told);
  QTRY_COMPARE(asker->box_titles.size(), std::size_t{1});
  EXPECT_EQ(asker->box_texts[0], told);
}

// Closing with a paper account that still cannot be written says so; a saved one says nothing.
TEST_F(RunControls, ClosingWithAnUnsavedAccountSaysSo) {
  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved);
    asker->box_titles.clear();
    asker->box_texts.clear();
    int saves = 0;
    services.save_account = [&] {
      ++saves;
      return saved;
    };
    auto w = make_window();
    EXPECT_TRUE(w->close());
    EXPECT_EQ(saves, 1);
    if (saved) {
      EXPECT_TRUE(asker->box_titles.empty());
    } else {
      ASSERT_EQ(asker->box_texts.size(), 1u);
      EXPECT_EQ(asker->box_texts[0], tq("quit.unsaved"));
    }
  }
}

}  // namespace
}  // namespace window_test
