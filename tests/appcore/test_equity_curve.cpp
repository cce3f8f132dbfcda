// The equity curve model: its source, peaks and drawdowns, headline figures and texts, the
// daily bars, and the thinning and hover lookup used for drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "appcore/equity_curve.h"
#include "appcore/wall_time.h"

namespace {

using appcore::CurveSource;
using appcore::json;

// Feeds small hand-made snapshot and trade lists to the equity curve functions and checks the
// results down to the shown texts. Snapshots are the first choice for a curve and closed trades
// the second; the curve then goes to the headline figures, and those go to the texts and colours.
// Daily bars, thinning and the hover lookup are checked on their own input. A null equity leaves
// the key out of the snapshot, which is how the tests make a missing value.
json snap(const std::string& ts, json equity) {
  json s = {{"ts", ts}};
  if (!equity.is_null()) s["equity"] = equity;
  return s;
}
// As with snapshots, a null close time leaves the key out instead of storing a null.
json trade(double pnl, json closed_at) {
  json t = {{"pnl", pnl}};
  if (!closed_at.is_null()) t["closed_at"] = closed_at;
  return t;
}

TEST(EquityCurve, SourceOfTheCurve) {
  // Given newest first, so the expected curve proves the sorting. The total is 3: the curve starts
  // at 1000 - 3 - 2 = 995 for the April 1 trade and ends at 995 + 5 = 1000.
  const json two_trades = json::array({trade(5, "2026-04-02T10:00:00"), trade(-2, "2026-04-01T10:00:00")});
  struct Case {
    const char* name;
    json snaps, trades;
    CurveSource want;
    std::vector<double> equity;
  } cases[] = {
      {"snapshots", json::array({snap("2026-04-01T10:00:00", 100), snap("2026-04-01T10:00:30.25", "101.5")}),
       json::array(), CurveSource::curve, {100, 101.5}},
      // Sorted by close time; the first point is balance - total + the first P&L.
      {"one_snapshot_two_trades", json::array({snap("2026-04-01T10:00:00", 100)}), two_trades, CurveSource::curve,
       {1000 - 3 - 2, 1000}},
      {"one_readable_snapshot",
       json::array({snap("2026-04-01T10:00:00", 100), snap("garbage", 5), snap("2026-04-01T11:00:00", "x")}),
       two_trades, CurveSource::failed, {}},
      {"one_trade", json::array(), json::array({trade(5, "2026-04-01T10:00:00")}), CurveSource::not_enough_data, {}},
      {"no_readable_close", json::array(), json::array({trade(5, nullptr), trade(1, "soon")}), CurveSource::nothing,
       {}},
      // An unreadable close keeps its P&L in the later points.
      {"partly_readable", json::array(), json::array({trade(5, nullptr), trade(1, "2026-04-01T10:00:00")}),
       CurveSource::curve, {1000}},
  };
  for (const auto& c : cases) {
    auto b = appcore::build_equity_curve(c.snaps, c.trades, 1000.0);
    EXPECT_EQ(b.source, c.want) << c.name;
    EXPECT_EQ(b.curve.equity, c.equity) << c.name;
  }
  // Picks the one_readable_snapshot case by position, so a row inserted above it in the table
  // would change what is tested here.
  EXPECT_EQ(appcore::build_equity_curve(cases[2].snaps, two_trades, 0).error, "Te weinig snapshots");
  // One P&L that is not a number fails the whole build, even though the other trade is readable.
  EXPECT_EQ(appcore::build_equity_curve(json::array(), json::array({trade(1, "2026-04-01"), json{{"pnl", "x"}}}), 0)
                .source,
            CurveSource::failed);
}

// Builds a curve from snapshots alone. The source check is an EXPECT because the fatal ASSERT
// macros only work in functions that return void.
appcore::EquityCurve curve_of(std::vector<std::pair<std::string, json>> points) {
  json snaps = json::array();
  for (auto& [ts, eq] : points) snaps.push_back(snap(ts, eq));
  auto b = appcore::build_equity_curve(snaps, json::array(), 0);
  EXPECT_EQ(b.source, CurveSource::curve);
  return b.curve;
}

TEST(EquityCurve, PeaksDrawdownsAndRecovery) {
  auto c = curve_of({{"2026-04-01T00:00:00", 100},
                     {"2026-04-01T12:00:00", 80},
                     {"2026-04-02T00:00:00", 90},
                     {"2026-04-03T06:00:00", 100},
                     {"2026-04-04T00:00:00", 95}});
  // The peak is the highest equity so far, so the dip and the later 95 leave it at 100.
  EXPECT_EQ(c.peaks, (std::vector<double>{100, 100, 100, 100, 100}));
  // Each drawdown is measured against the peak at that point: (80 - 100) / 100 = -20 %.
  EXPECT_EQ(c.dd_pct, (std::vector<double>{0, -20, -10, 0, -5}));
  auto h = appcore::curve_headline(c);
  EXPECT_EQ(h.max_dd_pct, -20);
  EXPECT_EQ(h.max_dd_abs, -20);
  EXPECT_EQ(h.dd_idx, 1u);
  ASSERT_TRUE(h.rec_days.has_value());
  // Counted from the lowest point, not from the peak before it: April 1 12:00 to April 3 06:00 is
  // 42 hours, or 1.75 days.
  EXPECT_DOUBLE_EQ(*h.rec_days, 1.75);
  EXPECT_EQ(h.n_days, 3);
  EXPECT_TRUE(h.multi_day);
  // Last against first equity: 95 / 100 - 1 = -5 %. The recovery in between plays no part.
  EXPECT_DOUBLE_EQ(h.ret_pct, -5.0);
  auto f = appcore::headline_faces(c, h);
  EXPECT_EQ(f.maxdd.text, "Max DD: -20.0%  ($-20.00)");
  EXPECT_EQ(f.curdd.text, "Current DD: -5.0%  ($-5.00)");
  EXPECT_EQ(f.ret.text, "Return: -5.0%");
  EXPECT_EQ(f.current.text, "Equity: $95.00");
  EXPECT_EQ(f.peak.text, "Peak: $100.00");
  EXPECT_NE(f.current.style.find(appcore::CHART_RED), std::string::npos);

  // Missing equity counts as 0: a drawdown of -100 % after a positive peak; never recovered.
  c = curve_of({{"2026-04-01T00:00:00", 100}, {"2026-04-01T01:00:00", nullptr}});
  EXPECT_EQ(c.dd_pct.back(), -100);
  EXPECT_FALSE(appcore::curve_headline(c).rec_days.has_value());
}

TEST(EquityCurve, RisingCurveAndTimeAxis) {
  auto c = curve_of({{"2026-04-01T00:00:00", 100}, {"2026-04-02T23:00:00", 110}});  // 47 hours
  auto h = appcore::curve_headline(c);
  EXPECT_EQ(h.max_dd_pct, 0.0);
  // A curve without a drawdown has a recovery time of 0 days; only one that has not recovered
  // leaves the value empty.
  EXPECT_EQ(*h.rec_days, 0.0);
  // Whole days are counted, rounding down: 47 hours is 1 day, and 48 hours is the first length
  // that counts as multi-day.
  EXPECT_EQ(h.n_days, 1);
  EXPECT_FALSE(h.multi_day);
  auto f = appcore::headline_faces(c, h);
  EXPECT_EQ(f.maxdd.text, "Max DD: 0.0%  ($0.00)");
  EXPECT_NE(f.curdd.style.find(appcore::CHART_GREEN), std::string::npos);
  c = curve_of({{"2026-04-01T00:00:00", 100}, {"2026-04-03T00:00:00", 110}});  // 48 hours
  EXPECT_TRUE(appcore::curve_headline(c).multi_day);
  EXPECT_EQ(appcore::curve_headline(c).n_days, 2);
  // A start balance of 0 or less gives a return of +0.0.
  c = curve_of({{"2026-04-01T00:00:00", 0}, {"2026-04-03T00:00:00", 10}});
  h = appcore::curve_headline(c);
  EXPECT_EQ(appcore::headline_faces(c, h).ret.text, "Return: +0.0%");
}

TEST(EquityCurve, CurrentDrawdownColourAroundOneCent) {
  // Both curves fall to 0, a drawdown of -100 %, so the colour must follow the dollar amount: one
  // cent down is still green, two cents is red.
  for (auto [peak, colour] : {std::pair{0.01, appcore::CHART_GREEN}, std::pair{0.02, appcore::CHART_RED}}) {
    auto c = curve_of({{"2026-04-01T00:00:00", peak}, {"2026-04-01T01:00:00", 0.0}});
    auto f = appcore::headline_faces(c, appcore::curve_headline(c));
    EXPECT_NE(f.curdd.style.find(colour), std::string::npos) << peak;
  }
}

TEST(EquityCurve, DailyBars) {
  // April 1 nets -3 + 3 = 0 and still gets a bar, and the trade without a close time is left out.
  // Bars come out by day, although the trades are given in another order.
  auto bars = appcore::daily_bars(json::array({trade(2, "2026-04-02T10:00:00"), trade(-3, "2026-04-01T10:00:00"),
                                               trade(3, "2026-04-01T22:00:00"), trade(9, nullptr)}));
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].day, *appcore::day_number("2026-04-01"));
  EXPECT_EQ(bars[0].pnl, 0.0);
  EXPECT_EQ(bars[1].pnl, 2.0);
  // A single day gives no bars at all, so callers must expect an empty list even when there are
  // trades.
  EXPECT_TRUE(appcore::daily_bars(json::array({trade(2, "2026-04-02T10:00:00")})).empty());
}

