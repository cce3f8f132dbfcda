// The OKX adapter against the loopback exchange, which serves the recorded test market:
// construction and the factory, market data, contract facts, sizing and delistings, each
// with the bad replies that must give the neutral value.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bot/core/engine.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/exchange_select.h"
#include "bot/exchange/market.h"
#include "brokers/factory.h"
#include "brokers/okx.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using brokers::OkxAdapter;
using common::json;
using namespace std::chrono_literals;

// Paths under which the fake exchange is overridden and its requests are counted. The public and
// the account instrument list are separate, so a test can tell which of them supplied the X-Perp
// map.
const std::string kTickers = "/api/v5/market/tickers";
const std::string kInstruments = "/api/v5/public/instruments";
const std::string kAccountInstruments = "/api/v5/account/instruments";
const std::string kFunding = "/api/v5/public/funding-rate";
const std::string kTime = "/api/v5/public/time";

// Wraps data as a successful OKX reply. The code is the string "0", as in the exchange's own
// replies, not a number.
json envelope(json data) { return json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

// Fixture with a loopback exchange, a fake clock and a fresh engine environment for each test.
// Adapters come from swap() and xperp(), and a test changes replies through fx_ before the call
// that should see them.
class OkxAdapterTest : public ::testing::Test {
 protected:
  // With a minimum volume of 0 the volume filter is off, so ticker rows without a volume still
  // count. Tests that need the filter or another scanner cap set them themselves.
  void SetUp() override {
    bot::E().MIN_VOLUME_USDT = 0.0;
    bot::E().MAX_SCANNER_COUNT = 10;
  }

  // Builds a new adapter with the default product and no keys, pointed at the loopback server. A
  // new adapter starts with empty caches, which is why loops over bad replies call swap() again
  // for each case.
  std::unique_ptr<OkxAdapter> swap() {
    OkxAdapter::Options o;
    o.base_url = fx_.base_url();
    return std::make_unique<OkxAdapter>(o);
  }
  // Builds an X-Perp adapter margined in USDC, so its symbols end in _USDC, as in NEBU_USDC. With
  // keys it can read the account instrument list, without them it falls back on the public one.
  std::unique_ptr<OkxAdapter> xperp(bool keys = false) {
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
  // An instruments reply of one swap with these fields over NEBU's recorded record.
  void serve_instrument(const json& fields) {
    // Starts from a complete recorded record, so a case states just the fields it changes and the
    // rest stays valid.
    json rec = fakes::FakeExchange::okx_record("okx/api_v5_public_instruments__instType_SWAP.json", "NEBU-USDT-SWAP");
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      // A null means that the field is absent, which is a different case from an empty string.
      if (it->is_null())
        rec.erase(it.key());
      else
        rec[it.key()] = *it;
    }
    // The reply holds for the whole path whatever the query, so it answers a lookup of one
    // contract and a request for the full list alike.
    fx_.reply_json("GET", kInstruments, envelope(json::array({rec})));
  }

  // Declaration order matters here: scoped_ is initialised from clock_, so clock_ must come first.
  // Members are destroyed in reverse, so the fake exchange goes before the clock and the
  // environment.
  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
};

// ---- construction and the factory ----

TEST_F(OkxAdapterTest, ConstructionRules) {
  EXPECT_EQ(OkxAdapter::class_traits().max_leverage, 10);  // on the class, before any instance
  EXPECT_FALSE(OkxAdapter::class_traits().margin_is_committed);
  EXPECT_TRUE(OkxAdapter::class_traits().supports_broker_tp);
  EXPECT_EQ(OkxAdapter::class_traits().credential_fields,
            (std::vector<std::string>{"api_key", "api_secret", "passphrase"}));

  struct Case {
    const char* name;
    OkxAdapter::Options options;
    std::string base, product, insttype, quote, margin;
  };
  // The arguments are base, quote, margin, product. The last three are strings that are easy to
  // swap without a compile error.
  auto opts = [](std::string base, std::string quote, std::string margin, std::string product) {
    OkxAdapter::Options o;
    o.base_url = base;
    o.quote = quote;
    o.margin_ccy = margin;
    o.product = product;
    return o;
  };
  // Empty strings fall back: the base to the global one, the quote to USDT and the margin to the
  // quote, so quote "USDC" with margin "" gives USDC for both. The product is kept as written and
  // compared by case, so "XPERP" stays "XPERP" but trades as SWAP, while "xperp" gives FUTURES.
  const Case cases[] = {
      {"defaults", {}, brokers::OKX_BASE, "swap", "SWAP", "USDT", "USDT"},
      {"eea", opts(brokers::OKX_BASE_EEA, "USDT", "USDC", "xperp"), brokers::OKX_BASE_EEA, "xperp", "FUTURES", "USDT",
       "USDC"},
      {"empty quote", opts("", "", "", "swap"), brokers::OKX_BASE, "swap", "SWAP", "USDT", "USDT"},
      {"usdc quote", opts("", "USDC", "", "swap"), brokers::OKX_BASE, "swap", "SWAP", "USDC", "USDC"},
      {"usdc margin", opts("", "USDT", "USDC", "swap"), brokers::OKX_BASE, "swap", "SWAP", "USDT", "USDC"},
      {"upper-case product", opts("", "USDT", "", "XPERP"), brokers::OKX_BASE, "XPERP", "SWAP", "USDT", "USDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OkxAdapter a(c.options);
    EXPECT_EQ(a.base(), c.base);
    EXPECT_EQ(a.product(), c.product);
    EXPECT_EQ(a.insttype(), c.insttype);
    EXPECT_EQ(a.quote(), c.quote);
    EXPECT_EQ(a.margin_ccy(), c.margin);
    EXPECT_FALSE(a.simulated());
    EXPECT_EQ(a.name(), "okx");
    EXPECT_EQ(a.max_leverage(), 10);
    EXPECT_TRUE(a.has_place_broker_tp());
  }
  EXPECT_EQ(fx_.total(), 0u);  // construction sends nothing
}

// Covers the direct way through get_adapter and the configured one through build_active_exchange,
// where the region picks base, product and margin currency.
TEST_F(OkxAdapterTest, FactoryBuildsOkxForBothRegions) {
  // Pins the position in the list as well as the name: okx must stay at index 1.
  EXPECT_EQ(brokers::available_brokers().at(1), "okx");
  // The name is matched after trimming spaces and ignoring case. The pointer form of the cast
  // gives null for a wrong type, which the assertion catches before the pointer is used.
  auto plain = brokers::get_adapter(" OKX ");
  auto* a = dynamic_cast<OkxAdapter*>(plain.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->product(), "swap");
  EXPECT_EQ(a->base(), brokers::OKX_BASE);

  auto keyed = brokers::get_adapter("okx", json{{"api_key", "k"}, {"api_secret", "s"}, {"passphrase", "p"}});
  EXPECT_TRUE(dynamic_cast<OkxAdapter&>(*keyed).credentials().complete());
  // A key the constructor does not take: built without any.
  auto odd = brokers::get_adapter("okx", json{{"api_key", "k"}, {"token", "t"}});
  // The valid api_key beside the unknown token is dropped too, so one unknown field costs the
  // whole set of credentials.
  EXPECT_FALSE(dynamic_cast<OkxAdapter&>(*odd).credentials().api_key.has_value());

  // The "eea" region with an empty base address takes the EEA base, the xperp product and USDC
  // margin, while the quote stays USDT. A null passphrase counts as absent, not as an empty
  // string.
  brokers::AdapterConfig eea{json{{"api_key", "k"}, {"api_secret", "s"}, {"passphrase", nullptr}}, "eea", ""};
  auto e = brokers::build_active_exchange("okx", eea);
  auto& eo = dynamic_cast<OkxAdapter&>(*e);
  EXPECT_EQ(eo.base(), brokers::OKX_BASE_EEA);
  EXPECT_EQ(eo.product(), "xperp");
  EXPECT_EQ(eo.margin_ccy(), "USDC");
  EXPECT_EQ(eo.quote(), "USDT");
  EXPECT_FALSE(eo.credentials().passphrase.has_value());

  // A base address in the configuration wins over the one that the region would give.
  brokers::AdapterConfig global{json::object(), "global", fx_.base_url()};
  auto g = brokers::build_active_exchange("okx", global);
  auto& go = dynamic_cast<OkxAdapter&>(*g);
  EXPECT_EQ(go.base(), fx_.base_url());
  EXPECT_EQ(go.product(), "swap");
}

// The engine's own build from config.json and okx_keys.json: OKX is no longer replaced by MEXC.
TEST_F(OkxAdapterTest, EngineRunsOnOkxWithTheLeverageClamped) {
  // The adapters must be registered before select_active_exchange() can find "okx" by the name in
  // config.json.
  brokers::register_adapters();
  struct Case {
    json region;
    std::string product;
  };
  // A null region leaves okx_region out of the file. Missing, empty and any casing of "eea" lead
  // to xperp, while "global" and the other value tried here, "us", lead to swap.
  const Case cases[] = {{json(), "xperp"}, {"", "xperp"}, {"EeA", "xperp"}, {"global", "swap"}, {"us", "swap"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region.dump());
    json cfg{{"broker", "okx"}};
    if (!c.region.is_null()) cfg["okx_region"] = c.region;
    // The file must be written before the selection below, which reads it. A true result means
    // that the write failed, so the test stops there.
    ASSERT_FALSE(common::write_json_atomic(bot::E().BASE_DIR / "config.json", cfg));
    // Set again in each round, because the selection before it has already clamped the value to 10
    // and the clamp would otherwise go untested.
    bot::E().LEVERAGE = 20;
    bot::select_active_exchange();
    auto* a = dynamic_cast<OkxAdapter*>(bot::active_exchange().adapter().get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bot::E().ACTIVE_BROKER.get(), "okx");
    EXPECT_EQ(a->product(), c.product);
    EXPECT_EQ(bot::E().LEVERAGE.get(), 10);
    EXPECT_EQ(bot::active_exchange().max_leverage(), 10);
  }
  // The market operations are bound for the whole process, so the MEXC ones are put back for tests
  // that run later.
  bot::bind_market_ops(bot::mexc_market_ops());
}

// ---- market data ----

TEST_F(OkxAdapterTest, PingAndTickersOfEachProduct) {
  auto s = swap();
  EXPECT_TRUE(s->ping());
  auto rows = s->get_tickers();
  // The adapter filters by quote: the recorded reply also holds swaps quoted in USDC and USD, and
  // just the USDT ones are kept.
  EXPECT_EQ(rows.size(), 22u);  // BTC-USDC-SWAP and BTC-USD-SWAP are dropped
  for (const auto& r : rows) EXPECT_TRUE(r["instId"].get<std::string>().ends_with("-USDT-SWAP"));
  EXPECT_EQ(fx_.requests(kTickers).at(0).param("instType"), "SWAP");

  auto prices = s->get_current_prices();
  EXPECT_EQ(prices.size(), 22u);
  // Native ids become bot symbols, BTC-USDT-SWAP turning into BTC_USDT. Reading a missing key with
  // [] would insert 0.0, so absence is tested with count() instead.
  EXPECT_EQ(prices["BTC_USDT"], 97234.5);
  EXPECT_EQ(prices["1000PEPE_USDT"], 0.018734);
  EXPECT_FALSE(prices.count("BTC_USD"));

  // X-Perp rows are recognised by the instrument map, not by the shape of their id, so the first
  // ticker call has to load that map.
  auto x = xperp();
  auto xrows = x->get_tickers();
  EXPECT_EQ(xrows.size(), 22u);  // the dated BTC-USD-260423 is not in the map
  EXPECT_EQ(fx_.requests(kTickers).back().param("instType"), "FUTURES");
  EXPECT_EQ(fx_.count(kInstruments), 1u);  // the map, public without keys
  auto xprices = x->get_current_prices();
  // An X-Perp symbol carries the margin currency, so the NEBU price is found under _USDC and not
  // under _USDT.
  EXPECT_EQ(xprices["NEBU_USDC"], 0.04713);
  EXPECT_FALSE(xprices.count("NEBU_USDT"));
  EXPECT_EQ(fx_.count(kInstruments), 1u);  // loaded once
}

TEST_F(OkxAdapterTest, XPerpMapComesFromTheAccountWithKeysAndAFailedLoadWaitsForALaterRefresh) {
  bot::E().PAPER_MODE = false;  // in paper mode the public list serves
  auto keyed = xperp(true);
  EXPECT_EQ(keyed->to_native("XRP_USDC"), "XRP-USD_UM_XPERP-310404");
  // The symbol ends in the quote, not in the margin currency, so the map has no entry and the
  // native id is empty.
  EXPECT_EQ(keyed->to_native("BTC_USDT"), "");
  EXPECT_EQ(fx_.count(kAccountInstruments), 1u);
  EXPECT_EQ(fx_.count(kInstruments), 0u);

  // Every attempt on the public list now fails, and the new adapter below has no map from an
  // earlier load.
  fx_.fail_all(kInstruments, fakes::Fault::html);
  auto x = xperp();
  // This first call makes the three attempts. The calls after it find the failure remembered and
  // return their neutral values without asking again, since the fake clock has not moved.
  EXPECT_EQ(x->to_native("XRP_USDC"), "");
  EXPECT_EQ(x->get_funding_rate("XRP_USDC"), 0.0);
  EXPECT_TRUE(x->get_tickers().empty());
  EXPECT_TRUE(x->get_contract_info("XRP_USDC").empty());
  EXPECT_EQ(fx_.count(kInstruments), 3u);  // one load of three attempts, not again at once
  // Without a native id there is nothing to ask for, so the funding endpoint is not contacted.
  EXPECT_EQ(fx_.count(kFunding), 0u);

  // The swap product never loads a map.
  auto s = swap();
  // A swap id follows from the symbol itself, so to_native() needs no request, and the count below
  // is still the one from the keyed adapter.
  EXPECT_EQ(s->instrument_map(), nullptr);
  EXPECT_EQ(s->to_native("BTC_USDT"), "BTC-USDT-SWAP");
  EXPECT_EQ(fx_.count(kAccountInstruments), 1u);
  bot::E().PAPER_MODE = true;
}

TEST_F(OkxAdapterTest, ConcurrentFirstCallersWaitForTheOneMapLoad) {
  // A slow instrument list, so the callers really meet while it loads.
  fx_.route("GET", kInstruments, [](const fakes::Request&) {
    // This is a real sleep on the server side; the fake clock does not shorten it.
    std::this_thread::sleep_for(100ms);
    return fakes::Reply{200, fakes::FakeExchange::fixture_text("okx/api_v5_public_instruments__instType_FUTURES.json")};
  });
  auto x = xperp();
  // Both vectors have their full size before the threads start, so each thread writes its own
  // element and no lock is needed.
  std::vector<std::string> ids(8);
  std::vector<double> sizes(8);
  {
    // The jthreads join when this inner block ends, so the results are complete before they are
    // read below.
    std::vector<std::jthread> callers;
    for (size_t i = 0; i < ids.size(); ++i)
      callers.emplace_back([&, i] {
        ids[i] = x->to_native("NEBU_USDC");
        sizes[i] = x->usdt_to_contracts("NEBU_USDC", 10.0, 0.04713);
      });
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i], "NEBU-USD_UM_XPERP-310404");
    // 10 USDT / 0.04713 is about 212.18 coins, and at 10 coins per contract that is 21.2, floored
    // to 21.
    EXPECT_EQ(sizes[i], 21.0);
  }
  EXPECT_EQ(fx_.count(kInstruments), 1u);
}

