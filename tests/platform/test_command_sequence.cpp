// Command lists run all or nothing: real stand-in programs started one by one, and a
// recording runner for the finer cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "platform/command_sequence.h"
#include "scripted_runner.h"
#include "support/files.h"
#include "support/spawn.h"
#include "support/temp_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::Command;
using platform::CommandStep;

// Starts each command as its own process, no shell, and waits for its exit code.
class SpawnRunner final : public platform::CommandRunner {
 public:
  // Returns only a real exit status. A program that cannot be started, or that a signal ended,
  // throws instead, because neither has an exit code to give back.
  int run(const Command& c) override {
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    pid_t pid = 0;
    if (int rc = support::spawn_like_shell(pid, argv, nullptr, environ); rc != 0)
      throw std::runtime_error("cannot start");
    int status = 0;
    // WEXITSTATUS means something only when WIFEXITED holds, so that is checked before the status
    // is decoded.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) throw std::runtime_error("did not end");
    return WEXITSTATUS(status);
  }
};

// A stand-in system tool: writes its arguments after its first to the journal, one line per
// run, and ends with the exit code given as its first argument.
fs::path make_tool(const fs::path& dir, const fs::path& journal) {
  const fs::path tool = dir / "tool";
  // With the arguments 5, config, second the script keeps 5 as its code, shift drops it, "$*"
  // joins the rest to "config second", and the script exits with 5. Appending keeps the lines of
  // successive runs in the order they ran. The temporary stream closes at the end of this
  // statement, so the script is complete and no longer open for writing when it is started.
  std::ofstream(tool) << "#!/bin/sh\ncode=$1\nshift\necho \"$*\" >> '" << journal.string() << "'\nexit $code\n";
  // A newly written file has no execute permission, and without it the tool could not be started
  // directly.
  fs::permissions(tool, fs::perms::owner_all);
  return tool;
}

TEST(CommandSequence, SecondOfThreeFailsFirstIsUndoneAndTheFailureNamesIt) {
  support::TempDir tmp;
  const fs::path journal = tmp.path() / "journal";
  const std::string tool = make_tool(tmp.path(), journal).string();
  // Each step pairs a command with the one that undoes it. The first argument picks the exit code,
  // so only the second step fails, with 5. The empty braces are the list of further accepted exit
  // codes.
  const std::vector<CommandStep> steps = {
      {{tool, {"0", "config", "first"}, {}}, Command{tool, {"0", "put back", "first"}, {}}},
      {{tool, {"5", "config", "second"}, {}}, Command{tool, {"0", "put back", "second"}, {}}},
      {{tool, {"0", "config", "third"}, {}}, Command{tool, {"0", "put back", "third"}, {}}},
  };
  SpawnRunner runner;
  const platform::SequenceResult r = platform::run_all_or_nothing(runner, steps);

  EXPECT_FALSE(r.ok);
  // The command's text shows the program without its folder, so the expected value does not depend
  // on the temporary path.
  EXPECT_EQ(r.failed_command, "tool 5 config second");
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.error, "tool 5 config second: exit code 5");
  // The third never ran; the failed second has nothing to put back; the first is undone.
  EXPECT_EQ(support::slurp(journal), "config first\nconfig second\nput back first\n");
}

TEST(CommandSequence, EveryCommandEndsWellAndNothingIsUndone) {
  support::TempDir tmp;
  const fs::path journal = tmp.path() / "journal";
  const std::string tool = make_tool(tmp.path(), journal).string();
  SpawnRunner runner;
  // The second step has no undo, which must not keep the list from succeeding.
  const platform::SequenceResult r = platform::run_all_or_nothing(
      runner, {{{tool, {"0", "a"}, {}}, Command{tool, {"0", "undo a"}, {}}}, {{tool, {"0", "b"}, {}}, std::nullopt}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.failed_command, "");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(support::slurp(journal), "a\nb\n");
}

// Builds a command whose text is "sc.exe" and the argument, the form in which the cases below name
// it. Nothing is started, as the scripted runner only looks up that text. Codes in also_done count
// as success for this command alone.
Command cmd(std::string arg, std::vector<int> also_done = {}) { return Command{"/sys/sc.exe", {std::move(arg)}, std::move(also_done)}; }

TEST(CommandSequence, UndoOrderAcceptedCodesAndFailuresThatStayBehind) {
  // One scripted run and its expected result. Commands missing from codes end with 0, and ran
  // lists the undo commands too, in the order they were run.
  struct Case {
    const char* name;
    std::vector<CommandStep> steps;
    std::map<std::string, int> codes;
    bool ok;
    std::string failed;
    int exit_code;
    std::string error;
    std::vector<std::string> ran;
  };
  // In the first case d fails with 2, so c and then a are undone; b has no undo, and d's own is
  // not run. An accepted 1062 is reported as exit code 0. When undo-a fails with 1, the result
  // keeps the 5 of the command that failed first and only the error text grows. A code of -1 makes
  // the runner throw, and the exception's message takes the place of the "exit code" wording.
  const std::vector<Case> cases = {
      {"undone latest first, steps without undo skipped",
       {{cmd("a"), cmd("undo-a")}, {cmd("b"), std::nullopt}, {cmd("c"), cmd("undo-c")}, {cmd("d"), cmd("undo-d")}},
       {{"sc.exe d", 2}},
       false,
       "sc.exe d",
       2,
       "sc.exe d: exit code 2",
       {"sc.exe a", "sc.exe b", "sc.exe c", "sc.exe d", "sc.exe undo-c", "sc.exe undo-a"}},
      {"an exit code that means already done goes on",
       {{cmd("stop", {1062}), cmd("start")}, {cmd("config"), cmd("config back")}},
       {{"sc.exe stop", 1062}},
       true,
       "",
       0,
       "",
       {"sc.exe stop", "sc.exe config"}},
      {"that code from another command is a failure",
       {{cmd("config"), cmd("config back")}, {cmd("stop"), std::nullopt}},
       {{"sc.exe stop", 1062}},
       false,
       "sc.exe stop",
       1062,
       "sc.exe stop: exit code 1062",
       {"sc.exe config", "sc.exe stop", "sc.exe config back"}},
      {"an undo that fails is named after the failure",
       {{cmd("a"), cmd("undo-a")}, {cmd("b"), cmd("undo-b")}, {cmd("c"), std::nullopt}},
       {{"sc.exe c", 5}, {"sc.exe undo-a", 1}},
       false,
       "sc.exe c",
       5,
       "sc.exe c: exit code 5; not put back: sc.exe undo-a: exit code 1",
       {"sc.exe a", "sc.exe b", "sc.exe c", "sc.exe undo-b", "sc.exe undo-a"}},
      {"a command that cannot start stops the list like a failure",
       {{cmd("a"), cmd("undo-a")}, {cmd("b"), std::nullopt}, {cmd("c"), std::nullopt}},
       {{"sc.exe b", -1}},
       false,
       "sc.exe b",
       -1,
       "sc.exe b: the system cannot find the file specified",
       {"sc.exe a", "sc.exe b", "sc.exe undo-a"}},
  };
  for (const auto& c : cases) {
    // A failed EXPECT does not end the loop, so the case's name is needed to tell which one it
    // came from.
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that ran starts empty.
    testproc::ScriptedRunner runner(c.codes);
    const platform::SequenceResult r = platform::run_all_or_nothing(runner, c.steps);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.failed_command, c.failed);
    EXPECT_EQ(runner.ran, c.ran);
  }
}

}  // namespace
