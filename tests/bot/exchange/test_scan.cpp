// The MEXC market scan: ranking of the top gainers, the last-price map, the raw ticker list
// and its one-time log lines, and what unusable replies do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/exchange/market.h"
#include "bot/exchange/scan.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using bot::Gainer;
using common::json;

std::vector<json> fixture_tickers() {
  return fakes::FakeExchange::fixture_json("mexc/api_v1_contract_ticker.json")["data"].get<std::vector<json>>();
}

// Keeps the rank order, so one comparison checks both which contracts are listed and where they
// stand.
std::vector<std::string> symbols_of(const std::vector<Gainer>& g) {
  std::vector<std::string> out;
  for (auto& x : g) out.push_back(x.symbol);
  return out;
}

// Ranking through the engine's names, with get_tickers bound to a fixed list.
class RankingTest : public ::testing::Test {
 protected:
  // Each test starts from the fixture list and may edit or replace it before it calls rank(). The
  // tickers come from this member, but the turnover fallback still asks the fake exchange for
  // contract sizes, hence the URL.
  void SetUp() override {
    tickers_ = fixture_tickers();
    bot::E().BASE_URL = fx_.base_url();  // contract sizes and funding periods
  }
  // The bound operations outlive the fixture. Without this, later tests in the same process would
  // go on reading the fixed list.
  void TearDown() override { bot::bind_market_ops(bot::mexc_market_ops()); }

  // Replaces only get_tickers and leaves the other MEXC operations in place. The lambda owns a
  // copy of the list as it is now, so a test that changes tickers_ must call rank() again for the
  // change to count.
  std::vector<Gainer> rank(const bot::SymbolSet& blacklist = {}) {
    auto ops = bot::mexc_market_ops();
    auto list = tickers_;
    ops.get_tickers = [list] { return list; };
    bot::bind_market_ops(ops);
    return bot::get_top_gainers(blacklist);
  }

  support::EngineEnv env_;
  fakes::FakeExchange fx_;
  std::vector<json> tickers_;
};

TEST_F(RankingTest, FixtureMarketTopTenByGainWithoutBlacklistedNonUsdtOrUnpriced) {
  auto g = rank({"HALTA_USDT"});
  // HALTA is blacklisted, BTC_USDC and BTC_USD are not USDT contracts, NEWLY has price 0.
  EXPECT_EQ(symbols_of(g),
            (std::vector<std::string>{"GRAVA_USDT", "NEBU_USDT", "TURBOX_USDT", "KIMO_USDT", "SUNSET_USDT",
                                      "1000PEPE_USDT", "SUI_USDT", "DOGE_USDT", "SOL_USDT", "BTC_USDT"}));
  ASSERT_EQ(g.size(), 10u);
  // The expected values are written as products, not as rounded decimals, because Gainer is
  // compared exactly: the test must do the same floating-point multiplication as the ranking.
  EXPECT_EQ(g[0], (Gainer{"GRAVA_USDT", 2.1456 * 100, 0.08123, -0.0187 * 100}));
  EXPECT_EQ(g[1].to_json().dump(), json({{"symbol", "NEBU_USDT"},
                                         {"gain", 1.2734 * 100},
                                         {"price", 0.04713},
                                         {"funding_rate", 0.0005 * 100}})
                                       .dump());
}

TEST_F(RankingTest, ScannerCountCutsTheList) {
  bot::E().MAX_SCANNER_COUNT = 3;
  EXPECT_EQ(symbols_of(rank()), (std::vector<std::string>{"GRAVA_USDT", "NEBU_USDT", "TURBOX_USDT"}));
  // Zero means no rows at all, not "no limit".
  bot::E().MAX_SCANNER_COUNT = 0;
  EXPECT_TRUE(rank().empty());
  bot::E().MAX_SCANNER_COUNT = 100;  // fewer qualifying contracts: all of them, fallers last
  auto all = rank();
  // The fixture has 25 priced contracts; BTC_USDC, BTC_USD and the zero-priced NEWLY do not
  // qualify, which leaves 22.
  EXPECT_EQ(all.size(), 22u);
  EXPECT_EQ(all.back().symbol, "FALLA_USDT");
}

