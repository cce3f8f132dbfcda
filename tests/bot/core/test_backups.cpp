// Backup runs under "_auto_backup" (copies, folder names, pruning, failures) and the
// restore of "state.json" from the newest usable copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/state_manager.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/data_file.h"
#include "common/json.h"
#include "platform/protect.h"
#include "support/temp_env.h"
#include "support/tz.h"

namespace {

using support::local;

namespace fs = std::filesystem;
using common::json;
using Line = std::pair<std::string, std::string>;  // message, level

// Reads `iso` as local time. Restore orders copies by modification time, so the tests set that
// time by hand instead of relying on the moment of writing.
void set_mtime(const fs::path& p, const char* iso) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(local(iso)));
}

// Lists files and folders alike, one level deep. The set removes the directory's arbitrary order,
// so a test can compare the whole content at once and notice an extra entry as well as a missing
// one. A missing `dir` throws, which fails the test.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Each test gets an engine environment of its own, with the paths taken from it and the lines sent
// to the log function collected in `lines_`. Warnings written only to the log file do not show up
// there; tests read `bot::logger().file()` for those.
class BackupsTest : public ::testing::Test {
 protected:
  // The environment has to exist before the two folders are read from `bot::E()`, or the paths
  // would not be this test's.
  void SetUp() override {
    env_ = std::make_unique<support::EngineEnv>();
    dir_ = bot::E().BASE_DIR;
    backup_dir_ = bot::E().AUTO_BACKUP_DIR;
    bot::set_log_function([this](std::string_view msg, std::string_view level) {
      // A backup run can outlast the call that started it, so a line may arrive while the test
      // reads the list.
      std::lock_guard lk(mu_);
      // The views are copied into strings because the text behind them need not outlive the call.
      lines_.emplace_back(std::string(msg), std::string(level));
    });
  }

  // The order matters: runs still under way are waited for first, since they use the folders and
  // may call the log function, which holds `this`. Only then are the function and the rename hook
  // cleared and the environment destroyed.
  void TearDown() override {
    EXPECT_TRUE(bot::wait_for_auto_backups());
    bot::set_log_function({});
    common::set_rename_hook({});
    env_.reset();
  }

  // Returns a copy made under the lock, so the caller can compare it without holding `mu_`.
  std::vector<Line> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

  // Creates missing parent folders and replaces an existing file. It writes straight to the target
  // without a rename, so a rename hook set by a test does not see it, and damaged text can be put
  // in place as it is.
  static void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // The placeholder makes a comparison with expected text fail with a readable message when the
  // file is absent.
  static std::string read_file(const fs::path& p) { return common::read_file(p).value_or("<missing>"); }

  // A run folder with a "state.json" of the given text and modification time.
  fs::path backup_copy(const std::string& day, const std::string& run, const std::string& text, const char* mtime) {
    fs::path p = backup_dir_ / day / run / "state.json";
    write_file(p, text);
    // The time is set after the write, because writing would stamp the file with the present.
    set_mtime(p, mtime);
    return p;
  }

  // Starts a run and waits for it to end, so the caller can look at the files right away. It
  // returns void because the ASSERT macros need that.
  void run_backup(const std::string& trigger) {
    bot::auto_backup(trigger);
    ASSERT_TRUE(bot::wait_for_auto_backups());
  }

  // Held by pointer so that TearDown can destroy it at a chosen point, after the runs have ended.
  std::unique_ptr<support::EngineEnv> env_;
  fs::path dir_, backup_dir_;
  // Guards `lines_`.
  std::mutex mu_;
  std::vector<Line> lines_;
};

// A fixed local noon, so the day folder and the run names are known.
std::shared_ptr<common::FakeClock> noon() {
  // With this clock the day folder is "2026-02-10" and run names begin with "120000_".
  return std::make_shared<common::FakeClock>(local("2026-02-10T12:00:00"));
}

// ---- backup runs ----

