/*
 * Ties the engine, the account reads and the user's actions to one window. Slow reads run in
 * background jobs or on the position thread and hand their results back as queued calls; these
 * store them in _state, _last_positions, last_stats_ or pnl_book_ on the window's thread and
 * redraw from there. The worker's signals feed the same fields while the engine runs. The
 * constructor sets language and settings before it builds the widgets, then starts timers and
 * first reads. Closing asks all threads to stop before it joins them, so that a queued result does
 * not reach a window that is gone.
 */
#include "app/main_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/crash_hook.h"
#include "app/focus_ring.h"
#include "app/gear.h"
#include "app/letter_spacing.h"
#include "app/qt_translations.h"
#include "app/shared_widgets.h"
#include "app/trade_confirm_dialog.h"
#include "appcore/constants.h"
#include "appcore/control_styles.h"
#include "appcore/liquidation_watch.h"
#include "appcore/log_classifier.h"
#include "appcore/pnl_history.h"
#include "appcore/pnl_periods.h"
#include "appcore/pnl_refresh.h"
#include "appcore/scan_status.h"
#include "appcore/settings_apply.h"
#include "appcore/relaunch_state.h"
#include "appcore/settings_store.h"
#include "appcore/stats_figures.h"
#include "appcore/status_text.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/contract_cache.h"
#include "bot/paper/balance.h"
#include "bot/trading/safe_mode.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "common/threads.h"
#include "common/numbers.h"
#include "i18n/i18n.h"
#include "bot/trading/monitor.h"
#include "platform/processes.h"
#include "platform/paths.h"
#include "platform/update_blocker.h"

namespace app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// A string_view need not end in a null byte, so its size is passed along with the pointer.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString tq(std::string_view key, const i18n::Values& v = {}) { return q(i18n::t(key, v)); }

// Falls back to 30 seconds while no engine is loaded or when reading the setting throws, so the
// countdown has a value before the first start.
int scan_interval_or_30() {
  try {
    if (bot::engine_loaded()) return bot::E().SCAN_INTERVAL;
  } catch (...) {
  }
  return 30;
}

// Falls back to a fixed name when the label cannot be read, so the badge and the start messages
// are not left without text.
std::string broker_label() {
  try {
    return appcore::_broker_label();
  } catch (...) {
    return "MEXC";
  }
}

QLabel* caption_label(const QString& text, const std::string& style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setStyleSheet(q(style));
  l->setAlignment(Qt::AlignCenter);
  return l;
}

QFrame* vline(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::VLine);
  f->setStyleSheet(q("color:" + std::string(appcore::BORDER) + ";"));
  f->setFixedWidth(1);
  f->setFixedHeight(60);
  return f;
}

}  // namespace

// The order matters. Language and configuration come before _build_ui, because the widgets take
// their translated texts as they are created; the settings fields are filled after it, because
// they are widgets themselves. The first reads follow, since their results are drawn into the
// tabs. Configuration steps are caught one by one, so a bad entry costs that step and not the
// window.
MainWindow::MainWindow(WindowServices services, Timings timings)
    : QMainWindow(nullptr), services_(std::move(services)), timings_(timings) {
  // Clock and asker get defaults here, before anything uses them: now() and every question below
  // dereference them without a check.
  if (!services_.clock) services_.clock = common::clock_ptr();
  if (!services_.asker) services_.asker = std::make_shared<Asker>();

  setWindowTitle(q(fmt::format("Halvo Demo  |  Bot v{}  |  App v{}", appcore::BOT_VERSION.get(),
                               appcore::APP_VERSION)));
  setStyleSheet(q(appcore::STYLE));

  bool config_unreadable = false;
  std::string config_error;
  std::optional<std::string> config_kept_as;  // a damaged file's copy, set aside now
  try {
    appcore::ConfigRead cfg = appcore::_config_read();
    config_unreadable = cfg.status == common::ReadStatus::unreadable;
    config_error = cfg.error;
    if (cfg.status == common::ReadStatus::invalid) {
      // Set aside now, not at the next save, so the user hears of it while it still matters.
      const common::SetAside aside = common::set_aside_damaged(appcore::config_file_path());
      if (aside.kept_as) {
        config_kept_as = aside.kept_as->filename().string();
        bot::log("⚠️  config.json was damaged (" + cfg.error + "); kept as " + *config_kept_as +
                     ", starting with the default settings",
                 "warning");
      }
    }
    _startup_cfg = std::move(cfg.map);
  } catch (...) {
    // An empty object, not null: value() on a JSON null throws, while on an empty object it
    // returns the given default.
    _startup_cfg = common::json::object();
  }
  try {
    // A language entry that is not text makes value() throw; the language in use then stays.
    i18n::set_language(_startup_cfg.value("language", std::string("en")));
  } catch (...) {
  }
  // Qt's own texts (standard buttons, "Show Details...") in the same language.
  install_qt_translations(i18n::get_language());
  std::vector<std::string> config_skipped;  // keys of the file the engine could not take
  // Installed before _build_ui, so the widgets created there pass through the filter at their
  // first polish. The window is its parent and takes it away again.
  if (appcore::script_joins_letters(i18n::get_language())) qApp->installEventFilter(new NoLetterSpacing(this));
  try {
    // The returned keys are reported further down, once the status bar and the log tab exist to
    // show them.
    config_skipped = appcore::_config_apply(_startup_cfg);
  } catch (...) {
  }
  seed_starting_capital(_startup_cfg);

  _build_ui();
  show_scan_countdown();
  focus_ring_ = new FocusRing(this);

  try {
    tab_settings->_apply_fields(_startup_cfg);
    // The rows the settings field shows, however the file wrote the number.
    tab_scanner->_max_rows = tab_settings->scanner_count->value();
  } catch (...) {
  }

  tones_ = std::make_unique<TonePlayer>(services_.beeper);
  _start_refresh_timer();
  _start_position_timer();
  _load_pnl_cache();
  // The account's figures and positions at once, before any Start.
  _refresh_account_stats();
  _refresh_positions_fast();
  _load_state();
  if (config_unreadable) statusBar()->showMessage(tq("cfg.unreadable", {{"e", config_error}}));
  // When a damaged file was set aside, the branch below reports that instead, so one start shows
  // at most one of these two boxes.
  if (!config_skipped.empty() && !config_kept_as) {
    std::string keys;
    for (const auto& k : config_skipped) keys += (keys.empty() ? "" : ", ") + k;
    const QString text = tq("cfg.keys_not_applied", {{"keys", keys}});
    statusBar()->showMessage(text);
    tab_log->append(text);
    QTimer::singleShot(0, this, [this, text] {
      QMessageBox box(QMessageBox::Warning, tq("common.error"), text, QMessageBox::Ok, this);
      box.setTextFormat(Qt::PlainText);
      services_.asker->ask(box);
    });
  }
  if (config_kept_as) {
    const QString text = tq("cfg.damaged_kept", {{"copy", *config_kept_as}});
    statusBar()->showMessage(text);
    tab_log->append(text);
    // Told once the window is up, not from inside its construction.
    QTimer::singleShot(0, this, [this, text] {
      QMessageBox box(QMessageBox::Warning, tq("common.error"), text, QMessageBox::Ok, this);
      box.setTextFormat(Qt::PlainText);
      services_.asker->ask(box);
    });
  }
  // A language switch relaunched the program: back in the run state the user had.
  if (const std::optional<appcore::RunState> resume = appcore::take_relaunch_state(now()))
    QTimer::singleShot(0, this, [this, rs = *resume] { resume_run_state(rs, 0); });
}

// Called with round 0 once the event loop runs, then again every 250 ms while the old instance
// lives; 480 rounds of 250 ms make the two minutes. Auto trade is switched in round 0 alone, so a
// change the user makes during the wait is not undone by a later round.
void MainWindow::resume_run_state(const appcore::RunState& rs, int round) {
  if (round == 0 && rs.auto_trade != auto_trade) _toggle_auto();
  if (!rs.running) return;
  // The old instance may still be closing (its last writes, its monitors): one engine at a
  // time on the data folder, so the start waits until it has gone, two minutes at most.
  bool old_alive = false;
  try {
    // A process id of 0 or less means there is no old instance to wait for, and the start goes
    // ahead at once.
    old_alive = rs.from_pid > 0 && platform::is_program_instance(rs.from_pid);
  } catch (...) {
    old_alive = true;  // there, but not readable: give it its time
  }
  if (old_alive && round < 480) {
    QTimer::singleShot(250, this, [this, rs, round] { resume_run_state(rs, round + 1); });
    return;
  }
  _start_bot();
  // _start_bot may have refused, so a running worker is checked for before the pause is restored.
  // _toggle_pause flips the state, which is why it must not be called when the pause is already
  // on.
  if (rs.paused && bot_worker_ && bot_worker_->isRunning() && !_paused) _toggle_pause();
}

// Repeats the stop and join of closeEvent for a window that is destroyed without having been
// closed. The position worker has no parent and is deleted by hand, after its thread has been
// joined, so that no read is still running inside it.
MainWindow::~MainWindow() {
  stop_all_threads();
  join_all_threads();
  // A running action ends first: it hands its steps to this window.
  delete _actions;
  _actions = nullptr;
  if (_pos_thread) {
    delete _pos_worker_obj;
    _pos_worker_obj = nullptr;
  }
}

// Raises the stop requests and leaves the waiting to join_all_threads. closeEvent and the
// destructor both call it; a second request on a stop source has no further effect.
void MainWindow::stop_all_threads() {
  // Asked all at once, so each one's requests and waits end together rather than in turn.
  scan_facts_alive_->store(false);
  jobs_stop_.request_stop();
  pos_stop_.request_stop();
  if (_actions) _actions->request_stop();
  if (bot_worker_) bot_worker_->stop();
  for (auto& w : retired_) w->stop();
}

