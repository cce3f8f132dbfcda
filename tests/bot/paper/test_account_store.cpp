// The paper account file: first load, self-repair, rolling backups, failed writes, restore.
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bot/engine_load.h"
#include "bot/paper/account_store.h"
#include "bot/paper/bookings.h"
#include "bot/paper/orders.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "paper_fixture.h"
#include "platform/paths.h"

namespace papertest {
namespace {

using namespace std::chrono_literals;

class AccountStore : public PaperTest {
 protected:
  // Local-time stamp of a backup name, from an epoch time.
  static std::string backup_name(double epoch) {
    // The stamp counts whole seconds, so two times within one second give the same file name.
    // Tests that need separate backups space their times by at least a second.
    return "demo_state_" + common::format_local(common::from_epoch(epoch), "%Y%m%d_%H%M%S") + ".json";
  }
  // Reads the fake clock, so the stamp stays the same until a test advances it. That is what lets
  // a test predict the exact name of a backup or of a file moved aside.
  std::string now_stamp() const { return common::format_local(clock_->now(), "%Y%m%d_%H%M%S"); }
};

// Loading writes nothing: a default account lives in memory until the first real change, and
// only an account that was the user's is ever backed up.
TEST_F(AccountStore, LoadingWritesNothingAndTheFirstChangeIsBackedUp) {
  const std::string users = "{\"balance\": 2500.0, \"trades\": {}}";
  struct Row {
    const char* name;
    const char* file;  // nullptr: none
  };
  const Row rows[] = {{"a new installation", nullptr}, {"the user's account", users.c_str()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(backup_dir());
    fs::remove(demo_file());
    if (row.file) write_text(demo_file(), row.file);
    // Drops the account from memory, so the snapshot below has to load it from the files just laid
    // out. Without this the second row would still see the account of the first.
    bot::paper_account().unload();

    json a = bot::paper_account().snapshot();
    EXPECT_EQ(a, row.file ? json::parse(row.file) : bot::_demo_default_state());
    EXPECT_EQ(read_text(demo_file()), row.file ? row.file : "<missing>");
    EXPECT_FALSE(fs::exists(backup_dir()));
    // A flush with nothing to book returns 0 and does not create the file either: it exists
    // exactly when the row wrote one.
    EXPECT_TRUE(bot::flush_demo_bookings() == 0 && !fs::exists(demo_file()) == !row.file);

    clock_->advance(1s);
    // The default 1000 becomes 990 in the first row, and 2500 becomes 2490 in the second. The
    // backup checked below holds this new balance, so it is a copy of the account after the change
    // and not before it.
    a["balance"] = a["balance"].get<double>() - 10.0;
    ASSERT_TRUE(bot::paper_account().replace(a));
    EXPECT_EQ(read_json(demo_file()), a);
    auto backups = names_in(backup_dir());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0], "demo_state_" + now_stamp() + ".json");
    EXPECT_EQ(read_json(backup_dir() / backups[0]), a);
  }
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(AccountStore, ReadersGetPrivateCopies) {
  // Edits to a snapshot stay in the caller's copy. Only replace or a transaction puts a change
  // into the account.
  json a = bot::paper_account().snapshot();
  a["trades"]["X_USDT"] = json{{"entry_price", 1.0}};
  a["balance"] = 5.0;
  EXPECT_EQ(bot::paper_account().snapshot(), json::parse(R"({"balance": 1000.0, "trades": {}})"));
}

TEST_F(AccountStore, FileKeysAndOrderSurviveAndNonAsciiIsEscaped) {
  write_text(demo_file(), R"({"demo_mode": true, "balance": 2500.0, "initial_balance": 2500.0, "trades": {}, "note": "café"})");
  json a = bot::paper_account().snapshot();
  EXPECT_EQ(a["balance"], 2500.0);
  a["balance"] = 2400.0;
  bot::paper_account().replace(a);
  std::string text = read_text(demo_file());
  // Compares the text itself, since this also pins key order, indentation, the decimal in 2400.0
  // and the escape for the accented letter. Keys the account does not need, such as the note, must
  // come through a rewrite too.
  EXPECT_EQ(text,
            "{\n  \"demo_mode\": true,\n  \"balance\": 2400.0,\n  \"initial_balance\": 2500.0,\n  \"trades\": {},\n"
            "  \"note\": \"caf\\u00e9\"\n}");
}

// Every damaged form is moved aside byte for byte; the default account takes its place in memory.
TEST_F(AccountStore, DamagedFileWithoutBackupIsMovedAsideAndReset) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"array", "[]"},
      {"number", "5"},
      {"empty", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"balance\": 3.0, \"trades\": {}}"},
      {"truncated", "{\"balance\": 3.0, \"tra"},
      {"invalid UTF-8", "{\"balance\": 3.0, \"trades\": {}, \"x\": \"\xC3\x28\"}"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // Each case starts from a reloaded engine, so the fake market and adapter are installed again,
    // just as the fixture's constructor did for the first one.
    bot::testing::reload_engine();
    market_.bind();
    install_adapter();
    clock_->advance(2min);  // a new stamp, and past the quiet time of the damage line
    write_text(demo_file(), bytes);
    // The log capture spans all cases, so each one compares with the count before its own load and
    // expects exactly one line more.
    size_t warnings_before = logs_.count("teruggezet op start-saldo");

    json a = bot::paper_account().snapshot();

    EXPECT_EQ(a, bot::_demo_default_state());
    EXPECT_FALSE(fs::exists(demo_file()));  // the default is no one's account: not written
    EXPECT_FALSE(fs::exists(backup_dir()));
    // The clock has not moved since the load, so the stamp in this name is the one the load used.
    fs::path aside = data() / ("demo_state.corrupt_" + now_stamp() + ".json");
    EXPECT_EQ(read_text(aside), bytes);
    EXPECT_EQ(logs_.count("WARNING|⚠️  demo_state.json was beschadigd en er was geen backup — teruggezet op start-saldo."),
              warnings_before + 1);
  }
}

