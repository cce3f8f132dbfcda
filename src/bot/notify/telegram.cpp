/*
 * Formats trading events as Telegram HTML messages and posts them to the Bot API through libcurl.
 * The builders in tg only produce text plus the name of a flag; notify() asks that flag through
 * _tg() and passes the text to send_telegram(), which reads the settings, cuts the text with
 * split_message() and posts the parts in order until one fails. split_message() turns the text
 * into lexemes and feeds them line by line to the Splitter. send_telegram_checked() skips flags
 * and splitting but shares post_raw(), and both senders run failure text through strip_token().
 * Calls share the time-out and the one-time curl initialisation.
 */
#include "bot/notify/telegram.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/rest.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/threads.h"
#include "common/utf8.h"

namespace bot {

namespace {

using common::fixed;
using common::signed_fixed;

// Read by post_raw() for each request, so a new value counts from the next request on. Atomic
// because senders may run on several threads.
std::atomic<long> g_timeout_ms{5000};

// UTF-16 units of a UTF-8 text: characters beyond the basic plane count two.
std::size_t utf16_len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    // The length announced by the first byte is clamped to what is left, so a text cut inside its
    // last character is not read past its end.
    std::size_t k = std::min(common::utf8_seq_len(static_cast<unsigned char>(s[i])), s.size() - i);
    // Only four-byte sequences lie beyond the basic plane and need a surrogate pair: "a🚀" is five
    // bytes and gives 1 + 2 = 3 units.
    n += k == 4 ? 2 : 1;
    i += k;
  }
  return n;
}

// The first `n` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Steps over whole sequences, so the cut never falls inside a character: n = 2 on "é€x" stops
  // after 2 + 3 = 5 bytes. The result is a view into `s` and lives no longer than it.
  for (std::size_t c = 0; c < n && i < s.size(); ++c)
    i += std::min(common::utf8_seq_len(static_cast<unsigned char>(s[i])), s.size() - i);
  return s.substr(0, i);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // An empty search text is found at every position, so the loop below would insert `with` without
  // end.
  if (what.empty()) return;
  // The search goes on behind the inserted text, so a replacement that contains `what` is not
  // replaced again.
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
}

// ---- splitting ----

struct Lexeme {
  // Only open and close change the tag stack. Entities, self-closing tags and a "<" that starts no
  // tag are kept as text.
  enum Kind { text, open, close, newline } kind = text;
  // Views the tokenized text, which has to outlive the lexemes.
  std::string_view s;
  std::string name;  // tag name, lower case
  // UTF-16 length of `s`, counted once here because the Splitter adds it up repeatedly.
  std::size_t units = 0;
};

// Reads tag[1] unchecked, so `tag` must be at least "<>", which tokenize() ensures. The name ends
// at the first character that is no letter or digit: an "<a href=...>" gives "a", "</B>" gives
// "b", "<!-- x -->" gives an empty name.
std::string tag_name(std::string_view tag) {
  std::size_t i = tag[1] == '/' ? 2 : 1;
  std::string name;
  for (; i < tag.size() && std::isalnum(static_cast<unsigned char>(tag[i])); ++i)
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(tag[i])));
  return name;
}

// Cuts the text into pieces that may not be divided further. The lexemes cover the text without
// gaps, so joining their `s` gives the input back; the Splitter relies on this when it copies
// them.
std::vector<Lexeme> tokenize(std::string_view t) {
  std::vector<Lexeme> out;
  for (std::size_t i = 0; i < t.size();) {
    Lexeme p;
    char c = t[i];
    std::size_t len = 1;
    if (c == '\n') {
      p.kind = Lexeme::newline;
    } else if (c == '<') {
      std::size_t end = t.find('>', i);
      // A "<" with no ">" behind it stays a text lexeme of one character.
      if (end != std::string_view::npos) {
        // Set before the kind is decided, so a tag that ends up as text, such as "<br/>", is still
        // one piece and cannot be cut in the middle.
        len = end - i + 1;
        std::string_view tag = t.substr(i, len);
        std::string name = tag_name(tag);
        // A self-closing tag leaves nothing open, so it must not reach the tag stack. The name is
        // tested first because for "<>" the character before the ">" is the "<" itself.
        if (!name.empty() && tag[len - 2] != '/') {
          p.kind = tag[1] == '/' ? Lexeme::close : Lexeme::open;
          p.name = std::move(name);
        }
      }
    } else if (c == '&') {
      // Accepts up to ten letters, digits or "#" between "&" and ";". For "&amp;" j stops four
      // characters on, at the ";", and len becomes 5. Anything else leaves the "&" as a single
      // character.
      std::size_t j = i + 1;
      while (j < t.size() && j - i <= 10 && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '#')) ++j;
      if (j < t.size() && t[j] == ';' && j > i + 1) len = j - i + 1;
    } else {
      len = std::min(common::utf8_seq_len(static_cast<unsigned char>(c)), t.size() - i);
    }
    p.s = t.substr(i, len);
    // Counts the raw markup: "<b>" is 3 units and "&amp;" is 5.
    p.units = utf16_len(p.s);
    out.push_back(std::move(p));
    i += len;
  }
  return out;
}

