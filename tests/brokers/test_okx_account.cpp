// The OKX adapter's signed calls against the loopback exchange, which checks every signature:
// balances, positions with their 2-second cache, orders and broker-side safety orders, price
// ticks and closed PnL, with the failures that must give neutral values.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bot/core/engine.h"
#include "brokers/okx.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using brokers::BrokerCancelResult;
using brokers::BrokerOrderResult;
using brokers::ClosedPnlItem;
using brokers::OkxAdapter;
using common::json;
using namespace std::chrono_literals;

const std::string kBalance = "/api/v5/account/balance";
const std::string kPositions = "/api/v5/account/positions";
const std::string kHistory = "/api/v5/account/positions-history";
const std::string kConfig = "/api/v5/account/config";
const std::string kLeverage = "/api/v5/account/set-leverage";
const std::string kOrder = "/api/v5/trade/order";
const std::string kAlgo = "/api/v5/trade/order-algo";
const std::string kCancel = "/api/v5/trade/cancel-algos";
const std::string kSecret = "the-secret";
const std::string kPass = "the-passphrase";

// Builds a reply in the exchange's form. The code is the text "0", not a number, and stands for
// success.
json envelope(json data) { return json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

// Serves every signed endpoint from one loopback exchange that knows the right key, secret and
// passphrase. Tests replace single replies through the serve helpers.
class OkxAccountTest : public ::testing::Test {
 protected:
  void SetUp() override { fx_.require_okx_signature("the-key", kSecret, kPass); }

  // Builds a new adapter on each call, with no stored balance, positions or position mode. Tests
  // use that to start clean in the middle. With keys = false the three credentials stay at their
  // defaults.
  std::unique_ptr<OkxAdapter> adapter(std::string product = "swap", bool keys = true) {
    OkxAdapter::Options o;
    if (keys) {
      o.api_key = "the-key";
      o.api_secret = kSecret;
      o.passphrase = kPass;
    }
    o.base_url = fx_.base_url();
    o.product = product;
    // The xperp product settles in USDC, so the balance row and the symbols follow that currency.
    if (product == "xperp") o.margin_ccy = "USDC";
    return std::make_unique<OkxAdapter>(o);
  }
  // Balance rows sit one level deeper than position rows: data[0].details instead of data itself.
  void serve_balance(const json& details) {
    fx_.reply_json("GET", kBalance, envelope(json::array({json{{"details", details}}})));
  }
  void serve_positions(const json& rows) { fx_.reply_json("GET", kPositions, envelope(rows)); }
  // Affects only adapters that have not read their position mode yet, since that is read once.
  void hedge_mode() { fx_.reply_json("GET", kConfig, envelope({{{"posMode", "long_short_mode"}}})); }

  support::EngineEnv env_;
  support::LogCapture logs_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
};

// ---- balances ----

TEST_F(OkxAccountTest, BalancesReadTheMarginCurrencyRow) {
  auto a = adapter();
  EXPECT_EQ(a->get_balance(), 1000.0);
  serve_balance({{{"ccy", "BTC"}, {"availEq", "9"}},
                 {{"ccy", "USDT"}, {"availBal", "812.5"}, {"availEq", "790.25"}, {"cashBal", "800"}, {"eq", "805"}},
                 {{"ccy", "USDC"}, {"availBal", "1"}}});
  // Each method has its own column: raw reads availBal, the balance reads availEq, and the wallet
  // reads cashBal.
  EXPECT_EQ(a->get_raw_available_balance(), 812.5);
  EXPECT_EQ(a->get_balance(), 790.25);
  EXPECT_EQ(a->get_wallet_balance(), 800.0);
  EXPECT_EQ(fx_.count(kBalance), 4u);  // one request per call, no cache
  // Same reply, other margin currency: the USDC row is picked.
  EXPECT_EQ(adapter("xperp")->get_raw_available_balance(), 1.0);

  struct Case {
    const char* name;
    json row;
    double raw, balance, wallet;
  };
  // A fallback is used when the field is absent, not when it is empty. Without availEq the balance
  // takes availBal, and without cashBal the wallet takes eq; an empty availEq reads 0. Text such
  // as "1,5" or a boolean also reads 0.
  const Case cases[] = {
      {"empty availEq is 0, not availBal", {{"availBal", "5"}, {"availEq", ""}, {"cashBal", "6"}}, 5, 0, 6},
      {"no availEq, no cashBal", {{"availBal", "5"}, {"eq", "7"}}, 5, 5, 7},
      {"null and zero", {{"availBal", nullptr}, {"availEq", 0}, {"cashBal", "0"}}, 0, 0, 0},
      {"not numbers", {{"availBal", "x"}, {"availEq", true}, {"cashBal", "1,5"}}, 0, 0, 0},
  };
  // One adapter goes through all cases, so the zeros must replace the values read before: a zero
  // in a good row is a real reading, not a failed one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const, so the currency is added to a copy.
    json row = c.row;
    row["ccy"] = "USDT";
    serve_balance(json::array({row}));
    EXPECT_EQ(a->get_raw_available_balance(), c.raw);
    EXPECT_EQ(a->get_balance(), c.balance);
    EXPECT_EQ(a->get_wallet_balance(1.0, std::vector<json>{}), c.wallet);
  }
}

