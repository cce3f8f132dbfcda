#pragma once
// The engine's gateway to the MEXC futures REST API: signed GET/POST and public GET with
// three attempts, and the process-wide connection state. The calls never throw: they return
// the parsed body, or a failure result {"success": false, "message": <error text>}.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::string _sign(const std::string& text);
// Throw std::runtime_error("No API keys set — enter them via Maintenance or .env") without keys.
HeaderList build_headers_get(const std::string& query_string = "");
HeaderList build_headers_post(const std::string& payload_str);

// `query` ("b=2&a=1") is sent and signed with its parameters in dictionary order of their names.
json api_get(const std::string& url, const std::string& query = "", int timeout = 10);
// The parameters of a query text in dictionary order of their names (equal names keep their order).
std::string sorted_query(const std::string& query);
json api_get_public(const std::string& url, int timeout = 10);
// An order must not be placed twice: a failed attempt is repeated only when the request
// certainly never reached the exchange (no connection could be made).
json api_post(const std::string& url, const json& payload);

// `no_network`: a failure because this machine has no network (see _is_network_down).
// `asked_at`: when the failed call sent its first attempt; the outage counts from then, or
// from a later answer to another call, not from the moment the last attempt gave up.
void _handle_connection_result(bool success, bool no_network = false, std::optional<double> asked_at = std::nullopt);
bool connection_ok();
// Epoch seconds of the current outage's start, or a negative value while connected.
double connection_lost_since();

json failure_result(const std::string& message);

// ---- additions ----

struct ConnectionState;
// connection_ok and connection_lost_since read together.
ConnectionState connection_state();

inline constexpr const char* kNoApiKeysMessage = "No API keys set — enter them via Maintenance or .env";

// The HTTP layer under the three calls (libcurl, one handle per call, TLS verified). A stop
// of the calling thread's owner (common::current_stop_token) cancels a request in flight and
// ends the waits between attempts; the calls then return a failure result at once.
enum class HttpErrorKind {
  request,     // refused before anything was sent (malformed URL, unsupported scheme)
  connection,  // no connection could be made or kept: resolution, refusal, TLS, proxy, drop
  timeout,     // connect time-out, or the reply stalled
  stopped,     // cancelled because the caller is stopping
  other,       // protocol and everything else
};
inline constexpr const char* kStoppedMessage = "request cancelled: stopping";
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string text;  // carries the system's reason ("connection refused", ...)
};
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  // Connect time-out, and the longest time without a byte while waiting for or reading the
  // reply: a large reply that arrives slowly but steadily is not cut off.
  double timeout_s = 10.0;
};
// Upper bound of one whole request, however steadily its reply trickles in.
inline constexpr double kMaxTransferSeconds = 120.0;
struct HttpResponse {
  bool received = false;  // an HTTP response arrived (any status)
  long status = 0;
  std::string body;
  bool too_large = false;  // the body passed kMaxReplyBytes and was dropped
  HttpError error;         // why nothing was received
  // False only when the request certainly never left (no connection was made).
  bool may_have_reached_server = true;
};
// The largest real reply, the full contract list, is a few MB; parsed, small rows take many
// times their size in memory, so the cap keeps a hostile reply from exhausting it.
inline constexpr size_t kMaxReplyBytes = 16u << 20;
HttpResponse http_send(const HttpRequest& req);

// True for failures of the network rather than of the request.
bool _is_connection_error(const HttpError& e);
// The failure lies with this machine's network (no name resolution, no route), not the exchange.
bool _is_network_down(const HttpError& e);

// Percent-encodes everything except RFC 3986 unreserved characters and the bytes in `keep`.
std::string url_encode(std::string_view text, std::string_view keep = {});

}  // namespace bot
