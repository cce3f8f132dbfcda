#pragma once
// Balance queries answered from the paper account, whichever exchange is active.
#include <optional>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;

// The simulated cash balance; 1000.0 (with a warning) when the account cannot be read.
// Throws PaperModeError outside paper mode.
double get_raw_available_balance();
// Cash plus the unrealised P&L of the open paper positions, 4 decimals. Throws
// PaperModeError outside paper mode.
double get_balance();
// The settled wallet balance, 4 decimals: the known balance (or the raw balance) without
// the positions' unrealised P&L; outside paper mode their margin is added. 0.0 with a
// warning on any error.
double get_wallet_balance(std::optional<double> known_balance = std::nullopt,
                          const std::optional<std::vector<json>>& known_positions = std::nullopt);

}  // namespace bot