TEST_F(AccountStore, SelfRepairTakesNewestValidBackup) {
  fs::create_directories(backup_dir());
  // The backups are dated from one hour before the fake present, in rising order. The five files
  // after the first two are all unusable, so the search has to step back past them to the one at
  // t0 + 300, with balance 1234.5.
  double t0 = common::to_epoch(clock_->now()) - 3600;
  write_text(backup_dir() / backup_name(t0), R"({"balance": 1111.0, "trades": {}})");                // oldest, valid
  write_text(backup_dir() / backup_name(t0 + 300), R"({"balance": 1234.5, "trades": {"A_USDT": {}}})");  // valid
  write_text(backup_dir() / backup_name(t0 + 600), R"({"balance": 99.0, "trades": {)");               // truncated
  write_text(backup_dir() / backup_name(t0 + 900), R"({"trades": {}})");                              // no balance
  write_text(backup_dir() / backup_name(t0 + 1000), R"({"balance": "abc", "trades": {}})");           // no number
  write_text(backup_dir() / backup_name(t0 + 1100), R"({"balance": 98.0, "trades": []})");            // no object
  // By name alone this would sort as the newest and its content is valid, yet 97.0 must not be
  // chosen because the digits form no date or time.
  write_text(backup_dir() / "demo_state_99999999_999999.json", R"({"balance": 97.0, "trades": {}})");  // no time
  write_text(demo_file(), "not json");
  const auto backups_before = names_in(backup_dir());

  json a = bot::paper_account().snapshot();

  EXPECT_EQ(a, json::parse(R"({"balance": 1234.5, "trades": {"A_USDT": {}}})"));
  EXPECT_EQ(read_json(demo_file()), a);
  // The damaged file was written back from a backup, but that write adds no new backup and removes
  // none.
  EXPECT_EQ(names_in(backup_dir()), backups_before);  // the repair is a backup's copy already
  EXPECT_EQ(read_text(data() / ("demo_state.corrupt_" + now_stamp() + ".json")), "not json");
  EXPECT_TRUE(logs_.contains("WARNING|⚠️  demo_state.json was beschadigd — automatisch hersteld vanaf de laatste backup."));
}

