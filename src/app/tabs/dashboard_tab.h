#pragma once
// First tab: KPI cards, the blinking safe-mode banner, the scanner sidebar with the scan
// countdown, the open positions, the live log with its toast and the recent closed trades.
// A passive view: the main window pushes every figure in; the figures themselves come from
// appcore's plain functions, this class only places them.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "common/clock.h"
#include "appcore/view_cell.h"
#include "common/json.h"

namespace app {

class DashboardTab : public QWidget {
  Q_OBJECT
 public:
  using CloseCallback = std::function<void(const std::string& symbol, double vol)>;

  explicit DashboardTab(QWidget* parent = nullptr);

  // Time source of the live log's stamps and of "today" for the P&L cards.
  void set_clock(std::shared_ptr<common::Clock> clock) { clock_ = std::move(clock); }

  void set_close_callback(CloseCallback cb) { _close_cb = std::move(cb); }
  void _close_position_requested(const std::string& symbol, double vol);
  // Off while a trade action of the window runs: every row's close button is greyed.
  void set_close_enabled(bool on);
  void retranslate();
  // The size of `symbol`'s row as shown now; 0 when it has none.
  double shown_vol(const std::string& symbol) const;
  // Marks the positions as valued at the last known prices (connection lost).
  void set_prices_stale(bool stale);
  // Says that `n` open trades run without a monitor; hidden at 0.
  void set_unmanaged(int n);

  // Figures.
  void update_positions(const common::json& positions, const common::json& state);
  void update_scanner_sidebar(const common::json& scanner_data);
  void _upd(QWidget* card, const QString& text, const QString& colour = QStringLiteral("#eaecef"));
  void update_pnl(const common::json& daily_pnl, double overall);
  // One live-log line in `colour` (MUTED when empty).
  void add_log_line(const QString& msg, const QString& colour = {});
  void show_toast(const QString& title, const QString& body, const QString& colour = {});
  void update_recent_trades(const common::json& cache);
  // The same with rows worked out already (off the window's thread).
  void update_recent_rows(const std::vector<std::array<appcore::ViewCell, 4>>& rows);
  void update_safe_banner(const common::json& status, const common::json& events);
  void _safe_blink();

  // Durations a test may shorten.
  int toast_ms = 3500;

  // Widgets.
  QFrame* safe_banner = nullptr;
  QLabel* safe_banner_title = nullptr;
  QLabel* safe_banner_expl = nullptr;
  QTextEdit* safe_banner_log = nullptr;
  bool _safe_blink_on = false;
  QTimer* _safe_blink_timer = nullptr;
  QWidget* kpi_balance = nullptr;
  QWidget* kpi_wallet = nullptr;
  QWidget* kpi_unreal = nullptr;
  QWidget* kpi_trades = nullptr;
  QWidget* kpi_today = nullptr;
  QWidget* kpi_equity = nullptr;
  QWidget* kpi_margin = nullptr;
  QWidget* kpi_buffer = nullptr;
  QWidget* kpi_week = nullptr;
  QWidget* kpi_month = nullptr;
  QWidget* kpi_year = nullptr;
  QWidget* kpi_overall = nullptr;
  QWidget* kpi_t_today = nullptr;
  QWidget* kpi_t_week = nullptr;
  QWidget* kpi_t_month = nullptr;
  QWidget* kpi_t_year = nullptr;
  QWidget* kpi_t_overall = nullptr;
  std::vector<std::pair<QLabel*, std::string>> _kpi_hdrs;
  QHBoxLayout* kpi_row = nullptr;
  QLabel* _hdr_scan = nullptr;
  QLabel* _hdr_pos = nullptr;
  QLabel* _hdr_log = nullptr;
  QLabel* _hdr_rec = nullptr;
  QLabel* lbl_scan_timer = nullptr;
  QWidget* left_panel = nullptr;  // the scanner sidebar
  static constexpr int kSidebarWide = 280, kSidebarNarrow = 240, kSidebarWideFrom = 1500;
  QVBoxLayout* scan_layout = nullptr;
  QTableWidget* pos_table = nullptr;
  QLabel* lbl_unmanaged = nullptr;
  std::vector<std::string> _pos_cols;
  QTextEdit* lbl_log = nullptr;
  QTableWidget* recent_table = nullptr;
  std::vector<std::string> _rec_cols;
  QFrame* _toast = nullptr;
  QLabel* _toast_title = nullptr;
  QLabel* _toast_body = nullptr;
  QTimer* _toast_timer = nullptr;
  // (symbol, status) of the cards shown, null for a missing key; unset before the first update.
  std::optional<common::json> _last_scan_key;

 signals:
  void log_line_added(const QString& text, const QString& colour);
  void toast_shown(const QString& title, const QString& body, const QString& colour);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* kpi_widget(const std::string& key, const char* val_attr, const QString& val_init, const QString& colour);
  QWidget* sidebar_card(const common::json& entry, const std::string& quote);
  void place_toast();
  void show_positions_header();
  // Sizes the positions columns to their texts within the table's width (wrapping columns
  // give room first; the symbol and the figures are never cut).
  void fit_position_columns();
  bool eventFilter(QObject* watched, QEvent* event) override;

  CloseCallback _close_cb;
  bool close_enabled_ = true;
  bool prices_stale_ = false;
  int unmanaged_ = 0;
  std::map<std::string, double> shown_vol_;
  std::shared_ptr<common::Clock> clock_;
};

}  // namespace app
