#pragma once
// An exchange adapter whose required operations all answer neutrally (true, 0, nothing open,
// nothing listed). Tests derive from it and override only what they watch; the base's own
// defaults (broker stops, rounding, funding, closed PNL) stay the base's.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/exchange/adapter.h"

namespace support {

class NeutralAdapter : public brokers::ExchangeAdapter {
 public:
  using json = common::json;

  NeutralAdapter() = default;
  explicit NeutralAdapter(brokers::AdapterTraits traits) : ExchangeAdapter(std::move(traits)) {}

  bool ping() override { return true; }
  double get_raw_available_balance() override { return 0.0; }
  double get_balance() override { return 0.0; }
  double get_wallet_balance(std::optional<double>, std::optional<std::vector<json>>) override { return 0.0; }
  std::vector<json> get_all_open_positions() override { return {}; }
  json get_contract_info(const std::string&) override { return json::object(); }
  bool is_contract_tradeable(const std::string&) override { return true; }
  double usdt_to_contracts(const std::string&, double, double) override { return 0; }
  std::vector<json> get_tickers() override { return {}; }
  std::map<std::string, double> get_current_prices() override { return {}; }
  std::vector<bot::Gainer> get_top_gainers(const bot::SymbolSet&) override { return {}; }
  std::pair<bot::SymbolSet, bot::SymbolSet> get_delisted_symbols() override { return {}; }
  json place_order(const std::string&, double, int) override { return json::object(); }
};

}  // namespace support
