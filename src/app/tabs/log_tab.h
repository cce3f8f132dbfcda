#pragma once
// The full log view: every engine line and the window's own lines, newest 100, coloured by
// what they are about. Held by the main window, never shown as a tab.
#include <memory>

#include <QPushButton>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include "common/clock.h"

namespace app {

class LogTab : public QWidget {
  Q_OBJECT
 public:
  explicit LogTab(QWidget* parent = nullptr);

  void set_clock(std::shared_ptr<common::Clock> clock) { clock_ = std::move(clock); }

  void append(const QString& msg);
  void clear();

  QPushButton* btn_clear = nullptr;
  QTextEdit* log_view = nullptr;

 signals:
  void appended(const QString& msg);

 private:
  std::shared_ptr<common::Clock> clock_;
};

}  // namespace app
