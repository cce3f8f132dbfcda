// The Kraken adapter's public side against the loopback exchange: the instrument map and
// contract facts, the shared ticker read, prices, gainers, funding and delistings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "brokers/kraken.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using brokers::KrakenAdapter;
using common::json;
using namespace std::chrono_literals;

// Being in an unnamed namespace, this constant does not clash with one of the same name in another
// test source. It must stay above the two paths built from it.
const std::string kPrefix = fakes::FakeExchange::kKrakenPrefix;
const std::string kInstruments = kPrefix + "/instruments";
const std::string kTickers = kPrefix + "/tickers";

// The list's key is a parameter because instruments and tickers share this envelope. rows may be
// any JSON value, which the tests for malformed lists use.
json success(const char* list, json rows) {
  return json{{"result", "success"}, {list, std::move(rows)}, {"serverTime", "2026-02-02T09:30:00.000Z"}};
}

class KrakenMarketTest : public ::testing::Test {
 protected:
  // The scanner settings are reached through bot::E(), not through a member of this fixture. Tests
  // that change them rely on this reset, which also runs after a failed ASSERT; without it a later
  // test could inherit a volume filter or another list length.
  void TearDown() override {
    bot::E().MIN_VOLUME_USDT = 0.0;
    bot::E().MAX_SCANNER_COUNT = 10;
  }
  void serve_instruments(json rows) { fx_.reply_json("GET", kInstruments, success("instruments", std::move(rows))); }
  void serve_tickers(json rows) { fx_.reply_json("GET", kTickers, success("tickers", std::move(rows))); }

  // Declaration order is construction order: the clock comes before the object that uses it, and
  // the exchange before the adapter that asks for its address.
  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
  KrakenAdapter kr_{"", "", fx_.base_url()};  // public data needs no keys
};

TEST_F(KrakenMarketTest, ClassAttributes) {
  EXPECT_EQ(kr_.name(), "kraken");
  EXPECT_EQ(kr_.credential_fields(), (std::vector<std::string>{"api_key", "api_secret"}));
  EXPECT_FALSE(kr_.margin_is_committed());
  EXPECT_EQ(kr_.max_leverage(), 10);
  // The limit can also be read from the class without an adapter object, and both routes must
  // agree.
  EXPECT_EQ(KrakenAdapter::class_traits().max_leverage, 10);
  // Two separate questions: the first is answered with yes and the second with no, so a caller may
  // not infer one from the other.
  EXPECT_TRUE(kr_.supports_broker_tp());
  EXPECT_FALSE(kr_.has_place_broker_tp());
}

