// The statistics of the closed trades: trade-list metrics, the balance at a period's start
// (with the one-time starting capital), and the five period rows around week, month and year
// boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "appcore/period_stats.h"
#include "appcore/settings_store.h"
#include "appcore_test_util.h"
#include "common/numbers.h"
#include "support/temp_env.h"
#include "support/tz.h"

namespace appcore {
// Readable failures of the metric rows.
void PrintTo(const TradeMetrics& m, std::ostream* os) {
  *os << "{pnl " << m.pnl << ", trades " << m.trades << ", wins " << m.wins << ", losses " << m.losses << ", avg_win "
      << m.avg_win << ", avg_loss " << m.avg_loss << ", pf " << m.profit_factor << ", max_dd " << m.max_drawdown
      << ", best " << m.best << ", worst " << m.worst << ", sharpe " << m.sharpe << ", exp " << m.expectancy
      << ", streak " << m.drawdown_duration << ", dd_days " << m.dd_days << "}";
}
}  // namespace appcore

namespace {

using appcore::json;
using appcore::TradeMetrics;
using namespace appcore_test;

json trade(double pnl, const std::string& closed_at = "2026-04-01T10:00:00") {
  json t = {{"order_id", "x"}, {"symbol", "AAA_USDT"}, {"pnl", pnl}};
  if (!closed_at.empty()) t["closed_at"] = closed_at;
  return t;
}

// ---- trade-list metrics ----

struct MetricsCase {
  const char* name;
  std::vector<double> pnls;
  TradeMetrics want;  // dd_days stays 0: no snapshots
};

class TradeMetricsTable : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(TradeMetricsTable, GivesEveryMetric) {
  json list = json::array();
  for (double p : GetParam().pnls) list.push_back(trade(p));
  EXPECT_EQ(appcore::_sf(list, json::array()), GetParam().want);
}

// pnl trades wins losses avg_win avg_loss pf max_dd best worst sharpe expectancy streak dd_days
INSTANTIATE_TEST_SUITE_P(
    Examples, TradeMetricsTable,
    ::testing::Values(
        MetricsCase{"mixed", {5, -2, -3, 4, -1}, {3.0, 5, 2, 3, 4.5, -2.0, 1.5, 5.0, 5.0, -3.0, 0.37, 0.6, 2, 0.0}},
        MetricsCase{"one_loss", {-2}, {-2.0, 1, 0, 1, 0.0, -2.0, 0.0, 2.0, -2.0, -2.0, 0.0, -2.0, 1, 0.0}},
        MetricsCase{"wins_only", {3, 3}, {6.0, 2, 2, 0, 3.0, 0.0, 999.0, 0.0, 3.0, 3.0, 0.0, 3.0, 0, 0.0}},
        MetricsCase{"zeros_only", {0, 0}, {0.0, 2, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0.0}},
        MetricsCase{"losses_before_peak", {-1, -2, 3}, {0.0, 3, 1, 2, 3.0, -1.5, 1.0, 3.0, 3.0, -2.0, 0.0, 0.0, 2, 0.0}},
        MetricsCase{"zero_ends_streak", {-1, 0, -1}, {-2.0, 3, 0, 2, 0.0, -1.0, 0.0, 2.0, 0.0, -1.0, -2.0, -0.6667, 1, 0.0}},
        // Equal P&Ls that are not exact in binary: the deviation is rounding noise only.
        MetricsCase{"equal_inexact", {0.1, 0.1, 0.1}, {0.3, 3, 3, 0, 0.1, 0.0, 999.0, 0.0, 0.1, 0.1, 0.0, 0.1, 0, 0.0}},
        // Ties on exact binary halves go to the even digit: 1/32 and 3/32 at 4 decimals.
        MetricsCase{"binary_ties", {0.03125, 0.09375}, {0.125, 2, 2, 0, 0.0625, 0.0, 999.0, 0.0, 0.0938, 0.0312, 2.0, 0.0625, 0, 0.0}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TradeMetrics, EmptyListGivesTheZeroRow) { EXPECT_EQ(appcore::_sf(json::array(), json::array()), TradeMetrics{}); }

TEST(TradeMetrics, PnlThatIsNoNumberFailsTheCall) {
  for (json bad : {json("abc"), json("nan"), json("inf"), json(nullptr), json::array()}) {
    json list = json::array({trade(1.0), {{"pnl", bad}, {"closed_at", "2026-04-01"}}});
    EXPECT_THROW(appcore::_sf(list, json::array()), std::invalid_argument) << bad.dump();
  }
  // Numeric text and a missing pnl are read.
  json ok = json::array({{{"pnl", " 2.5 "}}, json::object()});
  EXPECT_DOUBLE_EQ(appcore::_sf(ok, json::array()).pnl, 2.5);
}

json snap(const std::string& ts, json equity) {
  json s = {{"ts", ts}, {"balance", 0.0}, {"unrealized", 0.0}};
  if (!equity.is_null()) s["equity"] = equity;
  return s;
}

struct UnderWaterCase {
  const char* name;
  json trades;
  json snaps;
  double want;
};

class DaysUnderWater : public ::testing::TestWithParam<UnderWaterCase> {};

TEST_P(DaysUnderWater, MeasuresTheLongestDrawdown) {
  EXPECT_DOUBLE_EQ(appcore::_sf(GetParam().trades, GetParam().snaps).dd_days, GetParam().want);
}

const json kSpanTrades = json::array({trade(1, "2026-03-01T09:00:00"), trade(-1, "2026-03-10T09:00:00")});
const json kFour = json::array({snap("2026-03-02T12:00:00", 100), snap("2026-03-03T12:00:00", 90),
                                snap("2026-03-05T12:00:00", 100), snap("2026-03-06T12:00:00", 101)});

INSTANTIATE_TEST_SUITE_P(
    Examples, DaysUnderWater,
    ::testing::Values(
        UnderWaterCase{"closed_by_a_new_high", kSpanTrades, kFour, 3.0},
        UnderWaterCase{"open_at_the_end", kSpanTrades,
                       json::array({kFour[0], kFour[1], kFour[2]}), 2.0},
        // Snapshots outside the trades' days do not count.
        UnderWaterCase{"outside_the_trade_days", json::array({trade(1, "2026-03-02"), trade(1, "2026-03-03T01:00:00")}),
                       kFour, 0.0},
        // Trades without close times use the whole history.
        UnderWaterCase{"trades_without_days", json::array({trade(1, ""), trade(1, "")}), kFour, 3.0},
        UnderWaterCase{"no_history", kSpanTrades, json::array(), 0.0},
        UnderWaterCase{"unreadable_time", kSpanTrades,
                       json::array({kFour[0], kFour[1], snap("2026-03-05Tnoon", 100), kFour[3]}), 0.0},
        UnderWaterCase{"equity_no_number", kSpanTrades,
                       json::array({kFour[0], snap("2026-03-03T12:00:00", "lots"), kFour[3]}), 0.0},
        // Missing equity counts as 0, a drop from the peak; fractions of a second are cut.
        UnderWaterCase{"missing_equity", kSpanTrades,
                       json::array({snap("2026-03-02T12:00:00.5", 100), snap("2026-03-03T00:00:00", nullptr),
                                    snap("2026-03-04T12:00:00", 120)}),
                       1.5}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TradeMetrics, DaysUnderWaterCountClockValuesAcrossADaylightSavingChange) {
  // Europe/Amsterdam moves to summer time on 2026-03-29: the wall clock runs 23 hours that day.
  support::ScopedTz tz("Europe/Amsterdam");
  // Under water from 03-28 13:00 to 03-30 16:00: 2 days 3 hours on the clock (2.1), though
  // only 2 days 2 hours passed.
  json snaps = json::array({snap("2026-03-28T12:00:00", 100), snap("2026-03-28T13:00:00", 90),
                            snap("2026-03-30T16:00:00", 101)});
  json trades = json::array({trade(1, "2026-03-28T09:00:00"), trade(-1, "2026-03-30T09:00:00")});
  EXPECT_DOUBLE_EQ(appcore::_sf(trades, snaps).dd_days, 2.1);
}

// ---- begin balance ----

class BeginBalanceTest : public ::testing::Test {
 protected:
  appcore::BeginBalanceContext ctx;
};

TEST_F(BeginBalanceTest, StableBalanceCountsOnlyWhatHappenedBeforeTheStart) {
  ctx.manual_start_capital = 1000.0;
  ctx.trades = json::array({trade(50, "2026-03-31T22:00:00"), trade(-20, "2026-04-01T00:00:01"),
                            trade(10, "2026-04-15T10:00:00")});
  ctx.cash_flow_events = json::array({{{"ts", "2026-03-20T10:00:00"}, {"amount", 200}},
                                      {{"ts", "2026-04-01T08:00:00"}, {"amount", -100}}});
  EXPECT_DOUBLE_EQ(*ctx._stable_begin_balance("2026-04-01"), 1250.0);
  EXPECT_DOUBLE_EQ(ctx._cash_flow_before("2026-04-01"), 200.0);
  EXPECT_DOUBLE_EQ(ctx._cash_flow_before("2026-04-02"), 100.0);
  // Records without a time stamp count before every start.
  ctx.trades.push_back(json{{"pnl", 7}});
  ctx.cash_flow_events.push_back(json{{"amount", "3"}});
  EXPECT_DOUBLE_EQ(*ctx._stable_begin_balance("2000-01-01"), 1010.0);
  ctx.manual_start_capital = 0.0;
  EXPECT_FALSE(ctx._stable_begin_balance("2026-04-01").has_value());
}

TEST_F(BeginBalanceTest, SnapshotsGiveTheBalanceWhenNoCapitalIsKnown) {
  ctx.eq_snapshots = json::array({snap("2026-04-03T08:00:00", 900), snap("2026-04-10T23:00:00", 950)});
  const json gap = json::array({trade(30, "2026-04-01T10:00:00"), trade(20, "2026-04-02T10:00:00"),
                                trade(40, "2026-04-03T10:00:00")});
  struct Case {
    const char* start;
    double want;
  } cases[] = {{"2026-04-10", 950.0}, {"2026-04-07", 900.0}, {"2026-04-01", 850.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ctx._real_begin_balance(c.start, gap, -5.0), c.want) << c.start;
  // Stable unknown: begin_balance takes the snapshot method over every trade.
  ctx.trades = gap;
  EXPECT_DOUBLE_EQ(ctx.begin_balance("2026-04-01", 90.0, 2000.0), 850.0);
}

TEST_F(BeginBalanceTest, FallbackWhenTheDecidingSnapshotHasNoEquity) {
  for (json last : {json(nullptr), json(0), json("zero")}) {
    ctx.eq_snapshots = json::array({snap("2026-04-01T08:00:00", 900), snap("2026-04-05T08:00:00", last)});
    EXPECT_DOUBLE_EQ(ctx._real_begin_balance("2026-04-07", json::array(), 123.0), 123.0) << last.dump();
  }
  // No capital and no snapshots: balance minus the period's P&L, also when negative.
  ctx.eq_snapshots = json::array();
  EXPECT_DOUBLE_EQ(ctx.begin_balance("2026-04-01", 150.0, 100.0), -50.0);
}

TEST(CashFlowEvents, FileThatIsNoListCountsNothing) {
  support::TempDir tmp;
  const auto f = tmp.path() / "cash_flow_events.json";
  EXPECT_EQ(appcore::load_cash_flow_events(f), json::array());
  for (const char* text : {"{\"ts\": \"2026-01-01\", \"amount\": 5}", "not json", "\xEF\xBB\xBF[]"}) {
    write_text(f, text);
    EXPECT_EQ(appcore::load_cash_flow_events(f), json::array()) << text;
  }
  write_text(f, R"([{"ts": "2026-01-01T10:00:00", "amount": 5.5}])");
  EXPECT_EQ(appcore::load_cash_flow_events(f).size(), 1u);
}

// ---- starting capital ----

class StartingCapitalTest : public ::testing::Test {
 protected:
  support::EngineEnv env;
  support::LogCapture logs;
  int wallet_calls = 0;
  std::function<double()> wallet(double v) {
    return [this, v] {
      ++wallet_calls;
      return v;
    };
  }
  void SetUp() override { appcore::forget_starting_capital(); }
  void TearDown() override { appcore::forget_starting_capital(); }
};

TEST_F(StartingCapitalTest, DerivedOnceAndStored) {
  EXPECT_DOUBLE_EQ(appcore::resolve_starting_capital(180.0, wallet(1180.0)), 1000.0);
  EXPECT_DOUBLE_EQ(appcore::_config_load()["starting_capital"].get<double>(), 1000.0);
  EXPECT_DOUBLE_EQ(appcore::resolve_starting_capital(999.0, wallet(5.0)), 1000.0);
  EXPECT_EQ(wallet_calls, 1);
}

TEST_F(StartingCapitalTest, ASaveMadeDuringTheWalletReadSurvives) {
  write_text(appcore::config_file_path(), R"({"leverage": 25, "broker": "mexc"})");
  auto wallet_while_saving = [this] {
    ++wallet_calls;
    appcore::_config_save({{"leverage", 10}, {"broker", "kraken"}});
    return 1180.0;
  };
  EXPECT_DOUBLE_EQ(appcore::resolve_starting_capital(180.0, wallet_while_saving), 1000.0);
  const appcore::json stored = appcore::_config_load();
  EXPECT_EQ(stored["leverage"], 10);
  EXPECT_EQ(stored["broker"], "kraken");
  EXPECT_DOUBLE_EQ(stored["starting_capital"].get<double>(), 1000.0);
}

TEST_F(StartingCapitalTest, NothingStoredWhenTheDerivationIsNotPositive) {
  EXPECT_DOUBLE_EQ(appcore::resolve_starting_capital(150.0, wallet(100.0)), 0.0);
  EXPECT_FALSE(fs::exists(appcore::config_file_path()));
}

TEST_F(StartingCapitalTest, DamagedSettingsAreNeverReplaced) {
  const std::string damaged = "{\"leverage\": 20, broken";
  write_text(appcore::config_file_path(), damaged);
  EXPECT_DOUBLE_EQ(appcore::resolve_starting_capital(200.0, wallet(1200.0)), 1000.0);
  EXPECT_EQ(slurp(appcore::config_file_path()), damaged);
  EXPECT_TRUE(logs.contains("starting capital 1000.00 kept in memory"));
  // Kept for the next computation of this process, without deriving again.
  EXPECT_DOUBLE_EQ(appcore::resolve_starting_capital(0.0, wallet(1.0)), 1000.0);
  EXPECT_EQ(wallet_calls, 1);
}

// Two computations read the whole wallet as the capital; the first one's recheck replaces it.
// The second, which read it before, shows the replacement too: both views agree.
TEST_F(StartingCapitalTest, AComputationThatReadTheCapitalBeforeItsRecheckShowsTheReplacement) {
  ASSERT_TRUE(appcore::_config_save({{"starting_capital", 1200.0}}));
  const double first = appcore::resolve_starting_capital(150.0, wallet(1200.0));
  const double second = appcore::resolve_starting_capital(150.0, wallet(1200.0));
  ASSERT_DOUBLE_EQ(first, 1200.0);
  ASSERT_DOUBLE_EQ(second, 1200.0);
  EXPECT_DOUBLE_EQ(appcore::recheck_starting_capital(first, 150.0, 0.0, wallet(1200.0)), 1050.0);
  EXPECT_DOUBLE_EQ(appcore::recheck_starting_capital(second, 150.0, 0.0, wallet(1200.0)), 1050.0);
  EXPECT_DOUBLE_EQ(appcore::_config_load()["starting_capital"].get<double>(), 1050.0);
  // A capital the recheck did not replace stays as it is.
  EXPECT_DOUBLE_EQ(appcore::recheck_starting_capital(900.0, 150.0, 0.0, wallet(1200.0)), 900.0);
}

// ---- period rows ----

class PeriodRowsTest : public ::testing::Test {
 protected:
  const std::array<std::string, 5> labels{"T", "W", "M", "Y", "O"};
  appcore::BeginBalanceContext ctx;
  std::vector<appcore::StatsRow> rows(const json& trades, const std::string& today, double balance = 0.0) {
    ctx.trades = trades;
    return appcore::_calc_stats(json{{"trades", trades}}, balance, ctx, today, json::array(), labels);
  }
};

TEST_F(PeriodRowsTest, NoTradesGiveFiveZeroRows) {
  auto r = rows(json::array(), "2026-04-08");
  ASSERT_EQ(r.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r[i].periode, labels[i]);
    EXPECT_EQ(r[i].m, TradeMetrics{});
    EXPECT_EQ(r[i].winrate, 0.0);
    EXPECT_EQ(r[i].pct_bal, 0.0);
  }
  EXPECT_EQ(r[4].start_date, "2000-01-01");
}

TEST_F(PeriodRowsTest, TodayOnEachSideOfABoundary) {
  // One trade a day around the turn of week (Sun 2026-03-01 / Mon 03-02), month and year.
  const json trades = json::array({trade(1, "2025-12-31T23:59:59"), trade(2, "2026-01-01T00:00:00"),
                                   trade(4, "2026-02-28T12:00:00"), trade(8, "2026-03-01T12:00:00"),
                                   trade(16, "2026-03-02T00:00:01"), trade(32, "")});
  struct Case {
    const char* today;
    double today_pnl, week, month, year;
    const char* week_start;
  } cases[] = {
      {"2025-12-31", 1, 1 + 2 + 4 + 8 + 16, 1, 1, "2025-12-29"},  // Wednesday: later trades count in the week
      {"2026-01-01", 2, 1 + 2 + 4 + 8 + 16, 2, 2 + 4 + 8 + 16, "2025-12-29"},
      {"2026-03-01", 8, 4 + 8 + 16, 8 + 16, 2 + 4 + 8 + 16, "2026-02-23"},  // Sunday
      {"2026-03-02", 16, 16, 8 + 16, 2 + 4 + 8 + 16, "2026-03-02"},         // Monday
  };
  for (const auto& c : cases) {
    auto r = rows(trades, c.today);
    EXPECT_DOUBLE_EQ(r[0].m.pnl, c.today_pnl) << c.today;
    EXPECT_DOUBLE_EQ(r[1].m.pnl, c.week) << c.today;
    EXPECT_DOUBLE_EQ(r[2].m.pnl, c.month) << c.today;
    EXPECT_DOUBLE_EQ(r[3].m.pnl, c.year) << c.today;
    EXPECT_DOUBLE_EQ(r[4].m.pnl, 63) << c.today;  // the trade without a day only here
    EXPECT_EQ(r[1].start_date, c.week_start);
    EXPECT_EQ(r[4].start_date, "2025-12-31");
  }
}

TEST_F(PeriodRowsTest, WinRateAndPercentOfTheBeginBalance) {
  ctx.manual_start_capital = 1000.0;
  ctx.cash_flow_events = json::array({{{"ts", "2026-04-01T09:00:00"}, {"amount", 237.5}}});
  const json trades = json::array({trade(10, "2026-04-02T10:00:00"), trade(5, "2026-04-02T11:00:00"),
                                   trade(-2.5, "2026-04-02T12:00:00"), trade(2.5, "2026-04-02T13:00:00")});
  auto r = rows(trades, "2026-04-02");
  EXPECT_EQ(r[0].winrate, 75.0);
  EXPECT_EQ(r[0].m.pnl, 15.0);
  EXPECT_DOUBLE_EQ(r[0].pct_bal, 1.21);  // 15 / 1237.5: the deposit came the day before
  EXPECT_DOUBLE_EQ(r[2].pct_bal, 1.5);   // the month starts on the deposit's day: 15 / 1000

  // No capital, no snapshots: the balance less the period's P&L; not positive gives 0.0.
  ctx.manual_start_capital = 0.0;
  ctx.cash_flow_events = json::array();
  const json three = json::array({trade(20, "2026-04-02T10:00:00"), trade(-3, "2026-04-02T11:00:00"),
                                  trade(-4.5, "2026-04-02T12:00:00")});
  r = rows(three, "2026-04-02", 1012.5);
  EXPECT_EQ(r[0].winrate, 33.3);
  EXPECT_DOUBLE_EQ(r[0].pct_bal, 1.25);  // 12.5 / 1000
  // A break-even trade is no win, yet still one of the trades.
  r = rows(json::array({trade(4, "2026-04-02T10:00:00"), trade(0, "2026-04-02T11:00:00")}), "2026-04-02");
  EXPECT_EQ(r[0].winrate, 50.0);
  r = rows(three, "2026-04-02", 10.0);
  EXPECT_EQ(r[0].pct_bal, 0.0);
}

}  // namespace
