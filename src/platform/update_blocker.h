#pragma once
// Blocking Windows Update and the automatic restart after updates, and putting both back.
// Only Windows has the facility; elsewhere it says so and runs nothing.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/command_sequence.h"

namespace platform {

enum class UpdateAction { block_updates, restore_updates, block_restart, restore_restart };

struct UpdateStatus {
  std::optional<bool> updates_blocked;  // nullopt: could not be read
  std::optional<bool> restart_blocked;
};

struct UpdateRunResult {
  bool ok = false;
  int exit_code = -1;          // of the command that failed; -1 when none ran to its end
  std::string failed_command;  // that command, e.g. "sc.exe config UsoSvc start= disabled"
  std::string error;           // why it failed, with any change that could not be put back
  std::vector<std::string> not_put_back;  // the undo commands that failed, "<command>: exit code <n>"
};

class UpdateBlocker {
 public:
  virtual ~UpdateBlocker() = default;
  // False where the system has no such facility; `unavailable_reason` then says so.
  virtual bool available() const = 0;
  virtual std::string unavailable_reason() const = 0;
  // Reads both states. May take seconds: never on the window's thread.
  virtual UpdateStatus status() = 0;
  // Runs the action's commands with administrator rights (the system asks the user once),
  // each as its own process, and waits for them. The first command that fails stops the
  // action, and what the earlier ones changed is put back. Blocks: never on the window's
  // thread. A restore puts back the values found before the first block.
  virtual UpdateRunResult run(UpdateAction action) = 0;
};

// The reason the facility is missing on systems other than Windows.
inline constexpr const char* kUpdateBlockerUnavailable = "not available on this system";

// The settings an action touches, as read before it; nullopt where absent or unreadable.
struct UpdateValues {
  std::optional<int> wuauserv_start, usosvc_start;  // service start types: 2 auto, 3 demand, 4 disabled
  std::optional<bool> wuauserv_running, usosvc_running;
  std::optional<long long> no_auto_update, au_options, no_auto_reboot;
};

// The commands of an action, in order, each with the command that puts back what it changed.
// `system_dir` holds sc.exe and reg.exe; `now` is what the system holds before the action,
// `saved` what it held before the first block (the values a restore puts back).
std::vector<CommandStep> update_steps(UpdateAction action, const std::string& system_dir, const UpdateValues& now,
                                      const UpdateValues& saved);

// The elevated side of an action: the program that offers the blocker starts itself with
// this flag, a plan file and a result file, and must hand its command line to
// run_update_helper before anything else. The plan holds the action and the values only;
// that side makes the commands itself.
inline constexpr const char* kUpdateHelperFlag = "--halvo-update-steps";
// The process's exit code when `args` (the whole command line) asks for the elevated side;
// nullopt when it does not.
std::optional<int> run_update_helper(const std::vector<std::string>& args);

// The hand-over between the two sides: the plan, and the helper's outcome
// (`helper_exit_code` names a helper that left no report).
std::error_code write_update_plan(const std::filesystem::path& plan, UpdateAction action, const UpdateValues& now,
                                  const UpdateValues& saved);
UpdateRunResult read_update_result(const std::filesystem::path& result, int helper_exit_code);
// That side's work with a given runner: runs update_steps of the plan (tools in `system_dir`),
// writes the outcome to `result`, and returns 0 when it could write it. A damaged plan runs
// nothing.
int run_update_plan(const std::filesystem::path& plan, const std::filesystem::path& result, CommandRunner& runner,
                    const std::string& system_dir);

// This system's blocker. `saved_values` keeps the settings found before the first block, so a
// restore puts those back.
std::shared_ptr<UpdateBlocker> system_update_blocker(const std::filesystem::path& saved_values);

}  // namespace platform
