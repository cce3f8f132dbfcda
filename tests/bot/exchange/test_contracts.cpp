#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bot/exchange/contract_cache.h"
#include "bot/core/engine.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/contracts.h"
#include "bot/exchange/delisting.h"
#include "bot/exchange/mexc_facts.h"
#include "bot/exchange/scan.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/json.h"
#include "common/threads.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

using namespace std::chrono;
using bot::E;
using bot::json;

namespace {

constexpr const char* kDetail = "/api/v1/contract/detail";
constexpr double kFrozen = 1770024600.0;  // the fixtures' market time, FakeClock's default start

// The fixtures' list of all contracts (read once: it is large).
json all_contracts() {
  static const json list = fakes::FakeExchange::fixture_json("mexc/api_v1_contract_detail.json");
  return list;
}

// The entry of `symbol` in a contract list reply.
json& entry_of(json& list, const std::string& symbol) {
  for (json& c : list["data"])
    if (c.value("symbol", "") == symbol) return c;
  throw std::runtime_error("no " + symbol + " in the list");
}

// A contract list of the fixtures' NEBU_USDT entry with some members replaced (a null value
// removes the member) and one other contract.
json nebu_with(const json& changes) {
  json list = all_contracts();
  json c = entry_of(list, "NEBU_USDT");
  for (auto& [k, v] : changes.items()) {
    if (v.is_null())
      c.erase(k);
    else
      c[k] = v;
  }
  return json{{"success", true}, {"code", 0}, {"data", {entry_of(list, "BTC_USDT"), c}}};
}

class Contracts : public ::testing::Test {
 protected:
  void SetUp() override { E().BASE_URL = fx.base_url(); }

  // Serves `reply` for the contract list from now on; the next lookup reads it (as after a
  // restart: the list read so far is forgotten).
  void serve(const json& reply) {
    fx.reply_json("GET", kDetail, reply);
    bot::reset_mexc_facts();
  }
  void serve_text(const std::string& body) {
    fx.reply("GET", kDetail, 200, body);
    bot::reset_mexc_facts();
  }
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

TEST_F(Contracts, FactsOfEverySymbolComeFromOneListReadAndAreCached) {
  json rec = bot::mexc_get_contract_info("BTC_USDT");
  EXPECT_EQ(rec.dump(),
            R"({"contract_size":0.0001,"vol_precision":0,"api_allowed":true,"settlement_type":0,)"
            R"("contract_status":0,"is_delisting":false,"delivery_time":0,"max_vol":1000000.0})");
  auto reqs = fx.requests(kDetail);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "");  // the whole list, never one symbol
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"INFO|[BTC_USDT] Contract info: size=0.0001, precision=0 (cached)"}));

  // Another symbol: its facts from the same list, no request.
  EXPECT_EQ(bot::mexc_get_contract_info("DOGE_USDT")["contract_size"], 100.0);
  EXPECT_EQ(fx.count(kDetail), 1u);
  EXPECT_TRUE(logs.contains("INFO|[DOGE_USDT] Contract info: size=100.0, precision=0 (cached)"));

  // Second lookup: same record, no request, no log line.
  size_t lines = logs.lines().size();
  EXPECT_EQ(bot::mexc_get_contract_info("BTC_USDT"), rec);
  EXPECT_EQ(fx.count(kDetail), 1u);
  EXPECT_EQ(logs.lines().size(), lines);
  EXPECT_EQ(bot::contract_cache().records().at("BTC_USDT"), rec);
}

TEST_F(Contracts, ASymbolMissingFromTheListIsUnknownAndNotCached) {
  for (const char* symbol : {"NOPE_USDT", "NOPE&X=1 Y", "nebu_usdt", ""}) {
    EXPECT_TRUE(bot::mexc_get_contract_info(symbol).empty()) << symbol;
    EXPECT_TRUE(logs.contains("ERROR|[" + std::string(symbol) + "] ❌ Failed to fetch contract info")) << symbol;
  }
  auto reqs = fx.requests(kDetail);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "");  // no symbol text reaches the request
  EXPECT_TRUE(bot::contract_cache().records().empty());

  // Listed later: found once the list is read again after its lifetime.
  json list = all_contracts();
  json nope = entry_of(list, "NEBU_USDT");
  nope["symbol"] = "NOPE_USDT";
  list["data"].push_back(nope);
  fx.reply_json("GET", kDetail, list);
  clk->advance(seconds(static_cast<int>(bot::kContractListSeconds)));
  EXPECT_EQ(bot::mexc_get_contract_info("NOPE_USDT")["contract_size"], 10.0);
  EXPECT_EQ(fx.count(kDetail), 2u);
}

