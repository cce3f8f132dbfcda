#pragma once
// How one engine log line reaches the window's views: whether the dashboard drops it as
// noise, its colour and emoji label there, whether it raises a toast, and its line in the
// maintenance tab's debug log. Plain substring tests, no regular expressions.
#include <optional>
#include <string>
#include <string_view>

namespace appcore {

// The line upper-cased by the Unicode full case mapping, as far as it can make a keyword
// match: ASCII letters, plus the few other characters whose capitals are ASCII (dotless i,
// long s, the Latin ligatures). Every other character is kept as it is.
std::string log_upper(std::string_view msg);

// True when the dashboard drops the upper-cased line as noise.
bool is_log_noise(std::string_view msg_u);

struct LogStyle {
  std::string_view colour;
  std::string_view emoji;  // empty: no label
};
// The first row of the classification table that matches the upper-cased line.
LogStyle classify_log_line(std::string_view msg_u);

// The 15 emoji a line may already carry; such a line gets no label.
bool has_known_emoji(std::string_view raw);

struct ToastSpec {
  std::string title_key;  // translation key of the title
  std::string body;
  std::string_view colour;
};

struct DashboardRoute {
  bool dropped = false;
  std::string text;          // shown text (label, a blank and the raw line, or the raw line)
  std::string_view colour;
  std::optional<ToastSpec> toast;
};

// No toast before `grace_until` (epoch seconds); lines at or after it may raise one.
DashboardRoute route_dashboard_line(std::string_view raw, double now, double grace_until);

// Text before the first "|", trimmed, cut to 80 code points.
std::string toast_head(std::string_view raw);
// The first `n` code points.
std::string first_code_points(std::string_view s, std::size_t n);

// "&", "<", ">" escaped, in that order; quotes kept.
std::string html_escape(std::string_view s);
// One debug-log line: time span, "&nbsp;", escaped message span.
std::string debug_log_html(std::string_view hhmmss, std::string_view msg);

// The debug log holds at most this many lines before it is cut back to kDebugLogKeep.
inline constexpr int kDebugLogMax = 205;
inline constexpr int kDebugLogKeep = 200;
// Seconds after a Start during which no toast is raised.
inline constexpr double kToastGraceSeconds = 12.0;

}  // namespace appcore
