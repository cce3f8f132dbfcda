#include "common/json.h"

#include <stdexcept>

#include "common/numbers.h"

namespace common {

std::string dump_json(const json& j, bool ascii, int indent) {
  return j.dump(indent, ' ', ascii, json::error_handler_t::replace);
}

bool json_depth_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

json parse_json_or_throw(std::string_view text) {
  if (!json_depth_within(text))
    throw std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& ex) {
    throw std::runtime_error(ex.what());
  }
}

bool has_byte_order_mark(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

std::optional<json> parse_json(std::string_view text) {
  if (has_byte_order_mark(text)) return std::nullopt;
  if (!json_depth_within(text)) return std::nullopt;
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

bool json_readable(std::string_view text) {
  return !has_byte_order_mark(text) && json_depth_within(text) && json::accept(text.begin(), text.end());
}

namespace {
[[noreturn]] void throw_not_a_number(std::string_view key, const json& v) {
  throw std::invalid_argument(std::string(key) + " is not a number: " + v.dump());
}

// A number read from outside that no amount of this program can be is a damaged value.
double usable_or_throw(std::string_view key, double d, const json& v) {
  if (!is_usable_number(d)) throw std::invalid_argument(std::string(key) + " is out of range: " + v.dump());
  return d;
}
}  // namespace

double json_number(const json& obj, std::string_view key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  std::optional<double> d;
  if (it->is_number()) d = it->get<double>();
  if (it->is_string()) d = parse_double(it->get_ref<const std::string&>());
  return d && is_usable_number(*d) ? *d : fallback;
}

double json_amount(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0.0;
  if (it->is_number()) return usable_or_throw(key, it->get<double>(), *it);
  if (it->is_string()) {
    if (auto d = parse_double(it->get_ref<const std::string&>())) return usable_or_throw(key, *d, *it);
  }
  throw_not_a_number(key, *it);
}

double json_number_strict(const json& obj, std::string_view key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (it->is_number()) return usable_or_throw(key, it->get<double>(), *it);
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_string()) {
    if (auto d = parse_double(it->get_ref<const std::string&>())) return usable_or_throw(key, *d, *it);
  }
  throw_not_a_number(key, *it);
}

json volume_json(double v) {
  if (is_whole(v)) return static_cast<long long>(v);
  return v;
}

std::string json_text(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string json_string(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace common
