#pragma once
// What the first-run wizard shows and stores, as plain values: the starting-balance text,
// the leverage each exchange allows, the lines of its settings summary and the settings it
// merges into "config.json".
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace appcore {

using json = common::json;

// The balance slider runs over whole positions; each stands for 100 USDT.
inline constexpr int kBalanceSliderMin = 1;
inline constexpr int kBalanceSliderMax = 200;
inline constexpr int kBalanceSliderStart = 10;
double onboarding_balance(int slider_pos);
// "$ 1,000": dollar sign, a blank, the amount with thousands separated by commas.
std::string onboarding_balance_text(int slider_pos);
// An amount the same way: whole dollars without decimals, others with two ("$ 1,234.50").
std::string dollar_text(double amount);

// The highest leverage the exchange's adapter allows; the adapter contract's own cap for a
// code no adapter answers to.
int leverage_cap(std::string_view broker);
// "OKX", "Kraken", "MEXC"; another code in capitals.
std::string exchange_label(std::string_view broker);
// The leverage a new user of `broker` trades with: the default, held to the exchange's cap,
// which is named when it holds ("10x  (OKX-max)", "20x").
std::string leverage_row_text(std::string_view broker, const json& defaults);

struct SettingsRow {
  std::string name, value, description;
  bool operator==(const SettingsRow&) const = default;
};
// The summary of the starting settings, read from `defaults` (the settings defaults); the
// first row is the leverage, shown for the exchange chosen at the time.
std::vector<SettingsRow> onboarding_settings_rows(std::string_view broker, const json& defaults);

// The keys the wizard merges into the stored settings: "broker", "okx_region" for OKX, and
// "leverage" = the exchange's cap when the stored leverage (the default when absent) is above
// it or is not a number. `stored` is the settings map as it will be merged into.
json onboarding_settings_patch(const json& stored, std::string_view broker, std::string_view okx_region);

}  // namespace appcore
