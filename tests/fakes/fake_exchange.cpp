/*
 * Runs a loopback HTTP server that answers like the MEXC, Kraken and OKX APIs, from fixture files
 * and small handlers, so tests can steer and inspect it. A request enters serve(), which logs it
 * and takes a planned fault, then answer() finds its route, checks the signature if asked to, and
 * builds the reply. Server threads and the test thread share the routes, faults, log and settings
 * under one mutex, while the condition variable lets shutdown wake requests that are being held.
 * The constructor installs the default routes before the server thread starts, and the destructor
 * raises the stop flag before it stops the server and joins.
 */
#include "fakes/fake_exchange.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/data_file.h"
#include "common/numbers.h"

namespace fakes {

namespace fs = std::filesystem;

// A gateway's error page: a JSON client gets markup where it expects an object. fault_reply()
// sends it with status 502 and type text/html.
const char* const FakeExchange::kHtmlPage =
    "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
    "<body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body></html>\n";
// Cut off inside a string, so parsing must fail although fault_reply() sends it with status 200.
const char* const FakeExchange::kBrokenJson = "{\"success\": true, \"code\": 0, \"data\": [{\"symbol\": \"BTC_U";
const char* const FakeExchange::kError500 = "{\"success\":false,\"code\":500,\"message\":\"Internal Server Error\"}";
// Valid JSON that reports success with no rows, which tests callers that index the first element
// of data.
const char* const FakeExchange::kEmptyData = "{\"success\":true,\"code\":0,\"data\":[]}";

namespace {

// Compares header names without regard to case; the two sizes must match first, so the loop can
// index both views by one counter.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower() is undefined for negative values, which a plain char above 127 can
  // be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Gives 0 to 15 for a hex digit and -1 for any other character, which url_decode() uses to tell a
// real escape from a stray percent sign.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form encoding: "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits after it
// is kept as it stands instead of being an error.
std::string url_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      // Skips the two digits just used; the loop's own increment steps over the percent sign.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits at '&' and then at the first '=', keeping order and duplicates. "a=1&&b&x=y=z" gives
// (a,1), (b,""), (x,"y=z"). Decoding comes after the splitting, so an escaped %26 or %3D stays
// part of its name or value. It also reads form bodies, not just queries.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(url_decode(part), "");
      else
        out.emplace_back(url_decode(part.substr(0, eq)), url_decode(part.substr(eq + 1)));
    }
    // Without another '&' this was the last part; going on would compute npos + 1, which is 0, and
    // loop forever on the same text.
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

std::string key_of(const std::string& method, const std::string& path) { return method + " " + path; }

// Every Kraken route but the public market data is signed.
bool is_kraken_signed(const std::string& path) {
  // The added slash keeps a longer sibling path from matching. What follows the prefix is compared
  // whole, so an unknown name counts as signed too.
  const std::string prefix = std::string(FakeExchange::kKrakenPrefix) + "/";
  if (path.rfind(prefix, 0) != 0) return false;
  const std::string name = path.substr(prefix.size());
  return name != "tickers" && name != "instruments";
}

// Shuts the accepted socket of this request down, so the client sees the connection close
// before any byte of a reply. cpp-httplib offers no handle on the socket, so it is found by
// its two port numbers.
void shutdown_connection(const httplib::Request& req) {
  // With an error code the iterator does not throw when the directory cannot be opened; the loop
  // then has nothing to visit and the connection stays up.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    // Most descriptors of the process are files or pipes, for which getsockname() fails. The
    // listening socket passes this test but has no peer, so the next call rules it out.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // Both ports are needed: accepted connections share the server's local port, and the remote
    // one tells them apart. The sockets hold ports in network byte order, hence ntohs().
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// One canned reply and the decoded query pairs a request must carry to get it. An empty list
// matches every query, which makes it the fallback.
struct Variant {
  std::vector<std::pair<std::string, std::string>> query;
  Reply reply;
};

struct Route {
  Handler handler;                // when set, it answers
  std::vector<Variant> variants;  // else the best matching variant
};

// The planned faults of one path, or of "*". The queue is used up first; the standing fault
// applies after that, if always is set.
struct FaultPlan {
  std::deque<std::pair<Fault, int>> next;  // (fault, remaining count), in order
  bool always = false;
  Fault always_fault = Fault::drop;
};

}  // namespace

// Gives the MAC as 64 lower-case hex digits, two for each of its 32 bytes; a byte 0xa7 becomes
// "a7". answer() compares it as text, so the case of the digits matters.
std::string hmac_sha256_hex(const std::string& secret, const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Computes the Authent value: SHA-256 over post data, nonce and path, then HMAC-SHA-512 of that
// raw digest under the decoded secret, then base64. Returns "" when the secret does not decode.
std::string kraken_authent(const std::string& secret_base64, const std::string& post_data, const std::string& nonce,
                           const std::string& endpoint_path) {
  // EVP_DecodeBlock wants whole groups of four and counts the '=' fill as zero bytes.
  std::string key(secret_base64.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(secret_base64.data()),
                          static_cast<int>(secret_base64.size()));
  if (n < 0) return "";
  size_t fill = 0;
  for (auto it = secret_base64.rbegin(); it != secret_base64.rend() && *it == '='; ++it) ++fill;
  // Cuts the fill bytes off, since they would change the MAC. For "QUJDRA==" the decoder reports 6
  // bytes, two '=' are counted, and the 4 bytes "ABCD" remain as the key.
  key.resize(static_cast<size_t>(n) - fill);

  const std::string message = post_data + nonce + endpoint_path;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  EVP_Digest(message.data(), message.size(), digest, &dlen, EVP_sha256(), nullptr);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mlen = 0;
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), digest, dlen, mac, &mlen);
  // Base64 turns every 3 bytes, rounded up, into 4 characters, and EVP_EncodeBlock adds a NUL. For
  // the 64-byte MAC that is 4 * 22 + 1 = 89; the resize below drops the NUL and leaves 88.
  std::string out(4 * ((mlen + 2) / 3) + 1, '\0');
  int olen = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(mlen));
  out.resize(static_cast<size_t>(olen));
  return out;
}

