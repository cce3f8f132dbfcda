/*
 * Writes a configuration object into the engine's settings. _config_apply fits a copy to the field
 * ranges and runs the step table over it in order. Bad values take one of two ways: ignored() logs
 * the key and leaves the setting as it was, while fail() throws ConfigApplyError, whereupon
 * _config_apply erases the key from the copy and runs the step again as if it were absent. Keys
 * from both ways end up in the returned list, the first through the thread-local t_skipped.
 */
#include "appcore/settings_apply.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/settings_fields.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/notify/telegram_credentials.h"
#include "common/numbers.h"

namespace appcore {

using common::json;

namespace {

using bot::Engine;

// A null value is returned as present, unlike an absent key: number copies then report it as
// ignored, and switches read it as off.
const json* find(const json& cfg, std::string_view key) {
  auto it = cfg.find(key);
  return it == cfg.end() ? nullptr : &*it;
}

// A JSON number (not a boolean), finite and within +-kMaxUsableMagnitude.
std::optional<double> plain_number(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!common::is_usable_number(d)) return std::nullopt;
  return d;
}

// A value read "as a number": numbers, booleans and numeric texts; never NaN, infinite or beyond
// +-kMaxUsableMagnitude.
std::optional<double> to_number(const json& v) {
  std::optional<double> d;
  if (v.is_boolean())
    d = v.get<bool>() ? 1.0 : 0.0;
  else if (v.is_number())
    d = v.get<double>();
  else if (v.is_string())
    d = common::parse_double(v.get_ref<const std::string&>());
  if (d && !common::is_usable_number(*d)) return std::nullopt;
  return d;
}

// A value "converted to an integer": numbers cut toward zero, booleans, and texts of digits
// with an optional sign.
std::optional<long long> to_integer(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) {
    // Larger unsigned values do not fit a long long and would come out negative.
    if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
      return std::nullopt;
    return v.get<long long>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The bound lies below the long long maximum of about 9.22e18, since casting a double outside
    // the range is undefined.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      neg = s.front() == '-';
      s.remove_prefix(1);
    }
    // Eighteen digits stay below the long long maximum, so the loop cannot overflow. "-150" builds
    // 1, 15, 150 and returns -150; "1.5" is refused at the point.
    if (s.empty() || s.size() > 18) return std::nullopt;
    long long out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      out = out * 10 + (c - '0');
    }
    return neg ? -out : out;
  }
  return std::nullopt;
}

