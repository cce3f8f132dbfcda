#pragma once
// The maintenance tab: safe-mode settings, the exchange choice, the restore of the paper
// account, Telegram set-up and test messages, the Windows update and reboot blocker, the
// logs folder and the live debug log. Everything that waits (a Telegram send, the blocker)
// runs off the window's thread with its buttons disabled meanwhile.
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QThreadPool>
#include <QWidget>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/asker.h"
#include "app/tabs/maintenance_fields.h"
#include "bot/notify/telegram.h"
#include "platform/update_blocker.h"

class QVBoxLayout;
class QGroupBox;

namespace app {

// What the tab needs of the window and of the outside world.
struct MaintenanceHooks {
  std::shared_ptr<Asker> asker;
  std::function<bot::TelegramSendResult(const std::string& token, const std::string& chat_id,
                                        const std::string& text)>
      telegram_send;
  std::function<std::string(const std::filesystem::path& folder)> open_folder;
  std::shared_ptr<platform::UpdateBlocker> update_blocker;
  // Whether the scan loop runs, and how many position monitors do.
  std::function<bool()> engine_running;
  std::function<std::size_t()> monitors_running;
  // Starts the program anew and closes this window (it says so itself when that fails).
  std::function<void()> relaunch;
  // The symbols of the open paper positions the window knows of.
  std::function<std::vector<std::string>()> open_positions;
  // The paper account was replaced: the window shows the new one at once.
  std::function<void()> account_changed;
};

class MaintenanceTab : public QWidget, public MaintenanceFields {
  Q_OBJECT
 public:
  explicit MaintenanceTab(MaintenanceHooks hooks, QWidget* parent = nullptr);
  ~MaintenanceTab() override;

  common::json read_maintenance() const override;
  void fill_maintenance(const common::json& cfg) override;

  // Safe mode.
  QCheckBox* safe_toggle = nullptr;
  QDoubleSpinBox* safe_act = nullptr;
  QDoubleSpinBox* safe_deact = nullptr;
  // The live free-margin figure ("—" until the first statistics); the main window fills it.
  QLabel* safe_live_lbl = nullptr;
  QCheckBox* safe_level2 = nullptr;
  QDoubleSpinBox* safe_l2_pct = nullptr;
  QRadioButton* safe_l2_single = nullptr;
  QRadioButton* safe_l2_until = nullptr;
  QButtonGroup* _safe_l2_bg = nullptr;
  QPushButton* safe_save_btn = nullptr;
  QLabel* safe_save_status = nullptr;

  // Exchange choice.
  QRadioButton* rb_mexc = nullptr;
  QRadioButton* rb_okx = nullptr;
  QRadioButton* rb_kraken = nullptr;
  QButtonGroup* _brk_group = nullptr;
  QWidget* _okx_region_row = nullptr;
  QRadioButton* rb_okx_eu = nullptr;
  QRadioButton* rb_okx_gl = nullptr;
  QButtonGroup* _okx_region_group = nullptr;
  QLineEdit* api_key_input = nullptr;
  QLineEdit* api_secret_input = nullptr;
  QLineEdit* api_pass_input = nullptr;
  QLabel* _lbl_api_pass = nullptr;
  QCheckBox* chk_api_show = nullptr;
  QLabel* lbl_broker_maxlev = nullptr;
  QLabel* api_status_label = nullptr;
  QPushButton* btn_save_api = nullptr;

  // Restore.
  QPushButton* btn_demo_restore = nullptr;
  QPushButton* btn_demo_open = nullptr;

  // Telegram.
  QLineEdit* tg_token = nullptr;
  QLineEdit* tg_chatid = nullptr;
  QPushButton* btn_tg_save = nullptr;
  QPushButton* btn_tg_test_simple = nullptr;
  QLabel* tg_save_status = nullptr;
  QCheckBox* tg_toggle = nullptr;
  QCheckBox* tg_notify_start = nullptr;
  QCheckBox* tg_notify_open = nullptr;
  QCheckBox* tg_notify_close = nullptr;
  QCheckBox* tg_notify_dca = nullptr;
  QCheckBox* tg_notify_tier = nullptr;
  QCheckBox* tg_notify_liq = nullptr;
  QCheckBox* tg_notify_error = nullptr;
  QCheckBox* tg_notify_hourly = nullptr;
  QCheckBox* tg_notify_safe_mode = nullptr;
  // The seven sample buttons and the hourly-status button, in their row's order.
  std::vector<QPushButton*> tg_test_buttons;
  QPushButton* btn_hourly_test = nullptr;

  // Windows update and reboot blocker.
  QLabel* win_info = nullptr;
  QPushButton* btn_block_updates = nullptr;
  QPushButton* btn_restore_updates = nullptr;
  QPushButton* btn_block_reboot = nullptr;
  QPushButton* btn_restore_reboot = nullptr;
  QLabel* lbl_update_status = nullptr;
  QLabel* lbl_reboot_status = nullptr;

  // Logs.
  QPushButton* btn_open_logs = nullptr;
  // Every engine log line, unfiltered; the main window fills it.
  QTextEdit* debug_log = nullptr;

  // The operations behind the buttons.
  void _save_safe_mode();
  void _sync_l2();
  void _refresh_broker_fields();
  void _save_api_credentials();
  void _do_demo_restore();
  void _open_demo_backups();
  void _autosave_tg_settings();
  void _save_telegram_credentials();
  void _test_telegram_credentials();
  void _send_tg_test(const std::string& message);
  void _send_hourly_status_test();
  void _check_windows_status();
  void _run_blocker(platform::UpdateAction action);
  void _open_logs();

  // The sample messages: (label key, text).
  static std::vector<std::pair<std::string, std::string>> sample_messages(const std::string& version);
  // Whether a Telegram send or a blocker run is under way.
  bool telegram_busy() const { return tg_busy_; }
  bool blocker_busy() const { return win_busy_; }

 signals:
  // A Telegram send or a blocker run has ended and its result is shown.
  void job_finished();

 private:
  QGroupBox* plain_group(const char* border);
  QGroupBox* header_group(const char* border, const QString& emoji, const QString& title, QWidget** body);
  void build_safe_mode(QVBoxLayout* column);
  void build_exchange(QVBoxLayout* column);
  void build_restore(QVBoxLayout* column);
  void build_telegram(QVBoxLayout* column);
  void build_windows(QVBoxLayout* column);
  void build_logs(QVBoxLayout* column);
  std::vector<QCheckBox*> autosaved_switches() const;
  std::string chosen_broker() const;
  // The token to send with: the field's, else the stored one; empty when there is none.
  std::string telegram_token() const;
  // Tells whether a token is stored (its last four characters at most), never the token.
  void show_token_placeholder();
  void set_tg_busy(bool busy);
  void set_win_busy(bool busy);
  void show_blocker_status(const platform::UpdateStatus& s);
  // A Telegram send off the window's thread; `done` gets its result on the window's thread.
  void send_async(std::string token, std::string chat, std::string text,
                  std::function<void(const bot::TelegramSendResult&)> done);
  void inform(const QString& title, const QString& text, bool warning);

  MaintenanceHooks hooks_;
  bool tg_busy_ = false;
  bool win_busy_ = false;
  QThreadPool jobs_;  // last: waits for a running job before the rest goes
};

}  // namespace app
