#pragma once
// MEXC market facts that change rarely, read in bulk and kept for a while: the full contract
// list (the exchange allows one /contract/detail request per 5 seconds, so one list read
// serves every symbol) and each contract's funding period.
#include <optional>
#include <string>
#include <vector>

#include "bot/exchange/market.h"
#include "common/json.h"

namespace bot {

inline constexpr double kContractListSeconds = 300.0;  // age at which the list is read again
inline constexpr double kContractListRetrySeconds = 5.0;  // the exchange's limit on the route
inline constexpr double kFundingPeriodSeconds = 3600.0;

// The contract list's entry of `symbol`, read at most once per kContractListSeconds (a failed
// read keeps the last good list and is tried again at the next use, though not within
// kContractListRetrySeconds); nullopt when the list has no such contract or none was read.
std::optional<json> mexc_contract_detail(const std::string& symbol);
// The whole list on the same terms, but only when it was read within kContractListSeconds:
// states change, and a caller acting on them must not act on an old list. Empty otherwise.
std::vector<json> mexc_contract_details();

// The rate and period of a /contract/funding_rate/{symbol} reply: fundingRate per
// collectCycle hours (8 when it gives none); nullopt when no rate can be read.
std::optional<FundingRate> mexc_funding_of(const json& reply);

// The contract's funding period in hours, kept kFundingPeriodSeconds once read; 8 when it
// cannot be read (asked again a minute later).
double mexc_funding_period_hours(const std::string& symbol);

// Forgets both (the engine load).
void reset_mexc_facts();

}  // namespace bot
