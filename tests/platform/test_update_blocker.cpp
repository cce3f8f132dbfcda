// The Windows update and reboot blocker: its command lists and their undo, the hand-over to
// the elevated side, and away from Windows: it says it is not available, reads nothing and
// starts no process, whatever is on the PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/update_blocker.h"
#include "scripted_runner.h"
#include "support/files.h"
#include "support/env.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using platform::Command;
using platform::UpdateAction;
using platform::UpdateValues;

// The system folder is passed in as an argument, so the expected tool paths are fixed strings
// whatever machine runs the tests.
const std::string kSys = "C:\\Windows\\System32";

// Flattens a list to one text per step so that order and wording are compared in one assertion. A
// step without an undo gives "-", which keeps both lists aligned: entry 2 of the undo texts
// belongs to entry 2 of the run texts.
std::vector<std::string> texts(const std::vector<platform::CommandStep>& steps, bool undo) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(undo ? (s.undo ? s.undo->text() : "-") : s.run.text());
  return out;
}

TEST(UpdateSteps, BlockUpdatesStopsAtTheFailureAndPutsBackWhatItChanged) {
  UpdateValues now;
  now.wuauserv_start = 2;  // automatic, running
  now.wuauserv_running = true;
  now.usosvc_start = 3;  // on demand, stopped
  now.usosvc_running = false;
  now.au_options = 4;  // NoAutoUpdate absent
  // Blocking takes its undo from the current values, so the saved ones can stay empty here.
  const auto steps = platform::update_steps(UpdateAction::block_updates, kSys, now, {});
  const std::string au = "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
  EXPECT_EQ(texts(steps, false), (std::vector<std::string>{
                                     "sc.exe stop wuauserv",
                                     "sc.exe config wuauserv start= disabled",
                                     "sc.exe stop UsoSvc",
                                     "sc.exe config UsoSvc start= disabled",
                                     "reg.exe add " + au + " /v NoAutoUpdate /t REG_DWORD /d 1 /f",
                                     "reg.exe add " + au + " /v AUOptions /t REG_DWORD /d 1 /f",
                                 }));
  // Listed in step order; the runner walks it backwards. Start type 2 comes back as auto and 3 as
  // demand, AUOptions is rewritten to 4, and NoAutoUpdate, absent before, is deleted rather than
  // set to 0. UsoSvc was not running, so its stop has nothing to reverse.
  EXPECT_EQ(texts(steps, true), (std::vector<std::string>{
                                    "sc.exe start wuauserv",
                                    "sc.exe config wuauserv start= auto",
                                    "-",
                                    "sc.exe config UsoSvc start= demand",
                                    "reg.exe delete " + au + " /v NoAutoUpdate /f",
                                    "reg.exe add " + au + " /v AUOptions /t REG_DWORD /d 4 /f",
                                }));
  // Absolute tools, and every word its own argument: nothing for a shell to split.
  EXPECT_EQ(steps[1].run.program, "C:\\Windows\\System32\\sc.exe");
  // sc.exe takes the value as the word after "start=", so the two must stay separate arguments.
  EXPECT_EQ(steps[1].run.args, (std::vector<std::string>{"config", "wuauserv", "start=", "disabled"}));
  EXPECT_EQ(steps[4].run.program, "C:\\Windows\\System32\\reg.exe");

  // The service that may not be changed (access denied): the two changes before it are undone,
  // the latest first, and the stop of a service that already stood still is not reversed.
  testproc::ScriptedRunner runner({{"sc.exe config UsoSvc start= disabled", 5}});
  // Entry 3 fails, so the undo walks entries 2, 1 and 0: the "-" is skipped, then the start type
  // returns, then the service starts. That order matters because Windows refuses to start a
  // disabled service. The failed step itself is not undone, and the two registry steps are never
  // reached.
  const platform::SequenceResult r = platform::run_all_or_nothing(runner, steps);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failed_command, "sc.exe config UsoSvc start= disabled");
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(runner.ran, (std::vector<std::string>{"sc.exe stop wuauserv", "sc.exe config wuauserv start= disabled",
                                                  "sc.exe stop UsoSvc", "sc.exe config UsoSvc start= disabled",
                                                  "sc.exe config wuauserv start= auto", "sc.exe start wuauserv"}));

  // A stopped service answers "sc stop" with 1062: the list goes on.
  testproc::ScriptedRunner stopped({{"sc.exe stop wuauserv", 1062}, {"sc.exe stop UsoSvc", 1062}});
  EXPECT_TRUE(platform::run_all_or_nothing(stopped, steps).ok);
  // Exactly one call per step: the 1062 answers neither cut the list short nor set off an undo.
  EXPECT_EQ(stopped.ran.size(), steps.size());
}

