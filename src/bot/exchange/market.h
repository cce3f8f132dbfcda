#pragma once
// The seven market-data and contract operations of the engine. Each is a replaceable
// operation: callers go through these free functions, which call whatever is bound at that
// moment (the engine's own MEXC versions, or the active adapter's when the exchange is not
// MEXC). Tests bind fakes.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;

// A funding rate as the exchange charges it: a fraction paid every `period_hours` hours,
// positive when shorts receive it. Exchanges fund every 8, 4, 2 or 1 hours.
struct FundingRate {
  double rate = 0.0;
  double period_hours = kDefaultFundingHours;

  static constexpr double kDefaultFundingHours = 8.0;
  // The same rate over 8 hours, so one limit means the same on every exchange.
  double per_8h() const { return period_hours > 0.0 ? rate * 8.0 / period_hours : rate; }
  // Length of one funding period in seconds (8 hours for an unusable period).
  double period_seconds() const { return (period_hours > 0.0 ? period_hours : kDefaultFundingHours) * 3600.0; }
  bool operator==(const FundingRate&) const = default;
};

// One scan row.
struct Gainer {
  std::string symbol;
  double gain = 0.0;          // 24-hour change, percent
  double price = 0.0;         // last price
  double funding_rate = 0.0;  // percent per 8 hours (the exchange's fraction scaled to 8 hours, times 100)
  // False when the rate could not be read: such a row is no candidate until a scan reads it.
  bool funding_known = true;
  json to_json() const;
  bool operator==(const Gainer&) const = default;
};

using SymbolSet = std::set<std::string>;

struct MarketOps {
  // Contract info record (keys contract_size, vol_precision, api_allowed, settlement_type,
  // contract_status, is_delisting, delivery_time, max_vol); an empty object when unknown.
  std::function<json(const std::string& symbol)> get_contract_info;
  std::function<bool(const std::string& symbol)> is_contract_tradeable;
  std::function<double(const std::string& symbol, double usdt_amount, double price)> usdt_to_contracts;
  std::function<std::vector<json>()> get_tickers;
  std::function<std::map<std::string, double>()> get_current_prices;
  std::function<std::vector<Gainer>(const SymbolSet& blacklist)> get_top_gainers;
  // (delisted, API-locked)
  std::function<std::pair<SymbolSet, SymbolSet>()> get_delisted_symbols;
};

// The operations bound now (replaced whole).
std::shared_ptr<const MarketOps> market_ops();
void bind_market_ops(MarketOps ops);
// The engine's own MEXC versions.
MarketOps mexc_market_ops();

// Call the bound operation; an unbound one gives the neutral value.
json get_contract_info(const std::string& symbol);
bool is_contract_tradeable(const std::string& symbol);
double usdt_to_contracts(const std::string& symbol, double usdt_amount, double price);
std::vector<json> get_tickers();
std::map<std::string, double> get_current_prices();
std::vector<Gainer> get_top_gainers(const SymbolSet& blacklist);
std::pair<SymbolSet, SymbolSet> get_delisted_symbols();

}  // namespace bot
