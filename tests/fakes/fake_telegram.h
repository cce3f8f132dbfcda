#pragma once
// A loopback server that speaks the Telegram Bot API's sendMessage, for the notifier's tests.
//
// It listens on 127.0.0.1 on a free port (plain HTTP, or HTTPS with a freshly made
// self-signed certificate that no client trusts), records every request, and answers from
// the fixture files: 200 by default, or the 400/401/403/429 replies when told to.
//
//   fakes::FakeTelegram tg;
//   bot::E().TELEGRAM_BASE_URL = tg.base_url();
//   tg.answer_next(1, fakes::TgAnswer::chat_not_found);
//   ... code under test ...
//   EXPECT_EQ(tg.texts().size(), 1u);
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakes {

// One request as received.
struct TelegramRequest {
  std::string method;
  std::string path;          // decoded, e.g. "/bot123:ABC/sendMessage"
  std::string token;         // the token part of the path; "" for other paths
  std::string content_type;
  std::string body;          // raw
  // Form fields in body order (application/x-www-form-urlencoded, decoded), or the members
  // of a JSON object body (texts as is, other values as JSON text).
  std::vector<std::pair<std::string, std::string>> fields;

  // Value of a field; "" when absent.
  std::string field(std::string_view name) const;
  std::vector<std::string> field_names() const;
};

enum class TgAnswer {
  ok,                 // 200, sendMessage_200_ok.json
  cant_parse,         // 400, sendMessage_400_cant_parse_entities.json
  chat_not_found,     // 400, sendMessage_400_chat_not_found.json
  unauthorized,       // 401, sendMessage_401_unauthorized.json
  bot_blocked,        // 403, sendMessage_403_bot_blocked.json
  too_many_requests,  // 429 with "Retry-After: 7", sendMessage_429_retry_after.json
  error_page,         // 502 HTML page from a proxy that quotes the request line (token included)
  hold,               // no answer for hold_time(), then 200
};

class FakeTelegram {
 public:
  enum class Tls { off, self_signed };
  explicit FakeTelegram(Tls tls = Tls::off);
  ~FakeTelegram();
  FakeTelegram(const FakeTelegram&) = delete;
  FakeTelegram& operator=(const FakeTelegram&) = delete;

  // "http://127.0.0.1:<port>" ("https://..." with TLS), no trailing slash.
  std::string base_url() const;
  int port() const;

  // The next n sendMessage requests get `a`; later ones the standing answer.
  void answer_next(int n, TgAnswer a);
  // The standing answer (ok at start).
  void answer_all(TgAnswer a);
  // How long `hold` keeps a request waiting (default 2 s); cut short by the destructor.
  void set_hold_time(std::chrono::milliseconds d);

  std::vector<TelegramRequest> requests() const;
  // The `text` field of every sendMessage request, in arrival order.
  std::vector<std::string> texts() const;
  size_t count() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes
