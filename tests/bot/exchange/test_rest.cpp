#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bot/core/engine.h"
#include "bot/exchange/rest.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/threads.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

using namespace std::chrono;
using bot::E;
using bot::json;
using fakes::Fault;

namespace {

constexpr const char* kKey = "mx0vglTESTKEY";
constexpr const char* kSecret = "demo-secret-0123";
constexpr const char* kHistory = "/api/v1/private/position/list/history_positions";
constexpr const char* kTicker = "/api/v1/contract/ticker";
constexpr const char* kPlace = "/api/v1/private/planorder/place";

// A loopback URL with nothing listening on it: connections are refused.
std::string refused_url() {
  fakes::FakeExchange gone;
  return gone.base_url();
}

class Rest : public ::testing::Test {
 protected:
  void SetUp() override {
    E().BASE_URL = fx.base_url();
    E().API_KEYS = bot::ApiKeyPair{kKey, kSecret};
  }
  double now() const { return common::clock().epoch(); }

  support::EngineEnv env;
  support::LogCapture logs;
  std::shared_ptr<common::FakeClock> clk = std::make_shared<common::FakeClock>();  // 1770024600 s
  common::ScopedClock scoped{clk};
  fakes::FakeExchange fx;
};

TEST_F(Rest, SignatureMatchesAnIndependentlyComputedVector) {
  // printf '%s' "mx0vglTESTKEY1770024600000symbol=NEBU_USDT&page_num=1&page_size=5" | openssl dgst -sha256 -hmac "demo-secret-0123"
  const std::string kVector = "d4cc39eedbec6e9c1df4b42f183898c645330faf6fd32e11325b295db7791bf5";
  EXPECT_EQ(bot::_sign("mx0vglTESTKEY1770024600000symbol=NEBU_USDT&page_num=1&page_size=5"), kVector);

  fx.require_signature(kKey, kSecret);
  json r = bot::api_get(E().BASE_URL.get() + kHistory, "page_num=1&page_size=5&symbol=NEBU_USDT");
  EXPECT_EQ(r["success"], true) << r.dump();
  ASSERT_EQ(r["data"].size(), 2u);

  // printf '%s' "mx0vglTESTKEY1770024600000page_num=1&page_size=5&symbol=NEBU_USDT" | openssl dgst -sha256 -hmac "demo-secret-0123"
  const std::string kSorted = "fa077fa52dd20f5f165baef90a78daca79bf66758b5561e27a1da54c8d47b9e1";
  auto reqs = fx.requests(kHistory);
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_EQ(q.method, "GET");
  EXPECT_EQ(q.query, "page_num=1&page_size=5&symbol=NEBU_USDT");
  EXPECT_EQ(q.header("ApiKey"), kKey);
  EXPECT_EQ(q.header("Request-Time"), "1770024600000");
  EXPECT_EQ(q.header("Signature"), kSorted);
  EXPECT_EQ(q.header("Content-Type"), "application/json");
  EXPECT_EQ(q.header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
}

// The exchange signs GET parameters in dictionary order: whatever order the caller used, the
// query goes out sorted and its signature covers exactly the text sent.
TEST_F(Rest, QueryIsSentAndSignedInDictionaryOrder) {
  struct Case {
    std::string query;
    std::string sent;
    std::string signature;  // printf '%s' "mx0vglTESTKEY1770024600000<sent>" | openssl dgst -sha256 -hmac "demo-secret-0123"
  };
  const Case cases[] = {
      {"", "", "02013309ad2385f83399b16339eb96218162fb4367f4b5dbfd1122a127409f42"},
      {"page_size=5&symbol=NEBU_USDT&page_num=1", "page_num=1&page_size=5&symbol=NEBU_USDT",
       "fa077fa52dd20f5f165baef90a78daca79bf66758b5561e27a1da54c8d47b9e1"},
      {"symbol=NEBU_USDT&page_num=1&page_size=5", "page_num=1&page_size=5&symbol=NEBU_USDT",
       "fa077fa52dd20f5f165baef90a78daca79bf66758b5561e27a1da54c8d47b9e1"},
  };
  fx.require_signature(kKey, kSecret);
  for (const auto& c : cases) {
    fx.clear_requests();
    json r = bot::api_get(E().BASE_URL.get() + kHistory, c.query);
    EXPECT_EQ(r["success"], true) << c.query << " " << r.dump();
    auto reqs = fx.requests(kHistory);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].query, c.sent);  // no "?" and no re-encoding
    EXPECT_EQ(reqs[0].header("Signature"), c.signature) << c.query;
  }
}

