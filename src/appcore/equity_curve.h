#pragma once
// The equity curve of the statistics tab: its series (from the equity history, or rebuilt
// from the closed trades), the running peak and drawdowns, the headline figures and their
// texts, the daily P&L bars, the thinning of long series for drawing and the hover lookup.
// Times are the clock values as written in the files, in seconds (see wall_time.h).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "appcore/record_list.h"
#include "appcore/snapshot_list.h"
#include "common/json.h"

namespace appcore {

using json = common::json;

struct EquityCurve {
  std::vector<long long> t;  // wall-clock seconds of each point
  std::vector<double> equity;
  std::vector<double> peaks;
  std::vector<double> dd_abs;  // equity - peak, never positive
  std::vector<double> dd_pct;  // the same in percent of the peak; 0 where the peak is not > 0
  double start_bal = 0.0;
  bool from_snapshots = false;
};

enum class CurveSource {
  curve,            // a curve to draw
  not_enough_data,  // fewer than two snapshots and fewer than two trades
  nothing,          // trades without a readable close time: leave the tab as it is
  failed,           // `error` tells why; the tab keeps what it showed
};

struct CurveBuild {
  CurveSource source = CurveSource::nothing;
  EquityCurve curve;
  std::string error;
};

// `snapshots`: the equity history in stored order; `trades`: the PnL cache's trades;
// `balance`: the account balance the trade curve ends at.
CurveBuild build_equity_curve(const SnapshotList& snapshots, const RecordList& trades, double balance);

struct CurveHeadline {
  double last_eq = 0.0;
  double peak_val = 0.0;
  double max_dd_abs = 0.0;
  double max_dd_pct = 0.0;
  double cur_dd_abs = 0.0;
  double cur_dd_pct = 0.0;
  double ret_pct = 0.0;
  long long n_days = 1;
  double avg_day = 0.0;
  size_t dd_idx = 0;  // first point at the deepest percent drawdown
  std::optional<double> rec_days;
  bool multi_day = false;  // more than one whole day from first to last point
};
CurveHeadline curve_headline(const EquityCurve& c);

// Text and style sheet of one headline label.
struct LabelFace {
  std::string text;
  std::string style;
};
struct HeadlineFaces {
  LabelFace current, peak, ret, period, avgdaily, maxdd, curdd, recovery;
};
HeadlineFaces headline_faces(const EquityCurve& c, const CurveHeadline& h);

// Colours of the charts.
inline constexpr const char* CHART_GREEN = "#00ff9f";
inline constexpr const char* CHART_RED = "#f6465d";

// One bar per day with closed trades, ascending; empty when there are fewer than two trades
// or no trade has a day. Throws when a P&L is no number.
struct DayBar {
  long long day = 0;  // day number (days since 1970-01-01)
  double pnl = 0.0;
};
std::vector<DayBar> daily_bars(const RecordList& trades);

// Indices of the points to draw across `columns` pixel columns of the time axis `t`: per
// column the lowest and the highest value, so the shape and every extreme (the deepest
// drawdown too) survive; the first and the last point always. At most 2 x `columns` + 2
// indices, ascending; all of them when the series is no longer than that.
std::vector<size_t> thin_by_column(const std::vector<long long>& t, const std::vector<double>& values, size_t columns);

// The point nearest to `x` on an ascending axis `xs`; on a tie the earlier one. xs not empty.
size_t nearest_point(const std::vector<double>& xs, double x);

// The hover box: "%d-%m %H:%M\nEquity: $x.xx\nDD: y.y%".
std::string hover_text(long long t, double equity, double dd_pct);

// "%d-%m" or "%H:%M" of a wall-clock time.
std::string wall_text(long long t, bool day_month);

}  // namespace appcore