// A zero balance would mislead the caller into thinking the account is empty, so a failed read
// returns the last good value.
TEST_F(OkxAccountTest, AFailedBalanceReadNeverLooksLikeZero) {
  auto a = adapter();
  // Before any good reply: 0.0.
  serve_balance(json::array({json{{"ccy", "BTC"}, {"availBal", "3"}}}));
  EXPECT_EQ(a->get_raw_available_balance(), 0.0);

  serve_balance(json::array({json{{"ccy", "USDT"}, {"availBal", "250"}, {"availEq", "240"}, {"cashBal", "260"}}}));
  // This single good read has to store all three values: 250 and 260 are expected below, although
  // their methods have not been called since the good reply.
  EXPECT_EQ(a->get_balance(), 240.0);
  // All arrive with HTTP 200 and must still count as failures: an error code, no data, no row in
  // the margin currency, a row without details, a body that is not JSON, and details that are not
  // a list.
  const std::vector<std::string> bad = {
      R"({"code":"50011","msg":"Rate limit reached","data":[]})", R"({"code":"0","data":[]})",
      R"({"code":"0","data":[{"details":[{"ccy":"BTC","availBal":"1"}]}]})", R"({"code":"0","data":[{}]})",
      "<html>", R"({"code":"0","data":[{"details":"x"}]})"};
  for (const auto& body : bad) {
    fx_.reply("GET", kBalance, 200, body);
    EXPECT_EQ(a->get_raw_available_balance(), 250.0) << body;
    EXPECT_EQ(a->get_balance(), 240.0) << body;
    EXPECT_EQ(a->get_wallet_balance(), 260.0) << body;
  }
  fx_.fail_next(kBalance, 1, fakes::Fault::drop);
  EXPECT_EQ(a->get_balance(), 240.0);
  // An error status with a readable JSON body is a failure as well, just like the dropped
  // connection before it.
  fx_.reply("GET", kBalance, 401, R"({"msg":"Invalid Sign","code":"50113"})");
  EXPECT_EQ(a->get_balance(), 240.0);
}