// Waits for the jobs started on jobs_, which capture this window as a plain pointer. Jobs on Qt's
// shared pool (contract facts, starting capital) are not waited for, so they must hold a QPointer
// or nothing of the window. A new job that captures this plainly has to run on jobs_.
void MainWindow::join_all_threads() {
  // Their hand-overs are queued on this window; none may come once it is gone.
  jobs_.waitForDone();
  if (_actions) _actions->join();
  if (_pos_thread) {
    // quit() ends the thread's event loop, but a read in progress has to return first; the stop
    // token raised in stop_all_threads is what shortens it.
    _pos_thread->quit();
    _pos_thread->wait();
  }
  // Workers still running here would be destroyed under their threads.
  if (bot_worker_) bot_worker_->wait(timings_.stop_wait_ms);
  for (auto& w : retired_) w->wait(timings_.stop_wait_ms);
}

double MainWindow::now() const { return services_.clock->epoch(); }

// Records the account's balance as the starting capital when the configuration holds none. A
// missing entry or one that is not a number counts as 0, which means not set; an entry of 1000
// ends the call before any read.
void MainWindow::seed_starting_capital(const common::json& cfg) {
  // The balance read may reach the exchange for prices, so it runs off the window's thread.
  try {
    double start = 0;
    auto it = cfg.find("starting_capital");
    if (it != cfg.end() && it->is_number()) start = it->get<double>();
    if (start > 0 || !services_.balance) return;
    auto balance = services_.balance;
    (void)QtConcurrent::run([balance, st = jobs_stop_.get_token()] {
      common::StopScope scope(st);
      try {
        // Only a history read as holding no closed trade lets the balance be the capital.
        const common::JsonRead history = bot::read_pnl_history();
        // A history that is missing passes, and so does one that was read and has no "trades"
        // entry or an empty list. A damaged or unreadable history stops here: it may hold closed
        // trades, whose results would already be part of the balance.
        if (history.status != common::ReadStatus::ok && history.status != common::ReadStatus::missing) return;
        if (history.status == common::ReadStatus::ok) {
          if (!history.value.is_object()) return;
          auto trades = history.value.find("trades");
          if (trades != history.value.end() && (!trades->is_array() || !trades->empty())) return;
        }
        double b = balance();
        // A balance of 0 or less is not recorded, so the capital stays unset and the next launch
        // tries again.
        if (b > 0) appcore::record_starting_capital(b);
      } catch (...) {
      }
    });
  } catch (...) {
  }
}

// Builds the top bar first, then the tabs with their hooks, then the connections and the trade
// actions. The clock and the asker must be in services_ by now, as they are handed on to the tabs,
// and tab_log must exist before TradeActions is created.
void MainWindow::_build_ui() {
  namespace st = appcore::styles;
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* main = new QVBoxLayout(central);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  auto* topbar = new QFrame(central);
  topbar->setObjectName("topbar");
  topbar->setStyleSheet(q(st::topbar_frame()));
  topbar->setFixedHeight(120);
  auto* tl = new QHBoxLayout(topbar);
  // Tight enough that the bar fits a 1366-pixel screen with every text whole.
  tl->setContentsMargins(12, 8, 12, 8);
  tl->setSpacing(10);

  // Logo block: the logo above the flag and the exchange badge.
  auto* logo_box = new QVBoxLayout();
  logo_box->setSpacing(6);
  logo_box->setAlignment(Qt::AlignVCenter);
  auto* logo_lbl = new QLabel(topbar);
  {
    const auto dir = platform::program_dir();
    // The top bar logo is tried first, then the transparent one. If neither exists or the picture
    // does not load, a styled text takes its place.
    std::filesystem::path logo = dir / "brindeck_logo_topbar.png";
    if (!std::filesystem::exists(logo)) logo = dir / "brindeck_logo_transparent.png";
    QPixmap pm;
    if (std::filesystem::exists(logo) && pm.load(QString::fromStdString(logo.string()))) {
      logo_lbl->setPixmap(pm.scaledToHeight(56, Qt::SmoothTransformation));
    } else {
      logo_lbl->setText("Brindeck");
      logo_lbl->setStyleSheet(q("color:" + std::string(appcore::YELLOW) + "; font-size:22px; font-weight:bold;"));
    }
  }
  logo_box->addWidget(logo_lbl);
  auto* flag_row = new QHBoxLayout();
  flag_row->setSpacing(8);

  lbl_flag = new FlagButton(topbar);
  lbl_flag->setObjectName("flag");
  lbl_flag->setCursor(Qt::PointingHandCursor);
  lbl_flag->setFocusPolicy(Qt::StrongFocus);
  lbl_flag->setAutoRaise(true);
  lbl_flag->setStyleSheet("QToolButton { background: transparent; border: none; padding: 2px; }");
  try {
    lbl_flag->setToolTip(q(i18n::code_to_name(i18n::get_language())));
  } catch (...) {
  }
  flag_row->addWidget(lbl_flag);
  _update_flag();

  const std::string label = broker_label();
  lbl_broker = new QLabel(q(label), topbar);
  lbl_broker->setStyleSheet(q(st::exchange_badge(appcore::exchange_badge_color(label))));
  lbl_broker->setToolTip(tq("topbar.exchange_tip"));
  lbl_broker->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  flag_row->addWidget(lbl_broker, 0, Qt::AlignVCenter);
  flag_row->addStretch();
  logo_box->addLayout(flag_row);
  tl->addLayout(logo_box);
  tl->addStretch();

  auto* name_box = new QVBoxLayout();
  name_box->setSpacing(1);
  name_box->setAlignment(Qt::AlignVCenter);
  auto* lbl_botname = new QLabel("Halvo Demo", topbar);
  lbl_botname->setStyleSheet("color:#f6465d; font-size:28px; font-weight:800; letter-spacing:2px;");
  auto* lbl_slogan = new QLabel(tq("topbar.slogan"), topbar);
  lbl_slogan->setStyleSheet(
      q("color:" + std::string(appcore::MUTED) + "; font-size:10px; letter-spacing:1px; font-style:italic;"));
  auto* lbl_version = new QLabel(
      q(fmt::format("Bot engine v{}  ·  App v{}", appcore::BOT_VERSION.get(), appcore::APP_VERSION)), topbar);
  lbl_version->setStyleSheet(q("color:" + std::string(appcore::MUTED) + "; font-size:11px; letter-spacing:1px;"));
  for (QLabel* l : {lbl_botname, lbl_slogan, lbl_version}) {
    l->setAlignment(Qt::AlignRight);
    name_box->addWidget(l);
  }
  // The version line wraps under the name rather than widening the bar.
  lbl_version->setWordWrap(true);
  // Measured after the name label received its style sheet, since the font size set there decides
  // the width.
  lbl_version->setMaximumWidth(lbl_botname->sizeHint().width());
  tl->addLayout(name_box);

  lbl_status = new QLabel(tq("status.stopped"), topbar);
  lbl_status->setStyleSheet(q(st::status_initial()));
  // "Syncing with the exchange..." and its translations take two lines.
  lbl_status->setFixedWidth(130);
  lbl_status->setWordWrap(true);
  lbl_status->setAlignment(Qt::AlignCenter);
  tl->addWidget(lbl_status);
  lbl_status_icon = new QLabel(topbar);
  lbl_status_icon->setFixedSize(28, 28);
  lbl_status_icon->setAlignment(Qt::AlignCenter);
  tl->addWidget(lbl_status_icon);
  lbl_uptime = new QLabel(topbar);
  lbl_uptime->setStyleSheet(q(st::uptime_label()));
  tl->addWidget(lbl_uptime);

  _bot_start_time.reset();
  _uptime_timer = new QTimer(this);
  connect(_uptime_timer, &QTimer::timeout, this, &MainWindow::_update_uptime);
  // This timer and the two below run from here on, also while the engine is stopped; their slots
  // test the run state themselves. They cannot fire before the event loop turns, so the slots may
  // use the tabs that are created further down.
  _uptime_timer->start(1000);
  _scan_cd = scan_interval_or_30();
  _scan_cd_timer = new QTimer(this);
  connect(_scan_cd_timer, &QTimer::timeout, this, &MainWindow::_tick_scan_cd);
  _scan_cd_timer->start(1000);
  _connection_popup = nullptr;
  // Starts as connected, so a connection that is already lost at launch is logged and shown as a
  // new loss at the first check.
  _connection_was_ok = true;
  _connection_timer = new QTimer(this);
  connect(_connection_timer, &QTimer::timeout, this, &MainWindow::_check_connection_status);
  _connection_timer->start(1000);
  _toast_grace_until = 0;
  tl->addStretch();

  auto* grp1 = new QWidget(topbar);
  grp1->setObjectName("topbar_group");
  auto* g1 = new QVBoxLayout(grp1);
  g1->setContentsMargins(0, 0, 0, 0);
  g1->setSpacing(4);
  _tb_lbl_auto = caption_label(tq("topbar.autotrading"), st::group_caption(), grp1);
  btn_auto = new QPushButton(tq("topbar.auto_off"), grp1);
  btn_auto->setToolTip(tq("topbar.auto_tooltip"));
  btn_auto->setStyleSheet(q(st::auto_initial()));
  g1->addWidget(_tb_lbl_auto);
  g1->addWidget(btn_auto);
  tl->addWidget(grp1);
  tl->addWidget(vline(topbar));

  auto* grp2 = new QWidget(topbar);
  grp2->setObjectName("topbar_group");
  auto* g2 = new QVBoxLayout(grp2);
  g2->setContentsMargins(0, 0, 0, 0);
  g2->setSpacing(4);
  _tb_lbl_botctl = caption_label(tq("topbar.bot_control"), st::group_caption(), grp2);
  auto* g2_btns = new QHBoxLayout();
  g2_btns->setSpacing(8);
  btn_start = new QPushButton(tq("topbar.start"), grp2);
  // As wide as its widest state: in some languages "starting" is longer than "Start".
  int start_width = 0;
  // Both texts are measured under all three styles, six sizes in all, and the widest becomes the
  // minimum. The button then has to be put back to its stopped look, as measuring changed both
  // text and style.
  for (const char* key : {"topbar.start", "topbar.start_running"})
    for (const std::string* style : {&st::start_initial(), &st::start_starting(), &st::start_running()}) {
      btn_start->setText(tq(key));
      btn_start->setStyleSheet(q(*style));
      start_width = std::max(start_width, btn_start->sizeHint().width());
    }
  btn_start->setMinimumWidth(start_width);
  btn_start->setText(tq("topbar.start"));
  btn_start->setStyleSheet(q(st::start_initial()));
  btn_pause = new QPushButton(tq("topbar.pause"), grp2);
  btn_pause->setStyleSheet(q(st::pause_initial()));
  btn_pause->setEnabled(false);
  btn_stop = new QPushButton(tq("topbar.stop"), grp2);
  btn_stop->setStyleSheet(q(st::stop_initial()));
  btn_stop->setEnabled(false);
  g2_btns->addWidget(btn_start);
  g2_btns->addWidget(btn_pause);
  g2_btns->addWidget(btn_stop);
  g2->addWidget(_tb_lbl_botctl);
  g2->addLayout(g2_btns);
  tl->addWidget(grp2);
  tl->addWidget(vline(topbar));

  auto* grp3 = new QWidget(topbar);
  grp3->setObjectName("topbar_group");
  auto* g3 = new QVBoxLayout(grp3);
  g3->setContentsMargins(0, 0, 0, 0);
  g3->setSpacing(4);
  _tb_lbl_emerg = caption_label(tq("topbar.emergency"), st::emergency_caption(), grp3);
  btn_force_close = new QPushButton(tq("topbar.force_close"), grp3);
  btn_force_close->setStyleSheet(q(st::force_close()));
  g3->addWidget(_tb_lbl_emerg);
  g3->addWidget(btn_force_close);
  tl->addWidget(grp3);

  main->addWidget(topbar);

  tabs = new QTabWidget(central);
  tabs->setDocumentMode(true);
  // The style's own base line of the tab bar runs light across the dark bar right of the tabs.
  tabs->tabBar()->setDrawBase(false);
  // The pages are created without a parent; addTab below hands them to the tab widget, which owns
  // them from then on.
  tab_dashboard = new DashboardTab();
  tab_scanner = new ScannerTab();
  tab_log = new LogTab(this);
  // The log has the window as its parent but no page in the tab bar. It collects lines unseen, and
  // without hide() it would be drawn over the other widgets when the window is shown.
  tab_log->hide();
  tab_dashboard->set_clock(services_.clock);
  tab_log->set_clock(services_.clock);
  tab_scanner->set_asker(services_.asker);
  tab_settings = new SettingsTab();
  tab_settings->set_asker(services_.asker);
  // The three functions are passed by position: row count, new texts, language switch. Their order
  // must match the hook structure.
  tab_settings->set_hooks({[this](int rows) { tab_scanner->_max_rows = rows; }, [this] { _retranslate_shell(); },
                           [this](const std::string& code) { return _apply_language_fullswitch(code); }});
  tab_history = new HistoryTab();
  tab_stats = new StatsTab();
  // Given as a function and not as a value, because the balance is not known yet and changes with
  // later statistics.
  tab_simulator = new SimulatorTab([this] { return _last_balance; });
  MaintenanceHooks maint;
  maint.asker = services_.asker;
  maint.telegram_send = services_.telegram_send;
  maint.open_folder = services_.open_folder ? services_.open_folder : open_folder_on_desktop;
  maint.update_blocker = services_.update_blocker ? services_.update_blocker
                                                  : platform::system_update_blocker(bot::E().UPDATE_BLOCKER_FILE);
  maint.engine_running = [this] { return bot_worker_ && bot_worker_->isRunning(); };
  maint.monitors_running =
      services_.monitors_running ? services_.monitors_running : [] { return bot::monitor_threads().alive_count(); };
  maint.relaunch = [this] { _relaunch_app(); };
  maint.open_positions = [this] { return open_trade_symbols(); };
  // All four reads are started again, since another account means other figures, positions, stored
  // trades and history.
  maint.account_changed = [this] {
    _refresh_account_stats();
    _refresh_positions_fast();
    _load_state();
    _load_pnl_cache();
  };
  tab_maintenance = new MaintenanceTab(std::move(maint));
  tab_settings->set_maintenance(tab_maintenance);
  tab_help = new HelpTab();
  // Keys and the pages array below run in parallel: entry i names page i. _retranslate_shell uses
  // the same index for the tab texts, so a new tab has to go into both lists at the same place.
  _tab_keys = {"tab.dashboard", "tab.scanner", "tab.settings", "tab.history",
               "tab.stats",     "tab.simulator", "tab.maintenance", "tab.help"};
  QWidget* pages[] = {tab_dashboard, tab_scanner, tab_settings, tab_history, tab_stats, tab_simulator,
                      tab_maintenance, tab_help};
  for (std::size_t i = 0; i < _tab_keys.size(); ++i) tabs->addTab(pages[i], tq(_tab_keys[i]));
  // One sign placement for every figure of a language, in tables as on the cards.
  for (QTableWidget* table : tabs->findChildren<QTableWidget*>()) table->setItemDelegate(new FigureCellDelegate(table));

  main->addWidget(tabs);
  statusBar()->showMessage(tq("sb.stopped_hint"));

  connect(lbl_flag, &QToolButton::clicked, this, &MainWindow::_show_language_menu);
  connect(btn_auto, &QPushButton::clicked, this, &MainWindow::_toggle_auto);
  connect(btn_start, &QPushButton::clicked, this, &MainWindow::_start_bot);
  connect(btn_pause, &QPushButton::clicked, this, &MainWindow::_toggle_pause);
  connect(btn_stop, &QPushButton::clicked, this, &MainWindow::_stop_bot);

  // An empty `order` marks the whole set as not supplied, so other functions given without it are
  // replaced as well. This has to come before TradeActions is created and before the position
  // worker takes its read function from the set.
  if (!services_.trade_ops.order) services_.trade_ops = default_trade_ops();
  ActionHooks hooks;
  hooks.after_close = [this] {
    _load_pnl_cache();
    _load_state();
  };
  hooks.after_close_all = [this] {
    // The cards, the status line and the closed trades follow at once.
    _load_pnl_cache();
    QPointer<MainWindow> self(this);
    // The positions are read again only after the trades have been loaded, so the rows are drawn
    // against the trade list as it is after the close. The callback waits in a queue, hence the
    // guarded pointer.
    _load_state([self] {
      if (self) self->_refresh_positions_fast();
    });
  };
  _actions = new TradeActions(this, services_.asker, tab_log, services_.trade_ops, std::move(hooks));
  connect(_actions, &TradeActions::busy_changed, this, &MainWindow::_set_actions_busy);
  // Whatever an action changed (an open, a close) shows at once: positions, cards, badges.
  connect(_actions, &TradeActions::finished, this, [this] {
    _refresh_account_stats();
    _refresh_positions_fast();
    _load_state();
  });
  tab_dashboard->set_close_callback([this](const std::string& s, double vol) { _close_position(s, vol); });
  tab_scanner->force_callback = [this](const std::string& s, double gain, double price, double funding) {
    _force_open_trade(s, gain, price, funding);
  };
  connect(btn_force_close, &QPushButton::clicked, this, &MainWindow::_force_close_all);
}