// Same MAC as hmac_sha256_hex() but in base64, so 32 bytes give 44 characters. The buffer is sized
// for the largest digest OpenSSL has, plus the NUL that EVP_EncodeBlock writes.
std::string hmac_sha256_base64(const std::string& secret, const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len);
  unsigned char out[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, md, static_cast<int>(len));
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

// Returns the first header of that name in any case. An absent header and an empty one both give
// "", so use has_header() to tell them apart.
std::string Request::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

bool Request::has_header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return true;
  return false;
}

// Parses the raw query afresh on each call and returns the first decoded match. Names are
// case-sensitive here, unlike header names, and "" can mean absent or empty.
std::string Request::param(std::string_view name) const {
  for (auto& [k, v] : parse_query(query))
    if (k == name) return v;
  return "";
}

bool Request::has_param(std::string_view name) const {
  for (auto& [k, v] : parse_query(query))
    if (k == name) return true;
  return false;
}

// Parses without exceptions: a malformed body gives a discarded value, so callers should test its
// type before they use it.
json Request::body_json() const { return json::parse(body, nullptr, false); }

// The replace handler swaps invalid UTF-8 for the replacement character; the default handler would
// throw while a reply is being built, for instance when a message echoes an odd path.
Reply Reply::json_body(const json& j, int status) {
  Reply r;
  r.status = status;
  r.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

// The state behind the public class. Server threads and the test thread both reach it, so all from
// mu down to the signature settings is read and written under mu once the server runs.
struct FakeExchange::Impl {
  httplib::Server svr;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  // Waits on stopping; the destructor notifies it so that held, paused and stalled replies end
  // early.
  std::condition_variable cv;
  bool stopping = false;
  // Keyed by method and path with one space between, as key_of() builds it. An exact entry here
  // hides any prefix route.
  std::map<std::string, Route> routes;
  std::vector<std::pair<std::string, std::pair<std::string, Handler>>> prefixes;  // method, (prefix, handler)
  std::map<std::string, FaultPlan> faults;
  std::vector<Request> log;
  // How long a timeout fault or a stalled body keeps the client waiting. serve() copies it when a
  // request arrives.
  std::chrono::milliseconds hold{1500};
  std::string sig_key, sig_secret;
  bool check_sig = false;
  std::string kraken_key, kraken_secret;
  bool check_kraken_sig = false;
  std::string okx_key, okx_secret, okx_passphrase;
  bool okx_check = false;
  // Shared by the order handlers of all three exchanges, so ids do not repeat between them. It is
  // atomic because handlers run on server threads without mu, and reset_routes() does not turn it
  // back.
  std::atomic<long> next_order_id{739113577};

  void install_defaults();
  void install_kraken_routes();
  void install_okx_defaults();
  // The OKX error reply for a signed request that fails the check; nullopt when it passes.
  std::optional<Reply> okx_auth_failure(const Request& r, const std::string& key, const std::string& secret,
                                        const std::string& passphrase) const;
  Reply answer(const Request& r);
  std::optional<Fault> take_fault(const std::string& path);
  Reply fault_reply(Fault f);
  void serve(const httplib::Request& hreq, httplib::Response& hres);
};

// Rebuilds the route tables from nothing. It takes no lock itself: the constructor calls it before
// the server thread exists and reset_routes() calls it with mu held, so locking mu here would
// deadlock. Faults, log and signature settings are left alone.
void FakeExchange::Impl::install_defaults() {
  routes.clear();
  prefixes.clear();

  // Reads the fixture while installing, so a missing file throws from the constructor and not in
  // the middle of a request. The variant has no query and so matches any.
  auto fixture_route = [&](const std::string& path, const std::string& file) {
    Variant v;
    v.reply.body = FakeExchange::fixture_text(file);
    routes[key_of("GET", path)].variants.push_back(std::move(v));
  };
  fixture_route("/api/v1/contract/ticker", "mexc/api_v1_contract_ticker.json");
  fixture_route("/api/v1/contract/ping", "mexc/api_v1_contract_ping.json");

  // All contracts, or one: a dedicated fixture when there is one, else the symbol's object
  // from the all-contracts list.
  routes[key_of("GET", "/api/v1/contract/detail")].handler = [](const Request& r) -> Reply {
    if (!r.has_param("symbol")) return Reply{200, FakeExchange::fixture_text("mexc/api_v1_contract_detail.json")};
    std::string sym = r.param("symbol");
    // The symbol becomes part of a file name, so just letters, digits and underscores go that way.
    // Anything else, such as a slash or a dot, goes to the list lookup, where it is simply not
    // found.
    bool plain = !sym.empty() && std::all_of(sym.begin(), sym.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '_';
    });
    if (plain) {
      std::string file = "mexc/api_v1_contract_detail__symbol_" + sym + ".json";
      std::error_code ec;
      if (fs::exists(fs::path(HALVO_FIXTURES_DIR) / file, ec)) return Reply{200, FakeExchange::fixture_text(file)};
    }
    json c = FakeExchange::mexc_contract(sym);
    if (c.is_null())
      return Reply::json_body({{"success", false}, {"code", 1001}, {"message", "Contract does not exist!"}});
    return Reply::json_body({{"success", true}, {"code", 0}, {"data", c}});
  };

  // The funding rate of one contract: the ticker's rate, collected every 8 hours.
  prefixes.push_back({"GET", {"/api/v1/contract/funding_rate/", [](const Request& r) -> Reply {
    // The symbol is the rest of the path: ".../funding_rate/BTC_USDT" gives "BTC_USDT".
    const std::string sym = r.path.substr(std::string("/api/v1/contract/funding_rate/").size());
    const json tickers = FakeExchange::fixture_json("mexc/api_v1_contract_ticker.json");
    for (const json& t : tickers["data"]) {
      if (t.value("symbol", "") != sym) continue;
      return Reply::json_body({{"success", true},
                               {"code", 0},
                               {"data",
                                {{"symbol", sym},
                                 {"fundingRate", t["fundingRate"]},
                                 {"maxFundingRate", 0.03},
                                 {"minFundingRate", -0.03},
                                 {"collectCycle", 8},
                                 {"nextSettleTime", 1770048000000LL},
                                 {"timestamp", 1770024600000LL}}}});
    }
    return Reply::json_body({{"success", false}, {"code", 1001}, {"message", "Contract does not exist!"}});
  }}});

  // History positions of the asked symbol (the fixture holds NEBU_USDT rows).
  routes[key_of("GET", "/api/v1/private/position/list/history_positions")].handler = [](const Request& r) {
    json all = FakeExchange::fixture_json("mexc/api_v1_private_position_list_history_positions__symbol_NEBU_USDT.json");
    // Only the rows are narrowed and the rest of the fixture's envelope is kept. A symbol without
    // rows gives an empty list, not an error, and no symbol gives every row.
    if (r.has_param("symbol")) {
      json rows = json::array();
      for (auto& row : all["data"])
        if (row.value("symbol", "") == r.param("symbol")) rows.push_back(row);
      all["data"] = rows;
    }
    return Reply::json_body(all);
  };

  // Hands out the id as a string and advances the counter. The plan itself is not stored, so
  // cancel below succeeds for any body.
  routes[key_of("POST", "/api/v1/private/planorder/place")].handler = [this](const Request&) {
    return Reply::json_body({{"success", true}, {"code", 0}, {"data", std::to_string(next_order_id++)}});
  };
  routes[key_of("POST", "/api/v1/private/planorder/cancel")].handler = [](const Request&) {
    return Reply::json_body({{"success", true}, {"code", 0}});
  };

  install_kraken_routes();
  install_okx_defaults();
}

