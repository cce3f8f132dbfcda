// Restoring the paper account by hand: what the plan shows, the copy of the replaced
// account, the trade store brought in line, and the refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The parent folders are made first because an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed when the statement ends, and the code under test reads
// complete bytes.
void write(const fs::path& p, const json& j) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << j.dump(2);
}

// An absent file reads as JSON null instead of throwing, so looking up "balance" on it yields null
// and the comparison fails as an ordinary expectation. Text that is not JSON does throw.
json read(const fs::path& p) { return json::parse(common::read_file(p).value_or("null")); }

// The rename hook outlives a single test, so it is cleared in a destructor, which also runs when
// an ASSERT leaves the test early. As the fixture's last member it is destroyed first, before the
// log capture and the environment.
struct RenameGuard {
  ~RenameGuard() { common::set_rename_hook({}); }
};

class AccountRestore : public ::testing::Test {
 protected:
  support::EngineEnv env;
  support::LogCapture logs;
  RenameGuard guard;

  // The four files disagree on purpose. The current account has 1200.0 and no trades, the backup
  // has 950.0 and other trades, so each later check can tell from the balance which account it is
  // looking at.
  void SetUp() override {
    const bot::Engine& e = bot::E();
    write(e.DEMO_FILE, {{"balance", 1200.0}, {"trades", json::object()}});
    // The stamp in this name is the source of the plan's time. Two of the three trades are objects
    // and one is null, which gives the expected count of 2 open positions.
    write(e.DEMO_BACKUP_DIR / "demo_state_20260302_140500.json",
          {{"balance", 950.0}, {"trades", {{"AAA_USDT", {{"vol", 5}}}, {"CCC_USDT", {{"vol", 1}}}, {"GONE_USDT", nullptr}}}});
    // Measured against a backup of 14:05:00, the 14:00:00 close is earlier, the 15:30:00.25 one is
    // later, and the one of the next day is later too but has another source. That leaves one
    // later close.
    write(e.PNL_HISTORY_FILE,
          {{"trades", json::array({{{"source", "demo"}, {"pnl", 3.0}, {"closed_at", "2026-03-02T14:00:00"}},
                                   {{"source", "demo"}, {"pnl", 2.0}, {"closed_at", "2026-03-02T15:30:00.250000"}},
                                   {{"source", "mexc_api"}, {"pnl", 9.0}, {"closed_at", "2026-03-03T10:00:00"}}})},
           {"last_sync", nullptr}});
    // AAA_USDT is also in the backup and BBB_USDT is not, so aligning this store with the restored
    // account has to drop exactly one record.
    write(e.STATE_FILE, {{"trades", {{"AAA_USDT", {{"total_vol", 5}}}, {"BBB_USDT", {{"total_vol", 2}}}}}});
  }
};

TEST_F(AccountRestore, ThePlanShowsTheBackupAndTheClosesBookedSince) {
  auto plan = bot::offer_account_restore().plan;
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
    // The comparison works on whole seconds: 14:05:00.999999 still belongs to the backup's second
    // and gives 0, while 14:05:01 is the first stamp that gives 1.
    const char* closed_at;
    int later;
  } cases[] = {{"2026-03-02T14:05:00", 0}, {"2026-03-02T14:05:00.999999", 0}, {"2026-03-02T14:05:01", 1}};
  for (const auto& c : cases) {
    // The history is replaced on disk in each pass with no other notice to the bot, so the count
    // has to come from the file as it stands when the offer is made.
    write(bot::E().PNL_HISTORY_FILE,
          {{"trades", json::array({{{"source", "demo"}, {"pnl", 3.0}, {"closed_at", c.closed_at}}})}, {"last_sync", nullptr}});
    auto plan = bot::offer_account_restore().plan;
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->later_closes, c.later) << c.closed_at;
  }
}

