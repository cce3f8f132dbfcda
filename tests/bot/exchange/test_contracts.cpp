#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bot/exchange/contract_cache.h"
#include "bot/core/engine.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/contracts.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/json.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

using namespace std::chrono;
using bot::E;
using bot::json;

namespace {

constexpr const char* kDetail = "/api/v1/contract/detail";
constexpr double kFrozen = 1770024600.0;  // the fixtures' market time, FakeClock's default start

// A contract detail reply built from the NEBU_USDT entry of the fixtures with some members
// replaced (a null value removes the member).
json nebu_with(const json& changes) {
  json c = fakes::FakeExchange::mexc_contract("NEBU_USDT");
  for (auto& [k, v] : changes.items()) {
    if (v.is_null())
      c.erase(k);
    else
      c[k] = v;
  }
  return json{{"success", true}, {"code", 0}, {"data", c}};
}

class Contracts : public ::testing::Test {
 protected:
  void SetUp() override { E().BASE_URL = fx.base_url(); }

  // Serves `reply` for every contract-detail query.
  void serve(const json& reply) { fx.reply_json("GET", kDetail, reply); }
  void serve_text(const std::string& body) { fx.reply("GET", kDetail, 200, body); }
  void clear_cache() { bot::contract_cache().clear_records(); }
  std::optional<double> blocked_until(const std::string& s) {
    auto m = bot::contract_cache().blocks();
    auto it = m.find(s);
    return it == m.end() ? std::nullopt : std::optional<double>(it->second);
  }

  support::EngineEnv env;
  support::LogCapture logs;
  std::shared_ptr<common::FakeClock> clk = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped{clk};
  fakes::FakeExchange fx;
};

TEST_F(Contracts, FactsAreFetchedOnceAndCached) {
  json rec = bot::mexc_get_contract_info("BTC_USDT");
  EXPECT_EQ(rec.dump(),
            R"({"contract_size":0.0001,"vol_precision":0,"api_allowed":true,"settlement_type":0,)"
            R"("contract_status":0,"is_delisting":false,"delivery_time":0,"max_vol":1000000.0})");
  auto reqs = fx.requests(kDetail);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "symbol=BTC_USDT");
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"INFO|[BTC_USDT] Contract info: size=0.0001, precision=0 (cached)"}));

  // Second lookup: same record, no request, no log line.
  EXPECT_EQ(bot::mexc_get_contract_info("BTC_USDT"), rec);
  EXPECT_EQ(fx.count(kDetail), 1u);
  EXPECT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(bot::contract_cache().records().at("BTC_USDT"), rec);
}

TEST_F(Contracts, FailedLookupIsNotCachedAndTheSymbolIsEncoded) {
  json rec = bot::mexc_get_contract_info("NOPE&X=1 Y");
  EXPECT_TRUE(rec.empty());
  EXPECT_TRUE(logs.contains("ERROR|[NOPE&X=1 Y] ❌ Failed to fetch contract info"));
  auto reqs = fx.requests(kDetail);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "symbol=NOPE%26X%3D1%20Y");
  EXPECT_EQ(reqs[0].param("symbol"), "NOPE&X=1 Y");

  bot::mexc_get_contract_info("NOPE&X=1 Y");
  EXPECT_EQ(fx.count(kDetail), 2u);
  EXPECT_TRUE(bot::contract_cache().records().empty());
}

TEST_F(Contracts, UnusableRepliesGiveTheEmptyRecord) {
  // Each is answered by the fake for the contract-detail query.
  const std::vector<std::string> bodies = {
      R"([1, 2, 3])",
      R"("maintenance")",
      R"(42)",
      R"({"success": true, "code": 0})",
      R"({"success": true, "code": 0, "data": {}})",
      R"({"success": true, "code": 0, "data": []})",
      R"({"success": true, "code": 0, "data": [{"symbol": "NEBU_USDT", "contractSize": 10}]})",
      R"({"success": true, "code": 0, "data": "NEBU_USDT"})",
      R"({"success": false, "code": 1001, "message": "Contract does not exist!"})",
      R"({"code": 0, "data": {"symbol": "NEBU_USDT", "contractSize": 10}})",
  };
  for (const auto& body : bodies) {
    serve_text(body);
    json rec = bot::mexc_get_contract_info("NEBU_USDT");
    EXPECT_TRUE(rec.is_object() && rec.empty()) << body;
  }
  EXPECT_EQ(logs.count("ERROR|[NEBU_USDT] ❌ Failed to fetch contract info"), bodies.size());
  EXPECT_TRUE(bot::contract_cache().records().empty());
}

