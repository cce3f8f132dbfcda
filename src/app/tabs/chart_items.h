#pragma once
// Small drawing items of the charts: a note anchored at a data point (optionally with an
// arrow from its text), the hover box and a legend box. They follow the plot when it resizes.
#include <QBrush>
#include <QFont>
#include <QGraphicsItem>
#include <QPen>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <vector>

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
  // `keep_clear`: an item the box must not cover (the legend), or none.
  HoverBox(QChart* chart, QAbstractSeries* series, QPointF anchor, const QString& text,
           const QGraphicsItem* keep_clear = nullptr);
  void reposition();
  // The box in the chart's coordinates.
  QRectF box_in_chart() const { return mapRectToParent(rect_); }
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
  const QGraphicsItem* keep_clear_;
};

// A legend inside the plot area's upper left corner: one entry per line, in the given order.
class ChartLegend : public QGraphicsItem {
 public:
  struct Entry {
    QString text;
    QPen pen;       // a line entry
    QBrush fill;    // an area entry when the pen is NoPen
  };
  ChartLegend(QChart* chart, std::vector<Entry> entries, int font_px);
  void reposition();
  QRectF boundingRect() const override { return rect_.adjusted(-1, -1, 1, 1); }
  void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;
  QStringList texts() const;
  // The box in the chart's coordinates.
  QRectF box_in_chart() const { return mapRectToParent(rect_); }

 private:
  QChart* chart_;
  std::vector<Entry> entries_;
  QFont font_;
  QRectF rect_;
};

}  // namespace app
