#pragma once
// The order call of the paper account. No real order is ever sent: side 3 opens a short at
// the cached live price or adds to it, side 2 closes it, credits the balance and books the
// closed trade in "pnl_history.json".
#include <map>
#include <optional>
#include <string>

#include "bot/core/values.h"
#include "common/json.h"

namespace bot {

using json = common::json;

inline constexpr int kSideCloseShort = 2;
inline constexpr int kSideOpenShort = 3;

// Order result {"success", "demo": true, then "data" (the order id "DEMO-<symbol>-<whole
// vol>") on success or "message" on failure}. `vol` is in contracts; a whole number is kept
// as an integer in the account. Throws PaperModeError outside paper mode.
json place_order(const std::string& symbol, double vol, int side);

// The margin an order of `vol` contracts books at `price`: its notional (vol x price x
// contract size) over the leverage, to 4 decimals. The opening step shows and records the
// same figure before it orders.
double order_margin(double vol, double price, double contract_size, int leverage);

// Refusal messages of side 3, besides "geen koers": an add to a short the account does not
// hold; a volume that is no finite positive number; a volume above the contract's largest
// order (max_vol of the contract facts), followed by " (<max_vol>)".
inline constexpr const char* kNoPositionMessage = "geen positie";
inline constexpr const char* kInvalidVolumeMessage = "ongeldig volume";
inline constexpr const char* kAboveMaxVolumeMessage = "volume boven maximum van het contract";
// Refusal of side 2 when no current price of the symbol is known (after three tries two
// seconds apart): nothing is credited or booked and the short stays open.
inline constexpr const char* kNoPriceCloseMessage = "no price: not closed";

// A DCA step: side 3 that only adds to the symbol's open paper short and never opens one, so
// a step that lands after another thread closed the short cannot leave a fresh, unwatched
// one. Without a short the result is a failure with kNoPositionMessage.
json place_add_order(const std::string& symbol, double vol);

// The P&L a position monitor hands to the paper close it is about to send: the close takes the
// entry out and books that figure instead of computing its own.
class ClosePnlHandoff {
 public:
  void put(const std::string& symbol, double pnl);
  // A figure handed to a close that did not happen must not be booked by a later close.
  void drop(const std::string& symbol);
  std::optional<double> take(const std::string& symbol);
  bool empty() const;

 private:
  Guarded<std::map<std::string, double>> pnl_;
};

// The hand-over of the loaded engine.
ClosePnlHandoff& close_pnl_handoff();

}  // namespace bot
