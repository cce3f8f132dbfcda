// OKX request signing and transport: known answers for the time stamp and the signature, the
// header set, and the public and signed calls against the loopback exchange with its faults.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "brokers/okx.h"
#include "brokers/okx_rest.h"
#include "common/clock.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

using brokers::OkxAdapter;
using common::json;
using namespace std::chrono_literals;
namespace okx = brokers::okx;

// The literal signatures in these tests were computed with this key, so changing it means
// recomputing them.
const std::string kSecret = "22B7CE1E70DE94C6F83595AA61FEAF2B";

TEST(OkxSigning, TimestampIsUtcWithMillisecondsCutNotRounded) {
  using std::chrono::microseconds;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  struct Case {
    system_clock::time_point t;
    std::string text;
  };
  // 123999 µs must read .123, where rounding would give .124. With 999999 µs rounding would even
  // carry into the next second and give 09:30:01.000.
  const Case cases[] = {
      {system_clock::time_point(seconds(1770033600) + microseconds(123999)), "2026-02-02T12:00:00.123Z"},
      {system_clock::time_point(seconds(1770024600)), "2026-02-02T09:30:00.000Z"},
      {system_clock::time_point(seconds(1770024600) + microseconds(999999)), "2026-02-02T09:30:00.999Z"},
      {system_clock::time_point(seconds(1607418537) + microseconds(715000)), "2020-12-08T09:08:57.715Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(okx::timestamp(c.t), c.text);
}

// Expected values computed with `openssl dgst -sha256 -hmac <secret> -binary | base64`.
TEST(OkxSigning, KnownAnswers) {
  struct Case {
    std::string ts, method, path, body, signature;
  };
  // The signed path includes the query string, and a GET signs an empty body. The POST body is
  // signed byte for byte, so another key order or added spaces would change the signature.
  const Case cases[] = {
      {"2020-12-08T09:08:57.715Z", "GET", "/api/v5/account/instruments?instType=FUTURES", "",
       "sSpbhG4AWiJWIcQEvRIR7pkmuBZUVOgkn1nlIq1GJbM="},
      {"2026-02-02T09:30:00.123Z", "POST", "/api/v5/trade/order",
       R"({"instId":"NEBU-USDT-SWAP","tdMode":"cross","ordType":"market","sz":"42","side":"sell","reduceOnly":false})",
       "2oMxRg58TyD1B5ZHm+61eOiNuuz7x+Nu9CH+4YbnKM0="},
      {"2026-02-02T09:30:00.000Z", "GET", "/api/v5/account/balance", "", "KQs9dh1rJlLmT1wa8rMfUBzezIArTReLIF7dZsqBXQo="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string sig = okx::sign(kSecret, c.ts, c.method, c.path, c.body);
    EXPECT_EQ(sig, c.signature);
    // HMAC-SHA256 gives 32 bytes, which base64 turns into 11 groups of 4 characters, the last one
    // ending in a single "=".
    EXPECT_EQ(sig.size(), 44u);
    // The fake exchange checks with its own implementation.
    EXPECT_EQ(sig, fakes::hmac_sha256_base64(kSecret, c.ts + c.method + c.path + c.body));
  }
}

// Members are built in the order they are declared and destroyed in reverse: scoped_ needs clock_
// to exist first, and the fake exchange goes away before the clock is put back.
class OkxTransportTest : public ::testing::Test {
 protected:
  // Builds a new transport on each call, aimed at the fake exchange. A passphrase of nullopt
  // stands for one that was never configured, which differs from an empty string.
  okx::Transport transport(bool simulated = false, std::optional<std::string> passphrase = "pass") const {
    return okx::Transport(fx_.base_url(), okx::Credentials{"key-1", kSecret, passphrase}, simulated);
  }

  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped_{clock_};
  fakes::FakeExchange fx_;
};

TEST_F(OkxTransportTest, HeaderSetInOrderWithOneTimestamp) {
  // This is 09:30:00.000Z, the moment of the balance case in KnownAnswers, so the signature header
  // can be compared with the same literal.
  clock_->set(std::chrono::system_clock::time_point(std::chrono::seconds(1770024600)));
  auto h = transport().headers("GET", "/api/v5/account/balance", "");
  // Must stop the test on a mismatch, because the lines below index up to h[4].
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"OK-ACCESS-KEY", "key-1"}));
  EXPECT_EQ(h[1], (std::pair<std::string, std::string>{"OK-ACCESS-SIGN", "KQs9dh1rJlLmT1wa8rMfUBzezIArTReLIF7dZsqBXQo="}));
  EXPECT_EQ(h[2], (std::pair<std::string, std::string>{"OK-ACCESS-TIMESTAMP", "2026-02-02T09:30:00.000Z"}));
  EXPECT_EQ(h[3], (std::pair<std::string, std::string>{"OK-ACCESS-PASSPHRASE", "pass"}));
  EXPECT_EQ(h[4], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));

  // Simulated trading adds one header at the end and leaves the first five places as they were.
  auto sim = transport(true).headers("POST", "/api/v5/trade/order", "{}");
  ASSERT_EQ(sim.size(), 6u);
  EXPECT_EQ(sim[5], (std::pair<std::string, std::string>{"x-simulated-trading", "1"}));
}

