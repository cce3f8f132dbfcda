#pragma once
// Fifth tab: the statistics per period (today, week, month, year, overall), the equity curve
// with its drawdown panel and headline figures, and the daily P&L bars. The figures are
// computed off the window's thread (appcore/period_stats.h, appcore/equity_curve.h) and
// placed here by a queued call.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QChartView>
#include <QLabel>
#include <QList>
#include <QPointF>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QWidget>

#include "appcore/equity_curve.h"
#include "appcore/period_stats.h"
#include "appcore/pnl_book.h"
#include "common/json.h"

class QChart;
class QLineSeries;
class QAreaSeries;
class QDateTimeAxis;
class QValueAxis;
class QGraphicsSimpleTextItem;

namespace app {

class ChartLegend;
class ChartNote;
class HoverBox;

// A chart view that reports pointer moves.
class HoverChartView : public QChartView {
  Q_OBJECT
 public:
  using QChartView::QChartView;
 signals:
  void pointer_moved(QPointF pos);

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
};

class StatsTab : public QWidget {
  Q_OBJECT
 public:

  explicit StatsTab(QWidget* parent = nullptr);
  ~StatsTab() override;

  // Where the figures come from (tests hand in their own).
  void set_sources(appcore::StatsSources src) { sources_ = std::move(src); }

  // Starts a refresh with the history's book (shared, never copied) and the last known
  // balance; `wallet` gives the settled wallet balance for a first derivation of the starting
  // capital (run off the window's thread), which only a book read from the history allows. A
  // refresh asked for while one runs follows it with the latest inputs.
  void update(appcore::PnlBookPtr book, double balance = 0.0, std::function<double()> wallet = {});
  // The same with a PnL cache, read as the history's records are.
  void update(const common::json& cache, double balance = 0.0, std::function<double()> wallet = {});

  // The figures of one refresh, computed off the window's thread.
  struct Figures {
    std::vector<appcore::StatsRow> rows;
    std::string rows_error;  // the period rows could not be made
    appcore::CurveBuild curve;
    appcore::CurveHeadline headline;
    std::vector<double> xs;              // every curve point on the time axis (msecs)
    std::vector<size_t> eq_idx, dd_idx;  // the points drawn of the equity and the drawdown
    std::vector<appcore::DayBar> bars;
    bool bars_ok = false;
  };
  // `columns`: the pixels across the charts; no line is handed more points. `trades`: the
  // closed trades, or those of a PnL cache.
  static Figures compute(const appcore::RecordList& trades, double balance, const appcore::StatsSources& src,
                         int columns = 1200);
  static Figures compute(const common::json& cache, double balance, const appcore::StatsSources& src,
                         int columns = 1200);
  // Pixels across the equity panel's plot area, less a tenth (a default before it is laid
  // out).
  int plot_columns() const;
  // Places computed figures (window thread).
  void apply(const Figures& f);

  void _on_chart_toggle(bool checked);
  void _on_hover(QPointF pos);

  QTableWidget* table = nullptr;
  QLabel *lbl_eq_current = nullptr, *lbl_eq_peak = nullptr, *lbl_eq_return = nullptr, *lbl_eq_period = nullptr,
         *lbl_eq_avgdaily = nullptr;
  QLabel *lbl_eq_maxdd = nullptr, *lbl_eq_curdd = nullptr, *lbl_eq_recovery = nullptr;
  QPushButton* btn_chart_toggle = nullptr;
  QWidget* _canvas = nullptr;  // the equity figure: the two panels stacked
  HoverChartView* eq_view = nullptr;
  HoverChartView* dd_view = nullptr;
  QChart* _ax = nullptr;
  QChart* _ax_dd = nullptr;
  QChartView* _exp_canvas = nullptr;
  QChart* _exp_ax = nullptr;
  HoverBox* _hover_ann = nullptr;
  ChartLegend* legend = nullptr;  // the equity panel's legend
  QGraphicsSimpleTextItem* not_enough = nullptr;

  // The curve last drawn: every point, for the hover.
  std::vector<double> _eq_x;  // msecs of each point on the time axis
  std::vector<long long> _eq_dates;
  std::vector<double> _eq_equity, _eq_dd_pct;

  // Drawn series, for tests and the benchmark.
  QLineSeries* equity_line = nullptr;
  QLineSeries* peak_line = nullptr;
  QLineSeries* dd_line = nullptr;
  QAreaSeries* win_bars = nullptr;
  QAreaSeries* loss_bars = nullptr;
  std::vector<ChartNote*> notes;

  bool busy() const { return busy_; }
  // Most labelled ticks on the daily chart's time axis.
  static constexpr int kMaxDayTicks = 12;

 signals:
  // A refresh has been placed.
  void refreshed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_table();
  void fit_columns();
  void line_up_plots();
  void line_up_soon();
  void build_charts();
  void start_job();
  void draw_curve(const Figures& f);
  void draw_bars(const Figures& f);
  void clear_notes();

  appcore::StatsSources sources_;
  bool busy_ = false;
  bool line_up_pending_ = false;
  struct Pending {
    appcore::PnlBookPtr book;
    double balance = 0.0;
    std::function<double()> wallet;
  };
  std::optional<Pending> pending_;
  QLineSeries *start_line = nullptr, *area_low = nullptr, *dd_zero = nullptr, *dd_upper = nullptr;
  QAreaSeries *area_under = nullptr, *under_water = nullptr, *dd_area = nullptr;
  QLineSeries *bars_zero_line = nullptr;
  QDateTimeAxis *ax_x = nullptr, *dd_x = nullptr, *exp_x = nullptr;
  QValueAxis *ax_y = nullptr, *dd_y = nullptr, *exp_y = nullptr;
  QThreadPool jobs_;  // last: waits for a running job before the rest goes
};

}  // namespace app