TEST_F(AccountRestore, KeepsTheReplacedAccountAndAlignsTheTradeStore) {
  // The raw text is kept, not the parsed JSON, because the copy of the replaced account must match
  // it byte for byte, layout included.
  const std::string before = common::read_file(bot::E().DEMO_FILE).value_or("");
  auto plan = bot::offer_account_restore().plan;
  ASSERT_TRUE(plan);
  const bot::AccountRestoreResult r = bot::restore_account(*plan);
  ASSERT_TRUE(r.restored) << r.error;
  EXPECT_EQ(read(bot::E().DEMO_FILE)["balance"], 950.0);
  // Checked through the account object as well as on disk: a restore that reached just one of the
  // two would pass one of these lines and fail the other.
  EXPECT_EQ(bot::paper_account().snapshot()["balance"], 950.0);
  ASSERT_TRUE(fs::exists(r.previous_copy));
  // The copy has to land in the backup folder, because that is where the next offer finds it.
  EXPECT_EQ(r.previous_copy.parent_path(), bot::E().DEMO_BACKUP_DIR);
  EXPECT_EQ(common::read_file(r.previous_copy).value_or(""), before);
  // The restored account is backed up, so a later self-repair keeps it; the next restore
  // offers the kept copy, the one account that differs.
  EXPECT_EQ(bot::paper_account().latest_backup()->at("balance"), 950.0);
  const bot::AccountRestoreOffer next = bot::offer_account_restore();
  EXPECT_TRUE(next.newest_equals_current);
  ASSERT_TRUE(next.plan);
  EXPECT_EQ(next.plan->backup, r.previous_copy);
  EXPECT_EQ(next.plan->balance, 1200.0);

  // BBB_USDT has no position in the restored account, so its record goes; AAA_USDT has one and
  // stays.
  EXPECT_EQ(r.records_dropped, 1);
  const json trades = read(bot::E().STATE_FILE)["trades"];
  EXPECT_TRUE(trades.contains("AAA_USDT"));
  EXPECT_FALSE(trades.contains("BBB_USDT"));
  EXPECT_TRUE(logs.contains("INFO|✅ Demo-status handmatig hersteld vanaf de laatste backup."));
}

// Each copy in the backup folder is offered only when it reads as an account, has a stamp that
// is a time and differs from the current account; offering never changes the account.
TEST_F(AccountRestore, RestoreCandidatesAreCheckedBeforeTheyAreOffered) {
  const json current = {{"balance", 1200.0}, {"trades", json::object()}};
  // This differs from the current account in its balance alone, which is enough to make it worth
  // offering.
  const json good = {{"balance", 950.0}, {"trades", json::object()}};
  const std::string older = "demo_state_20260301_100000.json";
  const std::string newer = "demo_state_20260302_140500.json";
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::string offered;                                     // empty: nothing to restore
    bool newest_equals_current;
    const char* log;  // the reason logged for a skipped copy; nullptr: none
  };
  const std::string good_text = good.dump(2), current_text = current.dump(2);
  // Where a bad copy is the newest, a good older one usually lies beneath it: the bad one must be
  // passed over with its reason logged, and the search must go on to the older. The impossible
  // stamp would sort as newest by name and its content reads as an account, yet it is passed over
  // without a log line.
  const Row rows[] = {
      {"good", {{newer, good_text}}, newer, false, nullptr},
      {"torn", {{older, good_text}, {newer, "{\"balance\": 9"}}, older, false, "overgeslagen: cannot be read"},
      {"wrong-typed balance",
       {{older, good_text}, {newer, R"({"balance": "abc", "trades": {}})"}},
       older,
       false,
       "overgeslagen: balance is not a number: \"abc\""},
      {"trades not an object",
       {{older, good_text}, {newer, R"({"balance": 700.0, "trades": [1]})"}},
       older,
       false,
       "overgeslagen: trades is not an object"},
      {"no balance", {{newer, R"({"trades": {}})"}}, "", false, "overgeslagen: no balance"},
      {"impossible stamp",
       {{older, good_text}, {"demo_state_99999999_999999.json", R"({"balance": 1.0, "trades": {}})"}},
       older,
       false,
       nullptr},
      {"equal to the current account", {{newer, current_text}}, "", true, nullptr},
      {"equal newest, an older one differs", {{older, good_text}, {newer, current_text}}, older, true, nullptr},
      {"a pre_restore_ copy", {{"pre_restore_" + newer, good_text}}, "pre_restore_" + newer, false, nullptr},
  };
  const bot::Engine& e = bot::E();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Putting the account back through replace() gives each row the same starting point. It has to
    // come before the folder is emptied, since it writes a backup itself.
    ASSERT_TRUE(bot::paper_account().replace(current));
    fs::remove_all(e.DEMO_BACKUP_DIR);  // the replace's own backup is no part of the row
    fs::create_directories(e.DEMO_BACKUP_DIR);
    for (const auto& [name, bytes] : row.files) std::ofstream(e.DEMO_BACKUP_DIR / name) << bytes;
    const std::string file_before = common::read_file(e.DEMO_FILE).value_or("");
    // Setting up the row may log as well, so the lines are counted here and what follows is
    // charged to the offer alone.
    const std::size_t lines_before = logs.lines().size();

    const bot::AccountRestoreOffer offer = bot::offer_account_restore();

    EXPECT_EQ(offer.newest_equals_current, row.newest_equals_current);
    if (!row.offered.empty()) {
      ASSERT_TRUE(offer.plan);
      EXPECT_EQ(offer.plan->backup.filename().string(), row.offered);
      EXPECT_EQ(offer.plan->account, good);
      EXPECT_EQ(offer.plan->balance, 950.0);
      EXPECT_FALSE(offer.plan->when.empty());
    } else {
      EXPECT_FALSE(offer.plan);
    }
    // The new lines are joined into one text, so a row without a reason can demand complete
    // silence by comparing with the empty string.
    std::string fresh;
    const auto lines = logs.lines();
    for (std::size_t i = lines_before; i < lines.size(); ++i) fresh += lines[i] + "\n";
    if (row.log)
      EXPECT_NE(fresh.find(row.log), std::string::npos) << fresh;
    else
      EXPECT_EQ(fresh, "");
    // Both the bytes on disk and the account object are compared, for rows that offer something as
    // well as for rows that don't.
    EXPECT_EQ(common::read_file(e.DEMO_FILE).value_or(""), file_before);
    EXPECT_EQ(bot::paper_account().snapshot(), current);
  }
}

