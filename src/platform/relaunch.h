#pragma once
// Starting a fresh, independent instance of the program with "--relaunch" (language switch,
// change of exchange, restore of the trade state). The caller ends the current instance when
// it succeeded and keeps running when it did not; only "relaunch_debug.log" in the data
// folder tells why every attempt failed.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Starts a program detached; true when it was started. May throw.
using DetachedStart =
    std::function<bool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)>;

struct RelaunchCandidate {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const RelaunchCandidate&) const = default;
};

struct RelaunchSetup {
  std::vector<std::string> argv;  // this process's command line
  std::string executable;         // the path the process reports as its own executable
  // The program runs as its own built executable (always so for this build; the flag keeps
  // the way for a host that runs the program file).
  bool packaged = true;
  std::filesystem::path debug_log;  // data folder / "relaunch_debug.log"
  // The window toolkit's detached start, tried first for each candidate; empty in programs
  // without the toolkit.
  DetachedStart toolkit_start;
  // The direct detached start; empty: start_detached. Throws when it fails.
  std::function<void(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)>
      direct_start;
};

// This process's command line and executable, the data folder's debug log, no toolkit start.
RelaunchSetup default_relaunch_setup();

// The ways to start the program again, in order, each once. `argv0` is the first argument
// made absolute (empty when there is none).
std::vector<RelaunchCandidate> relaunch_candidates(const std::string& argv0, const std::string& executable,
                                                   const std::vector<std::string>& argv, bool packaged);

// Tries every candidate until one starts; writes the debug log and returns false when none
// did. Never throws and never waits for the new instance.
bool halvo_relaunch(const RelaunchSetup& setup);

}  // namespace platform