TEST_F(OkxAdapterTest, BadTickerRepliesGiveEmptyResults) {
  auto s = swap();
  struct Case {
    const char* name;
    fakes::Reply reply;
  };
  // The faults range from HTTP errors through unreadable bodies to well-formed JSON of the wrong
  // shape. The last case has a usable row but a numeric code 1, so the rows must not be read
  // before the code is checked.
  const Case cases[] = {
      {"html", {502, fakes::FakeExchange::kHtmlPage, "text/html"}},
      {"broken json", {200, fakes::FakeExchange::kBrokenJson}},
      {"rate limit", {429, fakes::FakeExchange::fixture_text("okx/error_50011_rate_limit.json")}},
      {"empty data", {200, R"({"code":"0","msg":"","data":[]})"}},
      {"no data", {200, R"({"code":"0","msg":""})"}},
      {"data not a list", {200, R"({"code":"0","msg":"","data":{"instId":"BTC-USDT-SWAP"}})"}},
      {"not an object", {200, R"([{"instId":"BTC-USDT-SWAP","last":"1"}])"}},
      {"numeric code", {200, R"({"code":1,"data":[{"instId":"BTC-USDT-SWAP","last":"1","open24h":"0.5"}]})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx_.reply("GET", kTickers, c.reply);
    EXPECT_TRUE(s->get_tickers().empty());
    EXPECT_TRUE(s->get_current_prices().empty());
    EXPECT_TRUE(s->get_top_gainers({}).empty());
  }
  // With no gainers there is no symbol to ask a funding rate for.
  EXPECT_EQ(fx_.count(kFunding), 0u);

  // An HTTP status of 200 is not enough for ping(): the code inside the reply must report success,
  // and the reply must be an object.
  fx_.reply("GET", kTime, 200, R"({"code":"50001","msg":"Service temporarily unavailable","data":[]})");
  EXPECT_FALSE(s->ping());
  fx_.reply("GET", kTime, 200, R"(["0"])");
  EXPECT_FALSE(s->ping());
  fx_.fail_all(kTime, fakes::Fault::drop);
  EXPECT_FALSE(s->ping());
}

TEST_F(OkxAdapterTest, MalformedTickerRowsAreSkippedOneByOne) {
  // AAA, CCC and DDD have no usable last price, the "../x" id is refused although its price is
  // fine, and the last two rows lack an id or are not objects. None of them may spoil the good
  // rows after it.
  fx_.reply_json("GET", kTickers,
                 envelope({{{"instId", "AAA-USDT-SWAP"}, {"last", ""}, {"open24h", "1"}},
                           {{"instId", "BBB-USDT-SWAP"}, {"last", "2"}, {"open24h", "0"}},
                           {{"instId", "CCC-USDT-SWAP"}, {"last", "abc"}, {"open24h", "1"}},
                           {{"instId", "DDD-USDT-SWAP"}, {"open24h", "1"}},
                           {{"instId", "../x-USDT-SWAP"}, {"last", "3"}, {"open24h", "1"}},
                           {{"instId", "EEE-USDT-SWAP"}, {"last", "1.5"}, {"open24h", "1.0"}},
                           {{"instId", "FFF-USDT-SWAP"}, {"last", "0.75"}, {"open24h", "1.0"}},
                           {{"last", "1"}, {"open24h", "1"}},
                           42}));
  auto s = swap();
  auto prices = s->get_current_prices();
  // BBB keeps its price although open24h is 0, because the opening price matters just for the
  // gain.
  EXPECT_EQ(prices, (std::map<std::string, double>{{"BBB_USDT", 2.0}, {"EEE_USDT", 1.5}, {"FFF_USDT", 0.75}}));
  auto top = s->get_top_gainers({});
  // BBB drops out here, as a gain over an opening price of 0 cannot be computed. EEE gives (1.5 -
  // 1.0) / 1.0 = 50 %, and FFF stays in with -25 %: falling prices are ranked, not removed.
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].symbol, "EEE_USDT");
  EXPECT_EQ(top[0].gain, 50.0);
  EXPECT_EQ(top[1].symbol, "FFF_USDT");
  EXPECT_EQ(top[1].gain, -25.0);
}