// A missing tradeable flag means tradeable, but a flag that is present must be a real true: null,
// 0, empty text and the text "false" all give false. A contract size that is zero or missing
// becomes 1.0, and a null or missing tick size becomes 0.0, which stands for no known step.
TEST_F(KrakenMarketTest, InstrumentParsing) {
  serve_instruments(json::array({
      {{"symbol", "pf_xbtusd"}, {"contractSize", 0.0001}, {"tickSize", 0.5}, {"tradeable", true}},
      {{"symbol", "PF_ETHUSD"}, {"contractSize", "0.01"}, {"tickSize", "0.01"}},  // numbers as text
      {{"symbol", "PF_ZEROUSD"}, {"contractSize", 0}, {"tickSize", nullptr}},
      {{"symbol", "PF_NOSIZEUSD"}, {"tradeable", false}},
      {{"symbol", "PF_NULLUSD"}, {"tradeable", nullptr}},
      {{"symbol", "PF_ZEROFLAGUSD"}, {"tradeable", 0}},
      {{"symbol", "PF_EMPTYFLAGUSD"}, {"tradeable", ""}},
      {{"symbol", "PF_TEXTFLAGUSD"}, {"tradeable", "false"}},
      {{"symbol", "PF_BADUSD"}, {"contractSize", "ten"}},  // skipped alone
      "not an instrument",
      {{"symbol", "PI_XBTUSD"}, {"contractSize", 1}},
      {{"symbol", "FI_XBTUSD_260423"}, {"contractSize", 1}},
      {{"symbol", "in_xbtusd"}, {"contractSize", nullptr}},
      {{"symbol", "PF_XBTUSDT"}},
      {{"symbol", "PF_USD"}},  // no coin: no symbol to name it by
      {{"symbol", "PF_DUPUSD"}, {"contractSize", 1}},
      {{"symbol", "PF_DUPUSD"}, {"contractSize", 2}},  // a later duplicate replaces
  }));
  auto map = kr_.ensure_map();
  using I = KrakenAdapter::Instrument;
  // Keys are canonical names, while each entry keeps the exchange's own spelling, such as the
  // lower-case pf_xbtusd. Comparing the whole map also proves that the skipped rows left nothing
  // behind.
  const KrakenAdapter::InstrumentMap expected = {
      {"BTC_USD", I{"pf_xbtusd", 0.0001, 0.5, true}},   {"ETH_USD", I{"PF_ETHUSD", 0.01, 0.01, true}},
      {"ZERO_USD", I{"PF_ZEROUSD", 1.0, 0.0, true}},    {"NOSIZE_USD", I{"PF_NOSIZEUSD", 1.0, 0.0, false}},
      {"NULL_USD", I{"PF_NULLUSD", 1.0, 0.0, false}},   {"ZEROFLAG_USD", I{"PF_ZEROFLAGUSD", 1.0, 0.0, false}},
      {"EMPTYFLAG_USD", I{"PF_EMPTYFLAGUSD", 1.0, 0.0, false}},
      {"TEXTFLAG_USD", I{"PF_TEXTFLAGUSD", 1.0, 0.0, false}},
      {"DUP_USD", I{"PF_DUPUSD", 2.0, 0.0, true}},
  };
  EXPECT_EQ(*map, expected);
}

// from_native only rewrites names that start with PF_ and end in USD, in either case, and turns
// XBT into BTC. Other names come back unchanged, so PF_XBTUSDT stays as it is. PF_USD gives
// "_USD", a name without a coin, which is why the instrument map leaves that row out.
TEST_F(KrakenMarketTest, CanonicalAndNativeNames) {
  struct FromCase {
    std::string inst, canonical;
  };
  const FromCase from[] = {
      {"PF_XBTUSD", "BTC_USD"}, {"pf_xbtusd", "BTC_USD"}, {"PF_ethUSD", "ETH_USD"},
      {"PF_1000PEPEUSD", "1000PEPE_USD"}, {"PI_XBTUSD", "PI_XBTUSD"}, {"PF_XBTUSDT", "PF_XBTUSDT"},
      {"FI_XBTUSD_260423", "FI_XBTUSD_260423"}, {"PF_USD", "_USD"}, {"", ""},
  };
  for (const auto& c : from) EXPECT_EQ(KrakenAdapter::from_native(c.inst), c.canonical) << c.inst;

  // With no instrument map the name is composed, its case unchanged.
  fx_.fail_all(kInstruments, fakes::Fault::html);
  struct ToCase {
    std::string canonical, inst;
  };
  // The part before the underscore is put between PF_ and USD, so BTC_USD and BTC_USDT meet in one
  // contract. The change from BTC to XBT is case-sensitive: btc_usd becomes PF_btcUSD.
  const ToCase composed[] = {
      {"BTC_USD", "PF_XBTUSD"}, {"BTC_USDT", "PF_XBTUSD"}, {"ETH_USD", "PF_ETHUSD"}, {"eth_usd", "PF_ethUSD"},
      {"NOUNDERSCORE", "PF_NOUNDERSCOREUSD"}, {"btc_usd", "PF_btcUSD"},
  };
  for (const auto& c : composed) EXPECT_EQ(kr_.to_native(c.canonical), c.inst) << c.canonical;

  // The map's own spelling wins.
  fx_.clear_faults();
  serve_instruments(json::array({{{"symbol", "pf_xbtusd"}}}));
  clock_->advance(1s);
  EXPECT_EQ(kr_.to_native("BTC_USD"), "pf_xbtusd");
  // ETH is absent from the one-row map just served, so its name is composed even though a map
  // exists.
  EXPECT_EQ(kr_.to_native("ETH_USD"), "PF_ETHUSD");
}