// ---- run control ----

void MainWindow::append_start_summary() {
  // Loads the configuration again and applies it to the engine, so settings saved since launch
  // count for this start. A failure is logged and ends the summary, but _start_bot goes on.
  try {
    common::json cfg = appcore::_config_load();
    appcore::_config_apply(cfg);
    const auto& e = bot::E();
    const auto snap = appcore::settings_snapshot(e);
    tab_log->append(q(appcore::config_loaded_line(snap)));
    tab_log->append(q(appcore::tp_tiers_line(snap.tiers)));
    tab_log->append(q(appcore::telegram_line(snap)));
  } catch (const std::exception& ex) {
    tab_log->append(q(std::string("[Config] Load failed: ") + ex.what()));
    return;
  } catch (...) {
    tab_log->append("[Config] Load failed: unknown error");
    return;
  }
  // The list of stored trades is for information alone; if it cannot be read or printed, the start
  // continues without it.
  try {
    if (!services_.load_trades) return;
    common::json trades = services_.load_trades();
    if (!trades.is_object() || trades.empty()) return;
    const auto& e = bot::E();
    tab_log->append(q(fmt::format("📂 {} open trade(s) in state:", trades.size())));
    for (auto it = trades.begin(); it != trades.end(); ++it)
      tab_log->append(q(appcore::saved_trade_line(it.key(), it.value(), e.MAX_DCA, e.TP_TIERS.ptr()->size())));
  } catch (...) {
  }
}

// Sets the old worker aside instead of destroying it at once, because destroying a worker joins
// its thread and would hold up the window. Those that have ended are removed here, so the list
// does not grow with every start.
void MainWindow::retire_worker() {
  if (!bot_worker_) return;
  // The move leaves bot_worker_ null, ready for the worker that _start_bot creates next.
  retired_.push_back(std::move(bot_worker_));
  // Drop the workers whose threads have ended; a running one stays until it ends.
  std::erase_if(retired_, [](const auto& w) { return !w->isRunning(); });
}