TEST_F(OkxAccountTest, WithoutKeysNothingIsSentAndEverythingIsNeutral) {
  auto a = adapter("swap", false);
  EXPECT_EQ(a->get_balance(), 0.0);
  EXPECT_EQ(a->get_raw_available_balance(), 0.0);
  EXPECT_EQ(a->get_wallet_balance(), 0.0);
  EXPECT_TRUE(a->get_all_open_positions().empty());
  EXPECT_TRUE(a->get_all_open_positions().empty());
  EXPECT_TRUE(a->get_closed_pnl().empty());
  json order = a->place_order("NEBU_USDT", 3, 2);
  EXPECT_FALSE(order["success"].get<bool>());
  EXPECT_EQ(order["message"], "OKX API-sleutels ontbreken (key/secret/passphrase)");
  // This code is set by the adapter itself, as no request was sent.
  EXPECT_EQ(order["code"], "-1");
  BrokerOrderResult stop = a->place_broker_stop("NEBU_USDT", 0.05, 3);
  EXPECT_EQ(stop, (BrokerOrderResult{false, std::nullopt, "OKX API-sleutels ontbreken (key/secret/passphrase)"}));
  EXPECT_FALSE(a->cancel_broker_stop("NEBU_USDT", "1").success);
  // Checks paths instead of a total of zero: account and trade calls are ruled out, while public
  // reads, which need no keys, may still happen.
  for (const auto& r : fx_.requests()) EXPECT_NE(r.path.rfind("/api/v5/account/", 0), 0u) << r.path;
  for (const auto& r : fx_.requests()) EXPECT_NE(r.path.rfind("/api/v5/trade/", 0), 0u) << r.path;
}

// ---- positions ----

TEST_F(OkxAccountTest, PositionRecordsFromTheRows) {
  // Seven rows, of which four become records. Dropped are the one with size 0, the one whose
  // average price is not a number, and the one whose instrument name is no proper symbol.
  serve_positions({{{"instId", "NEBU-USDT-SWAP"}, {"posSide", "net"}, {"pos", "-3"}, {"avgPx", "0.045"},
                    {"upl", "-0.0513"}, {"realizedPnl", "0.001"}, {"imr", "0.14"}, {"margin", "9"}, {"liqPx", "0.6"},
                    {"markPx", "0.047"}},
                   {{"instId", "KIMO-USDT-SWAP"}, {"posSide", "long"}, {"pos", "2"}, {"avgPx", "1.2"}, {"upl", "0.1"},
                    {"imr", ""}, {"margin", "5"}, {"liqPx", ""}, {"markPx", "1.23"}},
                   {{"instId", "ABC-USDT-SWAP"}, {"posSide", "short"}, {"pos", "4"}, {"avgPx", "2"}, {"upl", "1"},
                    {"margin", "3"}, {"markPx", "1.9"}},
                   {{"instId", "ZERO-USDT-SWAP"}, {"pos", "0"}, {"avgPx", "1"}},
                   {{"instId", "BAD-USDT-SWAP"}, {"pos", "-1"}, {"avgPx", "n/a"}},
                   {{"instId", "DEF-USDT-SWAP"}, {"pos", "-7"}, {"avgPx", "3"}},
                   {{"instId", "../../x-USDT-SWAP"}, {"pos", "-1"}, {"avgPx", "3"}}});
  auto a = adapter();
  auto list = a->get_all_open_positions();
  ASSERT_EQ(list.size(), 4u);
  // Compares the whole text, so key order and number format are fixed too. Net mode with pos "-3"
  // gives volume 3.0 and type 2; the price map's 0.04713 is preferred to markPx 0.047.
  EXPECT_EQ(list[0].dump(),
            R"({"symbol":"NEBU_USDT","holdVol":3.0,"im":0.14,"holdAvgPrice":0.045,"openAvgPrice":0.045,)"
            R"("liquidatePrice":0.6,"positionType":2,"unrealized":-0.0513,"unRealizedPnl":-0.0513,)"
            R"("realised":0.001,"currentPrice":0.04713})");  // the ticker's last price
  // Type 1 is long and 2 is short. Here posSide decides; for net rows the sign of pos does.
  EXPECT_EQ(list[1]["positionType"], 1);
  EXPECT_EQ(list[1]["im"], 0.0);  // present but empty: not the margin
  EXPECT_EQ(list[1]["liquidatePrice"], 0.0);
  // From the price map again, not from the row's markPx of 1.23.
  EXPECT_EQ(list[1]["currentPrice"], 1.2345);
  EXPECT_EQ(list[2]["positionType"], 2);
  EXPECT_EQ(list[2]["im"], 3.0);  // no imr at all: the margin
  EXPECT_EQ(list[2]["currentPrice"], 1.9);  // not in the price map: markPx
  EXPECT_EQ(list[3]["symbol"], "DEF_USDT");
  EXPECT_EQ(list[3]["positionType"], 2);  // no posSide counts as net
  // The record must carry each key that the adapters have agreed on.
  for (const auto& key : brokers::canonical_position_keys()) EXPECT_TRUE(list[0].contains(std::string(key))) << key;
  EXPECT_EQ(fx_.requests(kPositions).at(0).query, "instType=SWAP");
  auto xperps = adapter("xperp")->get_all_open_positions();
  ASSERT_EQ(xperps.size(), 4u);
  // The instrument says USDT, yet the symbol ends in USDC: the second half comes from the
  // adapter's margin currency, not from the row.
  EXPECT_EQ(xperps[0]["symbol"], "NEBU_USDC");
  EXPECT_EQ(fx_.requests(kPositions).back().query, "instType=FUTURES");
}

