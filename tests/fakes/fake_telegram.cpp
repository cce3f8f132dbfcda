/*
 * Runs an httplib server on a background thread and plays the part of the Bot API's sendMessage. A
 * request is parsed into fields and logged first, then answered with the next queued answer, or
 * with the standing one when the queue is empty. Requests to other GET and POST paths are logged
 * too and get a 404. Handler threads and the test thread meet in Impl, whose mutex guards the log,
 * the answers, the hold time and the stop flag. Routes are registered and the port bound before
 * the thread starts, and the destructor wakes held requests before it stops and joins the server.
 */
#include "fakes/fake_telegram.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/json.h"

namespace fakes {

namespace {

std::string fixture(const std::string& name) {
  std::string path = std::string(HALVO_FIXTURES_DIR) + "/telegram/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives -1 for a character that is no hex digit, which form_decode takes as the sign of a broken
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value, so "a%2Bb+c" becomes "a+b c". An escape that is cut short or has a
// bad digit, such as "%4" or "%zz", is copied through unchanged.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // The two digits make one raw byte: "%C3" gives 12 * 16 + 3 = 195. Multi-byte UTF-8
      // characters therefore come back together byte by byte.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A JSON body that does not parse, or whose top level is not an object, gives an empty list. Any
// content type without "application/json" in it is read as form data.
std::vector<std::pair<std::string, std::string>> parse_fields(const std::string& content_type,
                                                              const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  if (content_type.find("application/json") != std::string::npos) {
    auto j = common::parse_json(body);
    if (j && j->is_object())
      for (auto& [k, v] : j->items()) out.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
    return out;
  }
  std::size_t pos = 0;
  // An empty body has no fields, while a trailing '&' leaves pos equal to the size and adds one
  // last field with an empty name and value.
  while (pos <= body.size() && !body.empty()) {
    std::size_t amp = body.find('&', pos);
    // For "a=1&b=2" the first round finds amp = 3 and takes "a=1"; pos then moves to 4, the start
    // of "b=2".
    std::string_view pair = std::string_view(body).substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded '&' or '=' stays inside its value. Only the
    // first '=' separates; a pair without one is a name with an empty value.
    out.emplace_back(form_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

// A throw-away certificate for 127.0.0.1, signed by itself.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The validity runs from one hour ago to 24 hours ahead, in seconds relative to now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    // This pointer belongs to the certificate, so adding the entry changes the certificate itself
    // and nothing has to be freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    // Signing has to come last, because the signature covers the fields set above. The result is 0
    // on failure.
    if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error("cannot sign the test certificate");
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

}  // namespace

std::string TelegramRequest::field(std::string_view name) const {
  // The first match wins when a field was sent twice.
  for (auto& [k, v] : fields)
    if (k == name) return v;
  return {};
}

std::vector<std::string> TelegramRequest::field_names() const {
  std::vector<std::string> out;
  for (auto& f : fields) out.push_back(f.first);
  return out;
}

struct FakeTelegram::Impl {
  // Declared before srv, so that on destruction the server goes first and the certificate and key
  // it was built from go after it.
  std::unique_ptr<SelfSigned> tls;
  std::unique_ptr<httplib::Server> srv;
  std::thread thread;
  int port = 0;
  bool https = false;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::vector<TelegramRequest> reqs;
  std::vector<TgAnswer> queued;  // answers for the next requests, front first
  TgAnswer standing = TgAnswer::ok;
  std::chrono::milliseconds hold{2000};

  // Uses up one queued answer per call; the standing answer is never used up.
  TgAnswer next_answer() {
    std::lock_guard lk(mu);
    if (!queued.empty()) {
      TgAnswer a = queued.front();
      queued.erase(queued.begin());
      return a;
    }
    return standing;
  }

  void record(const httplib::Request& req, const std::string& token, const std::string& body) {
    TelegramRequest r;
    r.method = req.method;
    r.path = req.path;
    r.token = token;
    r.content_type = req.get_header_value("Content-Type");
    r.body = body;
    // Parsing happens before the lock is taken, which leaves only the push under the mutex.
    r.fields = parse_fields(r.content_type, r.body);
    std::lock_guard lk(mu);
    reqs.push_back(std::move(r));
  }

  void send_message(const httplib::Request& req, httplib::Response& res, const std::string& body) {
    // Logging comes before the answer is chosen, so a test can already see a request that is still
    // being held. The first capture group of the route is the token.
    record(req, req.matches.size() > 1 ? req.matches[1].str() : std::string(), body);
    TgAnswer a = next_answer();
    auto json_reply = [&](int status, const char* file) {
      res.status = status;
      res.set_content(fixture(file), "application/json");
    };
    switch (a) {
      case TgAnswer::ok: json_reply(200, "sendMessage_200_ok.json"); break;
      case TgAnswer::cant_parse: json_reply(400, "sendMessage_400_cant_parse_entities.json"); break;
      case TgAnswer::chat_not_found: json_reply(400, "sendMessage_400_chat_not_found.json"); break;
      case TgAnswer::unauthorized: json_reply(401, "sendMessage_401_unauthorized.json"); break;
      case TgAnswer::bot_blocked: json_reply(403, "sendMessage_403_bot_blocked.json"); break;
      case TgAnswer::too_many_requests:
        json_reply(429, "sendMessage_429_retry_after.json");
        res.set_header("Retry-After", "7");
        break;
      case TgAnswer::error_page:
        res.status = 502;
        res.set_content("<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1>"
                        "<p>The proxy could not forward " + req.method + " " + req.target + "</p></body></html>",
                        "text/html");
        break;
      case TgAnswer::hold: {
        std::unique_lock lk(mu);
        // Waiting releases the mutex, so other requests and the test's own calls go on meanwhile.
        // The predicate ends the wait at once when stopping is already set, and ignores spurious
        // wake-ups.
        cv.wait_for(lk, hold, [&] { return stopping; });
        lk.unlock();
        json_reply(200, "sendMessage_200_ok.json");
        break;
      }
    }
  }
};

FakeTelegram::FakeTelegram(Tls tls) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  if (tls == Tls::self_signed) {
    m.tls = std::make_unique<SelfSigned>();
    m.srv = std::make_unique<httplib::SSLServer>(m.tls->cert, m.tls->key);
    m.https = true;
  } else {
    m.srv = std::make_unique<httplib::Server>();
  }
  // The body is read here: the server's own form parsing refuses bodies over 8 KiB, which
  // the real API takes.
  auto send_post = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::string body;
    read([&](const char* data, size_t n) {
      body.append(data, n);
      // Returning true asks httplib for the next chunk; false would abort the read.
      return true;
    });
    impl_->send_message(req, res, body);
  };
  auto send_get = [this](const httplib::Request& req, httplib::Response& res) { impl_->send_message(req, res, ""); };
  auto other = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->record(req, "", req.body);
    res.status = 404;
    res.set_content(R"({"ok":false,"error_code":404,"description":"Not Found"})", "application/json");
  };
  const char* route = R"(/bot([^/]*)/sendMessage)";
  m.srv->Post(route, send_post);
  // Among the GET handlers the first registered match wins, so this one has to come before the
  // ".*" route.
  m.srv->Get(route, send_get);
  m.srv->Post(".*", other);
  m.srv->Get(".*", other);
  // Binding here, not on the thread, makes the port known before the constructor returns.
  m.port = m.srv->bind_to_any_port("127.0.0.1");
  if (m.port <= 0) throw std::runtime_error("fake Telegram cannot bind a port");
  // The reference stays valid because Impl lives on the heap and the destructor joins this thread
  // before freeing it.
  m.thread = std::thread([&m] { m.srv->listen_after_bind(); });
  // A stop() that comes before the listener runs is lost, so wait until it does.
  for (int i = 0; i < 5000 && !m.srv->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeTelegram::~FakeTelegram() {
  {
    std::lock_guard lk(impl_->mu);
    // Set under the mutex, so a handler cannot miss the change between testing the flag and going
    // to sleep.
    impl_->stopping = true;
  }
  // Held handlers are woken before the join, which would otherwise last until their hold time ran
  // out.
  impl_->cv.notify_all();
  impl_->srv->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeTelegram::base_url() const {
  return std::string(impl_->https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

int FakeTelegram::port() const { return impl_->port; }

// Adds behind answers that are already queued; an n of zero or less adds nothing.
void FakeTelegram::answer_next(int n, TgAnswer a) {
  std::lock_guard lk(impl_->mu);
  for (int i = 0; i < n; ++i) impl_->queued.push_back(a);
}

void FakeTelegram::answer_all(TgAnswer a) {
  std::lock_guard lk(impl_->mu);
  // Left-over queued answers are dropped as well, so a test that wants both calls answer_all first
  // and answer_next after it.
  impl_->queued.clear();
  impl_->standing = a;
}

void FakeTelegram::set_hold_time(std::chrono::milliseconds d) {
  std::lock_guard lk(impl_->mu);
  // Applies to requests that start waiting from now on; one already held keeps the time it began
  // with.
  impl_->hold = d;
}

std::vector<TelegramRequest> FakeTelegram::requests() const {
  std::lock_guard lk(impl_->mu);
  // Returns a copy made under the lock, which later requests do not change.
  return impl_->reqs;
}

std::vector<std::string> FakeTelegram::texts() const {
  std::lock_guard lk(impl_->mu);
  std::vector<std::string> out;
  // Picks the sendMessage requests by the end of their path, 12 being the length of
  // "/sendMessage". The size test comes first because the unsigned subtraction would wrap on a
  // shorter path. A request without a text field adds "".
  for (auto& r : impl_->reqs)
    if (r.path.size() >= 12 && r.path.compare(r.path.size() - 12, 12, "/sendMessage") == 0)
      out.push_back(r.field("text"));
  return out;
}

size_t FakeTelegram::count() const {
  std::lock_guard lk(impl_->mu);
  // Counts the requests answered with 404 too, so it can exceed texts().size().
  return impl_->reqs.size();
}

void FakeTelegram::clear() {
  std::lock_guard lk(impl_->mu);
  // Only the log is emptied; queued answers, the standing answer and the hold time stay as they
  // are.
  impl_->reqs.clear();
}

}  // namespace fakes