TEST_F(KrakenMarketTest, ContractFactsFromTheFixture) {
  EXPECT_EQ(kr_.get_contract_info("BTC_USD"), json::parse(R"({"contract_size":0.0001,"vol_precision":0,"vol_step":1.0,
      "api_allowed":true,"settlement_type":1,"contract_status":1,"is_delisting":false,"delivery_time":0})"));
  // One tradeable flag drives three facts: when it is false, api_allowed is false, contract_status
  // is 0 and is_delisting is true.
  EXPECT_EQ(kr_.get_contract_info("HALTA_USD"), json::parse(R"({"contract_size":10.0,"vol_precision":0,"vol_step":1.0,
      "api_allowed":false,"settlement_type":1,"contract_status":0,"is_delisting":true,"delivery_time":0})"));
  // An unknown symbol gives an empty object, not a record of defaults, so callers can tell it
  // apart from a listed contract.
  EXPECT_EQ(kr_.get_contract_info("NOPE_USD"), json::object());
  EXPECT_EQ(kr_.get_contract_info("btc_usd"), json::object());  // lookups are exact
  EXPECT_TRUE(kr_.is_contract_tradeable("NEBU_USD"));
  EXPECT_FALSE(kr_.is_contract_tradeable("PAUSO_USD"));
  EXPECT_FALSE(kr_.is_contract_tradeable("NOPE_USD"));
  // The first set holds the contracts that are listed but not tradeable. The second is empty for
  // this exchange.
  auto [delisted, locked] = kr_.get_delisted_symbols();
  EXPECT_EQ(delisted, (bot::SymbolSet{"HALTA_USD", "PAUSO_USD", "SUNSET_USD"}));
  EXPECT_TRUE(locked.empty());
  EXPECT_EQ(fx_.count(kInstruments), 1u);  // one map for all of them
}

// Contracts are the amount divided by price times contract size, rounded down. For TEN_USD, 10 /
// (0.04713 x 10) is 21.2, so 21; at a price of 1.01 it is 0.99, so 0. A price of zero or below, a
// negative amount or contract size, or an amount that is not a number gives 0 contracts.
TEST_F(KrakenMarketTest, SizingAndPriceRounding) {
  serve_instruments(json::array({
      {{"symbol", "PF_ONEUSD"}, {"contractSize", 1}, {"tickSize", 0.5}},
      {{"symbol", "PF_TENUSD"}, {"contractSize", 10}, {"tickSize", 1e-05}},
      {{"symbol", "PF_NEGUSD"}, {"contractSize", -1}},
  }));
  struct SizeCase {
    std::string symbol;
    double usd, price, contracts;
  };
  const SizeCase sizes[] = {
      {"ONE_USD", 100, 30, 3},  {"ONE_USD", 100, 0, 0},     {"ONE_USD", 29, 30, 0},     {"ONE_USD", 100, -5, 0},
      {"TEN_USD", 10, 0.04713, 21}, {"TEN_USD", 10, 1.01, 0}, {"NOPE_USD", 100, 30, 3},  // unknown: size 1
      {"NEG_USD", 100, 30, 0},  {"ONE_USD", -100, 30, 0},   {"ONE_USD", std::nan(""), 30, 0},
  };
  for (const auto& c : sizes)
    EXPECT_EQ(kr_.usdt_to_contracts(c.symbol, c.usd, c.price), c.contracts) << c.symbol << " " << c.usd << "/" << c.price;

  struct PriceCase {
    std::string symbol;
    double price, rounded;
  };
  // The price is divided by the tick and rounded to a whole step: 101.25 / 0.5 = 202.5 goes to 202
  // and gives 101.0, while 203.5 goes to 204 and gives 102.0. A positive price does not fall to
  // zero: 0.1 is nearest to step 0 but comes back as one tick, 0.5. Without a tick size, eight
  // decimals are kept.
  const PriceCase prices[] = {
      {"ONE_USD", 101.26, 101.5}, {"ONE_USD", 101.25, 101.0}, {"ONE_USD", 101.75, 102.0},  // halves to even steps
      {"ONE_USD", 0.1, 0.5},      {"ONE_USD", 0.0, 0.0},      {"TEN_USD", 0.0471349, 0.04713},
      {"NOPE_USD", 1.123456789, 1.12345679}, {"NEG_USD", 2.5, 2.5},
  };
  for (const auto& c : prices) EXPECT_EQ(kr_.round_price(c.symbol, c.price), c.rounded) << c.symbol << " " << c.price;
}

