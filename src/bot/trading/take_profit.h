#pragma once
// Take-profit tiers and the trailing close of a winning short. The tier rises with the
// unrealized profit on margin; once a tier is reached the monitor follows the peak of the
// total profit (funding included) and closes when the profit has given back the tier's trail,
// provided more than 20 % of the margin is still profit and safe mode is off.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bot/trading/basket.h"

namespace bot {

// A close must keep more than this share of the margin as profit.
inline constexpr double kMinCloseShare = 0.2;
// Below this total PnL (USDT) a trailing stop without break-even wait starts over.
inline constexpr double kTrailingResetPnl = -0.1;
// Most records kept in "tier_performance_history.json".
inline constexpr size_t kTierHistoryMax = 100000;

// The trade's tiers: its record's `tp_tiers` when present and not empty, else TP_TIERS now.
std::vector<TpTier> build_trade_tiers(const json& record);
// Index of the first tier equal to `tier`.
std::optional<size_t> tier_index(const std::vector<TpTier>& tiers, const TpTier& tier);

// Takes the trailing state from `peak_tier_idx` and `peak_pnl` of the record (monitor start).
void restore_trailing_state(Basket& b, const json& record);

// Unrealized profit in percent of the trade's margin; funding does not move a tier.
double winst_pct(const Basket& b, const Cycle& c);
// Raises the peak tier to the highest tier the profit has reached; it never falls.
void tier_rise(Basket& b, const Cycle& c);
// Switches trailing on once a tier has been reached.
void activate_trailing(Basket& b, const Cycle& c);
// Follows the peak of the total profit, sets c.current_trail and c.drawdown, and keeps the
// broker-side stop in step.
void follow_peak(Basket& b, Cycle& c);
// Closes when the pull-back has reached the trail; true when the trade was closed and the
// monitor ends.
bool trailing_close_test(Basket& b, const Cycle& c);
// The reduce-only close and its bookkeeping; true once the account confirms the close.
bool trailing_close(Basket& b, const Cycle& c);

// The record of one trailing close for the tier performance history.
json tier_performance_record(const Basket& b, const Cycle& c, const json& order_data);
// Appends a record to "tier_performance_history.json" (one writer at a time in the process).
// A file that cannot be read or holds no list is moved aside and a fresh list is started.
// Failures are logged, never raised.
void append_tier_performance(const std::string& symbol, const json& record);
std::mutex& tier_performance_lock();

}  // namespace bot
