#pragma once
// Safe mode: once per scan the engine worker hands the tick the balance and the margin in
// trades. Below SAFE_MODE_ACT_PCT of free margin safe mode switches on: no new trades, no DCA,
// no trailing close, and every break-even or winning position is closed (at most four per
// tick); at level 2 the largest loser goes too. It switches off only after the ratio has
// stayed at or above SAFE_MODE_DEACT_PCT for SAFE_MODE_DWELL_SEC. It changes no setting:
// others follow SAFE_MODE_ACTIVE alone.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bot/core/state_manager.h"
#include "common/json.h"

namespace bot {

// One tick. Errors of the position reads end it and reach the caller; the state reached
// so far stays. May block for a few seconds per close (the wait before its confirmation).
void safe_mode_tick(double balance, double total_margin, StateManager& sm, std::stop_token st = {});

// {"enabled", "active", "level", "act_pct", "deact_pct", "l2_pct"}; no I/O.
common::json safe_mode_status();

// Free margin in percent of equity (balance + margin in trades); 100.0 when equity is 0 or less.
double _safe_free_ratio(double balance, double total_margin);

// Appends {"ts": "%H:%M:%S", "kind", "data"} to SAFE_MODE_EVENTS, keeping the newest 200.
// Never throws.
void _safe_event(const std::string& kind, const common::json& data = common::json::object());

// Switches on at level 1 with a fresh episode.
void _safe_activate(double free_ratio);
// Switches off. "recovered" reports the healthy ratio; any other reason is the user's switch.
void _safe_deactivate(const std::string& reason = "recovered", std::optional<double> ratio = std::nullopt);

// Closes one position for safe mode. True only when the close is confirmed (the position is
// gone after 3 seconds) and the trade record was removed; a position that cannot be read
// counts as still open.
bool _safe_close(const std::string& symbol, StateManager& sm, bool is_loss = false, std::stop_token st = {});

}  // namespace bot