// Two rules work together: a list younger than 2 seconds is served from memory, and a failed read
// falls back on the last good list, however old.
TEST_F(OkxAccountTest, PositionsAreCachedTwoSecondsAndAFailureKeepsTheLastList) {
  serve_positions({{{"instId", "NEBU-USDT-SWAP"}, {"pos", "-3"}, {"avgPx", "0.045"}}});
  auto a = adapter();
  auto first = a->get_all_open_positions();
  clock_->advance(1s);
  EXPECT_EQ(a->get_all_open_positions(), first);
  // Two calls one second apart, one request.
  EXPECT_EQ(fx_.count(kPositions), 1u);

  // A caller's own copy: changing it leaves the cache alone.
  auto mine = a->get_all_open_positions();
  mine.clear();
  EXPECT_EQ(a->get_all_open_positions().size(), 1u);

  // The limit is exclusive: at exactly 2 seconds the list is stale and is asked for again.
  clock_->advance(1s);  // 2.0 s after the store
  fx_.reply("GET", kPositions, 200, R"({"code":"50011","msg":"Rate limit reached","data":[]})");
  EXPECT_EQ(a->get_all_open_positions(), first);
  EXPECT_EQ(a->get_all_open_positions(), first);
  // One good read plus two failed ones. A failure does not renew the age of the stored list, so
  // the next call tries again at once.
  EXPECT_EQ(fx_.count(kPositions), 3u);  // every failed read asks again
  // Even a list more than a minute old is returned in place of an empty one, which would look as
  // if all positions were closed.
  clock_->advance(60s);
  fx_.fail_next(kPositions, 1, fakes::Fault::broken_json);
  EXPECT_EQ(a->get_all_open_positions(), first);

  // Only a good reply says there are none.
  serve_positions(json::array());
  EXPECT_TRUE(a->get_all_open_positions().empty());
  fx_.reply("GET", kPositions, 200, "<html>");
  EXPECT_TRUE(a->get_all_open_positions().empty());
}

TEST_F(OkxAccountTest, ConcurrentPositionReadsShareOneRequest) {
  fx_.route("GET", kPositions, [](const fakes::Request&) {
    // Real time, not the fake clock: it keeps the first request open long enough for the other
    // readers to arrive.
    std::this_thread::sleep_for(100ms);
    return fakes::Reply::json_body(envelope({{{"instId", "NEBU-USDT-SWAP"}, {"pos", "-3"}, {"avgPx", "0.045"}}}));
  });
  auto a = adapter();
  // One slot per reader, so the threads write without a lock.
  std::vector<size_t> counts(8);
  {
    // A jthread joins when it is destroyed, so all counts are written once this block ends.
    std::vector<std::jthread> readers;
    for (size_t i = 0; i < counts.size(); ++i)
      readers.emplace_back([&, i] { counts[i] = a->get_all_open_positions().size(); });
  }
  for (size_t n : counts) EXPECT_EQ(n, 1u);
  // The first reader fetches while the others wait for its result. The fake clock stands still, so
  // the stored list stays fresh for late readers.
  EXPECT_EQ(fx_.count(kPositions), 1u);
}

