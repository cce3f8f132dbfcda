#include "bot/paper/cap.h"

#include "bot/core/engine.h"
#include "common/numbers.h"

namespace bot {

double get_trading_cap(double balance) {
  const Engine& e = E();
  // Left to right, as the amounts are explained to the user: the trading part first.
  double trading_part = balance * (1.0 - e.BUFFER_PCT.get());
  return common::round_to(trading_part * e.EXPOSURE_CAP_PCT.get(), 2);
}

double get_buffer_amount(double balance) { return common::round_to(balance * E().BUFFER_PCT.get(), 2); }

// Written so that a margin that is no number counts as past the cap.
bool cap_reached(double margin_in_use, double cap) { return !(common::round_to(margin_in_use, 2) < cap); }

bool would_exceed_cap(double margin_in_use, double added, double cap) {
  return !(common::round_to(margin_in_use + added, 2) <= cap);
}

}  // namespace bot