TEST_F(OkxAdapterTest, TopGainersOverTheRecordedMarket) {
  auto s = swap();
  bot::E().MAX_SCANNER_COUNT = 3;
  auto top = s->get_top_gainers({"GRAVA_USDT"});
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].symbol, "NEBU_USDT");
  // The gain comes out of a division and is compared with a tolerance, while the price is parsed
  // straight from the text and must match exactly.
  EXPECT_NEAR(top[0].gain, 127.34, 1e-6);
  EXPECT_EQ(top[0].price, 0.04713);
  EXPECT_DOUBLE_EQ(top[0].funding_rate, 0.05);  // fundingRate "0.0005" in percent
  EXPECT_EQ(top[1].symbol, "TURBOX_USDT");
  EXPECT_EQ(top[2].symbol, "HALTA_USDT");
  EXPECT_EQ(top[0].to_json().size(), 4u);
  // One funding request per record returned, in list order, none for the rest.
  auto funding = fx_.requests(kFunding);
  ASSERT_EQ(funding.size(), 3u);
  EXPECT_EQ(funding[0].param("instId"), "NEBU-USDT-SWAP");
  EXPECT_EQ(funding[1].param("instId"), "TURBOX-USDT-SWAP");
  EXPECT_EQ(funding[2].param("instId"), "HALTA-USDT-SWAP");

  // The volume filter: volCcy24h x last against MIN_VOLUME_USDT, equal passes.
  bot::E().MAX_SCANNER_COUNT = 30;
  // AAA trades 1000 x 1000 = 1000000, exactly the limit, and BBB 999.99 x 1000 = 999990, just
  // under it. CCC has no volume, so it fails while the filter is on, and DDD shows that "1e9" is
  // read as a number.
  fx_.reply_json("GET", kTickers,
                 envelope({{{"instId", "AAA-USDT-SWAP"}, {"last", "1000"}, {"open24h", "500"}, {"volCcy24h", "1000"}},
                           {{"instId", "BBB-USDT-SWAP"}, {"last", "999.99"}, {"open24h", "500"}, {"volCcy24h", "1000"}},
                           {{"instId", "CCC-USDT-SWAP"}, {"last", "2"}, {"open24h", "1"}},
                           {{"instId", "DDD-USDT-SWAP"}, {"last", "2"}, {"open24h", "1"}, {"volCcy24h", "1e9"}}}));
  bot::E().MIN_VOLUME_USDT = 1000000.0;
  auto filtered = s->get_top_gainers({});
  ASSERT_EQ(filtered.size(), 2u);
  EXPECT_EQ(filtered[0].symbol, "AAA_USDT");
  EXPECT_EQ(filtered[1].symbol, "DDD_USDT");  // equal gain: list order
  bot::E().MIN_VOLUME_USDT = 0.0;
  // AAA, CCC and DDD each gained 100 % and BBB 99.998 %, so BBB comes last although it stands
  // second in the reply.
  auto all = s->get_top_gainers({});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].symbol, "CCC_USDT");  // no volume needed without the filter
  EXPECT_EQ(all[2].symbol, "DDD_USDT");  // equal gains keep the list order
  EXPECT_EQ(all[3].symbol, "BBB_USDT");
  EXPECT_EQ(all[1].funding_rate, 0.0);  // unknown to the funding endpoint

  fx_.clear_requests();
  // A cap of 0 means no results, not an unlimited list.
  bot::E().MAX_SCANNER_COUNT = 0;
  EXPECT_TRUE(s->get_top_gainers({}).empty());
  EXPECT_EQ(fx_.count(kFunding), 0u);
}

