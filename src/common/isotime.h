#pragma once
// ISO date-time text in local time (no zone) and UTC, and the other time layouts
// the data files and logs use.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace common {

using SysTime = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SS[.ffffff]" in local time; the fraction is left out when it is 0.
std::string iso_local(SysTime t);
// Same layout in UTC, without zone suffix.
std::string iso_utc(SysTime t);

// Parses "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.f...]]" (a blank may stand for the T) as
// local time. A trailing "Z" or "+HH:MM" zone is honoured. nullopt on anything else.
std::optional<SysTime> parse_iso_local(std::string_view text);
// Same, reading a text without zone as UTC.
std::optional<SysTime> parse_iso_utc(std::string_view text);

// strftime-style layout in local time ("%Y-%m-%d %H:%M:%S"), C locale.
std::string format_local(SysTime t, const char* layout);
std::string format_utc(SysTime t, const char* layout);

// Local calendar date "YYYY-MM-DD".
std::string local_date(SysTime t);

// Seconds since the epoch as a double, and back.
double to_epoch(SysTime t);
SysTime from_epoch(double seconds);

}  // namespace common
