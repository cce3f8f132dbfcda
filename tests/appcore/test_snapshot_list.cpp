// The compact equity snapshots: odd snapshots give the figures their JSON reading gives, handed
// in as a list or read from the file by the cache.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "appcore/equity_cache.h"
#include "appcore/equity_curve.h"
#include "appcore/period_stats.h"
#include "appcore_test_util.h"
#include "support/temp_env.h"

namespace {

using appcore::CurveSource;
using appcore::json;
using namespace appcore_test;

json snap(const std::string& ts, json equity) { return {{"ts", ts}, {"equity", equity}}; }

const std::array<std::string, 4> kStarts = {"2026-03-01", "2026-03-03", "2026-03-04", "2026-03-09"};
const json kSpanTrades = json::array({{{"closed_at", "2026-03-01T09:00:00"}, {"pnl", 1}},
                                      {{"closed_at", "2026-03-10T09:00:00"}, {"pnl", -1}}});

struct OddCase {
  const char* name;
  json snaps;
  std::array<std::optional<double>, 4> begin;  // the snapshot balance at each of kStarts
  double dd_days;
  CurveSource curve;
  std::vector<double> equity;
};

class OddSnapshots : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddSnapshots, GiveTheFiguresOfTheirJsonReading) {
  const OddCase& c = GetParam();
  support::TempDir tmp;
  json stored = c.snaps;
  for (json& s : stored)
    if (s.is_object()) s["balance"] = 1.0;  // left out on reading
  write_text(tmp.path() / "equity_history.json", stored.dump());
  appcore::EquityHistoryCache cache([&] { return tmp.path() / "equity_history.json"; });
  const appcore::EquityList read = cache.load();

  for (const auto& [way, snaps] : {std::pair{"handed in", appcore::SnapshotList(c.snaps)}, {"read", *read}}) {
    SCOPED_TRACE(way);
    appcore::BeginBalanceContext ctx;
    ctx.eq_snapshots = appcore::sorted_snapshot_refs(snaps);
    for (size_t i = 0; i < kStarts.size(); ++i)
      EXPECT_EQ(ctx.snapshot_begin(kStarts[i], json::array()), c.begin[i]) << kStarts[i];
    EXPECT_DOUBLE_EQ(appcore::_sf(kSpanTrades, snaps).dd_days, c.dd_days);
    const auto curve = appcore::build_equity_curve(snaps, json::array(), 0);
    EXPECT_EQ(curve.source, c.curve);
    EXPECT_EQ(curve.curve.equity, c.equity);
  }
}

const auto kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Examples, OddSnapshots,
    ::testing::Values(
        // Numeric text and true read as numbers everywhere.
        OddCase{"text_and_true_equity",
                json::array({snap("2026-03-02T12:00:00", " 100 "), snap("2026-03-03T12:00:00", true),
                             snap("2026-03-05T12:00:00", "100.5")}),
                {100.0, 1.0, 1.0, 100.5}, 2.0, CurveSource::curve, {100, 1, 100.5}},
        // A missing equity is 0 (drawn, no balance); a null one is unreadable (not drawn, no
        // balance, no time under water at all).
        OddCase{"null_and_missing_equity",
                json::array({snap("2026-03-02T12:00:00", 100.0), {{"ts", "2026-03-03T12:00:00"}},
                             snap("2026-03-04T00:00:00", nullptr), snap("2026-03-05T12:00:00", 120.0)}),
                {100.0, kNone, kNone, 120.0}, 0.0, CurveSource::curve, {100, 0, 120}},
        // A null or missing time sorts first and lies outside every trade day; it is not drawn.
        OddCase{"no_time",
                json::array({snap("2026-03-02T12:00:00", 100.0), {{"ts", nullptr}, {"equity", 50.0}},
                             {{"equity", 70.0}}, snap("2026-03-05T12:00:00", 90.0),
                             snap("2026-03-07T00:00:00", 101.0)}),
                {70.0, 100.0, 100.0, 101.0}, 1.5, CurveSource::curve, {100, 90, 101}},
        // A time that is no text: no sorted history, no time under water; the rest is drawn.
        OddCase{"time_no_text",
                json::array({snap("2026-03-02T12:00:00", 100.0), {{"ts", 20260303}, {"equity", 50.0}},
                             snap("2026-03-05T12:00:00", 90.0)}),
                {kNone, kNone, kNone, kNone}, 0.0, CurveSource::curve, {100, 90}},
        // An element that is no object still counts towards the two a curve needs.
        OddCase{"no_object", json::array({snap("2026-03-02T12:00:00", 100.0), 5}), {kNone, kNone, kNone, kNone}, 0.0,
                CurveSource::failed, {}},
        // Equal times keep their stored order in the sorted history; the curve and the time
        // under water take the stored order.
        OddCase{"equal_times_unsorted",
                json::array({snap("2026-03-03T12:00:00", 80.0), snap("2026-03-02T12:00:00", 100.0),
                             snap("2026-03-03T12:00:00", 95.0), snap("2026-03-04T00:00:00", 101.0)}),
                {100.0, 95.0, 101.0, 101.0}, 0.5, CurveSource::curve, {80, 100, 95, 101}},
        OddCase{"under_water_in_stored_order",
                json::array({snap("2026-03-05T00:00:00", 100.0), snap("2026-03-02T00:00:00", 90.0),
                             snap("2026-03-06T00:00:00", 101.0)}),
                {90.0, 90.0, 90.0, 101.0}, 4.0, CurveSource::curve, {100, 90, 101}},
        // Times shorter and longer than usual, one holding a NUL: sorted by their whole text,
        // read to the second.
        OddCase{"times_of_other_lengths",
                json::array({snap("2026-03-02T12:00:00.123456789+01:00", 3.0),
                             snap(std::string("2026-03-02T06:00:00\0z", 21), 2.0), snap("2026-03-02", 1.0),
                             snap("2026-03-04T08:00", 4.0)}),
                {1.0, 3.0, 4.0, 4.0}, 2.1, CurveSource::curve, {3, 2, 1, 4}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