// Adds the Kraken routes to the tables that install_defaults() has just cleared. The account is
// fixed: an order gets an id, yet positions and fills stay empty.
void FakeExchange::Impl::install_kraken_routes() {
  const std::string k = FakeExchange::kKrakenPrefix;
  const json stamp = {{"serverTime", "2026-02-02T09:30:00.000Z"}};
  // Wraps a body in the success envelope. The time goes in last, so it wins over a serverTime in
  // the body. Handlers capture this lambda by value because they outlive this function.
  auto envelope = [stamp](json body) {
    json out = {{"result", "success"}};
    out.update(body);
    out.update(stamp);
    return out;
  };
  for (const char* name : {"tickers", "instruments"}) {
    Variant v;
    v.reply.body = FakeExchange::fixture_text(std::string("kraken/derivatives_api_v3_") + name + ".json");
    routes[key_of("GET", k + "/" + name)].variants.push_back(std::move(v));
  }
  routes[key_of("GET", k + "/accounts")].handler = [envelope](const Request&) {
    json flex = {{"type", "multiCollateralMarginAccount"}, {"availableMargin", 1000.0}, {"portfolioValue", 1000.0},
                 {"marginEquity", 1000.0},                 {"balanceValue", 1000.0},    {"collateralValue", 1000.0}};
    return Reply::json_body(envelope({{"accounts", {{"flex", flex}}}}));
  };
  routes[key_of("GET", k + "/openpositions")].handler = [envelope](const Request&) {
    return Reply::json_body(envelope({{"openPositions", json::array()}}));
  };
  routes[key_of("GET", k + "/fills")].handler = [envelope](const Request&) {
    return Reply::json_body(envelope({{"fills", json::array()}}));
  };
  routes[key_of("POST", k + "/sendorder")].handler = [this, envelope](const Request&) {
    json status = {{"order_id", "kr-" + std::to_string(next_order_id++)},
                   {"status", "placed"},
                   {"receivedTime", "2026-02-02T09:30:00.000Z"}};
    return Reply::json_body(envelope({{"sendStatus", status}}));
  };
  routes[key_of("POST", k + "/cancelorder")].handler = [envelope](const Request& r) {
    // The order id comes in the form-encoded body, so the query parser is used on it. It is echoed
    // back without a check that such an order exists; without one the reply carries "".
    std::string id;
    for (auto& [name, value] : parse_query(r.body))
      if (name == "order_id") id = value;
    return Reply::json_body(envelope({{"cancelStatus", {{"status", "cancelled"}, {"order_id", id}}}}));
  };
}

