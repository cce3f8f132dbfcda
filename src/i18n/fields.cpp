/*
 * Fills named fields in interface texts and formats the values for them. fill_fields scans the
 * text once, looks up each field's name and passes its format to format_value, where parse_spec
 * turns the format into a Spec and the value's type picks format_int, format_float or format_text.
 * The number formats build the sign and the digits apart, and pad joins them to the asked width. A
 * refusal at any level is nullopt and travels up unchanged, so a text is filled completely or not
 * at all. Nothing is shared between calls.
 */
#include "i18n/fields.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/numbers.h"
#include "common/utf8.h"

namespace i18n {

namespace {

// Large enough for any sane text; a wider field or a longer precision is refused.
constexpr int kMaxWidth = 1000;
constexpr int kMaxPrecision = 100;

bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

struct Spec {
  std::string fill;  // one code point; empty means not given
  char align = 0;
  char sign = 0;
  bool zero = false;
  int width = 0;
  char grouping = 0;
  // -1 means not given, which differs from 0: ".0f" asks for no decimals, "f" for six.
  int precision = -1;
  char type = 0;
};

std::optional<int> read_number(std::string_view s, size_t& i, int max) {
  size_t start = i;
  long value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    value = value * 10 + (s[i] - '0');
    // Tested at each digit, so value stays at or below 10 * max + 9 and cannot overflow however
    // long the digit run is.
    if (value > max) return std::nullopt;
    ++i;
  }
  if (i == start) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<Spec> parse_spec(std::string_view s) {
  Spec sp;
  size_t i = 0;
  if (!s.empty()) {
    size_t len = common::utf8_seq_len(static_cast<unsigned char>(s[0]));
    // The fill is tested before a bare alignment, because an alignment character may itself be the
    // fill: "<<5" fills with '<'. A fill may take several bytes, so the alignment is looked for
    // after the whole sequence.
    if (len < s.size() && is_align(s[len])) {
      sp.fill = std::string(s.substr(0, len));
      sp.align = s[len];
      i = len + 1;
    } else if (is_align(s[0])) {
      sp.align = s[0];
      i = 1;
    }
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) sp.sign = s[i++];
  if (i < s.size() && s[i] == '0') {
    sp.zero = true;
    ++i;
  }
  if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    auto w = read_number(s, i, kMaxWidth);
    if (!w) return std::nullopt;
    sp.width = *w;
  }
  if (i < s.size() && (s[i] == ',' || s[i] == '_')) sp.grouping = s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    auto p = read_number(s, i, kMaxPrecision);
    if (!p) return std::nullopt;
    sp.precision = *p;
  }
  if (i < s.size()) {
    constexpr std::string_view kTypes = "sdboxXeEfFgG%";
    if (kTypes.find(s[i]) == std::string_view::npos) return std::nullopt;
    sp.type = s[i++];
  }
  if (i != s.size()) return std::nullopt;  // '#', 'z', 'n', 'c' and anything else
  return sp;
}

// Counts from the right: for "1234567" a separator falls before k = 1 and k = 4, giving
// "1,234,567". Everything from the first non-digit on is left alone, so "1234.5" becomes
// "1,234.5".
std::string group_digits(std::string_view body, char sep, size_t every) {
  size_t run = 0;
  while (run < body.size() && body[run] >= '0' && body[run] <= '9') ++run;
  std::string out;
  for (size_t k = 0; k < run; ++k) {
    if (k > 0 && (run - k) % every == 0) out += sep;
    out += body[k];
  }
  out.append(body.substr(run));
  return out;
}