void MainWindow::_start_bot() {
  namespace st = appcore::styles;
  // The refusals come first: a worker still running, no factory, an unreadable configuration, a
  // data folder with a problem. Each returns before the buttons change, so a refused start leaves
  // the stopped look in place.
  if (bot_worker_ && bot_worker_->isRunning()) return;
  if (!services_.make_worker) return;
  if (const std::optional<std::string> why = unreadable_config()) {
    // Trading on the defaults would ignore the user's own limits; the file is left alone.
    const QString text = tq("cfg.unreadable", {{"e", *why}});
    statusBar()->showMessage(text);
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tq("common.error"));
    box.setText(text);
    services_.asker->ask(box);
    return;
  }

  if (services_.data_folder_problem) {
    // The engine could not keep its trades: it would sit on "Syncing" with no word.
    if (const std::optional<std::string> why = services_.data_folder_problem()) {
      const QString text = tq("main.folder_unwritable", {{"e", *why}});
      statusBar()->showMessage(text);
      tab_log->append(text);
      QMessageBox box(QMessageBox::Critical, tq("common.error"), text, QMessageBox::Ok, this);
      box.setTextFormat(Qt::PlainText);
      services_.asker->ask(box);
      return;
    }
  }

  append_start_summary();

  btn_start->setEnabled(false);
  btn_start->setText(tq("topbar.start_running"));
  btn_start->setStyleSheet(q(st::start_starting()));
  lbl_status->setText(tq("status.syncing"));
  lbl_status->setStyleSheet(q(st::status_starting()));
  statusBar()->showMessage(tq("sb.api_syncing"));
  // Paints the starting look before the worker is built. Start is disabled by now, so a second
  // click already waiting in the queue does not enter this method again.
  QCoreApplication::processEvents();

  retire_worker();
  bot_worker_ = services_.make_worker(auto_trade);
  WorkerEvents* ev = bot_worker_->events();
  connect(ev, &WorkerEvents::log_line, tab_log, &LogTab::append);
  connect(ev, &WorkerEvents::log_line, this, &MainWindow::_on_log_for_dashboard);
  connect(ev, &WorkerEvents::log_line, this, &MainWindow::_on_log_for_debug);
  connect(ev, &WorkerEvents::scan_update, this, &MainWindow::_on_scan);
  connect(ev, &WorkerEvents::stats_update, this, &MainWindow::_on_stats);
  connect(ev, &WorkerEvents::trade_confirm, this, &MainWindow::_on_trade_confirm);
  // A second connection to the same signal, kept so that _on_bot_ready can cut it: the first
  // statistics of a worker mean that it is ready, later ones go to _on_stats alone. All
  // connections are made before start(), or early reports would be missed.
  ready_conn_ = connect(ev, &WorkerEvents::stats_update, this, &MainWindow::_on_bot_ready);
  bot_worker_->start();

  // Also serves as the mark of a started engine: the uptime, the scan countdown and
  // _finish_bot_start test it, and _stop_bot resets it.
  _bot_start_time = now();
  _toast_grace_until = *_bot_start_time + appcore::kToastGraceSeconds;
  _scan_cd = scan_interval_or_30();
  show_scan_countdown();
  btn_stop->setEnabled(true);
  btn_pause->setEnabled(true);
  tab_log->append(q(fmt::format("Brindeck Halvo started — App v{}", appcore::APP_VERSION)));
  tab_dashboard->add_log_line(q(fmt::format("🚀 Halvo by Brindeck started — Bot v{}", appcore::BOT_VERSION.get())),
                              q(appcore::GREEN));
  tab_dashboard->add_log_line(q(fmt::format("📡 Connecting to {} API...", broker_label())), q(appcore::BLUE));
  tab_dashboard->add_log_line(
      q(fmt::format("🔍 Scanner starting — active every {} seconds", scan_interval_or_30())), q(appcore::BLUE));
}

void MainWindow::_on_bot_ready() {
  QObject::disconnect(ready_conn_);
  QTimer::singleShot(timings_.finish_delay_ms, this, &MainWindow::_finish_bot_start);
}

void MainWindow::_finish_bot_start() {
  namespace st = appcore::styles;
  // A Stop during the two seconds keeps the stopped look.
  if (!bot_worker_ || !_bot_start_time) return;
  btn_start->setText(tq("topbar.start"));
  btn_start->setStyleSheet(q(st::start_running()));
  // Pause is already available while the engine starts; if it was used, the paused label stays.
  if (!_paused) {
    lbl_status->setText(tq("status.running"));
    lbl_status->setStyleSheet(q(st::status_running()));
  }
  _spinner_angle = 0;
  // A timer left from an earlier run is dropped first, or a restarted one would turn the gear at
  // twice the pace.
  if (_spinner_timer) _spinner_timer->deleteLater();
  _spinner_timer = new QTimer(this);
  connect(_spinner_timer, &QTimer::timeout, this, &MainWindow::_spin_status);
  _spinner_timer->start(timings_.spinner_ms);
}

// closeEvent calls this as well, with or without a worker, so it must work from any run state:
// pointers are tested, and the stopped look is set whatever was shown before.
void MainWindow::_stop_bot() {
  namespace st = appcore::styles;
  try {
    // A backup that throws must not keep the engine from being stopped.
    if (services_.backup) services_.backup("bot_stop");
  } catch (...) {
  }
  // Asked only: the worker's requests and waits end on its stop token, and the thread is
  // joined later (next Start or close), never on this thread now.
  if (bot_worker_) bot_worker_->stop();
  // Ends with the run: a flag left set would keep _finish_bot_start from showing the next worker
  // as running.
  _paused = false;
  btn_pause->setText(tq("topbar.pause"));
  btn_pause->setStyleSheet(q(st::pause_stopped()));
  btn_start->setText(tq("topbar.start"));
  btn_start->setStyleSheet(q(st::start_stopped()));
  btn_start->setEnabled(true);
  btn_stop->setEnabled(false);
  btn_pause->setEnabled(false);
  if (_spinner_timer) _spinner_timer->stop();
  lbl_status->setText(tq("status.stopped"));
  lbl_status->setStyleSheet(q(st::status_stopped()));
  // Reset before the next call, which shows an empty countdown just when there is no start time.
  _bot_start_time.reset();
  show_scan_countdown();
  lbl_uptime->setText("");
  statusBar()->showMessage(tq("sb.bot_stopped"));
  tab_log->append(tq("sb.stopped_by_user"));
}

void MainWindow::_toggle_pause() {
  namespace st = appcore::styles;
  // Without a worker there is nothing to pause. A stopped worker is still held until the next
  // start, but the Pause button is disabled by then.
  if (!bot_worker_) return;
  _paused = !_paused;
  bot_worker_->set_paused(_paused);
  if (_paused) {
    btn_pause->setText(tq("topbar.resume"));
    btn_pause->setStyleSheet(q(st::pause_paused()));
    lbl_status->setText(tq("status.paused"));
    lbl_status->setStyleSheet(q(st::status_paused()));
    statusBar()->showMessage(tq("sb.paused_msg"));
    tab_log->append(tq("log.bot_paused"));
  } else {
    btn_pause->setText(tq("topbar.pause"));
    btn_pause->setStyleSheet(q(st::pause_resumed()));
    lbl_status->setText(tq("status.running"));
    lbl_status->setStyleSheet(q(st::status_running()));
    statusBar()->showMessage(tq("sb.active_scanning"));
    tab_log->append(tq("log.bot_resumed"));
  }
}

void MainWindow::_toggle_auto() {
  namespace st = appcore::styles;
  auto_trade = !auto_trade;
  // Fixed English on purpose: the switch reads the same in every language once touched.
  if (auto_trade) {
    btn_auto->setText("  ON  \nAutomated execution active");
    btn_auto->setStyleSheet(q(st::auto_on()));
  } else {
    btn_auto->setText("  OFF  \nAutomated execution disabled");
    btn_auto->setStyleSheet(q(st::auto_off()));
  }
  // The switch works without a worker too; the value then reaches the next one through make_worker
  // in _start_bot.
  if (bot_worker_) bot_worker_->set_auto_trade(auto_trade);
}

// ---- reports of the worker ----

void MainWindow::_on_trade_confirm(const common::json& proposal, quint64 proposal_id) {
  // One question at a time. A further proposal is declined at once and not queued, so the worker
  // gets its answer without sitting out its wait.
  if (_confirm_busy) {
    tab_log->append(q("[" + proposal.value("symbol", std::string("?")) + "] ⏭ Skipped — another trade proposal is still open"));
    if (bot_worker_) bot_worker_->set_confirm_result(proposal_id, false);
    return;
  }
  // Stays set through the background fetch and the dialog, and is cleared at the end of the queued
  // step below.
  _confirm_busy = true;
  // The contract facts may need the exchange: fetch them off this thread, then ask.
  auto fetch = services_.contract_info;
  const std::string symbol = proposal.value("symbol", std::string());
  QPointer<MainWindow> self(this);
  // The worker waits confirm_ms from now: the dialog closes when that wait ends.
  auto asked = std::make_shared<QElapsedTimer>();
  asked->start();
  (void)QtConcurrent::run([self, fetch, symbol, proposal, proposal_id, asked, st = jobs_stop_.get_token()] {
    common::StopScope scope(st);
    // Stays empty when the fetch fails; `error` then carries the reason over to the window's
    // thread.
    std::optional<common::json> info;
    std::string error;
    try {
      info = fetch ? fetch(symbol) : common::json::object();
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "contract facts failed";
    }
    if (!self) return;  // the window went meanwhile; the worker's wait runs out
    QMetaObject::invokeMethod(
        self.data(),
        [self, proposal, proposal_id, info, error, asked] {
          if (!self) return;
          bool answer = false;
          bool answered = false;
          try {
            // The dialog asks for its facts through a function. This one returns what has been
            // fetched already, or throws the stored error, so no request is made on the window's
            // thread.
            appcore::ContractInfoFn facts = [info, error](const std::string&) -> common::json {
              if (!info) throw std::runtime_error(error);
              return *info;
            };
            TradeConfirmDialog dlg(proposal, facts, self);
            // Unanswered when the worker's wait ends: the dialog goes, the worker logs the decline.
            bool timed_out = false;
            // What remains of the worker's wait after the fetch: with 60000 ms allowed and 1500
            // spent, the dialog gets 58500. If the fetch used it all up, the result is held at 0
            // and the dialog closes as soon as its loop runs.
            const qint64 left = std::max<qint64>(0, self->timings_.confirm_ms - asked->elapsed());
            // The dialog is the timer's context object, so when it is answered first the pending
            // call goes with it and the captured references are not used later.
            QTimer::singleShot(std::chrono::milliseconds(left), &dlg, [&dlg, &timed_out] {
              timed_out = true;
              dlg.reject();
            });
            // Runs an event loop of its own, in which the window may be destroyed; that is why
            // `self` is tested again after the catch blocks.
            answer = self->services_.asker->run(dlg) == QDialog::Accepted;
            answered = !timed_out;
          } catch (const std::exception& e) {
            bot::log(std::string("Trade confirmation failed: ") + e.what(), "error");
          } catch (...) {
            bot::log("Trade confirmation failed", "error");
          }
          if (!self) return;
          try {
            if (answered && self->bot_worker_) self->bot_worker_->set_confirm_result(proposal_id, answer);
          } catch (...) {
          }
          self->_confirm_busy = false;
        },
        Qt::QueuedConnection);
  });
}

