/*
 * Draws notes, a hover box and a legend on top of a QChart as its child items. Each reposition()
 * turns chart coordinates into pixels and stores the rectangles that paint() then uses. The
 * constructors call it once; nothing here watches the chart, so the owner must call it again after
 * the axes, the size or the plot area change. Z values stack the notes lowest, then the legend,
 * then the hover box.
 */
#include "app/tabs/chart_items.h"

#include <QChart>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace app {

namespace {

// About 1.333, so 15 points become 20 px.
constexpr qreal kPointPx = 96.0 / 72.0;  // one typographic point in pixels

}  // namespace

ChartNote::ChartNote(QChart* chart, QAbstractSeries* series, QPointF anchor, const QString& text, QPointF offset,
                     const QColor& colour, int font_px, bool bold, bool arrow, qreal opacity)
    : QGraphicsItem(chart),
      chart_(chart),
      series_(series),
      anchor_(anchor),
      offset_(offset),
      text_(text),
      colour_(colour),
      arrow_(arrow) {
  font_.setPixelSize(font_px);
  font_.setBold(bold);
  setOpacity(opacity);
  setZValue(8);
  reposition();
}

void ChartNote::reposition() {
  // Must come before the rectangles behind boundingRect() change, or the scene keeps the old area
  // and may leave traces of it on screen.
  prepareGeometryChange();
  const QPointF a = chart_->mapToPosition(anchor_, series_);
  // The offset is in points with y upwards, while the scene's y runs down, hence the minus. An
  // offset of (6, 12) puts the text 8 px right of the anchor and 16 px above it.
  const QPointF t = a + QPointF(offset_.x() * kPointPx, -offset_.y() * kPointPx);
  setPos(t);
  // Kept relative to the item, because painting and the bounding rectangle use item coordinates.
  anchor_pos_ = a - t;
  QFontMetricsF fm(font_);
  const QRectF r = fm.boundingRect(text_);
  // The text's lower left corner stands at the offset point.
  text_rect_ = QRectF(QPointF(0, -r.height()), r.size());
}

QRectF ChartNote::boundingRect() const {
  // Includes the anchor because the arrow leaves the text's rectangle; the margin leaves room for
  // its head, 3.5 px to each side.
  return text_rect_.united(QRectF(anchor_pos_, QSizeF(1, 1))).adjusted(-6, -6, 6, 6);
}

void ChartNote::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) {
  p->setRenderHint(QPainter::Antialiasing);
  if (arrow_) {
    // Starts at the middle of the text's top edge when the anchor lies above the text, otherwise
    // at the bottom edge.
    const QPointF from(text_rect_.center().x(), anchor_pos_.y() < text_rect_.top() ? text_rect_.top() : text_rect_.bottom());
    QPen pen(colour_, 0.8);
    p->setPen(pen);
    p->drawLine(from, anchor_pos_);
    // Plain open head at the anchor.
    const QPointF d = anchor_pos_ - from;
    const qreal len = std::hypot(d.x(), d.y());
    // Avoids dividing by a length near zero.
    if (len > 1) {
      // u points along the line and n across it. For a line straight down, u is (0, 1) and n is
      // (-1, 0), so the arms end 7 px above the anchor and 3.5 px to either side.
      const QPointF u = d / len, n(-u.y(), u.x());
      p->drawLine(anchor_pos_, anchor_pos_ - u * 7 + n * 3.5);
      p->drawLine(anchor_pos_, anchor_pos_ - u * 7 - n * 3.5);
    }
  }
  p->setPen(colour_);
  p->setFont(font_);
  p->drawText(text_rect_, Qt::AlignLeft | Qt::AlignVCenter, text_);
}

// keep_clear is held as a plain pointer and read at each reposition(), so that item must still
// exist then.
HoverBox::HoverBox(QChart* chart, QAbstractSeries* series, QPointF anchor, const QString& text,
                   const QGraphicsItem* keep_clear)
    : QGraphicsItem(chart), chart_(chart), series_(series), anchor_(anchor), text_(text), keep_clear_(keep_clear) {
  font_.setPixelSize(static_cast<int>(std::lround(8 * kPointPx)));
  setZValue(10);
  setOpacity(0.95);
  reposition();
}