TEST(UpdateSteps, RestoresPutBackTheValuesFoundBeforeTheFirstBlock) {
  const std::string pol = "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
  const std::string au = pol + "\\AU";
  UpdateValues saved;
  saved.wuauserv_start = 3;
  saved.usosvc_start = 4;  // disabled by the user before: not started
  saved.au_options = 3;    // NoAutoUpdate was absent
  UpdateValues now;
  now.wuauserv_start = now.usosvc_start = 4;
  now.wuauserv_running = now.usosvc_running = false;
  now.no_auto_update = 1;
  now.au_options = 1;
  // For a restore the two value sets swap roles: saved gives the targets, now gives the undo.
  const auto steps = platform::update_steps(UpdateAction::restore_updates, kSys, now, saved);
  // The start type is set before the start, the reverse of blocking, since a disabled service
  // cannot be started. Saved start type 3 gives demand and a start; saved 4 is written back as
  // disabled and gets no start step, hence five steps and not six.
  EXPECT_EQ(texts(steps, false), (std::vector<std::string>{
                                     "sc.exe config wuauserv start= demand",
                                     "sc.exe start wuauserv",
                                     "sc.exe config UsoSvc start= disabled",
                                     "reg.exe delete " + au + " /v NoAutoUpdate /f",
                                     "reg.exe add " + au + " /v AUOptions /t REG_DWORD /d 3 /f",
                                 }));
  // Undoing a restore leads back to the blocked state: start type 4 is disabled again, the started
  // service is stopped, and both registry values return to 1.
  EXPECT_EQ(texts(steps, true), (std::vector<std::string>{
                                    "sc.exe config wuauserv start= disabled",
                                    "sc.exe stop wuauserv",
                                    "sc.exe config UsoSvc start= disabled",
                                    "reg.exe add " + au + " /v NoAutoUpdate /t REG_DWORD /d 1 /f",
                                    "reg.exe add " + au + " /v AUOptions /t REG_DWORD /d 1 /f",
                                }));

  // The restart value: set to 1 and undone by deleting it; a restore of a value that was and
  // is absent runs nothing (deleting a missing value fails).
  const auto block = platform::update_steps(UpdateAction::block_restart, kSys, {}, {});
  EXPECT_EQ(texts(block, false),
            (std::vector<std::string>{"reg.exe add " + pol + " /v NoAutoRebootWithLoggedOnUsers /t REG_DWORD /d 1 /f"}));
  EXPECT_EQ(texts(block, true), (std::vector<std::string>{"reg.exe delete " + pol + " /v NoAutoRebootWithLoggedOnUsers /f"}));
  EXPECT_TRUE(platform::update_steps(UpdateAction::restore_restart, kSys, {}, {}).empty());
  UpdateValues blocked;
  blocked.no_auto_reboot = 1;
  // Set now but absent in the saved values: this time there is something to delete.
  EXPECT_EQ(texts(platform::update_steps(UpdateAction::restore_restart, kSys, blocked, {}), false),
            (std::vector<std::string>{"reg.exe delete " + pol + " /v NoAutoRebootWithLoggedOnUsers /f"}));
}

// The elevated side reads the plan the window's side wrote, makes the commands itself and
// hands back the outcome.
TEST(UpdateHelper, RunsThePlannedActionAndReportsTheFailedCommand) {
  support::TempDir tmp;
  const fs::path plan = tmp.path() / "plan.json", result = tmp.path() / "result.json";
  UpdateValues now;
  now.wuauserv_start = 2;
  now.wuauserv_running = true;
  now.usosvc_start = 3;
  now.usosvc_running = false;
  // A false return means that the plan was written.
  ASSERT_FALSE(platform::write_update_plan(plan, UpdateAction::block_updates, now, {}));
  // Two failures are scripted: one in the forward list, and one in the undo that the first sets
  // off.
  testproc::ScriptedRunner runner({{"sc.exe config UsoSvc start= disabled", 5}, {"sc.exe start wuauserv", 1058}});
  // The return is 0 although a command failed, because the failure travels in the result file.
  EXPECT_EQ(platform::run_update_plan(plan, result, runner, kSys), 0);
  EXPECT_EQ(runner.ran, (std::vector<std::string>{"sc.exe stop wuauserv", "sc.exe config wuauserv start= disabled",
                                                  "sc.exe stop UsoSvc", "sc.exe config UsoSvc start= disabled",
                                                  "sc.exe config wuauserv start= auto", "sc.exe start wuauserv"}));
  const platform::UpdateRunResult r = platform::read_update_result(result, 0);
  EXPECT_FALSE(r.ok);
  // The code of the command that broke the run is kept; the 1058 from the undo shows up only in
  // the texts below.
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.failed_command, "sc.exe config UsoSvc start= disabled");
  EXPECT_EQ(r.error, "sc.exe config UsoSvc start= disabled: exit code 5; not put back: sc.exe start wuauserv: exit code 1058");
  EXPECT_EQ(r.not_put_back, (std::vector<std::string>{"sc.exe start wuauserv: exit code 1058"}));

  // The values found before the first block travel too: the restore puts them back.
  UpdateValues blocked, saved;
  blocked.no_auto_reboot = 1;
  // A saved 0 is not the same as an absent value: it is written back with /d 0, where an absent
  // one would lead to a delete.
  saved.no_auto_reboot = 0;
  ASSERT_FALSE(platform::write_update_plan(plan, UpdateAction::restore_restart, blocked, saved));
  testproc::ScriptedRunner ok;
  EXPECT_EQ(platform::run_update_plan(plan, result, ok, kSys), 0);
  EXPECT_EQ(ok.ran, (std::vector<std::string>{"reg.exe add HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate "
                                              "/v NoAutoRebootWithLoggedOnUsers /t REG_DWORD /d 0 /f"}));
  // The same result path served the failed run above, so a success here also shows that the old
  // report was replaced.
  const platform::UpdateRunResult done = platform::read_update_result(result, 0);
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.error, "");
}

