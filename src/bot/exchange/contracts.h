#pragma once
// Facts of a MEXC USDT perpetual contract, whether the bot may trade it now, and how many
// contracts buy a USDT notional. These are the engine's own MEXC versions; the dispatching
// names in market.h call them while MEXC is the active exchange.
//
// The facts are read from the exchange's full contract list (mexc_facts.h) once per symbol
// and kept in the contract cache for the process. A delisting or a refused API blocks the
// symbol there and puts it on the blacklist.
#include <string>

#include "common/json.h"

namespace bot {

using json = common::json;

// Contract info record, members in this order: contract_size (float > 0), vol_precision
// (0, 1 or 2), api_allowed (bool), settlement_type (int), contract_status (int or null),
// is_delisting (bool), delivery_time (epoch ms, 0 = none), max_vol (largest order in
// contracts, from "maxVol"; 0 = no limit known). An empty object when the facts cannot be had
// (nothing is cached then).
json mexc_get_contract_info(const std::string& symbol);

// False while the symbol is blocked, when its facts are unknown, when it is being delisted
// (blocked for a day and blacklisted) or when API trading is refused (blocked for
// API_BLOCK_DURATION and blacklisted).
bool mexc_is_contract_tradeable(const std::string& symbol);

// Whole contracts for `usdt_amount` at `price`, truncated; 0 means no order may be placed.
double mexc_usdt_to_contracts(const std::string& symbol, double usdt_amount, double price);

// Decimals allowed in an order volume for a volume unit: 0 from 1 up, 1 from 0.1, else 2.
int vol_precision_for_unit(double vol_unit);

}  // namespace bot