// Open elements at a point of the text, outermost first.
struct OpenTag {
  // Used to match the closing tag and to write one at the end of a part.
  std::string name;
  // The whole opening tag, so that attributes such as a link's target come back when the next part
  // reopens it. A view into the text being split.
  std::string_view open_text;
};
using TagStack = std::vector<OpenTag>;

// Updates the stack with one lexeme. Text leaves it alone, and so does a closing tag that matches
// nothing open.
void apply(TagStack& st, const Lexeme& p) {
  if (p.kind == Lexeme::open) {
    st.push_back({p.name, p.s});
  } else if (p.kind == Lexeme::close) {
    // Looks from the innermost element outwards, so of two nested tags with one name the inner one
    // is closed.
    for (auto it = st.rbegin(); it != st.rend(); ++it) {
      if (it->name == p.name) {
        // A reverse iterator's base() points one behind its element, hence the std::next. Just
        // this element goes: closing "b" on the stack b, i leaves i open.
        st.erase(std::next(it).base());
        break;
      }
    }
  }
}

// What flush() will append for this stack: b and code give 4 + 7 = 11 units. The Splitter keeps
// this much room free before it accepts text.
std::size_t closing_units(const TagStack& st) {
  std::size_t n = 0;
  for (auto& t : st) n += t.name.size() + 3;  // "</" name ">"
  return n;
}

// Builds the parts one line at a time. Between calls cur_ starts with the tags that were open at
// the last cut, len_ is its length without the closing tags still to come, and stack_ holds what
// is open at its end. Call line() for each line in order, then finish() once.
class Splitter {
 public:
  explicit Splitter(std::size_t limit) : limit_(limit) { start(); }

  // Tries the line in the current part, then in a fresh one, and cuts inside it only when a fresh
  // part cannot hold it either.
  void line(const std::vector<Lexeme>& lexemes) {
    std::size_t units = 0;
    // Worked out on a copy, because a line that does not fit must leave stack_ as it was for
    // flush().
    TagStack after = stack_;
    for (auto& p : lexemes) {
      units += p.units;
      apply(after, p);
    }
    // With limit 10, "<b>ab" needs 5 + 4 for "</b>" = 9 and fits, leaving len_ at 5. The next line
    // "cd</b>" needs 1 + 6 + 0 = 7, and 5 + 7 is too much. So "<b>ab</b>" is flushed, the new part
    // starts with "<b>" (3), and 3 + 6 = 9 fits: "<b>cd</b>".
    std::size_t need = (has_content_ ? 1 : 0) + units + closing_units(after);
    if (len_ + need <= limit_) {
      if (has_content_) cur_ += '\n';
      for (auto& p : lexemes) cur_ += p.s;
      // The closing tags were reserved for the test only and are not in cur_ yet. This has to come
      // before `after` is moved away.
      len_ += need - closing_units(after);
      stack_ = std::move(after);
      has_content_ = true;
      return;
    }
    // The part boundary takes the place of the line break. flush() clears has_content_, so the
    // repeated call cannot come back here and the recursion is one level deep.
    if (has_content_) {
      flush();
      line(lexemes);
      return;
    }
    // Longer than a whole part: cut between lexemes.
    for (auto& p : lexemes) {
      TagStack a = stack_;
      apply(a, p);
      // Asking has_content_ first means that each part takes at least one lexeme; without it a
      // lexeme too wide for the room left would flush forever.
      if (has_content_ && len_ + p.units + closing_units(a) > limit_) {
        flush();
        a = stack_;
        apply(a, p);
      }
      cur_ += p.s;
      len_ += p.units;
      stack_ = std::move(a);
      has_content_ = true;
    }
  }

