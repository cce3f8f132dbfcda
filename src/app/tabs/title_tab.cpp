/*
 * Lays out a tab page headed by a translated title.
 */
#include "app/tabs/title_tab.h"

#include "appcore/control_styles.h"
#include "i18n/i18n.h"

namespace app {

// The stretch takes up the spare height, which keeps the title at the top.
TitleTab::TitleTab(std::string title_key, QWidget* parent) : QWidget(parent), key_(std::move(title_key)) {
  layout_ = new QVBoxLayout(this);
  title_ = new QLabel(this);
  title_->setStyleSheet(QString::fromUtf8(appcore::styles::kTabTitle.data(), static_cast<qsizetype>(appcore::styles::kTabTitle.size())));
  layout_->addWidget(title_);
  layout_->addStretch(1);
  retranslate_title();
}

// After a language change the label keeps its old text until this runs.
void TitleTab::retranslate_title() { title_->setText(QString::fromStdString(i18n::t(key_))); }

}  // namespace app
