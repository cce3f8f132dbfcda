#pragma once
// The Help tab: a fixed page that explains every setting and feature, in the active
// language. Built once; it has no timers and no handlers.
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <vector>

namespace app {

class HelpTab : public QWidget {
  Q_OBJECT
 public:
  explicit HelpTab(QWidget* parent = nullptr);

  QScrollArea* scroll = nullptr;
};

}  // namespace app