// A missing account is a new installation only when nothing else shows trading happened; else
// it is repaired from the newest backup whose balance agrees with the booked history.
TEST_F(AccountStore, ALostAccountIsRepairedFromTheBackupThatAgreesWithTheHistory) {
  // The two closes add 20 and 10 to the start balance of 1000, so a backup agrees with this
  // history when its balance is 1030.
  const std::string history = R"({"trades": [{"order_id": "demo_A_USDT_1", "symbol": "A_USDT", "pnl": 20.0,
      "source": "demo"}, {"order_id": "demo_B_USDT_2", "symbol": "B_USDT", "pnl": 10.0, "source": "demo"}]})";
  // The same two closes, the older one moved to the history's archive.
  const std::string archived = R"({"trades": [{"order_id": "demo_A_USDT_1", "symbol": "A_USDT", "pnl": 20.0,
      "source": "demo"}]})";
  // Counting this file alone would give 1010, which matches none of that row's backups, and the
  // newest one, 1020, would win. The expected 1030 is reached only when the archived 20 is counted
  // as well.
  const std::string recent = R"({"trades": [{"order_id": "demo_B_USDT_2", "symbol": "B_USDT", "pnl": 10.0,
      "source": "demo"}]})";
  // One set of files found at a start, with the balance and log line expected from it. The last
  // backup in a row gets the latest time, so most rows put the right answer before the end to tell
  // agreement apart from mere age.
  struct Row {
    const char* name;
    bool state_file;
    const char* history;           // nullptr: no history file
    std::vector<const char*> backups;  // oldest first
    const char* account_file;      // nullptr: missing
    double balance;
    const char* warning;           // nullptr: no line
    const char* archive;           // nullptr: no archive file
  };
  // Funding already credited to an open trade is part of the sum: 1000 + 30 + 1.5 gives 1031.5, so
  // that backup beats the newer 1040. With the archive alone the sum is 1000 + 20 = 1020, which
  // beats the newer 1000. When neither 1000 nor 1020 matches 1030, the newest is taken, which is
  // 1020.
  const Row rows[] = {
      {"a new installation", false, nullptr, {}, nullptr, 1000.0, nullptr, nullptr},
      {"lost beside state.json, no backup", true, nullptr, {}, nullptr, 1000.0, "er is geen backup", nullptr},
      {"lost beside the history: the agreeing backup, not the newest",
       false,
       history.c_str(),
       {R"({"balance": 1000.0, "trades": {}})", R"({"balance": 1030.0, "trades": {}})",
        R"({"balance": 1020.0, "trades": {}})"},
       nullptr,
       1030.0,
       "hersteld vanaf de laatste passende backup",
       nullptr},
      {"lost beside a history partly archived: the archived closes count",
       false,
       recent.c_str(),
       {R"({"balance": 1000.0, "trades": {}})", R"({"balance": 1030.0, "trades": {}})",
        R"({"balance": 1020.0, "trades": {}})"},
       nullptr,
       1030.0,
       "hersteld vanaf de laatste passende backup",
       archived.c_str()},
      {"lost beside the archive alone", false, nullptr,
       {R"({"balance": 1020.0, "trades": {}})", R"({"balance": 1000.0, "trades": {}})"}, nullptr, 1020.0, "hersteld",
       archived.c_str()},
      {"funding held by open trades counts",
       false,
       history.c_str(),
       {R"({"balance": 1031.5, "trades": {"C_USDT": {"realised_funding": 1.5}}})", R"({"balance": 1040.0, "trades": {}})"},
       nullptr,
       1031.5,
       "hersteld",
       nullptr},
      {"no backup agrees: the newest", false, history.c_str(),
       {R"({"balance": 1000.0, "trades": {}})", R"({"balance": 1020.0, "trades": {}})"}, nullptr, 1020.0, "hersteld",
       nullptr},
      {"damaged beside the history", false, history.c_str(),
       {R"({"balance": 1030.0, "trades": {}})", R"({"balance": 1020.0, "trades": {}})"}, "{", 1030.0,
       "was beschadigd", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows share one data folder. A state file, history or archive left by an earlier row would
    // make a missing account look lost instead of new, and an old backup could be picked for the
    // repair.
    fs::remove_all(backup_dir());
    fs::remove_all(data() / "pnl_archive");
    for (const auto& f : {demo_file(), pnl_file(), data() / "state.json"}) fs::remove(f);
    if (row.state_file) write_text(data() / "state.json", R"({"trades": {}})");
    if (row.history) write_text(pnl_file(), row.history);
    if (row.archive) write_text(data() / "pnl_archive" / "pnl_history_000001.json", row.archive);
    double t = common::to_epoch(clock_->now()) - 3600;
    // The time grows by 60 seconds before each name is made, so the order in the row is the order
    // of age and no two names collide.
    for (const char* b : row.backups) write_text(backup_dir() / backup_name(t += 60), b);
    if (row.account_file) write_text(demo_file(), row.account_file);
    // Only lines logged after this point belong to the row, which is how a row without a warning
    // can demand that nothing was logged.
    const size_t seen = logs_.lines().size();
    // Comes after the files are in place: the next snapshot then acts as a fresh start that finds
    // them.
    bot::paper_account().unload();

    EXPECT_EQ(bot::paper_account().snapshot()["balance"], row.balance);
    if (row.backups.empty())
      EXPECT_FALSE(fs::exists(demo_file()));  // the start balance is a guess: held in memory only
    else
      EXPECT_EQ(read_json(demo_file())["balance"], row.balance);
    auto lines = logs_.lines();
    std::string fresh;
    for (size_t i = seen; i < lines.size(); ++i) fresh += lines[i] + "\n";
    if (row.warning)
      EXPECT_NE(fresh.find(row.warning), std::string::npos) << fresh;
    else
      EXPECT_EQ(fresh, "");
    clock_->advance(61s);  // past the quiet time of the damage line
  }
}

