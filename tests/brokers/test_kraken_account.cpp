// The Kraken adapter's signed side against the loopback exchange (which checks Authent):
// balances, open positions, market and stop orders, cancels and closed PnL.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brokers/kraken.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using brokers::BrokerCancelResult;
using brokers::BrokerOrderResult;
using brokers::ClosedPnlItem;
using brokers::KrakenAdapter;
using common::json;
using namespace std::chrono_literals;

const std::string kSecret = "AQIDDSGFTaeIDixEKI1ARISBHtNVQvvOYXoqYX7nMhWtBaXwALVmOUtqIhlsGp3bMMPrSCE8Rrr6Yvk2OZ7/FC==";
const std::string kKey = "kr-public-key";
// The paths below are built from this prefix at program start, in the order they are written, so
// kPrefix has to stay above them.
const std::string kPrefix = fakes::FakeExchange::kKrakenPrefix;
const std::string kAccounts = kPrefix + "/accounts";
const std::string kPositions = kPrefix + "/openpositions";
const std::string kSendOrder = kPrefix + "/sendorder";
const std::string kCancel = kPrefix + "/cancelorder";
const std::string kFills = kPrefix + "/fills";

// Merges the body into a success envelope. update() lets a body key overwrite "result", while
// serverTime is set last and so wins over the body. Error replies are written out in full by the
// tests and do not pass through here.
json ok(json body) {
  json out = {{"result", "success"}};
  out.update(body);
  out["serverTime"] = "2026-02-02T09:30:00.000Z";
  return out;
}

// GoogleTest builds a new object of this fixture for each test, so the adapter's remembered reads
// and the exchange's request log start over. Member order matters: scoped_ needs clock_, and kr_
// needs the address of fx_, so each is declared after what it uses. Destruction runs the other way
// round, and the adapter is gone before the exchange it talks to.
class KrakenAccountTest : public ::testing::Test {
 protected:
  // The exchange is given the same key pair that kr_ was built with. If the two differed, the
  // signed calls in these tests would be turned down.
  void SetUp() override { fx_.require_kraken_signature(kKey, kSecret); }

  // Takes only the list and wraps it in the success envelope. A test that needs a malformed
  // openPositions value calls reply_json itself.
  void serve_positions(json rows) { fx_.reply_json("GET", kPositions, ok({{"openPositions", std::move(rows)}})); }

  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
  KrakenAdapter kr_{kKey, kSecret, fx_.base_url()};
};

