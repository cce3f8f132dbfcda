/*
 * Checks that a Telegram token and chat id survive a trip through one sealed file, and that a bad
 * file or a failed write costs neither the current settings nor the old file. Saving takes its
 * values as arguments and leaves the engine settings alone; loading reads the file and fills those
 * settings. The tests therefore put known values in the engine first, then compare settings, raw
 * file bytes and log lines. The rename hook lives outside the fixture, so the test that sets it
 * also clears it.
 */
#include "bot/notify/telegram_credentials.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>

#include "bot/core/engine.h"
#include "common/data_file.h"
#include "common/json.h"
#include "platform/protect.h"
#include "support/files.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using support::put;
using support::slurp;

class TelegramCredentialsTest : public ::testing::Test {
 protected:
  void set(const std::string& token, const std::string& chat) {
    bot::E().TELEGRAM_TOKEN = token;
    bot::E().TELEGRAM_CHAT_ID = chat;
  }
  std::string token() { return bot::E().TELEGRAM_TOKEN.get(); }
  std::string chat() { return bot::E().TELEGRAM_CHAT_ID.get(); }
  fs::path file() { return bot::E().TELEGRAM_FILE; }

  support::EngineEnv env;
  support::LogCapture logs;
};

TEST_F(TelegramCredentialsTest, SavedFileIsSealedAndReadsBack) {
  set("old-token", "old-chat");
  bot::save_telegram_credentials("123:SECRET-token", "42");

  // The settings are the caller's business.
  EXPECT_EQ(token(), "old-token");
  EXPECT_EQ(chat(), "old-chat");

  std::string stored = slurp(file());
  EXPECT_EQ(stored.find("SECRET"), std::string::npos);
  EXPECT_NE(stored.front(), '{');
  EXPECT_EQ(platform::unprotect_data(stored), "{\n  \"token\": \"123:SECRET-token\",\n  \"chat_id\": \"42\"\n}");
  // A key file: only its owner may read it, whatever the umask.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  bot::load_telegram_credentials();
  EXPECT_EQ(token(), "123:SECRET-token");
  EXPECT_EQ(chat(), "42");
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TelegramCredentialsTest, PlainFileOfAnEarlierVersionIsReadAndSealedAtOnce) {
  // The chat id is a bare number here, so loading has to accept that as well as a string.
  // Unsealing must later give back these exact bytes: the file is sealed as it stood, not rebuilt
  // from the parsed values.
  const std::string plain = "{\"token\": \"plain-token\", \"chat_id\": 987654321}";
  put(file(), plain);
  bot::load_telegram_credentials();
  EXPECT_EQ(token(), "plain-token");
  EXPECT_EQ(chat(), "987654321");  // a numeric id becomes its text

  const std::string stored = slurp(file());
  EXPECT_EQ(stored.find("plain-token"), std::string::npos);
  EXPECT_EQ(platform::unprotect_data(stored), plain);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  set("", "");
  bot::load_telegram_credentials();
  EXPECT_EQ(token(), "plain-token");
  // The settings were emptied first, so the token can only have come from the sealed file. Loading
  // that form leaves its bytes as they are.
  EXPECT_EQ(slurp(file()), stored);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TelegramCredentialsTest, ContentDecidesWhatChanges) {
  // A usable object replaces both settings, so a lone token turns "before-chat" into an empty chat
  // id. A missing or rejected file changes neither, even when one of its two values is good, as in
  // the last row.
  struct Case {
    const char* name;
    std::string content;  // "" = no file
    const char* token;
    const char* chat;
    bool warns;
  } cases[] = {
      {"no file", "", "before", "before-chat", false},
      {"only a token", "{\"token\": \"t-only\"}", "t-only", "", false},
      {"top level is a list", "[\"SECRET-x\", \"1\"]", "before", "before-chat", true},
      {"not JSON", "{\"token\": \"SECRET-x\"", "before", "before-chat", true},
      {"token of the wrong type", "{\"token\": [1], \"chat_id\": \"c\"}", "before", "before-chat", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(file(), ec);
    if (!c.content.empty()) put(file(), c.content);
    set("before", "before-chat");
    // A capture for each row, so that the count of one warning does not depend on earlier rows.
    support::LogCapture one;
    bot::load_telegram_credentials();
    EXPECT_EQ(token(), c.token);
    EXPECT_EQ(chat(), c.chat);
    auto lines = one.lines();
    if (c.warns) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("WARNING|Failed to load telegram.json: ", 0), 0u) << lines[0];
      EXPECT_EQ(lines[0].find("SECRET"), std::string::npos) << lines[0];  // never the file's content
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(TelegramCredentialsTest, FailedSaveKeepsTheOldFile) {
  bot::save_telegram_credentials("first", "1");
  std::string before = slurp(file());
  // Refusing the rename stops the save at its last step, which puts both the old file's bytes and
  // the temp file's cleanup to the test.
  common::set_rename_hook([](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); });
  bot::save_telegram_credentials("second-SECRET", "2");
  common::set_rename_hook({});

  EXPECT_EQ(slurp(file()), before);
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].rfind("WARNING|Failed to save telegram.json: ", 0), 0u) << logs.lines()[0];
  EXPECT_FALSE(logs.contains("SECRET"));
  // No temp file left behind.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(file().parent_path()))
    if (e.path().filename().string().find("telegram") != std::string::npos) ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace
