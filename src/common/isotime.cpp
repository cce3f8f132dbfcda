/*
 * Converts time points to and from ISO text, formats them by strftime layouts and maps them to
 * epoch seconds. The public text functions only fix the local-or-UTC flag of a few internal
 * helpers. On the way out, a time is split into whole seconds and microseconds before the seconds
 * become calendar fields. Parsing runs the other way: it checks the text, fills the fields and
 * lets the C library turn them into seconds.
 */
#include "common/isotime.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <mutex>

namespace common {

namespace {

// glibc's time-zone state behind localtime_r and mktime is guarded by a lock that thread
// checkers cannot see; one lock of ours keeps every conversion visibly ordered.
std::mutex& tz_mutex() {
  static std::mutex m;
  return m;
}

struct Split {
  std::time_t secs;
  long micros;
};

// Keeps micros within 0..999999 before the epoch too, by borrowing a second: -250000 us divides to
// 0 s and -250000, which becomes -1 s and 750000.
Split split(SysTime t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  long long s = us / 1000000;
  long long rem = us % 1000000;
  if (rem < 0) {
    rem += 1000000;
    s -= 1;
  }
  return {static_cast<std::time_t>(s), static_cast<long>(rem)};
}

std::tm to_tm(std::time_t s, bool local) {
  std::tm tm{};
  std::lock_guard lk(tz_mutex());
  if (local) {
    localtime_r(&s, &tm);
  } else {
    gmtime_r(&s, &tm);
  }
  return tm;
}

std::string iso(SysTime t, bool local) {
  Split sp = split(t);
  std::tm tm = to_tm(sp.secs, local);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (sp.micros != 0) out += fmt::format(".{:06}", sp.micros);
  return out;
}

// Checks the bounds first, so callers may pass a position past the end. Signs and blanks fail, and
// `out` is written only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::optional<SysTime> parse(std::string_view s, bool local_default) {
  int Y, M, D, h = 0, m = 0, sec = 0;
  long micros = 0;
  // The first digits call proves only four characters, so the size test must precede the reads of
  // s[4] and s[7].
  if (!digits(s, 0, 4, Y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D))
    return std::nullopt;
  size_t p = 10;
  std::optional<int> offset_min;  // zone offset east of UTC
  if (p < s.size()) {
    // A bare date stays at midnight; a zone straight after the date is refused.
    if (s[p] != 'T' && s[p] != ' ') return std::nullopt;
    ++p;
    if (!digits(s, p, 2, h) || p + 2 >= s.size() || s[p + 2] != ':' || !digits(s, p + 3, 2, m))
      return std::nullopt;
    p += 5;
    if (p < s.size() && s[p] == ':') {
      if (!digits(s, p + 1, 2, sec)) return std::nullopt;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        ++p;
        size_t start = p;
        // The first fraction digit is worth 100000 us, so ".5" gives 500000. After six digits
        // scale is 0 and further ones are dropped without rounding.
        long scale = 100000;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
          if (scale > 0) {
            micros += (s[p] - '0') * scale;
            scale /= 10;
          }
          ++p;
        }
        if (p == start) return std::nullopt;
      }
    }
    if (p < s.size()) {
      if (s[p] == 'Z' && p + 1 == s.size()) {
        offset_min = 0;
        p += 1;
      } else if ((s[p] == '+' || s[p] == '-') && s.size() == p + 6 && s[p + 3] == ':') {
        int oh, om;
        if (!digits(s, p + 1, 2, oh) || !digits(s, p + 4, 2, om)) return std::nullopt;
        offset_min = (s[p] == '-' ? -1 : 1) * (oh * 60 + om);
        p = s.size();
      } else {
        return std::nullopt;
      }
    }
  }
  // Second 60 admits a leap second, which the conversion carries into the next minute.
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  std::time_t secs;
  if (offset_min) {
    // An offset east of UTC is subtracted: 12:00+02:00 has offset 120, so 7200 s come off, giving
    // 10:00 UTC.
    secs = timegm(&tm) - static_cast<std::time_t>(*offset_min) * 60;
  } else if (local_default) {
    // Lets mktime work out daylight saving; the initial 0 would claim standard time and shift
    // summer times.
    tm.tm_isdst = -1;
    {
      std::lock_guard lk(tz_mutex());
      secs = std::mktime(&tm);
    }
    if (secs == static_cast<std::time_t>(-1) && !(Y == 1969 && M == 12 && D == 31)) return std::nullopt;
  } else {
    secs = timegm(&tm);
  }
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(secs) +
                                                               std::chrono::microseconds(micros)));
}

std::string format(SysTime t, const char* layout, bool local) {
  Split sp = split(t);
  std::tm tm = to_tm(sp.secs, local);
  char buf[256];
  // strftime returns 0 when the text does not fit, so an overlong result comes back empty.
  size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string iso_local(SysTime t) { return iso(t, true); }
std::string iso_utc(SysTime t) { return iso(t, false); }
std::optional<SysTime> parse_iso_local(std::string_view text) { return parse(text, true); }
std::optional<SysTime> parse_iso_utc(std::string_view text) { return parse(text, false); }
std::string format_local(SysTime t, const char* layout) { return format(t, layout, true); }
std::string format_utc(SysTime t, const char* layout) { return format(t, layout, false); }
std::string local_date(SysTime t) { return format(t, "%Y-%m-%d", true); }

double to_epoch(SysTime t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

SysTime from_epoch(double seconds) {
  // Rounds because the product may fall just below a whole microsecond, which a plain cast would
  // cut off.
  auto us = static_cast<long long>(std::llround(seconds * 1e6));
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::microseconds(us)));
}

}  // namespace common
