#pragma once
// The hourly status report: at every full hour of local time, while TG_NOTIFY_HOURLY_STATUS
// is on, one Telegram message with today's realised result, the account figures, a line per
// open position and today's closed trades.
#include <chrono>
#include <stop_token>
#include <string>

#include "common/isotime.h"

namespace bot {

// The report's HTML text, built from fresh reads of the account, the trade store and
// "pnl_history.json". Every value taken from the data is escaped. Throws when the account or
// the trade store cannot be read; a damaged "pnl_history.json" only leaves the day figures at
// what was counted.
std::string _build_hourly_status_message();

// Whole seconds from `now` to the next full hour of local time, 1 to 3600; the fraction of
// the current second is ignored.
std::chrono::seconds seconds_to_next_hour(common::SysTime now);

// What happens at a full hour: with the flag on, the message is built and sent; a failure is
// logged as "⚠️  Hourly status update failed: ...". Never throws.
void hourly_status_cycle();

// Sleeps to each full hour on the engine clock and runs the cycle, until `st` asks to stop.
void hourly_status_loop(std::stop_token st);

// Starts the loop on the background threads as "hourly-status"; false when it runs already.
bool start_hourly_status_thread();

}  // namespace bot