void MainWindow::_on_log_for_dashboard(const QString& msg) {
  // An error while sorting the line is kept inside, so the signal's other receivers still get it.
  // The log tab has its own connection and shows the line either way.
  try {
    const std::string raw = msg.toStdString();
    auto route = appcore::route_dashboard_line(raw, now(), _toast_grace_until);
    if (route.dropped) return;
    tab_dashboard->add_log_line(q(route.text), q(route.colour));
    if (route.toast)
      tab_dashboard->show_toast(tq(route.toast->title_key), q(route.toast->body), q(route.toast->colour));
  } catch (...) {
  }
}

void MainWindow::_on_log_for_debug(const QString& msg) {
  try {
    const std::time_t tt = static_cast<std::time_t>(now());
    std::tm tm{};
    localtime_r(&tt, &tm);
    char hms[16];
    std::strftime(hms, sizeof hms, "%H:%M:%S", &tm);
    QTextEdit* log = tab_maintenance->debug_log;
    log->append(q(appcore::debug_log_html(hms, msg.toStdString())));
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    QTextDocument* doc = log->document();
    // Nothing is cut until the count passes kDebugLogMax. The selection then starts at the top of
    // the text, so the oldest lines go and the newest stay.
    if (doc->blockCount() > appcore::kDebugLogMax) {
      QTextCursor cur(doc);
      cur.movePosition(QTextCursor::Start);
      cur.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, doc->blockCount() - appcore::kDebugLogKeep);
      cur.removeSelectedText();
    }
  } catch (...) {
  }
}

void MainWindow::_on_scan(const common::json& gainers) {
  // A list the views cannot show is not kept for the next redraw.
  common::json previous = std::move(_last_gainers);
  _last_gainers = gainers;
  // The new list is drawn first and kept only if that worked. On false the earlier list returns
  // and the countdown runs on; on true the countdown starts again at the full interval.
  if (!_render_scan()) {
    _last_gainers = std::move(previous);
    return;
  }
  try {
    _scan_cd = scan_interval_or_30();
    show_scan_countdown();
    show_status_line();
  } catch (...) {
  }
}

// Redraws the scanner tab and the dashboard's sidebar from the last list. It runs on a new scan,
// on loaded trades and on loaded positions, so the badges follow each of them. The result is false
// when there is no list yet or when a step throws.
bool MainWindow::_render_scan() {
  if (!_last_gainers.is_array()) return false;
  const common::json& gainers = _last_gainers;
  // Contract facts come from the caches only: a symbol whose facts are not cached yet stays
  // undecided (watching) and its facts are fetched in the background for the next scan.
  const char* step = "open trades";
  try {
    // Open in the trade store or in the account: a row's badge follows either at once.
    appcore::SymbolSet open;
    if (auto tr = _state.find("trades"); tr != _state.end() && tr->is_object())
      for (auto it = tr->begin(); it != tr->end(); ++it) open.insert(it.key());
    for (const auto& p : _last_positions)
      if (p.is_object() && p.contains("symbol") && p["symbol"].is_string()) open.insert(p["symbol"].get<std::string>());
    // Each stage names itself before it begins, so the catch blocks can log where the redraw
    // failed.
    step = "scanner size";
    if (bot::engine_loaded()) tab_scanner->_max_rows = bot::E().MAX_SCANNER_COUNT.get();
    step = "blacklist";
    appcore::SymbolSet blacklist;
    // The set stays empty when the list cannot be loaded, and the scan is still drawn.
    try {
      blacklist = bot::load_blacklist();
    } catch (...) {
    }
    step = "classification";
    auto blocked = [] { return bot::engine_loaded() ? bot::contract_cache().blocks() : appcore::BlockMap{}; };
    // Two layers: the service's cache is asked first, then the facts this window has fetched
    // itself. No result puts the symbol among the uncached ones.
    auto cached = [this](const std::string& sym) -> std::optional<common::json> {
      if (services_.cached_contract_info)
        if (auto info = services_.cached_contract_info(sym)) return info;
      if (auto it = _scan_facts.find(sym); it != _scan_facts.end()) return it->second;
      return std::nullopt;
    };
    const appcore::ScanClassification cls =
        appcore::classify_gainers(gainers, open, blacklist, blocked(), now(), cached);
    if (!cls.uncached.empty()) fetch_scan_facts(cls.uncached);
    // Kept after the redraw for _force_open_trade, which looks its symbol up here.
    _scan_not_tradeable = std::set<std::string>(cls.not_tradeable.begin(), cls.not_tradeable.end());
    // While no engine is loaded, 80 and 0.1 stand in for the two settings.
    const double min_gain = bot::engine_loaded() ? bot::E().MIN_GAIN_24H.get() : 80.0;
    const double max_funding = bot::engine_loaded() ? bot::E().MAX_FUNDING_RATE.get() : 0.1;
    step = "scanner tab";
    tab_scanner->update(gainers, open, min_gain, max_funding, cls.not_tradeable, cls.delisting, cls.blacklisted);
    step = "sidebar";
    common::json sidebar = common::json::array();
    const auto entries =
        appcore::sidebar_entries(gainers, open, cls, blacklist, blocked(), now(), min_gain, max_funding);
    for (const auto& e : entries) sidebar.push_back(e.to_json());
    tab_dashboard->update_scanner_sidebar(sidebar);
    return true;
  } catch (const std::exception& e) {
    tab_log->append(q(fmt::format("⚠️  Scanner update fout: {}\n  in scan update, step: {}", e.what(), step)));
  } catch (...) {
    tab_log->append(q(fmt::format("⚠️  Scanner update fout: unknown error\n  in scan update, step: {}", step)));
  }
  return false;
}

void MainWindow::fetch_scan_facts(std::vector<std::string> symbols) {
  // One fetch at a time; the symbols still missing are asked again after the next scan.
  if (_scan_facts_fetching || !services_.contract_info) return;
  _scan_facts_fetching = true;
  auto fetch = services_.contract_info;
  // The flag is shared with the job and may outlive the window. stop_all_threads sets it to false,
  // and the job tests it before each symbol, so a long list ends after the request in hand.
  auto alive = scan_facts_alive_;
  QPointer<MainWindow> self(this);
  (void)QtConcurrent::run([self, alive, fetch, symbols, st = jobs_stop_.get_token()] {
    common::StopScope scope(st);
    std::map<std::string, common::json> got;
    for (const auto& sym : symbols) {
      if (!alive->load()) return;  // the window closed: ask no more
      try {
        common::json info = fetch(sym);
        // An empty answer or one that is not an object is not kept; the symbol stays uncached and
        // is asked for again after a later scan.
        if (info.is_object() && !info.empty()) got[sym] = std::move(info);
      } catch (...) {
      }
    }
    // Handed over on the window's thread; the pointer is only read there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, got] {
          if (!self) return;
          for (const auto& [sym, info] : got) self->_scan_facts[sym] = info;
          // Cleared after the facts are stored, both on the window's thread, so the next redraw
          // finds them before another fetch can begin.
          self->_scan_facts_fetching = false;
        },
        Qt::QueuedConnection);
  });
}

// Draws one statistics snapshot, from the worker or from _refresh_account_stats. It stores the
// figures first, then fills the cards, and leaves the slower parts, the trade load and the risk
// check, to the end.
void MainWindow::_on_stats(const common::json& stats) {
  namespace ac = appcore;
  auto show = [this](QWidget* card, const ac::CardText& c) { tab_dashboard->_upd(card, q(c.text), q(c.colour)); };
  // A snapshot that failed carries nothing: the last good figures stay.
  if (!stats.is_object() || stats.empty()) return;
  try {
    const double balance = ac::stats_amount(stats, "balance");
    const double margin = ac::stats_amount(stats, "total_margin");
    // Shared with the simulator, the history and statistics tabs and forced opens, which all work
    // from the latest balance.
    _last_balance = balance;
    const double cap = ac::stats_amount(stats, "exposure_cap");
    const std::vector<common::json> positions = ac::stats_positions(stats);
    const common::json position_list(positions);
    _last_positions = position_list;
    last_stats_ = stats;

    // Banner, equity and wallet have their own try blocks, so an error in one of them does not
    // keep the remaining cards from being updated.
    try {
      tab_dashboard->update_safe_banner(bot::safe_mode_status(), common::json(bot::safe_mode_state().events()));
      if (tab_maintenance && tab_maintenance->safe_live_lbl)
        tab_maintenance->safe_live_lbl->setText(tq("maint.safe.live", {{"pct", ac::free_margin_text(balance, margin)}}));
    } catch (...) {
    }

    try {
      // The balance card in the catch below stands in when the equity cannot be worked out from
      // this snapshot.
      show(tab_dashboard->kpi_equity, ac::equity_card(stats, balance));
    } catch (...) {
      show(tab_dashboard->kpi_equity, ac::balance_card(balance));
    }
    if (tab_dashboard->kpi_wallet) {
      try {
        show(tab_dashboard->kpi_wallet, ac::wallet_card(bot::get_wallet_balance(balance, positions)));
      } catch (...) {
        show(tab_dashboard->kpi_wallet, {"—"});
      }
    }
    show(tab_dashboard->kpi_balance, ac::balance_card(balance));
    const double buffer = ac::stats_buffer(stats, balance);
    show(tab_dashboard->kpi_margin, ac::margin_card(margin, cap));
    show(tab_dashboard->kpi_buffer, ac::buffer_card(buffer, cap));
    show(tab_dashboard->kpi_trades, ac::trades_card(stats));
    show(tab_dashboard->kpi_unreal, ac::unrealised_card(ac::unrealised_sum(positions)));
    show_trade_counts();
    QPointer<MainWindow> self(this);
    // The rows combine account positions with stored trades, so they are drawn once the trades
    // have been loaded. The position list is captured by value: the rows show this snapshot even
    // if a newer one arrives meanwhile.
    _load_state([self, position_list] {
      if (!self) return;
      try {
        self->tab_dashboard->update_positions(position_list, self->_state);
      } catch (...) {
        _handle_exception(std::current_exception());
      }
    });
    show_status_line(true);
    // Comes last because a critical risk opens a box and blocks here until it is answered; by then
    // the figures are drawn.
    _check_liquidation_risk(position_list);
  } catch (...) {
    // The steps before the failing one stay shown.
    _handle_exception(std::current_exception());
  }
}