TEST_F(OkxAdapterTest, FundingRateIsCachedFourHoursButAFailureIsAskedAgain) {
  auto s = swap();
  // get_funding_rate() returns the raw fraction, 0.0005, whereas the scanner record above holds
  // the same rate in percent, 0.05.
  EXPECT_EQ(s->get_funding_rate("NEBU_USDT"), 0.0005);
  clock_->advance(10s);
  EXPECT_EQ(s->get_funding_rate("NEBU_USDT"), 0.0005);
  EXPECT_EQ(fx_.count(kFunding), 1u);
  // 10 s + 14390 s is exactly four hours, and at that age the stored rate already counts as
  // expired.
  clock_->advance(14390s);  // 14400 s after the fetch
  EXPECT_EQ(s->get_funding_rate("NEBU_USDT"), 0.0005);
  EXPECT_EQ(fx_.count(kFunding), 2u);

  // A failed read is unknown: 0.0 from get_funding_rate, and asked again at the next use.
  fx_.clear_requests();
  fx_.reply("GET", kFunding, 200, fakes::FakeExchange::fixture_text("okx/error_51001_instrument_does_not_exist.json"));
  EXPECT_EQ(s->get_funding_rate("NOPE_USDT"), 0.0);
  // get_funding() tells an unknown rate from a rate of zero, which get_funding_rate() cannot. Both
  // calls reach the exchange, hence the two requests.
  EXPECT_FALSE(s->get_funding("NOPE_USDT").has_value());
  EXPECT_EQ(fx_.count(kFunding), 2u);
  for (const char* body : {R"({"code":"0","data":[]})", R"({"code":"0","data":[{"fundingRate":""}]})",
                           R"({"code":"0","data":[{"fundingRate":"x"}]})", "<html>"}) {
    fx_.reply("GET", kFunding, 200, body);
    // The NEBU rate stored earlier must expire first, or the cache would answer and the bad body
    // would never be read. The expected 0.0 also shows that an expired rate is not reused when the
    // new read fails.
    clock_->advance(14400s);
    EXPECT_EQ(s->get_funding_rate("NEBU_USDT"), 0.0) << body;
  }

  // An X-Perp symbol the map lacks: 0.0, nothing asked, nothing stored.
  fx_.clear_requests();
  auto x = xperp();
  EXPECT_EQ(x->get_funding_rate("NEBU_USDT"), 0.0);
  EXPECT_EQ(fx_.count(kFunding), 0u);
  fx_.reset_routes();
  EXPECT_EQ(x->get_funding_rate("NEBU_USDC"), 0.0005);
  EXPECT_EQ(fx_.requests(kFunding).at(0).param("instId"), "NEBU-USD_UM_XPERP-310404");
}

