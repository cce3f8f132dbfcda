#pragma once
// Putting the paper account back from its newest usable backup, by the user's choice. The
// user is shown what would come back first (time, balance, open positions, and the closes
// booked since, which the restored balance does not hold); the restore keeps a copy of the
// account it replaces and brings the trade store in line with the restored positions.
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace bot {

struct AccountRestorePlan {
  std::filesystem::path backup;  // the backup file that would be restored
  std::string when;              // its time, local "YYYY-MM-DD HH:MM:SS" (from its name)
  double balance = 0.0;
  int open_positions = 0;
  // Paper closes in "pnl_history.json" later than the backup: restoring lets their P&L be
  // booked a second time.
  int later_closes = 0;
  common::json account;
};

struct AccountRestoreOffer {
  std::optional<AccountRestorePlan> plan;  // none: nothing to restore
  // The newest backup that reads as an account holds the account as it is now.
  bool newest_equals_current = false;
};

// The backup a restore would take now: of the copies in "demo_backups" (the restore's own
// "pre_restore_" copies included) whose stamp is a time, newest first, the first that reads as
// an account and differs from the current one, preferring one that agrees with the booked
// history. Copies that do not read as an account are skipped with a log line saying why.
AccountRestoreOffer offer_account_restore();

struct AccountRestoreResult {
  bool restored = false;
  std::string error;                    // why not, when not restored
  std::filesystem::path previous_copy;  // where the replaced account was kept; empty when there was none
  int records_dropped = 0;              // trade records without a position in the restored account
};

// Restores `plan`'s account, and backs it up so a later self-repair does not undo it. Refused
// while a position monitor runs (it would act on the old account). The current "demo_state.json" is first copied into "demo_backups" under a name the
// automatic restore never picks ("pre_restore_..."); a failed copy or a failed write of the
// account restores nothing. Afterwards the trade records whose position the restored account
// does not hold are dropped; positions without a record are adopted by the crash recovery at
// the next start.
AccountRestoreResult restore_account(const AccountRestorePlan& plan);

}  // namespace bot
