#pragma once
// A list of system commands run one after another as separate processes, all or nothing as
// far as the commands allow: the first that fails stops the list, and what the earlier ones
// changed is put back.
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One program with its arguments, started directly: no shell reads the line.
struct Command {
  std::string program;            // absolute path
  std::vector<std::string> args;  // each passed as one argument
  // Exit codes besides 0 that mean the wanted state is there ("already stopped").
  std::vector<int> also_done;
  // The program's file name and the arguments, for messages.
  std::string text() const;
  bool operator==(const Command&) const = default;
};

struct CommandStep {
  Command run;
  std::optional<Command> undo;  // puts back what `run` changed; empty when there is nothing to
  bool operator==(const CommandStep&) const = default;
};

// Starts a command, waits for it to end and returns its exit code. Throws std::exception when
// it cannot be started or waited for.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual int run(const Command& c) = 0;
};

struct SequenceResult {
  bool ok = false;
  std::string failed_command;  // text() of the first command that failed; empty when ok
  int exit_code = -1;          // its exit code; -1 when it could not be run
  // "<command>: exit code <n>" (or why it could not run), then any undo that failed too.
  std::string error;
  // Each undo that failed, as "<command>: exit code <n>": what stays changed.
  std::vector<std::string> not_put_back;
};

// Runs every step's command in order and stops at the first that fails; then runs the undo of
// each earlier step, the latest first. Never throws.
SequenceResult run_all_or_nothing(CommandRunner& runner, const std::vector<CommandStep>& steps);

}  // namespace platform
