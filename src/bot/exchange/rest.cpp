/*
 * Sends signed and public requests to the exchange over libcurl and returns parsed JSON or a
 * failure object. The three api_ functions settle the exact text to send and sign, then call()
 * makes up to three attempts through http_send(). A transport failure is worded by classify(), and
 * that wording carries meaning: _is_network_down() and _is_connection_error() search it for fixed
 * fragments, so the texts and fragments must change together. The final outcome feeds the
 * connection state kept in the engine, which logs a line only when the state changes.
 */
#include "bot/exchange/rest.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "common/clock.h"
#include "common/threads.h"

namespace bot {

namespace {

// Entries must be lower case, because they are searched in text that lower() has already folded.
// They matter only for errors whose kind is neither connection nor timeout.
constexpr std::array<const char*, 8> kConnectionFragments = {
    "failed to establish a new connection", "name or service not known", "connection refused",
    "network is unreachable",               "temporary failure in name resolution",
    "getaddrinfo failed",                   "connection timed out",
    "no address associated with hostname"};

// The digest is returned as lower-case hex, two characters a byte, so SHA-256 gives 64 characters.
std::string hmac_hex(const std::string& secret, const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len))
    throw std::runtime_error("HMAC-SHA256 failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // The high half comes first: byte 0xA7 becomes "a7".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, which a plain char may hold for bytes above
  // 127, hence the cast through unsigned char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Key and secret come from a single get(), so the ApiKey header and the signature belong to the
// same pair. Throws when either is empty; call() turns that into a failure result.
HeaderList signed_headers(const std::string& signed_part) {
  ApiKeyPair keys = E().API_KEYS.get();
  if (keys.key.empty() || keys.secret.empty()) throw std::runtime_error(kNoApiKeysMessage);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(common::clock().now().time_since_epoch()).count();
  // One text serves both the Request-Time header and the signature. Reading the clock twice could
  // give two values and a signature that does not match its header.
  std::string time = std::to_string(ms);
  HeaderList h = E().HEADERS_BASE;
  h.emplace_back("ApiKey", keys.key);
  h.emplace_back("Request-Time", time);
  // The parts are joined without separators: key "K", time "5000" and signed part "a=1" sign the
  // text "K5000a=1".
  h.emplace_back("Signature", hmac_hex(keys.secret, keys.key + time + signed_part));
  return h;
}

// ---- libcurl ----

void curl_init_once() {
  static std::once_flag once;
  // Global initialisation is not guaranteed to be thread-safe in libcurl, so concurrent first
  // calls wait here until one of them has done it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Target of on_body. `over` lets http_send tell its own size abort from other write errors, since
// curl reports both as CURLE_WRITE_ERROR.
struct Sink {
  std::string* body;
  bool over = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  // Tested before appending, so the body never grows past the cap of 16 x 1048576 = 16777216
  // bytes; a reply of exactly that size still passes.
  if (s->body->size() + len > kMaxReplyBytes) {
    s->over = true;
    return 0;  // aborts the transfer
  }
  s->body->append(data, len);
  return len;
}

// Cancels the transfer once the caller's owner asks to stop (checked at least once a second).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl end with CURLE_ABORTED_BY_CALLBACK, which http_send reports as
  // `stopped`.
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Loopback is never sent through a proxy from the environment; the user's own no-proxy
// list is kept.
std::string no_proxy_list() {
  // CURLOPT_NOPROXY replaces what curl would read from the environment, so the user's list has to
  // be appended by hand.
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list += ",";
      list += v;
      // The first variable that is set and not empty wins, lower-case name first; the two lists
      // are not merged.
      break;
    }
  }
  return list;
}

// Of these texts "network is unreachable" is the one _is_network_down() looks for, so its wording
// decides which cause gets logged. An unlisted code gives an empty text and the caller chooses its
// own words.
std::string errno_reason(long os_errno) {
  switch (os_errno) {
    case ECONNREFUSED: return "connection refused";
    case ENETUNREACH: return "network is unreachable";
    case EHOSTUNREACH: return "no route to host";
    case ETIMEDOUT: return "connection timed out";
    case ECONNRESET: return "connection reset by peer";
    case ECONNABORTED: return "connection aborted";
    default: return "";
  }
}

// http_send stores the negation of `never_sent` as may_have_reached_server, which decides whether
// a POST may be repeated.
struct Outcome {
  HttpError error;
  bool never_sent = false;
};

// `never_sent` starts false and is set only where the failure precedes the request, so a code
// without a case of its own counts as possibly delivered.
Outcome classify(CURLcode rc, const std::string& detail, long os_errno, bool connected) {
  Outcome o;
  auto with_detail = [&](std::string head) { return detail.empty() ? head : head + " (" + detail + ")"; };
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      o.error = {HttpErrorKind::request, with_detail("invalid request")};
      o.never_sent = true;
      break;
    // The fixed words "name or service not known" make _is_network_down() true for a failed lookup
    // of the host or of a proxy, whatever curl's own detail says.
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      o.error = {HttpErrorKind::connection,
                 with_detail("Failed to establish a new connection: name or service not known")};
      o.never_sent = true;
      break;
    case CURLE_COULDNT_CONNECT: {
      std::string reason = errno_reason(os_errno);
      // This fallback deliberately lacks the full phrase "network is unreachable", so an unknown
      // reason is not by itself blamed on the local network.
      if (reason.empty()) reason = "connection refused or unreachable";
      o.error = {HttpErrorKind::connection, with_detail("Failed to establish a new connection: " + reason)};
      o.never_sent = true;
      break;
    }
    case CURLE_OPERATION_TIMEDOUT:
      // Curl uses one code for the connect, stall and total limits. `connected` means the TCP
      // connection was made, so a time-out during the TLS handshake already counts as possibly
      // sent.
      if (!connected) {
        o.error = {HttpErrorKind::timeout, with_detail("Failed to establish a new connection: connection timed out")};
        o.never_sent = true;
      } else {
        o.error = {HttpErrorKind::timeout, with_detail("read timed out")};
      }
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_PROXY:
      // TLS and proxy handshakes come before the request itself.
      o.error = {HttpErrorKind::connection, with_detail("TLS or proxy handshake failed")};
      o.never_sent = true;
      break;
    // The connection broke after it had been made, and the whole request may have gone out before
    // that, so `never_sent` stays false.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: {
      std::string reason = errno_reason(os_errno);
      o.error = {HttpErrorKind::connection, with_detail("connection dropped" + (reason.empty() ? "" : ": " + reason))};
      break;
    }
    default:
      // The kind says nothing about the network here, so _is_connection_error() has to judge this
      // error by its text.
      o.error = {HttpErrorKind::other, detail.empty() ? std::string(curl_easy_strerror(rc)) : detail};
      break;
  }
  return o;
}

}  // namespace

