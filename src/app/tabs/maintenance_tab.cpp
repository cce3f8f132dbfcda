#include "app/tabs/maintenance_tab.h"

#include "appcore/control_styles.h"
namespace app {

MaintenanceTab::MaintenanceTab(QWidget* parent) : TitleTab("tab.maintenance", parent) {
  debug_log = new QTextEdit(this);
  debug_log->setReadOnly(true);
  debug_log->setFixedHeight(220);
  debug_log->setStyleSheet(QString::fromUtf8(appcore::styles::kDebugLog.data(), static_cast<qsizetype>(appcore::styles::kDebugLog.size())));
  layout_->insertWidget(1, debug_log);
}

}  // namespace app
