#include "app/connection_popup.h"

#include <cmath>

#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "appcore/control_styles.h"
#include "appcore/status_text.h"
#include "i18n/i18n.h"

namespace app {

namespace {
QString tq(const char* key) { return QString::fromStdString(i18n::t(key)); }
}  // namespace

ConnectionLostPopup::ConnectionLostPopup(QWidget* parent, double lost_since_ts, std::shared_ptr<common::Clock> clock)
    : QDialog(parent), _lost_since(lost_since_ts), clock_(std::move(clock)) {
  setWindowTitle(tq("conn.title"));
  setFixedWidth(380);
  setStyleSheet(QString::fromUtf8(appcore::styles::kPopupDialog.data(), static_cast<qsizetype>(appcore::styles::kPopupDialog.size())));
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(14);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* header = new QLabel(tq("conn.header"), this);
  header->setStyleSheet(QString::fromUtf8(appcore::styles::kPopupHeader.data(), static_cast<qsizetype>(appcore::styles::kPopupHeader.size())));
  auto* info = new QLabel(tq("conn.info"), this);
  info->setWordWrap(true);
  info->setStyleSheet(QString::fromUtf8(appcore::styles::kPopupInfo.data(), static_cast<qsizetype>(appcore::styles::kPopupInfo.size())));
  _duration_lbl = new QLabel(this);
  _duration_lbl->setAlignment(Qt::AlignCenter);
  _duration_lbl->setStyleSheet(QString::fromUtf8(appcore::styles::kPopupDuration.data(), static_cast<qsizetype>(appcore::styles::kPopupDuration.size())));
  auto* btn_close = new QPushButton(tq("conn.close"), this);
  btn_close->setStyleSheet(QString::fromUtf8(appcore::styles::kPopupClose.data(), static_cast<qsizetype>(appcore::styles::kPopupClose.size())));
  connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
  layout->addWidget(header);
  layout->addWidget(info);
  layout->addWidget(_duration_lbl);
  layout->addWidget(btn_close);
  _self_timer = new QTimer(this);
  connect(_self_timer, &QTimer::timeout, this, &ConnectionLostPopup::_tick);
  _self_timer->start(1000);
  _tick();
}

void ConnectionLostPopup::update_duration(double lost_since_ts) {
  _lost_since = lost_since_ts;
  const double elapsed = std::max(0.0, std::trunc(clock_->epoch() - lost_since_ts));
  _duration_lbl->setText(QString::fromStdString(appcore::outage_text(static_cast<long long>(elapsed))));
}

void ConnectionLostPopup::_tick() { update_duration(_lost_since); }

void ConnectionLostPopup::closeEvent(QCloseEvent* event) {
  if (_self_timer) _self_timer->stop();
  QDialog::closeEvent(event);
}

}  // namespace app
