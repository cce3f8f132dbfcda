#pragma once
// The end of the first-run wizard: the first paper account, the exchange choice in the
// settings, the first-run marker, and a relaunch when the exchange differs from the one this
// process runs. Each step stops the finish when it fails, so the marker is written only after
// both data files were stored, and a relaunch is asked for only once all three are on disk.
#include <filesystem>
#include <functional>
#include <string>

#include "common/json.h"

namespace onboarding {

using json = common::json;

// What the pages chose.
struct WizardChoice {
  double start_balance = 1000.0;
  std::string broker = "okx";
  std::string okx_region = "eea";
};

enum class AccountChoice { keep, start_fresh };

struct FinishHooks {
  // Asked only when a readable paper account already exists: keep it, or start fresh with
  // the new balance (the old file is copied into the backups first).
  std::function<AccountChoice(double stored_balance, double new_balance)> existing_account;
  // Starts a new instance of the program; true when it started. May throw.
  std::function<bool()> relaunch;
};

struct FinishResult {
  enum class Status { accepted, relaunched, failed };
  Status status = Status::failed;
  std::string error;  // failed: what went wrong, for the user
};

// {"demo_mode": true, "balance": b, "initial_balance": b, "trades": {}}
json first_demo_state(double balance);

// The marker of the loaded engine's data folder (the data folder's own when no engine is
// loaded).
std::filesystem::path marker_path();
// True when the marker exists, whatever it holds.
bool already_done();
// Writes "done" into the marker. Throws std::system_error when it cannot.
void mark_done();

// Runs the finish against the loaded engine's data folder and paper account.
FinishResult finish_onboarding(const WizardChoice& choice, const FinishHooks& hooks);

}  // namespace onboarding