TEST(EquityCurve, ThinningKeepsEachPixelColumnsExtremes) {
  // An hourly tier, then snapshots every 30 seconds: most points crowd the last columns.
  std::vector<long long> t;
  std::vector<double> v;
  for (int i = 0; i < 2000; ++i) t.push_back(3600LL * i);
  // The time span is 7,796,400 s, so one of 300 columns covers 25,988 s: about 7 hourly points,
  // but some 866 of the 30-second ones.
  for (int i = 1; i <= 20000; ++i) t.push_back(t[1999] + 30LL * i);
  for (size_t i = 0; i < t.size(); ++i) v.push_back(std::sin(static_cast<double>(i) / 50.0));
  // The sine stays within -1 and 1, so these two spikes are the single highest and lowest points.
  v[777] = 50;
  v[19001] = -50;  // the deepest point
  const size_t columns = 300;
  const auto idx = appcore::thin_by_column(t, v, columns);
  // At most a lowest and a highest point per column, plus the first and last point of the curve:
  // 602 here.
  EXPECT_LE(idx.size(), 2 * columns + 2);
  EXPECT_EQ(idx.front(), 0u);
  EXPECT_EQ(idx.back(), t.size() - 1);
  EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end()));
  EXPECT_TRUE(std::adjacent_find(idx.begin(), idx.end()) == idx.end()) << "no point twice";
  // Every column keeps its own lowest and highest value.
  const double span = static_cast<double>(t.back() - t.front());
  // The starting values of 1e9 and -1e9 stay in place for a column without points, so such a
  // column compares equal on both sides.
  std::vector<double> lo(columns, 1e9), hi(columns, -1e9), kept_lo(columns, 1e9), kept_hi(columns, -1e9);
  auto column = [&](size_t i) {
    // The last time gives a ratio of 1 and so column 300; the clamp puts it in column 299.
    return std::min(columns - 1, static_cast<size_t>(static_cast<double>(t[i] - t.front()) / span * columns));
  };
  // The end points are skipped here and below because they are kept for being the ends, not for
  // being a column's extreme.
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    lo[column(i)] = std::min(lo[column(i)], v[i]);
    hi[column(i)] = std::max(hi[column(i)], v[i]);
  }
  for (size_t i : idx) {
    if (i == 0 || i + 1 == t.size()) continue;
    kept_lo[column(i)] = std::min(kept_lo[column(i)], v[i]);
    kept_hi[column(i)] = std::max(kept_hi[column(i)], v[i]);
  }
  EXPECT_EQ(kept_lo, lo);
  EXPECT_EQ(kept_hi, hi);
  EXPECT_NE(std::find(idx.begin(), idx.end(), 19001u), idx.end());
  // Three points in 300 columns need no thinning and all come back.
  EXPECT_EQ(appcore::thin_by_column({1, 2, 3}, {1, 2, 3}, 300), (std::vector<size_t>{0, 1, 2}));
}

TEST(EquityCurve, NearestPointTiesToTheEarlier) {
  const std::vector<double> xs{10, 20, 30};
  struct Case {
    double x;
    // An index into xs. 15 lies 5 from both 10 and 20 and gives index 0; positions outside the
    // range give the nearest end.
    size_t want;
  } cases[] = {{-5, 0}, {14.9, 0}, {15, 0}, {15.1, 1}, {25, 1}, {29, 2}, {99, 2}};
  for (auto c : cases) EXPECT_EQ(appcore::nearest_point(xs, c.x), c.want) << c.x;
  // Seconds are cut, not rounded, so 07:05:59 shows 07:05. A drawdown of -0.04 rounds to zero and
  // loses its minus sign.
  EXPECT_EQ(appcore::hover_text(*appcore::wall_seconds("2026-04-03T07:05:59"), 1234.567, -0.04),
            "03-04 07:05\nEquity: $1234.57\nDD: 0.0%");
}

}  // namespace