// ---- orders ----

TEST_F(OkxAccountTest, NetModeOrdersSetLeverageFirstAndCapItAtTen) {
  // Above the adapter's cap, so the leverage request must say 10.
  bot::E().LEVERAGE = 20;
  auto a = adapter();
  // Side 3 opens a short and becomes a sell with reduceOnly false; side 2 closes it and becomes a
  // buy with reduceOnly true.
  json open = a->place_order("NEBU_USDT", 21, 3);
  EXPECT_TRUE(open["success"].get<bool>()) << open.dump();
  EXPECT_EQ(open["code"], "0");
  EXPECT_EQ(open["message"], "Order placed");
  EXPECT_EQ(open["data"]["code"], "0");

  auto all = fx_.requests();
  std::vector<std::string> paths;
  for (const auto& r : all) paths.push_back(r.path);
  // The order of the requests matters: the position mode shapes both bodies that follow, and the
  // leverage has to be set before the position is opened.
  EXPECT_EQ(paths, (std::vector<std::string>{kConfig, kLeverage, kOrder}));
  EXPECT_EQ(all[1].body, R"({"instId":"NEBU-USDT-SWAP","lever":"10","mgnMode":"cross"})");
  EXPECT_EQ(all[2].body,
            R"({"instId":"NEBU-USDT-SWAP","tdMode":"cross","ordType":"market","sz":"21","side":"sell","reduceOnly":false})");

  fx_.clear_requests();
  // Sizes are sent as text without needless decimals: 21 becomes "21" and 0.5 stays "0.5".
  json close = a->place_order("NEBU_USDT", 0.5, 2);
  EXPECT_TRUE(close["success"].get<bool>());
  ASSERT_EQ(fx_.total(), 1u);  // the mode is known; no leverage for a close
  EXPECT_EQ(fx_.requests().at(0).body,
            R"({"instId":"NEBU-USDT-SWAP","tdMode":"cross","ordType":"market","sz":"0.5","side":"buy","reduceOnly":true})");

  fx_.clear_requests();
  // The fourth argument replaces the engine's leverage of 20; at 5 it is below the cap and passes
  // unchanged.
  a->place_order("NEBU_USDT", 1, 3, 5);
  EXPECT_EQ(fx_.requests(kLeverage).at(0).body_json()["lever"], "5");

  // Other sides are refused before anything is sent, with a reply that has no code field.
  for (int side : {1, 4, 0}) {
    fx_.clear_requests();
    json r = a->place_order("NEBU_USDT", 1, side);
    EXPECT_EQ(r, (json{{"success", false}, {"message", "OKX: onbekende side " + std::to_string(side)}}));
    EXPECT_EQ(fx_.total(), 0u);
  }
}

TEST_F(OkxAccountTest, HedgeModeOrdersCarryPosSideShort) {
  // Must come before the first order, because the mode is read then and kept.
  hedge_mode();
  auto a = adapter();
  EXPECT_EQ(a->pos_mode(), "long_short_mode");
  a->place_order("NEBU_USDT", 2, 3);
  a->place_order("NEBU_USDT", 2, 2);
  auto orders = fx_.requests(kOrder);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(fx_.requests(kLeverage).at(0).body,
            R"({"instId":"NEBU-USDT-SWAP","lever":"10","mgnMode":"cross","posSide":"short"})");
  // In this mode posSide takes the place of reduceOnly, for the opening order and the closing one
  // alike.
  EXPECT_EQ(orders[0].body,
            R"({"instId":"NEBU-USDT-SWAP","tdMode":"cross","ordType":"market","sz":"2","side":"sell","posSide":"short"})");
  EXPECT_EQ(orders[1].body_json()["side"], "buy");
  EXPECT_FALSE(orders[1].body_json().contains("reduceOnly"));
  EXPECT_EQ(fx_.count(kConfig), 1u);  // read once
}