TEST_F(Contracts, UnusableRepliesGiveTheEmptyRecord) {
  // Each is answered by the fake for the contract list.
  const std::vector<std::string> bodies = {
      R"([1, 2, 3])",
      R"("maintenance")",
      R"(42)",
      R"({"success": true, "code": 0)",
      R"(<html><body>502 Bad Gateway</body></html>)",
      R"({"success": true, "code": 0})",
      R"({"success": true, "code": 0, "data": {}})",
      R"({"success": true, "code": 0, "data": []})",
      R"({"success": true, "code": 0, "data": {"symbol": "NEBU_USDT", "contractSize": 10}})",
      R"({"success": true, "code": 0, "data": "NEBU_USDT"})",
      R"({"success": true, "code": 0, "data": [1, "NEBU_USDT", null, []]})",
      R"({"success": true, "code": 0, "data": [{"symbol": "NEBU-USDT", "contractSize": 10}]})",
      R"({"success": true, "code": 0, "data": [{"symbol": ["NEBU_USDT"], "contractSize": 10}]})",
      R"({"success": false, "code": 1001, "message": "Contract does not exist!"})",
      R"({"success": false, "code": 510, "data": [{"symbol": "NEBU_USDT", "contractSize": 10}]})",
  };
  for (const auto& body : bodies) {
    serve_text(body);
    json rec = bot::mexc_get_contract_info("NEBU_USDT");
    EXPECT_TRUE(rec.is_object() && rec.empty()) << body;
  }
  for (auto fault : {fakes::Fault::http500, fakes::Fault::html, fakes::Fault::broken_json, fakes::Fault::empty_data}) {
    bot::reset_mexc_facts();
    fx.fail_next(kDetail, 1, fault);
    EXPECT_TRUE(bot::mexc_get_contract_info("NEBU_USDT").empty());
  }
  EXPECT_EQ(logs.count("ERROR|[NEBU_USDT] ❌ Failed to fetch contract info"), bodies.size() + 4);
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
    if (std::string(c.what) == "status null") entry_of(reply, "NEBU_USDT")["contractStatus"] = nullptr;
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

  // Within the list's lifetime the dropped facts are read again from the list in hand.
  clk->advance(seconds(101));
  EXPECT_TRUE(bot::mexc_is_contract_tradeable("NEBU_USDT"));
  EXPECT_EQ(logs.count("INFO|[NEBU_USDT] 🔄 API blokkade hercheck..."), 1u);
  EXPECT_EQ(logs.count("INFO|[NEBU_USDT] Contract info: size=10.0, precision=0 (cached)"), 2u);
  EXPECT_EQ(fx.count(kDetail), 1u);
  EXPECT_FALSE(blocked_until("NEBU_USDT"));

  // Meanwhile the exchange paused the contract; a block that outlives the list sees that.
  fx.reply_json("GET", kDetail, nebu_with({{"state", 4}}));
  bot::contract_cache().block("NEBU_USDT", kFrozen + 101.0 + bot::kContractListSeconds);
  clk->advance(seconds(static_cast<int>(bot::kContractListSeconds) + 1));
  EXPECT_FALSE(bot::mexc_is_contract_tradeable("NEBU_USDT"));
  EXPECT_EQ(logs.count("INFO|[NEBU_USDT] 🔄 API blokkade hercheck..."), 2u);
  EXPECT_EQ(fx.count(kDetail), 2u);
  EXPECT_EQ(bot::contract_cache().records().at("NEBU_USDT")["is_delisting"], true);
  EXPECT_EQ(blocked_until("NEBU_USDT"), clk->epoch() + 86400.0);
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
  // One list read serves every symbol, the unknown one included.
  EXPECT_EQ(fx.count(kDetail), 1u);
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
  EXPECT_EQ(fx.count(kDetail), 1u);  // simultaneous first lookups wait for one list read
}

