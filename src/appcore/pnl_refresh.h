#pragma once
// The window's P&L refresh: one sync of the closed trades, run off the window's thread, and
// what the window's thread makes of its result.
#include <functional>
#include <optional>

#include "common/json.h"

namespace appcore {

struct PnlSyncOutcome {
  std::optional<double> balance;      // read only when asked for and the read worked
  std::optional<common::json> cache;  // the new PnL cache; none when the read failed
  std::optional<int> added;           // an exchange sync's count; none after a paper re-read
};

// One sync. In paper mode the cache is "pnl_history.json" read afresh (`cache_copy` unused);
// otherwise the active exchange's closed trades are synced into `cache_copy` (OKX: into the
// file's current content, which it saves). `balance` is asked only when `want_balance`.
// Never throws.
PnlSyncOutcome pnl_sync(bool want_balance, common::json cache_copy, const std::function<double()>& balance);

// Records a paper re-read brought beyond the cache the window held; never below 0. A missing
// or damaged "trades" counts as empty.
int pnl_records_added(const common::json& held, const common::json& reread);

}  // namespace appcore
