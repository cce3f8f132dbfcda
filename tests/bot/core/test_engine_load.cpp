/*
 * Checks what a load of the engine leaves behind: paths, defaults, the log file of the day, and
 * the records that reach crash.log. The engine and its logger are shared by the whole process and
 * take their settings from the environment at load, so a test puts variables and the clock in
 * place first and then loads, either through EngineEnv or by calling reload_engine itself. Tests
 * that depend on time install a FakeClock through ScopedClock. Log and crash results are mostly
 * read back from disk, which shows that they were really written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bot/core/data_paths.h"
#include "bot/core/engine.h"
#include "bot/engine_load.h"
#include "bot/core/log.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/threads.h"
#include "support/files.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace std::chrono;

using support::slurp;

TEST(EngineLoad, MakesDataFolderLogsAndDefaults) {
  support::EngineEnv env;
  bot::Engine& e = bot::E();
  EXPECT_EQ(e.BASE_DIR, env.data());
  EXPECT_TRUE(fs::is_directory(env.data() / "logs"));
  // The backup folders are not made at load, although their paths are already set.
  EXPECT_FALSE(fs::exists(env.data() / "_auto_backup"));
  EXPECT_FALSE(fs::exists(env.data() / "demo_backups"));
  EXPECT_EQ(e.STATE_FILE, env.data() / "state.json");
  EXPECT_EQ(e.MEXC_KEYS_FILE, env.data() / "mexc_keys.json");
  EXPECT_EQ(e.DEMO_FILE, env.data() / "demo_state.json");
  EXPECT_TRUE(e.PAPER_MODE);
  EXPECT_EQ(e.version, "6.3.68");
  EXPECT_EQ(e.LEVERAGE.get(), 20);
  EXPECT_EQ(e.MARGIN_PCT.get(), 0.001);
  EXPECT_EQ(e.ACTIVE_BROKER.get(), "mexc");
  EXPECT_EQ(e.HEADERS_BASE.size(), 2u);
  EXPECT_EQ(e.HEADERS_BASE[0].first, "Content-Type");

  auto dca = e.DCA_LEVELS.get();
  ASSERT_EQ(dca.size(), 10u);
  EXPECT_EQ(dca.front(), (bot::DcaLevel{10.0, 100.0}));
  EXPECT_EQ(dca.back(), (bot::DcaLevel{100.0, 100.0}));
  // The second number falls from 50 at the first tier to 25 at the sixth and 5 at the last, so a
  // tier in the middle is checked as well as both ends.
  auto tp = e.TP_TIERS.get();
  ASSERT_EQ(tp.size(), 10u);
  EXPECT_EQ(tp.front(), (bot::TpTier{100.0, 50.0}));
  EXPECT_EQ(tp[5], (bot::TpTier{600.0, 25.0}));
  EXPECT_EQ(tp.back(), (bot::TpTier{1000.0, 5.0}));

  // DCA levels are a load-time default: a later multiplier does not recompute them
  e.DCA_MULTIPLIER = 5.0;
  EXPECT_EQ(e.DCA_LEVELS.get().front().trigger, 10.0);
}

// The file names are where earlier runs left the user's data: they never move.
TEST(EngineLoad, EveryDataFileComesFromTheOneTable) {
  support::EngineEnv env;
  const bot::Engine& e = bot::E();
  const bot::DataPaths p = bot::data_paths(env.data());
  // Comparing with the literal name catches a rename that engine and table would otherwise share.
  // The lock file row passes the table's path twice, so there the name is the real check.
  const std::vector<std::tuple<fs::path, fs::path, const char*>> files = {
      {e.STATE_FILE, p.STATE_FILE, "state.json"},
      {e.BLACKLIST_FILE, p.BLACKLIST_FILE, "blacklist.json"},
      {e.TELEGRAM_FILE, p.TELEGRAM_FILE, "telegram.json"},
      {e.CREDENTIALS_FILE, p.CREDENTIALS_FILE, "credentials.dat"},
      {e.MEXC_KEYS_FILE, p.MEXC_KEYS_FILE, "mexc_keys.json"},
      {e.AUTO_BACKUP_DIR, p.AUTO_BACKUP_DIR, "_auto_backup"},
      {e.CRASH_LOG, p.CRASH_LOG, "crash.log"},
      {e.DEMO_FILE, p.DEMO_FILE, "demo_state.json"},
      {e.DEMO_BACKUP_DIR, p.DEMO_BACKUP_DIR, "demo_backups"},
      {e.CONFIG_FILE, p.CONFIG_FILE, "config.json"},
      {e.PNL_HISTORY_FILE, p.PNL_HISTORY_FILE, "pnl_history.json"},
      {e.PNL_ARCHIVE_DIR, p.PNL_ARCHIVE_DIR, "pnl_archive"},
      {e.EQUITY_HISTORY_FILE, p.EQUITY_HISTORY_FILE, "equity_history.json"},
      {e.CASH_FLOW_FILE, p.CASH_FLOW_FILE, "cash_flow_events.json"},
      {e.TIER_HISTORY_FILE, p.TIER_HISTORY_FILE, "tier_performance_history.json"},
      {p.LOCK_FILE, p.LOCK_FILE, "bot.lock"},
      {e.ONBOARDING_DONE_FILE, p.ONBOARDING_DONE_FILE, ".onboarding_done"},
  };
  for (const auto& [engine, table, name] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(engine, env.data() / name);
    EXPECT_EQ(table, engine);
  }

  // A broker name is outside text: it names a file in the data folder and nothing else.
  const std::vector<std::pair<std::string, std::string>> brokers = {
      {"okx", "okx_keys.json"}, {"kraken", "kraken_keys.json"}, {"../../etc/x", "....etcx_keys.json"},
      {"a/b\\c d", "abcd_keys.json"}, {"", "_keys.json"}};
  // Separators and spaces are dropped while dots stay: "../../etc/x" becomes "....etcx", and
  // "a/b\c d" becomes "abcd". An empty broker still yields a name, "_keys.json".
  for (const auto& [broker, name] : brokers) {
    SCOPED_TRACE(broker);
    const fs::path f = bot::broker_key_file(env.data(), broker);
    EXPECT_EQ(f, env.data() / name);
    EXPECT_EQ(f.parent_path(), env.data());
  }
}

TEST(EngineLoad, HomeFolderWhenLocalAppDataIsUnset) {
  support::TempDir home;
  ::unsetenv("LOCALAPPDATA");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("HALVO_PROTECT_KEY_FILE", (home.path() / "k" / "user.key").c_str(), 1);
  // Loaded directly, because HOME is consulted when LOCALAPPDATA is unset and both must be
  // arranged before the load.
  bot::testing::reload_engine();
  EXPECT_EQ(bot::E().BASE_DIR, home.path() / "Brindeck" / "Halvo Demo");
  EXPECT_TRUE(fs::is_directory(home.path() / "Brindeck" / "Halvo Demo" / "logs"));
}

TEST(EngineLoad, BaseUrlFromEnvironment) {
  ::setenv("HALVO_MEXC_BASE_URL", "http://127.0.0.1:9/", 1);
  // Must come after setenv, since the address is read at load. The trailing slash of the variable
  // is dropped.
  support::EngineEnv env;
  EXPECT_EQ(bot::E().BASE_URL.get(), "http://127.0.0.1:9");
  ::unsetenv("HALVO_MEXC_BASE_URL");
  // A second environment loads the engine again, now without the variable, and the default comes
  // back.
  support::EngineEnv env2;
  EXPECT_EQ(bot::E().BASE_URL.get(), "https://contract.mexc.com");
}

TEST(EngineLoad, FailsWhenTheDataFolderCannotBeMade) {
  support::TempDir d;
  std::ofstream(d.path() / "file") << "x";
  ::setenv("LOCALAPPDATA", (d.path() / "file").c_str(), 1);  // a file where a folder must go
  // The data folder lies below LOCALAPPDATA, so no directory can be created there and the load
  // throws instead of carrying on without a folder.
  EXPECT_THROW(bot::testing::reload_engine(), std::exception);
}

TEST(EngineLog, LineFormatLevelsAndAppend) {
  support::EngineEnv env;
  // This clock stands still, which keeps the reload further down on the same date and therefore on
  // the same log file.
  auto fake = std::make_shared<common::FakeClock>(system_clock::now());
  common::ScopedClock sc(fake);
  bot::log("abc");
  bot::log("careful", "warning");
  bot::log("bad", "error");
  // Debug lies below the level the file keeps, so this text must not turn up in it.
  bot::logger().write(bot::Level::debug, "hidden");
  bot::log("two\nlines");
  fs::path file = bot::logger().file();
  EXPECT_EQ(file.parent_path(), env.data() / "logs");
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}\.log)")));
  std::string text = slurp(file);
  std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| INFO \| abc\n)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
  EXPECT_NE(text.find(" | WARNING | careful\n"), std::string::npos);
  EXPECT_NE(text.find(" | ERROR | bad\n"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // A line break inside a message is written as it is, so just the first of its lines carries a
  // timestamp and level.
  EXPECT_NE(text.find(" | INFO | two\nlines\n"), std::string::npos);

  // a second start on the same day appends to the same file
  bot::testing::reload_engine();
  bot::log("after restart");
  std::string again = slurp(file);
  // rfind from position 0 is a prefix test: the earlier text must still stand unchanged at the
  // start of the file.
  EXPECT_EQ(again.rfind(text, 0), 0u);
  EXPECT_NE(again.find("after restart"), std::string::npos);
}

TEST(EngineLog, FileOfTheStartDayIsKeptPastMidnight) {
  support::TempDir d;
  ::setenv("LOCALAPPDATA", d.path().c_str(), 1);
  // 2026-02-02 23:59:30 local
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 126 and 1 mean February 2026. The -1 leaves
  // daylight saving to mktime.
  tm.tm_year = 126, tm.tm_mon = 1, tm.tm_mday = 2, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 30, tm.tm_isdst = -1;
  auto fake = std::make_shared<common::FakeClock>(system_clock::from_time_t(std::mktime(&tm)));
  common::ScopedClock sc(fake);
  // The load fixes the log file's name, so it has to happen before the clock moves on.
  bot::testing::reload_engine();
  fake->advance(minutes(2));
  bot::log("after midnight");
  auto logs = d.path() / "Brindeck" / "Halvo Demo" / "logs";
  // 23:59:30 plus two minutes is 00:01:30 on the next day: the line carries the new date while the
  // file keeps the old one.
  EXPECT_NE(slurp(logs / "2026-02-02.log").find("2026-02-03 00:01:30 | INFO | after midnight"), std::string::npos);
  EXPECT_FALSE(fs::exists(logs / "2026-02-03.log"));
}

TEST(EngineLog, ReplacedLogFunctionReachesEveryCaller) {
  support::EngineEnv env;
  support::LogCapture cap;
  bot::log("routed", "warning");
  EXPECT_EQ(cap.lines(), std::vector<std::string>{"WARNING|routed"});
  // The replacement gets the message in addition to the file, not instead of it.
  EXPECT_NE(slurp(bot::logger().file()).find(" | WARNING | routed"), std::string::npos);
}

TEST(CrashLog, RecordLayout) {
  support::EngineEnv env;
  auto fake = std::make_shared<common::FakeClock>(system_clock::from_time_t(1770024600) + microseconds(42));
  common::ScopedClock sc(fake);
  std::string rec = bot::crash_record("RuntimeError: x\n");
  // The 42 microseconds are padded to six digits, giving .000042.
  std::regex layout("\n={60}\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.000042\nRuntimeError: x\n\n");
  EXPECT_TRUE(std::regex_match(rec, layout)) << rec;
  fake->set(system_clock::from_time_t(1770024600));
  // On a whole second the fraction is left out. "E" has no newline of its own, yet the record ends
  // in one blank line just as the first one does.
  EXPECT_TRUE(std::regex_match(bot::crash_record("E"),
                               std::regex("\n={60}\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\nE\n\n")));
}

TEST(CrashLog, ThreadExceptionIsAppendedNotShown) {
  support::EngineEnv env;
  {
    common::ThreadRegistry reg;
    reg.spawn("worker", [](std::stop_token) { throw std::out_of_range("index 7"); });
    // Joining makes sure the worker has thrown and its record is on disk before the file is read.
    reg.stop_and_join();
  }
  std::string text = slurp(env.data() / "crash.log");
  EXPECT_EQ(text.rfind("\n" + std::string(60, '=') + "\n", 0), 0u) << text;
  EXPECT_NE(text.find("std::out_of_range: index 7"), std::string::npos);
}

TEST(CrashLog, UncaughtExceptionInMainReachesCrashLog) {
  support::EngineEnv env;
  fs::path crash = env.data() / "crash.log";
  // The block dies in a child process, but its crash.log lands in the same folder, where the
  // parent can read it. The empty pattern accepts any error output.
  EXPECT_DEATH(
      {
        bot::install_crash_hook();
        // a raw thread lets the exception escape into std::terminate
        std::thread([] { throw std::runtime_error("nobody caught me"); }).join();
      },
      "");
  EXPECT_NE(slurp(crash).find("std::runtime_error: nobody caught me"), std::string::npos);
}
