#pragma once
// Reconciliation of the trade store with the account's positions.
#include "bot/core/state_manager.h"

namespace bot {

// Brings the records of `sm` in line with the exchange's positions: the margin in use, the
// contracts held and the DCA count the margin implies. At most one run per minute per store.
void verify_against_exchange(StateManager& sm);

}  // namespace bot
