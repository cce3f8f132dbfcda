/*
 * Turns the config dict into the values the settings fields hold and checks or repairs a dict
 * before use. One static table pairs each key with the kind of value its field takes; the key list
 * and the type check both walk that table. The readers with a fallback treat a bad value as
 * absent, while the DCA parser throws and leaves the choice to its caller. Only the range clamp
 * changes the dict it is given. No state is kept beyond tables built on first use.
 */
#include "appcore/settings_fields.h"

#include <algorithm>
#include <stdexcept>

#include "common/numbers.h"

namespace appcore {

using common::json;

namespace {

enum class Kind { number, flag, text, tiers, dca };

struct KeyKind {
  const char* key;
  Kind kind;
};

// Every key of the tab with the kind of value its field takes, in the tab's order.
const std::vector<KeyKind>& key_kinds() {
  // The order matters: settings_tab_keys() hands it out as it stands, and mistyped_setting()
  // reports the first misfit in it. A new key belongs here with its kind, and a number also in
  // field_ranges() if it is to be clamped.
  static const std::vector<KeyKind> table = {
      {"leverage", Kind::number},
      {"margin_pct", Kind::number},
      {"min_gain", Kind::number},
      {"max_trades", Kind::number},
      {"max_dca", Kind::number},
      {"dca_multiplier", Kind::number},
      {"breakeven_stop", Kind::flag},
      {"buffer_pct", Kind::number},
      {"exposure_cap", Kind::number},
      {"max_funding", Kind::number},
      {"scan_interval", Kind::number},
      {"monitor_interval", Kind::number},
      {"delisting", Kind::flag},
      {"scanner_count", Kind::number},
      {"tp_tiers", Kind::tiers},
      {"dca_sizes", Kind::dca},
      {"use_advanced_dca", Kind::flag},
      {"telegram_enabled", Kind::flag},
      {"tg_notify_start", Kind::flag},
      {"tg_notify_open", Kind::flag},
      {"tg_notify_close", Kind::flag},
      {"tg_notify_dca", Kind::flag},
      {"tg_notify_tier", Kind::flag},
      {"tg_notify_liq", Kind::flag},
      {"tg_notify_error", Kind::flag},
      {"tg_notify_hourly", Kind::flag},
      {"tg_notify_safe_mode", Kind::flag},
      {"vol_filter_enabled", Kind::flag},
      {"min_volume", Kind::number},
      {"language", Kind::text},
      {"safe_mode_enabled", Kind::flag},
      {"safe_mode_level", Kind::number},
      {"safe_mode_act_pct", Kind::number},
      {"safe_mode_deact_pct", Kind::number},
      {"safe_mode_l2_pct", Kind::number},
      {"safe_mode_l2_mode", Kind::text},
  };
  return table;
}

bool usable(const json& v) { return usable_number(v); }

bool is_number_pair(const json& v) { return v.is_array() && v.size() == 2 && usable(v[0]) && usable(v[1]); }

// A percentage field: range, no decimals.
double pct_or(const json& cfg, const char* key, double fallback, double lo, double hi) {
  // A number is taken as it is and a text is parsed, so "30" and 30 give the same result. Text
  // that does not parse gives `fallback`, as does a flag, a list or null.
  double v = fallback;
  auto it = cfg.find(key);
  if (it != cfg.end()) {
    if (usable(*it))
      v = it->get<double>();
    else if (it->is_string())
      v = common::parse_double(it->get<std::string>()).value_or(fallback);
  }
  // Has to come before the clamp: comparisons with NaN are false, so std::clamp would hand a NaN
  // straight back.
  if (!common::is_usable_number(v)) v = fallback;
  // With the range 5 to 60, 3 becomes 5, 61.4 becomes 60 and 12.6 becomes 13. The callers pass
  // whole bounds, so rounding after the clamp cannot leave the range.
  return common::round_to(std::clamp(v, lo, hi), 0);
}

}  // namespace

// The kind is tested first because get<double>() throws on a text or a list.
bool usable_number(const json& v) { return v.is_number() && common::is_usable_number(v.get<double>()); }

bool flag_or(const json& cfg, const char* key, bool fallback) {
  auto it = cfg.find(key);
  if (it == cfg.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  // Older-style switches stored as numbers work too: 0 is off, 1 or 2 is on. A text such as "true"
  // is not interpreted and gives the fallback.
  if (usable_number(*it)) return it->get<double>() != 0.0;
  return fallback;
}

const std::vector<std::string>& settings_tab_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& k : key_kinds()) out.emplace_back(k.key);
    return out;
  }();
  return keys;
}