  // Closes the last part, which flush() has not seen yet, and moves the list out, so the object is
  // spent afterwards.
  std::vector<std::string> finish() {
    flush();
    return std::move(parts_);
  }

 private:
  // Begins a part by reopening the elements still on stack_, outermost first, and counts their
  // tags towards the limit.
  void start() {
    cur_.clear();
    len_ = 0;
    for (auto& t : stack_) {
      cur_ += t.open_text;
      len_ += utf16_len(t.open_text);
    }
    // Reopened tags are not content: the first line behind them gets no line break in front.
    has_content_ = false;
  }
  void flush() {
    // Closes the innermost element first so the part is properly nested by itself. stack_ is left
    // alone, since start() reopens the same elements.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) cur_ += "</" + it->name + ">";
    parts_.push_back(std::move(cur_));
    start();
  }

  std::size_t limit_;
  std::vector<std::string> parts_;
  std::string cur_;
  std::size_t len_ = 0;
  TagStack stack_;
  bool has_content_ = false;
};

// ---- transport ----

std::once_flag g_curl_once;

struct Body {
  std::string data;
};

size_t on_body(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* b = static_cast<Body*>(user);
  // With 65000 bytes held and 16384 arriving, the 536 that still fit are kept.
  size_t n = size * nmemb;
  // An error page is only quoted in part; the rest is read and dropped.
  if (b->data.size() < 65536) b->data.append(ptr, std::min(n, 65536 - b->data.size()));
  // libcurl takes any other count as a write error and would abort the transfer, so dropped bytes
  // are reported as handled too.
  return n;
}

// Why a non-2xx answer failed: the Bot API's description, else the start of the body (an
// error page may quote the request line, so the token goes before anything is cut).
std::string http_failure(long status, const std::string& raw_body, std::string_view token) {
  std::string body = redact_secret(raw_body, token);
  std::string why;
  if (auto j = common::parse_json(body); j && j->is_object()) {
    auto it = j->find("description");
    if (it != j->end() && it->is_string()) why = it->get<std::string>();
  }
  if (why.empty()) {
    // Control characters become blanks so that a page of several lines stays on one log line.
    why = std::string(first_chars(body, 200));
    for (char& c : why)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    auto b = why.find_first_not_of(' ');
    // Trims both ends; a body of blanks alone gives an empty reason, and the result is then just
    // "HTTP 502" or the like.
    why = b == std::string::npos ? std::string() : why.substr(b, why.find_last_not_of(' ') - b + 1);
  }
  return "HTTP " + std::to_string(status) + (why.empty() ? "" : ": " + why);
}

// Cancels the send once the caller's owner asks to stop.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero result makes libcurl abort the transfer, which post_raw() then reports as an answer
  // not received.
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Either `received` is true and status and body count, or it is false, status is 0 and `error`
// says why.
struct RawPost {
  bool received = false;  // an HTTP answer arrived (any status)
  long status = 0;
  std::string body;   // at most 64 KiB of it
  std::string error;  // why nothing arrived
};

