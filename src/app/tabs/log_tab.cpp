/*
 * Each message is stamped with the clock's local time, turned into HTML and appended to a
 * read-only view that follows its end; listeners of appended() get the plain message instead.
 */
#include "app/tabs/log_tab.h"

#include <QFont>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include "appcore/log_view_lines.h"
#include "common/isotime.h"
#include "i18n/i18n.h"

namespace app {

LogTab::LogTab(QWidget* parent) : QWidget(parent), clock_(common::clock_ptr()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(8);
  auto* row = new QHBoxLayout();
  btn_clear = new QPushButton(QString::fromStdString(i18n::t("log.clear_btn")), this);
  btn_clear->setMaximumWidth(100);
  row->addWidget(btn_clear);
  row->addStretch();
  layout->addLayout(row);
  log_view = new QTextEdit(this);
  log_view->setReadOnly(true);
  log_view->setFont(QFont("Consolas", 12));
  // Past this many blocks the document drops its oldest ones by itself, so append needs no
  // trimming.
  log_view->document()->setMaximumBlockCount(appcore::kFullLogLines);
  layout->addWidget(log_view);
  connect(btn_clear, &QPushButton::clicked, this, &LogTab::clear);
}

void LogTab::append(const QString& msg) {
  const std::string ts = common::format_local(clock_->now(), "%H:%M:%S");
  log_view->append(QString::fromStdString(appcore::full_log_html(ts, msg.toStdString())));
  log_view->verticalScrollBar()->setValue(log_view->verticalScrollBar()->maximum());
  emit appended(msg);
}

void LogTab::clear() { log_view->clear(); }

}  // namespace app
