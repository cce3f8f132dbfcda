#pragma once
// The run state a relaunch carries to the new instance (a language switch): whether the
// engine ran, was paused and had automated execution on. Written just before the relaunch,
// read and removed once by the new window; an old or unreadable record counts as none, so a
// relaunch that never happened cannot start the engine at a later start.
#include <cstdint>
#include <optional>

namespace appcore {

struct RunState {
  bool running = false;
  bool paused = false;
  bool auto_trade = false;
  std::int64_t from_pid = 0;  // the instance that relaunched: the engine starts once it is gone
};

// Longest time between the write and the read that still counts.
inline constexpr double kRelaunchStateMaxAgeS = 600.0;

// Writes the record with `now` (epoch seconds); false when it could not be written.
bool save_relaunch_state(const RunState& s, double now);
// The record written at most kRelaunchStateMaxAgeS before `now`; the file is removed either way.
std::optional<RunState> take_relaunch_state(double now);
// Removes the record (the relaunch did not happen).
void drop_relaunch_state();

}  // namespace appcore