TEST_F(Rest, PostSendsTheSignedBytesWithNonAsciiAsUtf8) {
  json payload = json::object();
  payload["symbol"] = "NEBU_USDT";
  payload["vol"] = 4;
  payload["note"] = "café €";
  fx.require_signature(kKey, kSecret);
  json r = bot::api_post(E().BASE_URL.get() + kPlace, payload);
  EXPECT_EQ(r["success"], true) << r.dump();

  auto reqs = fx.requests(kPlace);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "{\"symbol\":\"NEBU_USDT\",\"vol\":4,\"note\":\"caf\xC3\xA9 \xE2\x82\xAC\"}");
  // printf '%s' 'mx0vglTESTKEY1770024600000{"symbol":"NEBU_USDT","vol":4,"note":"café €"}' | openssl dgst -sha256 -hmac "demo-secret-0123"
  EXPECT_EQ(reqs[0].header("Signature"), "e35cb2aa77f5e7ff03f6ad4fc3eed4de1f403caecaaf2a1a6417c185d225dd9f");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");

  // A list payload (the stop cancel) is sent the same way.
  bot::api_post(E().BASE_URL.get() + "/api/v1/private/planorder/cancel",
                json::array({{{"symbol", "NEBU_USDT"}, {"orderId", "739113577"}}}));
  auto cancel = fx.requests("/api/v1/private/planorder/cancel");
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0].body, R"([{"symbol":"NEBU_USDT","orderId":"739113577"}])");
  // printf '%s' 'mx0vglTESTKEY1770024600000[{"symbol":"NEBU_USDT","orderId":"739113577"}]' | openssl dgst -sha256 -hmac "demo-secret-0123"
  EXPECT_EQ(cancel[0].header("Signature"), "f801c44b7171fef726b40770122e10f76768856ee5769752c4886724b9e3120f");
}

