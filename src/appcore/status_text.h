#pragma once
// Texts of the main window's status indicators and of its start summary, as plain functions.
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "common/json.h"

namespace appcore {

// Uptime of the engine: "HH:MM:SS", with "<d>d " in front from one day on.
std::string uptime_text(long long elapsed_seconds);
// Time since the connection was lost: "1d 02u 03m 04s", "1u 01m 01s", "1m 05s"; negative
// counts as 0.
std::string outage_text(long long elapsed_seconds);

// The close question's list of open trades: the first 12 with bullets and a "… +n" line for
// the rest; and the full list, one symbol per line.
std::string open_trades_preview(const std::vector<std::string>& symbols);
std::string open_trades_details(const std::vector<std::string>& symbols);

// Lines the full log view receives at Start.
struct SettingsSnapshot {
  int leverage = 0;
  double margin_pct = 0;  // fraction
  double min_gain = 0;
  int max_dca = 0;
  double buffer_pct = 0;  // fraction
  int scan_interval = 0;
  std::vector<bot::TpTier> tiers;
  bool telegram_enabled = false;
  bool telegram_token_set = false;
  bool notify_hourly = false, notify_open = false, notify_dca = false;
};
SettingsSnapshot settings_snapshot(const bot::Engine& e);

std::string config_loaded_line(const SettingsSnapshot& s);
std::string tp_tiers_line(const std::vector<bot::TpTier>& tiers);
std::string telegram_line(const SettingsSnapshot& s);
// "  ↳ [SYM] Margin: $.. | DCA: n/m | TP: .. | VWAP: $.."
std::string saved_trade_line(const std::string& symbol, const common::json& trade, int engine_max_dca,
                             std::size_t engine_tier_count);

}  // namespace appcore
