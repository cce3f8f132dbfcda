#pragma once
// The application's one top-level window: top bar with the run controls, eight tabs and the
// hidden full log view, status bar. It drives the engine worker and routes its reports to
// the tabs; it never waits on the network, a sleep or a long file read.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include "app/alarm_sound.h"
#include "app/connection_popup.h"
#include "app/focus_ring.h"
#include "app/position_worker.h"
#include "app/trade_actions.h"
#include "appcore/relaunch_state.h"
#include "app/services.h"
#include "app/tabs/dashboard_tab.h"
#include "app/tabs/help_tab.h"
#include "app/tabs/history_tab.h"
#include "app/tabs/log_tab.h"
#include "app/tabs/maintenance_tab.h"
#include "app/tabs/scanner_tab.h"
#include "app/tabs/settings_tab.h"
#include "app/tabs/simulator_tab.h"
#include "app/tabs/stats_tab.h"
#include "appcore/liquidation_watch.h"
#include "appcore/pnl_refresh.h"
#include "common/json.h"

namespace app {

// The language flag: a button showing only the flag, so it takes the keyboard focus and is
// a button on the accessibility bus. Enter opens it as well as Space and a click.
class FlagButton : public QToolButton {
  Q_OBJECT
 public:
  using QToolButton::QToolButton;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QToolButton::keyPressEvent(e);
  }
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Durations a test may shorten.
  struct Timings {
    int finish_delay_ms = 2000;  // first statistics -> running look
    int spinner_ms = 200;
    int stop_wait_ms = 3000;
    int refresh_ms = 60000;  // P&L history and trade state
    int confirm_ms = 60000;  // a trade proposal's dialog closes unanswered after this
  };

  explicit MainWindow(WindowServices services, Timings timings);
  explicit MainWindow(WindowServices services) : MainWindow(std::move(services), Timings{}) {}
  ~MainWindow() override;

  // Shared state.
  EngineWorker* bot_worker() const { return bot_worker_.get(); }
  bool auto_trade = false;
  bool _confirm_busy = false;
  bool _paused = false;
  double _last_balance = 0.0;
  common::json _state = common::json{{"trades", common::json::object()}};
  std::optional<double> _bot_start_time;
  int _scan_cd = 30;
  double _toast_grace_until = 0.0;
  int _spinner_angle = 0;
  bool _connection_was_ok = true;
  QPointer<ConnectionLostPopup> _connection_popup;
  // Closed by the user: it stays away until the connection or its cause changes.
  bool _connection_dismissed = false;
  bool _connection_no_network = false;
  bool _restarting_for_language = false;
  // A close asked from outside the window (a stop signal): it skips the open-trades question.
  bool _closing_on_request = false;

  // Widgets.
  FlagButton* lbl_flag = nullptr;
  QLabel* lbl_broker = nullptr;
  QLabel* lbl_status = nullptr;
  QLabel* lbl_status_icon = nullptr;
  QLabel* lbl_uptime = nullptr;
  QLabel* _tb_lbl_auto = nullptr;
  QLabel* _tb_lbl_botctl = nullptr;
  QLabel* _tb_lbl_emerg = nullptr;
  QPushButton* btn_auto = nullptr;
  QPushButton* btn_start = nullptr;
  QPushButton* btn_pause = nullptr;
  QPushButton* btn_stop = nullptr;
  QPushButton* btn_force_close = nullptr;
  QTabWidget* tabs = nullptr;
  DashboardTab* tab_dashboard = nullptr;
  ScannerTab* tab_scanner = nullptr;
  LogTab* tab_log = nullptr;
  SettingsTab* tab_settings = nullptr;
  HistoryTab* tab_history = nullptr;
  StatsTab* tab_stats = nullptr;
  SimulatorTab* tab_simulator = nullptr;
  MaintenanceTab* tab_maintenance = nullptr;
  HelpTab* tab_help = nullptr;
  std::vector<std::string> _tab_keys;
  QTimer* _uptime_timer = nullptr;
  QTimer* _scan_cd_timer = nullptr;
  QTimer* _connection_timer = nullptr;
  QTimer* _spinner_timer = nullptr;

  // Run control.
  void _start_bot();
  // Why "config.json" cannot be read now, when it exists but cannot be (Start refuses then).
  std::optional<std::string> unreadable_config() const;
  void _on_bot_ready();
  void _finish_bot_start();
  void _stop_bot();
  void _toggle_pause();
  void _toggle_auto();

  // Reports of the worker.
  void _on_trade_confirm(const common::json& proposal, quint64 proposal_id);
  void _on_log_for_dashboard(const QString& msg);
  void _on_log_for_debug(const QString& msg);
  void _on_scan(const common::json& gainers);
  void _on_stats(const common::json& stats);

  // P&L history and trade state, refreshed every minute and on demand. The history's book is
  // shared read-only with the tabs; none until the history was read.
  appcore::PnlBookPtr pnl_book_;
  common::json _pnl_cache() const;  // the book's whole cache, a copy
  common::json _trades_per_day = common::json::object();
  QTimer* timer = nullptr;
  void _start_refresh_timer();
  void _refresh();
  // Syncs the closed trades off the window's thread; the views are rebuilt when the sync's
  // result arrives. Calls while a sync runs share the next one.
  void _load_pnl_cache();
  void _refresh_pnl_ui();
  // Reloads `_state` off the window's thread. `then` runs on the window's thread after a load
  // that began after this call has been applied (or has failed, leaving `_state` as it was).
  void _load_state(std::function<void()> then = {});

