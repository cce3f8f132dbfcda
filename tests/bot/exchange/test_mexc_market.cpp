// MEXC market data as the exchange documents it: turnover in USDT, the contract states, the
// ticker funding scaled to 8 hours, and signed GET parameters in dictionary order.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bot/core/engine.h"
#include "bot/exchange/contract_cache.h"
#include "bot/exchange/contracts.h"
#include "bot/exchange/delisting.h"
#include "bot/exchange/mexc_facts.h"
#include "bot/exchange/rest.h"
#include "bot/exchange/scan.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using bot::E;
using common::json;

// The given fields overwrite or extend the defaults. These hold neither amount24 nor volume24, so
// a test decides which turnover source is present; the price of 0.05 enters its expected numbers.
json ticker(json fields) {
  json t{{"symbol", "NEBU_USDT"}, {"lastPrice", 0.05}, {"riseFallRate", 0.5}, {"fundingRate", -0.0002}};
  for (auto& [k, v] : fields.items()) t[k] = v;
  return t;
}

TEST(MexcTurnover, AmountFirstElseContractsTimesSizeTimesPrice) {
  struct Case {
    const char* what;
    json fields;
    std::optional<double> size;
    std::optional<double> turnover;
  };
  const Case cases[] = {
      {"amount24", {{"amount24", 1234.5}, {"volume24", 999999}}, 10.0, 1234.5},
      {"amount24 as text", {{"amount24", "1234.5"}}, std::nullopt, 1234.5},
      {"fallback", {{"volume24", 4000}}, 10.0, 4000 * 10.0 * 0.05},
      {"fallback without size", {{"volume24", 4000}}, std::nullopt, std::nullopt},
      {"unreadable amount falls back", {{"amount24", "x"}, {"volume24", 100}}, 2.0, 100 * 2.0 * 0.05},
      {"neither", json::object(), 10.0, std::nullopt},
  };
  // The fallback case gives 4000 contracts x 10 coins x 0.05 = 2000 USDT. Without a size the
  // product cannot be formed, and the result is nullopt, not 0 and not the bare contract count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = bot::turnover_usdt(ticker(c.fields), c.size);
    ASSERT_EQ(got.has_value(), c.turnover.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.turnover);
    }
  }
}

TEST(MexcTurnover, VolumeFilterReadsUsdtAndFundingIsScaledToEightHours) {
  const std::vector<json> tickers = {
      ticker({{"symbol", "BIG_USDT"}, {"amount24", 60000}, {"volume24", 10}}),
      // 20000 contracts of 10 coins at 0.05: 10000 USDT, though volume24 x price is only 1000.
      ticker({{"symbol", "MID_USDT"}, {"volume24", 20000}}),
      ticker({{"symbol", "LOW_USDT"}, {"volume24", 20000}}),
  };
  bot::RankFacts facts;
  // BIG has no size here and needs none, since its amount24 is read first. LOW comes to 20000 x 1
  // x 0.05 = 1000 USDT and misses the minimum of 5000.
  facts.contract_size = [](const std::string& s) -> std::optional<double> {
    if (s == "MID_USDT") return 10.0;
    if (s == "LOW_USDT") return 1.0;
    return std::nullopt;
  };
  // The rate becomes a percent and is scaled by 8 / hours: -0.0002 x 100 x 8 / 4 = -0.04 for BIG,
  // while MID at 8 hours stays at -0.02.
  facts.funding_hours = [](const std::string& s) { return s == "BIG_USDT" ? 4.0 : 8.0; };
  auto g = bot::rank_gainers(tickers, {}, 5000.0, 10, facts);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].symbol, "BIG_USDT");
  EXPECT_DOUBLE_EQ(g[0].funding_rate, -0.04);  // -0.02 % every 4 hours
  EXPECT_EQ(g[1].symbol, "MID_USDT");
  EXPECT_DOUBLE_EQ(g[1].funding_rate, -0.02);
}

class MexcStates : public ::testing::Test {
 protected:
  void SetUp() override { E().BASE_URL = fx.base_url(); }
  // Removes contractStatus so that state alone decides. The caches are cleared with each new
  // reply; otherwise the contract read for the previous state could answer the next lookup.
  void serve_state(json state) {
    json c = fakes::FakeExchange::mexc_contract("NEBU_USDT");
    c["state"] = state;
    c.erase("contractStatus");
    fx.reply_json("GET", "/api/v1/contract/detail", json{{"success", true}, {"code", 0}, {"data", json::array({c})}});
    bot::contract_cache().reset();
    bot::reset_mexc_facts();
  }

  support::EngineEnv env;
  support::LogCapture logs;
  std::shared_ptr<common::FakeClock> clk = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped{clk};
  fakes::FakeExchange fx;
};

// Three readers of state must agree on each value: the contract info, the tradeable check and the
// delisting scan of raw contract details.
TEST_F(MexcStates, OnlyStateZeroTrades) {
  struct Case {
    int state;
    bool trades;
  };
  // 0 enabled, 1 delivery, 2 completed, 3 offline, 4 pause.
  const Case cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    serve_state(c.state);
    json info = bot::mexc_get_contract_info("NEBU_USDT");
    EXPECT_EQ(info["is_delisting"].get<bool>(), !c.trades);
    EXPECT_EQ(bot::mexc_is_contract_tradeable("NEBU_USDT"), c.trades);

    json listed = fakes::FakeExchange::mexc_contract("NEBU_USDT");
    listed["state"] = c.state;
    listed["contractStatus"] = 0;  // the undocumented field says nothing here
    auto [delisted, locked] = bot::delisted_from_details({listed}, 1770024600.0, 48 * 3600.0);
    EXPECT_EQ(delisted.count("NEBU_USDT") == 0, c.trades);
  }
}

// With the test above this fixes the rule: contractStatus can stop a contract, but its 0 does not
// clear one that state has stopped.
TEST_F(MexcStates, UndocumentedStatusStillStopsAContract) {
  json listed = fakes::FakeExchange::mexc_contract("NEBU_USDT");
  listed["contractStatus"] = 3;
  auto [delisted, locked] = bot::delisted_from_details({listed}, 1770024600.0, 48 * 3600.0);
  EXPECT_TRUE(delisted.count("NEBU_USDT"));
}

TEST(SortedQuery, NamesInDictionaryOrderEqualNamesKeepTheirOrder) {
  // Only names are compared: a=1 stays before a=0, which sorting whole pairs would swap.
  EXPECT_EQ(bot::sorted_query("b=2&a=1&a=0"), "a=1&a=0&b=2");
  // The empty piece between the two ampersands is dropped, not sent as a parameter.
  EXPECT_EQ(bot::sorted_query("page_size=5&&page_num=1"), "page_num=1&page_size=5");
  EXPECT_EQ(bot::sorted_query(""), "");
}

}  // namespace
