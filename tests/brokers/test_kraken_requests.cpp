// The Kraken Futures request layer: form text, Authent, nonce, and the public and signed calls
// against the loopback exchange (which checks Authent itself).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "brokers/kraken.h"
#include "brokers/kraken_auth.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using brokers::KrakenAdapter;
using common::json;
using namespace std::chrono_literals;

// The 64 bytes 0x01..0x40, Base64.
const std::string kSecret = "AQIDDSGFTaeIDixEKI1ARISBHtNVQvvOYXoqYX7nMhWtBaXwALVmOUtqIhlsGp3bMMPrSCE8Rrr6Yvk2OZ7/FC==";
// Given to the adapter and to the fake alike, so a signature passes only when both sides hold the
// same pair of key and secret.
const std::string kKey = "kr-public-key";
// Start of the paths under which the loopback exchange records requests. The signed path is not
// built from it: the tests spell that one out as /api/v3/...
const std::string kPrefix = fakes::FakeExchange::kKrakenPrefix;

// Holds the adapter's signer and the fake's signer to the same fixed answers. The other tests let
// the fake judge the adapter, which proves little if both shared one mistake.
TEST(KrakenAuth, AuthentKnownAnswers) {
  struct Case {
    const char* what;
    std::string endpoint_path, post_data, nonce, authent;
  };
  // Computed with an independent HMAC implementation.
  const Case cases[] = {
      {"GET without parameters", "/api/v3/openpositions", "", "1770024600000",
       "C+8okemDEVdUQqmcMOzeVCageGZtdzhEX30lK2DeS9iOuMpP5FiwyqBLzVcT/QXTtOrODhN89jldSQD3GAOWOg=="},
      {"GET with parameters", "/api/v3/fills", "symbol=PF_XBTUSD&lastFillTime=2026-02-02T09%3A30%3A00.000Z",
       "1770024600001", "Nt7cd/FgJ/boSDPumBfPhLKdOfbj+qHdRAbxVoO/c+DhVe697a2GtgjgGCYSape/GJFGMEqCFYRlPzKPaXUtJQ=="},
      {"POST body", "/api/v3/sendorder", "orderType=mkt&symbol=PF_NEBUUSD&side=sell&size=42", "1770024600002",
       "Xm8+Njtk0oqQQOzlJKWswzJRYv1RDYBf8kuFigWcpNHjimPcD19Q49Ckv+mY4n5VVOPJH172z599Z9/0Aov6mg=="},
      {"POST reduce-only body", "/api/v3/sendorder", "orderType=mkt&symbol=PF_NEBUUSD&side=buy&size=42&reduceOnly=true",
       "1770024600003", "O/CoF9za8XBLONhvJwtTsDUcU5VES3UkKpGyeyx73U0WKjFmN44BHa1iUSU6gPdQR2SoL8GDMZ8EEWNHXMa31w=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = brokers::kraken::authent(kSecret, c.endpoint_path, c.post_data, c.nonce);
    EXPECT_EQ(a, c.authent);
    // The HMAC-SHA-512 result is 64 bytes. Base64 writes each started group of 3 bytes as 4
    // characters, so 22 groups give 88.
    EXPECT_EQ(a.size(), 88u);
    // The fake takes its arguments in another order: post data, nonce, path. All are strings, so
    // the compiler would accept a mix-up.
    EXPECT_EQ(fakes::kraken_authent(kSecret, c.post_data, c.nonce, c.endpoint_path), c.authent);
  }
  // Blanks and line breaks in a pasted secret are skipped.
  std::string wrapped = kSecret.substr(0, 40) + "\n " + kSecret.substr(40) + "\r\n";
  EXPECT_EQ(brokers::kraken::authent(wrapped, "/api/v3/openpositions", "", "1770024600000"), cases[0].authent);
}

// Each string breaks Base64 in its own way: one pad sign too few, a lone character after a full
// group, padding in the middle, too much padding, and a single character.
TEST(KrakenAuth, SecretsThatDoNotDecodeAreRefusedWithoutQuotingThem) {
  for (const std::string& bad : std::vector<std::string>{"QUJDRA=", "QUJDR", "QUJD=RA==", "QQ===", "A"}) {
    SCOPED_TRACE(bad);
    try {
      brokers::kraken::authent(bad, "/api/v3/accounts", "", "1");
      // Reached only when authent() returns normally. An exception of another type leaves the test
      // body and fails the test too.
      ADD_FAILURE() << "decoded";
    } catch (const std::invalid_argument& e) {
      // The last bad secret is the single letter A, so the exception text may not contain a
      // capital A anywhere. Keep that in mind when rewording the message.
      EXPECT_EQ(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
  // Two pad signs, none and one: the last group carries 1, 3 or 2 bytes.
  EXPECT_EQ(brokers::kraken::base64_decode("QUJDRA=="), "ABCD");
  EXPECT_EQ(brokers::kraken::base64_decode("QUJD"), "ABC");
  EXPECT_EQ(brokers::kraken::base64_decode("QUI="), "AB");
  // Covers lengths 0 to 4 and raw bytes. The length 3 is passed explicitly because the string
  // would otherwise end at its leading zero byte.
  for (const std::string& s : std::vector<std::string>{"", "A", "AB", "ABC", "ABCD", std::string("\x00\xff\x10", 3)})
    EXPECT_EQ(brokers::kraken::base64_decode(brokers::kraken::base64_encode(s)), s);
}

// The text is both signed and sent, so order and number format matter. In one case z comes before
// a and must stay there, which rules out a JSON type that sorts its keys.
TEST(KrakenAuth, FormEncodingKeepsOrderAndWritesValuesAsText) {
  struct Case {
    json params;
    std::string text;
  };
  // Null and an empty object both give empty text. A double keeps its point, 65000.0, while the
  // integer 3 stays 3. In the value with special characters the blank becomes +, the signs & = /
  // become %26 %3D %2F, and é becomes its two UTF-8 bytes %C3%A9; the characters _ . - ~ pass
  // unescaped.
  const Case cases[] = {
      {json::object(), ""},
      {nullptr, ""},
      {json{{"orderType", "stp"}, {"symbol", "PF_XBTUSD"}, {"size", 3}, {"stopPrice", 65000.0}},
       "orderType=stp&symbol=PF_XBTUSD&size=3&stopPrice=65000.0"},
      {json{{"stopPrice", 1.5e-05}, {"b", 0.1}}, "stopPrice=1.5e-05&b=0.1"},
      {json{{"z", "a b&c=d/é"}, {"a", "_.-~"}}, "z=a+b%26c%3Dd%2F%C3%A9&a=_.-~"},
      {json{{"reduceOnly", true}, {"n", -7}}, "reduceOnly=true&n=-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(brokers::kraken::form_encode(c.params), c.text);
  }
}

// Gives each test its own exchange, clock and adapter. Members are built in the order written, and
// the later ones use the earlier ones.
class KrakenRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { fx_.require_kraken_signature(kKey, kSecret); }

  // Sets the absolute time in milliseconds since the epoch, which is what a nonce is made from. It
  // may also move the clock back.
  void set_ms(long long ms) { clock_->set(common::Clock::time_point(std::chrono::milliseconds(ms))); }

  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  // Must stand after clock_, which it is built from.
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
  // Must stand after fx_, because base_url() is called while this member is being built.
  KrakenAdapter kr_{kKey, kSecret, fx_.base_url()};
};

// The rule under test: a nonce is the current millisecond, or the last nonce plus one when that is
// higher.
TEST_F(KrakenRequestTest, NoncesRiseStrictlyAlsoWhenTheClockStepsBack) {
  set_ms(1770024600000);
  EXPECT_EQ(kr_.nonce(), "1770024600000");  // the first nonce is the time itself
  EXPECT_EQ(kr_.nonce(), "1770024600001");  // same millisecond
  EXPECT_EQ(kr_.nonce(), "1770024600002");
  set_ms(1770024599000);  // a second back
  // The clock now reads 1770024599000, below the last nonce ...600002, so the last one plus one is
  // used.
  EXPECT_EQ(kr_.nonce(), "1770024600003");
  EXPECT_EQ(kr_.nonce(), "1770024600004");
  set_ms(1770024600010);
  // The clock has passed the last nonce, ...600004, so the time itself is used again and the
  // numbers between are skipped.
  EXPECT_EQ(kr_.nonce(), "1770024600010");
  clock_->advance(std::chrono::microseconds(900));  // the fraction is cut off
  // Millisecond ...600010 is already used, hence one more.
  EXPECT_EQ(kr_.nonce(), "1770024600011");
}

// The fake signs what it received and compares, so a "success" already shows that the signed text
// and the sent text agree. The checks on the recorded requests then fix the exact wording.
TEST_F(KrakenRequestTest, SignedGetAndPostSendTheTextTheySigned) {
  set_ms(1770024600000);
  json plain = kr_.get_private("/openpositions");
  EXPECT_EQ(plain["result"], "success") << plain.dump();
  // Colons and a blank in the values make the escaped text differ from the plain one; the escaped
  // form is the one to be signed.
  json with_query = kr_.get_private("/fills", json{{"lastFillTime", "2026-02-02T09:30:00.000Z"}, {"x", "a b"}});
  EXPECT_EQ(with_query["result"], "success") << with_query.dump();
  json posted = kr_.post_private("/cancelorder", json{{"order_id", "e35d61dd-8a30-4d5f-a574-b5593ef0c050"}});
  EXPECT_EQ(posted["result"], "success") << posted.dump();
  EXPECT_EQ(posted["cancelStatus"]["order_id"], "e35d61dd-8a30-4d5f-a574-b5593ef0c050");

  auto sent = fx_.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, kPrefix + "/openpositions");
  EXPECT_EQ(sent[0].query, "");
  EXPECT_EQ(sent[0].header("Nonce"), "1770024600000");
  // The signature covers /api/v3/openpositions, while the request went to kPrefix +
  // "/openpositions". Without parameters the post data is the empty string.
  EXPECT_EQ(sent[0].header("Authent"), fakes::kraken_authent(kSecret, "", "1770024600000", "/api/v3/openpositions"));
  EXPECT_EQ(sent[1].query, "lastFillTime=2026-02-02T09%3A30%3A00.000Z&x=a+b");
  // The clock has not moved since the first call, so this is the previous nonce plus one.
  EXPECT_EQ(sent[1].header("Nonce"), "1770024600001");
  EXPECT_EQ(sent[2].method, "POST");
  // The parameters of a POST travel in the body alone, in the same form text a GET puts in its
  // query.
  EXPECT_EQ(sent[2].query, "");
  EXPECT_EQ(sent[2].body, "order_id=e35d61dd-8a30-4d5f-a574-b5593ef0c050");
  EXPECT_EQ(sent[2].header("Content-Type"), "application/x-www-form-urlencoded");
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("APIKey"), kKey);
    EXPECT_EQ(r.header("Accept"), "application/json");
  }
}

// The other secret is valid Base64 for "ABCD", so signing succeeds locally and the refusal comes
// from the exchange.
TEST_F(KrakenRequestTest, TheFakeRefusesAWrongSignature) {
  // Same key, another secret: the exchange answers 401 with a JSON body, which is returned.
  KrakenAdapter wrong{kKey, "QUJDRA==", fx_.base_url()};
  json r = wrong.get_private("/accounts");
  EXPECT_EQ(r["result"], "error");
  EXPECT_EQ(r["error"], "authenticationError");
  EXPECT_EQ(fx_.count(kPrefix + "/accounts"), 1u);  // tried once
}

TEST_F(KrakenRequestTest, SignedCallsWithoutKeysOrWithABadSecretSendNothing) {
  set_ms(1770024600000);
  // Either half missing is enough to stop the call, as is lacking both.
  const std::pair<std::string, std::string> missing[] = {{"", kSecret}, {kKey, ""}, {"", ""}};
  for (const auto& [key, secret] : missing) {
    KrakenAdapter a{key, secret, fx_.base_url()};
    for (json r : {a.get_private("/accounts"), a.post_private("/sendorder", json{{"symbol", "PF_XBTUSD"}})})
      EXPECT_EQ(r, (json{{"result", "error"}, {"error", "kraken keys ontbreken"}}));
    // No nonce was drawn: the first one is still the time itself.
    EXPECT_EQ(a.nonce(), "1770024600000");
  }
  const std::string bad_secret = "bm55ACYod4W4HE2xLENjKSL";  // 23 characters: cannot be Base64
  KrakenAdapter bad{kKey, bad_secret, fx_.base_url()};
  for (json r : {bad.get_private("/accounts"), bad.post_private("/sendorder", json{{"symbol", "PF_XBTUSD"}})}) {
    EXPECT_EQ(r["result"], "error");
    const std::string error = r["error"];
    // rfind with start 0 finds the prefix only at the very beginning, so this means "starts with".
    EXPECT_EQ(error.rfind("sign: ", 0), 0u) << error;
    EXPECT_EQ(error.find(bad_secret), std::string::npos) << error;
  }
  // Counts for the whole exchange: four adapters with two signed calls each, and no request
  // arrived.
  EXPECT_EQ(fx_.total(), 0u);
}

TEST_F(KrakenRequestTest, SignedCallsFailingOnTheWayAreTriedOnceAndNameTheFailure) {
  const std::string path = kPrefix + "/accounts";
  struct Case {
    fakes::Fault fault;
    std::string error;  // "" = any non-empty text
  };
  // The two replies that arrive are named by their HTTP status. A dropped connection has no
  // status, and its text comes from the transport, so the wording is left open.
  const Case cases[] = {
      {fakes::Fault::html, "reply is not JSON (HTTP 502)"},
      {fakes::Fault::broken_json, "reply is not JSON (HTTP 200)"},
      {fakes::Fault::drop, ""},
  };
  for (const auto& c : cases) {
    fx_.clear_requests();
    // Arms the fault for one request. A second attempt would show in the count below.
    fx_.fail_next(path, 1, c.fault);
    json r = kr_.get_private("/accounts");
    EXPECT_EQ(r["result"], "error") << r.dump();
    const std::string error = r.value("error", "");
    if (c.error.empty())
      EXPECT_FALSE(error.empty());
    else
      EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find(kSecret), std::string::npos);
    EXPECT_EQ(fx_.count(path), 1u);
  }
  // No waiting between attempts either, since there is just one attempt per call.
  EXPECT_EQ(clock_->sleeps(), 0);
}

