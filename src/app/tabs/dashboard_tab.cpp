#include "app/tabs/dashboard_tab.h"

#include "appcore/control_styles.h"
namespace app {

DashboardTab::DashboardTab(QWidget* parent) : TitleTab("tab.dashboard", parent) {
  lbl_scan_timer = new QLabel(this);
  lbl_scan_timer->setStyleSheet(QString::fromUtf8(appcore::styles::kScanTimer.data(), static_cast<qsizetype>(appcore::styles::kScanTimer.size())));
  layout_->insertWidget(1, lbl_scan_timer);
}

void DashboardTab::add_log_line(const QString& text, const QString& colour) { emit log_line_added(text, colour); }

void DashboardTab::show_toast(const QString& title, const QString& body, const QString& colour) {
  emit toast_shown(title, body, colour);
}

void DashboardTab::retranslate() { retranslate_title(); }

}  // namespace app
