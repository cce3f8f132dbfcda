#pragma once
// The full log view: receives every log line; never shown as a tab.
#include <QString>
#include <QWidget>

namespace app {

class LogTab : public QWidget {
  Q_OBJECT
 public:
  explicit LogTab(QWidget* parent = nullptr) : QWidget(parent) {}
  void append(const QString& msg) { emit appended(msg); }

 signals:
  void appended(const QString& msg);
};

}  // namespace app