// Each table row installs a new reply and reads three figures from it. The clock does not move
// between rows, yet the figures follow the newest reply, so a balance read may not be answered
// from an earlier one.
TEST_F(KrakenAccountTest, Balances) {
  struct Case {
    const char* what;
    json reply;
    double raw;
    double wallet;  // without a known balance
  };
  const json mc = {{"type", "multiCollateralMarginAccount"}, {"availableMargin", 1234.5}, {"portfolioValue", 1500.25}};
  // The raw figure comes from availableMargin, or from auxiliary.af when only a margin account is
  // present. The wallet figure takes portfolioValue first; when that is null the next known field
  // counts, so that row gives 500 from marginEquity. Its raw figure is 0.0 because it carries no
  // availableMargin. Missing, non-object or unreadable data ends as 0.0, not as an exception.
  const Case cases[] = {
      {"multi-collateral", ok({{"accounts", {{"cash", {{"type", "cashAccount"}}}, {"flex", mc}}}}), 1234.5, 1500.25},
      {"numbers as text",
       ok({{"accounts",
            {{"flex", {{"type", "multiCollateralMarginAccount"}, {"availableMargin", "77.5"}, {"portfolioValue", "80"}}}}}}),
       77.5, 80.0},
      {"portfolio value null",
       ok({{"accounts",
            {{"flex",
              {{"type", "multiCollateralMarginAccount"}, {"portfolioValue", nullptr}, {"marginEquity", 500}}}}}}),
       0.0, 500.0},
      {"present zero", ok({{"accounts", {{"flex", {{"type", "multiCollateralMarginAccount"}, {"balanceValue", 0}}}}}}),
       0.0, 0.0},
      {"auxiliary only", ok({{"accounts", {{"fi_xbtusd", {{"type", "marginAccount"}, {"auxiliary", {{"af", 99}}}}}}}}),
       99.0, 0.0},
      {"no accounts", ok({{"accounts", nullptr}}), 0.0, 0.0},
      {"accounts is text", ok({{"accounts", "none"}}), 0.0, 0.0},
      {"bad number", ok({{"accounts", {{"flex", {{"type", "multiCollateralMarginAccount"}, {"availableMargin", "x"},
                                                  {"portfolioValue", "y"}}}}}}),
       0.0, 0.0},
      {"error", json{{"result", "error"}, {"error", "apiLimitExceeded"}}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx_.reply_json("GET", kAccounts, c.reply);
    EXPECT_EQ(kr_.get_raw_available_balance(), c.raw);
    EXPECT_EQ(kr_.get_balance(), c.raw);
    EXPECT_EQ(kr_.get_wallet_balance(), c.wallet);
  }
  // With the endpoint failing, the wallet read hands back the balance the caller passed in, here
  // 42.0, and 0.0 when none was passed. The raw read takes no such fallback.
  fx_.fail_all(kAccounts, fakes::Fault::html);
  EXPECT_EQ(kr_.get_raw_available_balance(), 0.0);
  EXPECT_EQ(kr_.get_wallet_balance(42.0), 42.0);
  EXPECT_EQ(kr_.get_wallet_balance(), 0.0);
}

// Seven entries go in and three come out, in their original order. Size zero, a symbol outside the
// PF_ perpetuals, an unreadable price and an entry that is no object each drop only that entry.
TEST_F(KrakenAccountTest, OpenPositionsAsPositionRecords) {
  serve_positions(json::array({
      {{"side", "short"}, {"symbol", "PF_XBTUSD"}, {"price", 60000}, {"size", 2}, {"unrealizedFunding", -0.25},
       {"unrealizedPnl", 12.5}, {"liquidationThreshold", 75000.5}},
      {{"side", "long"}, {"symbol", "pf_nebuusd"}, {"price", "0.05"}, {"size", "3"}},
      {{"side", "short"}, {"symbol", "PF_NEWLYUSD"}, {"price", 0.5}, {"size", 1}},  // no ticker price
      {{"side", "short"}, {"symbol", "PF_ETHUSD"}, {"price", 3000}, {"size", 0}},
      {{"side", "short"}, {"symbol", "PI_XBTUSD"}, {"price", 60000}, {"size", 1}},
      {{"side", "short"}, {"symbol", "PF_SOLUSD"}, {"price", "n/a"}, {"size", 1}},  // skipped alone
      "not a position",
  }));
  auto p = kr_.get_all_open_positions();
  // This has to be an ASSERT: the checks below index p[0] to p[2], which would be undefined
  // behaviour on a shorter list.
  ASSERT_EQ(p.size(), 3u);
  // Contract size 0.0001 from the instruments: 2 x 0.0001 x 60000 / 10.
  EXPECT_EQ(p[0], json::parse(R"({"symbol":"BTC_USD","holdVol":2.0,"im":1.2,"openAvgPrice":60000.0,
      "holdAvgPrice":60000.0,"liquidatePrice":75000.5,"positionType":2,"unRealizedPnl":12.5,"unrealized":12.5,
      "realised":-0.25,"currentPrice":97234.5})"));
  // A lower-case symbol and numbers sent as text give the same kind of record as the first row.
  // positionType is 1 for long and 2 for short.
  EXPECT_EQ(p[1]["symbol"], "NEBU_USD");
  EXPECT_EQ(p[1]["positionType"], 1);
  EXPECT_EQ(p[1]["im"], 0.15);  // 3 x 10 x 0.05 / 10
  // The row has no liquidationThreshold, and the record then holds 0.0 instead of lacking the key.
  EXPECT_EQ(p[1]["liquidatePrice"], 0.0);
  EXPECT_EQ(p[1]["currentPrice"], 0.04713);
  EXPECT_EQ(p[2]["symbol"], "NEWLY_USD");
  EXPECT_EQ(p[2]["currentPrice"], 0.5);  // the entry price

  std::vector<std::string> keys;
  for (auto it = p[0].begin(); it != p[0].end(); ++it) keys.push_back(it.key());
  // Checks that the canonical keys are a subset of the record's keys. Since p[0] was compared in
  // full above, a key added to the canonical list fails here until the adapter fills it and the
  // expected record is extended.
  for (auto k : brokers::canonical_position_keys()) EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
}

TEST_F(KrakenAccountTest, PositionReadsAreSharedForTwoSecondsAndAFailureKeepsTheLastGoodList) {
  // Before any good read a failure gives an empty list.
  fx_.fail_next(kPositions, 1, fakes::Fault::html);
  // The failure does not count as a fresh read: the clock stays put, and the next call still goes
  // to the exchange.
  EXPECT_TRUE(kr_.get_all_open_positions().empty());

  serve_positions(json::array({{{"side", "short"}, {"symbol", "PF_XBTUSD"}, {"price", 60000}, {"size", 1}}}));
  auto first = kr_.get_all_open_positions();
  ASSERT_EQ(first.size(), 1u);
  clock_->advance(1999ms);
  EXPECT_EQ(kr_.get_all_open_positions(), first);
  // Two requests so far, the failed one and the first good one. The read at 1999 ms was answered
  // from memory.
  EXPECT_EQ(fx_.count(kPositions), 2u);

  struct Fail {
    const char* what;
    // A callable, so that the fault is armed just before the read it is meant for. The first three
    // spoil a single request; the last replaces the reply itself, which is why a good list is
    // served again after the loop.
    std::function<void()> apply;
  };
  const Fail fails[] = {
      {"html", [&] { fx_.fail_next(kPositions, 1, fakes::Fault::html); }},
      {"drop", [&] { fx_.fail_next(kPositions, 1, fakes::Fault::drop); }},
      {"error result", [&] { fx_.fail_next(kPositions, 1, fakes::Fault::http500); }},
      {"list is an object", [&] { fx_.reply_json("GET", kPositions, ok({{"openPositions", json::object()}})); }},
  };
  size_t sent = 2;
  for (const auto& f : fails) {
    SCOPED_TRACE(f.what);
    // Moves the list past its two seconds, so the next read has to go out and meet the fault.
    clock_->advance(2s);
    f.apply();
    EXPECT_EQ(kr_.get_all_open_positions(), first);
    EXPECT_EQ(fx_.count(kPositions), ++sent);  // signed calls are tried once
  }
  // A good answer without positions is a real answer.
  serve_positions(json::array());
  // The clock has not moved since the last failure, yet this read goes out. A failed refresh
  // therefore leaves the old list's age alone. The second call below is answered from memory, so
  // an empty list is shared like a filled one.
  EXPECT_TRUE(kr_.get_all_open_positions().empty());
  EXPECT_TRUE(kr_.get_all_open_positions().empty());
  EXPECT_EQ(fx_.count(kPositions), sent + 1);
}

TEST_F(KrakenAccountTest, ConcurrentReadersShareOneTickerAndOnePositionRequest) {
  serve_positions(json::array({{{"side", "short"}, {"symbol", "PF_XBTUSD"}, {"price", 60000}, {"size", 1}}}));
  // The first ticker answer is held back, so every reader arrives while it is under way.
  fx_.set_hold_time(300ms);
  fx_.fail_next(kPrefix + "/tickers", 1, fakes::Fault::timeout);
  // Both vectors get their final size before a thread starts. Each lambda refers to one element,
  // so threads write to separate places and the references stay valid until the joins.
  std::vector<std::vector<json>> tickers(6), positions(3);
  std::vector<std::thread> threads;
  for (auto& t : tickers) threads.emplace_back([&] { t = kr_.get_tickers(); });
  // Position reads need ticker prices for currentPrice, so these three threads wait for the same
  // held ticker answer as the six above. The fake clock stands still during the real wait, so
  // nothing ages meanwhile.
  for (auto& p : positions) threads.emplace_back([&] { p = kr_.get_all_open_positions(); });
  for (auto& t : threads) t.join();

  EXPECT_EQ(fx_.count(kPrefix + "/tickers"), 1u);
  EXPECT_EQ(fx_.count(kPositions), 1u);
  for (const auto& t : tickers) EXPECT_EQ(t.size(), 22u);
  for (const auto& p : positions) {
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["currentPrice"], 97234.5);
  }
}

