/*
 * Builds plain text lines from durations, symbol lists, engine settings and saved trades. The
 * settings lines work in two steps: the engine is read once into a plain snapshot, and the
 * formatters then see just that snapshot or its tiers, so lines made from one snapshot agree with
 * each other. Saved trades are read leniently from JSON, with defaults or the engine's values
 * where a field is absent.
 */
#include "appcore/status_text.h"

#include <cmath>

#include <fmt/format.h>

#include "common/numbers.h"

namespace appcore {

std::string uptime_text(long long elapsed) {
  if (elapsed < 0) elapsed = 0;
  // Each unit is cut from what the larger one leaves: 90061 seconds are 1 day, 1 hour, 1 minute
  // and 1 second, shown as "1d 01:01:01".
  long long d = elapsed / 86400, h = (elapsed % 86400) / 3600, m = (elapsed % 3600) / 60, s = elapsed % 60;
  if (d > 0) return fmt::format("{}d {:02}:{:02}:{:02}", d, h, m, s);
  return fmt::format("{:02}:{:02}:{:02}", h, m, s);
}

std::string outage_text(long long elapsed) {
  if (elapsed < 0) elapsed = 0;
  long long d = elapsed / 86400, rem = elapsed % 86400;
  long long h = rem / 3600;
  rem %= 3600;
  long long m = rem / 60, s = rem % 60;
  // The largest unit shown has no leading zero and the units after it always appear, so exactly
  // one day reads "1d 00u 00m 00s". Minutes stay even at zero: 5 seconds read "0m 05s".
  if (d > 0) return fmt::format("{}d {:02}u {:02}m {:02}s", d, h, m, s);
  if (h > 0) return fmt::format("{}u {:02}m {:02}s", h, m, s);
  return fmt::format("{}m {:02}s", m, s);
}

std::string open_trades_preview(const std::vector<std::string>& symbols) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(symbols.size(), 12);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += "\n";
    out += "  • " + symbols[i];
  }
  // 12 symbols give no extra line; 15 give 12 bullets and "… +3". The size test also keeps the
  // unsigned subtraction from wrapping round.
  if (symbols.size() > 12) out += fmt::format("\n  … +{}", symbols.size() - 12);
  return out;
}

std::string open_trades_details(const std::vector<std::string>& symbols) {
  std::string out;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i) out += "\n";
    out += symbols[i];
  }
  return out;
}

SettingsSnapshot settings_snapshot(const bot::Engine& e) {
  SettingsSnapshot s;
  s.leverage = e.LEVERAGE;
  s.margin_pct = e.MARGIN_PCT;
  s.min_gain = e.MIN_GAIN_24H;
  s.max_dca = e.MAX_DCA;
  s.buffer_pct = e.BUFFER_PCT;
  s.scan_interval = e.SCAN_INTERVAL;
  s.tiers = e.TP_TIERS.get();
  s.telegram_enabled = e.TELEGRAM_ENABLED;
  // The snapshot records just whether a token is present, so the token text does not reach the log
  // lines built from it.
  s.telegram_token_set = !e.TELEGRAM_TOKEN.ptr()->empty();
  s.notify_hourly = e.TG_NOTIFY_HOURLY_STATUS;
  s.notify_open = e.TG_NOTIFY_TRADE_OPEN;
  s.notify_dca = e.TG_NOTIFY_DCA;
  return s;
}

// Margin and buffer are fractions and are multiplied by 100 here, so 0.05 shows as 5.00%. The
// minimum gain is already a percentage and is printed unscaled.
std::string config_loaded_line(const SettingsSnapshot& s) {
  return fmt::format("⚙️  Config loaded | Leverage: {}x | Margin: {}% | Min gain: {}% | Max DCA: {}x | Buffer: {}% | "
                     "Scan: {}s",
                     s.leverage, common::fixed(s.margin_pct * 100, 2), common::num_text(s.min_gain), s.max_dca,
                     common::fixed(s.buffer_pct * 100, 0), s.scan_interval);
}

std::string tp_tiers_line(const std::vector<bot::TpTier>& tiers) {
  std::string out = "🎯 TP Tiers: ";
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    if (i) out += " → ";
    // Tiers count from 1 in the text but from 0 in the list. Fractions are cut off, not rounded:
    // activation 200 with trail 10.5 reads "T1(+200%·10%trail)".
    out += fmt::format("T{}(+{}%·{}%trail)", i + 1, static_cast<long long>(std::trunc(tiers[i].activation)),
                       static_cast<long long>(std::trunc(tiers[i].trail)));
  }
  return out;
}

std::string telegram_line(const SettingsSnapshot& s) {
  auto mark = [](bool b) { return b ? "✅" : "❌"; };
  // Sending counts as on only with both the switch and a token; switched on without a token still
  // reads as off. The three marks show their own settings whatever this first one says.
  return fmt::format("📱 Telegram: {} | Hourly: {} | Trade open: {} | DCA: {}",
                     s.telegram_enabled && s.telegram_token_set ? "✅ AAN" : "❌ UIT", mark(s.notify_hourly),
                     mark(s.notify_open), mark(s.notify_dca));
}

namespace {
// Null and text count as absent here, unlike in count_text, which falls back only for a missing or
// null field and shows other values as they stand.
double num_or(const common::json& j, const char* key, double dflt) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return dflt;
  return it->get<double>();
}
std::string count_text(const common::json& j, const char* key, long long dflt) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::to_string(dflt);
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_number()) return common::num_text(it->get<double>());
  return it->dump();
}
}  // namespace

std::string saved_trade_line(const std::string& symbol, const common::json& t, int engine_max_dca,
                             std::size_t engine_tier_count) {
  std::string tp = "T0 wacht";
  auto peak = t.find("peak_tier_idx");
  // The saved index counts from 0, the label from 1: index 1 with 3 tiers reads "T2/3 trail".
  // Without a numeric index no tier has been recorded and the waiting text stays.
  if (peak != t.end() && peak->is_number()) {
    std::size_t k = engine_tier_count;
    auto tiers = t.find("tp_tiers");
    // The trade's own tier list wins over the engine's count, since the engine's settings may
    // differ from those the trade was saved with. `max_dca` below follows the same rule.
    if (tiers != t.end() && tiers->is_array()) k = tiers->size();
    tp = fmt::format("T{}/{} trail", static_cast<long long>(peak->get<double>()) + 1, k);
  }
  return fmt::format("  ↳ [{}] Margin: ${} | DCA: {}/{} | TP: {} | VWAP: ${}", symbol,
                     common::fixed(num_or(t, "total_margin", 0), 2), count_text(t, "dca_count", 0),
                     count_text(t, "max_dca", engine_max_dca), tp, common::fixed(num_or(t, "vwap_entry", 0), 6));
}

}  // namespace appcore
