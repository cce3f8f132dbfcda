/*
 * Passes an order request to the paper account, or to a replacement function when one is set.
 */
#include "bot/trading/order_route.h"

#include <utility>

#include "bot/core/values.h"

namespace bot {

namespace {

Value<OrderRoute> g_route;  // empty: the paper account

}  // namespace

common::json paper_order(const OrderRequest& order) {
  // An add takes precedence over `side`, which is not passed on or checked here.
  if (order.add_only) return place_add_order(order.symbol, order.vol);
  return place_order(order.symbol, order.vol, order.side);
}

common::json send_order(const OrderRequest& order) {
  auto route = g_route.ptr();
  return *route ? (*route)(order) : paper_order(order);
}

namespace testing {
void route_orders(OrderRoute route) { g_route.set(std::move(route)); }
}  // namespace testing

}  // namespace bot