// One sendMessage POST, as it went.
RawPost post_raw(const std::string& url, const std::string& form) {
  RawPost out;
  // Global initialisation has to come before the first handle, and call_once keeps two first
  // senders on different threads from doing it together.
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // A named local because the progress callback gets its address; it must live until the transfer
  // is over.
  const std::stop_token stop = common::current_stop_token();
  // A stop asked for earlier ends here, before a connection is made.
  if (stop.stop_requested()) {
    out.error = "cancelled: stopping";
    return out;
  }
  CURL* h = curl_easy_init();
  if (!h) {
    out.error = "cannot create an HTTP handle";
    return out;
  }
  // libcurl writes into this buffer during the transfer. Empty at first, so the test on err[0]
  // below can tell whether a detailed text came.
  char err[CURL_ERROR_SIZE] = {0};
  Body body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps the pointer and makes no copy, so `form` has to stay unchanged until the
  // transfer has ended.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  // Limits the whole transfer, connecting included.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_timeout_ms.load());
  // Keeps libcurl from using signals for its time-outs, which would not work with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate carries the host's name; the line above demands a
  // trusted issuer.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#if LIBCURL_VERSION_NUM >= 0x075500
  // The base URL is a setting, so the schemes are narrowed to these two. Older libraries know only
  // the bit mask in the other branch.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // A token without a stop source can never ask for a stop, so the callback is left out.
  if (stop.stop_possible()) {
    // libcurl calls the progress function only when NOPROGRESS is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  }
  CURLcode rc = curl_easy_perform(h);
  // Has to come before the cleanup, which frees the handle that holds the status.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(h);

  if (rc != CURLE_OK) {
    // The buffer's text is the more detailed one; the general text for the code serves when it
    // stayed empty.
    std::string text = err[0] ? std::string(err) : std::string(curl_easy_strerror(rc));
    // Marked so the warning can tell an intercepted TLS connection from other failures.
    if (rc == CURLE_PEER_FAILED_VERIFICATION) text = "CERTIFICATE_VERIFY_FAILED: " + text;
    out.error = std::move(text);
    // A transfer can break after the status line arrived. Without a complete answer that status
    // must not pass for one.
    out.status = 0;
    return out;
  }
  out.received = true;
  out.body = std::move(body.data);
  return out;
}

// One sendMessage POST; returns the failure's text, empty when the answer was 2xx.
std::string post_message(const std::string& url, const std::string& form, std::string_view token) {
  RawPost r = post_raw(url, form);
  // This text is as libcurl gave it; send_telegram() strips the token before logging it.
  if (!r.received) return r.error;
  if (r.status >= 200 && r.status < 300) return {};
  return http_failure(r.status, r.body, token);
}

}  // namespace

// Handles each input character once, so the "&" of an inserted entity is not escaped again. Call
// it once per value: a second pass turns "&lt;" into "&amp;lt;". Quotes stay, so the result suits
// text but not attribute values.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string exchange_label(std::string_view broker) {
  std::string lower, upper;
  // Read as unsigned char because tolower() and toupper() are undefined for negative values.
  for (unsigned char c : broker) {
    lower += static_cast<char>(std::tolower(c));
    upper += static_cast<char>(std::toupper(c));
  }
  if (lower == "mexc") return "MEXC";
  if (lower == "okx") return "OKX";
  if (lower == "kraken") return "Kraken";
  return upper.empty() ? "?" : upper;
}

bool _tg(std::string_view flag_name) {
  // Asked before E(), so a message raised before the engine exists is treated as switched off.
  if (!engine_loaded()) return false;
  const Atom<bool>* f = E().notify_flag(flag_name);
  return f && f->get();
}

std::vector<std::string> split_message(std::string_view text, std::size_t limit) {
  // A text that fits goes back unchanged, without a look at its tags.
  if (utf16_len(text) <= limit) return {std::string(text)};
  auto lexemes = tokenize(text);
  Splitter sp(limit);
  std::vector<Lexeme> line;
  for (auto& p : lexemes) {
    if (p.kind == Lexeme::newline) {
      // The line break itself is left out, since the Splitter writes its own between two lines of
      // one part.
      sp.line(line);
      line.clear();
    } else {
      line.push_back(p);
    }
  }
  // The last line has no break behind it and is still waiting; for a text ending in a break it is
  // an empty line.
  sp.line(line);
  return sp.finish();
}

std::string redact_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  replace_all(text, secret, "***");
  replace_all(text, url_encode(secret), "***");
  // The senders encode the token for the URL with this same call, so an error text quoting the URL
  // holds this spelling.
  replace_all(text, url_encode(secret, ":"), "***");
  return text;
}

namespace {
// The token, and any "/bot..." path segment in case a text was cut inside the token.
std::string strip_token(std::string text, std::string_view token) {
  // The full token goes first; the loop then catches what remains of a shortened one, which no
  // longer matches the secret.
  text = redact_secret(std::move(text), token);
  for (std::size_t pos = text.find("/bot"); pos != std::string::npos; pos = text.find("/bot", pos + 4)) {
    std::size_t end = pos + 4;
    while (end < text.size() && text[end] != '/' && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > pos + 4) text.replace(pos + 4, end - pos - 4, "***");
  }
  return text;
}
}  // namespace

