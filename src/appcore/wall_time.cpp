/*
 * Converts between date text and a running day count, using only integer arithmetic and a few
 * parsing helpers. Text is checked first by day_number, which hands a valid date to
 * days_from_civil; wall_seconds, add_days and weekday build on that count, and civil_from_days
 * turns a count back into text. Bad input travels through the parsers as an empty optional.
 * Nothing here keeps state.
 */
#include "appcore/wall_time.h"

#include <chrono>
#include <fmt/format.h>

#include "common/isotime.h"

namespace appcore {

namespace {

// Fixed-width digits at text[pos, pos+n); -1 when any is no digit.
int digits(std::string_view text, size_t pos, size_t n) {
  if (text.size() < pos + n) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

// The year is counted from March, so the leap day falls at its end. For 1970-01-01, y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
long long days_from_civil(int y, int m, int d) {
  // Howard Hinnant's algorithm.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: -1 gives era -1, not 0.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string civil_from_days(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2);
  return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d);
}

std::optional<long long> day_number(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
  // A failed digits() gives -1 and is caught here; the month range must be tested before
  // month_days indexes its table.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > month_days(y, m)) return std::nullopt;
  return days_from_civil(y, m, d);
}

std::optional<long long> wall_seconds(std::string_view text) {
  const auto day = day_number(text);
  if (!day) return std::nullopt;
  if (text.size() == 10) return *day * 86400;
  // A fraction or zone suffix changes the length and is refused.
  if (text.size() != 16 && text.size() != 19) return std::nullopt;
  if ((text[10] != 'T' && text[10] != ' ') || text[13] != ':') return std::nullopt;
  const int h = digits(text, 11, 2), mi = digits(text, 14, 2);
  int s = 0;
  if (text.size() == 19) {
    if (text[16] != ':') return std::nullopt;
    s = digits(text, 17, 2);
  }
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
  return *day * 86400 + h * 3600LL + mi * 60LL + s;
}

std::optional<std::string> add_days(std::string_view date, long long days) {
  const auto n = day_number(date);
  if (!n) return std::nullopt;
  return civil_from_days(*n + days);
}

// Adding 7 keeps the remainder positive before 1970: day -1 gives (-1 + 7 + 3) % 7 = 2, a
// Wednesday.
std::optional<int> weekday(std::string_view date) {
  const auto n = day_number(date);
  if (!n) return std::nullopt;
  // 1970-01-01 was a Thursday (3).
  return static_cast<int>(((*n % 7) + 7 + 3) % 7);
}

std::string local_today() { return common::local_date(std::chrono::system_clock::now()); }

}  // namespace appcore
