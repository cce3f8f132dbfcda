// The MEXC plan-order calls behind the broker-side safety stop: inert in paper mode; live,
// the request they send and how they read the exchange's answer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bot/core/engine.h"
#include "bot/exchange/market.h"
#include "bot/exchange/broker_stops.h"
#include "bot/exchange/adapter.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using brokers::BrokerCancelResult;
using brokers::BrokerOrderResult;
using common::json;

const std::string kPlace = "/api/v1/private/planorder/place";
const std::string kCancel = "/api/v1/private/planorder/cancel";

// Runs the live calls against a local fake exchange, with its address and test keys placed in the
// engine. The fake is given the same key pair, so a live success also depends on the request's
// signature.
class BrokerStopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bot::E().BASE_URL = fx_.base_url();
    bot::E().API_KEYS = bot::ApiKeyPair{"test-key", "test-secret"};
    fx_.require_signature("test-key", "test-secret");
  }
  // The bound market operations outlast the fixture, so the real set is put back in case a test
  // replaced the contract lookup.
  void TearDown() override { bot::bind_market_ops(bot::mexc_market_ops()); }

  // Contract facts with the given volume decimals.
  void contract_precision(int decimals) {
    // Starts from the full real set and swaps only the contract lookup. The decimals are captured
    // by copy because the lookup runs after this function has returned.
    auto ops = bot::mexc_market_ops();
    ops.get_contract_info = [decimals](const std::string&) {
      return json{{"contract_size", 10.0}, {"vol_precision", decimals}};
    };
    bot::bind_market_ops(ops);
  }

  support::EngineEnv env_;
  common::ScopedClock clock_{std::make_shared<common::FakeClock>()};
  fakes::FakeExchange fx_;
};

TEST_F(BrokerStopsTest, PaperModeAnswersWithoutContactingTheExchange) {
  // Checked fatally, so that the calls below never run in live mode.
  ASSERT_TRUE(bot::E().PAPER_MODE);
  EXPECT_EQ(bot::mexc_place_stop("NEBU_USDT", 0.05, 3), (BrokerOrderResult{true, "demo_stop_NEBU_USDT", "paper"}));
  EXPECT_EQ(bot::mexc_cancel_stop("NEBU_USDT", "739113577"), (BrokerCancelResult{true, "paper"}));
  EXPECT_EQ(fx_.total(), 0u);
}

TEST_F(BrokerStopsTest, LivePlaceSendsTheSignedPlanOrderAndReturnsItsId) {
  bot::E().PAPER_MODE = false;  // the real contract facts of NEBU: volUnit 1, whole contracts
  // With whole contracts 3.4 is sent as 3.
  auto r = bot::mexc_place_stop("NEBU_USDT", 0.05, 3.4);
  EXPECT_EQ(r, (BrokerOrderResult{true, "739113577", "0"}));  // no message: the code as text

  auto sent = fx_.requests(kPlace);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // Comparing the dumped text also fixes the order of the members and shows that the volume goes
  // out as 3, not 3.0.
  EXPECT_EQ(sent[0].body_json().dump(),
            R"({"symbol":"NEBU_USDT","vol":3,"side":2,"openType":2,"triggerPrice":0.05,"triggerType":1,)"
            R"("executeCycle":2,"orderType":5,"trend":1})");
}

TEST_F(BrokerStopsTest, VolumeIsRoundedToTheContractPrecision) {
  bot::E().PAPER_MODE = false;
  // Expected volumes are kept as JSON text, which tells a whole number ("2") from a decimal one
  // ("1.0"). With 1 decimal, 0.25 is an exact tie and goes to the even digit, 0.2. With 2
  // decimals, 0.004 becomes 0 and is refused, as is -3, which needs no rounding to be unusable.
  struct Case {
    int decimals;
    double vol;
    const char* sent;  // the "vol" of the body; null: nothing is sent
  };
  const Case cases[] = {
      {0, 2.5, "2"},       // ties go to the even whole number
      {0, 3.5, "4"},
      {2, 1.005, "1.0"},   // 1.005 is 1.00499999... in binary
      {1, 0.25, "0.2"},
      {0, 0.4, nullptr},   // rounds to 0
      {2, 0.004, nullptr},
      {0, -3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.decimals) + " decimals, vol " + std::to_string(c.vol));
    contract_precision(c.decimals);
    // The fake collects requests across cases, so they are cleared for the counts to belong to
    // this case alone.
    fx_.clear_requests();
    auto r = bot::mexc_place_stop("NEBU_USDT", 0.05, c.vol);
    if (!c.sent) {
      EXPECT_EQ(r, (BrokerOrderResult{false, std::nullopt, "vol te klein"}));
      EXPECT_EQ(fx_.count(kPlace), 0u);
      continue;
    }
    EXPECT_TRUE(r.success);
    ASSERT_EQ(fx_.count(kPlace), 1u);
    EXPECT_EQ(fx_.requests(kPlace)[0].body_json()["vol"].dump(), c.sent);
  }
}

