/*
 * Passes a forced close to the replacement function or the paper order, copying the function under
 * the lock and calling it unlocked.
 */
#include "bot/trading/close_order.h"

#include <utility>

#include "bot/paper/orders.h"

namespace bot {

common::json CloseOrder::operator()(const std::string& symbol, double vol, int side) const {
  CloseOrderFn fn;
  {
    std::lock_guard lk(mu_);
    fn = fn_;
  }
  return fn ? fn(symbol, vol, side) : place_order(symbol, vol, side);
}

void CloseOrder::replace(CloseOrderFn fn) {
  std::lock_guard lk(mu_);
  fn_ = std::move(fn);
}

}  // namespace bot
