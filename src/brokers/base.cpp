/*
 * Rounds a price to 8 decimals, the same for each symbol.
 */
#include "brokers/base.h"

#include "common/numbers.h"

namespace brokers {

double ExchangeAdapter::round_price(const std::string& symbol, double price) { return common::round_to(price, 8); }

}  // namespace brokers
