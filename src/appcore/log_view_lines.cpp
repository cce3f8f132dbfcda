/*
 * Builds the rich-text lines of the two log views. For the full view, full_log_html picks a look
 * by keyword from the raw message, then escapes the message and marks its bracketed tags. For the
 * live view, live_log_html takes a colour from its caller and only escapes the message. The
 * keyword table is built on first use and does not change afterwards.
 */
#include "appcore/log_view_lines.h"

#include <array>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "appcore/constants.h"
#include "appcore/log_classifier.h"

namespace appcore {

namespace {

struct Group {
  FullLogLook look;
  std::vector<std::string_view> keywords;
};

// Groups are tried from top to bottom and the first hit wins: "✅ DCA" sits in the first group, so
// such a line is green although "DCA #" further down may match too. Matching respects case, which
// is why several spellings are listed. Short keywords such as "T1" also match inside longer words,
// so a new group's position matters as much as its words.
const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {{"#00ff9f", "bold"}, {"CLOSED", "ORDER PLACED", "placed", "✅ DCA", "✅ CLOSED"}},
      {{"#1e80ff", "bold"}, {"🚀 ORDER", "🚀 Bot", "ORDER | SHORT", "Trade opened"}},
      {{"#f0b90b", "bold"},
       {"🎯 TRAILING", "TRAILING STOP", "trailing", "Trail", "peak_tier", "Peak tier", "T1", "T2", "T3", "T4", "T5",
        "T6", "T7", "trail:"}},
      {{"#f0b90b", "normal"}, {"📥 DCA", "DCA #", "DCA step"}},
      {{"#ff9900", "normal"}, {"⚠️", "MAX DCA REACHED", "Waiting for trailing", "BLOCKED", "Blocked"}},
      {{"#ff3b5c", "bold"}, {"❌", "error", "Error", "failed", "Failed", "FAILED"}},
      {{"#ff3b5c", "normal"}, {"🗑", "Delisting", "blacklist", "BLACKLIST", "🚫 Blocked"}},
      {{"#00d4ff", "bold"}, {"🎯", "candidate", "Candidate"}},
      {{"#7b8ea6", "normal"}, {"💰 Balance"}},
      {{"#5a6478", "normal"}, {"⏳", "🔒", "🛡", "No candidates", "Trading cap", "Max trades"}},
      {{"#a78bfa", "normal"},
       {"🔄 Resumed", "🔄 Trailing restore", "📊 Monitor", "State loaded", "State found", "Resumed"}},
      {{"#1e80ff", "normal"},
       {"🚀 Bot started", "🔍", "📊 Equity", "🕐 Hourly", "Halvo", "started", "Connection", "Scanner"}},
      {{"#3d4450", "normal"}, {"Contract info", "cached", "Ticker OK", "Ticker fields"}},
  };
  return g;
}

bool tag_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Every "[RUN]" of [A-Z0-9_]+ in bold light grey, brackets included.
std::string mark_tags(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '[') {
      std::size_t j = i + 1;
      while (j < text.size() && tag_char(text[j])) ++j;
      // Needs at least one tag character and a closing bracket: "[BTC_USDT]" is marked, "[]" and
      // "[BTC-USDT]" are not. On a miss only the opening bracket is copied and the scan goes on
      // behind it, so "[[BTC]" still gets its inner tag marked.
      if (j > i + 1 && j < text.size() && text[j] == ']') {
        out += "<b style=\"color:#eaecef;\">";
        out.append(text.substr(i, j - i + 1));
        out += "</b>";
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

FullLogLook full_log_look(std::string_view msg) {
  for (const auto& g : groups())
    for (auto k : g.keywords)
      if (msg.find(k) != std::string_view::npos) return g.look;
  return {"#7b8ea6", "normal"};
}

std::string full_log_html(std::string_view hhmmss, std::string_view msg) {
  const FullLogLook look = full_log_look(msg);
  // The look is chosen from the unescaped message, so keywords are compared with the text as
  // logged. Marking has to come after escaping, or the bold tags would themselves be escaped and
  // shown as text.
  return fmt::format(
      "<span style=\"color:#3d4450; font-size:11px;\">[{}]</span> "
      "<span style=\"color:{}; font-weight:{};\">{}</span>",
      hhmmss, look.colour, look.weight, mark_tags(html_escape(msg)));
}

std::string live_log_html(std::string_view hhmmss, std::string_view msg, std::string_view colour) {
  if (colour.empty()) colour = MUTED;
  return fmt::format(
      "<span style=\"color:{};font-family:Consolas,monospace;font-size:11px;\">{}</span>&nbsp;"
      "<span style=\"color:{};font-family:Consolas,monospace;font-size:13px;\">{}</span>",
      MUTED, hhmmss, colour, html_escape(msg));
}

}  // namespace appcore