void HoverBox::reposition() {
  prepareGeometryChange();
  const QPointF a = chart_->mapToPosition(anchor_, series_);
  QFontMetricsF fm(font_);
  const QRectF r = fm.boundingRect(QRectF(0, 0, 400, 200), Qt::AlignLeft, text_);
  const qreal pad = 0.4 * font_.pixelSize();
  // Grows upwards from the origin: the item's position is the box's lower left corner.
  rect_ = QRectF(0, -(r.height() + 2 * pad), r.width() + 2 * pad, r.height() + 2 * pad);
  // Right of and above the point; where that covers the legend or leaves the plot, the box
  // turns to the other side of the point.
  const qreal off = 15 * kPointPx;
  const QRectF plot = chart_->plotArea();
  // Mapped into the chart's coordinates, which the plot area and the box's position share. A
  // hidden or absent item gives an empty rectangle, which intersects nothing.
  const QRectF avoid = keep_clear_ && keep_clear_->isVisible()
                           ? keep_clear_->mapRectToItem(chart_, keep_clear_->boundingRect())
                           : QRectF();
  // Tried in order: above right, above left, below right, below left. The lower two add the box's
  // height because the position is its bottom edge: with the point at y 100, off 20 and height 30
  // it is 150, so the box spans 120 to 150.
  const QPointF corners[] = {a + QPointF(off, -off), a + QPointF(-off - rect_.width(), -off),
                             a + QPointF(off, off + rect_.height()), a + QPointF(-off - rect_.width(), off + rect_.height())};
  // Stays the choice when no corner fits.
  QPointF best = corners[0];
  for (const QPointF& c : corners) {
    const QRectF at = rect_.translated(c);
    if (!at.intersects(avoid) && plot.contains(at)) {
      best = c;
      break;
    }
  }
  setPos(best);
}

QRectF HoverBox::boundingRect() const { return rect_.adjusted(-1, -1, 1, 1); }

void HoverBox::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) {
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(QPen(QColor("#2b3139"), 1));
  p->setBrush(QColor("#1e2329"));
  p->drawRoundedRect(rect_, 4, 4);
  p->setPen(QColor("#eaecef"));
  p->setFont(font_);
  const qreal pad = 0.4 * font_.pixelSize();
  p->drawText(rect_.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignTop, text_);
}

ChartLegend::ChartLegend(QChart* chart, std::vector<Entry> entries, int font_px)
    : QGraphicsItem(chart), chart_(chart), entries_(std::move(entries)) {
  font_.setPixelSize(font_px);
  setZValue(9);
  reposition();
}

namespace {
// Shared by reposition() and paint(), as the measured frame must match what is drawn.
constexpr qreal kSwatch = 18, kGap = 5, kPad = 5;
}  // namespace

void ChartLegend::reposition() {
  prepareGeometryChange();
  QFontMetricsF fm(font_);
  qreal text_w = 0;
  for (const auto& e : entries_) text_w = std::max(text_w, fm.horizontalAdvance(e.text));
  // paint() computes the same row height; change both together, or the rows no longer fill the
  // frame.
  const qreal row = fm.height() + 2;
  rect_ = QRectF(0, 0, kPad * 2 + kSwatch + kGap + text_w, kPad * 2 + row * static_cast<qreal>(entries_.size()));
  setPos(chart_->plotArea().topLeft() + QPointF(6, 6));
}

void ChartLegend::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) {
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(QPen(QColor("#2b3139"), 1));
  p->setBrush(QColor("#1e2329"));
  p->drawRoundedRect(rect_, 3, 3);
  p->setFont(font_);
  QFontMetricsF fm(font_);
  const qreal row = fm.height() + 2;
  qreal y = kPad;
  for (const auto& e : entries_) {
    const qreal mid = y + row / 2;
    // An entry without a pen shows a filled block, the others a sample of their line.
    if (e.pen.style() == Qt::NoPen) {
      p->setPen(Qt::NoPen);
      p->setBrush(e.fill);
      p->drawRect(QRectF(kPad, mid - 4, kSwatch, 8));
    } else {
      p->setPen(e.pen);
      p->drawLine(QPointF(kPad, mid), QPointF(kPad + kSwatch, mid));
    }
    p->setPen(QColor("#9ba3ae"));
    // AlignAbsolute keeps the text beside its swatch in right-to-left layouts too, where AlignLeft
    // alone would be mirrored.
    p->drawText(QRectF(kPad + kSwatch + kGap, y, rect_.width(), row), Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter,
                e.text);
    y += row;
  }
}

QStringList ChartLegend::texts() const {
  QStringList out;
  for (const auto& e : entries_) out << e.text;
  return out;
}

}  // namespace app