TEST_F(RankingTest, VolumeFilterOnFixtureUsesTurnoverInUsdt) {
  // amount24: KIMO (4385936) and SUNSET (3928225) fall below five million; TURBOX trades
  // 14.3 billion USDT though volume24 x lastPrice (its contracts, 100000 coins each) is 188810.
  bot::E().MIN_VOLUME_USDT = 5'000'000.0;
  // The count is applied after the volume filter: with KIMO and SUNSET removed, 1000PEPE moves up
  // into the fifth place instead of leaving it empty.
  bot::E().MAX_SCANNER_COUNT = 5;
  EXPECT_EQ(symbols_of(rank()),
            (std::vector<std::string>{"GRAVA_USDT", "NEBU_USDT", "TURBOX_USDT", "HALTA_USDT", "1000PEPE_USDT"}));

  // Without amount24: volume24 contracts x contract size (from the contract list) x price.
  for (json& t : tickers_) t.erase("amount24");
  // By contract size KIMO now reaches five million. It has the higher gain, so it takes the fifth
  // place and the count of 5 pushes 1000PEPE out.
  EXPECT_EQ(symbols_of(rank()),
            (std::vector<std::string>{"GRAVA_USDT", "NEBU_USDT", "TURBOX_USDT", "HALTA_USDT", "KIMO_USDT"}));
}

TEST_F(RankingTest, VolumeBoundaryAndMissingVolume) {
  tickers_ = {
      json{{"symbol", "EXACT_USDT"}, {"lastPrice", 500}, {"amount24", 500000}, {"riseFallRate", 0.5}},
      json{{"symbol", "SHORT_USDT"}, {"lastPrice", 499.99}, {"amount24", 499999.99}, {"riseFallRate", 0.6}},
      json{{"symbol", "NOVOL_USDT"}, {"lastPrice", 1}, {"riseFallRate", 0.7}},
  };
  bot::E().MIN_VOLUME_USDT = 500000.0;
  // The limit is inclusive: 500000 passes and 499999.99 does not. NOVOL has the highest gain but
  // no turnover that can be worked out, and an unknown turnover fails an active filter.
  EXPECT_EQ(symbols_of(rank()), (std::vector<std::string>{"EXACT_USDT"}));
  bot::E().MIN_VOLUME_USDT = 0.0;  // filter off: volume24 is not read at all
  EXPECT_EQ(symbols_of(rank()), (std::vector<std::string>{"NOVOL_USDT", "SHORT_USDT", "EXACT_USDT"}));
}

TEST_F(RankingTest, GainsAreUnroundedPercentsAndTiesKeepExchangeOrder) {
  tickers_ = {
      json{{"symbol", "TIEA_USDT"}, {"lastPrice", 1}, {"riseFallRate", 0.8523}, {"fundingRate", -0.0001}},
      json{{"symbol", "BIG_USDT"}, {"lastPrice", 1}, {"riseFallRate", 1.25}},
      json{{"symbol", "TIEB_USDT"}, {"lastPrice", 2}, {"riseFallRate", 0.8523}},
      json{{"symbol", "FLAT_USDT"}, {"lastPrice", 3}},
  };
  auto g = rank();
  // TIEA and TIEB share a gain of 85.23 %, so their input order decides. FLAT has no rate and is
  // still ranked, last, with a gain of 0.
  EXPECT_EQ(symbols_of(g), (std::vector<std::string>{"BIG_USDT", "TIEA_USDT", "TIEB_USDT", "FLAT_USDT"}));
  EXPECT_EQ(g[0].gain, 125.0);
  EXPECT_EQ(g[1].gain, 0.8523 * 100);
  EXPECT_EQ(g[1].funding_rate, -0.0001 * 100);
  EXPECT_EQ(g[3].gain, 0.0);  // absent rates read as 0
  EXPECT_EQ(g[3].funding_rate, 0.0);
}

