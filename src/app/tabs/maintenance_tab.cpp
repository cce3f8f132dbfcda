#include "app/tabs/maintenance_tab.h"

namespace app {

MaintenanceTab::MaintenanceTab(QWidget* parent) : TitleTab("tab.maintenance", parent) {
  debug_log = new QTextEdit(this);
  debug_log->setReadOnly(true);
  debug_log->setFixedHeight(220);
  debug_log->setStyleSheet(
      "QTextEdit { background:#0b0e11; border:1px solid #1e2329; border-radius:4px; color:#4a6080; "
      "font-family:'Consolas', monospace; font-size:11px; }");
  layout_->insertWidget(1, debug_log);
}

}  // namespace app
