#include "common/numbers.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>

namespace common {

namespace {
// glibc printf rounds the exact binary value, ties to even, and is exact for every
// precision; snprintf_l is not in glibc, so force the C locale by hand via strtod-free
// conversion: format with printf and parse back with from_chars (locale-free).
std::string printf_fixed(double x, int decimals) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0);
  // A non-C LC_NUMERIC (set by a GUI toolkit) may have written a comma.
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  return s;
}
}  // namespace

double round_to(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  std::string s = printf_fixed(x, decimals);
  double out = 0.0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  if (res.ec != std::errc()) return x;
  return out;
}

std::string num_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", x);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string num_text(long long x) { return fmt::format("{}", x); }

bool is_whole(double x) { return std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9.0e15; }

std::string volume_text(double v) { return is_whole(v) ? num_text(static_cast<long long>(v)) : num_text(v); }

std::string fixed(double x, int decimals) { return printf_fixed(x, decimals); }

std::string signed_fixed(double x, int decimals) {
  std::string s = printf_fixed(x, decimals);
  if (s.empty()) return s;
  if (s[0] == '-') {
    bool all_zero = s.find_first_not_of("-0.") == std::string::npos;
    if (all_zero) s[0] = '+';
    return s;
  }
  if (s[0] != '+') s.insert(s.begin(), '+');
  return s;
}

bool is_usable_number(double x) { return std::isfinite(x) && std::fabs(x) <= kMaxUsableMagnitude; }

std::optional<int> whole_int(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  double t = std::trunc(x);
  if (t < static_cast<double>(INT_MIN) || t > static_cast<double>(INT_MAX)) return std::nullopt;
  return static_cast<int>(t);
}

std::optional<double> parse_double(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double out = 0.0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace common
