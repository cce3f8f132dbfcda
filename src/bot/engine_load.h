#pragma once
// The engine load: data folder, log, keys, and as its last step the choice of the exchange.
// It sits above the engine's folders because its steps come from all of them.
#include "bot/core/engine.h"

namespace bot {

// Runs the load sequence once per process (later calls do nothing). Throws when the data
// folder or the log file cannot be made.
void load_engine();

namespace testing {
// Replaces the process's engine with a freshly loaded one (data folder from the current
// environment). For tests only; the old engine stays allocated so stray readers never dangle.
Engine& reload_engine();
}  // namespace testing

}  // namespace bot
