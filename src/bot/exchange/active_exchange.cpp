#include "bot/exchange/active_exchange.h"

#include "bot/exchange/adapter.h"

namespace bot {

void ActiveExchange::reset() {
  set_config(common::json::object());
  set_adapter(nullptr);
  set_max_leverage(20);
}

ActiveExchange& active_exchange() {
  // Never destroyed: a thread still running at exit may ask the adapter for a rate.
  static auto* active = new ActiveExchange();
  return *active;
}

}  // namespace bot