  // Liquidation watch.
  void _check_liquidation_risk(const common::json& positions);
  void _trigger_alarm(const std::string& symbol, std::string_view level, const std::string& message, bool critical);

  // Positions read on the permanent position thread, every MONITOR_INTERVAL seconds.
  bool _pos_worker_ready = false;
  QThread* _pos_thread = nullptr;
  _PosWorker* _pos_worker_obj = nullptr;
  QTimer* _pos_timer = nullptr;
  void _start_position_timer();
  void _refresh_positions_fast();
  void _ensure_pos_worker_thread();
  void _on_positions_loaded(const common::json& positions);

  // The user's trade actions; each runs off this thread, one at a time.
  TradeActions* _actions = nullptr;
  void _close_position(const std::string& symbol, double vol);
  void _force_open_trade(const std::string& symbol, double gain, double price, double funding_rate);
  void _force_close_all();
  void _set_actions_busy(bool busy);

  // Status indicators.
  void _spin_status();
  void _tick_scan_cd();
  void _update_uptime();
  void _check_connection_status();

  // Language.
  void _show_language_menu();
  void _update_flag();
  void _retranslate_shell();
  // Stores the language and relaunches in the same run state; false when the user declined
  // (open trades) or it was refused (a close still running, the settings not saved).
  bool _apply_language_fullswitch(const std::string& code);
  // True when a new instance was started and this window is closing.
  bool _relaunch_app();
  // The symbols of the open trades the window knows of: the trade state and the last read
  // of the positions.
  std::vector<std::string> open_trade_symbols() const;
  // Brings back the run state a language switch carried over (`round`: waits so far for the
  // old instance to end).
  void resume_run_state(const appcore::RunState& rs, int round);

  // Closes the window through its close path when the process is asked to stop from outside
  // (SIGTERM at a session's end, SIGINT from a terminal). Nobody may be there to answer, so
  // the open-trades question is not asked; a question or menu open at that moment is
  // dismissed first (as if declined) and the close follows once its event loop has ended.
  void close_on_request();

  // Contract facts fetched off the window's thread for the scan view, by symbol.
  std::map<std::string, common::json> _scan_facts;
  bool _scan_facts_fetching = false;

  // Workers of earlier Starts whose thread had not ended yet.
  std::size_t retired_worker_count() const { return retired_.size(); }

  // The last good positions list (from a read or the statistics); kept while reads fail.
  common::json _last_positions = common::json::array();
  // The latest scan's gainers, classified again whenever the open trades change.
  common::json _last_gainers;
  std::set<std::string> _scan_not_tradeable;
  // Open trades without a live monitor (shown on the dashboard until Start watches them).
  int _unmanaged = 0;
  // Redraws the scanner and the sidebar from the latest scan; false when that failed.
  bool _render_scan();
  void _refresh_account_stats();
  void _update_unmanaged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The symbols of the trades in the last state read.
  std::vector<std::string> state_trade_symbols() const;
  // Whether the user goes on although the trades `symbols` stay open (the default is No).
  bool ask_leaving_open_trades(const char* title_key, const char* body_key, const std::vector<std::string>& symbols);

 private:
  void _build_ui();
  void fetch_scan_facts(std::vector<std::string> symbols);
  void seed_starting_capital(const common::json& cfg);
  void append_start_summary();
  void retire_worker();
  double now() const;
  void show_trade_counts();
  void start_state_load();
  void apply_pnl_sync(const appcore::PnlSyncOutcome& r);
  // Close: every thread is asked to stop first, then each is joined.
  void stop_all_threads();
  void join_all_threads();
  void show_status_line(bool fresh = false);
  void show_scan_countdown();

  WindowServices services_;
  Timings timings_;
  common::json _startup_cfg;
  std::unique_ptr<EngineWorker> bot_worker_;
  std::vector<std::unique_ptr<EngineWorker>> retired_;
  QMetaObject::Connection ready_conn_;
  bool engine_shut_down_ = false;
  bool account_save_checked_ = false;  // the close has tried its last write of the account
  int close_request_rounds_ = 0;       // rounds of dismissing questions before a requested close
  std::stop_source pos_stop_;  // ends a position read in flight when the window goes
  // Ends the requests of the window's background jobs (P&L sync, contract facts, statistics).
  std::stop_source jobs_stop_;
  std::optional<common::json> last_stats_;
  QString last_status_line_;
  std::shared_ptr<std::atomic<bool>> scan_facts_alive_ = std::make_shared<std::atomic<bool>>(true);

  // The P&L sync and trade-state loads (file reads; the first sync may read the balance, which
  // can refresh prices): waited for when the window goes, since their hand-overs name it.
  QThreadPool jobs_;
  bool pnl_sync_busy_ = false;
  bool pnl_sync_again_ = false;
  bool state_load_busy_ = false;
  bool state_load_again_ = false;
  std::vector<std::function<void()>> state_waiters_;
  appcore::LiqAlarmThrottle _last_alarm;
  std::unique_ptr<TonePlayer> tones_;
  FocusRing* focus_ring_ = nullptr;  // the ring around the keyboard focus
};

}  // namespace app
