// Market data in the shapes the exchanges really serve: each exchange's funding period and
// the 8-hour scaling, Kraken's fractional order steps and non-tradeable markets, and OKX's
// EEA instrument map when the key is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/exchange/mexc_facts.h"
#include "brokers/kraken.h"
#include "brokers/okx.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using brokers::KrakenAdapter;
using brokers::OkxAdapter;
using common::json;

// Feeds exchange-shaped replies to the funding parsers and to the Kraken and OKX adapters, and
// checks the rates, order sizes and symbol maps that come out. The parsers get JSON directly,
// while the adapters talk to a fake exchange on the loopback whose replies, faults and request
// counts each test controls. A funding rate is always paired with its period, and only the scaling
// to eight hours makes rates comparable. Virtual time and the shared engine settings are set by
// the fixtures, so the map retry can be tested without waiting.
const std::string kKrakenPrefix = fakes::FakeExchange::kKrakenPrefix;
const std::string kKrakenInstruments = kKrakenPrefix + "/instruments";
const std::string kKrakenTickers = kKrakenPrefix + "/tickers";
const std::string kOkxFunding = "/api/v5/public/funding-rate";
const std::string kOkxInstruments = "/api/v5/public/instruments";
const std::string kOkxAccountInstruments = "/api/v5/account/instruments";

// Wraps the rows in the envelope of a successful reply; `list` is the key they are stored under,
// such as "tickers".
json kraken_success(const char* list, json rows) {
  return json{{"result", "success"}, {list, std::move(rows)}, {"serverTime", "2026-02-02T09:30:00.000Z"}};
}

// A Kraken ticker as the service serves it: fundingRate is an amount per contract and hour,
// and there is no relativeFundingRate.
json kraken_real_tickers() {
  json rows = fakes::FakeExchange::fixture_json("kraken/derivatives_api_v3_tickers.json")["tickers"];
  // With both relative fields gone, the adapter has to work out the rate from the amount and the
  // mark price.
  for (json& row : rows) {
    row.erase("relativeFundingRate");
    row.erase("relativeFundingRatePrediction");
  }
  return rows;
}

// The scaled rate is rate * 8 / hours: 0.0001 every 2 hours is 0.0004 per 8 hours. The sign is
// kept, so -0.0002 an hour becomes -0.0016.
TEST(FundingPeriod, ScalesEveryPeriodToEightHours) {
  struct Case {
    double rate, hours, per_8h;
  };
  const Case cases[] = {
      {0.0001, 8, 0.0001}, {0.0001, 4, 0.0002}, {0.0001, 2, 0.0004}, {0.0001, 1, 0.0008}, {-0.0002, 1, -0.0016},
  };
  for (const auto& c : cases) {
    bot::FundingRate f{c.rate, c.hours};
    EXPECT_DOUBLE_EQ(f.per_8h(), c.per_8h) << c.hours;
    EXPECT_DOUBLE_EQ(f.period_seconds(), c.hours * 3600.0);
  }
}