TEST_F(BackupsTest, RunCopiesTheDataFilesThatExistKeepingTheirTimes) {
  auto clock = noon();
  common::ScopedClock sc(clock);
  write_file(dir_ / "state.json", R"({"trades": {}})");
  write_file(dir_ / "config.json", R"({"broker": "mexc"})");
  write_file(dir_ / "equity_history.json", "[]");
  write_file(dir_ / "demo_state.json", "{}");  // keeps its own copies elsewhere
  write_file(dir_ / "mexc_keys.json", "{}");   // keys are never copied
  // Both times lie in the past and differ from each other, so a copy that carried its own write
  // time could not match.
  set_mtime(dir_ / "state.json", "2026-02-09T08:07:06");
  set_mtime(dir_ / "config.json", "2026-01-30T23:59:59");

  run_backup("trade_open_BTC");
  // The path is the clock's day, then its time as HHMMSS, an underscore and the trigger: 12:00:00
  // with "trade_open_BTC" gives "120000_trade_open_BTC".
  fs::path run = backup_dir_ / "2026-02-10" / "120000_trade_open_BTC";
  EXPECT_EQ(names_in(run), (std::set<std::string>{"state.json", "config.json", "equity_history.json"}));
  EXPECT_EQ(read_file(run / "config.json"), R"({"broker": "mexc"})");
  EXPECT_EQ(fs::last_write_time(run / "state.json"), fs::last_write_time(dir_ / "state.json"));
  EXPECT_EQ(fs::last_write_time(run / "config.json"), fs::last_write_time(dir_ / "config.json"));

  // The same trigger within the same second writes into the same folder.
  write_file(dir_ / "state.json", R"({"trades": {"BTC_USDT": {}}})");
  run_backup("trade_open_BTC");
  // The clock has not moved, so both runs resolve to one folder; the next check shows that the
  // second run replaced the earlier copy there.
  EXPECT_EQ(names_in(backup_dir_ / "2026-02-10").size(), 1u);
  EXPECT_EQ(read_file(run / "state.json"), R"({"trades": {"BTC_USDT": {}}})");
  EXPECT_TRUE(lines().empty()) << "a run logs nothing when it works";
}