const std::vector<std::string>& maintenance_keys() {
  // A second, hand-written list: its order has to follow key_kinds(), and maintenance_values() has
  // to fill the same keys.
  static const std::vector<std::string> keys = {
      "telegram_enabled", "tg_notify_start",     "tg_notify_open",     "tg_notify_close",
      "tg_notify_dca",    "tg_notify_tier",      "tg_notify_liq",      "tg_notify_error",
      "tg_notify_hourly", "tg_notify_safe_mode", "safe_mode_enabled",  "safe_mode_level",
      "safe_mode_act_pct", "safe_mode_deact_pct", "safe_mode_l2_pct", "safe_mode_l2_mode"};
  return keys;
}

json maintenance_values(const json& cfg) {
  // Anything but an object is read as an empty dict, so each field gets its start value. The
  // conditional yields a temporary (a copy of `cfg` when it is an object), which the reference
  // keeps alive until the function returns.
  const json& c = cfg.is_object() ? cfg : json::object();
  json out = json::object();
  out["telegram_enabled"] = flag_or(c, "telegram_enabled", false);
  for (const char* k : {"tg_notify_start", "tg_notify_open", "tg_notify_close", "tg_notify_dca", "tg_notify_tier",
                        "tg_notify_liq", "tg_notify_error"})
    out[k] = flag_or(c, k, true);
  out["tg_notify_hourly"] = flag_or(c, "tg_notify_hourly", false);
  out["tg_notify_safe_mode"] = flag_or(c, "tg_notify_safe_mode", true);
  out["safe_mode_enabled"] = flag_or(c, "safe_mode_enabled", false);
  // The level is only ever raised from 1: 1.9 stays at 1, while 2, 3 and the text "2" give 2. Text
  // that does not parse counts as 1.
  int level = 1;
  if (auto it = c.find("safe_mode_level"); it != c.end()) {
    if (usable(*it) && it->get<double>() >= 2.0) level = 2;
    if (it->is_string() && common::parse_double(it->get<std::string>()).value_or(1.0) >= 2.0) level = 2;
  }
  out["safe_mode_level"] = level;
  out["safe_mode_act_pct"] = pct_or(c, "safe_mode_act_pct", 25.0, 5.0, 60.0);
  out["safe_mode_deact_pct"] = pct_or(c, "safe_mode_deact_pct", 40.0, 15.0, 70.0);
  out["safe_mode_l2_pct"] = pct_or(c, "safe_mode_l2_pct", 12.0, 2.0, 30.0);
  auto mode = c.find("safe_mode_l2_mode");
  // A value that is not a text compares unequal to "single", so it needs no check of its own.
  out["safe_mode_l2_mode"] = (mode != c.end() && *mode == "single") ? "single" : "until_safe";
  return out;
}

// Four decimals of the fraction keep two of the percentage: 12.34 gives 0.1234.
double percent_to_fraction(double pct) { return common::round_to(pct / 100.0, 4); }

RowPairs parse_dca_sizes(const json& value, double multiplier) {
  if (!value.is_array()) throw std::runtime_error("not a list");
  RowPairs rows;
  for (const json& e : value) {
    if (e.is_array()) {
      if (!is_number_pair(e)) throw std::runtime_error("entry " + e.dump() + " is not a pair of numbers");
      rows.push_back({e[0].get<double>(), e[1].get<double>()});
    } else if (usable(e)) {
      // The position counts the rows before it, pairs included. With multiplier 10, [50, [35, 80],
      // 60] gives (10, 50), (35, 80), (30, 60); the rows are not sorted by trigger.
      rows.push_back({multiplier * static_cast<double>(rows.size() + 1), e.get<double>()});
    } else {
      throw std::runtime_error("entry " + e.dump() + " is not a number");
    }
  }
  // Reached with no rows only for an empty list, so a caller that gets a result has at least one
  // row.
  if (rows.empty()) throw std::runtime_error("empty list after parsing");
  return rows;
}

// Uses the same grid as the bare numbers in parse_dca_sizes(): after 2 rows with multiplier 10 the
// next is (30, 100).
RowPair new_dca_row(std::size_t count, double multiplier) {
  return {static_cast<double>(count + 1) * multiplier, 100.0};
}