TEST(FundingPeriod, OkxPeriodIsTheGapBetweenTheTwoFundingTimes) {
  const json recorded = fakes::FakeExchange::fixture_json("okx/api_v5_public_funding-rate__instId_NEBU-USDT-SWAP.json");
  struct Case {
    const char* what;
    json next;  // nextFundingTime; null removes it
    double hours;
  };
  // Has to equal the fundingTime of the recorded reply, since the cases replace only the next time
  // and the period is the difference of the two.
  const long long at = 1770048000000LL;
  const Case cases[] = {
      {"recorded (8 hours)", json(), 8},
      {"4 hours", std::to_string(at + 4 * 3600000LL), 4},
      {"2 hours", std::to_string(at + 2 * 3600000LL), 2},
      {"1 hour (capped rate)", std::to_string(at + 3600000LL), 1},
      {"no next time", nullptr, 8},
      {"empty next time", "", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json reply = recorded;
    // Two cases hold a null, so the description decides between them: this one removes the field,
    // the recorded one leaves the reply as it is. Changing that text changes what is tested.
    if (c.next.is_null() && std::string(c.what) == "no next time")
      reply["data"][0].erase("nextFundingTime");
    else if (!c.next.is_null())
      reply["data"][0]["nextFundingTime"] = c.next;
    // Without a usable next time there is no gap to measure, and the period falls back to 8 hours
    // while the rate is still read.
    auto f = brokers::okx::funding_of(reply);
    ASSERT_TRUE(f.has_value());
    EXPECT_DOUBLE_EQ(f->rate, 0.0005);
    EXPECT_DOUBLE_EQ(f->period_hours, c.hours);
  }
  // An unreadable rate gives no result at all. A zero would look like a real rate.
  json bad = recorded;
  bad["data"][0]["fundingRate"] = "x";
  EXPECT_FALSE(brokers::okx::funding_of(bad).has_value());
  EXPECT_FALSE(brokers::okx::funding_of(fakes::FakeExchange::fixture_json("okx/error_50011_rate_limit.json")));
}

TEST(FundingPeriod, MexcPeriodIsTheCollectCycle) {
  // Builds a valid reply; a null cycle leaves collectCycle out entirely.
  auto reply = [](json cycle) {
    json data{{"symbol", "NEBU_USDT"}, {"fundingRate", 0.0005}, {"maxFundingRate", 0.03}, {"minFundingRate", -0.03},
              {"nextSettleTime", 1770048000000LL}, {"timestamp", 1770024600000LL}};
    if (!cycle.is_null()) data["collectCycle"] = cycle;
    return json{{"success", true}, {"code", 0}, {"data", data}};
  };
  struct Case {
    json cycle;
    double hours;
  };
  // A missing, zero or non-numeric cycle falls back to 8 hours. A period of zero must not get
  // through, because scaling to eight hours divides by it.
  const Case cases[] = {{8, 8}, {4, 4}, {1, 1}, {nullptr, 8}, {0, 8}, {"x", 8}};
  for (const auto& c : cases) {
    auto f = bot::mexc_funding_of(reply(c.cycle));
    ASSERT_TRUE(f.has_value()) << c.cycle;
    EXPECT_DOUBLE_EQ(f->rate, 0.0005);
    EXPECT_DOUBLE_EQ(f->period_hours, c.hours) << c.cycle;
  }
  EXPECT_FALSE(bot::mexc_funding_of(json{{"success", false}, {"code", 1001}, {"message", "Contract does not exist!"}}));
  // The call succeeded and the cycle is there, but without a fundingRate there is still no result.
  EXPECT_FALSE(bot::mexc_funding_of(json{{"success", true}, {"code", 0}, {"data", {{"collectCycle", 8}}}}));
}

// Serves Kraken's tickers in their real shape, without the relative rate, to an adapter that has
// no keys.
class KrakenRealShape : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no minimum volume and room for 30 coins, the scan filters cannot drop a market that a
    // test looks for.
    bot::E().MIN_VOLUME_USDT = 0.0;
    bot::E().MAX_SCANNER_COUNT = 30;
    fx_.reply_json("GET", kKrakenTickers, kraken_success("tickers", kraken_real_tickers()));
  }
  // Replaces the instrument list. The tests call this before the adapter's first request, so it
  // never works from an earlier list.
  void serve_instruments(json rows) {
    fx_.reply_json("GET", kKrakenInstruments, kraken_success("instruments", std::move(rows)));
  }

  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
  // Declared after the fake exchange because members are built in this order and the address must
  // exist first. Market data needs no keys, so both are empty.
  KrakenAdapter kr_{"", "", fx_.base_url()};
};

TEST_F(KrakenRealShape, HourlyAmountOverMarkIsTheRateAndTheScanShowsEightHours) {
  // PF_XBTUSD: fundingRate 9.72345 USD per contract and hour at a mark of 97234.5.
  auto f = kr_.get_funding("BTC_USD");
  ASSERT_TRUE(f.has_value());
  // 9.72345 / 97234.5 = 0.0001 for one hour. Taking the served amount itself as the rate would be
  // wrong by a factor of the price.
  EXPECT_NEAR(f->rate, 0.0001, 1e-15);
  EXPECT_EQ(f->period_hours, 1.0);
  EXPECT_NEAR(kr_.get_funding_rate("BTC_USD"), 0.0001, 1e-15);
  EXPECT_FALSE(kr_.get_funding("NOPE_USD").has_value());

  auto gainers = kr_.get_top_gainers({});
  auto btc = std::find_if(gainers.begin(), gainers.end(), [](const bot::Gainer& g) { return g.symbol == "BTC_USD"; });
  ASSERT_NE(btc, gainers.end());
  // 0.0001 * 8 hours * 100 = 0.08, whereas get_funding_rate above gives the plain hourly fraction.
  EXPECT_NEAR(btc->funding_rate, 0.08, 1e-9);  // percent per 8 hours
  EXPECT_TRUE(btc->funding_known);
}