TEST_F(Rest, ExchangeRefusalPassesThroughUnchanged) {
  fx.require_signature(kKey, "the-real-secret");
  json r = bot::api_post(E().BASE_URL.get() + kPlace, json{{"symbol", "NEBU_USDT"}, {"vol", 4}});
  EXPECT_EQ(r, fakes::FakeExchange::fixture_json("mexc/api_v1_private__error_602_signature.json"));
  EXPECT_EQ(fx.count(kPlace), 1u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Rest, SignedCallsWithoutKeysSendNothing) {
  const bot::ApiKeyPair missing[] = {{"", kSecret}, {kKey, ""}, {"", ""}};
  for (const auto& keys : missing) {
    E().API_KEYS = keys;
    json g = bot::api_get(E().BASE_URL.get() + kHistory, "symbol=NEBU_USDT");
    json p = bot::api_post(E().BASE_URL.get() + kPlace, json{{"symbol", "NEBU_USDT"}});
    for (const json& r : {g, p})
      EXPECT_EQ(r.dump(), R"({"success":false,"message":"No API keys set — enter them via Maintenance or .env"})");
    EXPECT_THROW(bot::build_headers_get("a=1"), std::runtime_error);
    EXPECT_THROW(bot::build_headers_post("{}"), std::runtime_error);
  }
  EXPECT_EQ(fx.total(), 0u);
  EXPECT_EQ(clk->sleeps(), 0);
  EXPECT_EQ(logs.count("WARNING|⚠️  No API keys set — enter them via Maintenance or .env"), 6u);
  EXPECT_TRUE(bot::connection_ok());
}

TEST_F(Rest, NonJsonBodyIsRetriedOnlyOnThePublicGet) {
  // The fake's handler runs on the server thread but reads the same fake clock, so the
  // arrival times show the pauses between attempts.
  std::mutex mu;
  std::vector<double> arrivals;
  for (const char* path : {kTicker, kHistory}) {
    fx.route("GET", path, [&](const fakes::Request&) {
      std::lock_guard lk(mu);
      arrivals.push_back(common::clock().epoch());
      return fakes::Reply(502, fakes::FakeExchange::kHtmlPage, "text/html");
    });
  }
  const double t0 = now();

  json pub = bot::api_get_public(E().BASE_URL.get() + kTicker);
  EXPECT_EQ(pub["success"], false);
  EXPECT_NE(pub["message"].get<std::string>().find("parse error"), std::string::npos) << pub.dump();
  ASSERT_EQ(fx.count(kTicker), 3u);
  EXPECT_EQ(arrivals, (std::vector<double>{t0, t0 + 1, t0 + 3}));
  EXPECT_EQ(clk->sleeps(), 2);
  EXPECT_EQ(logs.count("WARNING|⚠️  Public GET failed after 3 attempts: " + E().BASE_URL.get() + kTicker + " — "), 1u);

  json sig = bot::api_get(E().BASE_URL.get() + kHistory, "symbol=NEBU_USDT");
  EXPECT_EQ(sig["success"], false);
  EXPECT_EQ(fx.count(kHistory), 1u);
  EXPECT_EQ(clk->sleeps(), 2);  // no pause added
  EXPECT_EQ(logs.count("WARNING|⚠️  [json.exception.parse_error"), 1u);
  EXPECT_EQ(logs.count("GET failed after 3 attempts"), 1u);  // only the public one

  // A reply did arrive each time: the connection counts as working.
  EXPECT_TRUE(bot::connection_ok());
}

TEST_F(Rest, BrokenJsonAndEmptyDataOnThePublicGet) {
  fx.fail_all(kTicker, Fault::broken_json);
  json r = bot::api_get_public(E().BASE_URL.get() + kTicker);
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(fx.count(kTicker), 3u);

  // Empty data is a valid answer: returned unchanged, no retry.
  fx.clear_faults();
  fx.fail_next(kTicker, 1, Fault::empty_data);
  json e = bot::api_get_public(E().BASE_URL.get() + kTicker);
  EXPECT_EQ(e, json::parse(fakes::FakeExchange::kEmptyData));
  EXPECT_EQ(fx.count(kTicker), 4u);
}

TEST_F(Rest, RepliesTooDeepOrTooLargeAreUnusable) {
  // Just over the cap: a list of small rows, the shape that costs the most memory parsed.
  std::string huge = "[";
  while (huge.size() <= bot::kMaxReplyBytes) huge += "{\"a\":1},";
  huge.back() = ']';
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"100000 levels deep", std::string(100000, '[') + std::string(100000, ']'), "JSON nested deeper than 256 levels"},
      {"deep inside an ordinary reply",
       R"({"success": true, "data": [{"symbol": "BTC_USDT", "x": )" + std::string(100000, '{') + std::string(100000, '}') + "}]}",
       "JSON nested deeper than 256 levels"},
      {"over the size cap", huge, "reply larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx.reset_routes();
    for (const char* path : {kTicker, kHistory}) fx.reply("GET", path, fakes::Reply(200, c.body));
    fx.clear_requests();
    const std::string public_line =
        "WARNING|⚠️  Public GET failed after 3 attempts: " + E().BASE_URL.get() + kTicker + " — " + c.error;
    const std::string signed_line = "WARNING|⚠️  " + c.error;
    const size_t public_before = logs.count(public_line), signed_before = logs.count(signed_line);

    json pub = bot::api_get_public(E().BASE_URL.get() + kTicker);
    EXPECT_EQ(pub, bot::failure_result(c.error));
    EXPECT_EQ(fx.count(kTicker), 3u);
    EXPECT_EQ(logs.count(public_line), public_before + 1);

    json sig = bot::api_get(E().BASE_URL.get() + kHistory, "symbol=NEBU_USDT");
    EXPECT_EQ(sig, bot::failure_result(c.error));
    EXPECT_EQ(fx.count(kHistory), 1u);
    EXPECT_EQ(logs.count(signed_line), signed_before + 1);
    EXPECT_TRUE(bot::connection_ok());  // a reply did arrive
  }
  // a reply at the cap is still read
  fx.reset_routes();
  std::string at_cap = R"({"success": true, "data": ")";
  const size_t text_size = bot::kMaxReplyBytes - at_cap.size() - 2;
  at_cap += std::string(text_size, 'x') + "\"}";
  ASSERT_EQ(at_cap.size(), bot::kMaxReplyBytes);
  fx.reply("GET", kTicker, fakes::Reply(200, at_cap));
  EXPECT_EQ(bot::api_get_public(E().BASE_URL.get() + kTicker)["data"].get<std::string>().size(), text_size);
}

