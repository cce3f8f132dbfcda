// Fifty open paper shorts, each watched by its own monitor thread on a 1-second interval,
// against the loopback exchange, for a fixed number of cycles per monitor. Reports the
// resident memory, the CPU time of one monitor cycle and the exchange requests per minute.
//
// The market is 50 synthetic USDT contracts whose prices wobble by a few tenths of a percent,
// so every cycle values its position afresh without ever reaching a take-profit tier or a DCA
// step. Only real time is used: the monitors sleep on the system clock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/state_manager.h"
#include "bot/exchange/market.h"
#include "bot/paper/orders.h"
#include "bot/trading/monitor.h"
#include "bot/trading/status_line.h"
#include "brokers/factory.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/json.h"
#include "common/threads.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"
#include "platform/process_stats.h"

namespace {

namespace fs = std::filesystem;
using common::json;
using namespace std::chrono_literals;

constexpr int kPositions = 50;
constexpr int kCycles = 10;  // per monitor
constexpr const char* kTicker = "/api/v1/contract/ticker";

std::string symbol_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "BM%02d_USDT", i);
  return buf;
}
double base_price(int i) { return 0.5 + 0.01 * i; }

double process_cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double resident_mb() { return static_cast<double>(platform::working_set_bytes()) / 1048576.0; }

// The engine in a throw-away data folder, pointed at the loopback exchange.
class TempEngine {
 public:
  TempEngine() : hosts_(fx_.base_url()), env_() {
    // The log file only: fifty monitors would flood the report on the console.
    bot::set_log_function([](std::string_view msg, std::string_view level) { bot::logger().write(level, msg); });
  }
  fakes::FakeExchange& exchange() { return fx_; }

 private:
  // Sets the hosts before the engine loads, so the load reads them.
  struct Hosts {
    explicit Hosts(const std::string& url) {
      ::setenv("HALVO_MEXC_BASE_URL", url.c_str(), 1);
      ::setenv("HALVO_TELEGRAM_BASE_URL", url.c_str(), 1);
    }
  };
  fakes::FakeExchange fx_;
  Hosts hosts_;
  support::EngineEnv env_;  // temp data folder and key file; restores `log` at the end
};

TempEngine* g_env = nullptr;  // set by main for the whole run

// Serves the synthetic market: tickers with wobbling prices, contract facts of size 1.
void serve_market(fakes::FakeExchange& fx) {
  auto served = std::make_shared<std::atomic<long>>(0);
  const json shape = fakes::FakeExchange::fixture_json("mexc/api_v1_contract_ticker.json")["data"][0];
  fx.route("GET", kTicker, [served, shape](const fakes::Request&) {
    const long n = ++*served;
    json data = json::array();
    for (int i = 0; i < kPositions; ++i) {
      json t = shape;
      t["symbol"] = symbol_of(i);
      t["lastPrice"] = base_price(i) * (1.0 + 0.003 * std::sin(0.7 * static_cast<double>(n) + i));
      t["riseFallRate"] = 0.9;
      t["fundingRate"] = 0.0001;
      data.push_back(std::move(t));
    }
    return fakes::Reply::json_body(json{{"success", true}, {"code", 0}, {"data", data}});
  });
  const json contract = fakes::FakeExchange::mexc_contract("NEBU_USDT");
  fx.route("GET", "/api/v1/contract/detail", [contract](const fakes::Request& r) {
    json c = contract;
    c["symbol"] = r.param("symbol");
    c["contractSize"] = 1;
    return fakes::Reply::json_body(json{{"success", true}, {"code", 0}, {"data", c}});
  });
}

// Opens the shorts the way the scan does: a paper order and the trade record.
void open_positions(bot::StateManager& sm) {
  const bot::Engine& e = bot::E();
  json levels = json::array();
  for (const auto& l : e.DCA_LEVELS.get()) levels.push_back(json::array({l.trigger, l.size}));
  json tiers = json::array();
  for (const auto& t : e.TP_TIERS.get()) tiers.push_back(json::array({t.activation, t.trail}));
  for (int i = 0; i < kPositions; ++i) {
    const std::string sym = symbol_of(i);
    const double price = base_price(i);
    const double vol = std::floor(20.0 / price);
    json r = bot::place_order(sym, vol, bot::kSideOpenShort);
    if (!r.value("success", false)) throw std::runtime_error("paper open failed: " + r.dump());
    const double margin = 1.0;
    sm.upsert_trade(sym, json{{"initial_margin", margin},
                              {"initial_vol", vol},
                              {"total_margin", margin},
                              {"total_vol", vol},
                              {"dca_count", 0},
                              {"max_dca", e.MAX_DCA.get()},
                              {"use_advanced_dca", false},
                              {"dca_levels", levels},
                              {"dca_multiplier", e.DCA_MULTIPLIER.get()},
                              {"tp_tiers", tiers},
                              {"vwap_entry", price},
                              {"order_id", r["data"]},
                              {"opened_at", common::iso_local(common::clock().now())},
                              {"gain_at_open", 90.0},
                              {"funding_at_open", 0.01}});
  }
}