// ---- contract facts, sizing, delistings ----

TEST_F(OkxAdapterTest, ContractInfoOfASwapIsAskedOnceAndCached) {
  auto s = swap();
  json info = s->get_contract_info("NEBU_USDT");
  // Comparing the text instead of the values also fixes the key order and the number forms, such
  // as 10.0 for the size but 0 for the precision.
  EXPECT_EQ(info.dump(), R"({"contract_size":10.0,"vol_precision":0,"api_allowed":true,"settlement_type":0,)"
                         R"("contract_status":1,"is_delisting":false,"delivery_time":0})");
  // This and the sizing below work from the facts stored by the first call, so one request serves
  // all three.
  EXPECT_TRUE(s->is_contract_tradeable("NEBU_USDT"));
  EXPECT_EQ(s->usdt_to_contracts("NEBU_USDT", 10.0, 0.04713), 21.0);
  auto sent = fx_.requests(kInstruments);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "instType=SWAP&instId=NEBU-USDT-SWAP");

  // Unknown contract: empty, nothing cached, asked again next time.
  EXPECT_TRUE(s->get_contract_info("NOPE_USDT").empty());
  EXPECT_FALSE(s->is_contract_tradeable("NOPE_USDT"));
  EXPECT_EQ(s->usdt_to_contracts("NOPE_USDT", 10.0, 1.0), 0.0);
  // The one request for NEBU plus one for each of the three NOPE calls.
  EXPECT_EQ(fx_.count(kInstruments), 4u);
}

