#pragma once
#include <QLabel>
#include <QTextEdit>

#include "app/tabs/title_tab.h"

namespace app {

class MaintenanceTab : public TitleTab {
  Q_OBJECT
 public:
  explicit MaintenanceTab(QWidget* parent = nullptr);
  // Every engine log line, unfiltered; the main window fills it.
  QTextEdit* debug_log = nullptr;
  // The safe-mode section's live free-margin figure ("—" until the first statistics); null
  // while the tab has no safe-mode section.
  QLabel* safe_live_lbl = nullptr;
};

}  // namespace app
