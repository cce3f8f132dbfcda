#include "app/focus_ring.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>

#include "appcore/constants.h"

namespace app {

namespace {
constexpr int kRingWidth = 2;
constexpr int kRingGap = 2;  // between the control's edge and the ring

// Scrolls every page and table that holds `w` so that it is in view: a control placed in a
// table cell (a row's button) by its row, any other by its place on the page.
void bring_into_view(QWidget* w) {
  QWidget* inner = w;
  for (QWidget* p = w->parentWidget(); p && !p->isWindow(); inner = p, p = p->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
    if (!area || area->viewport() != p) continue;
    if (auto* view = qobject_cast<QAbstractItemView*>(area)) {
      const QModelIndex at = view->indexAt(inner->geometry().center());
      if (at.isValid()) view->scrollTo(at);
    } else if (auto* page = qobject_cast<QScrollArea*>(area)) {
      page->ensureWidgetVisible(w, 16, 16);
    }
  }
}

// The part of `host` where `t` can be seen: each scrolled view it sits in cuts it at its edges,
// so the ring of a control half scrolled away never lies over the bar above the page.
QRegion visible_area(QWidget* t, QWidget* host) {
  QRect area = host->rect();
  for (QWidget* p = t->parentWidget(); p && p != host; p = p->parentWidget()) {
    auto* scroller = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
    if (scroller && scroller->viewport() == p) area &= QRect(p->mapTo(host, QPoint(0, 0)), p->size());
  }
  return area;
}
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
  if (now) bring_into_view(now);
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
  const QRect ring = r.adjusted(-pad, -pad, pad, pad);
  const QRegion shown = visible_area(t, host).intersected(ring);
  if (shown.isEmpty()) {
    frame_->hide();
    return;
  }
  frame_->setGeometry(ring);
  frame_->setMask(shown.translated(-ring.topLeft()));
  frame_->raise();
  frame_->show();
  if (!follow_timer_->isActive()) follow_timer_->start();
}

}  // namespace app
