#pragma once
// The engine's MEXC plan-order calls behind the MEXC adapter's broker-side safety stop.
// While PAPER_MODE is on they answer with a paper result and contact no exchange.
#include <string>

#include "bot/exchange/adapter.h"

namespace bot {

// Reduce-only stop that closes the short when the price rises to `trigger_price`. The volume
// is rounded to the contract's vol_precision first; one that rounds to 0 gives "vol te klein".
// Never throws: a failure is success false with its text as message.
brokers::BrokerOrderResult mexc_place_stop(const std::string& symbol, double trigger_price, double vol);

// Cancels a plan order. Never throws.
brokers::BrokerCancelResult mexc_cancel_stop(const std::string& symbol, const std::string& order_id);

}  // namespace bot
