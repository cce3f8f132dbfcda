/*
 * Reads symbols, numbers and rows out of exchange replies whose member types cannot be relied on.
 * Unusable input gives an empty text, nullopt or an empty list, which callers must check for.
 */
#include "bot/exchange/reply.h"

#include <cmath>

#include "bot/core/log.h"
#include "common/numbers.h"

namespace bot {

// Digits are allowed only before the underscore: "1000PEPE_USDT" passes, while "BTC_", "btc_USDT"
// and "BTC_USDT_X" fail, the last because its second underscore is not a letter.
bool is_canonical_symbol(std::string_view s) {
  size_t us = s.find('_');
  if (us == std::string_view::npos || us == 0 || us + 1 == s.size()) return false;
  for (size_t i = 0; i < us; ++i) {
    char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  for (size_t i = us + 1; i < s.size(); ++i)
    if (s[i] < 'A' || s[i] > 'Z') return false;
  return true;
}

std::optional<double> reply_number(const json& v) {
  double d;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    auto p = common::parse_double(v.get_ref<const std::string&>());
    if (!p) return std::nullopt;
    d = *p;
  } else {
    return std::nullopt;
  }
  if (!common::is_usable_number(d)) return std::nullopt;
  return d;
}

// The fallback covers only an absent member; one that is present but unreadable, such as null,
// gives nullopt.
std::optional<double> member_number(const json& obj, std::string_view key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  return reply_number(*it);
}

std::string reply_symbol(const json& item, std::string_view key) {
  if (!item.is_object()) return {};
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return {};
  const auto& s = it->get_ref<const std::string&>();
  return is_canonical_symbol(s) ? s : std::string();
}

std::vector<json> reply_data_list(json reply, std::string_view what) {
  const char* why = nullptr;
  if (!reply.is_object()) {
    why = "not an object";
  } else {
    auto it = reply.find("data");
    // A missing list is passed over silently, while data of another type is logged below.
    if (it == reply.end()) return {};
    if (it->is_array()) {
      std::vector<json> out;
      out.reserve(it->size());
      // The reply was taken by value, so its rows can be moved out instead of copied.
      for (auto& x : *it) out.push_back(std::move(x));
      return out;
    }
    why = "data is not a list";
  }
  log("⚠️  " + std::string(what) + ": unusable reply (" + why + ")", "warning");
  return {};
}

}  // namespace bot
