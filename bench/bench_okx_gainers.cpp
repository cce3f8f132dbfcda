// The OKX scan over a ticker reply of 800 swaps, from the reply's bytes to the ranked list
// (parse, product filter, ranking), beside the bare JSON parse of the same bytes. The funding
// requests that follow the ranking are network time and not measured here.
//
// The reply is built deterministically from the recorded OKX ticker fixture, as the MEXC
// benchmark builds its market: every swap copies one of the fixture's rows under a new id,
// with its own price, 24-hour open and volume; a few are swaps of other quotes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "brokers/okx.h"
#include "brokers/okx_symbols.h"
#include "common/json.h"
#include "common/numbers.h"
#include "synthetic_market.h"

namespace {

namespace fs = std::filesystem;
using common::json;

std::string ticker_reply_bytes() {
  // The USDC rows are swaps the product filter drops.
  return bench_market::reply_bytes(
      "okx/api_v5_market_tickers__instType_SWAP.json",
      [](json& t, int i, const std::string& quote, bench_market::Lcg& rng) {
        t["instId"] = "C" + std::to_string(i) + "-" + quote + "-SWAP";
        double price = 0.0001 + rng.next() * 500.0;
        double rise = rng.next() * 3.0 - 0.5;
        t["last"] = common::num_text(price);
        t["open24h"] = common::num_text(price / (1 + rise));
        t["volCcy24h"] = common::num_text(static_cast<double>(static_cast<long long>(rng.next() * 1e9)));
      });
}

const std::string& reply_bytes() {
  static const std::string bytes = ticker_reply_bytes();
  return bytes;
}

bool usdt_swap(const std::string& id) { return id.size() > 10 && id.compare(id.size() - 10, 10, "-USDT-SWAP") == 0; }

void BM_OkxJsonParseTickerReply(benchmark::State& state) {
  bench_market::parse_reply_loop(state, reply_bytes());
}
BENCHMARK(BM_OkxJsonParseTickerReply)->Unit(benchmark::kMicrosecond);

void BM_OkxTopGainersFromReplyBytes(benchmark::State& state) {
  const brokers::SymbolSet blacklist{"C3_USDT", "C77_USDT", "C512_USDT"};
  const double min_volume = static_cast<double>(state.range(0));
  auto symbol_of = [](const std::string& id) { return brokers::okx::from_native(id); };
  size_t ranked = 0;
  for (auto _ : state) {
    auto reply = common::parse_json(reply_bytes());
    auto rows = brokers::okx::ticker_rows(reply ? std::move(*reply) : json(), usdt_swap);
    auto top = brokers::okx::rank_tickers(rows, symbol_of, blacklist, min_volume, 10);
    ranked = top.size();
    benchmark::DoNotOptimize(top);
  }
  if (ranked != 10) state.SkipWithError("the ranking did not fill");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply_bytes().size()));
}
BENCHMARK(BM_OkxTopGainersFromReplyBytes)->Arg(0)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
