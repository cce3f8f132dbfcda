// The Windows update and reboot blocker away from Windows: it says it is not available,
// reads nothing and starts no process, whatever is on the PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/update_blocker.h"
#include "support/env.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)
TEST(UpdateBlocker, ElsewhereIsUnavailableAndStartsNoProcess) {
  support::TempDir tmp;
  const fs::path marker = tmp.path() / "ran";
  // Every tool a blocker might run leaves a mark when started.
  for (const char* tool : {"sc", "sc.exe", "reg", "reg.exe", "cmd", "cmd.exe", "sh", "explorer", "pkexec", "sudo"}) {
    const fs::path p = tmp.path() / tool;
    std::ofstream(p) << "#!/bin/sh\necho " << tool << " >> '" << marker.string() << "'\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  support::ScopedEnv env;
  env.set("PATH", tmp.path().string());

  auto blocker = platform::system_update_blocker(tmp.path() / "saved.json");
  ASSERT_TRUE(blocker);
  EXPECT_FALSE(blocker->available());
  EXPECT_EQ(blocker->unavailable_reason(), "not available on this system");
  const platform::UpdateStatus s = blocker->status();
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
  EXPECT_FALSE(fs::exists(tmp.path() / "saved.json"));
}
#endif

}  // namespace