TEST_F(RankingTest, ManyEqualGainsKeepExchangeOrder) {
  // Enough equal gains among others that an unstable sort would reorder them.
  tickers_.clear();
  std::vector<std::string> equal;
  for (int i = 0; i < 60; ++i) {
    std::string sym = "T" + std::to_string(i) + "_USDT";
    // Every third contract rises by 0.5 and the others by at most 0.06, so the 20 equal ones come
    // first whatever order the rest takes.
    double rise = (i % 3 == 0) ? 0.5 : 0.01 * (i % 7);
    if (i % 3 == 0) equal.push_back(sym);
    tickers_.push_back(json{{"symbol", sym}, {"lastPrice", 1}, {"riseFallRate", rise}});
  }
  // Cut to exactly the equal group, so the comparison below covers only the tied contracts: T0,
  // T3, T6 and so on up to T57.
  bot::E().MAX_SCANNER_COUNT = static_cast<int>(equal.size());
  EXPECT_EQ(symbols_of(rank()), equal);
}

TEST_F(RankingTest, MalformedTickersAreSkippedAndTheRestRanked) {
  // The objects whose fault is not the rise itself carry a rise of 3.0. One that slipped through
  // would stand at 300 %, above TEXT at 40 %, and fail the comparison. For HUGE the number is
  // finite, but 1e308 x 100 overflows to infinity, so checking the raw rate alone would not be
  // enough.
  tickers_ = {
      json("not a ticker"),
      json::array({1, 2}),
      json{{"symbol", "TEXT_USDT"}, {"lastPrice", "2.5"}, {"riseFallRate", "0.4"}},  // numeric texts convert
      json{{"symbol", "WORD_USDT"}, {"lastPrice", "abc"}, {"riseFallRate", 3.0}},
      json{{"symbol", "NULL_USDT"}, {"lastPrice", nullptr}, {"riseFallRate", 3.0}},
      json{{"symbol", "NANR_USDT"}, {"lastPrice", 1}, {"riseFallRate", "nan"}},
      // a gain or funding rate no market has: as a percent it would be infinite
      json{{"symbol", "HUGE_USDT"}, {"lastPrice", 1}, {"riseFallRate", 1e308}},
      json{{"symbol", "INFR_USDT"}, {"lastPrice", 1}, {"riseFallRate", "Infinity"}},
      json{{"symbol", "HUGF_USDT"}, {"lastPrice", 1}, {"riseFallRate", 3.0}, {"fundingRate", 1e308}},
      json{{"symbol", "INFF_USDT"}, {"lastPrice", 1}, {"riseFallRate", 3.0}, {"fundingRate", "-inf"}},
      json{{"symbol", "HUGP_USDT"}, {"lastPrice", 1e300}, {"riseFallRate", 3.0}},
      json{{"symbol", "BADF_USDT"}, {"lastPrice", 1}, {"riseFallRate", 3.0}, {"fundingRate", json::object()}},
      json{{"symbol", "NEG_USDT"}, {"lastPrice", -1}, {"riseFallRate", 3.0}},
      json{{"symbol", 42}, {"lastPrice", 1}, {"riseFallRate", 3.0}},
      json{{"symbol", "low_USDT"}, {"lastPrice", 1}, {"riseFallRate", 3.0}},
      json{{"symbol", "../../X_USDT"}, {"lastPrice", 1}, {"riseFallRate", 3.0}},
      json{{"lastPrice", 1}, {"riseFallRate", 3.0}},
      json{{"symbol", "GOOD_USDT"}, {"lastPrice", 1}, {"riseFallRate", 0.1}},
  };
  auto g = rank();
  EXPECT_EQ(symbols_of(g), (std::vector<std::string>{"TEXT_USDT", "GOOD_USDT"}));
  EXPECT_EQ(g[0].price, 2.5);
  EXPECT_EQ(g[0].gain, 0.4 * 100);
}