// The first answer settles the mode for the adapter's lifetime, even when it was no proper answer.
TEST_F(OkxAccountTest, AFailedConfigReadMeansNetModeForGood) {
  fx_.reply("GET", kConfig, 200, "<html>");
  auto a = adapter();
  EXPECT_EQ(a->pos_mode(), "net_mode");
  hedge_mode();
  // The exchange now reports hedge mode, but nobody asks: the count stays at 1.
  EXPECT_EQ(a->pos_mode(), "net_mode");
  EXPECT_EQ(fx_.count(kConfig), 1u);
}

TEST_F(OkxAccountTest, RefusedOrdersAndLeverageAreReportedWithoutSecrets) {
  auto a = adapter();
  fx_.reply_json("POST", kLeverage, json{{"code", "59000"}, {"msg", ""}, {"data", json::array()}});
  // The outer code is "0" while the row says 51008. The row's sCode and sMsg decide the outcome
  // and are what the caller gets.
  fx_.reply_json("POST", kOrder,
                 envelope({{{"ordId", ""}, {"sCode", "51008"}, {"sMsg", "Order failed. Insufficient margin"}}}));
  json r = a->place_order("NEBU_USDT", 3, 3);
  EXPECT_FALSE(r["success"].get<bool>());
  EXPECT_EQ(r["code"], "51008");
  EXPECT_EQ(r["message"], "Order failed. Insufficient margin");
  EXPECT_EQ(fx_.count(kOrder), 1u);  // a refused leverage does not stop the order
  // The refusal has an empty msg, so the log shows the whole reply instead.
  EXPECT_TRUE(logs_.contains(
      R"(WARNING|⚠️  OKX set-leverage 10x voor NEBU_USDT geweigerd: {"code":"59000","msg":"","data":[]})"));

  // Without any row the outer code and msg are reported.
  fx_.reply_json("POST", kOrder, json{{"code", "1"}, {"msg", "Operation failed."}, {"data", json::array()}});
  r = a->place_order("NEBU_USDT", 3, 2);
  EXPECT_EQ(r["code"], "1");
  EXPECT_EQ(r["message"], "Operation failed.");

  // A transport failure names the reason only.
  OkxAdapter::Options o;
  o.api_key = "the-key";
  o.api_secret = "wrong-secret";
  o.passphrase = kPass;
  o.base_url = fx_.base_url();
  // Signs with another secret, so the exchange refuses its calls with code 50113.
  OkxAdapter wrong(o);
  r = wrong.place_order("NEBU_USDT", 3, 3);
  EXPECT_EQ(r["code"], "50113");
  // This refusal has a msg, and then the log shows that text alone.
  EXPECT_TRUE(logs_.contains("WARNING|⚠️  OKX set-leverage 10x voor NEBU_USDT geweigerd: Invalid Sign"));
  // Covers all lines logged in this test, by both adapters.
  for (const auto& line : logs_.lines()) {
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find(kPass), std::string::npos) << line;
  }
  EXPECT_EQ(r.dump().find("wrong-secret"), std::string::npos);
}

