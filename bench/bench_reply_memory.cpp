// Resident memory while a reply is parsed, against the reply's size: the largest reply the
// REST layer accepts (kMaxReplyBytes) down to a sixteenth of it, in two shapes: small rows (the
// costliest per byte once parsed) and real ticker rows.
//
// Counters: reply_MiB, peak_MiB (resident growth at its highest during the parse, read from
// VmHWM after resetting it) and peak_per_reply_byte.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "bot/exchange/rest.h"
#include "common/json.h"

namespace {

constexpr double kMiB = 1048576.0;

// A field of /proc/self/status in kB.
std::optional<double> status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
  return std::nullopt;
}

// Sets the peak resident size back to the current one.
bool reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

std::string small_rows(size_t bytes) {
  std::string out = "[";
  while (out.size() + 8 < bytes) out += "{\"a\":1},";
  out.back() = ']';
  return out;
}

std::string ticker_rows(size_t bytes) {
  const std::string row =
      R"({"contractId":10,"symbol":"BTC_USDT","lastPrice":84512.3,"bid1":84512.2,"ask1":84512.4,)"
      R"("volume24":1934521,"amount24":163400000.5,"holdVol":412345,"lower24Price":83001.1,)"
      R"("high24Price":84500,"riseFallRate":0.0123,"riseFallValue":1027.4,"indexPrice":84510.1,)"
      R"("fairPrice":84511.9,"fundingRate":0.0001,"maxBidPrice":92963.5,"minAskPrice":76061.1,)"
      R"("timestamp":1770024600000},)";
  std::string out = R"({"success":true,"code":0,"data":[)";
  while (out.size() + row.size() + 2 < bytes) out += row;
  out.back() = ']';
  out += "}";
  return out;
}

void run(benchmark::State& state, const std::string& reply) {
  double peak = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    ::malloc_trim(0);
    auto before = status_kb("VmRSS");
    if (!before || !reset_peak()) {
      state.SkipWithError("resident size cannot be read or its peak reset");
      return;
    }
    state.ResumeTiming();
    {
      auto parsed = common::parse_json_or_throw(reply);
      benchmark::DoNotOptimize(parsed);
      state.PauseTiming();
      auto high = status_kb("VmHWM");
      if (high) peak = std::max(peak, (*high - *before) * 1024.0);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
  state.counters["reply_MiB"] = static_cast<double>(reply.size()) / kMiB;
  state.counters["peak_MiB"] = peak / kMiB;
  state.counters["peak_per_reply_byte"] = peak / static_cast<double>(reply.size());
}

void BM_ParseSmallRows(benchmark::State& state) {
  run(state, small_rows(bot::kMaxReplyBytes / static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_ParseSmallRows)->Arg(16)->Arg(4)->Arg(1)->ArgName("cap_divided_by")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseTickerRows(benchmark::State& state) {
  run(state, ticker_rows(bot::kMaxReplyBytes / static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_ParseTickerRows)->Arg(16)->Arg(4)->Arg(1)->ArgName("cap_divided_by")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
