// The statistics tab's figures and charts: the five period rows and the equity curve model
// over 100,000 equity snapshots and 5,000 closed trades (what one refresh computes off the
// window's thread), and the redraw of the charts with a 15,000-point equity history on the
// offscreen platform (what the window's thread does with the result).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QLineSeries>
#include <QTime>

#include <cmath>
#include <memory>
#include <string>

#include "app/tabs/stats_tab.h"
#include "appcore/settings_store.h"
#include "common/json.h"
#include "support/temp_env.h"

namespace {

using common::json;

// Snapshots every 30 seconds from 2026-01-01, equity wandering around 1000.
json snapshots(int n) {
  json list = json::array();
  const QDateTime start(QDate(2026, 1, 1), QTime(0, 0));
  for (int i = 0; i < n; ++i) {
    const std::string ts = start.addSecs(30LL * i).toString("yyyy-MM-ddTHH:mm:ss").toStdString();
    const double eq = 1000.0 + 50.0 * std::sin(i / 300.0) + 0.01 * i;
    list.push_back({{"ts", ts}, {"balance", eq}, {"unrealized", 0.0}, {"equity", eq}});
  }
  return list;
}

json trades(int n) {
  json list = json::array();
  const QDateTime start(QDate(2026, 1, 1), QTime(0, 0));
  for (int i = 0; i < n; ++i)
    list.push_back({{"order_id", std::to_string(i)},
                    {"symbol", "AAA_USDT"},
                    {"pnl", (i % 3 == 0) ? -1.25 : 0.8},
                    {"closed_at", start.addSecs(600LL * i).toString("yyyy-MM-ddTHH:mm:ss").toStdString()},
                    {"source", "paper"}});
  return {{"trades", list}};
}

appcore::StatsSources sources(appcore::EquityList eq) {
  appcore::StatsSources src;
  src.today = [] { return std::string("2026-02-04"); };
  src.wallet = [] { return 0.0; };
  src.equity_history = [eq] { return eq; };
  src.cash_flow_events = [] { return json::array(); };
  return src;
}

void BM_StatsModel_100kSnapshots_5kTrades(benchmark::State& state) {
  support::EngineEnv env;
  appcore::_config_save({{"starting_capital", 1000.0}});
  auto eq = std::make_shared<const appcore::SnapshotList>(snapshots(100000));
  const json cache = trades(5000);
  const auto src = sources(eq);
  for (auto _ : state) {
    auto f = app::StatsTab::compute(cache, 1500.0, src);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_StatsModel_100kSnapshots_5kTrades)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RedrawCharts_15kPoints(benchmark::State& state) {
  support::EngineEnv env;
  appcore::_config_save({{"starting_capital", 1000.0}});
  auto eq = std::make_shared<const appcore::SnapshotList>(snapshots(15000));
  const json cache = trades(2000);
  const auto f = app::StatsTab::compute(cache, 1500.0, sources(eq));
  app::StatsTab tab;
  tab.resize(1600, 1200);
  tab.show();
  QApplication::processEvents();
  for (auto _ : state) {
    tab.apply(f);
    // Render both figures as the screen would.
    benchmark::DoNotOptimize(tab._canvas->grab());
    benchmark::DoNotOptimize(tab._exp_canvas->grab());
  }
  state.counters["drawn_points"] = static_cast<double>(tab.equity_line->count());
}
BENCHMARK(BM_RedrawCharts_15kPoints)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
