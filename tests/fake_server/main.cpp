// The loopback fakes as a program of their own, for demonstrations and the README's
// screenshots: the test fake exchange (MEXC futures, OKX, Kraken Futures) and the fake
// Telegram Bot API, each on a free loopback port.
//
// On start it prints one line per host variable, ready to be handed to the programs:
//
//   HALVO_MEXC_BASE_URL=http://127.0.0.1:41873
//   ...
//   HALVO_TELEGRAM_BASE_URL=http://127.0.0.1:41877
//
// and serves until SIGINT or SIGTERM. With "--hold-all <seconds>" it plays an exchange that
// hangs: every exchange request is held that long before it is answered (or until the program
// stops), and each one is reported on standard error as "holding <METHOD> <path>" when it
// arrives. The MEXC market is the fixture one (five contracts at
// or above an 80 % daily gain, more below it) with three made-up gainers added, and its prices
// drift a little over the first minutes, each contract its own way, so the paper positions
// opened against it show gains and losses.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "common/json.h"
#include "common/numbers.h"
#include "fakes/fake_exchange.h"
#include "fakes/fake_telegram.h"

namespace {

using common::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kTickerPath = "/api/v1/contract/ticker";
constexpr double kRampSeconds = 90.0;

// A stable number in [0, 1) from a symbol, so every run drifts the same way.
double symbol_fraction(std::string_view symbol) {
  unsigned h = 2166136261u;
  for (unsigned char c : symbol) h = (h ^ c) * 16777619u;
  return (h % 10007u) / 10007.0;
}

// Decimals of a price step such as 0.0001; 8 when the contract is unknown.
int step_decimals(const json& contract) {
  auto it = contract.is_object() ? contract.find("priceUnit") : contract.end();
  if (!contract.is_object() || it == contract.end() || !it->is_number() || it->get<double>() <= 0) return 8;
  return std::clamp(static_cast<int>(std::lround(-std::log10(it->get<double>()))), 0, 10);
}

// Three more contracts made up for the demonstration, up more than 80 % in a day, so the
// engine finds more than the fixture's two tradeable gainers. Each is a copy of NEBU_USDT's
// ticker and contract with its own name, price and gain.
struct ExtraGainer {
  const char* coin;
  int id;
  double price;
  double rise;     // daily change, 1.0 = +100 %
  double funding;  // per period, 0.0001 = 0.01 %
  int scale;       // price decimals
};
constexpr ExtraGainer kExtraGainers[] = {
    {"ORBIT", 9101, 0.21846, 1.6317, 0.0002, 5},
    {"VELA", 9102, 0.6521, 1.0488, 0.0001, 4},
    {"MOXI", 9103, 0.018471, 0.9133, 0.00005, 6},
};

json extra_ticker(const json& model, const ExtraGainer& g) {
  json row = model;
  const double open = g.price / (1.0 + g.rise);
  row["contractId"] = g.id;
  row["symbol"] = std::string(g.coin) + "_USDT";
  for (const char* field : {"lastPrice", "ask1", "indexPrice", "fairPrice"}) row[field] = g.price;
  row["bid1"] = common::round_to(g.price * 0.9998, g.scale);
  row["lower24Price"] = common::round_to(open * 0.97, g.scale);
  row["high24Price"] = common::round_to(g.price * 1.04, g.scale);
  row["maxBidPrice"] = common::round_to(g.price * 1.1, g.scale);
  row["minAskPrice"] = common::round_to(g.price * 0.9, g.scale);
  row["riseFallRate"] = g.rise;
  row["riseFallValue"] = common::round_to(g.price - open, g.scale);
  row["riseFallRates"]["r"] = g.rise;
  row["riseFallRates"]["v"] = row["riseFallValue"];
  row["riseFallRatesOfTimezone"][2] = g.rise;
  row["fundingRate"] = g.funding;
  const double volume = 40e6 / g.price * (1.0 + g.rise);
  row["volume24"] = std::round(volume / 10.0);
  row["amount24"] = common::round_to(volume * g.price, 4);
  return row;
}

json extra_contract(const json& model, const ExtraGainer& g) {
  json c = model;
  const std::string symbol = std::string(g.coin) + "_USDT";
  c["symbol"] = symbol;
  c["displayName"] = symbol + "\u6c38\u7eed";
  c["displayNameEn"] = symbol + " PERPETUAL";
  c["baseCoin"] = c["baseCoinName"] = g.coin;
  c["priceScale"] = g.scale;
  c["priceUnit"] = std::pow(10.0, -g.scale);
  c["id"] = g.id;
  return c;
}

// The fixture's contract list with the made-up ones added.
json all_contracts() {
  json all = fakes::FakeExchange::fixture_json("mexc/api_v1_contract_detail.json");
  const json model = fakes::FakeExchange::mexc_contract("NEBU_USDT");
  for (const auto& g : kExtraGainers) all["data"].push_back(extra_contract(model, g));
  return all;
}

// All contracts, or the one asked for, from the list above.
fakes::Reply contract_detail(const json& all, const fakes::Request& r) {
  if (!r.has_param("symbol")) return fakes::Reply::json_body(all);
  for (const json& c : all["data"])
    if (c.value("symbol", "") == r.param("symbol"))
      return fakes::Reply::json_body({{"success", true}, {"code", 0}, {"data", c}});
  return fakes::Reply::json_body({{"success", false}, {"code", 1001}, {"message", "Contract does not exist!"}});
}

// The fixture tickers with every price of a contract moved by the same factor: a slow move of
// between -3 % and +1.5 % over the first minute and a half, plus a small wobble.
class DriftingTickers {
 public:
  explicit DriftingTickers(const json& contracts)
      : start_(Clock::now()), tickers_(fakes::FakeExchange::fixture_json("mexc/api_v1_contract_ticker.json")) {
    json model;
    for (const json& row : tickers_["data"])
      if (row.value("symbol", "") == "NEBU_USDT") model = row;
    for (const auto& g : kExtraGainers) tickers_["data"].push_back(extra_ticker(model, g));
    for (const json& c : contracts["data"]) decimals_[c.value("symbol", "")] = step_decimals(c);
  }