void MainWindow::show_scan_countdown() {
  // Nothing scans while the engine is stopped: no countdown then.
  tab_dashboard->lbl_scan_timer->setText(_bot_start_time ? tq("dash.scan_in", {{"sec", _scan_cd}}) : QString());
}

void MainWindow::show_status_line(bool fresh) {
  if (!last_stats_) return;
  // A countdown tick writes only over the status line itself: another message (stopped,
  // paused, a warning) stays until fresh statistics arrive.
  if (!fresh && statusBar()->currentMessage() != last_status_line_) return;
  namespace ac = appcore;
  const common::json& stats = *last_stats_;
  const double balance = ac::stats_amount(stats, "balance");
  const double margin = ac::stats_amount(stats, "total_margin");
  const double cap = ac::stats_amount(stats, "exposure_cap");
  const std::optional<int> countdown = _bot_start_time ? std::optional<int>(_scan_cd) : std::nullopt;
  // Remembered so that the next tick can tell whether the line on display is its own. The
  // countdown is left out while the engine is stopped.
  last_status_line_ = q(ac::status_line(stats, balance, ac::stats_buffer(stats, balance), margin, cap, countdown));
  statusBar()->showMessage(last_status_line_);
}

// Reads the account without a running engine. The auto switch is copied here, on the window's
// thread, and the result goes through _on_stats as if the worker had reported it. A failed read
// leaves the figures as they are.
void MainWindow::_refresh_account_stats() {
  if (!services_.account_stats) return;
  auto read = services_.account_stats;
  const bool auto_on = auto_trade;
  (void)QtConcurrent::run(&jobs_, [this, read, auto_on, st = jobs_stop_.get_token()] {
    common::StopScope scope(st);
    std::optional<common::json> stats;
    try {
      stats = read(auto_on);
    } catch (...) {
    }
    // After a stop request nothing more is queued, as the window is on its way out.
    if (!stats || st.stop_requested()) return;
    QMetaObject::invokeMethod(this, [this, s = std::move(*stats)] { _on_stats(s); }, Qt::QueuedConnection);
  });
}

// Counted anew with today's local date, so the totals for day, week, month and year also roll over
// when no trade was added.
void MainWindow::show_trade_counts() {
  const appcore::TradeCounts c = appcore::trade_counts(_trades_per_day, common::local_date(services_.clock->now()));
  const std::pair<QWidget*, long long> cards[] = {{tab_dashboard->kpi_t_today, c.today},
                                                  {tab_dashboard->kpi_t_week, c.week},
                                                  {tab_dashboard->kpi_t_month, c.month},
                                                  {tab_dashboard->kpi_t_year, c.year},
                                                  {tab_dashboard->kpi_t_overall, c.overall}};
  for (auto [card, n] : cards) tab_dashboard->_upd(card, q(std::to_string(n)));
}

// ---- P&L history and trade state ----

void MainWindow::_start_refresh_timer() {
  timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &MainWindow::_refresh);
  timer->start(timings_.refresh_ms);
}

void MainWindow::_refresh() {
  _load_pnl_cache();
  _load_state();
}

common::json MainWindow::_pnl_cache() const {
  // Before the first read an empty history of the same shape is returned, so a reader finds
  // "trades" and "last_sync" either way.
  return pnl_book_ ? pnl_book_->whole_cache() : common::json{{"trades", common::json::array()}, {"last_sync", nullptr}};
}

void MainWindow::_load_pnl_cache() {
  // One sync at a time. A call made meanwhile just sets a flag, and apply_pnl_sync then starts one
  // more run: three calls during a sync lead to one further sync, not three.
  if (pnl_sync_busy_) {
    pnl_sync_again_ = true;
    return;
  }
  pnl_sync_busy_ = true;
  pnl_sync_again_ = false;
  // Inputs taken here; the job touches nothing of the window. The book is shared, not copied.
  const bool want_balance = _last_balance == 0.0;
  auto balance = services_.balance;
  (void)QtConcurrent::run(&jobs_, [this, want_balance, held = pnl_book_, balance, st = jobs_stop_.get_token()] {
    common::StopScope scope(st);
    // The balance is asked for only while none is known, which a _last_balance of 0.0 stands for.
    appcore::PnlSyncOutcome r = appcore::pnl_sync(want_balance, held, balance);
    QMetaObject::invokeMethod(this, [this, r = std::move(r)] { apply_pnl_sync(r); }, Qt::QueuedConnection);
  });
}

void MainWindow::apply_pnl_sync(const appcore::PnlSyncOutcome& r) {
  // Cleared before anything that can throw; left set, it would block every later sync.
  pnl_sync_busy_ = false;
  try {
    // Tested again because statistics may have arrived while the sync ran; a balance from there is
    // not overwritten.
    if (r.balance && _last_balance == 0.0) _last_balance = *r.balance;
    int added = r.added.value_or(0);
    // The first read only brings the history the window starts without: nothing new.
    if (r.book && !r.added && pnl_book_) added = appcore::pnl_records_added(pnl_book_, r.book);
    // Replaced after the comparison above, which still needs the old book.
    if (r.book) pnl_book_ = r.book;
    if (added > 0) tab_log->append(q(fmt::format("PNL sync: {} new trade(s) added to cache", added)));
    // Views follow a history that was read; an unchanged one still moves on with the date and
    // the balance.
    _refresh_pnl_ui();
  } catch (...) {
    _handle_exception(std::current_exception());
  }
  // Outside the try block, so a sync asked for meanwhile also starts when drawing this one failed.
  if (pnl_sync_again_) _load_pnl_cache();
}

void MainWindow::_refresh_pnl_ui() {
  // Nothing is shown, nor derived, from a history not read yet.
  if (!pnl_book_) return;
  // The local shared pointer keeps this book alive and makes all views below show the same one.
  const appcore::PnlBookPtr book = pnl_book_;
  _trades_per_day = book->summary.trades_per_day;
  tab_dashboard->update_pnl(book->summary.daily_pnl, book->summary.overall);
  tab_dashboard->update_recent_rows(book->recent);
  show_trade_counts();
  // The settled wallet for a first derivation of the starting capital, from what the window
  // knows; it runs on the tabs' worker threads. Its price request ends when the window
  // closes, or the tabs' destructors would wait for it.
  std::optional<std::vector<common::json>> known;
  // Before the first statistics the positions are unknown, which is not the same as none: an empty
  // optional says so, where an empty list would claim that nothing is open.
  if (last_stats_) known = std::vector<common::json>(_last_positions.begin(), _last_positions.end());
  // Balance, positions and stop token are copied in, since the function runs on other threads
  // after this method has returned.
  auto wallet = [b = _last_balance, known = std::move(known), st = jobs_stop_.get_token()]() -> double {
    if (!bot::engine_loaded()) return 0.0;
    common::StopScope scope(st);
    return bot::get_wallet_balance(b > 0.0 ? std::optional<double>(b) : std::nullopt, known);
  };
  tab_history->update(book, _last_balance, wallet);
  tab_stats->update(book, _last_balance, wallet);
}

void MainWindow::_load_state(std::function<void()> then) {
  // Queued before the busy test, so a callback given during a load is not lost; the load that
  // follows takes it.
  if (then) state_waiters_.push_back(std::move(then));
  // One load at a time; calls meanwhile share the next one.
  if (state_load_busy_) {
    state_load_again_ = true;
    return;
  }
  start_state_load();
}

void MainWindow::start_state_load() {
  state_load_busy_ = true;
  state_load_again_ = false;
  // This run takes the callbacks collected so far. One added while it reads waits for the next
  // run, so each callback sees trades that were read after it was given.
  auto waiters = std::make_shared<std::vector<std::function<void()>>>(std::move(state_waiters_));
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before new
  // callbacks are added.
  state_waiters_.clear();
  auto load = services_.load_trades;
  (void)QtConcurrent::run(&jobs_, [this, load, waiters] {
    std::optional<common::json> trades;
    try {
      if (load) trades = load();
    } catch (...) {
    }
    QMetaObject::invokeMethod(
        this,
        [this, trades = std::move(trades), waiters] {
          // "state.json" missing or unreadable: the state stays as it was.
          if (trades && trades->is_object()) _state = common::json{{"trades", *trades}};
          // Cleared before the callbacks run, as one of them may call _load_state and should then
          // start a load of its own.
          state_load_busy_ = false;
          _render_scan();
          _update_unmanaged();
          for (auto& w : *waiters) {
            try {
              w();
            } catch (...) {
              _handle_exception(std::current_exception());
            }
          }
          // A callback above may have started the next load already; the busy test keeps two from
          // running side by side.
          if (state_load_again_ && !state_load_busy_) start_state_load();
        },
        Qt::QueuedConnection);
  });
}

// ---- liquidation watch ----

void MainWindow::_check_liquidation_risk(const common::json& positions) {
  for (const appcore::LiqRisk& r : appcore::liquidation_risks(positions))
    _trigger_alarm(r.symbol, r.level(), appcore::liq_message(r), r.critical);
}

void MainWindow::_trigger_alarm(const std::string& symbol, std::string_view level, const std::string& message,
                                bool critical) {
  // Risks are checked with every statistics snapshot. admit decides by symbol, level and time
  // whether this one goes through; one that is turned away leaves no log line, tone or box.
  if (!_last_alarm.admit(symbol, level, now())) return;
  tab_log->append(q(appcore::liq_log_line(symbol, critical, message)));
  // The tones play on their own thread; the window goes on at once.
  try {
    tones_->play(appcore::liq_tones(critical));
  } catch (...) {
  }
  // A critical risk gets a box that stays on top and waits for an answer; a lesser one goes to the
  // status bar and does not interrupt.
  if (critical) {
    QMessageBox box(QMessageBox::Critical, q("ALARM - " + symbol), q(message), QMessageBox::Ok, this);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    services_.asker->ask(box);
  } else {
    statusBar()->showMessage(tq("sb.liq_warning", {{"symbol", symbol}}));
  }
}