void send_telegram(std::string_view message) {
  try {
    if (!engine_loaded()) return;
    Engine& e = E();
    if (!e.TELEGRAM_ENABLED.get()) return;
    // Copies taken once, so a change of settings during a long send cannot mix two tokens or chats
    // within one message.
    std::string token = e.TELEGRAM_TOKEN.get();
    std::string chat = e.TELEGRAM_CHAT_ID.get();
    if (token.empty() || chat.empty()) return;

    std::string prefix = "🏦 <b>" + html_escape(exchange_label(e.ACTIVE_BROKER.get())) + "</b>\n";
    // The prefix goes in front of each part, so its units come off the limit. For "MEXC" that is 2
    // + 1 + 3 + 4 + 4 + 1 = 15, which leaves 4081.
    std::size_t room = kTelegramTextLimit - utf16_len(prefix);
    std::string url = e.TELEGRAM_BASE_URL.get() + "/bot" + url_encode(token, ":") + "/sendMessage";

    for (const std::string& part : split_message(message, room)) {
      // Each part is parsed as HTML on its own, which is why split_message() has to balance the
      // tags of each one.
      std::string form = "chat_id=" + url_encode(chat) + "&text=" + url_encode(prefix + part) + "&parse_mode=HTML";
      std::string failure = post_message(url, form, token);
      if (failure.empty()) continue;
      if (common::current_stop_token().stop_requested()) return;  // cancelled by the stop: no error
      failure = strip_token(std::move(failure), token);
      // The first mark is put there by post_raw() for a failed peer verification.
      if (failure.find("CERTIFICATE_VERIFY_FAILED") != std::string::npos ||
          failure.find("self-signed certificate") != std::string::npos)
        log("Telegram error: SSL connection blocked by antivirus/network security (not a Halvo bug) — " + failure,
            "warning");
      else
        log("Telegram error: " + failure, "warning");
      // Sending later parts without this one would leave a hole in the text.
      return;
    }
  } catch (const std::exception& ex) {
    // The exception's text goes through the same stripping as an HTTP failure before it reaches
    // the log.
    log("Telegram error: " + strip_token(ex.what(), E().TELEGRAM_TOKEN.get()), "warning");
  } catch (...) {
    log("Telegram error: unknown error", "warning");
  }
}

TelegramSendResult send_telegram_checked(const std::string& token, const std::string& chat_id,
                                         std::string_view text) {
  TelegramSendResult out;
  try {
    if (token.empty() || chat_id.empty()) {
      out.error = token.empty() ? "no bot token" : "no chat id";
      return out;
    }
    // Works before the engine is loaded too, then with the public Bot API address.
    const std::string base = engine_loaded() ? E().TELEGRAM_BASE_URL.get() : std::string("https://api.telegram.org");
    const std::string url = base + "/bot" + url_encode(token, ":") + "/sendMessage";
    const std::string form =
        "chat_id=" + url_encode(chat_id) + "&text=" + url_encode(text) + "&parse_mode=HTML";
    RawPost r = post_raw(url, form);
    if (!r.received) {
      out.error = strip_token(r.error, token);
      return out;
    }
    // Set only once an answer has arrived, so an empty value tells a failed connection from a
    // refusal.
    out.http_status = static_cast<int>(r.status);
    out.body = strip_token(r.body, token);
    if (r.status >= 200 && r.status < 300) {
      auto reply = common::parse_json(out.body);
      // An "ok" that is not a boolean makes value() throw; the catch below then records the text
      // and `sent` stays false.
      out.sent = reply && reply->is_object() && reply->value("ok", false) == true;
      if (!reply) out.error = "the reply is not JSON";
    } else {
      // http_failure() removes the whole token; the outer call also masks a "/bot" segment that
      // was cut short at 200 characters.
      out.error = strip_token(http_failure(r.status, r.body, token), token);
    }
  } catch (const std::exception& ex) {
    out.error = strip_token(ex.what(), token);
  } catch (...) {
    out.error = "unknown error";
  }
  return out;
}

void notify(const TgMessage& m) {
  if (_tg(m.flag)) send_telegram(m.text);
}

