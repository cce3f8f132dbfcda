#pragma once
// The history tab's figures: the year-by-month return calendar (each month and year on the
// balance at its start) and the day list grouped by month with its folded state.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/period_stats.h"
#include "appcore/view_cell.h"
#include "common/json.h"

namespace appcore {

using DayMap = std::map<std::string, double>;       // day key -> realised P&L
using CountMap = std::map<std::string, long long>;  // day key -> closed trades
using Collapsed = std::map<std::string, bool>;      // month key -> folded shut

// The maps of _pnl_calc as sorted maps. Throws when a value is no number.
DayMap day_map(const json& daily_pnl);
CountMap count_map(const json& trades_per_day);

// One calendar figure: the percent return (none when the base is unknown) and the P&L.
struct CalValue {
  std::optional<double> pct;
  double usd = 0.0;
};
struct CalendarRow {
  int year = 0;
  std::array<std::optional<CalValue>, 12> months;  // empty: no closing day that month
  CalValue total;
};

// The balance sources of one calendar refresh. `cur_bal`: the balance the window knows last
// (0 when none).
BeginBalanceContext calendar_context(const DayMap& daily, const StatsSources& src);
// One row per year with closing days, oldest first. Throws on a day key that is no date.
std::vector<CalendarRow> calendar_rows(const DayMap& daily, const BeginBalanceContext& ctx, double cur_bal);

// A calendar cell: "+12.3%\n+$46" in green or red; "—" in muted without a value; "—" over
// the P&L in muted when the base is unknown.
ViewCell cal_cell(const std::optional<CalValue>& v);

// The day list.
struct DayListRow {
  bool header = false;
  std::string month;  // YYYY-MM
  std::string day;    // YYYY-MM-DD of a day row
  std::array<ViewCell, 3> cells;
};
// `month_names`: the 12 full month names; `day_names`: Monday to Sunday. Every day from the
// first day with P&L to `today`, newest first, under a header per month; the days of a folded
// month are left out. Throws when the first day is no date (nothing is listed then).
std::vector<DayListRow> day_list_rows(const DayMap& daily, const CountMap& counts, const Collapsed& collapsed,
                                      std::string_view today, const std::array<std::string, 12>& month_names,
                                      const std::array<std::string, 7>& day_names);
// New months with P&L enter `collapsed`: the newest open, the older shut. Existing entries
// stay as they are.
void apply_default_collapse(Collapsed& collapsed, const DayMap& daily);

}  // namespace appcore
