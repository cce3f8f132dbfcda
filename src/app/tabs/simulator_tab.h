#pragma once
// The Insight tab: what the trading settings in force mean, without touching the account.
// Risk score, stress test, trade sizes, the DCA and take-profit tables, the journey of one
// simulated short with hover, and a growth forecast driven by four sliders. The figures
// come from appcore/insight_figures; this page only places them.
#include <QChart>
#include <QChartView>
#include <QFont>
#include <QGraphicsItem>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QScatterSeries>
#include <QScrollArea>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "appcore/insight_figures.h"

namespace app {

// A text box in a chart anchored at a data point, optionally with an arrow to it. It follows
// the plot area when the chart is resized (relayout).
class InsightNote : public QGraphicsItem {
 public:
  enum class Anchor { bottom_left, top_left, centre };
  InsightNote(QChart* chart, QString text, QPointF anchor, QPointF text_at, Anchor how, QColor colour, QColor face,
            double font_pt, bool bold, bool arrow);
  const QString& text() const { return text_; }
  void relayout();
  // Moves the text box by `by` pixels; the arrow keeps pointing at the anchor. Undone by relayout.
  void nudge(QPointF by);
  // The text box in the chart's coordinates.
  QRectF box() const { return box_; }
  QRectF boundingRect() const override { return bounds_; }
  void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;

 private:
  QChart* chart_;
  QString text_;
  QPointF anchor_, text_at_;
  Anchor how_;
  QColor colour_, face_;
  QFont font_;
  bool arrow_;
  QRectF box_, bounds_;
  QPointF anchor_px_;
};

// The journey chart's view: reports pointer motion inside the plot area in data
// coordinates, and the pointer leaving it.
class JourneyView : public QChartView {
  Q_OBJECT
 public:
  using QChartView::QChartView;

 signals:
  void hovered(QPointF value);
  void left();

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool inside_ = false;
};

class SimulatorTab : public QWidget {
  Q_OBJECT
 public:
  // The last known account balance; 0 when none is known.
  using BalanceSource = std::function<double()>;
  // Durations a test may shorten.
  struct Timings {
    int refresh_ms = 60000;
    int first_fill_ms = 500;
    int first_forecast_ms = 800;
  };

  SimulatorTab(BalanceSource balance, Timings timings, QWidget* parent = nullptr);
  explicit SimulatorTab(BalanceSource balance = {}, QWidget* parent = nullptr);

  // Reads the balance and the settings and rewrites every figure of the page.
  void refresh();
  // The same from a given snapshot.
  void show_snapshot(const appcore::insight::Snapshot& s);
  void _refresh_if_visible();
  // The journey's noise source (tests fix it).
  void set_uniform(appcore::insight::Uniform u) { uniform_ = std::move(u); }

  void _on_fc_slider();
  void _update_fc();
  // Pointer at `value` (data coordinates) inside the journey's plot area; leaving it.
  void _on_chart_hover(QPointF value);
  void _on_chart_leave();
  // Moves take-profit labels that would cover each other apart.
  void spread_tp_notes();
  appcore::insight::ViewLimits journey_view() const;

  static QWidget* _make_kpi(const QString& label, const QString& value);
  static void _set_kpi(QWidget* widget, const QString& text, const QString& color = "#eaecef");
  static QString kpi_text(QWidget* widget);

  QScrollArea* _scroll_area = nullptr;
  QVBoxLayout* _layout = nullptr;
  QLabel* lbl_score_num = nullptr;
  QLabel* lbl_score_label = nullptr;
  QProgressBar* risk_bar = nullptr;
  QLabel* lbl_risk_factors = nullptr;
  QLabel* lbl_risk_advice = nullptr;
  QLabel* lbl_stress_result = nullptr;
  QWidget* kpi_margin = nullptr;
  QWidget* kpi_pos = nullptr;
  QWidget* kpi_trigger = nullptr;
  QWidget* kpi_maxpos = nullptr;
  QTableWidget* dca_table = nullptr;
  QTableWidget* tp_table = nullptr;
  QChart* _chart = nullptr;
  JourneyView* _canvas = nullptr;
  QLabel* lbl_conclusie = nullptr;
  QWidget* fc_kpi_y1 = nullptr;
  QWidget* fc_kpi_y3 = nullptr;
  QWidget* fc_kpi_y5 = nullptr;
  QWidget* fc_kpi_needed = nullptr;
  QLabel* fc_milestones = nullptr;
  QLabel* fc_milestones_right = nullptr;
  QChart* _fc_chart = nullptr;
  QChartView* _fc_canvas = nullptr;
  QTimer* _timer = nullptr;

  // One slider row: the value is always position x step.
  struct SliderRow {
    QSlider* slider = nullptr;
    QLabel* label = nullptr;
    double step = 1;
    std::function<QString(double)> fmt;
    double value() const { return slider->value() * step; }
  };
  SliderRow fc_start, fc_rate, fc_exp, fc_extra;

  // What the journey drew, for the hover.
  struct TpLine {
    QLineSeries* line = nullptr;
    InsightNote* ann = nullptr;
    appcore::insight::JourneyTier info;
  };
  struct DcaLine {
    QLineSeries* line = nullptr;
    QScatterSeries* dot = nullptr;
    InsightNote* ann = nullptr;
    appcore::insight::JourneyLevel info;
  };
  std::vector<TpLine> _tp_lines;
  std::vector<DcaLine> _dca_lines;
  InsightNote* _tp_hover_ann = nullptr;
  InsightNote* _dca_hover_ann = nullptr;
  // The hover boxes' texts, "" when none shows.
  QString tp_hover_text() const;
  QString dca_hover_text() const;

 protected:
  // Opening the tab shows current figures rather than those of up to a minute ago.
  void showEvent(QShowEvent* event) override;

 private:
  void _calc_risk_score(const appcore::insight::RiskInputs& in);
  void _calc_stress_test(const appcore::insight::Snapshot& s, const appcore::insight::Derived& d);
  void fill_tables(const appcore::insight::Derived& d);
  void _draw_chart(const appcore::insight::Derived& d, const appcore::insight::Snapshot& s);
  void clear_journey();
  void draw_forecast(const appcore::insight::Forecast& f, const appcore::insight::ForecastInputs& in);
  QHBoxLayout* make_slider_row(const QString& label, double min_val, double max_val, double dflt, double step,
                               std::function<QString(double)> fmt, SliderRow& row);

  BalanceSource balance_;
  appcore::insight::Uniform uniform_;
  std::vector<InsightNote*> notes_;  // every note of the journey chart, deleted on redraw
  std::vector<QGraphicsItem*> fc_items_;
};

}  // namespace app