// A caller waiting for another thread's list read is not stuck behind that request: its own
// stop (Stop in the window, Ctrl+C) ends the wait at once.
TEST_F(Contracts, AWaitForAnotherThreadsListReadEndsAtTheWaitersStop) {
  fx.set_hold_time(milliseconds(3000));
  fx.fail_all(kDetail, fakes::Fault::timeout);
  std::thread reader([] { bot::mexc_contract_detail("NEBU_USDT"); });
  for (int i = 0; i < 200 && fx.count(kDetail) == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(fx.count(kDetail), 1u);

  std::stop_source stop;
  std::atomic<bool> done{false};
  std::optional<json> seen = json::object();
  std::thread waiter([&] {
    common::StopScope scope(stop.get_token());
    seen = bot::mexc_contract_detail("NEBU_USDT");
    done = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(done.load());  // it waits for the read in flight rather than asking again
  const auto asked = steady_clock::now();
  stop.request_stop();
  waiter.join();
  EXPECT_LT(steady_clock::now() - asked, milliseconds(1000));
  EXPECT_FALSE(seen.has_value());
  reader.join();
  EXPECT_EQ(fx.count(kDetail), 1u);
}

TEST_F(Contracts, AScanOverManySymbolsReadsTheListOnceWithinItsWindow) {
  const json list = all_contracts();
  E().MIN_VOLUME_USDT = 1.0;  // the volume filter asks every symbol's contract size
  auto scan = [&] {
    bot::mexc_get_top_gainers({});
    for (const json& c : list["data"]) {
      const std::string symbol = c["symbol"];
      bot::mexc_is_contract_tradeable(symbol);
      bot::mexc_usdt_to_contracts(symbol, 50.0, 1.0);
    }
    bot::mexc_get_delisted_symbols();
  };
  scan();
  EXPECT_EQ(fx.count(kDetail), 1u);
  EXPECT_GT(bot::contract_cache().size(), 20u);

  // A failing list is not asked again for every symbol: at most once per 5 seconds.
  bot::reset_mexc_facts();
  bot::contract_cache().clear_records();
  fx.fail_all(kDetail, fakes::Fault::http500);
  scan();
  EXPECT_EQ(fx.count(kDetail), 2u);
  clk->advance(milliseconds(4900));
  scan();
  EXPECT_EQ(fx.count(kDetail), 2u);
  clk->advance(milliseconds(100));
  fx.clear_faults();
  scan();
  EXPECT_EQ(fx.count(kDetail), 3u);
  EXPECT_GT(bot::contract_cache().size(), 20u);
}

TEST_F(Contracts, TheListIsReadAgainAfterItsLifetime) {
  const auto lifetime = seconds(static_cast<int>(bot::kContractListSeconds));
  EXPECT_TRUE(bot::mexc_is_contract_tradeable("NEBU_USDT"));
  EXPECT_EQ(fx.count(kDetail), 1u);

  // A contract listed meanwhile shows up only once the list has aged out.
  json list = all_contracts();
  json newco = entry_of(list, "DOGE_USDT");
  newco["symbol"] = "NEWCO_USDT";
  list["data"].push_back(newco);
  fx.reply_json("GET", kDetail, list);
  clk->advance(lifetime - seconds(1));
  EXPECT_TRUE(bot::mexc_get_contract_info("NEWCO_USDT").empty());
  EXPECT_EQ(fx.count(kDetail), 1u);
  clk->advance(seconds(1));
  EXPECT_EQ(bot::mexc_get_contract_info("NEWCO_USDT")["contract_size"], 100.0);
  EXPECT_EQ(fx.count(kDetail), 2u);

  // A failed refresh keeps the last good list: facts not yet cached can still be had, and
  // facts already read stay as they were.
  fx.fail_all(kDetail, fakes::Fault::http500);
  clk->advance(lifetime);
  EXPECT_EQ(bot::mexc_get_contract_info("BTC_USDT")["contract_size"], 0.0001);
  EXPECT_EQ(fx.count(kDetail), 3u);
  EXPECT_TRUE(bot::mexc_is_contract_tradeable("NEBU_USDT"));
  // ...but a delisting decision never rests on a list that old.
  auto [delisted, locked] = bot::mexc_get_delisted_symbols();
  EXPECT_TRUE(delisted.empty() && locked.empty());
  EXPECT_EQ(fx.count(kDetail), 3u);  // within 5 seconds of the failed read
}

}  // namespace
