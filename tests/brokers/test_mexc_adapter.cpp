// The MEXC adapter against the loopback exchange: reachability, the funding-rate cache, and
// forwarding to the engine's own MEXC operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bot/core/engine.h"
#include "bot/exchange/market.h"
#include "brokers/mexc.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using brokers::BrokerOrderResult;
using brokers::MexcAdapter;
using common::json;
using namespace std::chrono_literals;

const std::string kTicker = "/api/v1/contract/ticker";
const std::string kPing = "/api/v1/contract/ping";

// Runs the adapter against a loopback exchange under a fake clock. The adapter has no address of
// its own; it uses the engine's BASE_URL.
class MexcAdapterTest : public ::testing::Test {
 protected:
  // mexc_ already exists when this runs, so the adapter has to read BASE_URL at call time and not
  // keep a copy from its construction.
  void SetUp() override { bot::E().BASE_URL = fx_.base_url(); }
  // One test binds its own market operations, and that binding is global. Putting the MEXC ones
  // back keeps later tests from calling through it.
  void TearDown() override { bot::bind_market_ops(bot::mexc_market_ops()); }

  // Replaces the ticker reply with the given rows, wrapped in a success envelope.
  void serve_tickers(const json& data) {
    fx_.reply_json("GET", kTicker, json{{"success", true}, {"code", 0}, {"data", data}});
  }

  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  // Built from clock_, so it must be declared after it.
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
  MexcAdapter mexc_;
};

TEST_F(MexcAdapterTest, ClassAttributes) {
  // Compares addresses: both calls must return the same object, not equal copies.
  EXPECT_EQ(&MexcAdapter::class_traits(), &MexcAdapter::class_traits());
  EXPECT_EQ(mexc_.name(), "mexc");
  EXPECT_EQ(mexc_.credential_fields(), (std::vector<std::string>{"api_key", "api_secret"}));
  EXPECT_TRUE(mexc_.margin_is_committed());
  EXPECT_EQ(mexc_.max_leverage(), 20);
  EXPECT_TRUE(mexc_.supports_broker_tp());
  // Separate from supports_broker_tp(), which is true: the adapter states the ability but offers
  // no call of its own.
  EXPECT_FALSE(mexc_.has_place_broker_tp());
  // Rounds to 8 decimals, whatever the symbol's own step may be.
  EXPECT_EQ(mexc_.round_price("NEBU_USDT", 0.123456789), 0.12345679);
  EXPECT_FALSE(mexc_.has_closed_pnl());
  EXPECT_TRUE(mexc_.get_closed_pnl().empty());
}

TEST_F(MexcAdapterTest, PingIsTrueOnlyForHttp200AndIsNeverRetried) {
  EXPECT_TRUE(mexc_.ping());
  auto sent = fx_.requests(kPing);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
  EXPECT_FALSE(sent[0].has_header("Signature"));

  fx_.reply("GET", kPing, 503, R"({"success":false})");
  EXPECT_FALSE(mexc_.ping());
  fx_.reply("GET", kPing, 204, "");
  EXPECT_FALSE(mexc_.ping());
  fx_.reply("GET", kPing, 200, "<html>not json</html>", "text/html");
  EXPECT_TRUE(mexc_.ping());  // the body is not read
  fx_.fail_next(kPing, 1, fakes::Fault::drop);
  EXPECT_FALSE(mexc_.ping());
  // One request for each of the five pings so far: the good one, 503, 204, HTML with 200, and the
  // dropped connection. A retry after a failure would raise the count.
  EXPECT_EQ(fx_.count(kPing), 5u);

  // Changed after the count, because from here on requests no longer reach fx_.
  bot::E().BASE_URL = std::string("http://127.0.0.1:1");  // nothing listens there
  EXPECT_FALSE(mexc_.ping());
}

TEST_F(MexcAdapterTest, FundingRatesComeFromOneTickerDownload) {
  EXPECT_EQ(mexc_.get_funding_rate("NEBU_USDT"), 0.0005);
  EXPECT_EQ(mexc_.get_funding_rate("GRAVA_USDT"), -0.0187);
  // An unknown symbol reads 0.0 from the stored rates and does not start another download.
  EXPECT_EQ(mexc_.get_funding_rate("NOPE_USDT"), 0.0);
  EXPECT_EQ(fx_.count(kTicker), 1u);
}

TEST_F(MexcAdapterTest, FundingCacheLivesThreeHundredSeconds) {
  EXPECT_EQ(mexc_.get_funding_rate("NEBU_USDT"), 0.0005);
  // The new rate is on offer from here on, so any early download would show up as 0.0009.
  serve_tickers(json::array({json{{"symbol", "NEBU_USDT"}, {"fundingRate", 0.0009}}}));

  clock_->advance(299s);
  EXPECT_EQ(mexc_.get_funding_rate("NEBU_USDT"), 0.0005);
  clock_->advance(1s);  // exactly 300 seconds old: still used
  EXPECT_EQ(mexc_.get_funding_rate("NEBU_USDT"), 0.0005);
  EXPECT_EQ(fx_.count(kTicker), 1u);

  // Now 301 seconds old. The entry is replaced when its age is above 300, not when it reaches 300.
  clock_->advance(1s);
  EXPECT_EQ(mexc_.get_funding_rate("NEBU_USDT"), 0.0009);
  EXPECT_EQ(fx_.count(kTicker), 2u);
}

