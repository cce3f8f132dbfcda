#pragma once
// The order call of the paper account. No real order is ever sent: side 3 opens a short at
// the cached live price or adds to it, side 2 closes it, credits the balance and books the
// closed trade in "pnl_history.json".
#include <string>

#include "common/json.h"

namespace bot {

using json = common::json;

inline constexpr int kSideCloseShort = 2;
inline constexpr int kSideOpenShort = 3;

// Order result {"success", "demo": true, then "data" (the order id "DEMO-<symbol>-<whole
// vol>") on success or "message" on failure}. `vol` is in contracts; a whole number is kept
// as an integer in the account. Throws PaperModeError outside paper mode.
json place_order(const std::string& symbol, double vol, int side);

// Appends a closed trade record ("source" "demo") to "pnl_history.json" as its one writer of
// that moment; returns the record. Throws when the file cannot be written.
json book_demo_close(const std::string& symbol, double pnl);

}  // namespace bot
