/*
 * Turns slider positions, amounts and default settings into display text and a settings patch.
 * Numbers are read from the caller's JSON through default_number, which falls back to the built-in
 * defaults, and become text through plain or grouped. The summary row and the patch both compare
 * leverage with leverage_cap, so the leverage shown and the leverage stored obey one limit. No
 * state is kept between calls and nothing is written to disk.
 */
#include "appcore/onboarding_figures.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "appcore/settings_store.h"
#include "brokers/factory.h"
#include "common/numbers.h"

namespace appcore {

namespace {

std::string grouped(long long v) {
  std::string digits = common::num_text(v < 0 ? -v : v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: in "1234567" at
    // i=1 (six left) and i=4 (three left), giving "1,234,567". The i > 0 test keeps "123" from
    // becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return v < 0 ? "-" + out : out;
}

// "80" for 80.0, "0.1" for 0.1.
std::string plain(double v) {
  if (common::is_whole(v)) return common::num_text(static_cast<long long>(v));
  return common::num_text(v);
}

std::optional<double> number_of(const json& v) {
  std::optional<double> d;
  if (v.is_number()) d = v.get<double>();
  if (v.is_string()) d = common::parse_double(v.get_ref<const std::string&>());
  if (d && !common::is_usable_number(*d)) d.reset();
  return d;
}

double default_number(const json& defaults, const char* key) {
  // Anything but an object yields end() here, so it takes the same path as a missing key: the
  // built-in default, then 0.0.
  auto it = defaults.is_object() ? defaults.find(key) : defaults.end();
  if (it != defaults.end())
    if (auto d = number_of(*it)) return *d;
  return number_of(_config_defaults()[key]).value_or(0.0);
}

}  // namespace

double onboarding_balance(int slider_pos) { return static_cast<double>(slider_pos) * 100.0; }

std::string onboarding_balance_text(int slider_pos) {
  return "$ " + grouped(static_cast<long long>(slider_pos) * 100);
}

std::string dollar_text(double amount) {
  if (!common::is_usable_number(amount)) return "$ " + common::num_text(amount);
  // Rounding comes before the whole-number test, so 1234.999 reads "$ 1,235" and not "$ 1,235.00".
  const double cents = common::round_to(amount, 2);
  if (common::is_whole(cents)) return "$ " + grouped(static_cast<long long>(cents));
  // The sign is taken off and put back by hand. For -0.5 the whole part is 0, and grouped(0) alone
  // would lose the minus; this way it reads "$ -0.50".
  const std::string text = common::fixed(cents < 0 ? -cents : cents, 2);
  const auto dot = text.find('.');
  const auto whole = common::parse_double(text.substr(0, dot)).value_or(0.0);
  return std::string("$ ") + (cents < 0 ? "-" : "") + grouped(static_cast<long long>(whole)) + text.substr(dot);
}

int leverage_cap(std::string_view broker) {
  for (const auto& [code, cls] : brokers::SUPPORTED())
    if (code == broker) return cls.traits->max_leverage;
  return brokers::ExchangeAdapter::class_traits().max_leverage;
}

std::string exchange_label(std::string_view broker) {
  if (broker == "okx") return "OKX";
  if (broker == "kraken") return "Kraken";
  std::string up(broker);
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  return up;
}

std::string leverage_row_text(std::string_view broker, const json& defaults) {
  const double lev = default_number(defaults, "leverage");
  const int cap = leverage_cap(broker);
  if (lev > cap) return plain(static_cast<double>(cap)) + "x  (" + exchange_label(broker) + "-max)";
  return plain(lev) + "x";
}

std::vector<SettingsRow> onboarding_settings_rows(std::string_view broker, const json& defaults) {
  const std::string gain = plain(default_number(defaults, "min_gain"));
  const std::string trades = plain(default_number(defaults, "max_trades"));
  const std::string dca = plain(default_number(defaults, "max_dca"));
  const std::string mult = plain(default_number(defaults, "dca_multiplier"));
  return {
      {"Leverage", leverage_row_text(broker, defaults), "Standaard hefboom per trade"},
      {"Margin per trade", plain(default_number(defaults, "margin_pct")) + "% van balance",
       "Conservatief — laag risico per trade"},
      {"Min. stijging", gain + "%", "Coin moet " + gain + "% gestegen zijn in 24u"},
      {"Max trades", trades, "Maximaal " + trades + " gelijktijdige posities"},
      {"Max DCA", dca + "x", "Maximaal " + dca + " bijkoop momenten per trade"},
      {"DCA multiplier", mult + "x margin", "Bijkopen bij elke " + mult + "x margin verlies"},
  };
}

json onboarding_settings_patch(const json& stored, std::string_view broker, std::string_view okx_region) {
  json patch = json::object();
  patch["broker"] = std::string(broker);
  if (broker == "okx") patch["okx_region"] = std::string(okx_region);
  const int cap = leverage_cap(broker);
  std::optional<double> lev;
  auto it = stored.is_object() ? stored.find("leverage") : stored.end();
  if (it == stored.end())
    lev = number_of(_config_defaults()["leverage"]);
  else if (!it->is_boolean())
    lev = number_of(*it);
  // With a cap of 10, a stored 20 is patched to 10, while a stored 5 leaves the key out so that
  // the merge keeps the user's own value.
  if (!lev || *lev > cap) patch["leverage"] = cap;
  return patch;
}

}  // namespace appcore
