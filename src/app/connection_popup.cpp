/*
 * Builds the notice and keeps its elapsed time current. The owner may push a new start time
 * through update_duration; a one-second timer calls the same method with the stored time, so the
 * figure moves on between pushes. The constructor goes through these methods too, so the notice is
 * complete when first shown.
 */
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
QString tq(const char* key, const i18n::Values& v = {}) { return QString::fromStdString(i18n::t(key, v)); }
}  // namespace

ConnectionLostPopup::ConnectionLostPopup(QWidget* parent, double lost_since_ts, std::shared_ptr<common::Clock> clock,
                                         bool no_network)
    : QDialog(parent), _lost_since(lost_since_ts), clock_(std::move(clock)) {
  setWindowTitle(tq("conn.title"));
  setFixedWidth(380);
  setStyleSheet(QString::fromUtf8(appcore::styles::kPopupDialog.data(), static_cast<qsizetype>(appcore::styles::kPopupDialog.size())));
  // setWindowFlags replaces the whole set, so Qt::Dialog has to be given again; without it the
  // notice would be drawn as a plain child inside its parent.
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(14);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* header = _header_lbl = new QLabel(this);
  header->setWordWrap(true);
  header->setStyleSheet(QString::fromUtf8(appcore::styles::kPopupHeader.data(), static_cast<qsizetype>(appcore::styles::kPopupHeader.size())));
  auto* info = new QLabel(tq("conn.info"), this);
  info->setWordWrap(true);
  info->setStyleSheet(QString::fromUtf8(appcore::styles::kPopupInfo.data(), static_cast<qsizetype>(appcore::styles::kPopupInfo.size())));
  _elapsed_caption = new QLabel(tq("conn.elapsed"), this);
  _elapsed_caption->setStyleSheet(QString::fromUtf8(appcore::styles::kPopupInfo.data(), static_cast<qsizetype>(appcore::styles::kPopupInfo.size())));
  _duration_lbl = new QLabel(this);
  _duration_lbl->setAlignment(Qt::AlignCenter);
  _elapsed_caption->setBuddy(_duration_lbl);
  _duration_lbl->setStyleSheet(QString::fromUtf8(appcore::styles::kPopupDuration.data(), static_cast<qsizetype>(appcore::styles::kPopupDuration.size())));
  btn_close = new QPushButton(tq("conn.close"), this);
  btn_close->setStyleSheet(QString::fromUtf8(appcore::styles::kPopupClose.data(), static_cast<qsizetype>(appcore::styles::kPopupClose.size())));
  connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
  layout->addWidget(header);
  layout->addWidget(info);
  layout->addWidget(_elapsed_caption);
  layout->addWidget(_duration_lbl);
  layout->addWidget(btn_close);
  _self_timer = new QTimer(this);
  connect(_self_timer, &QTimer::timeout, this, &ConnectionLostPopup::_tick);
  _self_timer->start(1000);
  // The header and duration labels were created empty; these two calls fill them, as the first
  // timer tick is a second away.
  set_cause(no_network);
  _tick();
}

void ConnectionLostPopup::set_cause(bool no_network) {
  _header_lbl->setText(no_network ? tq("conn.header") : tq("conn.header_exchange"));
}

void ConnectionLostPopup::update_duration(double lost_since_ts) {
  _lost_since = lost_since_ts;
  // Whole seconds, cut and not rounded: 59.9 seconds since the loss count as 59. A start time
  // ahead of the clock gives a negative difference, which is held at 0.
  const double elapsed = std::max(0.0, std::trunc(clock_->epoch() - lost_since_ts));
  _duration_lbl->setText(QString::fromStdString(appcore::outage_text(static_cast<long long>(elapsed))));
  // Read out with its caption, like the window's other figures.
  _duration_lbl->setAccessibleName(_elapsed_caption->text() + " " + _duration_lbl->text());
}

void ConnectionLostPopup::_tick() { update_duration(_lost_since); }

void ConnectionLostPopup::closeEvent(QCloseEvent* event) {
  // Closing hides the notice without deleting it, so the timer would go on ticking for a dialog
  // that is no longer seen.
  if (_self_timer) _self_timer->stop();
  QDialog::closeEvent(event);
}

}  // namespace app