TEST_F(Rest, ErrorStatusWithJsonIsAnAnswerAndRestoresTheConnection) {
  E().BASE_URL = refused_url();
  bot::api_get_public(E().BASE_URL.get() + kTicker);
  ASSERT_FALSE(bot::connection_ok());

  E().BASE_URL = fx.base_url();
  fx.fail_next(kHistory, 1, Fault::http500);
  json r = bot::api_get(E().BASE_URL.get() + kHistory, "symbol=NEBU_USDT");
  EXPECT_EQ(r, json::parse(fakes::FakeExchange::kError500));
  EXPECT_EQ(fx.count(kHistory), 1u);
  EXPECT_TRUE(bot::connection_ok());
  EXPECT_EQ(logs.count("🟢 Internet connection restored"), 1u);
}

TEST(RestErrors, NetworkDownIsToldApartFromAnExchangeThatDoesNotAnswer) {
  using K = bot::HttpErrorKind;
  const std::pair<bot::HttpError, bool> cases[] = {
      {{K::connection, "Failed to establish a new connection: name or service not known (x.invalid)"}, true},
      {{K::connection, "Failed to establish a new connection: Network is unreachable"}, true},
      {{K::other, "Temporary failure in name resolution"}, true},
      {{K::connection, "Failed to establish a new connection: connection refused"}, false},
      {{K::timeout, "connect timed out after 10 s"}, false},
      {{K::connection, "TLS or proxy handshake failed"}, false},
  };
  for (const auto& [err, down] : cases) EXPECT_EQ(bot::_is_network_down(err), down) << err.text;
}

TEST_F(Rest, ConnectionStateSaysWhetherTheNetworkOrTheExchangeFailed) {
  // A refusal: the network works, the exchange does not answer.
  bot::api_get_public(refused_url() + kTicker);
  ASSERT_FALSE(bot::connection_ok());
  EXPECT_FALSE(bot::connection_state().no_network);
  // Later failures say what failed last, while the outage goes on.
  bot::_handle_connection_result(false, true);
  EXPECT_TRUE(bot::connection_state().no_network);
  EXPECT_FALSE(bot::connection_ok());
  bot::_handle_connection_result(true);
  EXPECT_TRUE(bot::connection_ok());
  EXPECT_FALSE(bot::connection_state().no_network);
  // The log names the cause the state holds, again when it changes during the outage.
  EXPECT_EQ(logs.count("ERROR|🔴 The exchange does not answer — the bot keeps trying to reconnect."), 1u);
  EXPECT_EQ(logs.count("ERROR|🔴 Internet connection lost — the bot keeps trying to reconnect."), 1u);

  // Another call was answered while the failed one hung: the outage counts from that answer.
  const double asked = now();
  clk->set(common::from_epoch(asked + 5.0));
  bot::_handle_connection_result(true);
  clk->set(common::from_epoch(asked + 33.0));
  bot::_handle_connection_result(false, false, asked);
  EXPECT_DOUBLE_EQ(bot::connection_lost_since(), asked + 5.0);
}

