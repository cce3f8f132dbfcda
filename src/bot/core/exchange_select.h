#pragma once
// Choice of the active exchange at the end of the engine load.
#include "common/json.h"

namespace bot {

// The content of "config.json" in the data folder, or an empty object on any failure.
common::json _load_broker_config();

// Reads the broker choice, sets ACTIVE_BROKER, builds EXCHANGE, clamps LEVERAGE and binds
// the market-data operations to the adapter. Runs once, as the last load step.
void select_active_exchange();

}  // namespace bot
