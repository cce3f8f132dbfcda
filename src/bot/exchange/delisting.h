#pragma once
// The engine's MEXC delisting detection over the public contract details.
#include <utility>

#include "bot/exchange/market.h"

namespace bot {

// (delisted, API-locked) over all contracts. Delisted: settlementType 2, a contractStatus
// other than null, 0 and 1, a state other than 0, or an automatic delivery less than
// DELIST_WINDOW_HOURS ahead. API-locked: apiAllowed false. The contract list is the one the
// contract facts read (at most every few minutes); both empty when no list was read lately.
std::pair<SymbolSet, SymbolSet> mexc_get_delisted_symbols();

// The same rules over a contract-detail list at `now` (epoch seconds).
std::pair<SymbolSet, SymbolSet> delisted_from_details(const std::vector<json>& contracts, double now,
                                                      double window_s);

}  // namespace bot