// Blocks until the transfer ends. Any HTTP status, 500 included, counts as received; callers look
// at `error` only when `received` is false. The body is empty after a failure or an oversized
// reply.
HttpResponse http_send(const HttpRequest& req) {
  curl_init_once();
  HttpResponse out;
  const std::stop_token stop = common::current_stop_token();
  if (stop.stop_requested()) {
    out.error = {HttpErrorKind::stopped, kStoppedMessage};
    // The field defaults to true, so each exit before the transfer must clear it, or a POST would
    // be taken as possibly delivered.
    out.may_have_reached_server = false;
    return out;
  }
  CURL* h = curl_easy_init();
  if (!h) {
    out.error = {HttpErrorKind::other, "cannot create an HTTP handle"};
    out.may_have_reached_server = false;
    return out;
  }
  // Curl keeps pointers to this buffer, the sink, the header list and the proxy text set up below,
  // so they must outlive curl_easy_perform. The zero start lets an unused buffer be recognised
  // afterwards.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{&out.body};
  curl_slist* headers = nullptr;
  // Curl copies the string into the list, so the temporary may die at once.
  for (auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  std::string no_proxy = no_proxy_list();
  // At least 1 ms, because curl takes 0 as its own default connect time-out: 0.0004 s would
  // otherwise truncate to 0.
  const long timeout_ms = std::max(1L, static_cast<long>(req.timeout_s * 1000.0));
  // The stall limit counts whole seconds.
  const long stall_s = std::max(1L, static_cast<long>(std::ceil(req.timeout_s)));

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // Keeps curl from using signals for time-outs, which is unsafe with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name, beyond having a valid chain.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // Less than a byte a second for the whole stall limit: the reply has stalled.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Rounded up from the request's time-out: 2.5 s gives a stall limit of 3 s.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kMaxTransferSeconds * 1000.0));
  if (stop.stop_possible()) {
    // Curl calls the progress function only when NOPROGRESS is 0. Without a possible stop the
    // callback is left out.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  }
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    // The explicit size sends the body whole even if it holds a zero byte. POSTFIELDS does not
    // copy, so req.body must stay unchanged until the transfer is over.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // An oversized reply is still an answer: it counts as received, so the connection is seen as up
  // and a POST is not repeated. parse_body() then raises the error.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.over)) {
    out.received = true;
    out.status = status;
    if (sink.over) {
      out.too_large = true;
      out.body.clear();
    }
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    curl_off_t connect_us = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us);
    out.error = {HttpErrorKind::stopped, kStoppedMessage};
    // A connect time of 0 means no TCP connection existed when the stop came, so nothing can have
    // been delivered.
    out.may_have_reached_server = connect_us > 0;
    out.body.clear();
  } else {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    curl_off_t connect_us = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us);
    // The buffer usually names the host or the system's reason; the generic text stands in when
    // curl left it empty.
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    Outcome o = classify(rc, detail, os_errno, connect_us > 0);
    out.error = std::move(o.error);
    out.may_have_reached_server = !o.never_sent;
    out.body.clear();
  }
  // The list may be freed only after the transfer. The earlier returns happen before it is built.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return out;
}