TEST_F(Contracts, InvalidContractSizeIsRejectedWithItsValue) {
  struct Case {
    json size;  // null: member absent
    std::string shown;
  };
  const Case cases[] = {{nullptr, "0.0"}, {0, "0.0"}, {-5, "-5.0"}, {"abc", "\"abc\""}, {json::array(), "[]"}};
  for (const auto& c : cases) {
    serve(nebu_with({{"contractSize", c.size}}));
    EXPECT_TRUE(bot::mexc_get_contract_info("NEBU_USDT").empty()) << c.shown;
    EXPECT_TRUE(logs.contains("ERROR|[NEBU_USDT] ❌ contractSize ongeldig (" + c.shown + ")")) << c.shown;
  }
  EXPECT_TRUE(bot::contract_cache().records().empty());

  // A number sent as text is still a number.
  serve(nebu_with({{"contractSize", "100"}}));
  EXPECT_EQ(bot::mexc_get_contract_info("NEBU_USDT")["contract_size"], 100.0);
}

TEST_F(Contracts, VolumePrecisionFollowsTheVolumeUnit) {
  struct Case {
    json unit;  // null: member absent
    int precision;
  };
  const Case cases[] = {{1, 0},     {5, 0},      {0.5, 1},  {0.1, 1}, {0.01, 2},
                        {0.0001, 2}, {nullptr, 0}, {"0.5", 1}, {"abc", 0}};
  for (const auto& c : cases) {
    clear_cache();
    serve(nebu_with({{"volUnit", c.unit}}));
    EXPECT_EQ(bot::mexc_get_contract_info("NEBU_USDT")["vol_precision"], c.precision) << c.unit.dump();
  }
}

TEST_F(Contracts, LargestOrderVolumeFromMaxVol) {
  struct Case {
    json max_vol;  // null: member absent
    double expected;  // 0: no limit known
  };
  const Case cases[] = {{1000000, 1000000.0}, {"250000", 250000.0}, {nullptr, 0.0},
                        {0, 0.0},             {-5, 0.0},            {"abc", 0.0}};
  for (const auto& c : cases) {
    clear_cache();
    serve(nebu_with({{"maxVol", c.max_vol}}));
    EXPECT_EQ(bot::mexc_get_contract_info("NEBU_USDT")["max_vol"], c.expected) << c.max_vol.dump();
  }
}

TEST_F(Contracts, DelistingRules) {
  const long long now_ms = static_cast<long long>(kFrozen) * 1000;
  const long long hour = 3600'000;
  struct Case {
    const char* what;
    json changes;
    bool delisting;
  };
  const Case cases[] = {
      {"ordinary", json::object(), false},
      {"delivery in 47 h", {{"automaticDelivery", 1}, {"deliveryTime", now_ms + 47 * hour}}, true},
      {"delivery in 49 h", {{"automaticDelivery", 1}, {"deliveryTime", now_ms + 49 * hour}}, false},
      {"delivery past", {{"automaticDelivery", 1}, {"deliveryTime", now_ms - hour}}, true},
      {"delivery time 0", {{"automaticDelivery", 1}, {"deliveryTime", 0}}, false},
      {"no automatic delivery", {{"automaticDelivery", 0}, {"deliveryTime", now_ms + hour}}, false},
      {"settlement 2", {{"settlementType", 2}}, true},
      {"settlement 2 as text", {{"settlementType", "2"}}, true},
      {"status 1", {{"contractStatus", 1}}, false},
      {"status null", {{"contractStatus", nullptr}}, false},
      {"status 4", {{"contractStatus", 4}}, true},
      {"status unreadable", {{"contractStatus", "paused"}}, true},
      {"no status, state 4", {{"contractStatus", nullptr}, {"state", 4}}, true},
      {"no status, no state", {{"contractStatus", nullptr}, {"state", nullptr}}, false},
      {"delivery time as text", {{"automaticDelivery", 1}, {"deliveryTime", std::to_string(now_ms + hour)}}, true},
      {"delivery time garbage", {{"automaticDelivery", 1}, {"deliveryTime", "soon"}}, false},
  };
  for (const auto& c : cases) {
    clear_cache();
    json reply = nebu_with(c.changes);
    // nebu_with removes null members; this case needs the member present and null
    if (std::string(c.what) == "status null") reply["data"]["contractStatus"] = nullptr;
    serve(reply);
    json rec = bot::mexc_get_contract_info("NEBU_USDT");
    ASSERT_FALSE(rec.empty()) << c.what;
    EXPECT_EQ(rec["is_delisting"], c.delisting) << c.what;
  }
}