TEST_F(AccountRestore, IsRefusedWhileAPositionMonitorRuns) {
  ASSERT_TRUE(bot::monitor_threads().spawn("monitor-ZZZ_USDT", [](std::stop_token st) {
    while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }));
  // The plan is still given while a monitor runs; the refusal comes from restore_account().
  auto plan = bot::offer_account_restore().plan;
  ASSERT_TRUE(plan);
  const bot::AccountRestoreResult r = bot::restore_account(*plan);
  // The refusal is already held in r, so ending the monitor here cannot change what is checked
  // below.
  bot::monitor_threads().stop_one("monitor-ZZZ_USDT");
  EXPECT_FALSE(r.restored);
  EXPECT_EQ(r.error, "position monitors are still running");
  EXPECT_EQ(read(bot::E().DEMO_FILE)["balance"], 1200.0);
  // Both records are still there, BBB_USDT included, so the refusal came before the trade store
  // was touched.
  EXPECT_EQ(read(bot::E().STATE_FILE)["trades"].size(), 2u);
}

TEST_F(AccountRestore, AFailedWriteRestoresNothing) {
  // The failure is limited to the final rename onto demo_state.json. Other files are renamed for
  // real, so the trade store could have been rewritten, and finding it unchanged below means
  // something.
  common::set_rename_hook([](const fs::path& from, const fs::path& to) -> std::error_code {
    if (to.filename() == "demo_state.json") return std::make_error_code(std::errc::no_space_on_device);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  auto plan = bot::offer_account_restore().plan;
  ASSERT_TRUE(plan);
  const bot::AccountRestoreResult r = bot::restore_account(*plan);
  EXPECT_FALSE(r.restored);
  EXPECT_EQ(r.error, "demo_state.json could not be written");
  EXPECT_EQ(read(bot::E().DEMO_FILE)["balance"], 1200.0);
  // The account stayed at 1200.0, so the store must stay as well: trimming it to the backup's
  // positions would set it against an account that was not restored.
  EXPECT_EQ(read(bot::E().STATE_FILE)["trades"].size(), 2u);
}

}  // namespace