// Judges by text alone, whatever the kind: a failed name lookup gives true, "connection refused"
// gives false because some machine did answer.
bool _is_network_down(const HttpError& e) {
  // No name resolves and no route leads out: the machine's own network, not the exchange.
  static constexpr std::array<const char*, 4> fragments = {"name or service not known", "network is unreachable",
                                                           "temporary failure in name resolution",
                                                           "no address associated with hostname"};
  const std::string t = lower(e.text);
  return std::any_of(fragments.begin(), fragments.end(), [&](const char* f) { return t.find(f) != std::string::npos; });
}

bool _is_connection_error(const HttpError& e) {
  if (e.kind == HttpErrorKind::connection || e.kind == HttpErrorKind::timeout) return true;
  std::string t = lower(e.text);
  return std::any_of(kConnectionFragments.begin(), kConnectionFragments.end(),
                     [&](const char* f) { return t.find(f) != std::string::npos; });
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: a space gives
// "%20", "é" gives "%C3%A9".
std::string url_encode(std::string_view text, std::string_view keep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || keep.find(c) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// ---- signing ----

std::string _sign(const std::string& text) { return hmac_hex(E().API_KEYS.get().secret, text); }

HeaderList build_headers_get(const std::string& query_string) { return signed_headers(query_string); }

HeaderList build_headers_post(const std::string& payload_str) { return signed_headers(payload_str); }

json failure_result(const std::string& message) {
  json j = json::object();
  j["success"] = false;
  j["message"] = message;
  return j;
}

// ---- connection state ----

namespace {
// Orders the transitions and their log lines; readers only take the state's own lock, so a
// log function may read the state.
std::mutex& transition_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

// The transition is chosen under the state's lock and logged after its release. Repeated
// successes, and repeated failures with the same cause, log nothing.
void _handle_connection_result(bool success, bool no_network, std::optional<double> asked_at) {
  std::lock_guard order(transition_mutex());
  Engine& e = E();
  double now = common::clock().epoch();
  enum { none, lost, restored } change = none;
  double down = 0.0;
  bool cause = false;  // true: this machine has no network; false: the exchange does not answer
  e.connection.with([&](ConnectionState& st) {
    const bool was_no_network = st.no_network;
    // Can be true only during a failure; a success clears it.
    st.no_network = !success && no_network;
    cause = st.no_network;
    if (success) st.last_answer = now;
    if (!success && st.ok) {
      st.ok = false;
      // The hang began when the call was first sent, unless another call was answered since.
      double since = std::min(asked_at.value_or(now), now);
      // Example: sent at 100, another call answered at 104, given up at 130: the outage starts at
      // 104, or at 100 without that answer. The min() keeps the start from lying after `now`.
      if (st.last_answer && *st.last_answer > since) since = std::min(*st.last_answer, now);
      st.lost_since = since;
      change = lost;
    } else if (!success && was_no_network != st.no_network) {
      // `lost_since` is left alone, so the downtime reported later spans both causes.
      change = lost;  // the outage goes on with another cause: say which
    } else if (success && !st.ok) {
      down = st.lost_since ? now - *st.lost_since : 0.0;
      st.ok = true;
      st.lost_since.reset();
      change = restored;
    }
  });
  if (change == lost) {
    log(cause ? "🔴 Internet connection lost — the bot keeps trying to reconnect."
              : "🔴 The exchange does not answer — the bot keeps trying to reconnect.",
        "error");
  } else if (change == restored) {
    // Fractions are cut and a negative span, possible when the clock was set back, becomes 0.
    // 3725.9 s prints as 1h 2m 5s.
    long long secs = down > 0 ? static_cast<long long>(down) : 0;
    log(fmt::format("🟢 Internet connection restored — was down for {}h {}m {}s.", secs / 3600, (secs % 3600) / 60,
                    secs % 60),
        "warning");
  }
}

ConnectionState connection_state() { return E().connection.copy(); }

bool connection_ok() { return connection_state().ok; }

double connection_lost_since() {
  auto st = connection_state();
  return st.lost_since ? *st.lost_since : -1.0;
}

// ---- the three calls ----

namespace {

// Besides verb and signing, the mode sets the patience: a signed call ends at an unreadable reply
// or a malformed request, a public GET uses its remaining attempts.
enum class Mode { signed_get, public_get, signed_post };

// Parses a reply body and releases it, so the text and its parsed value never both live on;
// throws std::runtime_error with the parser's text.
json parse_body(HttpResponse& r) {
  if (r.too_large) throw std::runtime_error(fmt::format("reply larger than {} bytes", kMaxReplyBytes));
  // The text is moved out of the response and freed on return, also when parsing throws.
  std::string body = std::move(r.body);
  return common::parse_json_or_throw(body);
}

json request_error(const std::string& text) {
  log("⚠️  " + text, "warning");
  return failure_result(text);
}

// `signed_part` is the query of a signed GET and the body of a POST. `log_url` is what the log
// lines show; api_get passes it without the query.
json call(Mode mode, const std::string& full_url, const std::string& log_url, const std::string& signed_part,
          int timeout) {
  const char* label = mode == Mode::public_get ? "Public GET" : mode == Mode::signed_post ? "POST" : "GET";
  // Taken once before the loop, so an outage noticed after the third attempt is dated from the
  // first.
  const double asked_at = common::clock().epoch();
  for (int attempt = 0; attempt < 3; ++attempt) {
    HttpRequest req;
    req.method = mode == Mode::signed_post ? "POST" : "GET";
    req.url = full_url;
    req.timeout_s = timeout;
    if (mode == Mode::signed_post) req.body = signed_part;
    if (mode == Mode::public_get) {
      req.headers = E().HEADERS_BASE;
    } else {
      try {
        req.headers = signed_headers(signed_part);  // a fresh time and signature per attempt
      } catch (const std::exception& ex) {
        // Missing keys would fail again on each attempt, so the call ends before anything is sent.
        return request_error(ex.what());
      }
    }

    HttpResponse res = http_send(req);
    HttpError err;
    if (res.received) {
      // Reported before parsing: an unreadable body still proves that the connection works.
      _handle_connection_result(true);
      try {
        return parse_body(res);
      } catch (const std::exception& ex) {
        // For a POST this return also prevents a second order, since the exchange has already
        // answered the first.
        if (mode != Mode::public_get) return request_error(ex.what());
        err = {HttpErrorKind::other, ex.what()};
      }
    } else {
      err = res.error;
      // A stop is no outage and no reason to try again.
      if (err.kind == HttpErrorKind::stopped) return failure_result(err.text);
      if (err.kind == HttpErrorKind::request && mode != Mode::public_get) return request_error(err.text);
    }

    // A POST that may have reached the exchange is not sent again: it could place a
    // second order.
    bool unsafe_to_repeat = mode == Mode::signed_post && !res.received && res.may_have_reached_server;
    // A refused POST was never sent and gets all three attempts; one whose reply timed out ends
    // here on its first.
    if (attempt == 2 || unsafe_to_repeat) {
      if (_is_connection_error(err)) {
        // Earlier failed attempts are not reported, so a call that succeeds on a retry never marks
        // the connection as lost.
        _handle_connection_result(false, _is_network_down(err), asked_at);
      } else if (attempt == 2) {
        log(fmt::format("⚠️  {} failed after 3 attempts: {} — {}", label, log_url, err.text), "warning");
      } else {
        log(fmt::format("⚠️  {} failed and was not repeated (the exchange may have received it): {} — {}", label,
                        log_url, err.text),
            "warning");
      }
      return failure_result(err.text);
    }
    // Waits 1 s after the first attempt and 2 s after the second; a false return means the wait
    // was ended by a stop.
    if (!common::clock().sleep_seconds(attempt == 0 ? 1.0 : 2.0, common::current_stop_token()))
      return failure_result(kStoppedMessage);
  }
  return failure_result("no attempt made");  // not reached
}

}  // namespace

// Empty parts are dropped: "b=2&&a=1" becomes "a=1&b=2".
std::string sorted_query(const std::string& query) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    if (end > start) parts.push_back(query.substr(start, end - start));
    start = end + 1;
  }
  auto key = [](const std::string& p) { return p.substr(0, p.find('=')); };
  // Only names are compared. On whole texts "a-b=1" would sort before "a=1", because '-' precedes
  // '='; by name "a" comes first.
  std::stable_sort(parts.begin(), parts.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "&") + p;
  return out;
}

json api_get(const std::string& url, const std::string& query, int timeout) {
  // The exchange signs the parameters in dictionary order: the text sent is the text signed.
  const std::string sorted = sorted_query(query);
  std::string full = sorted.empty() ? url : url + "?" + sorted;
  return call(Mode::signed_get, full, url, sorted, timeout);
}

json api_get_public(const std::string& url, int timeout) { return call(Mode::public_get, url, url, "", timeout); }

// The replace handler turns invalid UTF-8 into the replacement character where dump() would
// otherwise throw, which would break the promise that the calls never throw.
json api_post(const std::string& url, const json& payload) {
  // Written once: the bytes sent are the bytes signed.
  std::string body = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  return call(Mode::signed_post, url, url, body, 10);
}

}  // namespace bot
