#pragma once
// Small drawing items of the charts: a note anchored at a data point (optionally with an
// arrow from its text), and the hover box. Both follow their anchor when the plot resizes.
#include <QBrush>
#include <QFont>
#include <QGraphicsItem>
#include <QPen>
#include <QPointF>
#include <QString>

class QChart;
class QAbstractSeries;

namespace app {

class ChartNote : public QGraphicsItem {
 public:
  // `offset`: from the anchor to the text, in points (x right, y up).
  ChartNote(QChart* chart, QAbstractSeries* series, QPointF anchor, const QString& text, QPointF offset,
            const QColor& colour, int font_px, bool bold, bool arrow, qreal opacity = 1.0);
  void reposition();
  QRectF boundingRect() const override;
  void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;
  QString text() const { return text_; }

 private:
  QChart* chart_;
  QAbstractSeries* series_;
  QPointF anchor_, offset_;
  QString text_;
  QColor colour_;
  QFont font_;
  bool arrow_;
  QPointF anchor_pos_;  // anchor in item coordinates
  QRectF text_rect_;
};

class HoverBox : public QGraphicsItem {
 public:
  HoverBox(QChart* chart, QAbstractSeries* series, QPointF anchor, const QString& text);
  void reposition();
  QRectF boundingRect() const override;
  void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;
  QString text() const { return text_; }

 private:
  QChart* chart_;
  QAbstractSeries* series_;
  QPointF anchor_;
  QString text_;
  QFont font_;
  QRectF rect_;
};

}  // namespace app