// One odd row must not spoil the others. An unknown symbol also reads 0.0, so a caller cannot tell
// a rate of zero from a row that was left out.
TEST_F(MexcAdapterTest, FundingRateReadingPerTicker) {
  serve_tickers(json::array({
      json{{"symbol", "A_USDT"}, {"fundingRate", 0.001}},
      json{{"symbol", "A_USDT"}, {"fundingRate", "abc"}},  // unusable: left out, A keeps its rate
      json{{"symbol", "B_USDT"}, {"fundingRate", 0.001}},
      json{{"symbol", "B_USDT"}, {"fundingRate", nullptr}},  // null reads as 0 and overwrites
      json{{"symbol", "C_USDT"}, {"fundingRate", ""}},
      json{{"symbol", "D_USDT"}},
      json{{"symbol", "E_USDT"}, {"fundingRate", "-0.0003"}},
      json{{"symbol", "F_USDT"}, {"fundingRate", 0.002}},
      json{{"symbol", "F_USDT"}, {"fundingRate", 0.004}},  // a later ticker wins
      json{{"fundingRate", 0.5}},
      json("G_USDT"),
      json{{"symbol", "h_usdt"}, {"fundingRate", 0.5}},
  }));
  // The second A row, "abc", is skipped and does not reset the 0.001 stored by the first.
  EXPECT_EQ(mexc_.get_funding_rate("A_USDT"), 0.001);
  EXPECT_EQ(mexc_.get_funding_rate("B_USDT"), 0.0);
  EXPECT_EQ(mexc_.get_funding_rate("C_USDT"), 0.0);
  EXPECT_EQ(mexc_.get_funding_rate("D_USDT"), 0.0);
  // A number written as text is read as a number, sign included.
  EXPECT_EQ(mexc_.get_funding_rate("E_USDT"), -0.0003);
  EXPECT_EQ(mexc_.get_funding_rate("F_USDT"), 0.004);
  // The row offered 0.5, so 0.0 shows that the lower-case symbol was not taken up.
  EXPECT_EQ(mexc_.get_funding_rate("h_usdt"), 0.0);
  EXPECT_EQ(fx_.count(kTicker), 1u);
}

TEST_F(MexcAdapterTest, FailedDownloadReadsZeroUntilTheEntryIsStale) {
  fx_.fail_all(kTicker, fakes::Fault::http500);
  EXPECT_EQ(mexc_.get_funding_rate("NEBU_USDT"), 0.0);
  // Remembered instead of fixed, since this test does not care how many attempts a failing
  // download makes.
  size_t after_failure = fx_.count(kTicker);
  fx_.clear_faults();

  clock_->advance(200s);
  // The fault is gone, yet the answer stays 0.0: the failed download was stored like a good one
  // and blocks new requests while it is fresh.
  EXPECT_EQ(mexc_.get_funding_rate("NEBU_USDT"), 0.0);
  EXPECT_EQ(fx_.count(kTicker), after_failure);

  // 200 + 101 = 301 seconds, just past the limit.
  clock_->advance(101s);
  EXPECT_EQ(mexc_.get_funding_rate("NEBU_USDT"), 0.0005);
}

// Six threads make 40 lookups each while the entry goes stale four times, at i = 0, 10, 20 and 30
// of thread 0.
TEST_F(MexcAdapterTest, ConcurrentFundingLookupsSeeWholeRates) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    // t is copied because the loop changes it while the threads run; the rest is shared by
    // reference and outlives them through the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (t == 0 && i % 10 == 0) clock_->advance(301s);  // make other callers refresh meanwhile
        // A reader that met a half-filled or emptied table would get 0.0 and be counted here.
        if (mexc_.get_funding_rate("GRAVA_USDT") != -0.0187) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // A lower bound, because the number of refreshes depends on how the threads interleave.
  EXPECT_GE(fx_.count(kTicker), 2u);
}

TEST_F(MexcAdapterTest, ForwardsToTheEngineOperationsAndNeverToItself) {
  // Bound like a non-MEXC adapter would be: the adapter must still reach MEXC, not loop.
  auto self = std::make_shared<MexcAdapter>();
  bot::MarketOps ops;
  // The lambdas share ownership of the adapter, so it lives as long as the bound operations do.
  ops.get_tickers = [self] { return self->get_tickers(); };
  ops.get_current_prices = [self] { return self->get_current_prices(); };
  ops.get_top_gainers = [self](const bot::SymbolSet& b) { return self->get_top_gainers(b); };
  ops.get_delisted_symbols = [self] { return self->get_delisted_symbols(); };
  // From here a call such as bot::get_tickers() goes to the adapter. If the adapter called that
  // same function again, it would recurse without end.
  bot::bind_market_ops(ops);

  // Limits the list, which is why exactly three gainers are expected below.
  bot::E().MAX_SCANNER_COUNT = 3;
  auto top = bot::get_top_gainers({"NEBU_USDT"});
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].symbol, "GRAVA_USDT");
  EXPECT_EQ(top[1].symbol, "TURBOX_USDT");
  EXPECT_EQ(bot::get_tickers().size(), 25u);
  EXPECT_EQ(bot::get_current_prices().at("KIMO_USDT"), 1.2345);
  EXPECT_EQ(bot::get_delisted_symbols().second, (bot::SymbolSet{"HALTA_USDT"}));
}

TEST_F(MexcAdapterTest, BrokerStopInPaperModeIsTheEnginesPaperAnswer) {
  EXPECT_EQ(mexc_.place_broker_stop("NEBU_USDT", 0.05, 3), (BrokerOrderResult{true, "demo_stop_NEBU_USDT", "paper"}));
  EXPECT_EQ(mexc_.cancel_broker_stop("NEBU_USDT", "demo_stop_NEBU_USDT"), (brokers::BrokerCancelResult{true, "paper"}));
  // The paper answers are made locally; the exchange saw nothing.
  EXPECT_EQ(fx_.total(), 0u);
}

}  // namespace