TEST(UpdateHelper, ADamagedPlanRunsNothingAndAMissingReportIsSaid) {
  support::TempDir tmp;
  const fs::path plan = tmp.path() / "plan.json", result = tmp.path() / "result.json";
  ASSERT_FALSE(platform::write_update_plan(plan, UpdateAction::block_restart, {}, {}));
  // Each variant starts from a valid plan and gets a single defect, so a refusal can be traced to
  // that defect.
  common::json good = common::json::parse(support::slurp(plan));
  common::json unknown = good, text = good, missing = good;
  unknown["action"] = "format_disk";
  // Text where a number belongs could carry more arguments into an elevated command.
  text["now"]["no_auto_reboot"] = "1 /f & calc";
  // The plan was written with no saved values, yet the key has to be there: a value that was
  // absent before the block must stay distinguishable from one lost from the file.
  missing["saved"].erase("au_options");
  // The bare array covers a plan whose outermost type is already wrong.
  for (const common::json& j : {unknown, text, missing, common::json::array()}) {
    SCOPED_TRACE(j.dump());
    support::put(plan, j.dump());
    testproc::ScriptedRunner runner;
    EXPECT_EQ(platform::run_update_plan(plan, result, runner, kSys), 0);
    EXPECT_TRUE(runner.ran.empty());
    const platform::UpdateRunResult r = platform::read_update_result(result, 0);
    EXPECT_FALSE(r.ok);
    // -1 stands for a run in which no command gave an exit code.
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.error.rfind("the plan of the run is damaged: ", 0), 0u) << r.error;
  }

  // The second argument is the exit code of the elevated process. With no report to read, it
  // appears only in the error text, while exit_code stays -1.
  const platform::UpdateRunResult none = platform::read_update_result(tmp.path() / "missing.json", 3);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.exit_code, -1);
  EXPECT_EQ(none.error, "the elevated run ended with exit code 3 and left no report");
}

#if !defined(_WIN32)
TEST(UpdateBlocker, ElsewhereIsUnavailableAndStartsNoProcess) {
  support::TempDir tmp;
  const fs::path marker = tmp.path() / "ran";
  // Every tool a blocker might run leaves a mark when started.
  for (const char* tool : {"sc", "sc.exe", "reg", "reg.exe", "cmd", "cmd.exe", "sh", "explorer", "pkexec", "sudo"}) {
    const fs::path p = tmp.path() / tool;
    std::ofstream(p) << "#!/bin/sh\necho " << tool << " >> '" << marker.string() << "'\n";
    // Without the execute permission the fakes could not start, and a missing marker would prove
    // nothing.
    fs::permissions(p, fs::perms::owner_all);
  }
  support::ScopedEnv env;
  // PATH is replaced, not extended, so a lookup by name finds only the fakes. They still work, as
  // they name /bin/sh in full and echo is built into the shell.
  env.set("PATH", tmp.path().string());

  auto blocker = platform::system_update_blocker(tmp.path() / "saved.json");
  ASSERT_TRUE(blocker);
  EXPECT_FALSE(blocker->available());
  EXPECT_EQ(blocker->unavailable_reason(), "not available on this system");
  const platform::UpdateStatus s = blocker->status();
  // No value means unknown, which a caller must not read as "not blocked".
  EXPECT_FALSE(s.updates_blocked.has_value());
  EXPECT_FALSE(s.restart_blocked.has_value());
  for (auto a : {platform::UpdateAction::block_updates, platform::UpdateAction::restore_updates,
                 platform::UpdateAction::block_restart, platform::UpdateAction::restore_restart}) {
    const platform::UpdateRunResult r = blocker->run(a);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.error, "not available on this system");
  }
  EXPECT_FALSE(fs::exists(marker));
  // The refused block actions left no saved values behind either.
  EXPECT_FALSE(fs::exists(tmp.path() / "saved.json"));
  // Nor is there an elevated side to start.
  EXPECT_FALSE(platform::run_update_helper({"halvo"}).has_value());
  // Without the flag the call is not meant for the helper and gives no value, so a normal start
  // can go on; with the flag it is answered with code 2.
  EXPECT_EQ(platform::run_update_helper({"halvo", platform::kUpdateHelperFlag, "plan", "result"}), 2);
  EXPECT_FALSE(fs::exists(marker));
}
#endif

}  // namespace