// Counts the status lines (one per monitor cycle) and the CPU each monitor thread has used at
// its first and its latest line.
class CycleMeter {
 public:
  void on_line() {
    const double cpu = thread_cpu_seconds();
    std::lock_guard lk(mu_);
    auto& t = threads_[std::this_thread::get_id()];
    if (t.lines == 0) t.first_cpu = cpu;
    t.last_cpu = cpu;
    ++t.lines;
    ++lines_;
    cv_.notify_all();
  }
  bool wait_for_lines(long n, std::chrono::seconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return lines_ >= n; });
  }
  // CPU seconds per cycle over the cycles between each thread's first and latest line.
  double cpu_per_cycle() const {
    std::lock_guard lk(mu_);
    double cpu = 0.0;
    long cycles = 0;
    for (const auto& [id, t] : threads_) {
      cpu += t.last_cpu - t.first_cpu;
      cycles += t.lines - 1;
    }
    return cycles > 0 ? cpu / static_cast<double>(cycles) : 0.0;
  }
  long lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  size_t threads() const {
    std::lock_guard lk(mu_);
    return threads_.size();
  }

 private:
  struct PerThread {
    double first_cpu = 0.0;
    double last_cpu = 0.0;
    long lines = 0;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::thread::id, PerThread> threads_;
  long lines_ = 0;
};

void BM_FiftyMonitorsOneSecondInterval(benchmark::State& state) {
  auto& fx = g_env->exchange();
  serve_market(fx);
  bot::E().MONITOR_INTERVAL = 1;
  auto sm = std::make_shared<bot::StateManager>();
  open_positions(*sm);

  CycleMeter meter;
  bot::set_status_line_sink([&meter](const std::string&) { meter.on_line(); });
  const double rss_before = resident_mb();

  for (auto _ : state) {
    fx.clear_requests();
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPositions; ++i)
      if (!bot::start_monitor(symbol_of(i), sm)) state.SkipWithError("a monitor did not start");
    const bool done = meter.wait_for_lines(static_cast<long>(kPositions) * kCycles, std::chrono::seconds(kCycles * 10));
    const double elapsed_min = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 60.0;
    const double cpu = process_cpu_seconds() - cpu0;
    const double rss_after = resident_mb();
    const size_t requests = fx.total();
    const size_t ticker_requests = fx.count(kTicker);
    const long cycles = meter.lines();
    bot::monitor_threads().stop_and_join();
    if (!done) state.SkipWithError("the monitors did not reach their cycles in time");

    state.counters["monitors"] = static_cast<double>(meter.threads());
    state.counters["cycles"] = static_cast<double>(cycles);
    state.counters["rss_MB"] = rss_after;
    state.counters["rss_growth_MB"] = rss_after - rss_before;
    state.counters["monitor_cpu_us_per_cycle"] = meter.cpu_per_cycle() * 1e6;
    state.counters["process_cpu_us_per_cycle"] = cycles > 0 ? cpu / static_cast<double>(cycles) * 1e6 : 0.0;
    state.counters["requests_per_min"] = static_cast<double>(requests) / elapsed_min;
    state.counters["ticker_requests_per_min"] = static_cast<double>(ticker_requests) / elapsed_min;
  }
  bot::set_status_line_sink({});
  if (sm->get_trades().size() != static_cast<size_t>(kPositions))
    state.SkipWithError("a monitor closed or dropped its trade");
}
BENCHMARK(BM_FiftyMonitorsOneSecondInterval)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    TempEngine env;
    g_env = &env;
    benchmark::RunSpecifiedBenchmarks();
    // Every engine thread ends before the exchange and the data folder go.
    bot::monitor_threads().stop_and_join();
    common::background_threads().stop_and_join();
    g_env = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
