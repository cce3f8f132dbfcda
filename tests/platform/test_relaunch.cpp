// The relaunch: which ways to start the program are tried, a real detached start of a small
// program with the expected arguments, and the debug file when every way failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "common/data_file.h"
#include "common/json.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/relaunch.h"
#include "support/env.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RelaunchCandidate;
using Args = std::vector<std::string>;

const std::string kHelper = HALVO_TEST_HELPER_BIN;

// Polls because a detached process gives no handle to wait on. The last call after the deadline
// catches a condition that came true during the final sleep.
template <class F>
bool eventually(F ready) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ready();
}

// Gone, or a zombie that is not ours to reap.
bool not_running(std::int64_t pid) {
  if (!platform::process_alive(pid)) return true;
  // If the process vanishes between the two checks, the text is empty and the result is false; the
  // next poll then sees that it is gone.
  auto stat = common::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The program name stands in parentheses and may itself hold a ")", so the last one counts. In
  // "123 (halvo) Z 1" it is at index 10 and the state letter at 12.
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

TEST(Relaunch, StartsTheProgramDetachedWithRelaunchAndItsOtherArgumentsOnce) {
  support::TempDir tmp;
  const fs::path record = tmp.path() / "record.json";
  support::ScopedEnv env;
  // The started program inherits this variable and writes its arguments, folder and id to that
  // path, the only way to see them from here.
  env.set("HALVO_HELPER_RECORD", record.string());

  platform::RelaunchSetup setup;
  // The flag is given twice on purpose: the new process must get it once, in front, with the other
  // arguments in their old order.
  setup.argv = {kHelper, "--relaunch", "--lang", "de", "--relaunch"};
  setup.executable = kHelper;
  setup.debug_log = tmp.path() / "relaunch_debug.log";
  ASSERT_TRUE(platform::halvo_relaunch(setup));

  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  auto got = common::read_json_file(record);
  ASSERT_EQ(got.status, common::ReadStatus::ok);
  EXPECT_EQ(got.value["args"], common::json(Args{"--relaunch", "--lang", "de"}));
  EXPECT_EQ(got.value["cwd"], fs::path(kHelper).parent_path().string());
  const std::int64_t pid = got.value["pid"].get<std::int64_t>();
  EXPECT_NE(pid, platform::process_id());

  // The new instance ends on its own and is nobody's child here: nothing is left to reap.
  EXPECT_TRUE(eventually([&] { return not_running(pid); }));
  int status = 0;
  // With WNOHANG, 0 would mean a child still running and a positive id a zombie left behind. Only
  // -1 with ECHILD shows that this process has no child at all.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(fs::exists(setup.debug_log));
}

TEST(Relaunch, CandidatesInOrderEachOnce) {
  support::TempDir tmp;
  const std::string prog = (tmp.path() / "halvo").string();
  const std::string built = (tmp.path() / "build" / "halvo").string();
  // The "gone" folder is never created, so this path fails the existence check.
  const std::string missing = (tmp.path() / "gone" / "halvo").string();
  fs::create_directories(tmp.path() / "build");
  std::ofstream(prog) << "x";
  std::ofstream(built) << "x";

  struct Case {
    const char* name;
    std::string argv0, exe;
    Args argv;
    std::vector<RelaunchCandidate> expected;
  };
  // The first element of argv is the program and is not passed on, except when no file exists:
  // then the reported path gets it as its first argument, ahead of "--relaunch". An empty argv0
  // yields nothing, even with a reported path.
  const Case cases[] = {
      {"same file twice gives one candidate", prog, prog, {prog, "--relaunch", "--x"},
       {{prog, {"--relaunch", "--x"}}}},
      {"own path first, reported path second", prog, built, {prog, "--x", "--relaunch"},
       {{prog, {"--relaunch", "--x"}}, {built, {"--relaunch", "--x"}}}},
      {"only the reported path exists", missing, built, {missing}, {{built, {"--relaunch"}}}},
      {"neither exists: the reported path runs the program file", missing, missing + "2", {missing, "--x"},
       {{missing + "2", {missing, "--relaunch", "--x"}}}},
      {"no reported path and no file: nothing to try", missing, "", {missing}, {}},
      {"no first argument: nothing to try", "", missing, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::relaunch_candidates(c.argv0, c.exe, c.argv, true), c.expected);
  }
}

TEST(Relaunch, EveryWayFailedLeavesTheDebugFileAndReturnsFalse) {
  support::TempDir tmp;
  // Files that exist but cannot be run: the direct start really fails.
  const std::string first = (tmp.path() / "halvo").string();
  const std::string second = (tmp.path() / "build" / "halvo").string();
  fs::create_directories(tmp.path() / "build");
  // Written without the execute bit, so starting it directly fails with "Permission denied".
  std::ofstream(first) << "not a program";
  std::ofstream(second) << "not a program";

  std::vector<std::string> toolkit_calls;
  platform::RelaunchSetup setup;
  setup.argv = {first, "--x"};
  setup.executable = second;
  setup.debug_log = tmp.path() / "relaunch_debug.log";
  // Stands in for the toolkit's start and fails in both possible ways: it returns false for the
  // first program and throws for the second. Neither may end the attempts, as a direct start
  // follows each.
  setup.toolkit_start = [&](const std::string& program, const Args& args, const std::string& cwd) -> bool {
    toolkit_calls.push_back(program + " " + common::json(args).dump() + " " + cwd);
    if (program == second) throw std::runtime_error("no display");
    return false;
  };
  EXPECT_FALSE(platform::halvo_relaunch(setup));

  const std::string dir = tmp.path().string();
  // The second program lies in "build" but is still started in the folder of the first.
  EXPECT_EQ(toolkit_calls, (Args{first + R"( ["--relaunch","--x"] )" + dir, second + R"( ["--relaunch","--x"] )" + dir}));
  // The whole text is compared, so the order counts: for each program the toolkit's attempt, then
  // the direct one. A refusal is logged with arguments and folder, an exception with its message
  // only, and the last line has no line break.
  EXPECT_EQ(common::read_file(setup.debug_log).value_or(""),
            "HERSTART MISLUKT — alle pogingen:\n"
            "frozen=True executable=\"" + second + "\" argv0=\"" + first + "\" argv=[\"" + first + "\",\"--x\"]\n"
            "QProcess \"" + first + "\" args=[\"--relaunch\",\"--x\"] cwd=\"" + dir + "\" -> False\n"
            "subprocess \"" + first + "\" EXC \"cannot start " + first + ": Permission denied\"\n"
            "QProcess \"" + second + "\" EXC \"no display\"\n"
            "subprocess \"" + second + "\" EXC \"cannot start " + second + ": Permission denied\"");
}

TEST(Relaunch, NothingToTryWritesOnlyTheFirstDebugLine) {
  support::TempDir tmp;
  platform::RelaunchSetup setup;
  setup.argv = {};
  setup.executable = "";
  setup.debug_log = tmp.path() / "relaunch_debug.log";
  // An empty argv must be accepted: argv0 is logged as empty text, and with no candidates no
  // attempt line follows.
  EXPECT_FALSE(platform::halvo_relaunch(setup));
  EXPECT_EQ(common::read_file(setup.debug_log).value_or(""),
            "HERSTART MISLUKT — alle pogingen:\nfrozen=True executable=\"\" argv0=\"\" argv=[]");
}

// The Windows start joins the arguments into one command line; the program's runtime must
// split it back into the same arguments.
TEST(Relaunch, WindowsCommandLineQuoting) {
  struct Case {
    std::string program;
    Args args;
    std::string expected;
  };
  const Case cases[] = {
      {R"(C:\Halvo\halvo.exe)", {"--relaunch"}, R"(C:\Halvo\halvo.exe --relaunch)"},
      {R"(C:\Program Files\Halvo\halvo.exe)", {"--lang", "de"}, R"("C:\Program Files\Halvo\halvo.exe" --lang de)"},
      {"halvo.exe", {"a b", ""}, R"(halvo.exe "a b" "")"},
      {"halvo.exe", {R"(say "hi")"}, R"(halvo.exe "say \"hi\"")"},
      {"halvo.exe", {R"(C:\data dir\)", R"(a\\"b)", R"(C:\plain\)"}, R"(halvo.exe "C:\data dir\\" "a\\\\\"b" C:\plain\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::windows_command_line(c.program, c.args), c.expected);
  // The parameters of an elevated start: the same quoting, without the program.
  EXPECT_EQ(platform::windows_arguments({"", R"(C:\Users\A B\plan.json)", "x"}), R"("" "C:\Users\A B\plan.json" x)");
  // No arguments give an empty string, whereas one empty argument would give a pair of quotes.
  EXPECT_EQ(platform::windows_arguments({}), "");
}

}  // namespace
