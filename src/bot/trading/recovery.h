#pragma once
// Crash recovery of the position monitors: at each start of the engine loop, before its first
// scan, the trade store is brought in line with the account and every open trade is watched
// again.
#include <functional>
#include <memory>
#include <string>

#include "bot/core/state_manager.h"

namespace bot {

// 1. Adopts every open position without a trade record (an orphan), rebuilding its DCA count
//    from its margin. 2. Starts a monitor for every record whose position is open, unless one
//    still runs from an earlier start. 3. Drops the records of positions that are gone.
// A trade the account holds but whose position could not be read counts as open: a failed
// read never removes a record. Errors of the store or of the account read reach the caller.
void recover_from_crash(const std::shared_ptr<StateManager>& sm);

// The monitor operations recovery uses: monitor_alive and start_monitor of monitor.h.
struct MonitorStarter {
  std::function<bool(const std::string& symbol)> alive;
  std::function<bool(const std::string& symbol, std::shared_ptr<StateManager> sm)> start;
};

namespace testing {
// Replaces the monitor operations (an empty starter restores the real ones). Tests only.
void set_monitor_starter(MonitorStarter starter);
}  // namespace testing

}  // namespace bot
