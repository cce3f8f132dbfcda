#include "app/connection_popup.h"

#include <cmath>

#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "appcore/status_text.h"
#include "i18n/i18n.h"

namespace app {

namespace {
QString tq(const char* key) { return QString::fromStdString(i18n::t(key)); }
}  // namespace

_ConnectionLostPopup::_ConnectionLostPopup(QWidget* parent, double lost_since_ts, std::shared_ptr<common::Clock> clock)
    : QDialog(parent), _lost_since(lost_since_ts), clock_(std::move(clock)) {
  setWindowTitle(tq("conn.title"));
  setFixedWidth(380);
  setStyleSheet("QDialog { background:#0b0e11; }");
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(14);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* header = new QLabel(tq("conn.header"), this);
  header->setStyleSheet("color:#ff3b5c; font-size:16px; font-weight:bold;");
  auto* info = new QLabel(tq("conn.info"), this);
  info->setWordWrap(true);
  info->setStyleSheet("color:#9ba3ae; font-size:12px;");
  _duration_lbl = new QLabel(this);
  _duration_lbl->setAlignment(Qt::AlignCenter);
  _duration_lbl->setStyleSheet(
      "color:#eaecef; font-size:22px; font-weight:bold; background:#161a1e; border:1px solid #ff3b5c; "
      "border-radius:6px; padding:14px;");
  auto* btn_close = new QPushButton(tq("conn.close"), this);
  btn_close->setStyleSheet(
      "QPushButton { background:#1e2329; color:#9ba3ae; border:none; border-radius:4px; padding:8px 16px; "
      "font-size:12px; } QPushButton:hover { background:#2b3139; color:#eaecef; }");
  connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
  layout->addWidget(header);
  layout->addWidget(info);
  layout->addWidget(_duration_lbl);
  layout->addWidget(btn_close);
  _self_timer = new QTimer(this);
  connect(_self_timer, &QTimer::timeout, this, &_ConnectionLostPopup::_tick);
  _self_timer->start(1000);
  _tick();
}

void _ConnectionLostPopup::update_duration(double lost_since_ts) {
  _lost_since = lost_since_ts;
  const double elapsed = std::max(0.0, std::trunc(clock_->epoch() - lost_since_ts));
  _duration_lbl->setText(QString::fromStdString(appcore::outage_text(static_cast<long long>(elapsed))));
}

void _ConnectionLostPopup::_tick() { update_duration(_lost_since); }

void _ConnectionLostPopup::closeEvent(QCloseEvent* event) {
  if (_self_timer) _self_timer->stop();
  QDialog::closeEvent(event);
}

}  // namespace app