TEST_F(Rest, OutageIsReportedOnceAndItsLengthOnRestore) {
  const std::string dead = refused_url();

  // The outage counts from the call's first attempt, not from the third that gave up.
  const double lost_at = now();
  json r = bot::api_get_public(dead + kTicker);
  EXPECT_EQ(r["success"], false);
  EXPECT_NE(r["message"].get<std::string>().find("connection refused"), std::string::npos) << r.dump();
  EXPECT_EQ(clk->sleeps(), 2);
  EXPECT_DOUBLE_EQ(now() - lost_at, 3.0);
  EXPECT_FALSE(bot::connection_ok());
  EXPECT_DOUBLE_EQ(bot::connection_lost_since(), lost_at);
  // Refused: the network works and the exchange does not answer, and the line says so.
  EXPECT_EQ(logs.count("ERROR|🔴 The exchange does not answer — the bot keeps trying to reconnect."), 1u);
  EXPECT_EQ(logs.count("failed after 3 attempts"), 0u);

  // Three more failures, signed and public: nothing more is logged.
  size_t lines = logs.lines().size();
  bot::api_get(dead + kHistory, "symbol=NEBU_USDT");
  bot::api_post(dead + kPlace, json{{"symbol", "NEBU_USDT"}});
  bot::api_get_public(dead + kTicker);
  EXPECT_EQ(logs.lines().size(), lines);
  EXPECT_DOUBLE_EQ(bot::connection_lost_since(), lost_at);

  // The next reply anywhere restores it, once.
  clk->set(common::from_epoch(lost_at + 3725.0));
  json ok = bot::api_get_public(E().BASE_URL.get() + kTicker);
  EXPECT_EQ(ok["success"], true);
  bot::api_get_public(E().BASE_URL.get() + kTicker);
  EXPECT_EQ(logs.count("🟢"), 1u);
  EXPECT_EQ(logs.count("WARNING|🟢 Internet connection restored — was down for 1h 2m 5s."), 1u);
  EXPECT_TRUE(bot::connection_ok());
  EXPECT_LT(bot::connection_lost_since(), 0.0);
}

TEST_F(Rest, FailuresBeforeAReplyWithinOneCallAreSilent) {
  fx.fail_next(kHistory, 2, Fault::drop);
  json r = bot::api_get(E().BASE_URL.get() + kHistory, "symbol=NEBU_USDT&page_num=1&page_size=5");
  EXPECT_EQ(r["success"], true);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(bot::connection_ok());

  // Every attempt carries its own time and signature.
  auto reqs = fx.requests(kHistory);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("Request-Time"), "1770024600000");
  EXPECT_EQ(reqs[1].header("Request-Time"), "1770024601000");
  EXPECT_EQ(reqs[2].header("Request-Time"), "1770024603000");
  for (const auto& q : reqs)
    EXPECT_EQ(q.header("Signature"), fakes::hmac_sha256_hex(kSecret, kKey + q.header("Request-Time") + q.query));
  EXPECT_NE(reqs[0].header("Signature"), reqs[1].header("Signature"));
}

