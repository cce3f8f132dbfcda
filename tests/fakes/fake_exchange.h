#pragma once
// A loopback HTTP server that answers like the exchanges, for integration tests.
//
// It listens on 127.0.0.1 on a free port, runs on its own threads and stops in the
// destructor. Out of the box it serves the MEXC futures endpoints from the fixture files and
// OKX's v5 endpoints (public ones from the fixtures, signed ones for an empty account);
// a test replaces any reply, adds routes (other exchanges, Telegram), makes chosen requests
// fail, and reads back every request it received.
//
//   fakes::FakeExchange fx;
//   bot::E().BASE_URL = fx.base_url();
//   fx.fail_next("/api/v1/contract/ticker", 2, fakes::Fault::drop);
//   ... call the code under test ...
//   EXPECT_EQ(fx.count("/api/v1/contract/ticker"), 3u);
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace fakes {

using json = common::json;

// One request as the server received it.
struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string query;   // raw text after '?', as sent ("" when none)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Header value by case-insensitive name; "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // Decoded value of a query parameter; "" when absent.
  std::string param(std::string_view name) const;
  bool has_param(std::string_view name) const;
  // The body parsed as JSON; a discarded value when it is not JSON.
  json body_json() const;
};

struct Reply {
  Reply() = default;
  Reply(int status_code, std::string body_text, std::string type = "application/json")
      : status(status_code), body(std::move(body_text)), content_type(std::move(type)) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // A slow link: the body goes out in pieces of `piece` bytes with `pause` after each (0: at
  // once). With `stall_after` set, the reply stops after that many bytes, holds the
  // connection for hold_time() and then drops it.
  size_t piece = 0;
  std::chrono::milliseconds pause{0};
  std::optional<size_t> stall_after;

  static Reply json_body(const json& j, int status = 200);
};

// Computes the reply of a route from the request.
using Handler = std::function<Reply(const Request&)>;

// Ways to make a request fail.
enum class Fault {
  drop,         // close the connection without any reply
  timeout,      // hold the reply back for hold_time() (longer than a 1 s client time-out)
  http500,      // HTTP 500 with a JSON error body
  html,         // HTTP 502 with an HTML error page
  broken_json,  // HTTP 200 with a JSON text cut off half-way
  empty_data,   // HTTP 200 with a success envelope whose data is empty
};

class FakeExchange {
 public:
  // Starts serving the default routes (MEXC futures, from the fixture files; a contract's
// funding rate from its ticker, with an 8-hour collectCycle).
  FakeExchange();
  ~FakeExchange();
  FakeExchange(const FakeExchange&) = delete;
  FakeExchange& operator=(const FakeExchange&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const;
  int port() const;

  // ---- routes (keyed by method + path; the query is matched by the route itself) ----
  // Replaces the route with a handler.
  void route(const std::string& method, const std::string& path, Handler h);
  // Handler for every path that starts with `prefix` and has no exact route
  // (e.g. "/bot" for Telegram's "/bot<token>/sendMessage"). The longest prefix wins.
  void route_prefix(const std::string& method, const std::string& prefix, Handler h);
  // Replaces the route with one fixed reply (whatever the query).
  void reply(const std::string& method, const std::string& path, Reply r);
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string content_type = "application/json");
  void reply_json(const std::string& method, const std::string& path, const json& body, int status = 200);
  // Adds a fixture file (relative to the fixtures folder) as one answer of a route,
  // chosen when every parameter of `query` ("a=1&b=2") is in the request with that value.
  // The answer with the most matching parameters wins; "" is the fallback. Adding a
  // variant to a route that had a handler or a fixed reply replaces them.
  void add_fixture(const std::string& method, const std::string& path, const std::string& file,
                   const std::string& query = "", int status = 200);
  // Drops every route and installs the defaults again.
  void reset_routes();

  // ---- faults (by path, any method; "*" stands for every path without a plan of its own) ----
  void fail_next(const std::string& path, int n, Fault f);
  void fail_all(const std::string& path, Fault f);
  void clear_faults();
  // How long a `timeout` fault holds its reply (default 1.5 s). Interrupted by the destructor.
  void set_hold_time(std::chrono::milliseconds d);
  std::chrono::milliseconds hold_time() const;

  // ---- signature checking of the MEXC private routes ----
  // While set, a request to "/api/v1/private/..." whose "ApiKey" differs gets the 401 fixture
  // and one whose "Signature" is not HMAC-SHA256(secret, key + Request-Time + query|body)
  // gets the 602 fixture. Off by default.
  void require_signature(const std::string& api_key, const std::string& api_secret);
  // While set, a request to "/api/v5/account/..." or "/api/v5/trade/..." gets HTTP 401 with
  // OKX's error body when OK-ACCESS-KEY or OK-ACCESS-PASSPHRASE differ (50111, 50105) or
  // OK-ACCESS-SIGN is not Base64(HMAC-SHA256(secret, OK-ACCESS-TIMESTAMP + method + path and
  // query as sent + body)) (50113). Off by default.
  void require_okx_signature(const std::string& api_key, const std::string& api_secret, const std::string& passphrase);

  // ---- Kraken Futures ----
  // Served by default under "/derivatives/api/v3": GET /tickers and /instruments from the
  // fixtures; the signed GET /accounts (one multi-collateral account), /openpositions and
  // /fills (both empty), POST /sendorder ("placed") and /cancelorder ("cancelled").
  // While set, a signed request whose "APIKey" differs or whose "Authent" is not
  // kraken_authent(secret, query|body, Nonce, path without "/derivatives") gets
  // {"result": "error", "error": "authenticationError"}. Off by default.
  void require_kraken_signature(const std::string& api_key, const std::string& api_secret_base64);
  static constexpr const char* kKrakenPrefix = "/derivatives/api/v3";

  // ---- what was received (in arrival order) ----
  std::vector<Request> requests() const;
  std::vector<Request> requests(const std::string& path) const;
  size_t count(const std::string& path) const;
  size_t total() const;
  void clear_requests();

  // ---- fixtures ----
  static std::string fixture_text(const std::string& file);  // throws when missing
  static json fixture_json(const std::string& file);
  // The all-contracts entry of a MEXC symbol; null when the market does not list it.
  static json mexc_contract(const std::string& symbol);
  // The OKX record of `inst_id` in an instruments or tickers fixture; null when absent.
  static json okx_record(const std::string& file, const std::string& inst_id);

  // Bodies the faults send.
  static const char* const kHtmlPage;
  static const char* const kBrokenJson;
  static const char* const kError500;
  static const char* const kEmptyData;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Hex HMAC-SHA256, as the MEXC signature (computed independently of the engine's code).
std::string hmac_sha256_hex(const std::string& secret, const std::string& text);
// Base64 HMAC-SHA256, as the OKX signature (computed independently of the adapter's code).
std::string hmac_sha256_base64(const std::string& secret, const std::string& text);

// The Kraken Futures Authent value: Base64 HMAC-SHA512, keyed with the Base64-decoded secret,
// of SHA-256(post_data + nonce + endpoint_path) (computed independently of the adapter's code).
std::string kraken_authent(const std::string& secret_base64, const std::string& post_data, const std::string& nonce,
                           const std::string& endpoint_path);

}  // namespace fakes
