/*
 * Turns realised P&L per day into two tables: a year-by-month calendar of returns and a day list
 * grouped by month. JSON is first turned into sorted maps, and the date keys put the year first,
 * so map order and plain string comparison are both chronological. The calendar divides each
 * period's P&L by the balance at its start, which comes from a context built on the same day map.
 * The day list works from the maps alone, with a fold state that the caller keeps and the default
 * collapse fills in. Nothing is stored here between calls.
 */
#include "appcore/history_calendar.h"

#include <stdexcept>

#include "appcore/constants.h"
#include "appcore/control_styles.h"
#include "appcore/log_classifier.h"
#include "appcore/wall_time.h"
#include "common/numbers.h"

namespace appcore {

// Anything but a JSON object gives an empty map, which later reads as no closing days.
DayMap day_map(const json& daily_pnl) {
  DayMap out;
  if (daily_pnl.is_object())
    for (auto it = daily_pnl.begin(); it != daily_pnl.end(); ++it) out[it.key()] += figure_number(it.value());
  return out;
}

CountMap count_map(const json& trades_per_day) {
  CountMap out;
  // The cast drops a fraction, so 2.9 counts as 2.
  if (trades_per_day.is_object())
    for (auto it = trades_per_day.begin(); it != trades_per_day.end(); ++it)
      out[it.key()] += static_cast<long long>(figure_number(it.value()));
  return out;
}

BeginBalanceContext calendar_context(const DayMap& daily, const StatsSources& src) {
  // The day map stands in for the trade list: one record per day.
  json cache = {{"trades", json::array()}};
  json& trades = cache["trades"];
  for (const auto& [day, pnl] : daily) trades.push_back({{"closed_at", day}, {"pnl", pnl}});
  BeginBalanceContext ctx = build_begin_context(cache, src);
  ctx.trades = std::move(trades);  // its own: `cache` goes now
  return ctx;
}

namespace {

// Reads n decimal digits from pos: "2024-03-07" with pos 5 and n 2 gives 3. Only those characters
// are checked, and a bad key throws instead of landing in a wrong month.
int key_number(const std::string& key, size_t pos, size_t n) {
  if (key.size() < pos + n) throw std::invalid_argument("day key too short: " + key);
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (key[i] < '0' || key[i] > '9') throw std::invalid_argument("day key is no date: " + key);
    v = v * 10 + (key[i] - '0');
  }
  return v;
}

// A day's or month's P&L: a loss too small for four decimals keeps its minus, so the sign
// agrees with the red it is shown in; only a zero (of either sign) reads "+0.0000".
std::string pnl_usdt(double p) {
  if (p < 0.0) return common::fixed(p, 4) + " USDT";
  return "+" + common::fixed(p == 0.0 ? 0.0 : p, 4) + " USDT";
}

}  // namespace