TEST_F(KrakenRequestTest, PublicGetRetriesTwiceThenGivesAnEmptyObject) {
  const std::string path = kPrefix + "/instruments";
  for (fakes::Fault f : {fakes::Fault::html, fakes::Fault::broken_json, fakes::Fault::drop}) {
    fx_.clear_requests();
    fx_.fail_all(path, f);
    // The total keeps growing over the loop, so each round compares with its own starting value.
    const auto slept = clock_->total_slept();
    EXPECT_EQ(kr_.get_public("/instruments"), json::object());
    EXPECT_EQ(fx_.count(path), 3u);
    // Waits lie between attempts: three attempts make two waits, 1 + 2 = 3 seconds, and none
    // follows the last failure.
    EXPECT_EQ(clock_->total_slept() - slept, std::chrono::seconds(3));  // 1 s, then 2 s
    // fail_all has no end of its own; left in place, it would also spoil the good answer expected
    // after the loop.
    fx_.clear_faults();
  }
  // Two failures and a good answer: the answer, after 1 s and 2 s.
  fx_.clear_requests();
  // The first two attempts use up the faults and the third one gets through.
  fx_.fail_next(path, 2, fakes::Fault::html);
  EXPECT_EQ(kr_.get_public("/instruments")["result"], "success");
  EXPECT_EQ(fx_.count(path), 3u);

  // An error status with a JSON body is the exchange's answer, at the first attempt.
  fx_.clear_requests();
  fx_.add_fixture("GET", path, "kraken/error_apiLimitExceeded.json", "", 429);
  EXPECT_EQ(kr_.get_public("/instruments"), fakes::FakeExchange::fixture_json("kraken/error_apiLimitExceeded.json"));
  EXPECT_EQ(fx_.count(path), 1u);
  // kr_ does hold keys, but a public call must not send them.
  for (const auto& r : fx_.requests()) EXPECT_FALSE(r.has_header("APIKey") || r.has_header("Authent"));
}

TEST_F(KrakenRequestTest, PublicQueryAndHosts) {
  kr_.get_public("/tickers", json{{"symbol", "PF_XBTUSD"}, {"n", 2}});
  // An empty object must act like no parameters at all.
  kr_.get_public("/tickers", json::object());
  auto sent = fx_.requests(kPrefix + "/tickers");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "symbol=PF_XBTUSD&n=2");
  EXPECT_EQ(sent[1].query, "");

  EXPECT_EQ(KrakenAdapter().base(), "https://futures.kraken.com");
  // An empty base URL falls back to the default host.
  EXPECT_EQ(KrakenAdapter(kKey, kSecret, "").base(), KrakenAdapter::kDefaultBase);
  EXPECT_EQ(kr_.base(), fx_.base_url());

  // Nothing listens on port 1: three attempts, then the empty object.
  KrakenAdapter nowhere{kKey, kSecret, "http://127.0.0.1:1"};
  EXPECT_EQ(nowhere.get_public("/tickers"), json::object());
  json r = nowhere.get_private("/accounts");
  EXPECT_EQ(r["result"], "error");
  // The text comes from the transport, so it need only be present.
  EXPECT_FALSE(r.value("error", "").empty());
}

}  // namespace
