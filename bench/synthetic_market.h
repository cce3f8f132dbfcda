#pragma once

// A deterministic market of many contracts built from a recorded ticker fixture: every row
// copies one of the fixture's rows (so it carries all the real fields) and the caller gives it
// a new name, price, rise and volume. Every run builds the same bytes.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "common/data_file.h"
#include "common/json.h"

namespace bench_market {

constexpr int kContracts = 800;

// A small fixed-seed generator, so every run ranks the same market.
struct Lcg {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  double next() {  // [0, 1)
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

// The fixture (relative to the fixtures folder) with its "data" list replaced by kContracts
// rows; fill(row, index, quote, rng) names and prices each. Every 40th row has quote "USDC".
template <class Fill>
std::string reply_bytes(const std::string& fixture_name, Fill fill) {
  auto text = common::read_file(std::filesystem::path(HALVO_FIXTURES_DIR) / fixture_name);
  if (!text) throw std::runtime_error("ticker fixture not found");
  common::json fixture = common::json::parse(*text);
  const common::json& shapes = fixture["data"];
  Lcg rng;
  common::json data = common::json::array();
  for (int i = 0; i < kContracts; ++i) {
    common::json row = shapes[static_cast<size_t>(i) % shapes.size()];
    fill(row, i, std::string((i % 40 == 39) ? "USDC" : "USDT"), rng);
    data.push_back(std::move(row));
  }
  fixture["data"] = std::move(data);
  return fixture.dump();
}

// Parses a whole ticker reply per iteration: the floor under every scan of that reply.
inline void parse_reply_loop(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto parsed = common::parse_json(bytes);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["reply_bytes"] = static_cast<double>(bytes.size());
}

}  // namespace bench_market
