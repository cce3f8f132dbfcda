/*
 * Turns a JSON list of positions into graded liquidation warnings and renders them.
 * liquidation_risks filters and grades the records, and each LiqRisk it returns holds what
 * liq_message needs; liq_log_line and liq_tones work from the grade alone plus ready text. These
 * functions only return values: nothing is logged or played here. The one lasting state is the
 * throttle's map, which admit tests and updates in the same call.
 */
#include "appcore/liquidation_watch.h"

#include <optional>

#include "common/numbers.h"
#include "i18n/i18n.h"

namespace appcore {

namespace {

using common::json;

// A present value as a number: a number or numeric text; nullopt for anything else.
std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return common::parse_double(v.get<std::string>());
  return std::nullopt;
}

}  // namespace

std::vector<LiqRisk> liquidation_risks(const json& positions) {
  std::vector<LiqRisk> out;
  if (!positions.is_array()) return out;
  for (const auto& p : positions) {
    if (!p.is_object()) continue;
    LiqRisk r;
    r.symbol = "?";
    if (auto s = p.find("symbol"); s != p.end()) r.symbol = s->is_string() ? s->get<std::string>() : s->dump();
    // Zero stands for "key absent": it passes the nullopt test below and is then dropped by the
    // check for positive values. An unreadable currentPrice gives nullopt and skips the record; it
    // does not fall back to holdAvgPrice.
    std::optional<double> price = 0.0;
    if (auto c = p.find("currentPrice"); c != p.end()) {
      price = number_of(*c);
    } else if (auto h = p.find("holdAvgPrice"); h != p.end()) {
      price = number_of(*h);
    }
    std::optional<double> liq = 0.0;
    if (auto l = p.find("liquidatePrice"); l != p.end()) liq = number_of(*l);
    if (!price || !liq || !common::is_usable_number(*price) || !common::is_usable_number(*liq)) continue;
    if (!(*liq > 0.0 && *price > 0.0)) continue;
    r.price = *price;
    r.liq_price = *liq;
    // Price 2.0 with liquidation at 2.3 gives about 15, a warning; liquidation at 1.9 gives about
    // -5, which is critical because negative distances pass the first test too.
    r.distance_pct = (*liq - *price) / *price * 100.0;
    if (r.distance_pct < kLiqCriticalPct) {
      r.critical = true;
    } else if (r.distance_pct < kLiqWarningPct) {
      r.critical = false;
    } else {
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string liq_message(const LiqRisk& r) {
  return i18n::t(r.critical ? "liq.crit_body" : "liq.warn_body", {{"sym", r.symbol},
                                                                  {"price", common::fixed(r.price, 4)},
                                                                  {"liq", common::fixed(r.liq_price, 4)},
                                                                  {"dist", common::signed_fixed(r.distance_pct, 1)}});
}

std::string liq_log_line(std::string_view symbol, bool critical, std::string_view message) {
  // Without a line break find gives npos, and substr then keeps the whole message.
  const std::string_view first = message.substr(0, message.find('\n'));
  std::string line = "[";
  line += symbol;
  line += "] ";
  line += critical ? "CRITICAL ALARM" : "WARNING";
  line += ": ";
  line += first;
  return line;
}

std::vector<platform::Tone> liq_tones(bool critical) {
  if (!critical) return {{800, 500}};
  std::vector<platform::Tone> tones;
  for (int i = 0; i < 5; ++i) {
    tones.push_back({1000, 300});
    tones.push_back({500, 300});
  }
  return tones;
}

bool LiqAlarmThrottle::admit(std::string_view symbol, std::string_view level, double now) {
  std::string key(symbol);
  key += "_";
  key += level;
  auto it = last_.find(key);
  // An unseen key counts as last sounded at 0, so with epoch seconds its first alarm passes at
  // once.
  const double last = it == last_.end() ? 0.0 : it->second;
  if (now - last < kLiqAlarmRepeatSeconds) return false;
  // Stored only on admission, so refused repeats do not lengthen the quiet time.
  last_[key] = now;
  return true;
}

}  // namespace appcore