std::vector<CalendarRow> calendar_rows(const DayMap& daily, const BeginBalanceContext& ctx, double cur_bal) {
  double cum_total = 0.0;
  for (const auto& [d, p] : daily) cum_total += p;
  // Nested sorted maps give the rows oldest year first and hold only months with at least one day
  // key.
  std::map<int, std::map<int, double>> monthly;
  for (const auto& [d, p] : daily) {
    const int m = key_number(d, 5, 2);
    if (m < 1 || m > 12) throw std::invalid_argument("day key is no date: " + d);
    monthly[key_number(d, 0, 4)][m] += p;
  }
  // The balance at `start`: the stable value, the snapshots, or the balance now less what
  // was realised since; none when only a floor would remain.
  auto begin_of = [&](const std::string& start, double cum_before) -> std::optional<double> {
    auto stable = ctx._stable_begin_balance(start);
    if (stable && *stable > 0.0) return stable;
    if (auto snap = ctx.snapshot_begin(start, ctx.trades)) return snap;
    if (cur_bal > 0.0) {
      // With 1000 now, 150 realised in total and 50 of it before `start`, 100 came since, so the
      // period began at 900.
      const double fb = cur_bal - (cum_total - cum_before);
      // A cent or less gives no base, which keeps this fallback from producing a division by zero
      // or an absurd percentage.
      if (fb > 0.01) return fb;
    }
    return std::nullopt;
  };
  auto pct_of = [](double pnl, std::optional<double> base) -> std::optional<double> {
    if (!base) return std::nullopt;
    // A P&L of 45 on a base of 900 gives 5.0.
    return common::round_to(pnl / *base * 100.0, 1);
  };
  std::vector<CalendarRow> rows;
  for (const auto& [year, months] : monthly) {
    CalendarRow row;
    row.year = year;
    const std::string y = std::to_string(year);
    double yr_total = 0.0, before_yr = 0.0;
    for (const auto& [m, p] : months) yr_total += p;
    for (const auto& [d, p] : daily)
      if (d.substr(0, 4) < y) before_yr += p;
    row.total = {pct_of(yr_total, begin_of(y + "-01-01", before_yr)), yr_total};
    for (const auto& [m, mo_pnl] : months) {
      // The zero before a one-digit month is needed because the days are compared with this as
      // text: "2024-03-01" sorts before "2024-10-01".
      const std::string first = y + (m < 10 ? "-0" : "-") + std::to_string(m) + "-01";
      double before_mo = 0.0;
      // Strictly before: P&L of the first day itself belongs to the month, not to its opening
      // balance.
      for (const auto& [d, p] : daily)
        if (d < first) before_mo += p;
      row.months[static_cast<size_t>(m - 1)] = CalValue{pct_of(mo_pnl, begin_of(first, before_mo)), mo_pnl};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

ViewCell cal_cell(const std::optional<CalValue>& v) {
  if (!v) return {"—", std::string(MUTED), {}};
  const double usd = v->usd == 0.0 ? 0.0 : v->usd;  // no "$-0" for a minus zero
  // A loss carries its minus after the dollar sign, as in "$-46".
  const std::string usd_line = (usd >= 0 ? "+$" : "$") + common::fixed(usd, 0);
  if (!v->pct) return {"—\n" + usd_line, std::string(MUTED), {}};
  const double pct = *v->pct;
  return {signed_pct(pct, 1) + "%\n" + usd_line, std::string(pct >= 0 ? GREEN : RED), {}};
}

std::vector<DayListRow> day_list_rows(const DayMap& daily, const CountMap& counts, const Collapsed& collapsed,
                                      std::string_view today_text, const std::array<std::string, 12>& month_names,
                                      const std::array<std::string, 7>& day_names) {
  const std::string today(today_text.substr(0, 10));
  const auto last = day_number(today);
  if (!last) throw std::invalid_argument("today is no date");
  // Without any P&L the list runs from today to today, so it still has one month header and one
  // day.
  const std::string first_key = daily.empty() ? today : daily.begin()->first;
  const auto first = day_number(first_key);
  if (!first || first_key.size() != 10) throw std::invalid_argument("first day is no date: " + first_key);

  std::vector<DayListRow> rows;
  auto pnl_of = [&](const std::string& d) {
    auto it = daily.find(d);
    return it == daily.end() ? 0.0 : it->second;
  };
  auto count_of = [&](const std::string& d) {
    auto it = counts.find(d);
    return it == counts.end() ? 0LL : it->second;
  };
  const std::string white = "#eaecef", muted(MUTED);
  // No step here: the inner loop lowers n. `month` comes from n itself, so each pass takes at
  // least one day and the loop ends. A first day after today gives an empty list.
  for (long long n = *last; n >= *first;) {
    const std::string month = civil_from_days(n).substr(0, 7);
    std::vector<std::string> days;
    for (; n >= *first; --n) {
      std::string d = civil_from_days(n);
      // Leaves before n is lowered, so this day opens the next month's group.
      if (d.compare(0, 7, month) != 0) break;
      days.push_back(std::move(d));
    }
    // Summed before the fold is looked at, so a shut month still shows its totals in the header.
    double mo_pnl = 0.0;
    long long mo_trades = 0;
    for (const auto& d : days) {
      mo_pnl += pnl_of(d);
      mo_trades += count_of(d);
    }
    auto fold = collapsed.find(month);
    // A month without an entry counts as open.
    const bool shut = fold != collapsed.end() && fold->second;
    const int mo = std::stoi(month.substr(5, 2));
    DayListRow h;
    h.header = true;
    h.month = month;
    h.cells[0] = {std::string("  ") + (shut ? "▶" : "▼") + "  " + month_names[static_cast<size_t>(mo - 1)] + " " +
                      month.substr(0, 4),
                  std::string(BLUE), {}};
    h.cells[1] = {std::to_string(mo_trades), muted, {}};
    h.cells[2] = {pnl_usdt(mo_pnl), std::string(mo_pnl >= 0 ? GREEN : RED), {}};
    rows.push_back(std::move(h));
    if (shut) continue;
    for (const auto& d : days) {
      const long long cnt = count_of(d);
      const double p = pnl_of(d);
      DayListRow r;
      r.month = month;
      r.day = d;
      // With the names "Thu" and "March", 2024-03-07 reads "Thu 7 Mar": stoi drops the leading
      // zero, and cutting by code points keeps a multi-byte letter whole.
      const std::string label = day_names[static_cast<size_t>(*weekday(d))] + " " + std::to_string(std::stoi(d.substr(8, 2))) +
                                " " + first_code_points(month_names[static_cast<size_t>(mo - 1)], 3);
      // The trade count alone decides between figures and dashes; the header's sum takes in the
      // P&L of every day either way.
      if (cnt > 0) {
        r.cells[0] = {label, white, {}};
        r.cells[1] = {std::to_string(cnt), white, {}};
        r.cells[2] = {pnl_usdt(p), std::string(styles::pnl_color(p)), {}};
      } else {
        r.cells[0] = {label, muted, {}};
        r.cells[1] = {"—", muted, {}};
        r.cells[2] = {"—", muted, {}};
      }
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

// Walks from the newest day back, so days of one month are adjacent and comparing with the
// previous month is enough. An empty `collapsed` with days in 2024-02 and 2024-03 gets 2024-03
// open and 2024-02 shut.
void apply_default_collapse(Collapsed& collapsed, const DayMap& daily) {
  bool newest = true;
  std::string prev;
  for (auto it = daily.rbegin(); it != daily.rend(); ++it) {
    const std::string month = it->first.substr(0, 7);
    if (month == prev) continue;
    prev = month;
    collapsed.emplace(month, !newest);  // an existing entry stays
    // Cleared even when the newest month already had an entry, so an older month added later still
    // enters shut.
    newest = false;
  }
}

}  // namespace appcore