TEST_F(OkxAdapterTest, ContractInfoFieldsAndTheExpiryRule) {
  // The moment from which the expiry cases are reckoned. The clock does not advance during the
  // test, so the case of exactly 48 h stays on the boundary.
  const long long now_ms = 1770024600000;
  struct Case {
    const char* name;
    json fields;  // over NEBU's record; null removes a field
    json expect;  // null: the empty map
  };
  // Builds the expected facts in full. The settlement type is fixed at 0, as no case here changes
  // it.
  auto rec = [](double size, int prec, bool api, int status, bool delist, long long delivery) {
    return json{{"contract_size", size}, {"vol_precision", prec}, {"api_allowed", api}, {"settlement_type", 0},
                {"contract_status", status}, {"is_delisting", delist}, {"delivery_time", delivery}};
  };
  // The size is ctVal x ctMult, 0.5 x 2 = 1.0, with a missing or empty ctMult taken as 1; a size
  // that is missing, unreadable, zero or negative empties the map. The precision is the number of
  // decimals in lotSz. Suspended and expired contracts are delisting, a preopen one is merely not
  // tradable. An expiry less than 48 h away (172800000 ms), or already past, also means delisting,
  // while one that is not a string of digits is ignored.
  const Case cases[] = {
      {"0.01 x 1", {{"ctVal", "0.01"}, {"ctMult", "1"}}, rec(0.01, 0, true, 1, false, 0)},
      {"empty ctMult", {{"ctVal", "10"}, {"ctMult", ""}}, rec(10.0, 0, true, 1, false, 0)},
      {"no ctMult", {{"ctVal", "10"}, {"ctMult", nullptr}}, rec(10.0, 0, true, 1, false, 0)},
      {"ctMult 2", {{"ctVal", "0.5"}, {"ctMult", "2"}}, rec(1.0, 0, true, 1, false, 0)},
      {"empty ctVal", {{"ctVal", ""}}, nullptr},
      {"no ctVal", {{"ctVal", nullptr}}, nullptr},
      {"zero ctVal", {{"ctVal", "0"}}, nullptr},
      {"bad ctMult", {{"ctMult", "x"}}, nullptr},
      {"negative", {{"ctVal", "-1"}}, nullptr},
      {"lot 0.1", {{"lotSz", "0.1"}}, rec(10.0, 1, true, 1, false, 0)},
      {"no lotSz", {{"lotSz", nullptr}}, rec(10.0, 0, true, 1, false, 0)},
      {"no state", {{"state", nullptr}}, rec(10.0, 0, true, 1, false, 0)},
      {"suspend", {{"state", "suspend"}}, rec(10.0, 0, false, 0, true, 0)},
      {"expired", {{"state", "expired"}}, rec(10.0, 0, false, 0, true, 0)},
      {"preopen", {{"state", "preopen"}}, rec(10.0, 0, false, 0, false, 0)},
      {"expiry in 10 h", {{"expTime", std::to_string(now_ms + 36000000)}},
       rec(10.0, 0, true, 1, true, now_ms + 36000000)},
      {"expiry in 3 days", {{"expTime", std::to_string(now_ms + 259200000)}},
       rec(10.0, 0, true, 1, false, now_ms + 259200000)},
      {"expiry exactly 48 h", {{"expTime", std::to_string(now_ms + 172800000)}},
       rec(10.0, 0, true, 1, false, now_ms + 172800000)},
      {"expiry passed", {{"expTime", std::to_string(now_ms - 1000)}}, rec(10.0, 0, true, 1, true, now_ms - 1000)},
      {"expiry not digits", {{"expTime", "17700e9"}}, rec(10.0, 0, true, 1, false, 0)},
      {"expiry a number", {{"expTime", now_ms}}, rec(10.0, 0, true, 1, false, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_instrument(c.fields);
    // A new adapter per case, because the facts from the case before would otherwise be served
    // from the cache.
    json info = swap()->get_contract_info("NEBU_USDT");
    if (c.expect.is_null())
      EXPECT_TRUE(info.empty()) << info.dump();
    else
      EXPECT_EQ(info, c.expect);
  }

  for (const char* body : {R"({"code":"51001","msg":"x","data":[]})", R"({"code":"0","data":[]})",
                           R"({"code":"0","data":["x"]})", "<html>", R"({"code":"0"})"}) {
    fx_.reply("GET", kInstruments, 200, body);
    EXPECT_TRUE(swap()->get_contract_info("NEBU_USDT").empty()) << body;
  }
}

// Contract facts, once stored, are not refreshed by a change of state, so a suspension after the
// first lookup shows up through get_delisted_symbols(), which asks the exchange again.
TEST_F(OkxAdapterTest, CachedFactsOutliveASuspension) {
  auto s = swap();
  EXPECT_TRUE(s->is_contract_tradeable("NEBU_USDT"));
  serve_instrument({{"state", "suspend"}});
  EXPECT_TRUE(s->is_contract_tradeable("NEBU_USDT"));
  fx_.reset_routes();
  // The full recorded list with just NEBU suspended, as the delisting check reads the whole market
  // and not a single record.
  json all = fakes::FakeExchange::fixture_json("okx/api_v5_public_instruments__instType_SWAP.json");
  for (auto& r : all["data"])
    if (r["instId"] == "NEBU-USDT-SWAP") r["state"] = "suspend";
  fx_.reply_json("GET", kInstruments, all);
  EXPECT_TRUE(s->get_delisted_symbols().first.count("NEBU_USDT"));
}

TEST_F(OkxAdapterTest, SizingFloorsToTheLotDecimals) {
  struct Case {
    const char* ct_val;
    const char* lot;
    double usdt, price, contracts;
  };
  // The count is usdt / price / ctVal, cut down to the decimals of the lot: 1234 / 100 = 12.34
  // gives 12.3 for a lot of 0.1. With a lot of 0.5, 3.47 gives 3.4, which is not a multiple of
  // 0.5.
  const Case cases[] = {
      {"0.01", "1", 100, 50000, 0.0},     // 0.2 contracts floor to 0
      {"1", "0.1", 1234, 100, 12.3},      //
      {"0.1", "0.001", 1000, 2500, 4.0},  //
      {"1", "1", 10, 3, 3.0},             // 3.33 -> 3
      {"1", "0.5", 347, 100, 3.4},        // decimals of the step, not its multiples
      {"10", "1", 10, 0.04713, 21.0},     //
      {"1", "1", 10, 0, 0.0},             // no price
      {"1", "1", 10, -2, 0.0},            //
      {"1", "1", -10, 3, 0.0},            // never negative
      {"1", "0.01", 0.001, 3, 0.0},       // less than one step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ct_val) + " / " + c.lot);
    serve_instrument({{"ctVal", c.ct_val}, {"lotSz", c.lot}});
    EXPECT_DOUBLE_EQ(swap()->usdt_to_contracts("NEBU_USDT", c.usdt, c.price), c.contracts);
  }
  // A price of 0 still looks the contract up first.
  fx_.clear_requests();
  swap()->usdt_to_contracts("NEBU_USDT", 10, 0);
  EXPECT_EQ(fx_.count(kInstruments), 1u);

  fx_.reset_routes();
  auto x = xperp();
  EXPECT_EQ(x->get_contract_info("NEBU_USDC")["contract_size"], 10.0);
  EXPECT_EQ(x->usdt_to_contracts("NEBU_USDC", 10.0, 0.04713), 21.0);
  // The X-Perp map has no _USDT symbol, so the contract is unknown and the size is 0.
  EXPECT_EQ(x->usdt_to_contracts("NEBU_USDT", 10.0, 0.04713), 0.0);
}

TEST_F(OkxAdapterTest, DelistedSymbolsOfEachProduct) {
  // The recorded market at its frozen time: SUNSET expires in 20 h.
  auto [swaps, locked] = swap()->get_delisted_symbols();
  // SUNSET is listed for its expiry, since 20 h is within the 48 h limit.
  EXPECT_EQ(swaps, (bot::SymbolSet{"HALTA_USDT", "PAUSO_USDT", "SUNSET_USDT"}));
  EXPECT_TRUE(locked.empty());
  // The delisting check asks for the whole list in one request, unlike get_contract_info(), which
  // names one instId.
  EXPECT_FALSE(fx_.requests(kInstruments).at(0).has_param("instId"));

  auto x = xperp();
  EXPECT_EQ(x->get_delisted_symbols().first, (bot::SymbolSet{"HALTA_USDC", "PAUSO_USDC"}));
  EXPECT_FALSE(x->is_contract_tradeable("HALTA_USDC"));
  // The delivery time is 0 and yet HALTA is delisted, so the expiry is not what lists it. A 0 must
  // be read as no expiry, not as one long past.
  EXPECT_EQ(x->get_contract_info("HALTA_USDC")["delivery_time"], 0);

  // Other quotes are not listed; a bad reply lists nothing.
  fx_.reply_json("GET", kInstruments,
                 envelope({{{"instId", "BTC-USD-SWAP"}, {"state", "suspend"}},
                           {{"instId", "ETH-USDT-SWAP"}, {"state", "expired"}},
                           {{"instId", "XRP-USDT-SWAP"}}}));
  // BTC is suspended but quoted in USD, and XRP has no state, which counts as live, so ETH alone
  // remains.
  EXPECT_EQ(swap()->get_delisted_symbols().first, (bot::SymbolSet{"ETH_USDT"}));
  for (const char* body : {R"({"code":"50011","data":[]})", "<html>", R"({"code":"0"})"}) {
    fx_.reply("GET", kInstruments, 200, body);
    EXPECT_TRUE(swap()->get_delisted_symbols().first.empty()) << body;
  }
}

}  // namespace