// Deleted or damaged while the program runs, the file is written again from memory at the
// next flush; a first write that failed is made as soon as writing works.
TEST_F(AccountStore, AFileLostWhileRunningIsRewrittenFromMemory) {
  json a = bot::paper_account().snapshot();
  a["balance"] = 1234.0;
  ASSERT_TRUE(bot::paper_account().replace(a));

  fs::remove(demo_file());
  // The return value is 0 because no booking was waiting. The flush still checks the file and
  // writes it again.
  EXPECT_EQ(bot::flush_demo_bookings(), 0u);
  EXPECT_EQ(read_json(demo_file()), a);

  write_text(demo_file(), "{\"bal");
  bot::flush_demo_bookings();
  EXPECT_EQ(read_json(demo_file()), a);
  // The broken bytes are moved aside before memory is written over their place, so even a repair
  // from memory keeps them.
  EXPECT_EQ(read_text(data() / ("demo_state.corrupt_" + now_stamp() + ".json")), "{\"bal");
  // One line for the missing file and one for the damaged file; both repairs use the same text.
  EXPECT_EQ(logs_.count("demo_state.json ontbrak of klopte niet meer"), 2u);

  // A start whose first write fails: the account is marked unsaved until a write works.
  bot::paper_account().unload();
  fs::remove(demo_file());
  // A state file beside a missing account marks the account as lost. The backup made by the first
  // replace then gives this start something to write back, and that write is the one made to fail.
  write_text(data() / "state.json", "{}");
  common::set_rename_hook([](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::read_only_file_system); });
  bot::paper_account().snapshot();
  EXPECT_TRUE(bot::paper_account().unsaved());
  // The hook is still set, so this attempt fails as well and the account stays unsaved. The flush
  // after the hook is cleared is the one that succeeds.
  bot::flush_demo_bookings();
  EXPECT_FALSE(fs::exists(demo_file()));
  common::set_rename_hook({});
  bot::flush_demo_bookings();
  EXPECT_FALSE(bot::paper_account().unsaved());
  EXPECT_EQ(read_json(demo_file()), bot::paper_account().snapshot());
}

// Every open, DCA add and close is backed up at once, not only every 25th write.
TEST_F(AccountStore, EveryOpenAddAndCloseIsBackedUp) {
  market_.set_price("X_USDT", 100.0);
  bot::paper_account().snapshot();
  ASSERT_TRUE(bot::place_order("X_USDT", 10, bot::kSideOpenShort)["success"].get<bool>());
  // Moves to a new second so that the next backup gets its own name instead of sharing that of the
  // open.
  clock_->advance(1s);
  market_.set_price("X_USDT", 110.0);
  ASSERT_TRUE(bot::place_add_order("X_USDT", 6)["success"].get<bool>());
  clock_->advance(1s);
  market_.set_price("X_USDT", 90.0);
  ASSERT_TRUE(bot::place_order("X_USDT", 16, bot::kSideCloseShort)["success"].get<bool>());
  auto names = names_in(backup_dir());
  // One backup for each of the three orders. By the count of writes alone, the next one after
  // write 1 would not come until write 26.
  ASSERT_EQ(names.size(), 3u);
  // The copies follow the trade in time: 10 contracts after the open, 10 + 6 = 16 after the add,
  // and no trade after the close, with the final balance already in it.
  EXPECT_EQ(read_json(backup_dir() / names[0])["trades"]["X_USDT"]["total_vol"], 10);
  EXPECT_EQ(read_json(backup_dir() / names[1])["trades"]["X_USDT"]["total_vol"], 16);
  EXPECT_EQ(read_json(backup_dir() / names[2])["balance"], account()["balance"]);
  EXPECT_FALSE(read_json(backup_dir() / names[2])["trades"].contains("X_USDT"));
}