TEST_F(BrokerStopsTest, LiveRepliesAreReadTolerantly) {
  bot::E().PAPER_MODE = false;
  contract_precision(0);
  // One reply body is read by both calls, so each case holds two expected results. An absent or
  // empty message gives way to the code as text, and with neither the message is empty. Only a
  // real JSON true counts as success: the text "true" fails, yet its order id "5" is still passed
  // on.
  struct Case {
    const char* name;
    std::string body;
    BrokerOrderResult place;
    BrokerCancelResult cancel;
  };
  const Case cases[] = {
      {"refused with a message", R"({"success": false, "code": 602, "message": "Signature verification failed!"})",
       {false, std::nullopt, "Signature verification failed!"},
       {false, "Signature verification failed!"}},
      {"empty message, numeric id", R"({"success": true, "code": 0, "message": "", "data": 8812345})",
       {true, "8812345", "0"},
       {true, "0"}},
      {"text code, no message", R"({"success": false, "code": "1002"})",
       {false, std::nullopt, "1002"},
       {false, "1002"}},
      {"success as text", R"({"success": "true", "data": "5"})", {false, "5", ""}, {false, ""}},
      {"not an object", R"([1, 2])",
       {false, std::nullopt, "invalid reply: not a JSON object"},
       {false, "invalid reply: not a JSON object"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both replies carry HTTP status 200, so the outcome rests on the body alone.
    fx_.reply("POST", kPlace, 200, c.body);
    fx_.reply("POST", kCancel, 200, c.body);
    EXPECT_EQ(bot::mexc_place_stop("NEBU_USDT", 0.05, 2), c.place);
    EXPECT_EQ(bot::mexc_cancel_stop("NEBU_USDT", "77"), c.cancel);
  }
}

TEST_F(BrokerStopsTest, LiveCancelSendsAListWithOneOrder) {
  bot::E().PAPER_MODE = false;
  EXPECT_EQ(bot::mexc_cancel_stop("NEBU_USDT", "739113577"), (BrokerCancelResult{true, "0"}));
  auto sent = fx_.requests(kCancel);
  ASSERT_EQ(sent.size(), 1u);
  // The body is an array even for a single order, and the order id stays text.
  EXPECT_EQ(sent[0].body_json().dump(), R"([{"symbol":"NEBU_USDT","orderId":"739113577"}])");
}

TEST_F(BrokerStopsTest, FailuresBecomeUnsuccessfulResults) {
  bot::E().PAPER_MODE = false;
  // Contract facts are supplied locally, so the failure of the placement comes from the dropped
  // connection and not from the lookup.
  contract_precision(0);
  fx_.fail_all(kPlace, fakes::Fault::drop);
  fx_.fail_all(kCancel, fakes::Fault::drop);
  auto placed = bot::mexc_place_stop("NEBU_USDT", 0.05, 2);
  EXPECT_FALSE(placed.success);
  EXPECT_FALSE(placed.order_id.has_value());
  // Only the presence of a message is checked, as its wording comes from the failed connection.
  EXPECT_FALSE(placed.message.empty());
  auto cancelled = bot::mexc_cancel_stop("NEBU_USDT", "1");
  EXPECT_FALSE(cancelled.success);
  EXPECT_FALSE(cancelled.message.empty());

  // Facts that cannot be read: the error text comes back, nothing is placed.
  fx_.clear_faults();
  // The dropped attempts may have been recorded, so they are cleared before counting that nothing
  // was sent.
  fx_.clear_requests();
  auto ops = bot::mexc_market_ops();
  // The return type is spelled out because a body that only throws would be deduced as void. The
  // exception must not reach the caller: its text becomes the message of the result.
  ops.get_contract_info = [](const std::string&) -> json { throw std::runtime_error("contract facts unavailable"); };
  bot::bind_market_ops(ops);
  EXPECT_EQ(bot::mexc_place_stop("NEBU_USDT", 0.05, 2),
            (BrokerOrderResult{false, std::nullopt, "contract facts unavailable"}));
  EXPECT_EQ(fx_.count(kPlace), 0u);
}

TEST_F(BrokerStopsTest, UnusableTriggerPriceIsNeverSent) {
  bot::E().PAPER_MODE = false;
  contract_precision(0);
  // NaN compares false with everything, so a test for "zero or less" alone would let it through,
  // and infinity passes that test as well. Both need a check of their own.
  for (double trigger : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    auto r = bot::mexc_place_stop("NEBU_USDT", trigger, 2);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "invalid trigger price");
  }
  // Counted once after the loop, so it covers all four prices.
  EXPECT_EQ(fx_.count(kPlace), 0u);
}

}  // namespace
