#pragma once
#include <QTextEdit>

#include "app/tabs/title_tab.h"

namespace app {

class MaintenanceTab : public TitleTab {
  Q_OBJECT
 public:
  explicit MaintenanceTab(QWidget* parent = nullptr);
  // Every engine log line, unfiltered; the main window fills it.
  QTextEdit* debug_log = nullptr;
};

}  // namespace app
