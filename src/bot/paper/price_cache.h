#pragma once
// Live last prices for the paper exchange: one shared snapshot, fresh for 2.5 seconds, with
// at most one fetch in flight. Callers fetch prices before they take _DEMO_LOCK.
#include <map>
#include <memory>
#include <string>

namespace bot {

using PriceMap = std::map<std::string, double>;

inline constexpr double kPriceFreshSeconds = 2.5;

// The cached map itself (possibly empty), shared by all callers and never changed: a
// refresh publishes a new map. Errors of the price source reach the caller.
std::shared_ptr<const PriceMap> _demo_cached_prices();

// The price of `symbol` in `prices`, 0 when absent.
double price_of(const PriceMap& prices, const std::string& symbol);

}  // namespace bot
