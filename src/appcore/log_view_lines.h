#pragma once
// Lines of the two log views as rich text. The full log view colours a line by the first
// keyword group it holds and marks upper-case tags in brackets; the dashboard's live log
// shows a time stamp and the message in the colour the log routing chose.
#include <string>
#include <string_view>

namespace appcore {

struct FullLogLook {
  std::string_view colour;
  std::string_view weight;  // "bold" or "normal"
  bool operator==(const FullLogLook&) const = default;
};

// Case-sensitive substring test of the line as received, groups in their fixed order.
FullLogLook full_log_look(std::string_view msg);

// The rich-text line: time part, a blank, the coloured message. The message is escaped
// ("&", "<", ">") before its tags are marked, so a line can never add markup of its own.
std::string full_log_html(std::string_view hhmmss, std::string_view msg);

inline constexpr int kFullLogLines = 100;

// The live-log line: the time in MUTED at 11 px, a non-breaking space, the escaped message
// in `colour` (MUTED when empty) at 13 px.
std::string live_log_html(std::string_view hhmmss, std::string_view msg, std::string_view colour);

// The live log is cut back to kLiveLogKeep lines once it holds more than kLiveLogMax.
inline constexpr int kLiveLogMax = 65;
inline constexpr int kLiveLogKeep = 60;

}  // namespace appcore