// A DCA add is backed up at once: an account lost after it comes back with the added contracts.
TEST_F(AccountStore, AnAccountLostAfterADcaAddComesBackWithTheAdd) {
  market_.set_price("X_USDT", 100.0);
  ASSERT_TRUE(bot::place_order("X_USDT", 4, bot::kSideOpenShort)["success"].get<bool>());
  clock_->advance(1s);
  market_.set_price("X_USDT", 110.0);
  ASSERT_TRUE(bot::place_add_order("X_USDT", 2)["success"].get<bool>());
  const json before = account();
  // Shows the next start that trading took place, so the missing account file is treated as lost
  // and not as a new installation.
  write_text(data() / "state.json", R"({"trades": {"X_USDT": {"total_vol": 6, "dca_count": 1}}})");
  fs::remove(demo_file());
  bot::paper_account().unload();  // the next start

  EXPECT_EQ(account(), before);
  // The open's backup holds 4 contracts and the add's holds 4 + 2 = 6. Coming back with 4 would
  // mean that the add had not been backed up.
  EXPECT_EQ(account()["trades"]["X_USDT"]["total_vol"], 6);
  EXPECT_EQ(read_json(demo_file()), before);
}

TEST_F(AccountStore, DamageLineIsQuietForSixtySeconds) {
  write_text(demo_file(), "[]");
  // The damage is written anew before each read, so the count of lines depends on the clock and
  // not on where the previous read left the file. The reads fall at 0, 30 and 61 seconds: the
  // first and last log a line, the middle one is silent.
  bot::paper_account().read_disk();
  clock_->advance(30s);
  write_text(demo_file(), "[]");
  bot::paper_account().read_disk();
  EXPECT_EQ(logs_.count("demo_state.json was beschadigd"), 1u);
  clock_->advance(31s);
  write_text(demo_file(), "[]");
  bot::paper_account().read_disk();
  EXPECT_EQ(logs_.count("demo_state.json was beschadigd"), 2u);
}

TEST_F(AccountStore, BackupsOnWritesOneTwentySixAndFiftyOne) {
  json a = bot::paper_account().snapshot();  // no write
  for (int n = 1; n <= 60; ++n) {
    clock_->advance(1s);  // one stamp per write
    // The balance is the number of the write, so the balance in a backup tells which write made
    // it.
    a["balance"] = static_cast<double>(n);
    bot::paper_account().replace(a);
  }
  std::vector<double> backed_up;
  for (auto& name : names_in(backup_dir())) backed_up.push_back(read_json(backup_dir() / name)["balance"].get<double>());
  EXPECT_EQ(backed_up, (std::vector<double>{1.0, 26.0, 51.0}));
  // The opening snapshot is not counted, so the 60 replaces are writes 1 to 60. With 25 writes
  // between backups, the one after 51 would be write 76.
  EXPECT_EQ(bot::paper_account().writes(), 60);
}

TEST_F(AccountStore, BackupFolderKeepsTheTwentyNewestNames) {
  fs::create_directories(backup_dir());
  // Fills the folder to its limit with names one second apart, all older than the fake present.
  // The next backup makes 21, so only the very oldest has to go and its neighbour at 1.0e9 + 1
  // must stay.
  for (int i = 0; i < 20; ++i) write_text(backup_dir() / backup_name(1.0e9 + i), R"({"balance": 1.0})");
  json a = bot::paper_account().snapshot();
  a["balance"] = 990.0;
  bot::paper_account().replace(a);  // write 1 makes backup 21
  auto names = names_in(backup_dir());
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(std::count(names.begin(), names.end(), backup_name(1.0e9)), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), backup_name(1.0e9 + 1)), 1);
  EXPECT_EQ(names.back(), "demo_state_" + now_stamp() + ".json");
}

