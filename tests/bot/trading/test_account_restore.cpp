// Restoring the paper account by hand: what the plan shows, the copy of the replaced
// account, the trade store brought in line, and the refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bot/core/engine.h"
#include "bot/paper/account_store.h"
#include "bot/trading/account_restore.h"
#include "bot/trading/monitor.h"
#include "common/data_file.h"
#include "common/json.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using common::json;

void write(const fs::path& p, const json& j) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << j.dump(2);
}

json read(const fs::path& p) { return json::parse(common::read_file(p).value_or("null")); }

struct RenameGuard {
  ~RenameGuard() { common::set_rename_hook({}); }
};

class AccountRestore : public ::testing::Test {
 protected:
  support::EngineEnv env;
  support::LogCapture logs;
  RenameGuard guard;

  void SetUp() override {
    const bot::Engine& e = bot::E();
    write(e.DEMO_FILE, {{"balance", 1200.0}, {"trades", json::object()}});
    write(e.DEMO_BACKUP_DIR / "demo_state_20260302_140500.json",
          {{"balance", 950.0}, {"trades", {{"AAA_USDT", {{"vol", 5}}}, {"CCC_USDT", {{"vol", 1}}}, {"GONE_USDT", nullptr}}}});
    write(e.PNL_HISTORY_FILE,
          {{"trades", json::array({{{"source", "demo"}, {"pnl", 3.0}, {"closed_at", "2026-03-02T14:00:00"}},
                                   {{"source", "demo"}, {"pnl", 2.0}, {"closed_at", "2026-03-02T15:30:00.250000"}},
                                   {{"source", "mexc_api"}, {"pnl", 9.0}, {"closed_at", "2026-03-03T10:00:00"}}})},
           {"last_sync", nullptr}});
    write(e.STATE_FILE, {{"trades", {{"AAA_USDT", {{"total_vol", 5}}}, {"BBB_USDT", {{"total_vol", 2}}}}}});
  }
};

TEST_F(AccountRestore, ThePlanShowsTheBackupAndTheClosesBookedSince) {
  auto plan = bot::plan_account_restore();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->backup.filename(), "demo_state_20260302_140500.json");
  EXPECT_EQ(plan->when, "2026-03-02 14:05:00");
  EXPECT_EQ(plan->balance, 950.0);
  EXPECT_EQ(plan->open_positions, 2) << "an empty entry is no position";
  EXPECT_EQ(plan->later_closes, 1) << "only paper closes after the backup count";
}

TEST_F(AccountRestore, ACloseInTheBackupsOwnSecondIsNotLater) {
  // The backup's name holds whole seconds: a close stamped within that second may be in it.
  const struct {
    const char* closed_at;
    int later;
  } cases[] = {{"2026-03-02T14:05:00", 0}, {"2026-03-02T14:05:00.999999", 0}, {"2026-03-02T14:05:01", 1}};
  for (const auto& c : cases) {
    write(bot::E().PNL_HISTORY_FILE,
          {{"trades", json::array({{{"source", "demo"}, {"pnl", 3.0}, {"closed_at", c.closed_at}}})}, {"last_sync", nullptr}});
    auto plan = bot::plan_account_restore();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->later_closes, c.later) << c.closed_at;
  }
}

TEST_F(AccountRestore, KeepsTheReplacedAccountAndAlignsTheTradeStore) {
  const std::string before = common::read_file(bot::E().DEMO_FILE).value_or("");
  auto plan = bot::plan_account_restore();
  ASSERT_TRUE(plan);
  const bot::AccountRestoreResult r = bot::restore_account(*plan);
  ASSERT_TRUE(r.restored) << r.error;
  EXPECT_EQ(read(bot::E().DEMO_FILE)["balance"], 950.0);
  EXPECT_EQ(bot::paper_account().snapshot()["balance"], 950.0);
  ASSERT_TRUE(fs::exists(r.previous_copy));
  EXPECT_EQ(r.previous_copy.parent_path(), bot::E().DEMO_BACKUP_DIR);
  EXPECT_EQ(common::read_file(r.previous_copy).value_or(""), before);
  // The kept copy is never what the next automatic restore takes.
  auto next = bot::plan_account_restore();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->balance, 950.0);
  EXPECT_EQ(next->backup.filename().string().rfind("demo_state_", 0), 0u);

  EXPECT_EQ(r.records_dropped, 1);
  const json trades = read(bot::E().STATE_FILE)["trades"];
  EXPECT_TRUE(trades.contains("AAA_USDT"));
  EXPECT_FALSE(trades.contains("BBB_USDT"));
  EXPECT_TRUE(logs.contains("INFO|✅ Demo-status handmatig hersteld vanaf de laatste backup."));
}

TEST_F(AccountRestore, IsRefusedWhileAPositionMonitorRuns) {
  ASSERT_TRUE(bot::monitor_threads().spawn("monitor-ZZZ_USDT", [](std::stop_token st) {
    while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }));
  auto plan = bot::plan_account_restore();
  ASSERT_TRUE(plan);
  const bot::AccountRestoreResult r = bot::restore_account(*plan);
  bot::monitor_threads().stop_one("monitor-ZZZ_USDT");
  EXPECT_FALSE(r.restored);
  EXPECT_EQ(r.error, "position monitors are still running");
  EXPECT_EQ(read(bot::E().DEMO_FILE)["balance"], 1200.0);
  EXPECT_EQ(read(bot::E().STATE_FILE)["trades"].size(), 2u);
}

TEST_F(AccountRestore, AFailedWriteRestoresNothing) {
  common::set_rename_hook([](const fs::path& from, const fs::path& to) -> std::error_code {
    if (to.filename() == "demo_state.json") return std::make_error_code(std::errc::no_space_on_device);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  auto plan = bot::plan_account_restore();
  ASSERT_TRUE(plan);
  const bot::AccountRestoreResult r = bot::restore_account(*plan);
  EXPECT_FALSE(r.restored);
  EXPECT_EQ(r.error, "demo_state.json could not be written");
  EXPECT_EQ(read(bot::E().DEMO_FILE)["balance"], 1200.0);
  EXPECT_EQ(read(bot::E().STATE_FILE)["trades"].size(), 2u);
}

}  // namespace
