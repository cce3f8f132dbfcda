#pragma once
// Arithmetic on the local time stamps as they are written in the data files ("2026-03-29T02:30:00"):
// the clock values themselves, never converted through the time zone, so a daylight-saving
// change never moves a day count or a duration by an hour.
#include <optional>
#include <string>
#include <string_view>

namespace appcore {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(int y, int m, int d);
// "YYYY-MM-DD" of a day number.
std::string civil_from_days(long long days);

// Day number of "YYYY-MM-DD" (the first 10 characters of `text`); nullopt when it is no
// valid date.
std::optional<long long> day_number(std::string_view text);
// Seconds of "YYYY-MM-DD[THH:MM[:SS]]" (a blank may stand for the T) counted as if the
// clock had no zone; nullopt for anything else.
std::optional<long long> wall_seconds(std::string_view text);

// "YYYY-MM-DD" moved by `days` (may be negative); nullopt when `date` is no valid date.
std::optional<std::string> add_days(std::string_view date, long long days);
// Weekday of a date, Monday 0 ... Sunday 6; nullopt when it is no valid date.
std::optional<int> weekday(std::string_view date);

// Today's local date as "YYYY-MM-DD".
std::string local_today();

}  // namespace appcore