TEST_F(Rest, PostIsNotRepeatedOnceItMayHaveArrived) {
  // Dropped after the request was sent: one attempt only.
  fx.fail_next(kPlace, 1, Fault::drop);
  json r = bot::api_post(E().BASE_URL.get() + kPlace, json{{"symbol", "NEBU_USDT"}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(fx.count(kPlace), 1u);
  EXPECT_EQ(clk->sleeps(), 0);

  // No connection at all: nothing can have arrived, so it is tried three times.
  bot::api_post(refused_url() + kPlace, json{{"symbol", "NEBU_USDT"}});
  EXPECT_EQ(clk->sleeps(), 2);
  EXPECT_EQ(clk->total_slept(), seconds(3));
}

TEST_F(Rest, MalformedUrlIsARequestErrorOnSignedCallsOnly) {
  json s = bot::api_get("htp://127.0.0.1/api", "a=1");
  EXPECT_EQ(s["success"], false);
  EXPECT_EQ(clk->sleeps(), 0);
  EXPECT_EQ(logs.count("WARNING|⚠️  invalid request"), 1u);

  json p = bot::api_get_public("htp://127.0.0.1/api");
  EXPECT_EQ(p["success"], false);
  EXPECT_EQ(clk->sleeps(), 2);
  EXPECT_EQ(logs.count("WARNING|⚠️  Public GET failed after 3 attempts: htp://127.0.0.1/api — invalid request"), 1u);
  EXPECT_TRUE(bot::connection_ok());
}

// A stop of the caller's owner ends a call at once: before sending, in the pause before a
// retry, and while a request waits for an exchange that never answers. It is neither an
// outage nor a failure worth a warning.
TEST_F(Rest, StopEndsTheCallWithoutRetryOrOutage) {
  std::stop_source stop;
  common::StopScope scope(stop.get_token());

  // The first reply is no JSON, so the public call would retry after its pause.
  fx.route("GET", kTicker, [&](const fakes::Request&) {
    stop.request_stop();
    return fakes::Reply(502, "<html>bad gateway</html>", "text/html");
  });
  json r = bot::api_get_public(E().BASE_URL.get() + kTicker);
  EXPECT_EQ(r, bot::failure_result(bot::kStoppedMessage));
  EXPECT_EQ(fx.count(kTicker), 1u);
  EXPECT_EQ(clk->total_slept(), common::Clock::duration::zero());

  // Once stopping, nothing more is sent.
  json again = bot::api_post(E().BASE_URL.get() + kPlace, json{{"symbol", "NEBU_USDT"}});
  EXPECT_EQ(again, bot::failure_result(bot::kStoppedMessage));
  EXPECT_EQ(fx.count(kPlace), 0u);
  EXPECT_TRUE(bot::connection_ok());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Rest, StopCancelsARequestInFlight) {
  fx.set_hold_time(seconds(60));
  fx.fail_all(kHistory, Fault::timeout);
  std::stop_source stop;
  json r;
  std::thread caller([&] {
    common::StopScope scope(stop.get_token());
    r = bot::api_get(E().BASE_URL.get() + kHistory, "symbol=NEBU_USDT");
  });
  while (fx.count(kHistory) == 0) std::this_thread::sleep_for(milliseconds(10));
  const auto asked = steady_clock::now();
  stop.request_stop();
  caller.join();
  EXPECT_LT(steady_clock::now() - asked, seconds(3));
  EXPECT_EQ(r, bot::failure_result(bot::kStoppedMessage));
  EXPECT_EQ(fx.count(kHistory), 1u);
  EXPECT_TRUE(bot::connection_ok());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(RestErrors, ConnectionErrorTestUsesClassThenFragments) {
  using K = bot::HttpErrorKind;
  struct Case {
    K kind;
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {K::connection, "anything", true},
      {K::timeout, "read timed out", true},
      {K::request, "invalid request", false},
      {K::other, "HTTP/2 stream was not closed cleanly", false},
      {K::other, "Max retries exceeded: FAILED TO ESTABLISH A NEW CONNECTION", true},
      {K::other, "[Errno -2] Name or service not known", true},
      {K::other, "Connection Refused by peer", true},
      {K::other, "NETWORK IS UNREACHABLE", true},
      {K::other, "Temporary failure in name resolution", true},
      {K::other, "getaddrinfo failed", true},
      {K::other, "Connection timed out", true},
      {K::other, "No address associated with hostname", true},
      {K::request, "proxy says: connection refused", true},
  };
  for (const auto& c : cases) EXPECT_EQ(bot::_is_connection_error({c.kind, c.text}), c.expected) << c.text;
}

TEST(RestHttp, TimeoutAndRefusalAreClassifiedWithTheirReason) {
  fakes::FakeExchange fx;
  fx.set_hold_time(milliseconds(3000));
  fx.fail_next(kTicker, 1, Fault::timeout);
  bot::HttpRequest req;
  req.url = fx.base_url() + kTicker;
  req.timeout_s = 0.2;  // the stall limit counts whole seconds: 1 s
  auto slow = bot::http_send(req);
  EXPECT_FALSE(slow.received);
  EXPECT_EQ(slow.error.kind, bot::HttpErrorKind::timeout);
  EXPECT_NE(slow.error.text.find("timed out"), std::string::npos) << slow.error.text;
  EXPECT_TRUE(slow.may_have_reached_server);

  req.url = refused_url() + kTicker;
  auto refused = bot::http_send(req);
  EXPECT_EQ(refused.error.kind, bot::HttpErrorKind::connection);
  EXPECT_NE(refused.error.text.find("connection refused"), std::string::npos) << refused.error.text;
  EXPECT_FALSE(refused.may_have_reached_server);

  req.url = fx.base_url() + kTicker;
  req.timeout_s = 10;  // the held request may still occupy the server under a slow sanitizer
  auto ok = bot::http_send(req);
  EXPECT_TRUE(ok.received);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(json::parse(ok.body), fakes::FakeExchange::fixture_json("mexc/api_v1_contract_ticker.json"));
}

// The time-out bounds connecting and each wait for the next bytes, not the whole transfer: a
// large reply that keeps coming is received, one that stops half-way fails as a time-out.
TEST(RestHttp, SlowButSteadyReplySucceedsAndAStalledOneTimesOut) {
  fakes::FakeExchange fx;
  fx.set_hold_time(seconds(10));
  json rows = json::array();
  for (int i = 0; i < 1500; ++i) rows.push_back({{"symbol", "COIN" + std::to_string(i) + "_USDT"}, {"lastPrice", i}});
  fakes::Reply slow = fakes::Reply::json_body({{"success", true}, {"data", rows}});
  ASSERT_GT(slow.body.size(), 40000u);
  slow.piece = slow.body.size() / 16 + 1;
  slow.pause = milliseconds(200);  // about 3.2 s in all, never 1 s without bytes
  fakes::Reply stalled = slow;
  stalled.stall_after = slow.piece;
  fx.reply("GET", "/slow", slow);
  fx.reply("GET", "/stalled", stalled);

  bot::HttpRequest req;
  req.timeout_s = 1.0;
  req.url = fx.base_url() + "/slow";
  const auto began = steady_clock::now();
  auto ok = bot::http_send(req);
  EXPECT_GT(steady_clock::now() - began, seconds(2));  // it really took longer than the time-out
  ASSERT_TRUE(ok.received) << ok.error.text;
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, slow.body);

  req.url = fx.base_url() + "/stalled";
  const auto stall_began = steady_clock::now();
  auto cut = bot::http_send(req);
  // libcurl measures the speed over its last few seconds, so a stall after some bytes is seen
  // a few seconds later than one before the first byte.
  EXPECT_LT(steady_clock::now() - stall_began, seconds(9));
  EXPECT_FALSE(cut.received);
  EXPECT_EQ(cut.error.kind, bot::HttpErrorKind::timeout);
  EXPECT_NE(cut.error.text.find("read timed out"), std::string::npos) << cut.error.text;
  EXPECT_TRUE(cut.body.empty());
}

TEST(RestHttp, UrlEncodeKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(bot::url_encode("BTC_USDT"), "BTC_USDT");
  EXPECT_EQ(bot::url_encode("A&b=c d/%é~.-"), "A%26b%3Dc%20d%2F%25%C3%A9~.-");
}

}  // namespace
