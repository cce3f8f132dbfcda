#pragma once
// Realised P&L by period for the dashboard's cards, and the rows of its table of the ten
// most recent closed trades.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/record_list.h"
#include "appcore/view_cell.h"
#include "common/json.h"

namespace appcore {

struct PnlPeriods {
  double today = 0.0;
  double week = 0.0;   // from this week's Monday on, with no upper bound
  double month = 0.0;
  double year = 0.0;
  double overall = 0.0;
};

// The Monday of the week of `day` ("YYYY-MM-DD"); empty when `day` is no such date.
std::string week_start(std::string_view day);

// `daily_pnl`: day "YYYY-MM-DD" -> P&L; `today` the local date. Days are compared as text.
// A value that is not a number counts 0.
PnlPeriods pnl_periods(const common::json& daily_pnl, double overall, std::string_view today);

// Closed trades per period, from the trades-per-day map ("YYYY-MM-DD" -> count) of the P&L
// history; the dashboard's five trade counters. Periods as for the P&L above: days compared as
// text, the week from this week's Monday on with no upper bound. A count that is not a number
// counts 0.
struct TradeCounts {
  long long today = 0;
  long long week = 0;
  long long month = 0;
  long long year = 0;
  long long overall = 0;
};
TradeCounts trade_counts(const common::json& trades_per_day, std::string_view today);

// A P&L figure as the cards show it: explicit sign, four decimals, no currency.
std::string pnl_text(double v);

inline constexpr std::size_t kRecentTradeRows = 10;

// Up to ten closed trade records of a PnL cache, newest `closed_at` first (stable for equal
// times, a missing time last), as their four cells: symbol, closed, P&L, source. A record
// whose `closed_at` is present but not text, or whose `pnl` is present but not a number, is
// left out.
std::vector<std::array<ViewCell, 4>> recent_trade_rows(const common::json& cache);
// The same of the records `trades`.
std::vector<std::array<ViewCell, 4>> recent_trade_rows_of(const RecordList& trades);

}  // namespace appcore