// The step is ten to the power of minus the precision: 4 gives 0.0001, 0 gives 1 and -1 gives 10.
// A market without the field trades in whole contracts.
TEST_F(KrakenRealShape, OrderStepFollowsTheTradePrecision) {
  serve_instruments(json::array({
      {{"symbol", "PF_FOURUSD"}, {"contractSize", 1}, {"tickSize", 0.1}, {"contractValueTradePrecision", 4}},
      {{"symbol", "PF_ZEROUSD"}, {"contractSize", 1}, {"tickSize", 0.1}, {"contractValueTradePrecision", 0}},
      {{"symbol", "PF_TENSUSD"}, {"contractSize", 1}, {"tickSize", 0.1}, {"contractValueTradePrecision", -1}},
      {{"symbol", "PF_NONEUSD"}, {"contractSize", 1}, {"tickSize", 0.1}},
  }));
  struct Case {
    std::string symbol;
    double usd, price, size, step;
  };
  // Sizes are rounded down to a step so an order never exceeds its value: 1000 / 3 = 333.3 becomes
  // 330 with a step of 10, and 25 / 3 = 8.3 becomes 0. The size of 0.3 is a whole number of steps
  // and must not lose one to binary rounding.
  const Case cases[] = {
      // Priced far above the order value: a fraction still buys in.
      {"FOUR_USD", 100, 97234.5, 0.001, 0.0001},
      {"FOUR_USD", 0.5, 97234.5, 0.0, 0.0001},  // under one step
      {"FOUR_USD", 30, 100, 0.3, 0.0001},
      {"ZERO_USD", 100, 30, 3, 1},
      {"ZERO_USD", 100, 97234.5, 0, 1},
      {"TENS_USD", 1000, 3, 330, 10},
      {"TENS_USD", 25, 3, 0, 10},
      {"NONE_USD", 100, 30, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol + " " + std::to_string(c.usd) + "/" + std::to_string(c.price));
    EXPECT_DOUBLE_EQ(kr_.usdt_to_contracts(c.symbol, c.usd, c.price), c.size);
    EXPECT_DOUBLE_EQ(kr_.get_contract_info(c.symbol)["vol_step"].get<double>(), c.step);
  }
  EXPECT_EQ(kr_.get_contract_info("FOUR_USD")["vol_precision"], 4);
  // vol_precision counts decimals and stops at 0, so a step of 10 shows only in vol_step.
  EXPECT_EQ(kr_.get_contract_info("TENS_USD")["vol_precision"], 0);
}

TEST_F(KrakenRealShape, OrdersCarryTheFractionalSize) {
  serve_instruments(json::array(
      {{{"symbol", "PF_FOURUSD"}, {"contractSize", 1}, {"tickSize", 0.1}, {"contractValueTradePrecision", 4}}}));
  // Sending an order is a signed call, which the fixture's adapter cannot make without keys.
  KrakenAdapter keyed{"key", "c2VjcmV0", fx_.base_url()};
  json r = keyed.place_order("FOUR_USD", 0.00123, 3);
  EXPECT_TRUE(r["success"].get<bool>()) << r.dump();
  auto sent = fx_.requests(kKrakenPrefix + "/sendorder");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("size=0.0012"), std::string::npos) << sent[0].body;
  // The check above would also match the uncut 0.00123, because that begins with the same digits.
  // This one rules it out.
  EXPECT_EQ(sent[0].body.find("size=0.00123"), std::string::npos) << sent[0].body;
}

// The flags come from two places: the scan is tested with those on the tickers, the tradeable
// check with those on the instruments. BTC_USD carries none and shows that ordinary markets still
// pass.
TEST_F(KrakenRealShape, PostOnlyOrSuspendedMarketsAreNoCandidates) {
  json tickers = kraken_real_tickers();
  for (json& row : tickers) {
    if (row["symbol"] == "PF_NEBUUSD") row["suspended"] = true;
    if (row["symbol"] == "PF_GRAVAUSD") row["postOnly"] = true;
  }
  fx_.reply_json("GET", kKrakenTickers, kraken_success("tickers", tickers));
  json instruments = fakes::FakeExchange::fixture_json("kraken/derivatives_api_v3_instruments.json")["instruments"];
  for (json& row : instruments)
    if (row["symbol"] == "PF_KIMOUSD") row["postOnly"] = true;
  serve_instruments(instruments);

  std::set<std::string> listed;
  for (const auto& g : kr_.get_top_gainers({})) listed.insert(g.symbol);
  EXPECT_FALSE(listed.count("NEBU_USD"));
  EXPECT_FALSE(listed.count("GRAVA_USD"));
  EXPECT_TRUE(listed.count("BTC_USD"));
  EXPECT_FALSE(kr_.is_contract_tradeable("KIMO_USD"));
  EXPECT_FALSE(kr_.get_contract_info("KIMO_USD")["api_allowed"].get<bool>());
  EXPECT_TRUE(kr_.is_contract_tradeable("BTC_USD"));
  // A post-only market is paused, not delisted: open trades are left to run.
  EXPECT_FALSE(kr_.get_delisted_symbols().first.count("KIMO_USD"));
}