TEST_F(OkxAccountTest, BrokerStopsAndTakeProfits) {
  auto a = adapter();
  // A stop protects a short, so it buys; its price and size are sent as text.
  BrokerOrderResult stop = a->place_broker_stop("NEBU_USDT", 0.0521, 21);
  EXPECT_TRUE(stop.success);
  ASSERT_TRUE(stop.order_id.has_value());
  EXPECT_EQ(fx_.requests(kAlgo).at(0).body,
            R"({"instId":"NEBU-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"conditional","sz":"21",)"
            R"("slTriggerPx":"0.0521","slOrdPx":"-1","slTriggerPxType":"last","reduceOnly":true})");
  BrokerOrderResult tp = a->place_broker_tp("NEBU_USDT", 0.04, 21);
  EXPECT_TRUE(tp.success);
  // Same shape as the stop, with the tp fields in place of the sl fields.
  EXPECT_EQ(fx_.requests(kAlgo).at(1).body,
            R"({"instId":"NEBU-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"conditional","sz":"21",)"
            R"("tpTriggerPx":"0.04","tpOrdPx":"-1","tpTriggerPxType":"last","reduceOnly":true})");

  BrokerCancelResult cancel = a->cancel_broker_stop("NEBU_USDT", *stop.order_id);
  EXPECT_TRUE(cancel.success);
  // Unlike the other requests, the body of a cancel is a list, here with one entry.
  EXPECT_EQ(fx_.requests(kCancel).at(0).body, R"([{"algoId":")" + *stop.order_id + R"(","instId":"NEBU-USDT-SWAP"}])");

  // Accepted without an id is no success; a refused row carries its message.
  fx_.reply_json("POST", kAlgo, envelope({{{"sCode", "0"}, {"sMsg", ""}}}));
  // Although sCode is "0", there is no algoId. Without an id the stop could not be cancelled
  // later, so it does not count as placed.
  EXPECT_EQ(a->place_broker_stop("NEBU_USDT", 0.06, 21), (BrokerOrderResult{false, std::nullopt, ""}));
  fx_.reply_json("POST", kAlgo, envelope({{{"algoId", "77"}, {"sCode", "51277"}, {"sMsg", "TP trigger price error"}}}));
  // A refused row is a failure even when it names an id; the id is passed on all the same.
  EXPECT_EQ(a->place_broker_tp("NEBU_USDT", 0.06, 21), (BrokerOrderResult{false, "77", "TP trigger price error"}));
  fx_.reply_json("POST", kCancel, envelope({{{"algoId", "1"}, {"sCode", "51400"}, {"sMsg", "Cancellation failed"}}}));
  EXPECT_EQ(a->cancel_broker_stop("NEBU_USDT", "1"), (BrokerCancelResult{false, "Cancellation failed"}));
  fx_.reply("POST", kCancel, 200, "<html>");
  EXPECT_FALSE(a->cancel_broker_stop("NEBU_USDT", "1").success);

  hedge_mode();
  // A new adapter is needed: the first one has already settled on net mode and would not ask
  // again.
  auto h = adapter();
  h->place_broker_stop("NEBU_USDT", 0.06, 2);
  json body = fx_.requests(kAlgo).back().body_json();
  EXPECT_EQ(body["posSide"], "short");
  EXPECT_FALSE(body.contains("reduceOnly"));
}

TEST_F(OkxAccountTest, PricesGoOnTheXPerpTick) {
  fx_.reply_json("GET", "/api/v5/public/instruments",
                 envelope({{{"instId", "NEBU-USD_UM_XPERP-1"}, {"ctVal", "10"}, {"tickSz", "0.5"}},
                           {{"instId", "ODD-USD_UM_XPERP-1"}, {"ctVal", "10"}, {"tickSz", ""}}}));
  // Built without keys: the tick sizes come from a public endpoint.
  auto x = adapter("xperp", false);
  struct Case {
    std::string symbol;
    double price, rounded;
  };
  // With tick 0.5, a price of 1.25 is 2.5 ticks and goes to the even 2, giving 1.0, while 1.75 is
  // 3.5 ticks and goes to 4, giving 2.0. A positive price never drops to zero: 0.2 is 0.4 ticks
  // and is raised to one tick, 0.5. Zero itself stays zero. An empty tick size or an unlisted
  // symbol means rounding to 8 decimals.
  const Case cases[] = {
      {"NEBU_USDC", 1.25, 1.0},        {"NEBU_USDC", 1.75, 2.0}, {"NEBU_USDC", 0.2, 0.5},
      {"NEBU_USDC", 0.0, 0.0},         {"NEBU_USDC", 3.0, 3.0},  {"ODD_USDC", 0.123456789, 0.12345679},
      {"XRP_USDC", 0.123456789, 0.12345679},
  };
  for (const auto& c : cases) EXPECT_EQ(x->round_price(c.symbol, c.price), c.rounded) << c.symbol << " " << c.price;
  EXPECT_EQ(adapter()->round_price("NEBU_USDT", 0.123456789), 0.12345679);
  // NaN comes back as NaN. It is unequal even to itself, hence isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(adapter()->round_price("NEBU_USDT", std::nan(""))));
}