// Volumes are rounded to whole contracts with halves going to the even number: 2.5 becomes 2 and
// 3.5 becomes 4. What rounds to zero, is negative or is not a number is refused before anything is
// sent. Side 3 sells to open a short; side 2 buys with reduceOnly, so it can only shrink a
// position.
TEST_F(KrakenAccountTest, MarketOrders) {
  struct Case {
    double vol;
    int side;
    std::string body;     // "" = nothing sent
    std::string message;  // of the result
  };
  const Case cases[] = {
      {2.5, 3, "orderType=mkt&symbol=PF_NEBUUSD&side=sell&size=2", "placed"},
      {3.5, 3, "orderType=mkt&symbol=PF_NEBUUSD&side=sell&size=4", "placed"},
      {42, 2, "orderType=mkt&symbol=PF_NEBUUSD&side=buy&size=42&reduceOnly=true", "placed"},
      {0.4, 3, "", "size <= 0"},
      {-3, 2, "", "size <= 0"},
      {std::nan(""), 3, "", "size <= 0"},
      {0, 1, "", "size <= 0"},  // the size is checked first
      {5, 1, "", "onbekende side 1"},
      {5, 4, "", "onbekende side 4"},
  };
  // A name the exchange does not list is composed from the symbol and sent form-encoded.
  kr_.place_order("X&Y=1_USD", 1, 3);
  // The & and = of the name are escaped. Left as they are, they would split the body into extra
  // fields.
  EXPECT_EQ(fx_.requests(kSendOrder).at(0).body, "orderType=mkt&symbol=PF_X%26Y%3D1USD&side=sell&size=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.vol) + " side " + std::to_string(c.side));
    // Empties the log so that the count and sent[0] below belong to this case alone.
    fx_.clear_requests();
    json r = kr_.place_order("NEBU_USD", c.vol, c.side);
    EXPECT_EQ(r["message"], c.message);
    auto sent = fx_.requests(kSendOrder);
    if (c.body.empty()) {
      // A whole-object comparison: an order refused locally has just success and message, without
      // the data and raw keys that an exchange answer brings.
      EXPECT_EQ(r, (json{{"success", false}, {"message", c.message}}));
      EXPECT_TRUE(sent.empty());
    } else {
      EXPECT_EQ(r["success"], true);
      EXPECT_EQ(r["data"].get<std::string>().rfind("kr-", 0), 0u);
      EXPECT_EQ(r["raw"]["sendStatus"]["status"], "placed");
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].body, c.body);
    }
  }
}