std::string pad(std::string_view sign, std::string_view body, const Spec& sp, char default_align) {
  // Width counts code points, so that "é" takes one place and not two.
  const size_t used = common::code_points(sign) + common::code_points(body);
  // The 0 flag puts the padding between sign and digits unless an alignment was given: -42 with
  // "06" gives "-00042", with ">06" it gives "000-42". Texts stay left aligned and only get the
  // zero as fill.
  char align = sp.align ? sp.align : (sp.zero && default_align == '>' ? '=' : default_align);
  std::string fill = !sp.fill.empty() ? sp.fill : (sp.zero ? "0" : " ");
  size_t padding = static_cast<size_t>(sp.width) > used ? static_cast<size_t>(sp.width) - used : 0;
  auto repeat = [&](size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += fill;
    return s;
  };
  switch (align) {
    case '<': return std::string(sign) + std::string(body) + repeat(padding);
    case '^': return repeat(padding / 2) + std::string(sign) + std::string(body) + repeat(padding - padding / 2);
    case '=': return std::string(sign) + repeat(padding) + std::string(body);
    default: return repeat(padding) + std::string(sign) + std::string(body);
  }
}

std::string chars(double a, std::chars_format f, int precision) {
  // A double has at most 309 digits before the point, so 400 plus the precision holds any fixed
  // form asked for here and to_chars does not run out of room.
  std::string buf(static_cast<size_t>(400 + precision), '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), a, f, precision);
  buf.resize(static_cast<size_t>(res.ptr - buf.data()));
  return buf;
}

// Fixed notation below 10^(p-1), else scientific, with at least one digit after the
// point in fixed notation: the float format of a field that has a precision but no type.
std::string general_keep_point(double a, int p) {
  // The exponent is read from the rounded scientific form, so rounding up counts: 9.96 with p = 2
  // is "1.0e+01", whose exponent 1 is not below p - 1, and the result is "1e+01".
  std::string sci = chars(a, std::chars_format::scientific, p - 1);
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp >= -4 && exp < p - 1) {
    std::string s = chars(a, std::chars_format::general, p);
    // General notation drops trailing zeros and a bare point, so 12.0 with p = 3 arrives as "12"
    // and leaves as "12.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  if (mant.find('.') != std::string::npos) {
    while (mant.back() == '0') mant.pop_back();
    if (mant.back() == '.') mant.pop_back();
  }
  return mant + sci.substr(e);
}

std::optional<std::string> format_float(double x, const Spec& sp) {
  constexpr std::string_view kFloatTypes = "eEfFgG%";
  if (sp.type != 0 && kFloatTypes.find(sp.type) == std::string_view::npos) return std::nullopt;
  const bool upper = sp.type == 'E' || sp.type == 'F' || sp.type == 'G';
  bool neg = !std::isnan(x) && std::signbit(x);
  const double a = std::fabs(x);
  std::string body;
  if (std::isnan(a) || std::isinf(a)) {
    body = std::isnan(a) ? "nan" : "inf";
    if (upper) body = std::isnan(a) ? "NAN" : "INF";
    if (sp.type == '%') body += '%';
  } else {
    const int p = sp.precision < 0 ? 6 : sp.precision;
    switch (sp.type) {
      case 'f':
      case 'F': body = chars(a, std::chars_format::fixed, p); break;
      case 'e':
      case 'E': body = chars(a, std::chars_format::scientific, p); break;
      case 'g':
      case 'G': body = chars(a, std::chars_format::general, p == 0 ? 1 : p); break;
      case '%': body = chars(a * 100.0, std::chars_format::fixed, p) + "%"; break;
      default:
        body = sp.precision < 0 ? common::num_text(a) : general_keep_point(a, p == 0 ? 1 : p);
    }
    if (upper) {
      for (char& c : body) {
        if (c == 'e') c = 'E';
      }
    }
    // A value that shows as zero carries no minus sign ("0.00", never "-0.00").
    std::string_view mantissa = std::string_view(body).substr(0, body.find_first_of("eE"));
    // Judged on the rounded digits: -0.001 with ".2f" gives "0.00", while ".3f" keeps "-0.001".
    if (mantissa.find_first_of("123456789") == std::string_view::npos) neg = false;
    if (sp.grouping) body = group_digits(body, sp.grouping, 3);
  }
  std::string sign = neg ? "-" : sp.sign == '+' ? "+" : sp.sign == ' ' ? " " : "";
  return pad(sign, body, sp, '>');
}

