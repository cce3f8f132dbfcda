/*
 * Decides how a raw log line is shown, by substring tests on an upper-cased copy.
 * route_dashboard_line is the main path: it upper-cases the line, stops if it is noise, takes
 * colour and emoji from the first matching table row, and then may attach one toast. The other
 * functions are its building blocks, apart from html_escape and debug_log_html, which build rich
 * text on their own. No state changes between calls; the table is constant and the clock comes in
 * as an argument.
 */
#include "appcore/log_classifier.h"

#include <array>
#include <initializer_list>

#include "appcore/constants.h"
#include "common/utf8.h"

namespace appcore {

namespace {

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool any_of(std::string_view hay, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (has(hay, n)) return true;
  return false;
}

// A row matches when one keyword of `any` is present and `also`, if set, is present as well. `any`
// does not own its keywords: it refers to an array that lives with the table, so a Row must not be
// kept with a list from a shorter-lived expression.
struct Row {
  std::initializer_list<std::string_view> any;
  std::string_view also;  // a second keyword that must be present too (empty: none)
  std::string_view colour;
  std::string_view emoji;
};

// Order decides, because the first match wins. "DELISTING MONITOR" stands before the row with
// "DELISTING", so a monitor line comes out grey and not red; an "ORDER PLACED" line that also
// holds "ERROR" stays green. Keywords must be in upper case, since they are compared with the
// output of log_upper.
const std::array<Row, 19>& rows() {
  static const std::array<Row, 19> r{{
      {{"ORDER PLACED", "SHORT OPENED", "TRADE OPENED"}, {}, "#00ff9f", "🚀"},
      {{"🚀 ORDER", "ORDER | SHORT"}, {}, "#1e80ff", "🚀"},
      {{"✅ CLOSED", "TRAILING STOP CLOSE", "TRAILING STOP TRIGGERED"}, {}, "#00ff9f", "✅"},
      {{"TRAILING STOP ACTIVE", "TRAILING RESTORE"}, {}, "#f0b90b", "🎯"},
      {{"TRAIL:", "TIER:", "PEAK:"}, {}, "#f0b90b", "📈"},
      {{"DCA #", "📥 DCA"}, {}, "#f0b90b", "⚡"},
      {{"MAX DCA"}, {}, "#ff9900", "⚠️"},
      {{"🎯"}, "CANDIDATE", "#00d4ff", "🎯"},
      {{"💰 BALANCE"}, {}, "#5a6478", ""},
      {{"⏳ NO", "NO CANDIDATES"}, {}, "#5a6478", "⏳"},
      {{"🔒 MAX", "TRADING CAP"}, {}, "#ff9900", "🛡️"},
      {{"BOT STARTED", "HALVO", "STARTED UP"}, {}, "#1e80ff", "🤖"},
      {{"STATE LOADED", "STATE FOUND"}, {}, "#a78bfa", "📂"},
      {{"🔄 RESUMED", "MONITOR STARTED", "MONITOR RESTARTED"}, {}, "#a78bfa", "🔄"},
      {{"DELISTING MONITOR", "EQUITY SNAPSHOT", "HOURLY"}, {}, "#3d4450", ""},
      {{"BLACKLIST", "DELISTING", "🗑"}, {}, "#ff3b5c", "🚫"},
      {{"APIALLOWED=FALSE"}, {}, "#ff3b5c", "🚫"},
      {{"❌", "ERROR", "FAILED", "CRASH"}, {}, "#ff3b5c", "❌"},
      {{"⚠️", "WARN", "LIQ"}, {}, "#ff9900", "⚠️"},
  }};
  return r;
}

constexpr std::string_view kOtherColour = "#5a6478";

// Shield without its variation selector, so it matches both forms.
constexpr std::array<std::string_view, 15> kExistingEmojis{
    "🚀", "✅", "🎯", "⚡", "⚠️", "❌", "🚫", "📂", "🔄", "⏳", "\xF0\x9F\x9B\xA1", "💰", "📈", "🤖", "⏭"};

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string log_upper(std::string_view msg) {
  std::string out;
  out.reserve(msg.size());
  for (std::size_t i = 0; i < msg.size();) {
    unsigned char c = static_cast<unsigned char>(msg[i]);
    if (c < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
      ++i;
      continue;
    }
    // The length is capped at the bytes left, so a sequence cut off at the end of the line is
    // copied as it stands. A length of zero becomes 1, otherwise the loop would never advance.
    std::size_t len = std::min(common::utf8_seq_len(c), msg.size() - i);
    if (len == 0) len = 1;
    std::string_view ch = msg.substr(i, len);
    if (ch == "ı") out += 'I';
    else if (ch == "ſ") out += 'S';
    else if (ch == "ﬀ") out += "FF";
    else if (ch == "ﬁ") out += "FI";
    else if (ch == "ﬂ") out += "FL";
    else if (ch == "ﬃ") out += "FFI";
    else if (ch == "ﬄ") out += "FFL";
    else if (ch == "ﬅ" || ch == "ﬆ") out += "ST";
    else out += ch;
    i += len;
  }
  return out;
}

bool is_log_noise(std::string_view u) {
  // Cached contract info is dropped unless it mentions APIALLOWED, so that such a line can still
  // reach the table's "APIALLOWED=FALSE" row.
  if (has(u, "CONTRACT INFO:") && has(u, "CACHED") && !has(u, "APIALLOWED")) return true;
  if (has(u, "TICKER FIELDS:")) return true;
  if (has(u, "VOLUME:") && has(u, "CONTRACT") && !has(u, "DCA")) return true;
  if (has(u, "] ORDER:") && has(u, "SIDE=")) return true;
  if (has(u, "PRECISION=")) return true;
  if (has(u, "FUNDING RATE") && has(u, "CACHED")) return true;
  return false;
}

LogStyle classify_log_line(std::string_view u) {
  for (const Row& r : rows()) {
    if (any_of(u, r.any) && (r.also.empty() || has(u, r.also))) return {r.colour, r.emoji};
  }
  return {kOtherColour, ""};
}

bool has_known_emoji(std::string_view raw) {
  for (auto e : kExistingEmojis)
    if (has(raw, e)) return true;
  return false;
}

std::string first_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    std::size_t len = common::utf8_seq_len(static_cast<unsigned char>(s[i]));
    if (len == 0) len = 1;
    // Steps over whole sequences, so valid UTF-8 is never cut inside a character. The limit counts
    // code points, not bytes: 80 of them can take up to 320 bytes.
    i += std::min(len, s.size() - i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string toast_head(std::string_view raw) {
  auto bar = raw.find('|');
  std::string_view head = bar == std::string_view::npos ? raw : raw.substr(0, bar);
  return first_code_points(trim(head), 80);
}

DashboardRoute route_dashboard_line(std::string_view raw, double now, double grace_until) {
  DashboardRoute out;
  const std::string u = log_upper(raw);
  if (is_log_noise(u)) {
    out.dropped = true;
    return out;
  }
  LogStyle st = classify_log_line(u);
  out.colour = st.colour;
  // A label is added only if the row has one and the raw line carries no known emoji: "Order
  // placed X" becomes "🚀 Order placed X", while a line that already holds "✅" is left as it is.
  out.text = (!st.emoji.empty() && !has_known_emoji(raw)) ? std::string(st.emoji) + " " + std::string(raw)
                                                          : std::string(raw);

  // Lines about restored state keep their colour and text but raise no toast, even after the grace
  // time has passed.
  const bool recovery = any_of(u, {"RESTORE", "RESUMED", "STATE FOUND"});
  if (recovery || now < grace_until) return out;

  // One chain, so a line raises at most one toast and the earlier branch wins. "PNL" is looked up
  // in the raw line and is therefore case-sensitive, unlike the keywords tested on the upper-cased
  // copy.
  if (any_of(u, {"ORDER PLACED", "SHORT OPENED"})) {
    out.toast = ToastSpec{"toast.opened", toast_head(raw), GREEN};
  } else if (any_of(u, {"✅ CLOSED", "TRAILING STOP CLOSE"}) && has(raw, "PNL")) {
    out.toast = ToastSpec{"toast.closed", toast_head(raw), GREEN};
  } else if (has(u, "DCA #")) {
    out.toast = ToastSpec{"toast.dca", first_code_points(raw, 80), YELLOW};
  } else if (has(raw, "🎯") && has(u, "TRAILING")) {
    out.toast = ToastSpec{"toast.trail", first_code_points(raw, 80), GREEN};
  }
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A single pass over the input, so the ampersand of an entity written here is not escaped a
  // second time. Working by byte is fine for UTF-8, where these three ASCII values never occur
  // inside a longer sequence.
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Only the message is escaped; the time text goes in unchanged and must be free of markup
// characters.
std::string debug_log_html(std::string_view hhmmss, std::string_view msg) {
  std::string out = "<span style=\"color:#2a4060;font-family:Consolas;font-size:10px;\">";
  out += hhmmss;
  out += "</span>&nbsp;<span style=\"color:#4a6080;font-family:Consolas;font-size:11px;\">";
  out += html_escape(msg);
  out += "</span>";
  return out;
}

}  // namespace appcore
