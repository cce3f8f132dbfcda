#pragma once
// The one way the engine places an order: the opens of the console run and the window, the
// monitors' DCA steps and trailing closes, the safe-mode and delisting closes. Orders go to
// the paper account unless a test routed them elsewhere.
#include <functional>
#include <string>

#include "bot/paper/orders.h"
#include "common/json.h"

namespace bot {

struct OrderRequest {
  std::string symbol;
  double vol = 0.0;            // contracts
  int side = kSideOpenShort;   // kSideOpenShort or kSideCloseShort
  bool add_only = false;       // a DCA step: adds to an open short and never opens one
};

// The order result: `success`, then `data` (the order id) or `message`.
common::json send_order(const OrderRequest& order);

// The paper account's order for a request: place_add_order for an add, else place_order.
common::json paper_order(const OrderRequest& order);

using OrderRoute = std::function<common::json(const OrderRequest& order)>;

namespace testing {
// Sends every order of the engine to `route` instead; an empty route restores the paper
// account. Tests only.
void route_orders(OrderRoute route);
}  // namespace testing

}  // namespace bot