// Saturates where a bare cast would change the value: 3000000000 becomes 2147483647.
int clamp_int(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// How the engine reads a switch: null, false, 0 and empty values are off.
bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  // Judged by being empty, not by wording, so the text "0" is on.
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// The keys the apply running on this thread could not take, for its caller to name.
thread_local std::vector<std::string>* t_skipped = nullptr;

void note_skipped(std::string_view key) {
  // Outside _config_apply the pointer is null and nothing is recorded.
  if (t_skipped) t_skipped->emplace_back(key);
}

// Does not throw, so the step ends normally, the setting keeps its current value and there is no
// second run.
void ignored(std::string_view key, std::string_view expected) {
  bot::log("⚠️  Setting '" + std::string(key) + "' ignored: " + std::string(expected), "warning");
  note_skipped(key);
}

// Copied settings: the value as the setting's type; a value of another kind is ignored.
void copy_double(const json& cfg, std::string_view key, bot::Atom<double>& setting) {
  const json* v = find(cfg, key);
  if (!v) return;
  if (auto d = plain_number(*v))
    setting = *d;
  else
    ignored(key, "not a number");
}

void copy_int(const json& cfg, std::string_view key, bot::Atom<int>& setting) {
  const json* v = find(cfg, key);
  if (!v) return;
  // Keeps out the booleans and texts that to_integer would accept. Fractions are cut: 7.9 becomes
  // 7.
  if (v->is_number()) {
    if (auto i = to_integer(*v)) {
      setting = clamp_int(*i);
      return;
    }
  }
  ignored(key, "not a number");
}

void copy_flag(const json& cfg, std::string_view key, bot::Atom<bool>& setting) {
  // An absent key leaves the engine's switch as it is, in contrast to copy_flag_or.
  if (const json* v = find(cfg, key)) setting = truthy(*v);
}

// Notification and safe-mode switches fall back to a fixed value when absent.
void copy_flag_or(const json& cfg, std::string_view key, bot::Atom<bool>& setting, bool fallback) {
  const json* v = find(cfg, key);
  // Writes in both cases, so taking a key out of the configuration resets its switch to the
  // fallback.
  setting = v ? truthy(*v) : fallback;
}

// `key` must be the exact name in the configuration: _config_apply erases by it and passes the
// error on when the copy has no such key.
[[noreturn]] void fail(std::string_view key, const std::string& why) {
  throw ConfigApplyError(std::string(key), why);
}

int leverage_cap() {
  int cap = bot::active_exchange().max_leverage();
  // 20 stands in when the exchange reports no positive limit.
  return cap > 0 ? cap : 20;
}

void apply_leverage(const json& cfg, Engine& e) {
  // Without the key the current leverage goes through the same limits, so it drops when the active
  // exchange allows less.
  double value = e.LEVERAGE.get();
  if (const json* v = find(cfg, "leverage")) {
    auto d = plain_number(*v);
    if (!d) fail("leverage", "not a number");
    value = *d;
  }
  // Never above what the exchange allows, never below 1x.
  value = std::max(1.0, std::min(value, static_cast<double>(leverage_cap())));
  // With a cap of 20, 50 becomes 20, 0.5 becomes 1 and 7.9 is cut to 7.
  e.LEVERAGE = static_cast<int>(value);
}

void apply_margin(const json& cfg, Engine& e) {
  // The engine holds a fraction and the configuration a percentage: 0.005 is 0.5 here and is
  // divided by 100 again below. Rounding removes floating-point residue from the product. A
  // configured 3 gives 0.03 and is capped to 0.01.
  double pct = common::round_to(e.MARGIN_PCT.get() * 100.0, 3);
  if (const json* v = find(cfg, "margin_pct")) {
    auto d = plain_number(*v);
    if (!d) fail("margin_pct", "not a number");
    pct = *d;
  }
  // At most 1 % of the balance per trade.
  e.MARGIN_PCT = std::min(pct / 100.0, 0.01);
}

// DCA levels guard themselves: anything unreadable leaves the current levels.
void apply_dca_sizes(const json& cfg, Engine& e) {
  const json* v = find(cfg, "dca_sizes");
  if (!v || !v->is_array() || v->empty()) return;
  std::vector<bot::DcaLevel> levels;
  // Read from the engine, not from `cfg`, so the dca_multiplier step has to run before this one.
  const double multiplier = e.DCA_MULTIPLIER.get();
  for (const json& entry : *v) {
    if (entry.is_array()) {
      if (entry.size() != 2) return;
      auto trigger = to_number(entry[0]);
      auto size = to_number(entry[1]);
      // One unreadable entry drops the whole new list; the engine's levels are replaced only after
      // the loop has read all entries.
      if (!trigger || !size) return;
      levels.push_back({*trigger, *size});
    } else {
      // A bare size sits on the simple grid.
      auto size = to_number(entry);
      if (!size) return;
      // The position counts the levels already collected, pairs included. With a multiplier of 2,
      // a bare size in third place gets the trigger 2 * 3 = 6.
      levels.push_back({multiplier * static_cast<double>(levels.size() + 1), *size});
    }
  }
  if (!levels.empty()) e.DCA_LEVELS = std::move(levels);
}

// Stricter than the DCA sizes: a bad entry fails the key. The second run then finds no key and
// returns, so the current tiers stay. An empty list is accepted and does replace them.
void apply_tp_tiers(const json& cfg, Engine& e) {
  const json* v = find(cfg, "tp_tiers");
  if (!v) return;
  if (!v->is_array()) fail("tp_tiers", "not a list of [activation, trail] pairs");
  std::vector<bot::TpTier> tiers;
  for (const json& entry : *v) {
    if (!entry.is_array() || entry.size() != 2) fail("tp_tiers", "entry " + entry.dump() + " is not a pair");
    auto act = to_number(entry[0]);
    auto trail = to_number(entry[1]);
    if (!act || !trail) fail("tp_tiers", "entry " + entry.dump() + " does not hold two numbers");
    tiers.push_back({*act, *trail});
  }
  if (tiers.empty())
    bot::log("⚠️  tp_tiers is empty: no trade can take profit until tiers are set again", "warning");
  e.TP_TIERS = std::move(tiers);
}

// Accepts numeric texts and booleans as well. After a failure the key is gone, so the second run
// returns the fallback.
double pct_or(const json& cfg, std::string_view key, double fallback) {
  const json* v = find(cfg, key);
  if (!v) return fallback;
  auto d = to_number(*v);
  if (!d) fail(key, "not a number");
  return *d;
}

void apply_safe_mode_pcts(const json& cfg, Engine& e) {
  // All three values are worked out before the first is stored, so a failing key leaves none of
  // them half changed.
  double act = std::min(std::max(pct_or(cfg, "safe_mode_act_pct", 25.0), 5.0), 60.0);
  double deact = std::min(std::max(pct_or(cfg, "safe_mode_deact_pct", 40.0), 15.0), 70.0);
  // Keeps a gap of at least 10 points: act 50 with deact 45 gives 60. As act is at most 60, the
  // result stays within the upper limit of 70.
  if (deact < act + 10.0) deact = act + 10.0;
  // Holds level 2 at least one point below act: with act 10 the default 12 becomes 9. The floor of
  // 2 cannot undo this, because act is at least 5.
  double l2 = std::max(std::min(pct_or(cfg, "safe_mode_l2_pct", 12.0), act - 1.0), 2.0);
  e.SAFE_MODE_ACT_PCT = act;
  e.SAFE_MODE_DEACT_PCT = deact;
  e.SAFE_MODE_L2_PCT = l2;
}

long long int_or(const json& cfg, std::string_view key, long long fallback) {
  const json* v = find(cfg, key);
  if (!v) return fallback;
  // Fractions are cut toward zero and digit texts accepted, so 2.7 reads as 2 and "150" as 150.
  auto i = to_integer(*v);
  if (!i) fail(key, "not an integer");
  return *i;
}

void apply_volume_filter(const json& cfg, Engine& e) {
  const json* enabled = find(cfg, "vol_filter_enabled");
  if (!enabled || !truthy(*enabled)) {
    // Zero stands for "no filter"; it is set when the switch is off or absent, and also when it is
    // on without a volume.
    e.MIN_VOLUME_USDT = 0.0;
    return;
  }
  const json* vol = find(cfg, "min_volume");
  if (!vol) {
    e.MIN_VOLUME_USDT = 0.0;
    return;
  }
  // An unreadable volume keeps the current threshold, unlike a missing one, which sets 0.
  if (auto d = plain_number(*vol))
    e.MIN_VOLUME_USDT = *d;
  else
    ignored("min_volume", "not a number");
}

struct Step {
  const char* name;  // the config key(s) the step reads
  std::function<void(const json&, Engine&)> run;
};

const std::vector<Step>& steps() {
  // Built once, on the first call. Steps run in this order, which matters where one reads what
  // another has set: dca_sizes uses the multiplier stored by dca_multiplier.
  static const std::vector<Step> table = {
      {"leverage", apply_leverage},
      {"margin_pct", apply_margin},
      {"min_gain", [](const json& c, Engine& e) { copy_double(c, "min_gain", e.MIN_GAIN_24H); }},
      {"max_trades", [](const json& c, Engine& e) { copy_int(c, "max_trades", e.MAX_TRADES); }},
      {"max_dca", [](const json& c, Engine& e) { copy_int(c, "max_dca", e.MAX_DCA); }},
      {"dca_multiplier",
       [](const json& c, Engine& e) { copy_double(c, "dca_multiplier", e.DCA_MULTIPLIER); }},
      {"use_advanced_dca",
       [](const json& c, Engine& e) { copy_flag(c, "use_advanced_dca", e.USE_ADVANCED_DCA); }},
      {"dca_sizes", apply_dca_sizes},
      {"breakeven_stop", [](const json& c, Engine& e) { copy_flag(c, "breakeven_stop", e.BREAKEVEN_STOP); }},
      {"buffer_pct", [](const json& c, Engine& e) { copy_double(c, "buffer_pct", e.BUFFER_PCT); }},
      {"exposure_cap", [](const json& c, Engine& e) { copy_double(c, "exposure_cap", e.EXPOSURE_CAP_PCT); }},
      {"max_funding", [](const json& c, Engine& e) { copy_double(c, "max_funding", e.MAX_FUNDING_RATE); }},
      {"scan_interval", [](const json& c, Engine& e) { copy_int(c, "scan_interval", e.SCAN_INTERVAL); }},
      {"monitor_interval",
       [](const json& c, Engine& e) { copy_int(c, "monitor_interval", e.MONITOR_INTERVAL); }},
      {"delisting", [](const json& c, Engine& e) { copy_flag(c, "delisting", e.DELISTING_ENABLED); }},
      {"scanner_count", [](const json& c, Engine& e) { copy_int(c, "scanner_count", e.MAX_SCANNER_COUNT); }},
      {"tp_tiers", apply_tp_tiers},
      {"telegram_enabled",
       [](const json& c, Engine& e) { copy_flag_or(c, "telegram_enabled", e.TELEGRAM_ENABLED, false); }},
      {"tg_notify_start",
       [](const json& c, Engine& e) { copy_flag_or(c, "tg_notify_start", e.TG_NOTIFY_START, true); }},
      {"tg_notify_open",
       [](const json& c, Engine& e) { copy_flag_or(c, "tg_notify_open", e.TG_NOTIFY_TRADE_OPEN, true); }},
      {"tg_notify_close",
       [](const json& c, Engine& e) { copy_flag_or(c, "tg_notify_close", e.TG_NOTIFY_TRADE_CLOSE, true); }},
      {"tg_notify_dca",
       [](const json& c, Engine& e) { copy_flag_or(c, "tg_notify_dca", e.TG_NOTIFY_DCA, true); }},
      {"tg_notify_tier",
       [](const json& c, Engine& e) { copy_flag_or(c, "tg_notify_tier", e.TG_NOTIFY_TIER, true); }},
      {"tg_notify_liq",
       [](const json& c, Engine& e) { copy_flag_or(c, "tg_notify_liq", e.TG_NOTIFY_LIQ, true); }},
      {"tg_notify_error",
       [](const json& c, Engine& e) { copy_flag_or(c, "tg_notify_error", e.TG_NOTIFY_ERROR, true); }},
      {"tg_notify_hourly",
       [](const json& c, Engine& e) {
         // Off when the key is absent, unlike the other tg_notify_ switches, which are on by
         // default.
         copy_flag_or(c, "tg_notify_hourly", e.TG_NOTIFY_HOURLY_STATUS, false);
       }},
      {"tg_notify_safe_mode",
       [](const json& c, Engine& e) { copy_flag_or(c, "tg_notify_safe_mode", e.TG_NOTIFY_SAFE_MODE, true); }},
      {"safe_mode_enabled",
       [](const json& c, Engine& e) { copy_flag_or(c, "safe_mode_enabled", e.SAFE_MODE_ENABLED, false); }},
      {"safe_mode_level",
       [](const json& c, Engine& e) { e.SAFE_MODE_LEVEL = int_or(c, "safe_mode_level", 1) >= 2 ? 2 : 1; }},
      {"safe_mode_act_pct/deact_pct/l2_pct", apply_safe_mode_pcts},
      {"safe_mode_l2_mode",
       [](const json& c, Engine& e) {
         const json* v = find(c, "safe_mode_l2_mode");
         // Any other text or kind ends as "until_safe" without a log line or a skipped key.
         std::string mode = "until_safe";
         if (v && v->is_string() && (*v == "single" || *v == "until_safe")) mode = v->get<std::string>();
         e.SAFE_MODE_L2_MODE = mode;
       }},
      {"safe_mode_dwell_sec",
       [](const json& c, Engine& e) {
         e.SAFE_MODE_DWELL_SEC = static_cast<double>(int_or(c, "safe_mode_dwell_sec", 150));
       }},
      {"Telegram credentials", [](const json&, Engine&) { bot::load_telegram_credentials(); }},
      {"vol_filter_enabled/min_volume", apply_volume_filter},
  };
  return table;
}

}  // namespace

