// MEXC delisting detection over the contract details, under a fake clock frozen at the
// fixture market's time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "bot/core/engine.h"
#include "bot/exchange/delisting.h"
#include "bot/exchange/market.h"
#include "bot/exchange/mexc_facts.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using bot::SymbolSet;
using common::json;
using namespace std::chrono_literals;

// Unix time in milliseconds, the unit of deliveryTime, so the table below can place a delivery by
// adding or subtracting whole kHourMs. It has to equal the time the fake clock stands at, or the
// hours named in the cases no longer hold.
constexpr long long kFrozenMs = 1770024600000;  // the fixture market's "now"
constexpr long long kHourMs = 3600000;

class DelistingTest : public ::testing::Test {
 protected:
  void SetUp() override { bot::E().BASE_URL = fx_.base_url(); }

  // The next read gets this list (the list read so far is forgotten).
  void serve(const json& contracts) {
    // Without the reset that follows, a list read shortly before would still be in use and the
    // next call would judge the previous contracts instead of this reply.
    fx_.reply_json("GET", "/api/v1/contract/detail", json{{"success", true}, {"code", 0}, {"data", contracts}});
    bot::reset_mexc_facts();
  }

  support::LogCapture log_;
  support::EngineEnv env_;
  // Declared before scoped_, which is initialised from it. Members are built in this order and
  // destroyed in reverse, so the fake clock outlives its installation.
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
};

TEST_F(DelistingTest, FixtureMarketAtItsFrozenTime) {
  auto [delisted, locked] = bot::get_delisted_symbols();
  // SUNSET settles (settlementType 2, delivery 20 h ahead), PAUSO is paused (status 4).
  EXPECT_EQ(delisted, (SymbolSet{"PAUSO_USDT", "SUNSET_USDT"}));
  EXPECT_EQ(locked, (SymbolSet{"HALTA_USDT"}));
  EXPECT_EQ(fx_.count("/api/v1/contract/detail"), 1u);
}

// One request has to serve both readers: the facts call fetches the list and the guard reuses it,
// so the count stays at 1 until the list has aged out.
TEST_F(DelistingTest, SharesTheContractListWithTheContractFacts) {
  EXPECT_FALSE(bot::get_contract_info("NEBU_USDT").empty());
  EXPECT_EQ(bot::get_delisted_symbols().first, (SymbolSet{"PAUSO_USDT", "SUNSET_USDT"}));
  EXPECT_EQ(fx_.count("/api/v1/contract/detail"), 1u);

  // A change reaches the guard once the list has aged out.
  json list = fakes::FakeExchange::fixture_json("mexc/api_v1_contract_detail.json");
  // The status is changed through "state" here, whereas RulesPerContract sets "contractStatus"; a
  // 3 in either field marks the contract as delisted.
  for (json& c : list["data"])
    if (c.value("symbol", "") == "NEBU_USDT") c["state"] = 3;
  // Registered directly and not through serve(), because a reset would fetch the new list at once
  // and hide the ageing under test.
  fx_.reply_json("GET", "/api/v1/contract/detail", list);
  // One second short of the limit the old list still answers. The further second below reaches the
  // limit exactly, which already causes the second request.
  clock_->advance(std::chrono::seconds(static_cast<int>(bot::kContractListSeconds) - 1));
  EXPECT_EQ(bot::get_delisted_symbols().first.count("NEBU_USDT"), 0u);
  clock_->advance(1s);
  EXPECT_EQ(bot::get_delisted_symbols().first, (SymbolSet{"NEBU_USDT", "PAUSO_USDT", "SUNSET_USDT"}));
  EXPECT_EQ(fx_.count("/api/v1/contract/detail"), 2u);
}