TEST_F(RankingTest, ASymbolListedTwiceIsRankedOnceByItsFirstUsableTicker) {
  tickers_ = {
      json{{"symbol", "DUP_USDT"}, {"lastPrice", 1}, {"riseFallRate", 0.9}},
      json{{"symbol", "ONE_USDT"}, {"lastPrice", 1}, {"riseFallRate", 0.5}},
      json{{"symbol", "DUP_USDT"}, {"lastPrice", 2}, {"riseFallRate", 1.5}},  // a second row: dropped
      json{{"symbol", "LATE_USDT"}, {"lastPrice", 0}, {"riseFallRate", 3.0}},  // unusable: the next one counts
      json{{"symbol", "LATE_USDT"}, {"lastPrice", 3}, {"riseFallRate", 0.7}},
      json{{"symbol", "LATE_USDT"}, {"lastPrice", 4}, {"riseFallRate", 0.8}},
  };
  auto g = rank();
  // DUP keeps its first row and ranks at 90 %, though the second shows 150 %. The zero-priced LATE
  // row does not use up the symbol: the 0.7 row is taken, and the 0.8 row after it is then the
  // duplicate.
  EXPECT_EQ(symbols_of(g), (std::vector<std::string>{"DUP_USDT", "LATE_USDT", "ONE_USDT"}));
  EXPECT_EQ(g[0].price, 1.0);
  EXPECT_EQ(g[1].price, 3.0);
}

// The MEXC calls against the loopback exchange.
class ScanServerTest : public ::testing::Test {
 protected:
  void SetUp() override { bot::E().BASE_URL = fx_.base_url(); }
  void TearDown() override { bot::bind_market_ops(bot::mexc_market_ops()); }

  // Wraps the rows in the envelope of a successful reply and makes it the answer for later ticker
  // requests.
  void reply_data(const json& data) {
    fx_.reply_json("GET", "/api/v1/contract/ticker", json{{"success", true}, {"code", 0}, {"data", data}});
  }

  support::LogCapture log_;
  support::EngineEnv env_;
  // The public GET pauses between its attempts on this clock, so the failure tests do not wait in
  // real time.
  common::ScopedClock clock_{std::make_shared<common::FakeClock>()};
  fakes::FakeExchange fx_;
};

TEST_F(ScanServerTest, PricesOfEveryContractWithAUsablePrice) {
  auto prices = bot::get_current_prices();
  EXPECT_EQ(prices.size(), 25u);
  EXPECT_EQ(prices.at("NEBU_USDT"), 0.04713);
  EXPECT_EQ(prices.at("BTC_USDC"), 97241.0);  // not a gainer, but priced
  // A price of 0 is kept in the map, although the ranking leaves such a contract out. Callers of
  // the map must expect zeros.
  EXPECT_EQ(prices.at("NEWLY_USDT"), 0.0);
  EXPECT_EQ(fx_.count("/api/v1/contract/ticker"), 1u);
}

TEST_F(ScanServerTest, PricesSkipItemsWithoutSymbolOrUsablePrice) {
  reply_data(json::array({
      json{{"symbol", "A_USDT"}, {"lastPrice", 1.5}},
      json{{"symbol", "B_USDT"}, {"lastPrice", ""}},
      json{{"symbol", "C_USDT"}, {"lastPrice", nullptr}},
      json{{"symbol", "D_USDT"}},
      json{{"symbol", "E_USDT"}, {"lastPrice", "x1"}},
      json{{"symbol", ""}, {"lastPrice", 2}},
      json{{"lastPrice", 2}},
      json{{"symbol", "F_USDT"}, {"lastPrice", "0.25"}},
      json{{"symbol", "G_USDT"}, {"lastPrice", true}},
      json{{"symbol", "H_USDT"}, {"lastPrice", json::array({1})}},
      json{{"symbol", "bad symbol"}, {"lastPrice", 3}},
      json(17),
      json{{"symbol", "I_USDT"}, {"lastPrice", 7}},
  }));
  // A numeric text converts, as "0.25" does, but an empty text, true or a list holding a number is
  // no price. The symbol must be well formed too, which drops the one with a space. One bad item
  // does not affect its neighbours.
  auto prices = bot::get_current_prices();
  EXPECT_EQ(prices, (std::map<std::string, double>{{"A_USDT", 1.5}, {"F_USDT", 0.25}, {"I_USDT", 7.0}}));
}