std::vector<std::string> _config_apply(const json& cfg) {
  // Checked before the engine is touched, so a refused configuration changes no setting. The empty
  // key marks an error that belongs to no single setting.
  if (!cfg.is_object()) {
    bot::log("❌ Settings not applied: the configuration is not a JSON object", "error");
    throw ConfigApplyError("", "the configuration is not a JSON object");
  }
  // A value the settings tab's field could never hold (a margin of -5 %) would run the engine
  // without trading: it is taken as the field would show it, and said.
  json fitted = cfg;
  // Changes `fitted` in place and returns a text per change. It has to run before the steps so
  // that they see the fitted values; the caller's `cfg` stays as it was.
  for (const std::string& change : clamp_to_field_ranges(fitted))
    bot::log("⚠️  config.json: " + change + " (outside the field's range)", "warning");
  std::vector<std::string> skipped;
  t_skipped = &skipped;
  // Clears the pointer on a throw as well; otherwise it would keep pointing at `skipped` after
  // that vector is gone.
  struct Reset {
    ~Reset() { t_skipped = nullptr; }
  } reset;
  Engine& e = bot::E();
  for (const Step& step : steps()) {
    // One malformed key must not hold back the settings after it: it is taken as absent (its
    // fallback) and the step runs again without it.
    for (;;) {
      try {
        step.run(fitted, e);
        break;
      } catch (const ConfigApplyError& ex) {
        // Erasing is what ends the loop: each retry has one key less. A key missing from the copy
        // would fail the same way forever, so it is thrown on; settings applied by earlier steps
        // then stay.
        if (ex.key().empty() || !fitted.contains(ex.key())) throw;
        bot::log("❌ Setting '" + ex.key() + "' not applied (" + ex.reason() +
                     "); it is taken as absent, the other settings are applied",
                 "error");
        skipped.push_back(ex.key());
        // The safe-mode percentages share a step, so three bad values there take three retries,
        // and the fourth run uses the fallbacks.
        fitted.erase(ex.key());
      }
    }
  }
  return skipped;
}

}  // namespace appcore