TEST_F(AccountStore, AFailedWriteChangesNothingAndRemovesTempFile) {
  json a = bot::paper_account().snapshot();  // no write
  // Brings the count to 25, so the write that is made to fail below is number 26, one that would
  // normally make a backup.
  for (int n = 1; n <= 25; ++n) {
    a["balance"] = static_cast<double>(n);
    bot::paper_account().replace(a);
  }
  // A backup made by mistake would now get a new name and show up in the folder list. Within the
  // same second it could hide behind the existing name.
  clock_->advance(5s);
  const std::string before = read_text(demo_file());
  auto backups_before = names_in(backup_dir());
  std::vector<fs::path> temp_names;
  // Records the temp file's path before refusing the rename. The path is needed afterwards to
  // check its name and that the file is gone, and its count of one shows that the write was not
  // tried twice.
  common::set_rename_hook([&](const fs::path& from, const fs::path&) {
    temp_names.push_back(from);
    return std::make_error_code(std::errc::permission_denied);
  });
  a["balance"] = 26.0;
  EXPECT_FALSE(bot::paper_account().replace(a));  // write 26 fails: no backup either
  common::set_rename_hook({});

  // Memory never holds what the file does not.
  EXPECT_EQ(read_text(demo_file()), before);
  EXPECT_EQ(bot::paper_account().snapshot()["balance"], 25.0);
  EXPECT_EQ(names_in(backup_dir()), backups_before);
  ASSERT_EQ(temp_names.size(), 1u);
  // The name carries the process id and ends in the number of the write, here 26, although that
  // write fails. The number between them is left open.
  std::regex temp_form("\\.demo_state\\." + std::to_string(platform::process_id()) + "\\.[0-9]+\\.26\\.tmp");
  EXPECT_TRUE(std::regex_match(temp_names[0].filename().string(), temp_form)) << temp_names[0];
  EXPECT_FALSE(fs::exists(temp_names[0]));
  EXPECT_EQ(logs_.count("WARNING|⚠️  Demo-status opslaan mislukt: "), 1u);
}

// A damaged account file is the user's only copy: it is never replaced before it is set aside.
TEST_F(AccountStore, DamagedFileThatCannotBeMovedAsideIsLeftUntouched) {
  write_text(demo_file(), "{broken");
  // Moving a damaged file aside is a rename too, so this hook blocks that step as well as the
  // write that would follow.
  common::set_rename_hook([](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); });
  json a = bot::paper_account().snapshot();
  EXPECT_EQ(a, bot::_demo_default_state());
  a["balance"] = 990.0;
  EXPECT_FALSE(bot::paper_account().replace(a));
  EXPECT_EQ(read_text(demo_file()), "{broken");
  // The refused change to 990 does not reach memory, which still holds the default of 1000 from
  // the load.
  EXPECT_EQ(bot::paper_account().snapshot()["balance"], 1000.0);
  EXPECT_EQ(logs_.count("WARNING|⚠️  Demo-status opslaan mislukt: "), 1u);

  common::set_rename_hook({});
  a["balance"] = 980.0;
  // With renames working again, the next change first moves the broken bytes aside and then writes
  // its own account. The refusal above was not final and needed no reload.
  bot::paper_account().replace(a);
  EXPECT_EQ(read_json(demo_file())["balance"], 980.0);
  EXPECT_EQ(read_text(data() / ("demo_state.corrupt_" + now_stamp() + ".json")), "{broken");
}

TEST_F(AccountStore, ManualRestore) {
  // With no backup to use, the restore reports false and logs nothing.
  EXPECT_FALSE(bot::paper_account().restore_from_backup());
  EXPECT_TRUE(logs_.lines().empty());

  json a = bot::paper_account().snapshot();
  a["balance"] = 1200.0;
  bot::paper_account().replace(a);  // the first write of a change: backed up
  a["balance"] = 5.0;
  // Write 2 makes no backup, so the newest one still holds 1200 from write 1. If this write were
  // backed up as well, the restore would bring back 5.
  bot::paper_account().replace(a);
  ASSERT_TRUE(bot::paper_account().restore_from_backup());
  EXPECT_EQ(bot::paper_account().snapshot()["balance"], 1200.0);
  EXPECT_EQ(read_json(demo_file())["balance"], 1200.0);
  EXPECT_TRUE(logs_.contains("INFO|✅ Demo-status handmatig hersteld vanaf de laatste backup."));
}