// Sets up the fake exchange and builds OKX adapters for the USDC perpetuals, whose native names
// have to be looked up in an instrument map.
class OkxMarket : public ::testing::Test {
 protected:
  void SetUp() override {
    bot::E().MIN_VOLUME_USDT = 0.0;
    bot::E().MAX_SCANNER_COUNT = 30;
  }
  // The engine settings are shared and one test switches to live mode, so paper mode is restored
  // even when that test fails.
  void TearDown() override { bot::E().PAPER_MODE = true; }
  std::unique_ptr<OkxAdapter> xperp(bool keys) {
    OkxAdapter::Options o;
    if (keys) {
      o.api_key = "k";
      o.api_secret = "s";
      o.passphrase = "p";
    }
    o.base_url = fx_.base_url();
    o.product = "xperp";
    o.margin_ccy = "USDC";
    return std::make_unique<OkxAdapter>(o);
  }

  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
};

TEST_F(OkxMarket, EeaMapWithARefusedKeyStillListsTheUsdcPerpetuals) {
  // Live mode is needed to reach the signed request at all, as paper mode goes straight to the
  // public map.
  bot::E().PAPER_MODE = false;
  fx_.require_okx_signature("other-key", "other-secret", "other-pass");  // the stored key is refused
  auto x = xperp(true);
  // This lookup loads the map. The signed request is refused once and not repeated, then a single
  // public request supplies the names.
  EXPECT_EQ(x->to_native("NEBU_USDC"), "NEBU-USD_UM_XPERP-310404");
  EXPECT_EQ(fx_.count(kOkxAccountInstruments), 1u);
  EXPECT_EQ(fx_.count(kOkxInstruments), 1u);
  EXPECT_FALSE(x->get_tickers().empty());
  // The map has to work in the other direction too, since prices arrive under native names and are
  // returned under the bot's own.
  EXPECT_GT(x->get_current_prices().count("NEBU_USDC"), 0u);
}

// The adapter does have keys here, so it is the mode, not their absence, that prevents the signed
// request.
TEST_F(OkxMarket, PaperModeReadsThePublicMapWithoutASignedCall) {
  bot::E().PAPER_MODE = true;
  auto x = xperp(true);
  EXPECT_EQ(x->to_native("XRP_USDC"), "XRP-USD_UM_XPERP-310404");
  EXPECT_EQ(fx_.count(kOkxAccountInstruments), 0u);
  EXPECT_EQ(fx_.count(kOkxInstruments), 1u);
}

TEST_F(OkxMarket, AFailedMapLoadIsTriedAgainAtALaterRefresh) {
  fx_.fail_all(kOkxInstruments, fakes::Fault::html);
  auto x = xperp(false);
  // Without a map the native name is empty; the failed load does not throw.
  EXPECT_EQ(x->to_native("XRP_USDC"), "");
  EXPECT_EQ(x->to_native("XRP_USDC"), "");  // not at once again
  // Counted after both lookups, so three requests in all prove that the second lookup started no
  // load of its own.
  const size_t first = fx_.count(kOkxInstruments);
  EXPECT_EQ(first, 3u);  // one load of three attempts

  fx_.clear_faults();
  // Moves virtual time one second past the retry delay, so the next lookup may load the map again.
  clock_->advance(std::chrono::seconds(static_cast<long>(OkxAdapter::kMapRetrySeconds) + 1));
  EXPECT_EQ(x->to_native("XRP_USDC"), "XRP-USD_UM_XPERP-310404");
  // Only one request is added, because the first attempt of the new load succeeds.
  EXPECT_EQ(fx_.count(kOkxInstruments), first + 1);
}

TEST_F(OkxMarket, UnreadFundingIsUnknownAndNotKept) {
  OkxAdapter::Options o;
  o.base_url = fx_.base_url();
  OkxAdapter s(o);
  fx_.fail_all(kOkxFunding, fakes::Fault::broken_json);
  EXPECT_FALSE(s.get_funding("NEBU_USDT").has_value());
  auto gainers = s.get_top_gainers({});
  ASSERT_FALSE(gainers.empty());
  // The scan still lists its coins when funding cannot be read, but marks the figure as unknown so
  // that it is not taken for a real rate of zero.
  for (const auto& g : gainers) EXPECT_FALSE(g.funding_known) << g.symbol;

  fx_.clear_faults();
  auto f = s.get_funding("NEBU_USDT");
  ASSERT_TRUE(f.has_value());  // asked again, not a cached failure
  EXPECT_DOUBLE_EQ(f->rate, 0.0005);
}

}  // namespace