TEST_F(Contracts, LogLinesOfTheThreeKinds) {
  // From the fixtures' market: SUNSET delivers 20 h after the frozen time.
  bot::mexc_get_contract_info("SUNSET_USDT");
  bot::mexc_get_contract_info("HALTA_USDT");
  serve(nebu_with({{"settlementType", 2}, {"deliveryTime", nullptr}, {"volUnit", 0.1}}));
  json rec = bot::mexc_get_contract_info("NEBU_USDT");
  EXPECT_EQ(rec["delivery_time"], 0);
  EXPECT_EQ(rec["vol_precision"], 1);
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                "WARNING|[SUNSET_USDT] Contract info: size=10.0 ⚠️  UPCOMING DELISTING (delivery: 2026-02-03 05:30 UTC) "
                "— blocked (cached)",
                "WARNING|[HALTA_USDT] Contract info: size=10.0, precision=0, apiAllowed=False — not tradeable via API "
                "(cached)",
                "WARNING|[NEBU_USDT] Contract info: size=10.0 ⚠️  UPCOMING DELISTING (delivery: onbekend) — blocked "
                "(cached)",
            }));
}

TEST_F(Contracts, TradeableOrdinaryAndUnknown) {
  EXPECT_TRUE(bot::mexc_is_contract_tradeable("NEBU_USDT"));
  EXPECT_FALSE(bot::mexc_is_contract_tradeable("NOPE_USDT"));
  EXPECT_TRUE(bot::contract_cache().blocks().empty());
  EXPECT_TRUE(bot::load_blacklist().empty());
}

TEST_F(Contracts, DelistingBlocksForADayAndBlacklists) {
  EXPECT_FALSE(bot::mexc_is_contract_tradeable("SUNSET_USDT"));
  EXPECT_EQ(blocked_until("SUNSET_USDT"), kFrozen + 86400.0);
  EXPECT_EQ(bot::load_blacklist(), (std::set<std::string>{"SUNSET_USDT"}));
  EXPECT_TRUE(logs.contains("WARNING|[SUNSET_USDT] 🚫 Upcoming delisting detected — permanently blacklisted"));

  // Within the day: refused at once, without a request or a line.
  size_t lines = logs.lines().size();
  clk->advance(hours(23));
  EXPECT_FALSE(bot::mexc_is_contract_tradeable("SUNSET_USDT"));
  EXPECT_EQ(fx.count(kDetail), 1u);
  EXPECT_EQ(logs.lines().size(), lines);
}

TEST_F(Contracts, RefusedApiBlocksForTheSettingAndBlacklists) {
  E().API_BLOCK_DURATION = 1800;
  EXPECT_FALSE(bot::mexc_is_contract_tradeable("HALTA_USDT"));
  EXPECT_EQ(blocked_until("HALTA_USDT"), kFrozen + 1800.0);
  EXPECT_EQ(bot::load_blacklist(), (std::set<std::string>{"HALTA_USDT"}));
  EXPECT_TRUE(logs.contains("WARNING|[HALTA_USDT] ⚠️  apiAllowed=False — permanently blacklisted + temporarily blocked"));
}