// A change is stored and written only when it ends normally and was not discarded.
TEST_F(AccountStore, TransactionStoresOnlyAKeptChange) {
  enum class End { kept, discarded, thrown };
  struct Case {
    const char* name;
    End end;
    double balance_after;
    long new_writes;
  };
  const Case cases[] = {
      {"kept", End::kept, 900.0, 1},
      {"discarded", End::discarded, 1000.0, 0},
      {"thrown", End::thrown, 1000.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from 1000. This reset is a write itself, so the write count and the file
    // text are read after it.
    set_account(bot::_demo_default_state());
    const long writes = bot::paper_account().writes();
    const std::string file_before = read_text(demo_file());
    auto change = [&](bot::PaperBook& book) {
      // The lock is re-entrant: a reader inside the change sees the account before it.
      EXPECT_EQ(bot::paper_account().snapshot()["balance"], 1000.0);
      // The edit is made on the book and reaches the account and the file only when the change is
      // kept: 1000 becomes 900 in the first case and stays 1000 in the other two.
      book.state()["balance"] = 900.0;
      if (c.end == End::discarded) book.discard();
      if (c.end == End::thrown) throw std::runtime_error("half done");
      return 7;
    };
    if (c.end == End::thrown) {
      EXPECT_THROW(bot::paper_account().transact(change), std::runtime_error);
    } else {
      // The change's own result comes back through transact, for a discarded change as well as a
      // kept one. An exception passes through to the caller in the same way.
      EXPECT_EQ(bot::paper_account().transact(change), 7);
    }
    EXPECT_EQ(account()["balance"], c.balance_after);
    EXPECT_EQ(bot::paper_account().writes(), writes + c.new_writes);
    EXPECT_EQ(read_json(demo_file())["balance"], c.balance_after);
    if (c.new_writes == 0) {
      // Equal text alone could not tell an untouched file from one rewritten with the same bytes;
      // the write count checked above covers that.
      EXPECT_EQ(read_text(demo_file()), file_before);
    }
  }
}

TEST_F(AccountStore, ConcurrentTransactionsAllLand) {
  set_account(bot::_demo_default_state());
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Reading the balance and storing the sum happen inside one transaction. With a snapshot
        // followed by a replace, two threads could start from the same balance and one of the
        // additions would be lost.
        bot::paper_account().transact([&](bot::PaperBook& book) {
          json& a = book.state();
          a["balance"] = a["balance"].get<double>() + 1.0;
          // The key joins thread and round, from T0_0 to T3_24, so no trade overwrites another and
          // a missing one shows in the size.
          a["trades"]["T" + std::to_string(t) + "_" + std::to_string(i)] = json{{"entry_price", 1.0}};
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  json a = account();
  // Four threads adding 1.0 twenty-five times each give 1000 + 100 = 1100, and the account holds
  // 100 trades.
  EXPECT_EQ(a["balance"], 1000.0 + kThreads * kEach);
  EXPECT_EQ(a["trades"].size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(read_json(demo_file()), a);
}

TEST_F(AccountStore, BalanceDefaultsOnlyWhenMissingOrNull) {
  EXPECT_EQ(bot::demo_balance(json::parse(R"({})")), 1000.0);
  EXPECT_EQ(bot::demo_balance(json::parse(R"({"balance": null})")), 1000.0);
  // Zero is a real balance and must not fall back to the default: an account that lost everything
  // would otherwise start again with 1000.
  EXPECT_EQ(bot::demo_balance(json::parse(R"({"balance": 0})")), 0.0);
  EXPECT_EQ(bot::demo_balance(json::parse(R"({"balance": "12.5"})")), 12.5);
  // Text that is a number is converted, but other text throws instead of quietly becoming the
  // default.
  EXPECT_THROW(bot::demo_balance(json::parse(R"({"balance": "veel"})")), std::invalid_argument);
}

}  // namespace
}  // namespace papertest