TEST_F(KrakenMarketTest, InstrumentMapIsFreshForTenMinutesAndOnlyAGoodRefreshReplacesIt) {
  EXPECT_TRUE(kr_.is_contract_tradeable("NEBU_USD"));
  clock_->advance(599s);
  EXPECT_TRUE(kr_.is_contract_tradeable("NEBU_USD"));
  EXPECT_EQ(fx_.count(kInstruments), 1u);
  // Reaches exactly 600 seconds. The map is already stale at that age, so the next use reads it
  // again.
  clock_->advance(1s);
  EXPECT_TRUE(kr_.is_contract_tradeable("NEBU_USD"));
  EXPECT_EQ(fx_.count(kInstruments), 2u);

  // Aged and unreachable: the old entries serve, and every use asks again.
  clock_->advance(600s);
  fx_.fail_all(kInstruments, fakes::Fault::html);
  EXPECT_TRUE(kr_.is_contract_tradeable("NEBU_USD"));
  // Two earlier reads plus three attempts. Public reads are repeated after an unreadable reply,
  // unlike the signed calls.
  EXPECT_EQ(fx_.count(kInstruments), 5u);  // three attempts
  EXPECT_EQ(kr_.get_contract_info("HALTA_USD")["is_delisting"], true);
  // Three more attempts although the clock has not moved: a failed refresh does not make the old
  // map fresh again.
  EXPECT_EQ(fx_.count(kInstruments), 8u);

  // A good answer without any "PF_" perpetual counts as a failure too.
  fx_.clear_faults();
  serve_instruments(json::array({{{"symbol", "PI_XBTUSD"}}, {{"symbol", "in_xbtusd"}}}));
  EXPECT_EQ(kr_.usdt_to_contracts("NEBU_USD", 10, 0.04713), 21);  // contract size 10 still known
  // Just one more request: the reply was readable, so it is not repeated, but without a usable row
  // it may not replace the map. The size of 10 that gives 21 contracts still comes from the old
  // entries.
  EXPECT_EQ(fx_.count(kInstruments), 9u);

  // The next good refresh replaces the map whole.
  serve_instruments(json::array({{{"symbol", "PF_NEWUSD"}}}));
  // The map is swapped, not merged. NEBU is missing from the new reply, so its old entry must not
  // linger and pass for a live contract.
  EXPECT_FALSE(kr_.is_contract_tradeable("NEBU_USD"));
  EXPECT_TRUE(kr_.is_contract_tradeable("NEW_USD"));
  EXPECT_EQ(fx_.count(kInstruments), 10u);
  EXPECT_TRUE(kr_.is_contract_tradeable("NEW_USD"));
  // The count stands still because the refresh that dropped NEBU also started a new ten-minute
  // period.
  EXPECT_EQ(fx_.count(kInstruments), 10u);
}

