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

namespace {

namespace fs = std::filesystem;
using common::json;

constexpr int kContracts = 800;

struct Lcg {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  double next() {  // [0, 1)
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

std::string ticker_reply_bytes() {
  auto text = common::read_file(fs::path(HALVO_FIXTURES_DIR) / "okx" / "api_v5_market_tickers__instType_SWAP.json");
  if (!text) throw std::runtime_error("ticker fixture not found");
  json fixture = json::parse(*text);
  const json& shapes = fixture["data"];
  Lcg rng;
  json data = json::array();
  for (int i = 0; i < kContracts; ++i) {
    json t = shapes[static_cast<size_t>(i) % shapes.size()];
    std::string quote = (i % 40 == 39) ? "USDC" : "USDT";  // a few swaps that are not listed
    t["instId"] = "C" + std::to_string(i) + "-" + quote + "-SWAP";
    double price = 0.0001 + rng.next() * 500.0;
    double rise = rng.next() * 3.0 - 0.5;
    t["last"] = common::num_text(price);
    t["open24h"] = common::num_text(price / (1 + rise));
    t["volCcy24h"] = common::num_text(static_cast<double>(static_cast<long long>(rng.next() * 1e9)));
    data.push_back(std::move(t));
  }
  fixture["data"] = std::move(data);
  return fixture.dump();
}

const std::string& reply_bytes() {
  static const std::string bytes = ticker_reply_bytes();
  return bytes;
}

bool usdt_swap(const std::string& id) { return id.size() > 10 && id.compare(id.size() - 10, 10, "-USDT-SWAP") == 0; }

void BM_OkxJsonParseTickerReply(benchmark::State& state) {
  const std::string& bytes = reply_bytes();
  for (auto _ : state) {
    auto parsed = common::parse_json(bytes);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["reply_bytes"] = static_cast<double>(bytes.size());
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