namespace tg {

namespace {
std::string esc(std::string_view s) { return html_escape(s); }
}  // namespace

TgMessage bot_started(std::string_view title, std::string_view version) {
  return {"TG_NOTIFY_START",
          "🤖 <b>" + esc(title) + " started</b>\nBot v" + esc(version) + " is active and scanning the market."};
}

namespace {
// Shared text of the automatic and the manual open. `head` goes in unescaped, so it has to be
// fixed text of this file, while `symbol` is escaped.
TgMessage opened(std::string_view head, std::string_view symbol, double entry, double margin, int leverage,
                 double gain, double funding) {
  return {"TG_NOTIFY_TRADE_OPEN", "🚀 <b>" + std::string(head) + esc(symbol) + "</b>\nEntry: $" +
                                      fixed(entry, 6) + " | Margin: $" + fixed(margin, 2) +
                                      "\nLeverage: " + std::to_string(leverage) + "x | Gain: " +
                                      signed_fixed(gain, 2) + "% | Funding: " + signed_fixed(funding, 4) + "%"};
}
}  // namespace

TgMessage trade_opened(std::string_view symbol, double entry_price, double margin, int leverage, double gain_pct,
                       double funding_pct) {
  return opened("Trade opened: ", symbol, entry_price, margin, leverage, gain_pct, funding_pct);
}

TgMessage trade_opened_manual(std::string_view symbol, double price, double margin, int leverage, double gain_pct,
                              double funding_pct) {
  return opened("Trade opened (manual): ", symbol, price, margin, leverage, gain_pct, funding_pct);
}

TgMessage trade_closed(std::string_view symbol, std::optional<int> tier_nr, int tier_count, double total_pnl,
                       double drawdown_pct, double trail_pct, double unrealized, double total_margin) {
  std::string nr = tier_nr ? std::to_string(*tier_nr) : "?";
  return {"TG_NOTIFY_TRADE_CLOSE", "✅ <b>Trade closed: " + esc(symbol) + "</b>\nTier: T" + nr + "/" +
                                       std::to_string(tier_count) + " | PNL: " + signed_fixed(total_pnl, 4) +
                                       " USDT\nPullback: " + fixed(drawdown_pct, 1) + "% | Trail: " +
                                       fixed(trail_pct, 0) + "%\nUnrealized: " + signed_fixed(unrealized, 4) +
                                       " USDT | Margin: $" + fixed(total_margin, 2)};
}

TgMessage trade_closed_manual(std::string_view symbol, double pnl) {
  return {"TG_NOTIFY_TRADE_CLOSE",
          "✅ <b>Trade closed (manual): " + esc(symbol) + "</b>\nPNL: " + signed_fixed(pnl, 4) + " USDT"};
}

TgMessage dca_step(std::string_view symbol, int dca_count, int max_dca, double unrealized, double price,
                   double new_vwap, double total_margin) {
  std::string n = std::to_string(dca_count);
  return {"TG_NOTIFY_DCA", "📥 <b>DCA #" + n + ": " + esc(symbol) + "</b>\nDCA: " + n + "/" +
                               std::to_string(max_dca) + " | Loss: " + signed_fixed(unrealized, 4) +
                               " USDT\nPrice: $" + fixed(price, 6) + " | New VWAP: $" + fixed(new_vwap, 6) +
                               "\nTotaal margin: $" + fixed(total_margin, 2)};
}

TgMessage tier_reached(std::string_view symbol, int tier_nr, int tier_count, double activation_pct,
                       double trail_pct, double unrealized, double total_pnl) {
  std::string nr = std::to_string(tier_nr);
  // Written twice below, so both places show the same rounded percentage.
  std::string trail = fixed(trail_pct, 0);
  return {"TG_NOTIFY_TIER", "🎯 <b>Tier T" + nr + " reached: " + esc(symbol) + "</b>\nTier: T" + nr + "/" +
                                std::to_string(tier_count) + " | Activation: +" + fixed(activation_pct, 0) +
                                "% profit on margin\nTrail: " + trail + "% — closes if profit falls back " + trail +
                                "%\nUnrealized: " + signed_fixed(unrealized, 4) +
                                " USDT | Total PNL: " + signed_fixed(total_pnl, 4) + " USDT"};
}

TgMessage liquidation_warning(std::string_view symbol, double liq_dist_pct, double price, double liq_price,
                              double total_pnl) {
  return {"TG_NOTIFY_LIQ", "🚨 <b>LIQUIDATION WARNING: " + esc(symbol) + "</b>\nDistance: " +
                               fixed(liq_dist_pct, 1) + "% | Price: $" + fixed(price, 4) + " | Liq: $" +
                               fixed(liq_price, 4) + "\nPNL: " + signed_fixed(total_pnl, 4) + " USDT"};
}

TgMessage monitor_crashed(std::string_view symbol, std::string_view error) {
  // The error is cut before it is escaped. The other way round the cut could fall inside an entity
  // such as "&lt;" and break the HTML. The escaped text may be longer: 300 "<" become 1200
  // characters.
  return {"TG_NOTIFY_ERROR", "🔥 <b>Monitor thread gecrasht: " + esc(symbol) + "</b>\nError: " +
                                 esc(first_chars(error, 300)) +
                                 "\nWill restart automatically, but this indicates a real bug — please forward "
                                 "this message + the debug log."};
}

TgMessage monitor_restarted(std::string_view symbol) {
  return {"TG_NOTIFY_ERROR", "⚠️ <b>Monitor restarted: " + esc(symbol) +
                                 "</b>\nThe monitor thread was stopped and has been restarted automatically."};
}

TgMessage dca_stuck_size(std::string_view symbol, int step_nr, double unrealized) {
  return {"TG_NOTIFY_ERROR", "⚠️ <b>DCA vastgelopen: " + esc(symbol) + "</b>\nDCA #" + std::to_string(step_nr) +
                                 " cannot be placed — contract size too large for the DCA margin. Loss continues "
                                 "without DCA protection.\nUnrealized: " +
                                 signed_fixed(unrealized, 4) + " USDT | Actie vereist."};
}

TgMessage dca_stuck_failed(std::string_view symbol, int step_nr, std::string_view message, double unrealized) {
  // `message` is escaped but not shortened; a long one is left to the splitting in
  // send_telegram().
  return {"TG_NOTIFY_ERROR", "⚠️ <b>DCA vastgelopen: " + esc(symbol) + "</b>\nDCA #" + std::to_string(step_nr) +
                                 " failed: " + esc(message) +
                                 "\nWith 'Contract not activated' this may indicate an upcoming delisting — please "
                                 "check this manually.\nUnrealized: " +
                                 signed_fixed(unrealized, 4) + " USDT | Actie vereist."};
}

TgMessage main_loop_error(std::string_view error) {
  // Cut first and escaped afterwards, as in monitor_crashed().
  return {"TG_NOTIFY_ERROR", "🔥 <b>Bot error in main loop</b>\n" + esc(first_chars(error, 200))};
}

TgMessage safe_mode_activated(double ratio_pct, double act_pct) {
  return {"TG_NOTIFY_SAFE_MODE", "🛟 <b>SAFE MODE ACTIVATED</b>\nFree margin " + fixed(ratio_pct, 1) +
                                     "% below " + fixed(act_pct, 0) +
                                     "%.\nNo new trades · DCA off · closing all break-even/profit positions."};
}

TgMessage safe_mode_deactivated(double ratio_pct) {
  return {"TG_NOTIFY_SAFE_MODE", "🟢 <b>SAFE MODE DEACTIVATED</b>\nFree margin healthy again (" +
                                     fixed(ratio_pct, 1) + "%). Normal trading resumed."};
}

TgMessage safe_mode_closed(std::string_view symbol, bool is_loss, double pnl) {
  // The explicit std::string gives the first "+" a string operand; two character pointers cannot
  // be added.
  return {"TG_NOTIFY_SAFE_MODE", std::string("🛟 <b>SAFE MODE ") + (is_loss ? "LEVEL 2 (loss)" : "LEVEL 1") + ": " +
                                     esc(symbol) + " closed</b>\nPNL: " + signed_fixed(pnl, 4) + " USDT"};
}

// Passed on unescaped, since escaping would show the report's own tags as text.
TgMessage hourly_status(std::string text) { return {"TG_NOTIFY_HOURLY_STATUS", std::move(text)}; }

}  // namespace tg

namespace testing {
void set_telegram_timeout(std::optional<std::chrono::milliseconds> t) {
  // The 5000 repeats the starting value of g_timeout_ms, so the two have to be changed together.
  g_timeout_ms = t ? static_cast<long>(t->count()) : 5000L;
}
}  // namespace testing

}  // namespace bot