  fakes::Reply operator()(const fakes::Request&) const {
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    json reply = tickers_;
    for (json& row : reply["data"]) {
      const std::string symbol = row.value("symbol", "");
      const double u = symbol_fraction(symbol);
      const double factor = 1.0 + (-0.03 + 0.045 * u) * std::min(t / kRampSeconds, 1.0) +
                            0.002 * std::sin(t / (5.0 + 10.0 * u) + 6.28 * u);
      auto it = decimals_.find(symbol);
      const int decimals = it == decimals_.end() ? 8 : it->second;
      for (const char* field : {"lastPrice", "bid1", "ask1", "indexPrice", "fairPrice"})
        if (row.contains(field) && row[field].is_number())
          row[field] = common::round_to(row[field].get<double>() * factor, decimals);
    }
    return fakes::Reply::json_body(reply);
  }

 private:
  Clock::time_point start_;
  json tickers_;
  std::map<std::string, int> decimals_;
};

void usage(FILE* to) {
  std::fputs(
      "usage: halvo-fake-exchange [--hold-all SECONDS]\n"
      "Serves a fake MEXC, OKX and Kraken Futures market and a fake Telegram Bot API on\n"
      "loopback ports, prints their base URLs as HALVO_..._BASE_URL=<url> lines, and runs\n"
      "until SIGINT or SIGTERM.\n"
      "  --hold-all SECONDS  hold every exchange request that long before answering it, and\n"
      "                      report each one on standard error (\"holding GET /path\")\n",
      to);
}

// A hold of 0.001 s up to a day; nullopt for anything else.
std::optional<std::chrono::milliseconds> parse_hold(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(seconds >= 0.001 && seconds <= 86400.0)) return std::nullopt;
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::chrono::milliseconds> hold_all;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--hold-all") == 0) {
      hold_all = i + 1 < argc ? parse_hold(argv[i + 1]) : std::nullopt;
      if (!hold_all) {
        std::fprintf(stderr, "halvo-fake-exchange: --hold-all needs a number of seconds\n");
        usage(stderr);
        return 2;
      }
      ++i;
      continue;
    }
    std::fprintf(stderr, "halvo-fake-exchange: unknown argument %s\n", argv[i]);
    usage(stderr);
    return 2;
  }

  // The servers' threads inherit this mask, so the stop signals reach only sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    fakes::FakeExchange exchange;
    fakes::FakeTelegram telegram;
    const json contracts = all_contracts();
    exchange.route("GET", kTickerPath, DriftingTickers(contracts));
    exchange.route("GET", "/api/v1/contract/detail",
                   [contracts](const fakes::Request& r) { return contract_detail(contracts, r); });
    if (hold_all) {
      exchange.set_hold_time(*hold_all);
      exchange.fail_all("*", fakes::Fault::timeout);
    }

    const std::string url = exchange.base_url();
    for (const char* name :
         {"HALVO_MEXC_BASE_URL", "HALVO_OKX_BASE_URL", "HALVO_OKX_EEA_BASE_URL", "HALVO_KRAKEN_BASE_URL"})
      std::printf("%s=%s\n", name, url.c_str());
    std::printf("HALVO_TELEGRAM_BASE_URL=%s\n", telegram.base_url().c_str());
    std::fflush(stdout);

    // The fakes keep every request for the tests; a long demonstration drops them now and then.
    // A held request is reported soon after it arrives (the fake records it before holding it).
    size_t served = 0, messages = 0, reported = 0;
    int signal = -1;
    auto last_clear = Clock::now();
    while (signal < 0) {
      const timespec every = hold_all ? timespec{0, 100'000'000} : timespec{30, 0};
      signal = sigtimedwait(&stop_signals, nullptr, &every);
      if (hold_all) {
        const std::vector<fakes::Request> received = exchange.requests();
        for (; reported < received.size(); ++reported)
          std::fprintf(stderr, "holding %s %s\n", received[reported].method.c_str(), received[reported].path.c_str());
        std::fflush(stderr);
      }
      if (signal < 0 && Clock::now() - last_clear < std::chrono::seconds(30)) continue;
      last_clear = Clock::now();
      served += exchange.total();
      messages += telegram.count();
      exchange.clear_requests();
      telegram.clear();
      reported = 0;
    }
    std::fprintf(stderr, "halvo-fake-exchange: stopping on signal %d after %zu exchange and %zu Telegram request(s)\n",
                 signal, served, messages);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "halvo-fake-exchange: %s\n", e.what());
    return 1;
  }
}
