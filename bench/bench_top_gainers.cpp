// get_top_gainers over a ticker reply of 800 contracts, from the reply's bytes to the
// ranked list, beside the bare JSON parse of the same bytes.
//
// The reply is built deterministically from the recorded MEXC ticker fixture: every
// contract copies one of the fixture's tickers (so it carries all the real fields) under a
// new symbol, with its own price, rise, funding and volume.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "bot/core/engine.h"
#include "bot/exchange/market.h"
#include "bot/exchange/scan.h"
#include "common/json.h"
#include "support/temp_env.h"
#include "synthetic_market.h"

namespace {

namespace fs = std::filesystem;
using common::json;

std::string ticker_reply_bytes() {
  // The USDC rows are contracts that never rank.
  return bench_market::reply_bytes(
      "mexc/api_v1_contract_ticker.json", [](json& t, int i, const std::string& quote, bench_market::Lcg& rng) {
        t["symbol"] = "C" + std::to_string(i) + "_" + quote;
        t["contractId"] = 1000 + i;
        double price = 0.0001 + rng.next() * 500.0;
        double rise = rng.next() * 3.0 - 0.5;
        t["lastPrice"] = price;
        t["riseFallRate"] = rise;
        t["riseFallValue"] = price * rise / (1 + rise);
        t["fundingRate"] = (rng.next() - 0.5) * 0.004;
        t["volume24"] = static_cast<long long>(rng.next() * 1e9);
      });
}

const std::string& reply_bytes() {
  static const std::string bytes = ticker_reply_bytes();
  return bytes;
}

// get_tickers as the engine's MEXC version reads a reply, from these bytes.
void bind_recorded_tickers() {
  auto ops = bot::mexc_market_ops();
  ops.get_tickers = [] {
    auto reply = common::parse_json(reply_bytes());
    std::vector<json> tickers;
    if (reply && reply->is_object() && reply->contains("data")) {
      json& data = (*reply)["data"];
      tickers.reserve(data.size());
      for (auto& t : data) tickers.push_back(std::move(t));
    }
    return tickers;
  };
  bot::bind_market_ops(ops);
}

void BM_JsonParseTickerReply(benchmark::State& state) {
  bench_market::parse_reply_loop(state, reply_bytes());
}
BENCHMARK(BM_JsonParseTickerReply)->Unit(benchmark::kMicrosecond);

void BM_TopGainersFromReplyBytes(benchmark::State& state) {
  bind_recorded_tickers();
  bot::E().MAX_SCANNER_COUNT = 10;
  bot::E().MIN_VOLUME_USDT = static_cast<double>(state.range(0));
  const bot::SymbolSet blacklist{"C3_USDT", "C77_USDT", "C512_USDT"};
  size_t ranked = 0;
  for (auto _ : state) {
    auto top = bot::get_top_gainers(blacklist);
    ranked = top.size();
    benchmark::DoNotOptimize(top);
  }
  if (ranked != 10) state.SkipWithError("the ranking did not fill");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply_bytes().size()));
}
BENCHMARK(BM_TopGainersFromReplyBytes)->Arg(0)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The ranking alone, over tickers parsed beforehand.
void BM_RankParsedTickers(benchmark::State& state) {
  auto reply = common::parse_json(reply_bytes());
  const std::vector<json> tickers = (*reply)["data"].get<std::vector<json>>();
  const bot::SymbolSet blacklist{"C3_USDT", "C77_USDT", "C512_USDT"};
  for (auto _ : state) {
    auto top = bot::rank_gainers(tickers, blacklist, static_cast<double>(state.range(0)), 10);
    benchmark::DoNotOptimize(top);
  }
}
BENCHMARK(BM_RankParsedTickers)->Arg(0)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  support::EngineEnv engine;  // the engine in a throw-away data folder
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
