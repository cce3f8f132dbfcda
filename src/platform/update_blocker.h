#pragma once
// Blocking Windows Update and the automatic restart after updates, and putting both back.
// Only Windows has the facility; elsewhere it says so and runs nothing.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class UpdateAction { block_updates, restore_updates, block_restart, restore_restart };

struct UpdateStatus {
  std::optional<bool> updates_blocked;  // nullopt: could not be read
  std::optional<bool> restart_blocked;
};

struct UpdateRunResult {
  bool ok = false;
  int exit_code = -1;  // of the elevated command; -1 when it did not run
  std::string error;   // why it failed; empty when ok
};

class UpdateBlocker {
 public:
  virtual ~UpdateBlocker() = default;
  // False where the system has no such facility; `unavailable_reason` then says so.
  virtual bool available() const = 0;
  virtual std::string unavailable_reason() const = 0;
  // Reads both states. May take seconds: never on the window's thread.
  virtual UpdateStatus status() = 0;
  // Runs the action with administrator rights (the system asks the user) and waits for it to
  // end. Blocks: never on the window's thread. A restore puts back the values found before
  // the first block.
  virtual UpdateRunResult run(UpdateAction action) = 0;
};

// The reason the facility is missing on systems other than Windows.
inline constexpr const char* kUpdateBlockerUnavailable = "not available on this system";

// This system's blocker. `saved_values` keeps the settings found before the first block, so a
// restore puts those back.
std::shared_ptr<UpdateBlocker> system_update_blocker(const std::filesystem::path& saved_values);

}  // namespace platform
