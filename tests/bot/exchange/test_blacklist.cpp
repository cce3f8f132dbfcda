/*
 * Exercises the stored blacklist end to end: a test puts bytes in the real file or adds symbols
 * through the bot, then compares the parsed set, the raw text and the captured log. Two ways of
 * adding are covered. The plain add returns nothing, reports through the log and moves a damaged
 * file aside; the checked add returns an error text, empty on success, and leaves a damaged file
 * alone. Each test gets a new fixture object, but a rename hook is installed outside it, so a test
 * that sets one must clear it again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bot/core/engine.h"
#include "bot/exchange/blacklist.h"
#include "common/data_file.h"
#include "common/json.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using bot::E;
using Set = std::set<std::string>;

namespace {

class Blacklist : public ::testing::Test {
 protected:
  fs::path file() const { return E().BLACKLIST_FILE; }
  // The temporary stream closes at the end of the statement, so a load on the next line sees all
  // the bytes. Binary mode keeps them exactly as given, and earlier content is replaced.
  void write(const std::string& text) {
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A missing file reads as "<missing>", so it can't be mistaken for an empty one.
  std::string text() const { return common::read_file(file()).value_or("<missing>"); }
  std::vector<fs::path> kept_aside() const {
    std::vector<fs::path> out;
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test. The folder must exist, or the iterator throws.
    for (auto& e : fs::directory_iterator(E().BASE_DIR))
      if (e.path().filename().string().rfind("blacklist.corrupt_", 0) == 0) out.push_back(e.path());
    return out;
  }

  // Declared before the log capture, so it is set up first and torn down last.
  support::EngineEnv env;
  support::LogCapture logs;
};

TEST_F(Blacklist, FirstAddCreatesTheFile) {
  EXPECT_TRUE(bot::load_blacklist().empty());
  EXPECT_TRUE(logs.lines().empty());

  bot::add_to_blacklist("NEBU_USDT");
  EXPECT_EQ(text(), "{\n  \"symbols\": [\n    \"NEBU_USDT\"\n  ]\n}");
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"INFO|[NEBU_USDT] 🚫 Added to blacklist"}));
  EXPECT_EQ(bot::load_blacklist(), (Set{"NEBU_USDT"}));
}

TEST_F(Blacklist, EmptyOrKeylessFileIsAnEmptyList) {
  // A missing "symbols" member counts as an empty list without a warning; only a member of the
  // wrong kind is damage.
  for (const char* body : {R"({"symbols": []})", R"({})", R"({"other": 1})"}) {
    write(body);
    EXPECT_TRUE(bot::load_blacklist().empty()) << body;
  }
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Blacklist, HandEditedFileIsWrittenBackSortedAndUnique) {
  // Five entries give four: the repeated NEBU_USDT collapses, while btc_usdt and BTC_USDT stay
  // apart because case matters.
  write(R"({"symbols": ["btc_usdt", "NEBU_USDT", "BTC_USDT", "NEBU_USDT", "1000PEPE_USDT"]})");
  EXPECT_EQ(bot::load_blacklist(), (Set{"1000PEPE_USDT", "BTC_USDT", "NEBU_USDT", "btc_usdt"}));

  bot::add_to_blacklist("GRAVA_USDT");
  // Digits before capitals, capitals before small letters; each once.
  EXPECT_EQ(text(),
            "{\n  \"symbols\": [\n    \"1000PEPE_USDT\",\n    \"BTC_USDT\",\n    \"GRAVA_USDT\",\n    \"NEBU_USDT\",\n"
            "    \"btc_usdt\"\n  ]\n}");
}

TEST_F(Blacklist, AddingAListedSymbolRewritesTheSameContent) {
  bot::add_to_blacklist("NEBU_USDT");
  std::string before = text();
  bot::add_to_blacklist("NEBU_USDT");
  EXPECT_EQ(text(), before);
  EXPECT_EQ(logs.count("INFO|[NEBU_USDT] 🚫 Added to blacklist"), 2u);
}

TEST_F(Blacklist, FileIsPlainAscii) {
  bot::add_to_blacklist("\xC3\x89T\xC3\x89_USDT");  // "ÉTÉ_USDT"
  EXPECT_EQ(text(), "{\n  \"symbols\": [\n    \"\\u00c9T\\u00c9_USDT\"\n  ]\n}");
  EXPECT_EQ(bot::load_blacklist(), (Set{"\xC3\x89T\xC3\x89_USDT"}));
}

TEST_F(Blacklist, DamagedFileIsReportedAndKeptAsideOnTheNextAdd) {
  const std::vector<std::string> damaged = {
      R"(["NEBU_USDT", "GRAVA_USDT"])",     // a bare list
      R"({"symbols": ["NEBU_USDT", )",      // cut off
      R"({"symbols": "NEBU_USDT"})",        // not a list
      R"({"symbols": ["NEBU_USDT", 7]})",   // not all texts
      "\xEF\xBB\xBF{\"symbols\": []}",      // byte-order mark
  };
  for (const auto& body : damaged) {
    // Copies from the previous round must go, or the count of one below would fail from the second
    // body on.
    for (auto& p : kept_aside()) fs::remove(p);
    write(body);
    // The capture keeps lines from earlier rounds, so only the increase by one tells about this
    // body.
    size_t warnings = logs.count("WARNING|⚠️  Failed to load blacklist: ");
    EXPECT_TRUE(bot::load_blacklist().empty()) << body;
    EXPECT_EQ(logs.count("WARNING|⚠️  Failed to load blacklist: "), warnings + 1) << body;

    bot::add_to_blacklist("HALTA_USDT");
    auto kept = kept_aside();
    ASSERT_EQ(kept.size(), 1u) << body;
    EXPECT_EQ(common::read_file(kept[0]).value_or(""), body);  // the user's entries survive
    EXPECT_TRUE(logs.contains("WARNING|⚠️  Unreadable blacklist.json kept as " + kept[0].filename().string()));
    // The new list starts from nothing: NEBU_USDT from the damaged text lives on only in the kept
    // copy.
    EXPECT_EQ(bot::load_blacklist(), (Set{"HALTA_USDT"})) << body;
  }
}

TEST_F(Blacklist, FailedWriteLeavesTheOldFile) {
  bot::add_to_blacklist("NEBU_USDT");
  std::string before = text();
  // Failing the rename shows that new content reaches the real name only in that last step, so the
  // old file stays whole.
  common::set_rename_hook([](const auto&, const auto&) { return std::make_error_code(std::errc::no_space_on_device); });
  bot::add_to_blacklist("GRAVA_USDT");
  common::set_rename_hook({});
  EXPECT_EQ(text(), before);
  EXPECT_TRUE(logs.contains("WARNING|⚠️  Failed to save blacklist: "));
  EXPECT_FALSE(logs.contains("[GRAVA_USDT] 🚫 Added to blacklist"));
  // No temp file left behind.
  size_t files = 0;
  // Each match adds 1, and the name is searched anywhere, so a leftover with a prefix or suffix
  // would count too.
  for (auto& e : fs::directory_iterator(E().BASE_DIR)) files += e.path().filename().string().find("blacklist") != std::string::npos;
  EXPECT_EQ(files, 1u);
}

TEST_F(Blacklist, MissingDataFolderIsCreated) {
  fs::remove_all(E().BASE_DIR);
  bot::add_to_blacklist("NEBU_USDT");
  EXPECT_EQ(bot::load_blacklist(), (Set{"NEBU_USDT"}));
}

TEST_F(Blacklist, SimultaneousAddsKeepEverySymbol) {
  std::vector<std::thread> threads;
  Set expected;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 10; ++i) expected.insert("T" + std::to_string(t) + "X" + std::to_string(i) + "_USDT");
    // The thread number is captured by copy because the loop changes it while the thread runs.
    // Eight threads of ten adds make 80 distinct symbols; an add that read the list before
    // another's write and saved after it would lose one.
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) bot::add_to_blacklist("T" + std::to_string(t) + "X" + std::to_string(i) + "_USDT");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bot::load_blacklist(), expected);
}

// The user's form: a damaged file is refused and left as it is; a failed write says why.
TEST_F(Blacklist, CheckedAddRefusesADamagedFileAndReportsAFailedWrite) {
  EXPECT_EQ(bot::add_to_blacklist_checked("NEBU_USDT"), "");
  EXPECT_EQ(bot::add_to_blacklist_checked("NEBU_USDT"), "");  // already listed: same list, no error
  EXPECT_EQ(bot::load_blacklist(), (Set{"NEBU_USDT"}));
  EXPECT_EQ(logs.count("[NEBU_USDT] 🚫 Added to blacklist"), 2u);

  const std::string damaged = R"({"symbols": ["NEBU_USDT", )";
  write(damaged);
  EXPECT_NE(bot::add_to_blacklist_checked("GRAVA_USDT"), "");
  EXPECT_EQ(text(), damaged);
  EXPECT_TRUE(kept_aside().empty());

  // A readable file is put back first, so the error below can come only from the failed rename.
  write(R"({"symbols": ["NEBU_USDT"]})");
  common::set_rename_hook([](const auto&, const auto&) { return std::make_error_code(std::errc::no_space_on_device); });
  const std::string error = bot::add_to_blacklist_checked("GRAVA_USDT");
  common::set_rename_hook({});
  EXPECT_NE(error, "");
  EXPECT_EQ(bot::load_blacklist(), (Set{"NEBU_USDT"}));
  EXPECT_FALSE(logs.contains("[GRAVA_USDT] 🚫 Added to blacklist"));
}

// A user's add and the engine's adds from other threads never lose each other's symbol.
TEST_F(Blacklist, CheckedAndEngineAddsTogetherKeepEverySymbol) {
  Set expected;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) expected.insert("E" + std::to_string(t) + "X" + std::to_string(i) + "_USDT");
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) bot::add_to_blacklist("E" + std::to_string(t) + "X" + std::to_string(i) + "_USDT");
    });
  }
  for (int i = 0; i < 20; ++i) {
    expected.insert("U" + std::to_string(i) + "_USDT");
    // A fatal assertion here would leave the test with threads still unjoined, which ends the
    // whole program.
    EXPECT_EQ(bot::add_to_blacklist_checked("U" + std::to_string(i) + "_USDT"), "");
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bot::load_blacklist(), expected);
}

}  // namespace