// Success follows sendStatus.status, not the envelope: the refused order arrives under result
// "success", still counts as failed, and keeps its order id in data. An error envelope supplies
// the message instead, and an empty object leaves message and data null.
TEST_F(KrakenAccountTest, OrderAnswers) {
  struct Case {
    const char* what;
    json reply;
    json expected;  // without "raw"
  };
  const Case cases[] = {
      {"filled", ok({{"sendStatus", {{"order_id", "abc"}, {"status", "filled"}}}}),
       {{"success", true}, {"message", "filled"}, {"data", "abc"}}},
      {"partly filled", ok({{"sendStatus", {{"order_id", "abd"}, {"status", "partiallyFilled"}}}}),
       {{"success", true}, {"message", "partiallyFilled"}, {"data", "abd"}}},
      {"refused", ok({{"sendStatus", {{"order_id", "abe"}, {"status", "insufficientAvailableFunds"}}}}),
       {{"success", false}, {"message", "insufficientAvailableFunds"}, {"data", "abe"}}},
      {"error", json{{"result", "error"}, {"error", "apiLimitExceeded"}},
       {{"success", false}, {"message", "apiLimitExceeded"}, {"data", nullptr}}},
      {"nothing", json::object(), {{"success", false}, {"message", nullptr}, {"data", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx_.reply_json("POST", kSendOrder, c.reply);
    json r = kr_.place_order("BTC_USD", 1, 3);
    // raw must be the exchange's reply unchanged. It is then erased so that the table only spells
    // out the other three keys.
    EXPECT_EQ(r["raw"], c.reply);
    r.erase("raw");
    EXPECT_EQ(r, c.expected);
  }
  fx_.fail_next(kSendOrder, 1, fakes::Fault::html);
  json r = kr_.place_order("BTC_USD", 1, 3);
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["message"], "reply is not JSON (HTTP 502)");
  // Five table rows and the html fault make six requests. A repeat after an unreadable reply could
  // place the same order twice.
  EXPECT_EQ(fx_.count(kSendOrder), 6u);  // never repeated
}

TEST_F(KrakenAccountTest, BrokerStopsAndCancels) {
  // A stop buys back a short, so it goes out as a reduce-only buy. The volume is rounded as for
  // market orders, 2.6 to 3.
  BrokerOrderResult placed = kr_.place_broker_stop("BTC_USD", 65000.0, 2.6);
  EXPECT_TRUE(placed.success);
  ASSERT_TRUE(placed.order_id);
  EXPECT_EQ(placed.message, "placed");
  ASSERT_EQ(fx_.count(kSendOrder), 1u);
  EXPECT_EQ(fx_.requests(kSendOrder)[0].body,
            "orderType=stp&symbol=PF_XBTUSD&side=buy&size=3&stopPrice=65000.0&triggerSignal=mark&reduceOnly=true");

  // A very small trigger price is written with an exponent. The body is compared as text, so a
  // change in number formatting shows up here.
  kr_.place_broker_stop("TURBOX_USD", 1.5e-05, 1);
  EXPECT_EQ(fx_.requests(kSendOrder)[1].body,
            "orderType=stp&symbol=PF_TURBOXUSD&side=buy&size=1&stopPrice=1.5e-05&triggerSignal=mark&reduceOnly=true");

  // Price and volume must both be above zero, and the volume is judged after rounding: 0.4 becomes
  // 0 and is refused. The count below stays at 2, so none of the four reached the exchange.
  for (auto [price, vol] : std::vector<std::pair<double, double>>{{0, 1}, {-1, 1}, {65000, 0}, {65000, 0.4}}) {
    EXPECT_EQ(kr_.place_broker_stop("BTC_USD", price, vol),
              (BrokerOrderResult{false, std::nullopt, "ongeldige stop-parameters"}));
  }
  EXPECT_EQ(fx_.count(kSendOrder), 2u);

  fx_.reply_json("POST", kSendOrder, ok({{"sendStatus", {{"order_id", "s1"}, {"status", "untouched"}}}}));
  EXPECT_EQ(kr_.place_broker_stop("BTC_USD", 65000, 1), (BrokerOrderResult{true, "s1", "untouched"}));
  // The reply has a status but no order_id. The result is then no success and holds no id, while
  // the message still passes the status on.
  fx_.reply_json("POST", kSendOrder, ok({{"sendStatus", {{"status", "filled"}}}}));
  EXPECT_EQ(kr_.place_broker_stop("BTC_USD", 65000, 1), (BrokerOrderResult{false, std::nullopt, "filled"}));
  fx_.reply_json("POST", kSendOrder, json{{"result", "error"}, {"error", "invalidArgument: stopPrice"}});
  EXPECT_EQ(kr_.place_broker_stop("BTC_USD", 65000, 1),
            (BrokerOrderResult{false, std::nullopt, "invalidArgument: stopPrice"}));

  EXPECT_EQ(kr_.cancel_broker_stop("BTC_USD", "s1"), (BrokerCancelResult{true, "cancelled"}));
  EXPECT_EQ(fx_.requests(kCancel).back().body, "order_id=s1");
  struct Cancel {
    json reply;
    BrokerCancelResult expected;
  };
  // A stop that has already filled counts as a successful cancel, since nothing is left to cancel;
  // notFound does not. An error envelope gives an empty message here, unlike placing a stop, which
  // passes the error text on.
  const Cancel cancels[] = {
      {ok({{"cancelStatus", {{"status", "filled"}}}}), {true, "filled"}},
      {ok({{"cancelStatus", {{"status", "notFound"}}}}), {false, "notFound"}},
      {json{{"result", "error"}, {"error", "apiLimitExceeded"}}, {false, ""}},
  };
  for (const auto& c : cancels) {
    fx_.reply_json("POST", kCancel, c.reply);
    EXPECT_EQ(kr_.cancel_broker_stop("BTC_USD", "s1"), c.expected);
  }
}

// Three of seven fills become items. 1.23456789 is rounded to six decimals, 1.234568. The second
// spelling, realizedPnl, is read when the first is absent, but a null realized_pnl drops f4
// although realizedPnl holds 5. A zero result is kept, and the numeric id 17 becomes text.
TEST_F(KrakenAccountTest, ClosedPnlOneItemPerFill) {
  fx_.reply_json("GET", kFills,
                 ok({{"fills", json::array({
                                   {{"fill_id", "f1"}, {"symbol", "PF_XBTUSD"}, {"realized_pnl", 1.23456789}},
                                   {{"fill_id", "f2"}, {"symbol", "pf_ethusd"}, {"realizedPnl", -2}},
                                   {{"fill_id", "f3"}, {"symbol", "PF_SOLUSD"}},
                                   {{"fill_id", "f4"}, {"symbol", "PF_SOLUSD"}, {"realized_pnl", nullptr},
                                    {"realizedPnl", 5}},
                                   {{"fill_id", 17}, {"symbol", "PF_NEBUUSD"}, {"realized_pnl", "0"}},
                                   {{"fill_id", "f6"}, {"symbol", "PF_NEBUUSD"}, {"realized_pnl", "bad"}},
                                   {{"fill_id", "f7"}, {"symbol", "PI_XBTUSD"}, {"realized_pnl", 3}},
                               })}}));
  EXPECT_EQ(kr_.get_closed_pnl(1770000000000LL, 2),
            (std::vector<ClosedPnlItem>{{"f1", "BTC_USD", 1.234568, 0}, {"f2", "ETH_USD", -2.0, 0},
                                        {"17", "NEBU_USD", 0.0, 0}}));
  auto sent = fx_.requests(kFills);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "");  // since and limit change nothing

  // Good fills were read just before, yet both replies give an empty list: unlike positions,
  // closed PnL does not fall back on the last good answer.
  for (json bad : {json{{"result", "error"}, {"error", "x"}}, ok({{"fills", "none"}})}) {
    fx_.reply_json("GET", kFills, bad);
    EXPECT_TRUE(kr_.get_closed_pnl().empty());
  }
  fx_.fail_next(kFills, 1, fakes::Fault::broken_json);
  EXPECT_TRUE(kr_.get_closed_pnl().empty());
}

TEST_F(KrakenAccountTest, WithoutKeysNothingIsSentAndEveryAnswerIsNeutral) {
  KrakenAdapter none{"", "", fx_.base_url()};
  EXPECT_EQ(none.get_raw_available_balance(), 0.0);
  EXPECT_EQ(none.get_balance(), 0.0);
  EXPECT_EQ(none.get_wallet_balance(42.0), 42.0);
  EXPECT_TRUE(none.get_all_open_positions().empty());
  json order = none.place_order("BTC_USD", 1, 3);
  EXPECT_EQ(order["success"], false);
  EXPECT_EQ(order["message"], "kraken keys ontbreken");
  EXPECT_EQ(order["data"], nullptr);
  // The adapter makes up an error envelope in the exchange's own shape, so callers can read raw
  // the same way whether or not a request went out.
  EXPECT_EQ(order["raw"], (json{{"result", "error"}, {"error", "kraken keys ontbreken"}}));
  EXPECT_EQ(none.place_broker_stop("BTC_USD", 65000, 1),
            (BrokerOrderResult{false, std::nullopt, "kraken keys ontbreken"}));
  EXPECT_EQ(none.cancel_broker_stop("BTC_USD", "s1"), (BrokerCancelResult{false, ""}));
  EXPECT_TRUE(none.get_closed_pnl().empty());
  // Walks the whole request log. Public reads are allowed, since they need no keys, but they must
  // carry neither of the signing headers.
  for (const auto& r : fx_.requests()) {
    EXPECT_TRUE(r.path == kPrefix + "/instruments" || r.path == kPrefix + "/tickers") << r.path;
    EXPECT_FALSE(r.has_header("APIKey") || r.has_header("Authent"));
  }
}

}  // namespace