// A copy is whole or absent: it goes through a temp file and a rename. A data file that does
// not parse is left out with a warning, and an older good copy of it is not replaced.
TEST_F(BackupsTest, CopiesAreAtomicAndADamagedFileIsNotBackedUp) {
  auto clock = noon();
  common::ScopedClock sc(clock);
  const fs::path run = backup_dir_ / "2026-02-10" / "120000_periodic";
  write_file(dir_ / "state.json", R"({"trades": {"BTC_USDT": {}}})");
  write_file(dir_ / "pnl_history.json", R"({"trades": []})");
  run_backup("periodic");
  // The rest of the test depends on this good copy being there, hence ASSERT.
  ASSERT_EQ(read_file(run / "state.json"), R"({"trades": {"BTC_USDT": {}}})");

  std::vector<std::string> renamed;
  // The hook records each target and then does the real rename, so the run can still finish.
  common::set_rename_hook([&](const fs::path& from, const fs::path& to) {
    renamed.push_back(to.filename().string());
    // Source and target share a folder, so the rename never has to cross file systems and can
    // replace the target in one step.
    EXPECT_EQ(from.parent_path(), to.parent_path());
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  write_file(dir_ / "state.json", R"({"trades": {"BTC_US)");  // cut off mid-write
  write_file(dir_ / "pnl_history.json", R"({"trades": [1]})");
  run_backup("periodic");
  // Cleared here because the hook refers to the local `renamed`, which is gone by the time
  // TearDown runs.
  common::set_rename_hook({});

  // Exactly one rename took place: the damaged state.json was rejected before anything was moved
  // over its older copy.
  EXPECT_EQ(renamed, (std::vector<std::string>{"pnl_history.json"}));
  EXPECT_EQ(read_file(run / "state.json"), R"({"trades": {"BTC_USDT": {}}})");
  EXPECT_EQ(read_file(run / "pnl_history.json"), R"({"trades": [1]})");
  for (const auto& name : names_in(run)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  const std::string log_text = read_file(bot::logger().file());
  EXPECT_NE(log_text.find("Auto backup (periodic): state.json left out — it does not parse"), std::string::npos)
      << log_text;
}

// The history's archive files belong to the history: a run copies them beside it, each
// atomically, and leaves out one that does not parse.
TEST_F(BackupsTest, TheHistoryArchiveIsCopiedWithTheHistory) {
  auto clock = noon();
  common::ScopedClock sc(clock);
  const fs::path run = backup_dir_ / "2026-02-10" / "120000_periodic";
  const std::string archived = R"({"trades": [{"order_id": "a", "pnl": 1.5}]})";
  write_file(dir_ / "pnl_history.json", R"({"trades": []})");
  write_file(dir_ / "pnl_archive" / "pnl_history_000001.json", archived);
  // This text ends inside its list, so it does not parse, while the first archive file does.
  write_file(dir_ / "pnl_archive" / "pnl_history_000002.json", R"({"trades": [)");
  run_backup("periodic");

  EXPECT_EQ(read_file(run / "pnl_history.json"), R"({"trades": []})");
  // The damaged archive file is missing and the good one is present: one bad part does not cost
  // the run the rest of the archive.
  EXPECT_EQ(names_in(run / "pnl_archive"), (std::set<std::string>{"pnl_history_000001.json"}));
  EXPECT_EQ(read_file(run / "pnl_archive" / "pnl_history_000001.json"), archived);
  const std::string log_text = read_file(bot::logger().file());
  EXPECT_NE(log_text.find("Auto backup (periodic): pnl_archive/pnl_history_000002.json left out — it does not parse"),
            std::string::npos)
      << log_text;
}

// A backup never holds the notifier's token in the clear: a plain "telegram.json" is sealed
// before it is copied, and one that cannot be sealed is left out of the run.
TEST_F(BackupsTest, TelegramFileIsCopiedOnlySealed) {
  auto clock = noon();
  common::ScopedClock sc(clock);
  write_file(dir_ / "state.json", R"({"trades": {}})");
  const std::string plain = R"({"token": "123:TOKEN-SECRET", "chat_id": "42"})";
  write_file(dir_ / "telegram.json", plain);

  run_backup("bot_start");
  fs::path run = backup_dir_ / "2026-02-10" / "120000_bot_start";
  EXPECT_EQ(names_in(run), (std::set<std::string>{"state.json", "telegram.json"}));
  // Read after the run, which has rewritten the data file itself in sealed form, not just the
  // copy.
  const std::string sealed = read_file(dir_ / "telegram.json");
  EXPECT_EQ(sealed.find("TOKEN-SECRET"), std::string::npos);
  // Unsealing gives back the exact original text, so sealing in place loses nothing.
  EXPECT_EQ(platform::unprotect_data(sealed), plain);
  EXPECT_EQ(read_file(run / "telegram.json"), sealed);

  // Plain text that is no record cannot be sealed as one: it stays home.
  const std::string broken = R"({"token": "123:TOKEN-SECRET", )";
  write_file(dir_ / "telegram.json", broken);
  run_backup("bot_stop");
  run = backup_dir_ / "2026-02-10" / "120000_bot_stop";
  EXPECT_EQ(names_in(run), (std::set<std::string>{"state.json"}));
  // The run leaves the user's file as it was when it cannot seal it.
  EXPECT_EQ(read_file(dir_ / "telegram.json"), broken);
  const std::string log_text = read_file(bot::logger().file());
  EXPECT_NE(log_text.find(" | WARNING | Auto backup (bot_stop): telegram.json left out — it is not sealed"),
            std::string::npos)
      << log_text;
  // Looks through the folders of both runs, so the token would be found in whichever file held it.
  // The iterator also yields folders, which have no text to read.
  for (const auto& entry : fs::recursive_directory_iterator(backup_dir_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find("TOKEN-SECRET"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(BackupsTest, TriggerBecomesASafeFolderName) {
  // Letters, digits, dots, dashes and underscores stay, and each other byte in these cases becomes
  // one underscore. The accented letter takes two bytes in UTF-8, so "caf\xC3\xA9" ends in two
  // underscores.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dca3_BTC", "dca3_BTC"},
      {"trade_close_1000PEPE_USDC", "trade_close_1000PEPE_USDC"},
      {"a/b\\c:d", "a_b_c_d"},
      {"../../etc", ".._.._etc"},
      {"x y*z?", "x_y_z_"},
      {"caf\xC3\xA9", "caf__"},
      {"periodic-1.5", "periodic-1.5"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(bot::safe_trigger(in), out) << in;

  auto clock = noon();
  common::ScopedClock sc(clock);
  write_file(dir_ / "state.json", "{}");
  run_backup("../x:y");
  // With its slash replaced, "../x:y" adds no path level: the run stays a single folder directly
  // below the day.
  EXPECT_EQ(names_in(backup_dir_ / "2026-02-10"), (std::set<std::string>{"120000_.._x_y"}));
  EXPECT_EQ(names_in(backup_dir_), (std::set<std::string>{"2026-02-10"}));
}

TEST_F(BackupsTest, RunRemovesDayFoldersOlderThanThreeDaysAndNothingElse) {
  auto clock = noon();
  common::ScopedClock sc(clock);
  // Seen from 10 February, the 7th is exactly three days back and stays, while the 6th, the 5th
  // and 31 December go. "2026-02-30" looks like a day but is no real date, and "2026-02-06-old"
  // has text after the date, so both are kept.
  for (auto name : {"2026-02-05", "2026-02-06", "2026-02-07", "2026-02-09", "notes", "2026-02-06-old", "2026-02-30",
                    "2025-12-31"})
    write_file(backup_dir_ / name / "080000_periodic" / "state.json", "{}");
  write_file(backup_dir_ / "2026-01-01", "a file, not a day folder");

  run_backup("periodic");
  EXPECT_EQ(names_in(backup_dir_), (std::set<std::string>{"2026-02-07", "2026-02-09", "2026-02-10", "notes",
                                                          "2026-02-06-old", "2026-02-30", "2026-01-01"}));
}

TEST_F(BackupsTest, TodaysFolderKeepsTheTwentyNewestEntries) {
  auto clock = noon();
  common::ScopedClock sc(clock);
  fs::path today = backup_dir_ / "2026-02-10";
  // Nineteen run folders, 080000 to 080018, and the stray file below make twenty entries. The new
  // run is the twenty-first, so one has to go, and that is 080000_periodic.
  for (int i = 0; i < 19; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "0800%02d_periodic", i);
    fs::create_directories(today / name);
  }
  write_file(today / "zz_stray.txt", "counts too");
  fs::path yesterday = backup_dir_ / "2026-02-09";
  // Names 090010 to 090034, twenty-five in all: over the limit, but in a day folder the run does
  // not trim.
  for (int i = 0; i < 25; ++i) fs::create_directories(yesterday / ("0900" + std::to_string(10 + i) + "_periodic"));

  run_backup("periodic");
  auto names = names_in(today);
  EXPECT_EQ(names.size(), 20u);
  EXPECT_FALSE(names.count("080000_periodic"));
  EXPECT_TRUE(names.count("080001_periodic"));
  EXPECT_TRUE(names.count("120000_periodic"));
  EXPECT_TRUE(names.count("zz_stray.txt"));
  EXPECT_EQ(names_in(yesterday).size(), 25u) << "only today's folder is counted";

  // Two overlapping runs still end at the limit.
  clock->advance(std::chrono::seconds(1));
  // Both runs are started before either is waited for. They bring twenty entries to twenty-two,
  // and the pruning has to end at twenty without dropping either new folder.
  bot::auto_backup("app_close");
  bot::auto_backup("bot_stop");
  ASSERT_TRUE(bot::wait_for_auto_backups());
  names = names_in(today);
  EXPECT_EQ(names.size(), 20u);
  EXPECT_TRUE(names.count("120001_app_close"));
  EXPECT_TRUE(names.count("120001_bot_stop"));
}

// One file that cannot be copied (here a folder where config.json belongs: it exists and
// cannot be read) is left out with a warning in the log file; the files after it are still
// copied and the old day folders pruned.
TEST_F(BackupsTest, AFileThatCannotBeCopiedIsLeftOutAndTheOthersAreStillCopied) {
  auto clock = noon();
  common::ScopedClock sc(clock);
  write_file(dir_ / "state.json", "{}");
  write_file(dir_ / "pnl_history.json", "{}");
  // A folder under this name makes the copy fail for any user, which taking away read permission
  // would not do for root.
  fs::create_directories(dir_ / "config.json");
  write_file(dir_ / "blacklist.json", "[]");
  write_file(dir_ / "equity_history.json", "[]");
  // Old enough to be pruned; its absence later shows that the run got past the failed copy.
  write_file(backup_dir_ / "2026-01-01" / "080000_periodic" / "state.json", "{}");

  run_backup("dca2/BTC");
  fs::path run = backup_dir_ / "2026-02-10" / "120000_dca2_BTC";
  EXPECT_EQ(names_in(run),
            (std::set<std::string>{"state.json", "pnl_history.json", "blacklist.json", "equity_history.json"}));
  EXPECT_FALSE(fs::exists(backup_dir_ / "2026-01-01")) << "the run went on to its pruning";

  std::string log_text = read_file(bot::logger().file());
  // The log keeps the trigger as it was given, "dca2/BTC", while the folder name uses the cleaned
  // "dca2_BTC".
  EXPECT_NE(log_text.find(" | WARNING | Auto backup (dca2/BTC): config.json left out — "), std::string::npos)
      << log_text;
  EXPECT_TRUE(lines().empty()) << "the warning does not go through log";

  // A backup folder that cannot be made at all.
  fs::remove_all(backup_dir_);
  // A plain file now has the backup folder's name, so no day folder can be created below it and
  // the run fails as a whole.
  write_file(backup_dir_, "not a folder");
  run_backup("periodic");
  log_text = read_file(bot::logger().file());
  EXPECT_NE(log_text.find(" | WARNING | Auto backup failed (periodic): "), std::string::npos) << log_text;
}

// ---- restore ----

TEST_F(BackupsTest, RestorePicksTheNewestUsableCopyByModificationTime) {
  const std::string good_old = R"({"trades": {"A_USDT": {}, "B_USDT": {}}})";
  const std::string good_new = R"({"trades": {"C_USDT": {"total_margin": 1.5}}, "extra": [1]})";
  fs::path bak = dir_ / "state.bak";
  write_file(bak, good_old);
  set_mtime(bak, "2026-02-09T10:00:00");
  // This copy and the next three are all newer than the usable one, and each is unusable in its
  // own way: a list at the top, no "trades" key, text cut off, and "trades" as a list. Restore has
  // to pass over all four.
  fs::path list = backup_copy("2026-02-09", "235900_periodic", "[1, 2]", "2026-02-09T23:59:00");
  fs::path no_trades = backup_copy("2026-02-09", "230000_periodic", R"({"open": {}})", "2026-02-09T23:00:00");
  fs::path broken = backup_copy("2026-02-09", "220000_periodic", R"({"trades": {)", "2026-02-09T22:00:00");
  fs::path trades_list = backup_copy("2026-02-09", "215000_periodic", R"({"trades": [1]})", "2026-02-09T21:50:00");
  // It lies in an older day folder than `older_content`, yet its time of 14:05:30 is later than
  // 12:00:00 on the same day, so it wins.
  fs::path chosen = backup_copy("2026-02-08", "090000_dca1_C", good_new, "2026-02-09T14:05:30");
  // A newer run name does not matter: this copy's content is older.
  fs::path older_content = backup_copy("2026-02-10", "080000_periodic", good_old, "2026-02-09T12:00:00");
  write_file(dir_ / "state.json", R"({"trades": {"CURRENT_USDT": {}}})");  // never a candidate
  set_mtime(dir_ / "state.json", "2026-02-10T09:00:00");

  // The list holds unusable copies too, newest first; judging the content is left to the restore.
  // state.bak, at 10:00, comes last, and the current state.json is absent although its time is the
  // latest.
  EXPECT_EQ(bot::_iter_state_backups(),
            (std::vector<fs::path>{list, no_trades, broken, trades_list, chosen, older_content, bak}));

  json r = bot::restore_state_from_backup();
  // "when" is the copy's modification time cut to the minute, 14:05:30 becoming "14:05", and
  // "trades" counts the single C_USDT.
  EXPECT_EQ(r, json({{"success", true}, {"source", chosen.string()}, {"trades", 1}, {"when", "2026-02-09 14:05"}}));
  // Compared as parsed JSON, so layout does not matter, but the unrelated "extra" key must survive
  // the restore.
  EXPECT_EQ(json::parse(read_file(dir_ / "state.json")), json::parse(good_new));
  EXPECT_EQ(lines(),
            (std::vector<Line>{{"✅ state.json hersteld vanaf backup: state.json (1 trades) — beurs-verzoening volgt "
                                "bij de herstart.",
                                "info"}}));
  EXPECT_EQ(read_file(bak), good_old);
  for (auto& e : fs::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().rfind(".state.", 0), 0u) << "temp file left: " << e.path();
}

TEST_F(BackupsTest, RestoreCountsEmptyAndNullTradesAsZero) {
  // Null counts as no open trades and is accepted, unlike the list in the test above, and it is
  // restored as null.
  for (const char* text : {R"({"trades": {}})", R"({"trades": null})"}) {
    SCOPED_TRACE(text);
    write_file(dir_ / "state.bak", text);
    json r = bot::restore_state_from_backup();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["trades"], 0);
    EXPECT_EQ(r["source"], (dir_ / "state.bak").string());
    EXPECT_EQ(json::parse(read_file(dir_ / "state.json")), json::parse(text));
  }
}

TEST_F(BackupsTest, RestoreWithoutCandidatesFails) {
  // A valid current state.json is no backup of itself: the restore still fails, and the file keeps
  // its exact text.
  write_file(dir_ / "state.json", R"({"trades": {"A_USDT": {}}})");
  json r = bot::restore_state_from_backup();
  EXPECT_EQ(r, json({{"success", false}, {"source", ""}, {"trades", 0}, {"when", ""}}));
  EXPECT_EQ(lines(), (std::vector<Line>{{"⚠️  Herstel state.json: geen bruikbare backup gevonden.", "warning"}}));
  EXPECT_EQ(read_file(dir_ / "state.json"), R"({"trades": {"A_USDT": {}}})");
}

TEST_F(BackupsTest, RestoreMovesOnWhenTheReplaceIsRefused) {
  // The newest copy comes first; its replace is the one refused.
  backup_copy("2026-02-09", "120000_periodic", R"({"trades": {"N_USDT": {}}})", "2026-02-09T12:00:00");
  fs::path older = backup_copy("2026-02-08", "120000_periodic", R"({"trades": {"O_USDT": {}}})", "2026-02-08T12:00:00");

  // The hook tests the count and then lowers it: the first rename sees 1 and is refused, the
  // second sees 0 and goes through. One refusal is thus enough to send the restore on to the next
  // copy.
  int refusals = 1;
  common::set_rename_hook([&](const fs::path& from, const fs::path& to) -> std::error_code {
    if (refusals-- > 0) return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  json r = bot::restore_state_from_backup();
  EXPECT_EQ(r["source"], older.string());
  EXPECT_TRUE(json::parse(read_file(dir_ / "state.json"))["trades"].contains("O_USDT"));

  // The hook holds this variable by reference, so raising it makes the same hook refuse again, now
  // for both copies.
  refusals = 1000;
  // Removed so that the check below can tell whether a failed restore left a file behind.
  fs::remove(dir_ / "state.json");
  r = bot::restore_state_from_backup();
  EXPECT_EQ(r["success"], false) << "valid copies, but none could be put in place";
  EXPECT_FALSE(fs::exists(dir_ / "state.json"));
  for (auto& e : fs::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().rfind(".state.", 0), 0u) << "temp file left: " << e.path();
}

TEST_F(BackupsTest, RestoreThroughALiveStoreIsNotUndoneByItsNextSave) {
  bot::StateManager sm;
  // Puts a trade with a margin of 5.0 into the live document, so the total of 1.0 checked later
  // can only come from the restored copy.
  sm.upsert_trade("OLD_USDT", {{"total_margin", 5.0}});
  backup_copy("2026-02-09", "120000_periodic", R"({"trades": {"RESTORED_USDT": {"total_margin": 1.0}}})",
              "2037-01-01T00:00:00");  // newer than anything the store writes

  json r = bot::restore_state_from_backup();
  ASSERT_EQ(r["success"], true);
  EXPECT_EQ(sm.get_total_margin(), 1.0) << "the live store took the restored document";

  // This save writes out the live document. Had the store kept its earlier content, OLD_USDT would
  // return to the file and RESTORED_USDT would be lost.
  sm.upsert_trade("NEW_USDT", {{"total_margin", 2.0}});
  json trades = json::parse(read_file(dir_ / "state.json"))["trades"];
  EXPECT_FALSE(trades.contains("OLD_USDT"));
  EXPECT_TRUE(trades.contains("RESTORED_USDT"));
  EXPECT_TRUE(trades.contains("NEW_USDT"));

  bot::StateManager other;  // attaches to the same live document
  EXPECT_FALSE(other.get_trade("RESTORED_USDT").empty());
  EXPECT_TRUE(other.get_trade("OLD_USDT").empty());
}

TEST_F(BackupsTest, RestoreWithoutALiveStoreIsWhatTheNextStoreLoads) {
  write_file(dir_ / "state.bak", R"({"trades": {"R_USDT": {"total_margin": 3.0}}})");
  ASSERT_EQ(bot::restore_state_from_backup()["success"], true);
  // Built only after the restore, so its total of 3.0 comes from the file the restore put in
  // place.
  bot::StateManager sm;
  EXPECT_EQ(sm.get_total_margin(), 3.0);
}

TEST_F(BackupsTest, ModificationTimeOfAMissingFileIsZero) {
  // A missing file gives 0.0 instead of an exception.
  EXPECT_EQ(bot::_mt_safe(dir_ / "nope.json"), 0.0);
  write_file(dir_ / "x.json", "{}");
  set_mtime(dir_ / "x.json", "2026-02-09T14:05:30");
  // The result is in seconds since the epoch, with the file's time converted from the file clock.
  EXPECT_DOUBLE_EQ(bot::_mt_safe(dir_ / "x.json"), common::to_epoch(local("2026-02-09T14:05:30")));
}

}  // namespace