TEST_F(Contracts, ExpiredBlockIsCheckedAfresh) {
  EXPECT_TRUE(bot::mexc_is_contract_tradeable("NEBU_USDT"));  // cached now
  bot::contract_cache().block("NEBU_USDT", kFrozen + 100.0);

  size_t lines = logs.lines().size();
  EXPECT_FALSE(bot::mexc_is_contract_tradeable("NEBU_USDT"));
  EXPECT_EQ(logs.lines().size(), lines);
  EXPECT_EQ(fx.count(kDetail), 1u);

  clk->advance(seconds(101));
  EXPECT_TRUE(bot::mexc_is_contract_tradeable("NEBU_USDT"));
  EXPECT_TRUE(logs.contains("INFO|[NEBU_USDT] 🔄 API blokkade hercheck..."));
  EXPECT_EQ(fx.count(kDetail), 2u);  // the cached facts were dropped and fetched again
  EXPECT_FALSE(blocked_until("NEBU_USDT"));
}

TEST_F(Contracts, FailedBlacklistWriteKeepsTheAnswerAndTheBlock) {
  common::set_rename_hook([](const auto&, const auto&) { return std::make_error_code(std::errc::permission_denied); });
  bool tradeable = bot::mexc_is_contract_tradeable("SUNSET_USDT");
  common::set_rename_hook({});
  EXPECT_FALSE(tradeable);
  EXPECT_EQ(blocked_until("SUNSET_USDT"), kFrozen + 86400.0);
  EXPECT_TRUE(logs.contains("WARNING|⚠️  Failed to save blacklist: "));
  EXPECT_FALSE(std::filesystem::exists(E().BLACKLIST_FILE));
}

TEST_F(Contracts, SizingInWholeContracts) {
  struct Case {
    std::string symbol;
    double usdt, price;
    long long contracts;
    std::string line;  // a line the call must log
  };
  // DOGE_USDT and TURBOX_USDT have contract sizes 100 and 100000 in the fixtures.
  const Case cases[] = {
      {"DOGE_USDT", 59.00, 0.1388, 4,
       "INFO|[DOGE_USDT] Volume: $59.00 / ($0.138800 × 100.0) = 4 contracten ($13.8800/contract)"},
      {"DOGE_USDT", 13.00, 0.1388, 0, "ERROR|[DOGE_USDT] ❌ Volume too small (0) — order rejected"},
      {"TURBOX_USDT", 20.0, 0.0002154, 0,
       "INFO|[TURBOX_USDT] Volume: $20.00 / ($0.000215 × 100000.0) = 0 contracten ($21.5400/contract)"},
      {"BTC_USDT", 100.0, 97234.5, 10,
       "INFO|[BTC_USDT] Volume: $100.00 / ($97234.500000 × 0.0001) = 10 contracten ($9.7234/contract)"},
      {"NOPE_USDT", 59.0, 0.1388, 0, "ERROR|[NOPE_USDT] ❌ Contract info unknown — order rejected"},
      {"DOGE_USDT", 59.0, 0.0, 0, "ERROR|[DOGE_USDT] ❌ Price unknown — order rejected"},
      {"DOGE_USDT", 59.0, -1.0, 0, "ERROR|[DOGE_USDT] ❌ Price unknown — order rejected"},
      {"DOGE_USDT", 59.0, std::nan(""), 0, "ERROR|[DOGE_USDT] ❌ Price unknown — order rejected"},
      {"DOGE_USDT", std::nan(""), 0.1388, 0, "ERROR|[DOGE_USDT] ❌ Volume too small (0) — order rejected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bot::mexc_usdt_to_contracts(c.symbol, c.usdt, c.price), c.contracts) << c.line;
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
  }
  // An unknown price never reaches the exchange; DOGE was fetched once for all its cases.
  EXPECT_EQ(fx.count(kDetail), 4u);
}

TEST_F(Contracts, ManyThreadsAgreeOnTheFacts) {
  std::vector<std::thread> threads;
  std::atomic<int> tradeable{0}, sized{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (bot::mexc_is_contract_tradeable("NEBU_USDT")) ++tradeable;
      if (!bot::mexc_is_contract_tradeable("HALTA_USDT")) ++tradeable;
      if (bot::mexc_usdt_to_contracts("NEBU_USDT", 50.0, 0.04713) == 106) ++sized;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(tradeable.load(), 16);
  EXPECT_EQ(sized.load(), 8);
  EXPECT_EQ(bot::load_blacklist(), (std::set<std::string>{"HALTA_USDT"}));
  EXPECT_LE(fx.count(kDetail), 16u);  // simultaneous first lookups may each fetch
}

}  // namespace
