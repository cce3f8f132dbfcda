#pragma once
// The order call of a forced close, replaceable so tests can make the order fail or succeed
// without the paper account.
#include <functional>
#include <mutex>
#include <string>

#include "common/json.h"

namespace bot {

using CloseOrderFn = std::function<common::json(const std::string& symbol, double vol, int side)>;

class CloseOrder {
 public:
  // The replacement when one is set, otherwise the paper order.
  common::json operator()(const std::string& symbol, double vol, int side) const;
  // An empty function restores the paper order.
  void replace(CloseOrderFn fn);

 private:
  mutable std::mutex mu_;
  CloseOrderFn fn_;
};

}  // namespace bot