RowPairs default_dca_rows(int count, double multiplier) {
  RowPairs rows;
  // rows.size() equals `i` here, so 3 rows with multiplier 10 have the triggers 10, 20 and 30. A
  // count of zero or less gives no rows.
  for (int i = 0; i < count; ++i) rows.push_back(new_dca_row(rows.size(), multiplier));
  return rows;
}

const RowPairs& default_tiers() {
  static const RowPairs tiers = [] {
    RowPairs t;
    // Gives the same ten pairs as "tp_tiers" in _config_defaults(), which computes them from 0
    // instead of 1; changing one alone makes the two defaults differ.
    for (int i = 1; i <= 10; ++i) t.push_back({100.0 * i, 55.0 - 5.0 * i});
    return t;
  }();
  return tiers;
}

RowPairs sorted_tiers(RowPairs rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const RowPair& a, const RowPair& b) { return a.first < b.first; });
  return rows;
}

RowPair new_tier_row(const RowPairs& rows) {
  if (rows.empty()) return {100.0, 10.0};
  // Looks at the last row, not at the highest activation, so it only lands above all others when
  // `rows` is in ascending order: after 300 comes (400, 10).
  return {rows.back().first + 100.0, 10.0};
}

// Stricter than the readers above: a flag stored as 1 or a percentage stored as "25" is reported
// here, although flag_or() and pct_or() accept them. An empty list passes for tiers and DCA sizes,
// since all_of is true for no elements, yet parse_dca_sizes() throws on it.
std::optional<std::string> mistyped_setting(const json& cfg) {
  for (const auto& [key, kind] : key_kinds()) {
    auto it = cfg.find(key);
    if (it == cfg.end()) continue;
    const json& v = *it;
    bool ok = false;
    switch (kind) {
      case Kind::number: ok = usable(v); break;
      case Kind::flag: ok = v.is_boolean(); break;
      case Kind::text: ok = v.is_string(); break;
      case Kind::tiers: ok = v.is_array() && std::all_of(v.begin(), v.end(), is_number_pair); break;
      case Kind::dca:
        ok = v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return usable(e) || is_number_pair(e); });
        break;
    }
    if (!ok) return std::string(key);
  }
  return std::nullopt;
}

const std::vector<FieldRange>& field_ranges() {
  // The safe-mode numbers have no entry, so clamp_to_field_ranges() leaves them alone;
  // maintenance_values() applies their limits.
  static const std::vector<FieldRange> ranges = {
      {"leverage", 1, 1e9},          {"margin_pct", 0.1, 1.0},      {"min_gain", 1, 500},
      {"max_trades", 1, 100},        {"max_dca", 1, 100},           {"dca_multiplier", 0.1, 50},
      {"buffer_pct", 0.1, 0.9},      {"exposure_cap", 0.01, 1.0},   {"max_funding", 0.01, 5},
      {"scan_interval", 5, 300},     {"monitor_interval", 5, 120},  {"scanner_count", 5, 50},
      {"min_volume", 100000, 100000000},
  };
  return ranges;
}

std::vector<std::string> clamp_to_field_ranges(json& cfg) {
  std::vector<std::string> changed;
  if (!cfg.is_object()) return changed;
  for (const FieldRange& r : field_ranges()) {
    auto it = cfg.find(r.key);
    if (it == cfg.end() || !usable(*it)) continue;  // a text or a missing key: the apply decides
    const double v = it->get<double>();
    const double c = std::clamp(v, r.lo, r.hi);
    // A value in range is not rewritten, so it keeps its stored number type and gives no line.
    if (c == v) continue;
    // Taken before the assignment below, which overwrites the same element.
    const std::string before = it->dump();
    // An integer stays an integer when the bound is whole: leverage 0 becomes 1, not 1.0. A stored
    // margin_pct of 0 becomes the fraction 0.1. The cast cannot overflow, as the bounds reach no
    // further than 1e9.
    if (it->is_number_integer() && c == static_cast<double>(static_cast<long long>(c)))
      *it = static_cast<long long>(c);
    else
      *it = c;
    // As the file holds them: "margin_pct -5 -> 0.1".
    changed.push_back(std::string(r.key) + " " + before + " -> " + it->dump());
  }
  return changed;
}

}  // namespace appcore
