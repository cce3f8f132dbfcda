/*
 * Runs commands in order and, at the first failure, undoes the earlier steps backwards. attempt()
 * turns exceptions and exit codes into an Outcome, so a failing undo is recorded and the remaining
 * undos still run.
 */
#include "platform/command_sequence.h"

#include <algorithm>
#include <exception>

namespace platform {

std::string Command::text() const {
  // Either separator: the list is built and tested on any system, for Windows paths.
  const std::size_t slash = program.find_last_of("/\\");
  std::string out = slash == std::string::npos ? program : program.substr(slash + 1);
  for (const auto& a : args) out += ' ' + a;
  return out;
}

namespace {

struct Outcome {
  bool done = false;
  int exit_code = -1;
  std::string why;  // empty when done
};

Outcome attempt(CommandRunner& runner, const Command& c) {
  Outcome o;
  try {
    // If this throws, exit_code keeps its -1, which marks a command that could not be run.
    o.exit_code = runner.run(c);
  } catch (const std::exception& ex) {
    o.why = c.text() + ": " + ex.what();
    return o;
  } catch (...) {
    o.why = c.text() + ": could not be run";
    return o;
  }
  o.done = o.exit_code == 0 || std::find(c.also_done.begin(), c.also_done.end(), o.exit_code) != c.also_done.end();
  if (!o.done) o.why = c.text() + ": exit code " + std::to_string(o.exit_code);
  return o;
}

}  // namespace

SequenceResult run_all_or_nothing(CommandRunner& runner, const std::vector<CommandStep>& steps) {
  SequenceResult r;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Outcome o = attempt(runner, steps[i].run);
    if (o.done) continue;
    r.failed_command = steps[i].run.text();
    r.exit_code = o.exit_code;
    r.error = o.why;
    // The failed step itself is not undone: j drops before its first use, so a failure at i = 2
    // undoes steps 1 and 0, and one at i = 0 undoes nothing.
    for (std::size_t j = i; j-- > 0;) {
      if (!steps[j].undo) continue;
      const Outcome u = attempt(runner, *steps[j].undo);
      if (!u.done) r.not_put_back.push_back(u.why);
    }
    for (const auto& w : r.not_put_back) r.error += "; not put back: " + w;
    return r;
  }
  r.ok = true;
  r.exit_code = 0;
  return r;
}

}  // namespace platform