std::optional<std::string> format_int(long long x, const Spec& sp) {
  switch (sp.type) {
    case 0:
    case 'd':
    case 'b':
    case 'o':
    case 'x':
    case 'X': break;
    case 's': return std::nullopt;
    // Types such as 'f' or '%' show an integer as a floating-point number: 3 with ".1f" is "3.0".
    default: return format_float(static_cast<double>(x), sp);
  }
  if (sp.precision >= 0) return std::nullopt;
  const bool neg = x < 0;
  // Subtracting in unsigned arithmetic also covers the lowest long long, whose magnitude
  // 9223372036854775808 has no positive long long.
  unsigned long long mag = neg ? 0ULL - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
  int base = 10;
  if (sp.type == 'b') base = 2;
  if (sp.type == 'o') base = 8;
  if (sp.type == 'x' || sp.type == 'X') base = 16;
  // Base 2 needs the most room, 64 digits.
  char buf[80];
  auto res = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string body(buf, res.ptr);
  if (sp.type == 'X') {
    for (char& c : body) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (sp.grouping) {
    if (base == 10) {
      body = group_digits(body, sp.grouping, 3);
    } else if (sp.grouping == '_') {
      // Hex digits a-f are not digits to group_digits; group the whole run by hand.
      std::string out;
      // Groups of four from the right: 0xdeadbeef with "_x" gives "dead_beef".
      for (size_t k = 0; k < body.size(); ++k) {
        if (k > 0 && (body.size() - k) % 4 == 0) out += '_';
        out += body[k];
      }
      body = out;
    } else {
      return std::nullopt;
    }
  }
  std::string sign = neg ? "-" : sp.sign == '+' ? "+" : sp.sign == ' ' ? " " : "";
  return pad(sign, body, sp, '>');
}

std::optional<std::string> format_text(const std::string& s, const Spec& sp) {
  if ((sp.type != 0 && sp.type != 's') || sp.sign || sp.grouping || sp.align == '=') return std::nullopt;
  std::string_view body = s;
  if (sp.precision >= 0) {
    size_t pos = 0;
    // Precision cuts by code points: "héllo" with ".2" steps over one byte, then two, and keeps
    // the three bytes of "hé".
    for (int k = 0; k < sp.precision && pos < body.size(); ++k)
      pos += common::utf8_seq_len(static_cast<unsigned char>(body[pos]));
    // A sequence broken off at the end of the text can carry pos past it.
    body = body.substr(0, std::min(pos, body.size()));
  }
  return pad("", body, sp, '<');
}

bool is_number(std::string_view name) {
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> format_value(const Value& value, std::string_view fmt_spec) {
  auto sp = parse_spec(fmt_spec);
  if (!sp) return std::nullopt;
  const auto& v = value.get();
  if (const auto* i = std::get_if<long long>(&v)) return format_int(*i, *sp);
  if (const auto* d = std::get_if<double>(&v)) return format_float(*d, *sp);
  return format_text(std::get<std::string>(v), *sp);
}

std::optional<std::string> fill_fields(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        out += '{';
        i += 2;
        continue;
      }
      size_t end = text.find_first_of("{}", i + 1);
      if (end == std::string_view::npos || text[end] == '{') return std::nullopt;  // unbalanced or nested
      std::string_view field = text.substr(i + 1, end - i - 1);
      size_t colon = field.find(':');
      // Only the first colon divides name from format; without one, substr takes the whole field
      // as the name.
      std::string_view name = field.substr(0, colon);
      std::string_view fmt_spec = colon == std::string_view::npos ? std::string_view{} : field.substr(colon + 1);
      // Positional fields, attribute and index access and conversions are not offered.
      if (name.empty() || is_number(name) || name.find_first_of(".[!") != std::string_view::npos) return std::nullopt;
      const Value* found = nullptr;
      for (const auto& nv : values) {
        if (nv.name == name) found = &nv.value;  // the last one of a repeated name wins
      }
      if (!found) return std::nullopt;
      // For "{n:03}" with n = 7 the piece is "007".
      auto piece = format_value(*found, fmt_spec);
      if (!piece) return std::nullopt;
      out += *piece;
      i = end + 1;
    } else if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      return std::nullopt;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace i18n
