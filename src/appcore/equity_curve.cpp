/*
 * Turns the stored equity snapshots, or else the closed trades, into a curve and derives the
 * figures and texts shown with it. build_equity_curve picks the source, collects times and values,
 * and lets fill_peaks add the running peak and drawdowns. curve_headline reads those series and
 * headline_faces words its result, so the calls go in that order on the same curve. The daily bars
 * come straight from the trades, while thinning and point lookup work on plain vectors. No state
 * is kept between calls.
 */
#include "appcore/equity_curve.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <stdexcept>

#include "appcore/period_stats.h"
#include "appcore/wall_time.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace appcore {

namespace {

std::string text_member(const json& rec, const char* key) {
  if (!rec.is_object()) return {};
  auto it = rec.find(key);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fixed decimals without a minus on a value that rounds to zero.
std::string fixed_nz(double v, int decimals) {
  std::string s = common::fixed(v, decimals);
  // With one decimal -0.04 prints as "-0.0"; a text of nothing but minus, zeros and point loses
  // its sign, while "-0.1" keeps it.
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

// An ISO date-time to the second; a fraction or zone suffix is cut off.
std::optional<long long> stamp_seconds(std::string_view text) {
  // Nineteen characters cover "YYYY-MM-DDTHH:MM:SS"; a shorter text is passed on whole.
  return wall_seconds(text.substr(0, 19));
}

// Needs at least one point, since the peak starts at the first value. Equity 100, 120, 90 gives
// peaks 100, 120, 120, dd_abs 0, 0, -30 and dd_pct 0, 0, -25.
void fill_peaks(EquityCurve& c) {
  double peak = c.equity.front();
  const size_t n = c.equity.size();
  c.peaks.resize(n);
  c.dd_abs.resize(n);
  c.dd_pct.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (c.equity[i] > peak) peak = c.equity[i];
    c.peaks[i] = peak;
    c.dd_abs[i] = c.equity[i] - peak;
    c.dd_pct[i] = peak > 0 ? c.dd_abs[i] / peak * 100.0 : 0.0;
  }
}

}  // namespace

CurveBuild build_equity_curve(const SnapshotList& snapshots, const RecordList& trades, double balance) {
  CurveBuild out;
  try {
    EquityCurve& c = out.curve;
    if (snapshots.size() >= 2) {
      for (const SnapshotList::Snapshot s : snapshots) {
        // No object, no readable time or an equity that is no number (NaN; a missing one is 0):
        // not drawn.
        if (s.ts_kind == SnapshotList::TsKind::no_object) continue;
        auto t = stamp_seconds(s.ts);
        if (!t || std::isnan(s.equity)) continue;
        c.t.push_back(*t);
        c.equity.push_back(s.equity);
      }
      // Skipped snapshots can leave fewer than two points even though the list was long enough.
      // The trades are not tried as a fallback then.
      if (c.t.size() < 2) {
        out.source = CurveSource::failed;
        out.error = "Te weinig snapshots";
        out.curve = EquityCurve{};
        return out;
      }
      c.start_bal = c.equity.front();
      c.from_snapshots = true;
    } else {
      std::vector<const json*> sorted;
      for (const json& t : trades) sorted.push_back(&t);
      if (sorted.size() < 2) {
        out.source = CurveSource::not_enough_data;
        return out;
      }
      std::vector<std::string> keys;
      // A trade without a close day gets an empty key and so sorts ahead of the dated ones.
      for (const json* t : sorted) keys.push_back(record_day(*t, "closed_at").empty() ? "" : text_member(*t, "closed_at"));
      std::vector<size_t> order(sorted.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Comparing the stamps as text gives time order as long as they share one ISO layout. The
      // stable sort keeps trades with equal stamps in their stored order.
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
      double total = 0.0;
      for (const json* t : sorted) total += field_number(*t, "pnl");
      // Works back from the end: with a balance of 1000 and a total P&L of 50 the curve starts at
      // 950 and climbs back to 1000.
      c.start_bal = balance - total;
      double running = 0.0;
      for (size_t i : order) {
        running += field_number(*sorted[i], "pnl");
        auto ts = stamp_seconds(keys[i]);
        // The P&L was added before this skip, so a trade without a readable time draws no point
        // but still lifts or lowers the later ones.
        if (!ts) continue;
        c.t.push_back(*ts);
        c.equity.push_back(c.start_bal + running);
      }
      if (c.t.empty()) {
        out.source = CurveSource::nothing;
        return out;
      }
    }
    fill_peaks(c);
    out.source = CurveSource::curve;
  } catch (const std::exception& ex) {
    out.source = CurveSource::failed;
    out.error = ex.what();
    out.curve = EquityCurve{};
  }
  return out;
}

CurveHeadline curve_headline(const EquityCurve& c) {
  CurveHeadline h;
  if (c.equity.empty()) return h;
  const size_t n = c.equity.size();
  h.last_eq = c.equity.back();
  h.peak_val = *std::max_element(c.peaks.begin(), c.peaks.end());
  h.max_dd_abs = *std::min_element(c.dd_abs.begin(), c.dd_abs.end());
  h.max_dd_pct = *std::min_element(c.dd_pct.begin(), c.dd_pct.end());
  h.cur_dd_abs = c.dd_abs.back();
  h.cur_dd_pct = c.dd_pct.back();
  h.ret_pct = c.start_bal > 0 ? (h.last_eq - c.start_bal) / c.start_bal * 100.0 : 0.0;
  const long long span = c.t.back() - c.t.front();
  // Whole days, the rest dropped (floor, as a negative span would be).
  const long long whole = span >= 0 ? span / 86400 : -((-span + 86399) / 86400);
  // At least one day, so the daily average below never divides by zero.
  h.n_days = std::max(1LL, whole);
  h.avg_day = h.ret_pct / static_cast<double>(h.n_days);
  h.multi_day = n > 1 && whole > 1;
  // Exact comparison works because the minimum was copied from this same array. Without any
  // drawdown the minimum is 0 and the index is that of the first point at 0.
  for (size_t i = 0; i < n; ++i)
    if (c.dd_pct[i] == h.max_dd_pct) {
      h.dd_idx = i;
      break;
    }
  // Recovery means reaching the peak that stood at the deepest point. With a peak of 120 and a low
  // of 90, the first later equity of 120 or more ends it; if none follows, rec_days stays empty.
  const double peak_at = c.peaks[h.dd_idx];
  for (size_t j = h.dd_idx; j < n; ++j)
    if (c.equity[j] >= peak_at) {
      h.rec_days = static_cast<double>(c.t[j] - c.t[h.dd_idx]) / 86400.0;
      break;
    }
  return h;
}

HeadlineFaces headline_faces(const EquityCurve& c, const CurveHeadline& h) {
  const std::string green = CHART_GREEN, red = CHART_RED;
  const std::string ret_col = h.ret_pct >= 0 ? green : red;
  // Tests whether a value is present, not its size: 0.0 days counts as recovered.
  const std::string rec = h.rec_days ? i18n::t("stats.days", {{"v", common::fixed(*h.rec_days, 1)}})
                                     : i18n::t("stats.not_recovered");
  auto money = [](double v) { return common::fixed(v, 2); };
  HeadlineFaces f;
  f.current = {"Equity: $" + money(h.last_eq),
               "color:" + (h.last_eq >= c.start_bal ? green : red) + "; font-size:12px; font-weight:bold;"};
  f.peak = {"Peak: $" + money(h.peak_val), "color:#9ba3ae; font-size:12px;"};
  f.ret = {"Return: " + signed_pct(h.ret_pct, 1) + "%", "color:" + ret_col + "; font-size:13px; font-weight:bold;"};
  f.period = {i18n::t("stats.period_days", {{"n", h.n_days}}), "color:#9ba3ae; font-size:12px;"};
  f.avgdaily = {i18n::t("stats.avg_day", {{"v", signed_pct(h.avg_day, 1)}}),
                "color:" + ret_col + "; font-size:12px; font-weight:bold;"};
  f.maxdd = {"Max DD: " + fixed_nz(h.max_dd_pct, 1) + "%  ($" + money(h.max_dd_abs) + ")",
             "color:#f6465d; font-size:13px; font-weight:bold;"};
  // Losses of up to one cent below the peak still show green, so rounding noise does not turn the
  // label red.
  f.curdd = {"Current DD: " + fixed_nz(h.cur_dd_pct, 1) + "%  ($" + money(h.cur_dd_abs) + ")",
             "color:" + (h.cur_dd_abs < -0.01 ? red : green) + "; font-size:13px; font-weight:bold;"};
  f.recovery = {i18n::t("stats.recovery_line", {{"rec", rec}}), "color:#9ba3ae; font-size:12px;"};
  return f;
}

std::vector<DayBar> daily_bars(const RecordList& trades) {
  std::vector<DayBar> out;
  if (trades.size() < 2) return out;
  std::vector<std::pair<std::string, double>> days;  // kept sorted by day
  for (const json& t : trades) {
    const std::string d = record_day(t, "closed_at");
    if (d.empty()) continue;
    const double p = field_number(t, "pnl");
    // Finds the day's place by binary search, so the list stays sorted and holds one entry per
    // day. ISO days sort as text in calendar order.
    auto it = std::lower_bound(days.begin(), days.end(), d, [](const auto& e, const std::string& k) { return e.first < k; });
    if (it == days.end() || it->first != d) it = days.insert(it, {d, 0.0});
    it->second += p;
  }
  for (const auto& [d, p] : days) {
    auto n = day_number(d);
    if (!n) throw std::invalid_argument("unreadable day " + d);
    out.push_back({*n, p});
  }
  return out;
}

std::vector<size_t> thin_by_column(const std::vector<long long>& t, const std::vector<double>& values, size_t columns) {
  const size_t n = std::min(t.size(), values.size());
  std::vector<size_t> out;
  if (columns == 0) columns = 1;
  // The thinned result can hold two points per column plus both ends, so a series no longer than
  // that is returned whole.
  if (n <= 2 * columns + 2) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = i;
    return out;
  }
  const auto [tmin, tmax] = std::minmax_element(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
  const double t0 = static_cast<double>(*tmin), span = std::max(1.0, static_cast<double>(*tmax - *tmin));
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> lo(columns, kNone), hi(columns, kNone);
  // The first and last point are left out here because they are added separately; including them
  // could list an index twice.
  for (size_t i = 1; i + 1 < n; ++i) {
    auto col = static_cast<size_t>((static_cast<double>(t[i]) - t0) / span * static_cast<double>(columns));
    // The latest time maps to exactly `columns`. With 10 columns over a span of 100, offset 55
    // falls in column 5 and offset 100 is pulled back from 10 to 9.
    if (col >= columns) col = columns - 1;
    if (lo[col] == kNone || values[i] < values[lo[col]]) lo[col] = i;
    if (hi[col] == kNone || values[i] > values[hi[col]]) hi[col] = i;
  }
  out.reserve(2 * columns + 2);
  out.push_back(0);
  for (size_t c = 0; c < columns; ++c) {
    if (lo[c] == kNone) continue;
    out.push_back(lo[c]);
    // A column with a single point, or with equal values, has the same index for low and high and
    // adds it once.
    if (hi[c] != lo[c]) out.push_back(hi[c]);
  }
  out.push_back(n - 1);
  // Drawn in the series' own order.
  std::sort(out.begin(), out.end());
  return out;
}

size_t nearest_point(const std::vector<double>& xs, double x) {
  // Finds the first point at or after x; the nearest one is then either that point or its left
  // neighbour.
  auto it = std::lower_bound(xs.begin(), xs.end(), x);
  if (it == xs.begin()) return 0;
  if (it == xs.end()) return xs.size() - 1;
  const size_t right = static_cast<size_t>(it - xs.begin()), left = right - 1;
  // Equal distance: the earlier point.
  return std::abs(xs[right] - x) < std::abs(x - xs[left]) ? right : left;
}

std::string wall_text(long long t, bool day_month) {
  // Rounds down for negative times too, which keeps `sec` within 0 to 86399: t = -1 gives day -1
  // and second 86399, shown as 23:59.
  const long long day = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const long long sec = t - day * 86400;
  const std::string date = civil_from_days(day);  // YYYY-MM-DD
  if (day_month) return date.substr(8, 2) + "-" + date.substr(5, 2);
  return fmt::format("{:02d}:{:02d}", sec / 3600, (sec % 3600) / 60);
}

std::string hover_text(long long t, double equity, double dd_pct) {
  return wall_text(t, true) + " " + wall_text(t, false) + "\nEquity: $" + common::fixed(equity, 2) +
         "\nDD: " + fixed_nz(dd_pct, 1) + "%";
}

}  // namespace appcore