// ---- positions ----

void MainWindow::_start_position_timer() {
  _pos_timer = new QTimer(this);
  connect(_pos_timer, &QTimer::timeout, this, &MainWindow::_refresh_positions_fast);
  // Starts at 15 seconds; _refresh_positions_fast moves the timer to the engine's own interval
  // once an engine is loaded.
  _pos_timer->start(15000);
}

void MainWindow::_refresh_positions_fast() {
  try {
    // The setting is in seconds and the timer takes milliseconds: 5 becomes 5000.
    const int interval = bot::engine_loaded() ? bot::E().MONITOR_INTERVAL.get() * 1000 : 15000;
    // Set only when it differs, because setInterval restarts a running timer and frequent calls
    // would keep pushing the next tick away. A value of 0 or less is ignored, as a timer of 0
    // fires without a pause.
    if (_pos_timer && interval > 0 && _pos_timer->interval() != interval) _pos_timer->setInterval(interval);
    _ensure_pos_worker_thread();
    // Queued to the position thread, so the read runs there and the window does not wait for it;
    // the rows come back through _on_positions_loaded.
    if (_pos_worker_ready) QMetaObject::invokeMethod(_pos_worker_obj, "do_work", Qt::QueuedConnection);
  } catch (...) {
  }
}

void MainWindow::_ensure_pos_worker_thread() {
  // Built at first use and marked ready at the very end. If a step throws, the next refresh tries
  // again and keeps what has already been created.
  if (_pos_worker_ready) return;
  try {
    if (!_pos_thread) _pos_thread = new QThread(this);
    if (!_pos_worker_obj) {
      // Created without a parent, because Qt does not move an object that has one to another
      // thread.
      _pos_worker_obj = new _PosWorker(services_.trade_ops.positions, pos_stop_.get_token());
      _pos_worker_obj->moveToThread(_pos_thread);
      // The worker emits from its own thread, so Qt queues the call and the slot runs on the
      // window's thread.
      connect(_pos_worker_obj, &_PosWorker::done, this, &MainWindow::_on_positions_loaded);
      // A failed read changes nothing shown: the rows and counts of the last good read stay.
    }
    if (!_pos_thread->isRunning()) _pos_thread->start();
    _pos_worker_ready = true;
  } catch (...) {
  }
}

void MainWindow::_on_positions_loaded(const common::json& positions) {
  try {
    _last_positions = positions;
    // Drawn against the trades already in _state; this path starts no load of its own.
    tab_dashboard->update_positions(positions, _state);
    _render_scan();
    const appcore::CardText card = appcore::unrealised_card(appcore::unrealised_sum(positions));
    tab_dashboard->_upd(tab_dashboard->kpi_unreal, q(card.text), q(card.colour));
  } catch (...) {
  }
}

// ---- trade actions ----

void MainWindow::_close_position(const std::string& symbol, double vol) { _actions->close_position(symbol, vol); }

