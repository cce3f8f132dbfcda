#pragma once
// The delisting guard: a background loop that, every DELIST_CHECK_INTERVAL seconds, asks the
// active exchange which contracts are being delisted or locked for API trading. Delisting
// coins are blocked for 24 hours and blacklisted for good, API-locked coins are blocked for
// API_BLOCK_DURATION, and an open trade on a delisting coin is closed at once and dropped
// from the trade store.
#include <functional>
#include <memory>
#include <string>
#include <stop_token>

#include "bot/core/state_manager.h"
#include "common/json.h"

namespace bot {

// One check (everything after the wait). Any failure is caught and logged as
// "⚠️  Delisting monitor error: ..."; the remaining symbols wait for the next check.
void delisting_check(StateManager& sm, std::stop_token st = {});

// The thread body: logs its start, then runs a check after every interval until `st` asks
// to stop.
void delisting_monitor(std::shared_ptr<StateManager> sm, std::stop_token st);

// Starts the guard on common::background_threads() as "delisting-monitor"; false when it
// already runs (once per process).
bool start_delisting_guard(std::shared_ptr<StateManager> sm);

}  // namespace bot