namespace {

// OKX carries its result code as a string, and "0" means success.
json okx_envelope(json data) { return json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

// The status defaults to 200 because some OKX errors, such as an unknown instrument, are told by
// the code in the body alone; missing parameters pass 400.
Reply okx_error(const std::string& fixture, int status = 200) {
  return Reply{status, FakeExchange::fixture_text("okx/" + fixture)};
}

// The instruments fixture of an instType, or "" for one the fake does not list.
std::string okx_instruments_file(const std::string& type) {
  if (type == "SWAP") return "okx/api_v5_public_instruments__instType_SWAP.json";
  if (type == "FUTURES") return "okx/api_v5_public_instruments__instType_FUTURES.json";
  return "";
}

// The instrument list of the request's instType, narrowed to its instId when it names one.
Reply okx_instruments(const Request& r) {
  // The checks run from general to specific: no type, unknown type, no id (the whole list), a
  // fixture made for that id, and last the record picked out of the list.
  if (!r.has_param("instType")) return okx_error("error_50014_parameter_empty.json", 400);
  std::string file = okx_instruments_file(r.param("instType"));
  if (file.empty())
    return Reply::json_body({{"code", "51000"}, {"msg", "Parameter instType error"}, {"data", json::array()}}, 400);
  if (!r.has_param("instId")) return Reply{200, FakeExchange::fixture_text(file)};
  std::string id = r.param("instId");
  std::string dedicated = "okx/api_v5_public_instruments__instType_" + r.param("instType") + "_instId_" + id + ".json";
  // As with the MEXC symbol, an id may name a file just when it is made of plain characters; the
  // dash is allowed because OKX ids contain it.
  bool plain = !id.empty() && std::all_of(id.begin(), id.end(),
                                          [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
  std::error_code ec;
  if (plain && fs::exists(fs::path(HALVO_FIXTURES_DIR) / dedicated, ec))
    return Reply{200, FakeExchange::fixture_text(dedicated)};
  json rec = FakeExchange::okx_record(file, id);
  if (rec.is_null()) return okx_error("error_51001_instrument_does_not_exist.json");
  return Reply::json_body(okx_envelope(json::array({rec})));
}

}  // namespace

void FakeExchange::Impl::install_okx_defaults() {
  routes[key_of("GET", "/api/v5/public/time")].variants.push_back(
      Variant{{}, Reply{200, FakeExchange::fixture_text("okx/api_v5_public_time.json")}});

  routes[key_of("GET", "/api/v5/market/tickers")].handler = [](const Request& r) -> Reply {
    if (!r.has_param("instType")) return okx_error("error_50014_parameter_empty.json", 400);
    const std::string type = r.param("instType");
    // Besides the error reply, this limits the type to two known words before it is put into a
    // fixture name.
    if (type != "SWAP" && type != "FUTURES")
      return Reply::json_body({{"code", "51000"}, {"msg", "Parameter instType error"}, {"data", json::array()}}, 400);
    return Reply{200, FakeExchange::fixture_text("okx/api_v5_market_tickers__instType_" + type + ".json")};
  };
  routes[key_of("GET", "/api/v5/public/instruments")].handler = okx_instruments;
  // The account may trade what the site lists.
  routes[key_of("GET", "/api/v5/account/instruments")].handler = okx_instruments;

  // One market on every exchange: a contract's funding rate is its MEXC ticker's.
  routes[key_of("GET", "/api/v5/public/funding-rate")].handler = [](const Request& r) -> Reply {
    if (!r.has_param("instId")) return okx_error("error_50014_parameter_empty.json", 400);
    const std::string id = r.param("instId");
    if (id == "NEBU-USDT-SWAP")
      return Reply{200, FakeExchange::fixture_text("okx/api_v5_public_funding-rate__instId_NEBU-USDT-SWAP.json")};
    // The instrument must be listed before a rate is given. A listed future counts just when its
    // id contains "_UM_XPERP"; other futures get the same error as unknown ids.
    bool swap = !FakeExchange::okx_record("okx/api_v5_public_instruments__instType_SWAP.json", id).is_null();
    bool xperp = id.find("_UM_XPERP") != std::string::npos &&
                 !FakeExchange::okx_record("okx/api_v5_public_instruments__instType_FUTURES.json", id).is_null();
    if (!swap && !xperp) return okx_error("error_51001_instrument_does_not_exist.json");
    // Stays null when no ticker matches, which the is_number() test below turns into an error
    // reply. The symbol is built from the part before the first dash: "BTC-USDT-SWAP" looks for
    // "BTC_USDT".
    json rate;
    json tickers = FakeExchange::fixture_json("mexc/api_v1_contract_ticker.json");
    for (auto& t : tickers["data"])
      if (t.value("symbol", "") == id.substr(0, id.find('-')) + "_USDT") rate = t["fundingRate"];
    if (!rate.is_number()) return okx_error("error_51001_instrument_does_not_exist.json");
    // The recorded reply serves as a template: id, type and rate are replaced, and the other
    // fields keep the fixture's values. OKX sends numbers as text, hence num_text().
    json reply = FakeExchange::fixture_json("okx/api_v5_public_funding-rate__instId_NEBU-USDT-SWAP.json");
    json& row = reply["data"][0];
    row["instId"] = id;
    row["instType"] = swap ? "SWAP" : "FUTURES";
    row["fundingRate"] = common::num_text(rate.get<double>());
    return Reply::json_body(reply);
  };

  // A funded account without positions or history, in net mode.
  routes[key_of("GET", "/api/v5/account/config")].handler = [](const Request&) {
    return Reply::json_body(
        okx_envelope(json::array({json{{"acctLv", "2"}, {"posMode", "net_mode"}, {"uid", "44705892343619584"}}})));
  };
  routes[key_of("GET", "/api/v5/account/balance")].handler = [](const Request&) {
    auto row = [](const char* ccy) {
      return json{{"ccy", ccy},        {"availBal", "1000"}, {"availEq", "1000"},
                  {"cashBal", "1000"}, {"eq", "1000"},       {"upl", "0"}};
    };
    // The total is the sum of the two rows, 1000 USDT and 1000 USDC; keep them in step when
    // changing either.
    return Reply::json_body(
        okx_envelope(json::array({json{{"totalEq", "2000"}, {"details", json::array({row("USDT"), row("USDC")})}}})));
  };
  routes[key_of("GET", "/api/v5/account/positions")].handler = [](const Request&) {
    return Reply::json_body(okx_envelope(json::array()));
  };
  routes[key_of("GET", "/api/v5/account/positions-history")].handler = [](const Request&) {
    return Reply::json_body(okx_envelope(json::array()));
  };
  // Echoes the request's fields without storing them; a field left out comes back as "".
  routes[key_of("POST", "/api/v5/account/set-leverage")].handler = [](const Request& r) {
    json b = r.body_json();
    json row{{"instId", b.value("instId", "")},
             {"lever", b.value("lever", "")},
             {"mgnMode", b.value("mgnMode", "")},
             {"posSide", b.value("posSide", "")}};
    return Reply::json_body(okx_envelope(json::array({row})));
  };
  routes[key_of("POST", "/api/v5/trade/order")].handler = [this](const Request&) {
    json row{{"ordId", std::to_string(next_order_id++)},
             {"clOrdId", ""},
             {"tag", ""},
             {"sCode", "0"},
             {"sMsg", "Order placed"}};
    return Reply::json_body(okx_envelope(json::array({row})));
  };
  routes[key_of("POST", "/api/v5/trade/order-algo")].handler = [this](const Request&) {
    json row{{"algoId", std::to_string(next_order_id++)},
             {"clOrdId", ""},
             {"algoClOrdId", ""},
             {"sCode", "0"},
             {"sMsg", ""}};
    return Reply::json_body(okx_envelope(json::array({row})));
  };
  routes[key_of("POST", "/api/v5/trade/cancel-algos")].handler = [](const Request& r) {
    json rows = json::array();
    json b = r.body_json();
    // The request is a list of orders and gets one result row for each. A body that is not an
    // array, or does not parse, gives a success envelope with no rows.
    if (b.is_array())
      for (auto& item : b) rows.push_back(json{{"algoId", item.value("algoId", "")}, {"sCode", "0"}, {"sMsg", ""}});
    return Reply::json_body(okx_envelope(rows));
  };
}

// Checks key, then passphrase, then signature, so with several wrong the first of these decides
// the error code. Key and secrets come in as copies, so it needs no lock.
std::optional<Reply> FakeExchange::Impl::okx_auth_failure(const Request& r, const std::string& key,
                                                          const std::string& secret,
                                                          const std::string& passphrase) const {
  auto fail = [](const char* code, const char* msg) { return Reply::json_body({{"msg", msg}, {"code", code}}, 401); };
  if (r.header("OK-ACCESS-KEY") != key) return fail("50111", "Invalid OK-ACCESS-KEY");
  if (r.header("OK-ACCESS-PASSPHRASE") != passphrase) return fail("50105", "Invalid OK-ACCESS-PASSPHRASE");
  // OKX signs the path with its query, such as "/api/v5/account/balance?ccy=USDT". The query must
  // be the raw text as sent, since decoding would change the signed bytes; without one there is no
  // '?'.
  std::string target = r.path + (r.query.empty() ? "" : "?" + r.query);
  std::string text = r.header("OK-ACCESS-TIMESTAMP") + r.method + target + r.body;
  if (r.header("OK-ACCESS-SIGN") != hmac_sha256_base64(secret, text)) return fail("50113", "Invalid Sign");
  return std::nullopt;
}

// Consumes one planned fault for the path; call it with mu held. "*" is looked up just when the
// path has no plan of its own, and a plan whose queue has run out still counts as one.
std::optional<Fault> FakeExchange::Impl::take_fault(const std::string& path) {
  auto it = faults.find(path);
  if (it == faults.end()) it = faults.find("*");
  if (it == faults.end()) return std::nullopt;
  auto& plan = it->second;
  if (!plan.next.empty()) {
    Fault f = plan.next.front().first;
    // A count of 2 goes to 1 and stays, then to 0 and is removed, so the fault fires exactly twice
    // before the next entry takes over.
    if (--plan.next.front().second <= 0) plan.next.pop_front();
    return f;
  }
  if (plan.always) return plan.always_fault;
  return std::nullopt;
}

// Builds the reply for faults that are plain answers. serve() deals with drop and timeout itself,
// so neither reaches this switch from there.
Reply FakeExchange::Impl::fault_reply(Fault f) {
  switch (f) {
    case Fault::http500: return Reply{500, kError500};
    case Fault::html: return Reply{502, kHtmlPage, "text/html"};
    case Fault::broken_json: return Reply{200, kBrokenJson};
    case Fault::empty_data: return Reply{200, kEmptyData};
    default: return Reply{500, kError500};
  }
}

// Copies the route and the settings under mu, then works without the lock. So a handler may be
// slow or call back into the fake without blocking or deadlocking it, and a route replaced
// meanwhile does not affect this request.
Reply FakeExchange::Impl::answer(const Request& r) {
  Handler handler;
  Route route;
  bool found = false;
  bool sig = false, kraken_sig = false;
  std::string key, secret, kkey, ksecret;
  bool okx_sig = false;
  std::string okx_key_copy, okx_secret_copy, okx_pass_copy;
  {
    std::lock_guard lk(mu);
    auto it = routes.find(key_of(r.method, r.path));
    if (it != routes.end()) {
      route = it->second;
      found = true;
    } else {
      size_t best = 0;
      for (auto& [m, ph] : prefixes) {
        // The longest matching prefix wins. Starting from 0 with >= lets an empty prefix serve as
        // a catch-all.
        if (m == r.method && r.path.rfind(ph.first, 0) == 0 && ph.first.size() >= best) {
          best = ph.first.size();
          route.handler = ph.second;
          found = true;
        }
      }
    }
    sig = check_sig && r.path.rfind("/api/v1/private/", 0) == 0;
    key = sig_key;
    secret = sig_secret;
    kraken_sig = check_kraken_sig && is_kraken_signed(r.path);
    kkey = kraken_key;
    ksecret = kraken_secret;
    okx_sig = okx_check && (r.path.rfind("/api/v5/account/", 0) == 0 || r.path.rfind("/api/v5/trade/", 0) == 0);
    okx_key_copy = okx_key;
    okx_secret_copy = okx_secret;
    okx_pass_copy = okx_passphrase;
  }
  // An unknown route is answered before any signature check, so a mistyped path shows up as 404
  // and not as an authentication error.
  if (!found) return Reply::json_body({{"success", false}, {"code", 404}, {"message", "no such route: " + r.path}}, 404);

  if (sig) {
    if (r.header("ApiKey") != key)
      return Reply{200, FakeExchange::fixture_text("mexc/api_v1_private__error_401_not_logged_in.json")};
    // MEXC signs key, time and then the raw query for GET or the body otherwise. Key "k", time "5"
    // and query "symbol=X" give "k5symbol=X". Both failures answer with status 200 and an error
    // body.
    std::string signed_text = key + r.header("Request-Time") + (r.method == "GET" ? r.query : r.body);
    if (r.header("Signature") != hmac_sha256_hex(secret, signed_text))
      return Reply{200, FakeExchange::fixture_text("mexc/api_v1_private__error_602_signature.json")};
  }

  if (kraken_sig) {
    // The signed path leaves the first segment out: "/derivatives/api/v3/accounts" is signed as
    // "/api/v3/accounts". is_kraken_signed() has already matched the prefix.
    const std::string path = r.path.substr(std::string_view("/derivatives").size());
    const std::string post_data = r.method == "GET" ? r.query : r.body;
    if (r.header("APIKey") != kkey || r.header("Authent") != kraken_authent(ksecret, post_data, r.header("Nonce"), path))
      return Reply::json_body(
          {{"result", "error"}, {"serverTime", "2026-02-02T09:30:00.000Z"}, {"error", "authenticationError"}}, 401);
  }
  if (okx_sig)
    if (auto failure = okx_auth_failure(r, okx_key_copy, okx_secret_copy, okx_pass_copy)) return *failure;

  // A handler beats the variants, which is why add_fixture() clears it.
  if (route.handler) return route.handler(r);

  // Best fixture variant: every parameter present with its value; most parameters wins.
  auto params = parse_query(r.query);
  const Variant* best = nullptr;
  for (auto& v : route.variants) {
    // Extra request parameters do no harm. With variants for "", "a=1" and "a=1&b=2", the query
    // "a=1&c=3" gets the second one. On equal size the earlier variant stays.
    bool all = std::all_of(v.query.begin(), v.query.end(), [&](auto& kv) {
      return std::find(params.begin(), params.end(), kv) != params.end();
    });
    if (all && (!best || v.query.size() > best->query.size())) best = &v;
  }
  if (!best) return Reply::json_body({{"success", false}, {"code", 404}, {"message", "no fixture for this query"}}, 404);
  return best->reply;
}

void FakeExchange::Impl::serve(const httplib::Request& hreq, httplib::Response& hres) {
  Request r;
  r.method = hreq.method;
  r.path = hreq.path;
  // The query is taken from the raw target because signatures cover the undecoded text;
  // Request::param() decodes it when needed.
  if (size_t q = hreq.target.find('?'); q != std::string::npos) r.query = hreq.target.substr(q + 1);
  for (auto& [k, v] : hreq.headers) {
    // cpp-httplib puts these entries among the headers itself; the client did not send them, so
    // they stay out of the log.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    r.headers.emplace_back(k, v);
  }
  r.body = hreq.body;

  std::optional<Fault> fault;
  std::chrono::milliseconds hold_for{0};
  {
    std::lock_guard lk(mu);
    // Logging comes before the fault is acted on, so dropped and failed requests are counted too.
    // Doing both under one lock makes faults fall on requests in log order.
    log.push_back(r);
    fault = take_fault(r.path);
    hold_for = hold;
  }

  Reply rep;
  if (fault == Fault::drop) {
    shutdown_connection(hreq);
    // The client sees none of this, as its connection is already down. The close header keeps the
    // server from waiting for another request on it.
    hres.status = 500;
    hres.set_header("Connection", "close");
    return;
  }
  if (fault == Fault::timeout) {
    // Holds the request back and then answers it normally, so a client sees a timeout just when
    // its own limit is shorter than the hold time. Waiting releases mu, and shutdown ends it
    // early.
    std::unique_lock lk(mu);
    cv.wait_for(lk, hold_for, [&] { return stopping; });
  }
  if (fault && fault != Fault::timeout)
    rep = fault_reply(*fault);
  else
    rep = answer(r);

  hres.status = rep.status;
  for (auto& [k, v] : rep.headers) hres.set_header(k, v);
  // A plain reply goes out in one go; a piece size or a stall point needs the content provider
  // below.
  if (rep.piece == 0 && !rep.stall_after) {
    hres.set_content(rep.body, rep.content_type);
    return;
  }
  // cpp-httplib calls the provider after this function has returned, so the body must live on in
  // shared ownership and the settings are captured by value.
  auto body = std::make_shared<const std::string>(std::move(rep.body));
  const size_t piece = rep.piece ? rep.piece : body->size();
  const auto pause = rep.pause;
  const auto stall_after = rep.stall_after;
  // Announces the full length, so a stalled body reads as cut short. The server calls the provider
  // with a growing offset: 10 bytes in pieces of 4 go out as 4, 4, 2. With a stall after 6 it
  // sends 4, then 2, then waits and gives up.
  hres.set_content_provider(body->size(), rep.content_type,
                            [this, body, piece, pause, stall_after, hold_for](size_t offset, size_t, httplib::DataSink& sink) {
                              std::unique_lock lk(mu);
                              if (stopping) return false;
                              if (stall_after && offset >= *stall_after) {
                                cv.wait_for(lk, hold_for, [&] { return stopping; });
                                return false;  // drops the connection with the body unfinished
                              }
                              // The write can block on a slow client, so mu is let go; otherwise
                              // every other request would wait with it.
                              lk.unlock();
                              size_t n = std::min(piece, body->size() - offset);
                              // Shortens the piece to end exactly at the stall point. The test
                              // above guarantees that offset is below it, so the subtraction
                              // cannot wrap.
                              if (stall_after) n = std::min(n, *stall_after - offset);
                              if (!sink.write(body->data() + offset, n)) return false;
                              lk.lock();
                              // Serves as the pause between pieces, but ends at once when the
                              // destructor sets stopping.
                              cv.wait_for(lk, pause, [&] { return stopping; });
                              return !stopping;
                            });
}

// The order matters: routes first, then the handlers, then the port, then the thread. A failed
// bind throws before a thread exists, so nothing needs joining.
FakeExchange::FakeExchange() : impl_(std::make_unique<Impl>()) {
  // Writing to a connection the client has closed must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->install_defaults();

  // One catch-all pattern per method sends everything to serve(); routing happens in answer(), so
  // tests can change routes while the server runs.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->svr.Get(".*", h);
  impl_->svr.Post(".*", h);
  impl_->svr.Put(".*", h);
  impl_->svr.Delete(".*", h);
  impl_->svr.Patch(".*", h);
  // A kept-alive connection occupies a server thread while idle; a short limit frees it soon.
  impl_->svr.set_keep_alive_timeout(1);

  impl_->port = impl_->svr.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake exchange: cannot bind a loopback port");
  // The socket already listens, so requests made before the thread runs simply queue.
  impl_->thread = std::thread([this] { impl_->svr.listen_after_bind(); });
  // stop() before the loop runs would be lost and the destructor would wait forever.
  for (int i = 0; i < 5000 && !impl_->svr.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under mu so that a waiter between its test and its sleep cannot miss the
// notification. The join comes last, because server threads use impl_ until they end.
FakeExchange::~FakeExchange() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Needs no lock, as the port is set once in the constructor.
std::string FakeExchange::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
int FakeExchange::port() const { return impl_->port; }

// Replaces whatever the method and path had, fixture variants included. A request already past the
// lookup finishes with its own copy of the old route.
void FakeExchange::route(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard lk(impl_->mu);
  Route r;
  r.handler = std::move(h);
  impl_->routes[key_of(method, path)] = std::move(r);
}

void FakeExchange::route_prefix(const std::string& method, const std::string& prefix, Handler h) {
  std::lock_guard lk(impl_->mu);
  // A known pair is replaced in place, so each method and prefix has one handler and a test can
  // override a default.
  for (auto& [m, ph] : impl_->prefixes) {
    if (m == method && ph.first == prefix) {
      ph.second = std::move(h);
      return;
    }
  }
  impl_->prefixes.push_back({method, {prefix, std::move(h)}});
}

// Leaves a single variant without a query, so every query gets this reply. More specific ones can
// be put beside it with add_fixture().
void FakeExchange::reply(const std::string& method, const std::string& path, Reply r) {
  std::lock_guard lk(impl_->mu);
  Route route;
  route.variants.push_back(Variant{{}, std::move(r)});
  impl_->routes[key_of(method, path)] = std::move(route);
}

void FakeExchange::reply(const std::string& method, const std::string& path, int status, std::string body,
                         std::string content_type) {
  reply(method, path, Reply(status, std::move(body), std::move(content_type)));
}

void FakeExchange::reply_json(const std::string& method, const std::string& path, const json& body, int status) {
  reply(method, path, Reply::json_body(body, status));
}

// Adds to the route's variants instead of replacing them. On a path served by a handler, the
// handler goes away, so queries that match none of the variants then get a 404.
void FakeExchange::add_fixture(const std::string& method, const std::string& path, const std::string& file,
                               const std::string& query, int status) {
  Variant v;
  v.query = parse_query(query);
  v.reply.status = status;
  // Read before mu is taken and the route is touched, so a missing fixture throws with the routes
  // unchanged.
  v.reply.body = fixture_text(file);
  std::lock_guard lk(impl_->mu);
  Route& r = impl_->routes[key_of(method, path)];
  r.handler = nullptr;
  // The same query again replaces its earlier answer.
  auto same = std::find_if(r.variants.begin(), r.variants.end(), [&](auto& x) { return x.query == v.query; });
  if (same != r.variants.end())
    *same = std::move(v);
  else
    r.variants.push_back(std::move(v));
}

// Brings the default routes back and drops the test's own. Planned faults, the log, the hold time
// and the signature checks stay as they are.
void FakeExchange::reset_routes() {
  std::lock_guard lk(impl_->mu);
  impl_->install_defaults();
}

// Appends to the path's queue, or to that of "*" for paths without a plan. Two http500 and then
// one html give 500, 500, the HTML page, and after that normal answers.
void FakeExchange::fail_next(const std::string& path, int n, Fault f) {
  // A zero count must not be queued: take_fault() hands the fault out before it counts down, so it
  // would still fire once.
  if (n <= 0) return;
  std::lock_guard lk(impl_->mu);
  impl_->faults[path].next.emplace_back(f, n);
}

// Lasts until clear_faults(). Faults queued by fail_next() still go first, and a second call
// replaces the standing fault.
void FakeExchange::fail_all(const std::string& path, Fault f) {
  std::lock_guard lk(impl_->mu);
  auto& plan = impl_->faults[path];
  plan.always = true;
  plan.always_fault = f;
}

void FakeExchange::clear_faults() {
  std::lock_guard lk(impl_->mu);
  impl_->faults.clear();
}

// Takes effect for requests that arrive later; those already held keep the time they copied.
void FakeExchange::set_hold_time(std::chrono::milliseconds d) {
  std::lock_guard lk(impl_->mu);
  impl_->hold = d;
}

std::chrono::milliseconds FakeExchange::hold_time() const {
  std::lock_guard lk(impl_->mu);
  return impl_->hold;
}

// Turns on the check for paths under /api/v1/private/. The other two exchanges have their own
// switches, and reset_routes() does not turn any of them off.
void FakeExchange::require_signature(const std::string& api_key, const std::string& api_secret) {
  std::lock_guard lk(impl_->mu);
  impl_->check_sig = true;
  impl_->sig_key = api_key;
  impl_->sig_secret = api_secret;
}

// Takes the secret in base64, since kraken_authent() decodes it for each check.
void FakeExchange::require_kraken_signature(const std::string& api_key, const std::string& api_secret_base64) {
  std::lock_guard lk(impl_->mu);
  impl_->check_kraken_sig = true;
  impl_->kraken_key = api_key;
  impl_->kraken_secret = api_secret_base64;
}

void FakeExchange::require_okx_signature(const std::string& api_key, const std::string& api_secret,
                                         const std::string& passphrase) {
  std::lock_guard lk(impl_->mu);
  impl_->okx_check = true;
  impl_->okx_key = api_key;
  impl_->okx_secret = api_secret;
  impl_->okx_passphrase = passphrase;
}

// Returns copies, so a test can look through them while the server goes on logging.
std::vector<Request> FakeExchange::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log;
}

std::vector<Request> FakeExchange::requests(const std::string& path) const {
  std::lock_guard lk(impl_->mu);
  std::vector<Request> out;
  for (auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

// Takes no lock here because requests() does; mu is not recursive, so locking it twice would
// deadlock.
size_t FakeExchange::count(const std::string& path) const { return requests(path).size(); }

size_t FakeExchange::total() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log.size();
}

void FakeExchange::clear_requests() {
  std::lock_guard lk(impl_->mu);
  impl_->log.clear();
}

// Reads a fixture once and keeps it for the whole process, shared by all instances, so a file
// changed during a run is not seen. It has a mutex of its own because it is called both with the
// instance's mu held and without it. A missing file throws.
std::string FakeExchange::fixture_text(const std::string& file) {
  static std::mutex cache_mu;
  static std::map<std::string, std::string> cache;
  {
    std::lock_guard lk(cache_mu);
    if (auto it = cache.find(file); it != cache.end()) return it->second;
  }
  // Read outside the lock. Two threads may both load a file the first time; they store the same
  // text, so the second write does no harm.
  auto text = common::read_file(fs::path(HALVO_FIXTURES_DIR) / file);
  if (!text) throw std::runtime_error("missing fixture " + file);
  std::lock_guard lk(cache_mu);
  cache[file] = *text;
  return *text;
}

// Parses anew for each call, so the caller owns the result and may change it, as the history and
// funding handlers do. Malformed text throws.
json FakeExchange::fixture_json(const std::string& file) { return json::parse(fixture_text(file)); }

json FakeExchange::mexc_contract(const std::string& symbol) {
  json all = fixture_json("mexc/api_v1_contract_detail.json");
  for (auto& c : all["data"])
    if (c.value("symbol", "") == symbol) return c;
  // Becomes a JSON null, which callers test with is_null() to send their "does not exist" error;
  // okx_record() works the same way.
  return nullptr;
}

json FakeExchange::okx_record(const std::string& file, const std::string& inst_id) {
  json all = fixture_json(file);
  for (auto& rec : all["data"])
    if (rec.value("instId", "") == inst_id) return rec;
  return nullptr;
}

}  // namespace fakes