void MainWindow::_force_open_trade(const std::string& symbol, double gain, double price, double funding_rate) {
  // The buttons are disabled while an action runs; a call that still gets through ends here.
  if (_actions->busy()) return;
  // Known from the latest scan, no exchange needed: refused at once.
  if (_scan_not_tradeable.count(symbol)) {
    QMessageBox box(QMessageBox::Warning, tq("main.force_refused_title"), tq("main.force_untradeable", {{"s", symbol}}),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    services_.asker->ask(box);
    return;
  }
  _actions->force_open(symbol, gain, price, funding_rate, _last_balance);
}

void MainWindow::_force_close_all() {
  std::vector<common::json> known;
  // Copied, because a later read may replace _last_positions while the action is still working
  // through its list.
  for (const auto& p : _last_positions) known.push_back(p);
  _actions->close_all(std::move(known));
}

// Follows busy_changed. One running action disables all three ways to start another: the emergency
// button, the rows of the dashboard and the rows of the scanner.
void MainWindow::_set_actions_busy(bool busy) {
  btn_force_close->setEnabled(!busy);
  tab_dashboard->set_close_enabled(!busy);
  tab_scanner->set_open_enabled(!busy);
}

// ---- status indicators ----

void MainWindow::_spin_status() {
  // Moves on by 15 degrees and stays below 360: after 345 comes 0, so a full turn takes 24 ticks.
  _spinner_angle = (_spinner_angle + 15) % 360;
  lbl_status_icon->setPixmap(_render_gear_pixmap(_spinner_angle));
  // The gear turns during a pause as well, but the paused label must not be overwritten with the
  // running one.
  if (!_paused) {
    lbl_status->setText(tq("status.running"));
    lbl_status->setStyleSheet(q(appcore::styles::status_spinning()));
  }
}

void MainWindow::_tick_scan_cd() {
  try {
    if (_bot_start_time) {
      // At 0 the count begins again at the full interval, so with 30 seconds it runs 2, 1, 30. A
      // scan report sets it back earlier through _on_scan.
      _scan_cd -= 1;
      if (_scan_cd <= 0) _scan_cd = scan_interval_or_30();
    }
    // The sidebar and the status line count down together.
    show_scan_countdown();
    show_status_line();
    // Repeated every second, so a monitor that ends between two loads of the trades shows up in
    // the count.
    _update_unmanaged();
  } catch (...) {
  }
}

void MainWindow::_update_unmanaged() {
  if (!services_.monitor_alive) return;
  int n = 0;
  // Counts the stored trades for which no monitor is alive. If the check throws halfway, the
  // method returns and the earlier count stays, as a partial one would be too low.
  try {
    if (auto tr = _state.find("trades"); tr != _state.end() && tr->is_object())
      for (auto it = tr->begin(); it != tr->end(); ++it)
        if (!services_.monitor_alive(it.key())) ++n;
  } catch (...) {
    return;
  }
  _unmanaged = n;
  tab_dashboard->set_unmanaged(n);
}

void MainWindow::_update_uptime() {
  if (_bot_start_time && bot_worker_ && bot_worker_->isRunning()) {
    // Whole seconds, cut off: 61.8 counts as 61. Once the worker's thread has ended, the label is
    // cleared even though the start time may still be set.
    const long long elapsed = static_cast<long long>(std::trunc(now() - *_bot_start_time));
    lbl_uptime->setText(q(appcore::uptime_text(elapsed)));
    lbl_uptime->setStyleSheet(q(appcore::styles::kUptimeRunning));
  } else {
    lbl_uptime->setText("");
  }
}

void MainWindow::_check_connection_status() {
  // Runs once a second and compares with the previous check, held in _connection_was_ok and
  // _connection_no_network, so a log line is written on a change and not at each tick. Without a
  // view, or when reading it throws, everything shown stays as it is.
  std::optional<ConnectionView> c;
  try {
    if (services_.connection) c = services_.connection();
  } catch (...) {
    return;
  }
  if (!c) return;
  // A start time of 0 or less counts as unknown, and the outage is then measured from now.
  const double lost = c->lost_since > 0 ? c->lost_since : now();
  if (!c->ok) {
    // The line names the cause the notice names, again when the cause changes.
    if (_connection_was_ok || c->no_network != _connection_no_network) {
      tab_log->append(QString::fromUtf8(c->no_network ? "🔴 Internet connection lost — bot keeps trying to reconnect."
                                                      : "🔴 The exchange does not answer — bot keeps trying to reconnect."));
      // A new outage or a new cause may open the notice again, even if the user closed the last
      // one.
      _connection_dismissed = false;
    }
    _connection_no_network = c->no_network;
    if (_connection_popup && _connection_popup->isVisible()) {
      _connection_popup->set_cause(c->no_network);
      _connection_popup->update_duration(lost);
    } else if (!_connection_dismissed) {
      // A notice that was hidden but not deleted may still be held here; it is released before a
      // new one takes its place.
      if (_connection_popup) _connection_popup->deleteLater();
      _connection_popup = new ConnectionLostPopup(this, lost, services_.clock, c->no_network);
      // Closed by the user (Close, the title bar, Esc): not shown again for this outage.
      connect(_connection_popup, &QDialog::finished, this, [this] { _connection_dismissed = true; });
      _connection_popup->show();
    }
  } else {
    if (!_connection_was_ok) tab_log->append(QString::fromUtf8("🟢 Internet connection restored."));
    if (_connection_popup) {
      _connection_popup->close();
      _connection_popup->deleteLater();
      _connection_popup = nullptr;
    }
    // Cleared after close(), because closing the notice emits finished, and the slot connected to
    // that sets the flag.
    _connection_dismissed = false;
  }
  // Stored at the end, since the branches above compare with the value of the previous check.
  _connection_was_ok = c->ok;
  // Positions are valued at the last known prices while the connection is lost.
  tab_dashboard->set_prices_stale(!c->ok);
}

// ---- language ----

void MainWindow::_show_language_menu() {
  try {
    QMenu menu(this);
    menu.setObjectName("language_menu");
    menu.setStyleSheet(q(appcore::styles::kLanguageMenu));
    menu.setTitle(tq("settings.select_language"));
    menu.setAccessibleName(tq("settings.select_language"));
    const std::string cur = i18n::get_language();
    for (const auto& lang : i18n::available()) {
      const std::string code(lang.code);
      // A language without a name is listed by its code, so no entry is blank.
      const QString name = lang.name.empty() ? q(code) : q(lang.name);
      QAction* act = menu.addAction(name);
      act->setCheckable(true);
      try {
        const std::string fp = i18n::flag_path(code);
        QPixmap pm;
        if (!fp.empty() && std::filesystem::exists(fp) && pm.load(q(fp)))
          act->setIcon(QIcon(pm.scaledToHeight(16, Qt::SmoothTransformation)));
      } catch (...) {
      }
      // The current language is shown with a check mark but cannot be chosen, so picking it does
      // not restart the program.
      if (code == cur) {
        act->setChecked(true);
        act->setEnabled(false);
      } else {
        connect(act, &QAction::triggered, this, [this, code] { _apply_language_fullswitch(code); });
      }
    }
    // pop_up returns once the menu has closed, which is why the menu can live on the stack.
    services_.asker->pop_up(menu, lbl_flag->mapToGlobal(lbl_flag->rect().bottomLeft()));
  } catch (...) {
  }
}

void MainWindow::_update_flag() {
  try {
    const std::string fp = i18n::flag_path();
    QPixmap pm;
    lbl_flag->setToolTip(q(i18n::code_to_name(i18n::get_language())));
    if (!fp.empty() && std::filesystem::exists(fp) && pm.load(q(fp))) {
      const QPixmap flag = pm.scaledToHeight(22, Qt::SmoothTransformation);
      lbl_flag->setIcon(QIcon(flag));
      lbl_flag->setIconSize(flag.size());
      lbl_flag->setToolButtonStyle(Qt::ToolButtonIconOnly);
    } else {
      // No picture: the language code stands in, so the button is never empty.
      lbl_flag->setIcon(QIcon());
      lbl_flag->setText(q(i18n::get_language()).toUpper());
      lbl_flag->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    // Icon-only: screen readers read the language name.
    lbl_flag->setAccessibleName(lbl_flag->toolTip());
  } catch (...) {
  }
}

void MainWindow::_retranslate_shell() {
  // Covers the texts that do not depend on the run state. Start, Pause, the auto switch and the
  // status label change with the state and are left alone.
  try {
    for (std::size_t i = 0; i < _tab_keys.size(); ++i) tabs->setTabText(static_cast<int>(i), tq(_tab_keys[i]));
    _update_flag();
    _tb_lbl_auto->setText(tq("topbar.autotrading"));
    _tb_lbl_botctl->setText(tq("topbar.bot_control"));
    _tb_lbl_emerg->setText(tq("topbar.emergency"));
    btn_force_close->setText(tq("topbar.force_close"));
    tab_dashboard->retranslate();
  } catch (...) {
  }
}

// Takes the switch in steps: no action running, the user's consent about open trades, the language
// saved, the run state saved, the relaunch. It returns false if it stopped before the relaunch,
// and true once the language is saved, even when the relaunch failed; the new language then
// appears at the next launch.
bool MainWindow::_apply_language_fullswitch(const std::string& code) {
  // The relaunch would cut a close short after the symbol being closed and leave the rest
  // open without a word: it waits until the close has ended.
  if (_actions && _actions->busy()) {
    QMessageBox box(QMessageBox::Warning, tq("lang.switch_title"), tq("lang.switch_busy"), QMessageBox::Ok, this);
    services_.asker->ask(box);
    return false;
  }
  // Asked as closing the window asks: the trades go unwatched while the program restarts.
  const std::vector<std::string> symbols = state_trade_symbols();
  if (!symbols.empty() && !ask_leaving_open_trades("lang.switch_title", "lang.switch_open_body", symbols))
    return false;
  appcore::ConfigSaved saved;
  try {
    saved = appcore::_config_save_checked(common::json{{"language", code}});
  } catch (...) {
  }
  if (!saved.ok()) {
    // The new instance would come back in the old language: say why and stay.
    const std::string path = appcore::config_file_path().string();
    const QString text = saved.status == appcore::ConfigSaveStatus::damaged     ? tq("set.save_damaged_msg", {{"path", path}})
                         : saved.status == appcore::ConfigSaveStatus::read_only ? tq("set.save_readonly_msg", {{"path", path}})
                                                                                 : tq("set.save_failed_msg");
    QMessageBox box(QMessageBox::Warning, tq("set.save_failed_title"), text, QMessageBox::Ok, this);
    services_.asker->ask(box);
    return false;
  }
  const bool running = bot_worker_ && bot_worker_->isRunning();
  // Written before the relaunch, as the new instance reads it while it starts. The pause counts
  // only together with a running worker, and the process id lets the new instance wait until this
  // one has gone.
  appcore::save_relaunch_state({running, running && _paused, auto_trade, QCoreApplication::applicationPid()}, now());
  // With no new instance to pick the state up, it is removed; otherwise a later launch could find
  // it and start the engine by itself.
  if (!_relaunch_app()) appcore::drop_relaunch_state();
  return true;
}

// Joins the stored trades and the account's positions, each symbol once and in that order: trades
// A and B with positions B and C give A, B, C. Empty symbols are left out.
std::vector<std::string> MainWindow::open_trade_symbols() const {
  std::vector<std::string> symbols;
  auto add = [&](const std::string& s) {
    if (!s.empty() && std::find(symbols.begin(), symbols.end(), s) == symbols.end()) symbols.push_back(s);
  };
  if (auto trades = _state.find("trades"); trades != _state.end() && trades->is_object())
    for (auto it = trades->begin(); it != trades->end(); ++it) add(it.key());
  for (const auto& p : _last_positions)
    if (p.is_object()) add(common::json_text(p, "symbol"));
  return symbols;
}

// A missing relaunch function, a false result and an exception all count as not started; the user
// then gets a hint, and the window stays open.
bool MainWindow::_relaunch_app() {
  bool ok = false;
  try {
    ok = services_.relaunch && services_.relaunch();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    try {
      QMessageBox box(QMessageBox::Information, tq("lang.switch_title"), tq("lang.restart_hint"), QMessageBox::Ok,
                      this);
      services_.asker->ask(box);
    } catch (...) {
    }
    return false;
  }
  // Set before close(), because closeEvent runs inside that call and skips its question when it
  // finds the flag.
  _restarting_for_language = true;
  close();
  return true;
}

// ---- close ----

void MainWindow::close_on_request() {
  // Makes closeEvent skip the open-trades question, which would otherwise open one more box to
  // dismiss.
  _closing_on_request = true;
  // A box or menu runs an event loop of its own, and a close from inside it would leave its
  // caller running on after the window's threads were joined; a close asked by the user while
  // the open-trades question is shown would even be lost. So each is dismissed, and the close
  // is tried again a moment later, from the loop underneath. Bounded: a box that keeps coming
  // back does not hold the close off for more than about two seconds.
  bool dismissed = false;
  if (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    dismissed = true;
  }
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
    // reject() gives the code waiting in exec a declined result, so it does not act as if the user
    // had agreed.
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    dismissed = true;
  }
  if (dismissed && close_request_rounds_ < 100) {
    // 100 rounds of 20 ms make up the two seconds; after that close() is called with whatever is
    // still open.
    ++close_request_rounds_;
    QTimer::singleShot(20, this, &MainWindow::close_on_request);
    return;
  }
  close();
}

// Lists the stored trades alone, unlike open_trade_symbols, which adds the account's positions.
// Both questions about leaving open trades use this list.
std::vector<std::string> MainWindow::state_trade_symbols() const {
  std::vector<std::string> symbols;
  if (auto trades = _state.find("trades"); trades != _state.end() && trades->is_object())
    for (auto it = trades->begin(); it != trades->end(); ++it) symbols.push_back(it.key());
  return symbols;
}

bool MainWindow::ask_leaving_open_trades(const char* title_key, const char* body_key,
                                         const std::vector<std::string>& symbols) {
  QMessageBox box(this);
  box.setIcon(QMessageBox::Warning);
  box.setWindowTitle(tq(title_key));
  box.setText(tq(body_key, {{"n", static_cast<long long>(symbols.size())},
                            {"syms", appcore::open_trades_preview(symbols)}}));
  box.setDetailedText(q(appcore::open_trades_details(symbols)));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  set_yes_no_captions(box);
  // No is the default, so a stray Enter leaves the program running.
  box.setDefaultButton(QMessageBox::No);
  return services_.asker->ask(box) == QMessageBox::Yes;
}

// Ends the work in a fixed order: question, backup, stop requests, joins, engine shutdown, last
// write of the account. Declining the question ignores the event and leaves everything running.
// Two flags keep a repeated close from going through the last two steps again.
void MainWindow::closeEvent(QCloseEvent* event) {
  const std::vector<std::string> symbols = state_trade_symbols();
  if (!symbols.empty() && !_restarting_for_language && !_closing_on_request &&
      !ask_leaving_open_trades("quit.title", "quit.body", symbols)) {
    event->ignore();
    return;
  }
  try {
    // A failed backup does not hold up the close.
    if (services_.backup) services_.backup("app_close");
  } catch (...) {
  }
  _stop_bot();
  if (_connection_popup) _connection_popup->close();
  statusBar()->showMessage(tq("sb.closing"));
  // Every thread is asked to stop before any is joined: the worker, a running action, the
  // position read, the window's jobs, the monitors and background loops. Their requests end
  // on their stop tokens, so the joins below are short and the window stays shown meanwhile.
  stop_all_threads();
  if (!engine_shut_down_) {
    try {
      if (services_.stop_engine) services_.stop_engine();
    } catch (...) {
    }
  }
  join_all_threads();
  // Monitors and background loops end with the window, before the process does.
  if (!engine_shut_down_ && services_.shutdown_engine) {
    // Set before the call, so a shutdown that throws is not tried a second time.
    engine_shut_down_ = true;
    try {
      services_.shutdown_engine();
    } catch (...) {
    }
  }
  // Nothing changes the account any more: a last chance to write it, and a word if it fails.
  if (!account_save_checked_ && services_.save_account) {
    account_save_checked_ = true;
    // Comes after the joins and the shutdown, when the account has stopped changing. If the write
    // fails the user is told, and the window closes all the same.
    if (!services_.save_account()) {
      QMessageBox box(this);
      box.setIcon(QMessageBox::Warning);
      box.setWindowTitle(tq("common.error"));
      box.setText(tq("quit.unsaved"));
      services_.asker->ask(box);
    }
  }
  event->accept();
}

// Reads the file anew for each start. An empty result lets _start_bot go on; it is also what a
// file gives that can be read but holds damaged content, since only the status `unreadable` counts
// here.
std::optional<std::string> MainWindow::unreadable_config() const {
  try {
    appcore::ConfigRead cfg = appcore::_config_read();
    // An empty error text becomes "?", so the message the user sees still has something in its
    // place.
    if (cfg.status == common::ReadStatus::unreadable) return cfg.error.empty() ? std::string("?") : cfg.error;
  } catch (const std::exception& ex) {
    return std::string(ex.what());
  }
  return std::nullopt;
}

}  // namespace app
