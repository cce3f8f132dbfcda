#pragma once
// The window's P&L refresh: one sync of the closed trades, run off the window's thread, and
// what the window's thread makes of its result.
#include <functional>
#include <optional>

#include "appcore/pnl_book.h"
#include "common/json.h"

namespace appcore {

struct PnlSyncOutcome {
  std::optional<double> balance;  // read only when asked for and the read worked
  PnlBookPtr book;                // the history's book; none when the sync failed
  std::optional<int> added;       // an exchange sync's count; none after a paper re-read
};

// One sync. In paper mode the history is read again when its files changed (`held` serves
// otherwise); else the active exchange's closed trades are synced into a copy of `held`'s cache
// (OKX: into the file's current content, which it saves). `balance` is asked only when
// `want_balance`. Never throws.
PnlSyncOutcome pnl_sync(bool want_balance, const PnlBookPtr& held, const std::function<double()>& balance);

// Records a paper re-read brought beyond the cache the window held; never below 0. A missing
// or damaged "trades" counts as empty.
int pnl_records_added(const common::json& held, const common::json& reread);
// The same for two books, counting every record of the files.
int pnl_records_added(const PnlBookPtr& held, const PnlBookPtr& reread);

}  // namespace appcore