TEST_F(OkxTransportTest, MissingKeysSendNothingAndNeverReachTheErrorText) {
  // An absent and an empty passphrase both count as missing keys. headers() throws for them, while
  // the two private calls return the failure envelope, so their callers have no exception to
  // handle.
  for (std::optional<std::string> pass : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto t = transport(false, pass);
    EXPECT_THROW(t.headers("GET", "/api/v5/account/balance", ""), std::invalid_argument);
    json g = t.get_private("/api/v5/account/balance");
    json p = t.post_private("/api/v5/trade/order", json{{"instId", "NEBU-USDT-SWAP"}});
    for (const json& r : {g, p})
      EXPECT_EQ(r, (json{{"code", "-1"}, {"msg", "OKX API-sleutels ontbreken (key/secret/passphrase)"},
                         {"data", json::array()}}));
    // Public calls need no keys, so the same transport still gets an answer here.
    EXPECT_TRUE(t.get_public("/api/v5/public/time").value("code", "") == "0");
  }
  // Zero requests shows that the refusal happens before anything is sent.
  EXPECT_EQ(fx_.count("/api/v5/account/balance"), 0u);
  EXPECT_EQ(fx_.count("/api/v5/trade/order"), 0u);
}

TEST_F(OkxTransportTest, SignedCallsSendWhatTheySignAndTheFakeAcceptsIt) {
  // From here the fake checks key, signature and passphrase, so a "0" code below means that it
  // accepted the signed request.
  fx_.require_okx_signature("key-1", kSecret, "pass");
  auto t = transport(true);

  json g = t.get_private("/api/v5/account/instruments", {{"instType", "FUTURES"}});
  EXPECT_EQ(g.value("code", ""), "0");
  json bare = t.get_private("/api/v5/account/config", {});
  EXPECT_EQ(bare.value("code", ""), "0");
  json body{{"instId", "NEBU-USDT-SWAP"}, {"lever", "10"}, {"mgnMode", "cross"}, {"note", "café"}};
  json p = t.post_private("/api/v5/account/set-leverage", body);
  EXPECT_EQ(p.value("code", ""), "0");

  auto get = fx_.requests("/api/v5/account/instruments").at(0);
  EXPECT_EQ(get.query, "instType=FUTURES");
  EXPECT_EQ(get.header("x-simulated-trading"), "1");
  EXPECT_EQ(fx_.requests("/api/v5/account/config").at(0).query, "");
  auto post = fx_.requests("/api/v5/account/set-leverage").at(0);
  EXPECT_EQ(post.body, R"({"instId":"NEBU-USDT-SWAP","lever":"10","mgnMode":"cross","note":"caf\u00e9"})");
  // Recomputed from the time stamp and body that arrived. Serializing once for the signature and
  // again, differently, for sending would fail here.
  EXPECT_EQ(post.header("OK-ACCESS-SIGN"),
            fakes::hmac_sha256_base64(kSecret, post.header("OK-ACCESS-TIMESTAMP") + "POST" +
                                                   "/api/v5/account/set-leverage" + post.body));

  // A wrong secret: OKX's 401 body comes back unchanged; the secret is nowhere in it.
  okx::Transport wrong(fx_.base_url(), okx::Credentials{"key-1", "other-secret", "pass"}, false);
  json refused = wrong.get_private("/api/v5/account/balance");
  EXPECT_EQ(refused, (json{{"msg", "Invalid Sign"}, {"code", "50113"}}));
  // The passphrase is not part of the signed text, so the signature is right here and the refusal
  // has its own code, 50105 instead of 50113.
  okx::Transport wrong_pass(fx_.base_url(), okx::Credentials{"key-1", kSecret, "nope"}, false);
  EXPECT_EQ(wrong_pass.get_private("/api/v5/account/balance").value("code", ""), "50105");
}

