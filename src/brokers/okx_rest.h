#pragma once
// OKX REST v5 transport: the request time stamp, the HMAC-SHA256 signature and header set of
// signed calls, a public GET with three attempts and signed GET/POST with one. None of the
// calls throws: a failure is a value the callers recognise by its "code".
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/exchange/rest.h"
#include "common/json.h"

namespace brokers::okx {

using json = common::json;
// Query parameters in the order the caller gives them.
using Params = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kMissingKeys = "OKX API-sleutels ontbreken (key/secret/passphrase)";

// "2026-02-02T09:30:00.123Z": UTC, milliseconds truncated, never rounded.
std::string timestamp(std::chrono::system_clock::time_point t);
// The active clock's now.
std::string timestamp();

// Base64 of HMAC-SHA256(secret, ts + METHOD + path + body).
std::string sign(const std::string& secret, const std::string& ts, const std::string& method, const std::string& path,
                 const std::string& body);

// "key=value&..." with keys and values percent-encoded (an id taken from a reply may hold
// anything); "" for no parameters.
std::string query_text(const Params& params);

// The envelope of a signed call that did not get an answer: code "-1", msg the reason.
json failure_envelope(const std::string& msg);

// The reply's "code" as text ("" when it has none); "0" means success.
std::string code_text(const json& reply);
// True for an object whose code is "0".
bool is_ok(const json& reply);
// The reply's "data" when it is a list, else an empty list.
const json& data_list(const json& reply);

struct Credentials {
  std::optional<std::string> api_key, api_secret, passphrase;
  // All three present and non-empty.
  bool complete() const;
};

class Transport {
 public:
  Transport(std::string base, Credentials credentials, bool simulated)
      : base_(std::move(base)), creds_(std::move(credentials)), simulated_(simulated) {}

  const std::string& base() const { return base_; }
  const Credentials& credentials() const { return creds_; }
  bool simulated() const { return simulated_; }

  // Header set of a signed request, with one fresh time stamp for the signature and the
  // header. Throws std::invalid_argument(kMissingKeys) without complete credentials.
  bot::HeaderList headers(const std::string& method, const std::string& path, const std::string& body) const;

  // Any JSON body is returned as it is, whatever the HTTP status. No connection, a time-out
  // or a body that is not JSON is tried again after 1 s, then 2 s; after the third failure
  // the empty object.
  json get_public(const std::string& path, const Params& params = {}, int timeout = 10) const;
  // One attempt; the failure envelope for missing keys (nothing sent), no answer or no JSON.
  json get_private(const std::string& path, const Params& params = {}, int timeout = 10) const;
  // The payload as compact JSON, non-ASCII escaped: the bytes signed are the bytes sent.
  json post_private(const std::string& path, const json& payload, int timeout = 10) const;

 private:
  json send_signed(const std::string& method, const std::string& request_path, const std::string& body,
                   int timeout) const;

  const std::string base_;
  const Credentials creds_;
  const bool simulated_;
};

}  // namespace brokers::okx