TEST_F(ScanServerTest, UnusableRepliesGiveEmptyResultsAndNoCrash) {
  struct Case {
    const char* name;
    std::string body;
    bool warns;  // a failed request was logged by the REST layer already
  };
  const Case cases[] = {
      {"list body", "[1, 2, 3]", true},
      {"text body", "\"hello\"", true},
      {"number body", "42", true},
      {"data is an object", R"({"success": true, "data": {"symbol": "A_USDT", "lastPrice": 1}})", true},
      {"data is a text", R"({"success": true, "data": "[]"})", true},
      {"no data", R"({"success": false, "code": 510, "message": "busy"})", false},
  };
  // Turns the volume filter on, so the ranking runs with it on unusable replies as well.
  bot::E().MIN_VOLUME_USDT = 1.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx_.reply("GET", "/api/v1/contract/ticker", 200, c.body);
    // The log keeps growing over the cases, so a case is judged by the increase, not by the total.
    size_t warnings_before = log_.count("WARNING|");
    EXPECT_TRUE(bot::get_tickers().empty());
    EXPECT_TRUE(bot::get_current_prices().empty());
    EXPECT_TRUE(bot::get_top_gainers({}).empty());
    EXPECT_EQ(log_.count("WARNING|") > warnings_before, c.warns);
  }
  EXPECT_FALSE(log_.contains("Ticker OK"));
}

TEST_F(ScanServerTest, FailedRequestsGiveEmptyResults) {
  // The faults take different paths: http500 brings readable JSON, html and broken_json cannot be
  // parsed, and drop brings no reply. The callers see the same empty result for all four.
  for (auto fault : {fakes::Fault::http500, fakes::Fault::html, fakes::Fault::broken_json, fakes::Fault::drop}) {
    fx_.fail_all("/api/v1/contract/ticker", fault);
    EXPECT_TRUE(bot::get_tickers().empty());
    EXPECT_TRUE(bot::get_current_prices().empty());
    EXPECT_TRUE(bot::get_top_gainers({}).empty());
  }
  fx_.clear_faults();
  // The earlier failures leave nothing behind that blocks the next request: the full default list
  // of ten is back at once.
  EXPECT_EQ(bot::get_top_gainers({}).size(), 10u);
}

// Neither an empty list nor a failed request uses up the one-time log lines; they wait for the
// first list that has something to describe.
TEST_F(ScanServerTest, TickerFieldsAreLoggedOnceAfterTheFirstNonEmptyList) {
  fx_.reply_json("GET", "/api/v1/contract/ticker", json{{"success", true}, {"data", json::array()}});
  EXPECT_TRUE(bot::get_tickers().empty());
  fx_.fail_all("/api/v1/contract/ticker", fakes::Fault::http500);
  EXPECT_TRUE(bot::get_tickers().empty());
  fx_.clear_faults();
  reply_data(json::array({json{{"symbol", "A_USDT"}, {"lastPrice", 1}}, json{{"symbol", "B_USDT"}}}));
  EXPECT_EQ(bot::get_current_prices().size(), 1u);  // the price map never describes the tickers
  EXPECT_FALSE(log_.contains("📋"));

  EXPECT_EQ(bot::get_tickers().size(), 2u);
  bot::get_tickers();
  bot::get_top_gainers({});
  // The field names come from the first ticker only; B has no lastPrice. The count of 2 is of rows
  // received, so B is included although the price map above leaves it out.
  EXPECT_EQ(log_.count("INFO|📋 Ticker fields: ['symbol', 'lastPrice']"), 1u);
  EXPECT_EQ(log_.count("INFO|📋 Ticker OK: 2 symbols loaded"), 1u);
  // Two lines in total: the second get_tickers and the ranking, which fetches the list too, add
  // none.
  EXPECT_EQ(log_.count("📋"), 2u);
}

TEST_F(ScanServerTest, RankingFromTheServedFixture) {
  bot::E().MAX_SCANNER_COUNT = 2;
  // The blacklist is applied before the count. Cutting to two first would have left NEBU alone.
  EXPECT_EQ(symbols_of(bot::get_top_gainers({"GRAVA_USDT"})),
            (std::vector<std::string>{"NEBU_USDT", "TURBOX_USDT"}));
}

}  // namespace