TEST_F(KrakenMarketTest, UnusableInstrumentRepliesLeaveAnEmptyMapAndNeutralFacts) {
  struct Case {
    const char* what;
    // Run inside the loop after clear_faults, since setting up a fault earlier would let that call
    // wipe it out.
    std::function<void()> serve;
  };
  const Case cases[] = {
      {"html", [&] { fx_.fail_all(kInstruments, fakes::Fault::html); }},
      {"broken json", [&] { fx_.fail_all(kInstruments, fakes::Fault::broken_json); }},
      {"rate limit", [&] { fx_.add_fixture("GET", kInstruments, "kraken/error_apiLimitExceeded.json", "", 429); }},
      {"list is an object", [&] { fx_.reply_json("GET", kInstruments, success("instruments", json::object())); }},
      {"no list", [&] { fx_.reply_json("GET", kInstruments, json{{"result", "success"}}); }},
      {"empty list", [&] { serve_instruments(json::array()); }},
      {"not an object", [&] { fx_.reply_json("GET", kInstruments, json::array({1, 2})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx_.clear_faults();
    c.serve();
    // A new adapter for each case, because one that had read a good map would go on serving it and
    // hide the empty result.
    KrakenAdapter fresh{"", "", fx_.base_url()};
    EXPECT_TRUE(fresh.ensure_map()->empty());
    EXPECT_EQ(fresh.get_contract_info("BTC_USD"), json::object());
    EXPECT_FALSE(fresh.is_contract_tradeable("BTC_USD"));
    // Without a map the contract size counts as 1: 100 / 30 is rounded down to 3. Sizing and
    // rounding still answer, while is_contract_tradeable says no, so a caller has to ask that
    // first.
    EXPECT_EQ(fresh.usdt_to_contracts("BTC_USD", 100, 30), 3);
    EXPECT_EQ(fresh.round_price("BTC_USD", 1.123456789), 1.12345679);
    EXPECT_TRUE(fresh.get_delisted_symbols().first.empty());
    EXPECT_EQ(fresh.to_native("BTC_USD"), "PF_XBTUSD");
  }
  fx_.clear_faults();
  fx_.fail_all(kInstruments, fakes::Fault::html);
  EXPECT_FALSE(kr_.ping());
  fx_.clear_faults();
  // The table's later cases installed replies of their own, so lifting the faults is not enough.
  // This drops those replies before the check that ping succeeds.
  fx_.reset_routes();
  EXPECT_TRUE(kr_.ping());
  fx_.add_fixture("GET", kInstruments, "kraken/error_apiLimitExceeded.json", "", 429);
  // The clock has not moved since the successful ping, yet this one fails. ping therefore reports
  // on the exchange as it is now, not on an earlier good read.
  EXPECT_FALSE(kr_.ping());
}

TEST_F(KrakenMarketTest, TickerListHoldsOnlyPerpetualsAndIsSharedForTwoSeconds) {
  auto rows = kr_.get_tickers();
  ASSERT_EQ(rows.size(), 22u);  // the fixture's PF_ rows; PI_, FI_ and index rows dropped
  for (const auto& r : rows) EXPECT_EQ(r["symbol"].get<std::string>().rfind("PF_", 0), 0u) << r.dump();
  // Rows are passed on as the exchange sent them. Readers pick out their own fields, so filtering
  // must not rename or convert anything.
  EXPECT_EQ(rows.front(), fakes::FakeExchange::fixture_json("kraken/derivatives_api_v3_tickers.json")["tickers"][0]);

  clock_->advance(1999ms);
  EXPECT_EQ(kr_.get_tickers(), rows);
  // Prices, gainers and funding all draw on the same ticker list. Their results do not matter
  // here, only that the request count stays at 1.
  kr_.get_current_prices();
  kr_.get_top_gainers({});
  kr_.get_funding_rate("BTC_USD");
  EXPECT_EQ(fx_.count(kTickers), 1u);
  // Brings the age to exactly 2000 ms, the first moment at which the list is stale.
  clock_->advance(1ms);
  EXPECT_EQ(kr_.get_tickers(), rows);
  EXPECT_EQ(fx_.count(kTickers), 2u);

  // A failed refresh serves the last good list and leaves its age, so the next call asks again.
  clock_->advance(5s);
  fx_.add_fixture("GET", kTickers, "kraken/error_apiLimitExceeded.json", "", 429);
  EXPECT_EQ(kr_.get_tickers(), rows);
  // One request, not three: a rate limit reply is not repeated within the same call, which would
  // only add to the load.
  EXPECT_EQ(fx_.count(kTickers), 3u);
  EXPECT_EQ(kr_.get_tickers(), rows);
  EXPECT_EQ(fx_.count(kTickers), 4u);

  // Lower-case perpetual names are kept.
  serve_tickers(json::array({{{"symbol", "pf_xbtusd"}}, {{"symbol", "PF_ETHUSD"}}, {{"symbol", "PI_XBTUSD"}},
                             {{"symbol", "FI_XBTUSD_260423"}}, {{"last", 1}}, "row"}));
  // No clock step is needed, because the failed reads left the list stale. Six rows go in and two
  // remain, in the exchange's order; the row without a symbol and the one that is plain text are
  // dropped without an error.
  auto kept = kr_.get_tickers();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["symbol"], "pf_xbtusd");
  EXPECT_EQ(kept[1]["symbol"], "PF_ETHUSD");
}

TEST_F(KrakenMarketTest, UnusableTickerRepliesGiveEmptyResultsBeforeTheFirstGoodRead) {
  struct Case {
    const char* what;
    std::function<void()> serve;
  };
  const Case cases[] = {
      {"html", [&] { fx_.fail_all(kTickers, fakes::Fault::html); }},
      {"broken json", [&] { fx_.fail_all(kTickers, fakes::Fault::broken_json); }},
      {"dropped", [&] { fx_.fail_all(kTickers, fakes::Fault::drop); }},
      {"rate limit", [&] { fx_.add_fixture("GET", kTickers, "kraken/error_apiLimitExceeded.json", "", 429); }},
      {"list is text", [&] { fx_.reply_json("GET", kTickers, success("tickers", "none")); }},
      {"empty list", [&] { serve_tickers(json::array()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx_.clear_faults();
    c.serve();
    // Starts without any ticker list. The fallback to the last good one would otherwise supply
    // rows and mask the case.
    KrakenAdapter fresh{"", "", fx_.base_url()};
    EXPECT_TRUE(fresh.get_tickers().empty());
    EXPECT_TRUE(fresh.get_current_prices().empty());
    EXPECT_TRUE(fresh.get_top_gainers({}).empty());
    EXPECT_EQ(fresh.get_funding_rate("BTC_USD"), 0.0);
  }
}

// The last trade stands in only when the markPrice key is absent, as for ETH. A mark price that is
// null, unreadable or zero leaves the coin out even though last has a number, so a caller must
// expect symbols to be missing from the map.
TEST_F(KrakenMarketTest, CurrentPricesPreferTheMarkPrice) {
  serve_tickers(json::array({
      {{"symbol", "pf_xbtusd"}, {"markPrice", 65000.5}, {"last", 65010}},
      {{"symbol", "PF_ETHUSD"}, {"last", "12.5"}},                    // no mark price at all
      {{"symbol", "PF_SOLUSD"}, {"markPrice", nullptr}, {"last", 12.5}},  // present but empty: left out
      {{"symbol", "PF_XRPUSD"}, {"markPrice", "abc"}, {"last", 2}},      // not a number: left out
      {{"symbol", "PF_ADAUSD"}, {"markPrice", 0}, {"last", 1}},
      {{"symbol", "PF_DOGEUSD"}, {"markPrice", 0.3}},
      {{"symbol", "PF_DOGEUSD"}, {"markPrice", 0.4}},  // the later row wins
      {{"symbol", "PF_XBTUSDT"}, {"markPrice", 5}},    // no canonical name
  }));
  EXPECT_EQ(kr_.get_current_prices(),
            (std::map<std::string, double>{{"BTC_USD", 65000.5}, {"ETH_USD", 12.5}, {"DOGE_USD", 0.4}}));
}

// Kraken funds hourly: the scan shows the hourly fraction over 8 hours.
TEST_F(KrakenMarketTest, GainersFromTheFixtureUseTheRelativeFundingRateOverEightHours) {
  // The empty argument is the set of symbols to leave out. The list ends at ten because that is
  // the scanner limit in force.
  auto g = kr_.get_top_gainers({});
  std::vector<std::string> symbols;
  for (const auto& x : g) symbols.push_back(x.symbol);
  // HALTA, SUNSET and PAUSO are suspended: no candidates, so not ranked.
  EXPECT_EQ(symbols, (std::vector<std::string>{"GRAVA_USD", "NEBU_USD", "TURBOX_USD", "KIMO_USD", "1000PEPE_USD",
                                               "SUI_USD", "DOGE_USD", "SOL_USD", "BTC_USD", "AVAX_USD"}));
  EXPECT_EQ(g[0].gain, 214.56);
  // Hourly fraction times 8 hours times 100 for percent: -0.0187 x 800 = -14.96.
  EXPECT_DOUBLE_EQ(g[0].funding_rate, -14.96);
  EXPECT_EQ(g[1].gain, 127.34);
  EXPECT_EQ(g[1].price, 0.04713);
  EXPECT_DOUBLE_EQ(g[1].funding_rate, 0.4);
  EXPECT_EQ(g[3].gain, 80.0);

  // Above the number of candidates, so the list is not cut and its size shows what the filters
  // removed.
  bot::E().MAX_SCANNER_COUNT = 30;
  auto all = kr_.get_top_gainers({"GRAVA_USD", "ETH_USD"});
  ASSERT_EQ(all.size(), 17u);  // 22 perpetuals, two blacklisted, three suspended
  EXPECT_EQ(all.front().symbol, "NEBU_USD");
  EXPECT_EQ(all.back().symbol, "FALLA_USD");  // falling coins sort to the end
  auto btc = std::find_if(all.begin(), all.end(), [](auto& x) { return x.symbol == "BTC_USD"; });
  // Stops the test if BTC is absent, since the lines below read through the iterator.
  ASSERT_NE(btc, all.end());
  EXPECT_DOUBLE_EQ(btc->funding_rate, 0.08);  // not the absolute 9.72345 x 100
  EXPECT_EQ(btc->gain, 1.23);

  // This call returns the hourly fraction as it stands, 0.0001, where the scan shows 0.08 for the
  // same coin. The two must not be compared without the factor of 800.
  EXPECT_EQ(kr_.get_funding_rate("BTC_USD"), 0.0001);
  EXPECT_EQ(kr_.get_funding_rate("GRAVA_USD"), -0.0187);
  EXPECT_EQ(kr_.get_funding_rate("NEWLY_USD"), 0.0);  // listed, no ticker row
  EXPECT_EQ(kr_.get_funding_rate("NOPE_USD"), 0.0);
}

// Three of nine rows fall out: E has no price, F no opening price and H an unreadable one. Funding
// is taken from relativeFundingRate, and otherwise from fundingRate divided by the mark price: for
// B 0.011 / 110 = 0.0001, for I -1.8 / 90 = -0.02. With a mark price of 0, as for C, no division
// is possible and the rate is 0.0.
TEST_F(KrakenMarketTest, GainerRowsAndFundingRules) {
  serve_tickers(json::array({
      {{"symbol", "PF_AUSD"}, {"last", 110}, {"open24h", 100}, {"relativeFundingRate", 0.0001}, {"vol24h", 4000}},
      {{"symbol", "PF_BUSD"}, {"last", "110"}, {"open24h", "100"}, {"vol24h", 5000}, {"fundingRate", 0.011},
       {"markPrice", 110}},                                                       // amount / mark = 0.0001
      {{"symbol", "PF_CUSD"}, {"last", 112.344}, {"open24h", 100}, {"fundingRate", 5}, {"markPrice", 0}},  // 0.0
      {{"symbol", "PF_DUSD"}, {"last", 112.341}, {"open24h", 100}},                  // ties with C at 12.34
      {{"symbol", "PF_EUSD"}, {"last", 0}, {"open24h", 100}},                        // no price
      {{"symbol", "PF_FUSD"}, {"last", 110}},                                        // no open
      {{"symbol", "PF_GUSD"}, {"last", 110}, {"open24h", 100}, {"relativeFundingRate", "x"}},  // bad funding
      {{"symbol", "PF_HUSD"}, {"last", "n/a"}, {"open24h", 100}},
      {{"symbol", "PF_IUSD"}, {"last", 90}, {"open24h", 100}, {"relativeFundingRate", nullptr}, {"fundingRate", -1.8},
       {"markPrice", 90}},  // a null relative rate falls back
  }));
  auto g = kr_.get_top_gainers({});
  ASSERT_EQ(g.size(), 6u);
  // Gains are rounded to two decimals before sorting: 12.344 and 12.341 both become 12.34. That
  // makes C and D equal, so a sort that did not keep equal rows in order could swap them.
  EXPECT_EQ(g[0], (bot::Gainer{"C_USD", 12.34, 112.344, 0.0}));
  EXPECT_EQ(g[1].symbol, "D_USD");  // same rounded gain: the exchange's order
  EXPECT_EQ(g[2].symbol, "A_USD");
  EXPECT_EQ(g[2].gain, 10.0);
  EXPECT_EQ(g[2].price, 110.0);
  EXPECT_DOUBLE_EQ(g[2].funding_rate, 0.08);  // hourly 0.01 % over 8 hours
  EXPECT_EQ(g[3].symbol, "B_USD");
  EXPECT_DOUBLE_EQ(g[3].funding_rate, 0.08);
  // An unreadable rate is listed as unknown, never as 0.
  EXPECT_EQ(g[4].symbol, "G_USD");
  EXPECT_FALSE(g[4].funding_known);
  EXPECT_TRUE(g[3].funding_known);
  EXPECT_EQ(g[5].symbol, "I_USD");
  EXPECT_DOUBLE_EQ(g[5].funding_rate, -16.0);
  EXPECT_DOUBLE_EQ(kr_.get_funding_rate("B_USD"), 0.0001);
  EXPECT_EQ(kr_.get_funding_rate("C_USD"), 0.0);
  // The single read has no flag for an unknown rate, so an unreadable one comes back as 0.0. Only
  // the scan can tell G from a coin whose funding really is zero.
  EXPECT_EQ(kr_.get_funding_rate("G_USD"), 0.0);
  EXPECT_DOUBLE_EQ(kr_.get_funding_rate("I_USD"), -0.02);

  // Volume filter: 4000 x 110 = 440000 is out, 5000 x 110 = 550000 in, exactly equal passes.
  bot::E().MIN_VOLUME_USDT = 500000.0;
  g = kr_.get_top_gainers({});
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].symbol, "B_USD");
  bot::E().MIN_VOLUME_USDT = 550000.0;
  EXPECT_EQ(kr_.get_top_gainers({}).size(), 1u);

  // Switches the volume filter off again; with it on, too few rows would remain to show the cut to
  // three.
  bot::E().MIN_VOLUME_USDT = 0.0;
  bot::E().MAX_SCANNER_COUNT = 3;
  g = kr_.get_top_gainers({"C_USD"});
  // The left-out symbol is removed before the list is cut. Cutting first would keep C, D and A,
  // and then leave just two.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].symbol, "D_USD");
}

}  // namespace