TEST_F(OkxTransportTest, SignedCallFailuresBecomeTheFailureEnvelopeWithoutRetry) {
  auto t = transport();
  const std::string path = "/api/v5/account/balance";
  for (auto fault : {fakes::Fault::drop, fakes::Fault::html, fakes::Fault::broken_json}) {
    // Cleared on each pass, so that the count below covers one fault only.
    fx_.clear_requests();
    // Only one fault is queued: a second attempt would succeed and return "0". Code "-1" with a
    // count of 1 therefore shows that no retry took place.
    fx_.fail_next(path, 1, fault);
    json r = t.get_private(path);
    EXPECT_EQ(r.value("code", ""), "-1");
    EXPECT_FALSE(r.value("msg", "").empty());
    EXPECT_EQ(r.value("msg", "").find(kSecret), std::string::npos);
    EXPECT_EQ(r["data"], json::array());
    EXPECT_EQ(fx_.count(path), 1u);
  }
  EXPECT_EQ(clock_->sleeps(), 0);
}

TEST_F(OkxTransportTest, PublicGetRetriesTwiceWithGrowingWaits) {
  auto t = transport();
  const std::string path = "/api/v5/public/time";
  // Two dropped connections use up the first two attempts and the third gets through, hence three
  // requests.
  fx_.fail_next(path, 2, fakes::Fault::drop);
  json r = t.get_public(path);
  EXPECT_EQ(r.value("code", ""), "0");
  EXPECT_EQ(fx_.count(path), 3u);
  // The waits pass on the fake clock, so the test itself does not take three seconds.
  EXPECT_EQ(clock_->total_slept(), 3s);  // 1 s, then 2 s
  EXPECT_FALSE(fx_.requests(path).at(0).has_header("OK-ACCESS-KEY"));  // public calls are never signed

  // Not JSON three times (HTML page, cut-off body, HTTP 500 page): the empty object.
  for (auto fault : {fakes::Fault::html, fakes::Fault::broken_json}) {
    fx_.clear_requests();
    // Three faults exhaust all the attempts. The result has no "code" at all, unlike the "-1"
    // envelope of the signed calls.
    fx_.fail_next(path, 3, fault);
    EXPECT_EQ(t.get_public(path), json::object());
    EXPECT_EQ(fx_.count(path), 3u);
  }

  // An OKX error with a JSON body is an answer: returned at once, whatever the status.
  fx_.clear_requests();
  fx_.reply("GET", path, 429, fakes::FakeExchange::fixture_text("okx/error_50011_rate_limit.json"));
  EXPECT_EQ(t.get_public(path).value("code", ""), "50011");
  EXPECT_EQ(fx_.count(path), 1u);
}

TEST_F(OkxTransportTest, QueryValuesAreEncoded) {
  // Pairs stay in the order given and are not sorted: instType comes before instId.
  EXPECT_EQ(okx::query_text({{"instType", "SWAP"}, {"instId", "BTC-USDT-SWAP"}}), "instType=SWAP&instId=BTC-USDT-SWAP");
  // "&", "=" and "/" are escaped because they could otherwise split the value or alter the path;
  // dots and hyphens stay as they are.
  EXPECT_EQ(okx::query_text({{"instId", "A&b=c/../x"}}), "instId=A%26b%3Dc%2F..%2Fx");
  EXPECT_EQ(okx::query_text({}), "");
  auto t = transport();
  // Left unescaped, "#" would start a fragment and cut the value short. The fake decodes the
  // query, so the original text must come back.
  t.get_public("/api/v5/public/funding-rate", {{"instId", "X?Y#Z"}});
  EXPECT_EQ(fx_.requests("/api/v5/public/funding-rate").at(0).param("instId"), "X?Y#Z");
}

}  // namespace
