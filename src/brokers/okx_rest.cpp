/*
 * Signs and sends requests to OKX's REST API and reads the common shape of its replies. Signed GET
 * and POST calls meet in send_signed, which builds the headers, sends once and turns exceptions
 * into a failure envelope; get_public signs nothing and retries instead. The path and body that go
 * into the signature must be the very strings that are sent, so a query is joined to the path
 * before send_signed sees it. The reply readers accept any JSON value, so the result of a failed
 * call can be handed to them unchecked.
 */
#include "brokers/okx_rest.h"

#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/clock.h"
#include "common/isotime.h"

namespace brokers::okx {

namespace {

// Packs up to three bytes into 24 bits and emits them as four 6-bit table indexes; a short last
// group is zero-filled and padded with "=". The single byte 0x4D gives the indexes 19 and 16, so
// the result is "TQ==".
std::string base64(const unsigned char* bytes, size_t len) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  for (size_t i = 0; i < len; i += 3) {
    unsigned v = static_cast<unsigned>(bytes[i]) << 16;
    if (i + 1 < len) v |= static_cast<unsigned>(bytes[i + 1]) << 8;
    if (i + 2 < len) v |= bytes[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < len ? table[(v >> 6) & 63] : '=';
    out += i + 2 < len ? table[v & 63] : '=';
  }
  return out;
}

// Parses a reply body; throws with the parser's text.
json parse_body(const bot::HttpResponse& r) {
  // An oversized reply ends like a parse error: get_public counts a failed attempt, send_signed
  // makes an envelope of the message.
  if (r.too_large) throw std::runtime_error(fmt::format("reply larger than {} bytes", bot::kMaxReplyBytes));
  try {
    return json::parse(r.body);
  } catch (const json::exception& ex) {
    throw std::runtime_error(ex.what());
  }
}

}  // namespace

std::string timestamp(std::chrono::system_clock::time_point t) {
  // Flooring twice keeps the fraction within 0 to 999 even before 1970, where a cast would round
  // toward zero and give a negative one. 1.2349 s becomes 1234 ms, then 1 s and 234, printed as
  // ".234Z".
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  long long frac = (ms - secs).count();
  return common::format_utc(secs, "%Y-%m-%dT%H:%M:%S") + fmt::format(".{:03d}Z", frac);
}

std::string timestamp() { return timestamp(common::clock().now()); }

std::string sign(const std::string& secret, const std::string& ts, const std::string& method, const std::string& path,
                 const std::string& body) {
  const std::string text = ts + method + path + body;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len))
    throw std::runtime_error("HMAC-SHA256 failed");
  // SHA-256 yields 32 bytes, so the text is 44 characters long and ends in a single "=".
  return base64(md, len);
}

std::string query_text(const Params& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    // After the first pair the text holds at least "=", so this test finds the separator's place
    // even when that pair was empty.
    if (!out.empty()) out += '&';
    out += bot::url_encode(k) + "=" + bot::url_encode(v);
  }
  return out;
}

json failure_envelope(const std::string& msg) {
  json j = json::object();
  j["code"] = "-1";
  j["msg"] = msg;
  // The empty list lets callers loop over data_list of a failed call without a special case.
  j["data"] = json::array();
  return j;
}

std::string code_text(const json& reply) {
  if (!reply.is_object()) return "";
  auto it = reply.find("code");
  if (it == reply.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // A numeric code 0 becomes "0" here, so is_ok accepts it just like the text form.
  if (it->is_number_integer()) return it->dump();
  return "";
}

bool is_ok(const json& reply) { return code_text(reply) == "0"; }

// Returns a reference into the reply, or to one shared empty list, without copying. The reply must
// outlive the result, so don't call this on a temporary and keep the reference.
const json& data_list(const json& reply) {
  static const json empty = json::array();
  if (!reply.is_object()) return empty;
  auto it = reply.find("data");
  return it != reply.end() && it->is_array() ? *it : empty;
}

bool Credentials::complete() const {
  return api_key && !api_key->empty() && api_secret && !api_secret->empty() && passphrase && !passphrase->empty();
}

bot::HeaderList Transport::headers(const std::string& method, const std::string& path, const std::string& body) const {
  if (!creds_.complete()) throw std::invalid_argument(kMissingKeys);
  // Taken once: the signature covers this exact text, and a second call to timestamp() could give
  // another millisecond.
  const std::string ts = timestamp();
  bot::HeaderList h;
  h.emplace_back("OK-ACCESS-KEY", *creds_.api_key);
  h.emplace_back("OK-ACCESS-SIGN", sign(*creds_.api_secret, ts, method, path, body));
  h.emplace_back("OK-ACCESS-TIMESTAMP", ts);
  h.emplace_back("OK-ACCESS-PASSPHRASE", *creds_.passphrase);
  h.emplace_back("Content-Type", "application/json");
  if (simulated_) h.emplace_back("x-simulated-trading", "1");
  return h;
}

json Transport::get_public(const std::string& path, const Params& params, int timeout) const {
  const std::string query = query_text(params);
  for (int attempt = 0; attempt < 3; ++attempt) {
    bot::HttpRequest req;
    req.url = base_ + path + (query.empty() ? "" : "?" + query);
    req.timeout_s = timeout;
    bot::HttpResponse res = bot::http_send(req);
    if (res.received) {
      try {
        return parse_body(res);
      } catch (const std::exception&) {
        // not JSON: counts as a failed attempt
      }
    }
    // No pause follows the third attempt, so a call that fails throughout waits 3 s on top of its
    // requests.
    if (attempt < 2) common::clock().sleep_seconds(attempt == 0 ? 1.0 : 2.0);
  }
  // An object without a code reads as "" in code_text, so is_ok is false for it.
  return json::object();
}

json Transport::send_signed(const std::string& method, const std::string& request_path, const std::string& body,
                            int timeout) const {
  try {
    bot::HttpRequest req;
    req.method = method;
    req.url = base_ + request_path;
    // Inside the try on purpose: missing keys throw here, before http_send, and come back as an
    // envelope.
    req.headers = headers(method, request_path, body);
    req.body = body;
    req.timeout_s = timeout;
    bot::HttpResponse res = bot::http_send(req);
    if (!res.received) return failure_envelope(res.error.text);
    return parse_body(res);
  } catch (const std::exception& ex) {
    return failure_envelope(ex.what());
  }
}

json Transport::get_private(const std::string& path, const Params& params, int timeout) const {
  const std::string query = query_text(params);
  // The query belongs to the signed path, and the body of a GET is signed as empty text.
  return send_signed("GET", query.empty() ? path : path + "?" + query, "", timeout);
}

json Transport::post_private(const std::string& path, const json& payload, int timeout) const {
  // The payload is dumped once and that string is both signed and sent. Invalid UTF-8 is replaced
  // rather than thrown on, which matters because this call is outside send_signed's try.
  return send_signed("POST", path, payload.dump(-1, ' ', true, json::error_handler_t::replace), timeout);
}

}  // namespace brokers::okx