TEST_F(DelistingTest, RulesPerContract) {
  struct Case {
    const char* name;
    json contract;  // without symbol
    bool delisted;
    bool locked;
  };
  // The delivery rows lie on both sides of the window: 100 h ahead falls within 168 h, 200 h does
  // not. Null, text and zero values must count as no signal instead of raising an error, and the
  // last row shows that one contract can be in both sets.
  const Case cases[] = {
      {"ordinary", json::object(), false, false},
      {"settlementType 2 whatever its status", {{"settlementType", 2}, {"contractStatus", 0}}, true, false},
      {"settlementType 1", {{"settlementType", 1}}, false, false},
      {"contractStatus 3", {{"contractStatus", 3}}, true, false},
      {"contractStatus 1", {{"contractStatus", 1}}, false, false},
      {"contractStatus null", {{"contractStatus", nullptr}}, false, false},
      {"delivery 100 h ahead", {{"automaticDelivery", 1}, {"deliveryTime", kFrozenMs + 100 * kHourMs}}, true, false},
      {"delivery 200 h ahead", {{"automaticDelivery", 1}, {"deliveryTime", kFrozenMs + 200 * kHourMs}}, false, false},
      {"delivery in the past", {{"automaticDelivery", 1}, {"deliveryTime", kFrozenMs - kHourMs}}, false, false},
      {"delivery time 0", {{"automaticDelivery", 1}, {"deliveryTime", 0}}, false, false},
      {"near delivery, not automatic", {{"automaticDelivery", 0}, {"deliveryTime", kFrozenMs + kHourMs}}, false, false},
      {"delivery time as text", {{"automaticDelivery", 1}, {"deliveryTime", "soon"}}, false, false},
      {"apiAllowed false", {{"apiAllowed", false}}, false, true},
      {"apiAllowed true", {{"apiAllowed", true}}, false, false},
      {"both", {{"apiAllowed", false}, {"settlementType", 2}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since the cases are const and the symbol still has to be added. The same symbol
    // returns in each round, so a stale list would give the previous row's verdict.
    json contract = c.contract;
    contract["symbol"] = "CASE_USDT";
    serve(json::array({contract}));
    auto [delisted, locked] = bot::get_delisted_symbols();
    EXPECT_EQ(delisted.count("CASE_USDT") == 1, c.delisted);
    EXPECT_EQ(locked.count("CASE_USDT") == 1, c.locked);
  }
}

TEST_F(DelistingTest, DeliveryWindowFollowsTheClockAndTheSetting) {
  json sunset = fakes::FakeExchange::mexc_contract("SUNSET_USDT");
  sunset.erase("settlementType");  // judge the delivery alone
  sunset.erase("state");
  serve(json::array({sunset}));
  EXPECT_EQ(bot::get_delisted_symbols().first, (SymbolSet{"SUNSET_USDT"}));

  // The contract list is not served again, so the changed result shows that the setting is read at
  // the call and not stored with the list.
  bot::E().DELIST_WINDOW_HOURS = 20;  // exactly 20 h ahead is not within 20 h
  EXPECT_TRUE(bot::get_delisted_symbols().first.empty());
  // Put back before the clock moves, so that the empty result below comes from the passed delivery
  // (20 h - 21 h = 1 h ago) and not from a narrow window.
  bot::E().DELIST_WINDOW_HOURS = 168;

  clock_->advance(21h);  // delivered already
  EXPECT_TRUE(bot::get_delisted_symbols().first.empty());
}

TEST_F(DelistingTest, ContractsWithoutUsableSymbolAreSkipped) {
  // The unusable entries have no symbol, an empty one, one with path characters, a number, or are
  // not an object at all. Each object among them carries a delisting or locking signal, so only
  // the symbol check can keep it out; OK_USDT comes last to show that the loop goes on after bad
  // entries.
  serve(json::array({json{{"settlementType", 2}}, json{{"symbol", ""}, {"settlementType", 2}},
                     json{{"symbol", "x/../Y_USDT"}, {"settlementType", 2}}, json{{"symbol", 7}, {"apiAllowed", false}},
                     json("BAD_USDT"), json{{"symbol", "OK_USDT"}, {"settlementType", 2}}}));
  auto [delisted, locked] = bot::get_delisted_symbols();
  EXPECT_EQ(delisted, (SymbolSet{"OK_USDT"}));
  EXPECT_TRUE(locked.empty());
}

TEST_F(DelistingTest, FailedOrUnusableRepliesGiveTwoEmptySets) {
  fx_.fail_all("/api/v1/contract/detail", fakes::Fault::http500);
  auto failed = bot::get_delisted_symbols();
  EXPECT_TRUE(failed.first.empty() && failed.second.empty());

  fx_.clear_faults();
  // A success reply whose data is a single object where a list is expected.
  fx_.reply_json("GET", "/api/v1/contract/detail", json{{"success", true}, {"data", {{"symbol", "A_USDT"}}}});
  clock_->advance(5s);  // a failed read is tried again after the exchange's 5 seconds
  // Taken after the failed read, so that the difference counts just the warning for the odd reply.
  size_t warnings = log_.count("WARNING|");
  auto odd = bot::get_delisted_symbols();
  EXPECT_TRUE(odd.first.empty() && odd.second.empty());
  EXPECT_EQ(log_.count("WARNING|"), warnings + 1);
  // The request answered with the fault counts as well: one failed read plus one odd reply.
  EXPECT_EQ(fx_.count("/api/v1/contract/detail"), 2u);
}

}  // namespace
