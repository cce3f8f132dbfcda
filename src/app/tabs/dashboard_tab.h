#pragma once
// First tab. The window writes its scan countdown, hands it live-log lines and toasts, and
// gives it the manual close of one position.
#include <functional>
#include <string>

#include <QLabel>
#include <QString>

#include "app/tabs/title_tab.h"

namespace app {

class DashboardTab : public TitleTab {
  Q_OBJECT
 public:
  using CloseCallback = std::function<void(const std::string& symbol, double vol)>;

  explicit DashboardTab(QWidget* parent = nullptr);

  QLabel* lbl_scan_timer = nullptr;

  void set_close_callback(CloseCallback cb) { close_cb_ = std::move(cb); }
  // One live-log line in `colour`.
  void add_log_line(const QString& text, const QString& colour);
  void show_toast(const QString& title, const QString& body, const QString& colour);
  void retranslate();

 signals:
  void log_line_added(const QString& text, const QString& colour);
  void toast_shown(const QString& title, const QString& body, const QString& colour);

 private:
  CloseCallback close_cb_;
};

}  // namespace app
