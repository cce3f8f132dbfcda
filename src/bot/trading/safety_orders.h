#pragma once
// Broker-side safety orders of a live short, so the position still closes when the program or
// its connection is gone: a stop that mirrors the software trailing stop while it is active,
// and a fail-safe take-profit at FAILSAFE_TP_PCT profit on margin. Both are reduce-only
// trigger orders at the exchange; the software trailing stop keeps working beside them.
//
// They exist only outside paper mode and with an adapter that supports them: in paper mode
// every operation here returns at once. A safety net never breaks trading: no operation here
// passes a failure on, and a failed placement is simply tried again in the next cycle.
#include <optional>
#include <string>

#include "bot/core/state_manager.h"
#include "common/json.h"

namespace bot {

// Trigger price of the safety stop: where the trailing stop would close, i.e. where the profit
// is peak_pnl × (1 − current_trail / 100). nullopt when there is no such price below vwap.
std::optional<double> _broker_stop_price(double vwap, double peak_pnl, double current_trail, double total_margin,
                                         double leverage);

// Trigger price of the fail-safe take-profit at target_pct percent profit on margin.
std::optional<double> _broker_tp_price(double vwap, double leverage, double target_pct);

// Places or moves the safety stop (keys _bstop_*). Called once per cycle while the trade's
// trailing stop is active. cur_price 0: no live price known.
void _sync_broker_stop(const std::string& symbol, StateManager& sm, const common::json& position, double vwap,
                       double total_vol, double total_margin, double peak_pnl, double current_trail,
                       double cur_price);

// Places or moves the fail-safe take-profit (keys _btp_*). Called once per cycle.
void _sync_broker_tp(const std::string& symbol, StateManager& sm, const common::json& position, double vwap,
                     double total_vol, double total_margin, double cur_price);

// Cancels both orders of a trade and clears their keys; called just before the trade record
// is removed. Best effort: a failed cancel is ignored.
void _cancel_broker_stop_for(const std::string& symbol, StateManager& sm);

}  // namespace bot
