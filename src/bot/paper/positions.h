#pragma once
// The open paper shorts as position records valued at live prices, with simulated funding
// settled once per funding slot of the contract's own period (8 hours: 00:00, 08:00, 16:00
// UTC; 1 hour: every full hour) and credited to the balance once.
#include <cmath>
#include <string>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;

inline constexpr double kFundingInterval = 28800.0;

// One position record per demo trade, in the account's order, with the keys symbol,
// openAvgPrice, currentPrice, holdAvgPrice, fairPrice, liquidatePrice, holdVol,
// unRealizedPnl, realised, im, positionType, leverage, demo. May store the account when a
// funding slot has turned. Throws PaperModeError outside paper mode; every other failure
// is logged and gives fewer records.
std::vector<json> get_all_open_positions();

struct FundingSettlement {
  double delta = 0.0;    // USDT credited by this settlement
  bool settled = false;  // at least one slot boundary had passed
};
// Settles every slot of the contract's funding period that turned since the trade's last
// settlement (or its open) at the current rate of EXCHANGE; updates `trade` in place when
// settled. A rate that cannot be read settles the slots at 0.
FundingSettlement _demo_settle_funding(const std::string& symbol, json& trade, double margin, double leverage);

// Funding slot of an epoch time for a period in seconds.
inline long long funding_slot(double epoch_seconds, double period_seconds = kFundingInterval) {
  return static_cast<long long>(std::floor(epoch_seconds / period_seconds));
}

// The funding period (seconds) last read for `symbol`; 8 hours before any was read.
double known_funding_period(const std::string& symbol);

}  // namespace bot
