#include "app/focus_ring.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>

#include "appcore/constants.h"

namespace app {

namespace {
constexpr int kRingWidth = 2;
constexpr int kRingGap = 2;  // between the control's edge and the ring
}  // namespace

FocusRingFrame::FocusRingFrame(QWidget* host) : QWidget(host) {
  setObjectName("focus_ring");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // The window's style sheet would paint a background over the control.
  setStyleSheet("background: transparent; border: none;");
}

void FocusRingFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(QString::fromUtf8(appcore::YELLOW.data(), static_cast<qsizetype>(appcore::YELLOW.size()))));
  pen.setWidth(kRingWidth);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const qreal half = kRingWidth / 2.0;
  p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 4, 4);
}

FocusRing::FocusRing(QObject* owner) : QObject(owner) {
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { on_focus(now); });
  follow_timer_ = new QTimer(this);
  follow_timer_->setInterval(150);
  connect(follow_timer_, &QTimer::timeout, this, &FocusRing::follow);
}

void FocusRing::on_focus(QWidget* now) {
  // Menus mark their own active entry; a window as a whole needs no ring.
  if (now && (qobject_cast<QMenu*>(now) || now->isWindow())) now = nullptr;
  target_ = now;
  follow();
}

void FocusRing::follow() {
  QWidget* t = target_.data();
  if (!t || !t->isVisible() || t->visibleRegion().isEmpty()) {
    if (frame_) frame_->hide();
    follow_timer_->stop();
    return;
  }
  QWidget* host = t->window();
  if (!frame_ || frame_->parentWidget() != host) {
    if (frame_) frame_->deleteLater();
    frame_ = new FocusRingFrame(host);
  }
  const int pad = kRingWidth + kRingGap;
  const QRect r(t->mapTo(host, QPoint(0, 0)), t->size());
  frame_->setGeometry(r.adjusted(-pad, -pad, pad, pad));
  frame_->raise();
  frame_->show();
  if (!follow_timer_->isActive()) follow_timer_->start();
}

}  // namespace app