// ---- closed PnL ----

TEST_F(OkxAccountTest, ClosedPnlRequestAndRows) {
  auto a = adapter();
  struct Query {
    std::optional<long long> since;
    int limit;
    std::string query;
  };
  // A limit above 100 is cut to 100. A start time of 0 is treated like none, so no "before" is
  // sent.
  const Query queries[] = {
      {std::nullopt, 100, "instType=SWAP&limit=100"},
      {0, 500, "instType=SWAP&limit=100"},
      {1770024600123, 20, "instType=SWAP&limit=20&before=1770024600123"},
  };
  for (const auto& q : queries) {
    fx_.clear_requests();
    EXPECT_TRUE(a->get_closed_pnl(q.since, q.limit).empty());
    EXPECT_EQ(fx_.requests(kHistory).at(0).query, q.query);
  }
  // The defaults match the first case: no start time and a limit of 100.
  a->get_closed_pnl();
  EXPECT_EQ(fx_.requests(kHistory).back().query, "instType=SWAP&limit=100");
  adapter("xperp")->get_closed_pnl();
  EXPECT_EQ(fx_.requests(kHistory).back().query, "instType=FUTURES&limit=100");

  fx_.reply_json("GET", kHistory,
                 envelope({{{"posId", "p1"}, {"instId", "NEBU-USDT-SWAP"}, {"uTime", "1770024600000"},
                            {"realizedPnl", "1.23456789"}, {"pnl", "2"}},
                           {{"posId", "p1"}, {"instId", "NEBU-USDT-SWAP"}, {"uTime", "1770024700000"},
                            {"realizedPnl", ""}, {"pnl", "5"}},
                           {{"posId", "p2"}, {"instId", "KIMO-USDT-SWAP"}, {"uTime", "17700x"}, {"realizedPnl", "1"}},
                           {{"posId", "p3"}, {"instId", "KIMO-USDT-SWAP"}, {"uTime", ""}, {"pnl", "-0.5"}},
                           {{"posId", "p4"}, {"instId", "KIMO-USDT-SWAP"}, {"uTime", "1"}, {"realizedPnl", "bad"}},
                           {{"posId", "p5"}, {"instId", "../x-USDT-SWAP"}, {"uTime", "1"}, {"realizedPnl", "1"}},
                           {{"posId", 6}, {"instId", "DRIP-USDT-SWAP"}, {"uTime", 1770024800000}, {"realizedPnl", 0}}}));
  auto items = a->get_closed_pnl();
  // Four of seven rows remain. The id joins posId and uTime, so the two p1 rows stay distinct. PnL
  // is rounded to 6 decimals, 1.23456789 to 1.234568. An empty realizedPnl reads 0.0 and does not
  // fall back to pnl; an absent one does, as in p3, whose empty time reads 0. Dropped are p2 for
  // its time, p4 for its amount and p5 for its symbol.
  EXPECT_EQ(items, (std::vector<ClosedPnlItem>{{"p1_1770024600000", "NEBU_USDT", 1.234568, 1770024600000},
                                               {"p1_1770024700000", "NEBU_USDT", 0.0, 1770024700000},
                                               {"p3_0", "KIMO_USDT", -0.5, 0},
                                               {"6_1770024800000", "DRIP_USDT", 0.0, 1770024800000}}));

  // Unlike positions, closed PnL has no last good list: the call before returned four items, yet
  // each failure gives an empty list. Rows under an error code are ignored as well.
  for (const char* body : {R"({"code":"0"})", R"({"code":"50011","data":[{"posId":"p"}]})", "[]", "<html>"}) {
    fx_.reply("GET", kHistory, 200, body);
    EXPECT_TRUE(a->get_closed_pnl().empty()) << body;
  }
}

}  // namespace
