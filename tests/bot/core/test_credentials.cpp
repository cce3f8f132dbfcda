/*
 * Runs the loading, saving, sealing and clean-up of API keys against real files in a temp folder.
 * After a call the tests compare up to three things: the key pair in effect in the engine, the
 * bytes left on disk and the lines logged. The fixture points the environment at the temp folder
 * before it reloads the engine, so data folder and sealing key both lie there. Sealing, renaming
 * and logging are steered through process-wide settings, which TearDown resets where a test leaves
 * them changed. Many tests are tables that rebuild their stores for each case, so that no case
 * depends on the one before.
 */
#include "bot/core/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bot/core/engine.h"
#include "bot/engine_load.h"
#include "bot/core/log.h"
#include "common/data_file.h"
#include "common/json.h"
#include "support/env.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

using support::ScopedEnv;
using support::make_temp_dir;
using support::slurp;
using support::put;

// The expected texts must match the program's messages to the byte. This one and the three warning
// prefixes below also serve as the filter in key_lines(), so a reworded message shows up there as
// a missing line, not as a different one.
const std::string kMoved =
    "🔑 MEXC-sleutels overgezet naar mexc_keys.json (oude .env/credentials.dat opgeruimd) — één bron per broker.";
const std::string kLoadDatFailed = "⚠️  Failed to load API credentials (falling back to .env): ";
const std::string kReadKeysFailed = "⚠️  Kon mexc_keys.json niet lezen: ";
const std::string kSaveFailed = "⚠️  Failed to save MEXC credentials: ";
// These two are tails, appended to a prefix above. The first is expected for bytes that do not
// look like a sealed blob, the second for a blob that is recognised but does not open, be it
// altered or sealed with another key.
const std::string kNotSealed = "Unsealing failed: the data is not sealed, or is cut short";
const std::string kDamaged = "Unsealing failed: the sealed data is damaged or was sealed for another user";

struct LogLine {
  std::string level, msg;
  bool operator==(const LogLine&) const = default;
};
// Lets GoogleTest print the lines as readable text when a comparison of two log vectors fails.
std::ostream& operator<<(std::ostream& os, const LogLine& l) { return os << l.level << ": " << l.msg; }

// Flips one bit near the end and keeps the length, so the blob still looks sealed and fails as
// damaged, not as cut short. A byte 0x41 becomes 0x01. The blob must hold at least 3 bytes,
// otherwise the index wraps round.
std::string damaged(std::string blob) {
  blob[blob.size() - 3] = static_cast<char>(blob[blob.size() - 3] ^ 0x40);
  return blob;
}

// Each test gets a fresh folder, a fresh engine load and an empty log. The helpers reach the
// stores by path, so a test can plant any bytes and look at the raw result.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("halvo-credentials");
    // The environment has to be set before reload_engine() below, because the engine takes its
    // data folder from it. All three variables point into the temp folder to keep the tests away
    // from the home folder of whoever runs them.
    env_.set("LOCALAPPDATA", (root_ / "local").string());
    env_.set("HOME", (root_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (root_ / "xdg").string());
    // Sealing is tied to this key file. No test writes the file itself; pointing the variable
    // elsewhere is how another user or an unusable key is simulated.
    env_.set("HALVO_PROTECT_KEY_FILE", (root_ / "user.key").string());
    prog_ = root_ / "prog";
    fs::create_directories(prog_);
    bot::testing::set_legacy_env_folder(prog_);
    // The lambda holds a pointer to this fixture, so TearDown has to unset it before the object
    // dies. The views are copied into strings because they need not outlive the call.
    bot::set_log_function([this](std::string_view msg, std::string_view level) {
      std::lock_guard lk(mu_);
      lines_.push_back({std::string(level), std::string(msg)});
    });
    bot::testing::reload_engine();
    data_ = bot::E().BASE_DIR;
    // A fatal failure here skips the test body. That matters because the tests write and delete
    // key files under data_, which must not be a real data folder.
    ASSERT_EQ(data_, root_ / "local" / "Brindeck" / "Halvo Demo");
    // Drops what the first load logged, so a test sees only lines of its own calls.
    clear_log();
  }

  void TearDown() override {
    // Hooks are global to the process. Two tests leave their refusing rename hook set and rely on
    // this line; without it the next test could not replace a file.
    common::set_rename_hook({});
    bot::set_log_function({});
    bot::testing::set_legacy_env_folder(std::nullopt);
    std::error_code ec;
    // The error_code form does not throw, so a leftover that cannot be deleted does not fail the
    // test.
    fs::remove_all(root_, ec);
  }

  // Returns a copy made under the lock, so callers can compare it while the log function goes on
  // adding lines.
  std::vector<LogLine> log_lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  void clear_log() {
    std::lock_guard lk(mu_);
    lines_.clear();
  }
  // Only the lines of the key stores, so other parts of the load may log freely.
  std::vector<LogLine> key_lines() {
    std::vector<LogLine> out;
    // Works on the copy from log_lines(), so the lock is not held here. The test with rfind at
    // position 0 means "starts with", and as no prefix begins with another, a line is taken at
    // most once.
    for (auto& l : log_lines())
      for (auto* prefix : {&kMoved, &kLoadDatFailed, &kReadKeysFailed, &kSaveFailed})
        if (l.msg.rfind(*prefix, 0) == 0) out.push_back(l);
    return out;
  }

  // The pair the engine would use now, as a std::pair so that GoogleTest can compare and print it.
  static std::pair<std::string, std::string> keys() {
    auto k = bot::E().API_KEYS.get();
    return {k.key, k.secret};
  }
  // Tests plant a marker pair with this before a call; afterwards it shows whether the call
  // replaced the keys or left them alone.
  static void set_keys(std::string key, std::string secret) { bot::E().API_KEYS = bot::ApiKeyPair{key, secret}; }

  // A blob sealed under another user's key.
  std::string seal_as_other_user(const std::string& text) {
    // The sealed text is built before this object goes out of scope, so the second key file is in
    // force during the sealing.
    ScopedEnv other;
    other.set("HALVO_PROTECT_KEY_FILE", (root_ / "other-user.key").string());
    return bot::_dpapi_encrypt(text);
  }

  // The text of a key file in either form.
  static std::string opened(const fs::path& p) {
    std::string raw = slurp(p);
    // Blanks before the brace are allowed, so an indented plain file counts as plain. "{broken" is
    // also returned as it is, since only the first visible character decides.
    auto first = raw.find_first_not_of(" \t\n\r\v\f");
    if (first != std::string::npos && raw[first] == '{') return raw;
    try {
      return bot::_dpapi_decrypt(raw);
    } catch (...) {
      return raw;  // neither form: as it lies
    }
  }

  fs::path dat() const { return data_ / "credentials.dat"; }
  fs::path mexc() const { return data_ / "mexc_keys.json"; }
  // Temp files of the key file's writes left in the data folder.
  std::vector<std::string> temps() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(data_)) {
      std::string n = entry.path().filename().string();
      // Matches names such as ".mexc_keys.json.abc" and the fixed name "mexc_keys.tmp"; the key
      // file itself and other data files do not count.
      if (n.rfind(".mexc_keys.json.", 0) == 0 || n == "mexc_keys.tmp") out.push_back(n);
    }
    return out;
  }
  fs::path env_file() const { return prog_ / ".env"; }

  // root_ holds everything and is deleted at the end; prog_ is the folder of the old ".env"; data_
  // is the engine's own data folder.
  fs::path root_, prog_, data_;
  ScopedEnv env_;
  // Guards lines_, which the log function fills and the tests read and clear.
  std::mutex mu_;
  std::vector<LogLine> lines_;
};

// A full engine start with only the old stores present: the pair must end up sealed in the new
// file, and both old copies must go.
TEST_F(CredentialsTest, LoadMovesCredentialsDatIntoProtectedKeyFile) {
  put(dat(), bot::_dpapi_encrypt("key\nsecret"));
  put(env_file(), "OTHER=1\nAPI_KEY=key\nAPI_SECRET=secret\nPORT=8080\n");

  bot::testing::reload_engine();

  EXPECT_EQ(keys(), std::make_pair(std::string("key"), std::string("secret")));
  ASSERT_TRUE(fs::exists(mexc()));
  std::string stored = slurp(mexc());
  ASSERT_FALSE(stored.empty());
  EXPECT_NE(stored[0], '{');
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  EXPECT_EQ(bot::_dpapi_decrypt(stored), R"({"api_key": "key", "api_secret": "secret"})");
  EXPECT_FALSE(fs::exists(dat()));
  EXPECT_TRUE(temps().empty());
  // Clean-up joins the kept lines with CR LF and writes no final line end, hence the changed bytes
  // around the two removed lines.
  EXPECT_EQ(slurp(env_file()), "OTHER=1\r\nPORT=8080");
  EXPECT_EQ(key_lines(), (std::vector<LogLine>{{"info", kMoved}}));

  // The next start reads the new store and has nothing left to move.
  clear_log();
  bot::testing::reload_engine();
  EXPECT_EQ(keys(), std::make_pair(std::string("key"), std::string("secret")));
  // Equal bytes show that a file already sealed is not sealed afresh at each start.
  EXPECT_EQ(slurp(mexc()), stored);
  EXPECT_TRUE(key_lines().empty());
}

// A key file with both values wins and leaves "credentials.dat" alone. Otherwise the old pair
// takes effect, and it is moved only if it is complete and no key file exists. So "{broken" beside
// dk/ds gives one warning, dk/ds in effect and both files kept.
TEST_F(CredentialsTest, StartUpPrecedenceOfTheStores) {
  enum class Dat { none, sealed, damaged };
  enum class Keys { none, plain, sealed };
  enum class After { absent, unchanged, moved };
  struct Case {
    const char* name;
    Dat dat;
    std::string dat_text;
    Keys keys_form;
    std::string keys_text;
    std::pair<std::string, std::string> expect;
    After keys_after;
    // Also false for cases that never had a "credentials.dat".
    bool dat_kept;
    std::vector<LogLine> lines;
  };
  const std::string complete = R"({"api_key": "mk", "api_secret": "ms"})";
  const std::vector<Case> cases = {
      {"no store at all", Dat::none, "", Keys::none, "", {"", ""}, After::absent, false, {}},
      {"only credentials.dat", Dat::sealed, "dk\nds", Keys::none, "", {"dk", "ds"}, After::moved, false,
       {{"info", kMoved}}},
      {"complete key file wins", Dat::sealed, "dk\nds", Keys::plain, complete, {"mk", "ms"}, After::unchanged, true,
       {}},
      {"protected key file alone", Dat::none, "", Keys::sealed, complete, {"mk", "ms"}, After::unchanged, false, {}},
      {"key file with empty secret is kept, old pair in effect", Dat::sealed, "dk\nds", Keys::plain,
       R"({"api_key": "mk", "api_secret": ""})", {"dk", "ds"}, After::unchanged, true, {}},
      {"unreadable key file is kept, old pair in effect", Dat::sealed, "dk\nds", Keys::plain, "{broken",
       {"dk", "ds"}, After::unchanged, true, {{"warning", kReadKeysFailed + "invalid JSON"}}},
      {"damaged credentials.dat", Dat::damaged, "dk\nds", Keys::none, "", {"", ""}, After::absent, true,
       {{"warning", kLoadDatFailed + kDamaged}}},
      {"credentials.dat without line feed", Dat::sealed, "dkds", Keys::none, "", {"", ""}, After::absent, true,
       {{"warning", kLoadDatFailed + "no line feed between key and secret"}}},
      {"credentials.dat with empty secret is not moved", Dat::sealed, "dk\n", Keys::none, "", {"dk", ""},
       After::absent, true, {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case may have left either file behind; removing a missing file is not an error.
    fs::remove(dat());
    fs::remove(mexc());
    if (c.dat != Dat::none) {
      std::string blob = bot::_dpapi_encrypt(c.dat_text);
      put(dat(), c.dat == Dat::damaged ? damaged(blob) : blob);
    }
    std::string keys_bytes;
    if (c.keys_form != Keys::none) {
      keys_bytes = c.keys_form == Keys::sealed ? bot::_dpapi_encrypt(c.keys_text) : c.keys_text;
      put(mexc(), keys_bytes);
    }
    // The cases without a usable store expect an empty pair, so the start-up sequence has to clear
    // this marker, not just skip the assignment.
    set_keys("stale", "stale");
    clear_log();

    // Runs only the key part of a start, which is enough here and avoids a full engine load per
    // case.
    bot::run_key_startup_sequence();

    EXPECT_EQ(keys(), c.expect);
    EXPECT_EQ(key_lines(), c.lines);
    EXPECT_EQ(fs::exists(dat()), c.dat_kept);
    EXPECT_TRUE(temps().empty());
    switch (c.keys_after) {
      case After::absent: EXPECT_FALSE(fs::exists(mexc())); break;
      // Compared through opened(), because reading a plain record seals it: the bytes may change
      // while the text must not.
      case After::unchanged: EXPECT_EQ(opened(mexc()), c.keys_text); break;
      case After::moved:
        EXPECT_EQ(bot::_dpapi_decrypt(slurp(mexc())),
                  R"({"api_key": ")" + c.expect.first + R"(", "api_secret": ")" + c.expect.second + R"("})");
        break;
    }
  }
}

// The old stores may be cleaned up only once the new file is in place. With the replace refused,
// the pair must still be in effect and stay on disk for the next start.
TEST_F(CredentialsTest, FailedMoveAtStartKeepsOldStoresAndLoadGoesOn) {
  put(dat(), bot::_dpapi_encrypt("dk\nds"));
  put(env_file(), "API_KEY=dk\n");
  // Refuses each rename, the last step of writing the key file. It stays set until TearDown.
  common::set_rename_hook([](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::permission_denied);
  });

  ASSERT_NO_THROW(bot::testing::reload_engine());

  EXPECT_EQ(keys(), std::make_pair(std::string("dk"), std::string("ds")));
  EXPECT_EQ(key_lines(),
            (std::vector<LogLine>{{"warning", kSaveFailed + "cannot replace mexc_keys.json: Permission denied"}}));
  EXPECT_FALSE(fs::exists(mexc()));
  EXPECT_TRUE(fs::exists(dat()));
  EXPECT_EQ(slurp(env_file()), "API_KEY=dk\n");
}

TEST_F(CredentialsTest, LoadMexcKeyFileInBothForms) {
  // The last two are sealed blobs that must not open: one altered, one made with another key file.
  enum class Form { plain, sealed, sealed_damaged, sealed_other_user };
  struct Case {
    const char* name;
    Form form;
    std::string text;
    std::optional<std::pair<std::string, std::string>> loaded;  // nullopt: false, keys unchanged
    std::string warning;                                        // empty: nothing logged
  };
  using P = std::pair<std::string, std::string>;
  // Null, false, 0, 0.0, [] and {} count as empty, like a blank string, and give false without a
  // warning. Other values of a wrong type are warned about by field name alone: with "TOPSECRET"
  // beside a numeric key, the whole expected line is given and holds no value. Text not starting
  // with a brace is taken for a sealed blob, so a plain list or a byte-order mark is reported as
  // not sealed, while a sealed list opens and fails as not an object.
  const std::vector<Case> cases = {
      {"plain, blanks around the values", Form::plain, R"({"api_key": "  k1 ", "api_secret": "\ts1\n"})",
       P{"k1", "s1"}, ""},
      {"plain, any layout", Form::plain, "\n\n  {\n    \"api_secret\" : \"s\",\n    \"api_key\":\"k\"\n}\n",
       P{"k", "s"}, ""},
      {"plain, unicode blanks", Form::plain, R"({"api_key": "\u00a0k\u3000", "api_secret": "s\u2003"})",
       P{"k", "s"}, ""},
      {"protected", Form::sealed, R"({"api_key": "pk", "api_secret": "ps"})", P{"pk", "ps"}, ""},
      {"protected, non-ASCII escaped", Form::sealed, R"({"api_key": "\u043a", "api_secret": "\u00e9"})",
       P{"к", "é"}, ""},
      {"empty secret", Form::plain, R"({"api_key": "k", "api_secret": ""})", std::nullopt, ""},
      {"missing secret", Form::plain, R"({"api_key": "k"})", std::nullopt, ""},
      {"blank key", Form::plain, R"({"api_key": "   ", "api_secret": "s"})", std::nullopt, ""},
      {"null key", Form::plain, R"({"api_key": null, "api_secret": "s"})", std::nullopt, ""},
      {"false key", Form::plain, R"({"api_key": false, "api_secret": "s"})", std::nullopt, ""},
      {"zero key", Form::plain, R"({"api_key": 0, "api_secret": "s"})", std::nullopt, ""},
      {"zero float secret", Form::plain, R"({"api_key": "k", "api_secret": 0.0})", std::nullopt, ""},
      {"empty list key", Form::plain, R"({"api_key": [], "api_secret": "s"})", std::nullopt, ""},
      {"empty object secret", Form::plain, R"({"api_key": "k", "api_secret": {}})", std::nullopt, ""},
      {"plain JSON list", Form::plain, "  [1, 2]", std::nullopt, kNotSealed},
      {"protected JSON list", Form::sealed, R"(["k", "s"])", std::nullopt, "not a JSON object"},
      {"number key", Form::plain, R"({"api_key": 5, "api_secret": "TOPSECRET"})", std::nullopt,
       "api_key has the wrong type"},
      {"true secret", Form::plain, R"({"api_key": "TOPKEY", "api_secret": true})", std::nullopt,
       "api_secret has the wrong type"},
      {"non-empty list key", Form::plain, R"({"api_key": ["a"], "api_secret": "s"})", std::nullopt,
       "api_key has the wrong type"},
      {"non-empty object secret", Form::plain, R"({"api_key": "k", "api_secret": {"a": 1}})", std::nullopt,
       "api_secret has the wrong type"},
      {"broken JSON", Form::plain, R"({"api_key": "TOPKEY", )", std::nullopt, "invalid JSON"},
      {"plain text not UTF-8", Form::plain, "{\"api_key\": \"k\xff\", \"api_secret\": \"s\"}", std::nullopt,
       "not UTF-8 text"},
      {"protected text not UTF-8", Form::sealed, "{\"api_key\": \"k\xc3\", \"api_secret\": \"s\"}", std::nullopt,
       "unprotected data is not UTF-8 text"},
      {"protected text not JSON", Form::sealed, "api_key=k", std::nullopt, "invalid JSON"},
      {"byte-order mark before plain JSON", Form::plain,
       "\xEF\xBB\xBF{\"api_key\": \"k\", \"api_secret\": \"s\"}", std::nullopt, kNotSealed},
      {"JSON text value", Form::plain, R"("k")", std::nullopt, kNotSealed},
      {"empty file", Form::plain, "", std::nullopt, kNotSealed},
      {"damaged protected file", Form::sealed_damaged, R"({"api_key": "k", "api_secret": "s"})", std::nullopt,
       kDamaged},
      {"protected by another user", Form::sealed_other_user, R"({"api_key": "k", "api_secret": "s"})",
       std::nullopt, kDamaged},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    switch (c.form) {
      case Form::plain: bytes = c.text; break;
      case Form::sealed: bytes = bot::_dpapi_encrypt(c.text); break;
      case Form::sealed_damaged: bytes = damaged(bot::_dpapi_encrypt(c.text)); break;
      case Form::sealed_other_user: bytes = seal_as_other_user(c.text); break;
    }
    put(mexc(), bytes);
    // A failed load must leave this pair untouched, including when just one of the two values was
    // good.
    set_keys("old", "oldsecret");
    clear_log();

    bool ok = bot::load_mexc_credentials();

    EXPECT_EQ(ok, c.loaded.has_value());
    EXPECT_EQ(keys(), c.loaded.value_or(P{"old", "oldsecret"}));
    if (c.warning.empty())
      EXPECT_TRUE(log_lines().empty());
    else
      EXPECT_EQ(log_lines(), (std::vector<LogLine>{{"warning", kReadKeysFailed + c.warning}}));
    // A plain record is sealed once read, byte for byte the same text; anything else stays.
    auto parsed = common::parse_json(c.text);
    // Being a record needs only an object, not usable values: {"api_key": 5, ...} is refused with
    // a warning and yet sealed. Broken JSON stays as it lies. The bad UTF-8 case is excluded by
    // its warning, so the check does not hang on how parse_json treats such bytes.
    const bool record = c.form == Form::plain && c.warning != "not UTF-8 text" && parsed && parsed->is_object();
    if (record)
      EXPECT_EQ(bot::_dpapi_decrypt(slurp(mexc())), bytes);
    else
      EXPECT_EQ(slurp(mexc()), bytes);
  }

  // A missing key file is a normal state: false, and nothing logged.
  fs::remove(mexc());
  clear_log();
  EXPECT_FALSE(bot::load_mexc_credentials());
  EXPECT_TRUE(log_lines().empty());
}

// The older format is sealed text, with the key before the first line feed and the secret after
// it.
TEST_F(CredentialsTest, LoadCredentialsDat) {
  using P = std::pair<std::string, std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<P> loaded;
    std::string warning;
  };
  // Only the first line feed splits, so "key\nsec\nret\n" gives "key" and "sec\nret\n". Unlike the
  // JSON file nothing is trimmed: a CR before the line feed stays part of the key.
  const std::vector<Case> cases = {
      {"key and secret", bot::_dpapi_encrypt("key\nsecret"), P{"key", "secret"}, ""},
      {"secret holding line feeds", bot::_dpapi_encrypt("key\nsec\nret\n"), P{"key", "sec\nret\n"}, ""},
      {"nothing trimmed", bot::_dpapi_encrypt(" key\r\n secret "), P{" key\r", " secret "}, ""},
      {"no line feed", bot::_dpapi_encrypt("keysecret"), std::nullopt, "no line feed between key and secret"},
      {"damaged", damaged(bot::_dpapi_encrypt("key\nsecret")), std::nullopt, kDamaged},
      {"made by another user", seal_as_other_user("key\nsecret"), std::nullopt, kDamaged},
      {"not protected at all", "key\nsecret", std::nullopt, kNotSealed},
      {"not UTF-8", bot::_dpapi_encrypt("key\n\xff"), std::nullopt, "unprotected data is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(dat(), c.bytes);
    set_keys("old", "oldsecret");
    clear_log();

    EXPECT_EQ(bot::load_api_credentials(), c.loaded.has_value());
    EXPECT_EQ(keys(), c.loaded.value_or(P{"old", "oldsecret"}));
    if (c.warning.empty())
      EXPECT_TRUE(log_lines().empty());
    else
      EXPECT_EQ(log_lines(), (std::vector<LogLine>{{"warning", kLoadDatFailed + c.warning}}));
    // Loading by itself does not delete the old store, whether it succeeds or fails.
    EXPECT_TRUE(fs::exists(dat()));
  }

  fs::remove(dat());
  clear_log();
  EXPECT_FALSE(bot::load_api_credentials());
  EXPECT_TRUE(log_lines().empty());
}

// All three stores hold old values first, so the test shows that one save replaces the key file
// and clears the other two.
TEST_F(CredentialsTest, SaveWritesProtectedRecordAndRemovesOldStores) {
  put(mexc(), R"({"api_key": "plainold", "api_secret": "plainold"})");
  put(dat(), bot::_dpapi_encrypt("old\nold"));
  put(env_file(), "API_SECRET=old\nLANG=nl\n");

  // The blanks, the quote and the accented letter check that a save keeps the values exactly and
  // escapes them only in the stored JSON.
  ASSERT_TRUE(bot::save_mexc_credentials(" k ", "s\"é"));

  std::string stored = slurp(mexc());
  ASSERT_FALSE(stored.empty());
  EXPECT_NE(stored[0], '{');
  EXPECT_EQ(bot::_dpapi_decrypt(stored), R"({"api_key": " k ", "api_secret": "s\"\u00e9"})");
  EXPECT_EQ(keys(), std::make_pair(std::string(" k "), std::string("s\"é")));  // in effect at once, as given
  EXPECT_TRUE(temps().empty());
  // The planted file was made without special rights, so owner-only access must come from the save
  // itself.
  EXPECT_EQ(fs::status(mexc()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dat()));
  EXPECT_EQ(slurp(env_file()), "LANG=nl");
  EXPECT_TRUE(log_lines().empty());

  // Reading it back trims, as for any key file.
  set_keys("", "");
  EXPECT_TRUE(bot::load_mexc_credentials());
  EXPECT_EQ(keys(), std::make_pair(std::string("k"), std::string("s\"é")));
}

TEST_F(CredentialsTest, SavedRecordIsOneAsciiLine) {
  struct Case {
    std::string key, secret, text;
  };
  const std::vector<Case> cases = {
      {"key", "secret", R"({"api_key": "key", "api_secret": "secret"})"},
      {"ключ", "é😀", R"({"api_key": "\u043a\u043b\u044e\u0447", "api_secret": "\u00e9\ud83d\ude00"})"},
      {"a\"b\\c/d", "t\tn\nx\x01\x7f", R"({"api_key": "a\"b\\c/d", "api_secret": "t\tn\nx\u0001\u007f"})"},
      {"", "", R"({"api_key": "", "api_secret": ""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(bot::save_mexc_credentials(c.key, c.secret));
    EXPECT_EQ(bot::_dpapi_decrypt(slurp(mexc())), c.text);
    EXPECT_EQ(keys(), std::make_pair(c.key, c.secret));
  }
}

// A save takes effect as a whole or not at all: on failure the key file, both old stores and the
// keys in memory stay as they were.
TEST_F(CredentialsTest, FailedSaveChangesNothing) {
  const std::string old_keys = bot::_dpapi_encrypt(R"({"api_key": "ok", "api_secret": "os"})");
  const std::string old_dat = bot::_dpapi_encrypt("dk\nds");
  const std::string old_env = "API_KEY=dk\nA=1\n";
  struct Case {
    const char* name;
    bool rename_fails;
    std::string key;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"rename refused", true, "NEWKEY", "cannot replace mexc_keys.json: Permission denied"},
      {"key not UTF-8", false, "NEWKEY\xff", "key or secret is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All stores are written again for each case, so a change made by one cannot hide in the next.
    put(mexc(), old_keys);
    put(dat(), old_dat);
    put(env_file(), old_env);
    set_keys("ok", "os");
    clear_log();
    if (c.rename_fails)
      common::set_rename_hook([](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::permission_denied);
      });

    EXPECT_FALSE(bot::save_mexc_credentials(c.key, "NEWSECRET"));
    // Cleared inside the loop, because the next case has to fail on its bad byte with renames
    // working.
    common::set_rename_hook({});

    // The full line is compared, so the rejected key and secret cannot have slipped into the log.
    EXPECT_EQ(log_lines(), (std::vector<LogLine>{{"warning", kSaveFailed + c.description}}));
    EXPECT_EQ(slurp(mexc()), old_keys);
    EXPECT_EQ(keys(), std::make_pair(std::string("ok"), std::string("os")));
    EXPECT_EQ(slurp(dat()), old_dat);
    EXPECT_EQ(slurp(env_file()), old_env);
    // A refused rename takes its temp file (the sealed new keys) away too.
    EXPECT_TRUE(temps().empty());
  }
}

TEST_F(CredentialsTest, CleanupStripsKeyLinesFromEnvFile) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // nullopt: the file is deleted
  };
  // A line goes only if it starts, in the first column and in this case, with "API_KEY=" or
  // "API_SECRET="; a byte-order mark before it is skipped and kept. CR, LF and CR LF all end a
  // line. Kept blank lines survive: "A=1", blank, key line, blank, "B=2" leaves two blanks, thus
  // three CR LF in a row. If only blanks remain, the file is deleted.
  const std::vector<Case> cases = {
      {"only key lines and blank lines", "API_KEY=a\n\nAPI_SECRET=b\n  \t\n", std::nullopt},
      {"empty file", "", std::nullopt},
      {"unicode blank left over", "API_KEY=a\n\u3000\n", std::nullopt},
      {"indented key line stays", "FOO=1\nAPI_KEY=abc\n  API_KEY=def\nBAR=2\n", "FOO=1\r\n  API_KEY=def\r\nBAR=2"},
      {"mixed line ends", "A=1\r\nAPI_SECRET=x\rB=2\r\n", "A=1\r\nB=2"},
      {"exact, case-sensitive prefixes", "api_key=low\nAPI_KEY\nAPI_KEYS=1\nAPI_SECRET=s",
       "api_key=low\r\nAPI_KEY\r\nAPI_KEYS=1"},
      {"blank lines between kept lines", "A=1\n\nAPI_KEY=x\n\nB=2", "A=1\r\n\r\n\r\nB=2"},
      {"no key lines", "A=1\nB=2\n", "A=1\r\nB=2"},
      {"byte-order mark before a key line", "\xEF\xBB\xBF" "API_KEY=x\nA=1", "\xEF\xBB\xBF" "A=1"},
      {"not UTF-8: left alone", "API_KEY=\xff\nA=1", "API_KEY=\xff\nA=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This is no sealed blob, so the removal checked below cannot depend on reading the file
    // first.
    put(dat(), "anything");
    put(env_file(), c.before);
    clear_log();

    bot::_cleanup_legacy_mexc_stores();

    EXPECT_FALSE(fs::exists(dat()));
    if (c.after)
      EXPECT_EQ(slurp(env_file()), *c.after);
    else
      EXPECT_FALSE(fs::exists(env_file()));
    EXPECT_TRUE(log_lines().empty());
  }
}

TEST_F(CredentialsTest, CleanupKeepsAccessRightsAndNeverThrows) {
  put(env_file(), "API_KEY=a\nTOKEN=t\n");
  // The rewrite replaces the file by a rename, so the access rights have to be carried over to the
  // new one.
  fs::permissions(env_file(), fs::perms::owner_read | fs::perms::owner_write);
  bot::_cleanup_legacy_mexc_stores();
  EXPECT_EQ(slurp(env_file()), "TOKEN=t");
  EXPECT_EQ(fs::status(env_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Without a ".env" only "credentials.dat" goes; a refused rewrite is not an error.
  fs::remove(env_file());
  put(dat(), "x");
  bot::_cleanup_legacy_mexc_stores();
  EXPECT_FALSE(fs::exists(dat()));
  EXPECT_FALSE(fs::exists(env_file()));

  put(env_file(), "API_KEY=a\nTOKEN=t\n");
  common::set_rename_hook([](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::permission_denied);
  });
  EXPECT_NO_THROW(bot::_cleanup_legacy_mexc_stores());
  // With the replace refused, the key line stays in the file and the failure is silent: no
  // exception and no log line.
  EXPECT_EQ(slurp(env_file()), "API_KEY=a\nTOKEN=t\n");
  // The program folder holds only the ".env" at this point, so a second entry would be a forgotten
  // temp file.
  EXPECT_EQ(std::distance(fs::directory_iterator(prog_), fs::directory_iterator()), 1);  // no temp left
  EXPECT_TRUE(log_lines().empty());
}

// A plain key file lies open on disk: the first read seals it in place. When sealing is not
// possible the keys are still read, the file stays as it was and the failure is a warning.
TEST_F(CredentialsTest, PlainKeyFileIsSealedWhenFirstRead) {
  // Another broker's file name shows that sealing on first read belongs to read_key_file() and not
  // to one store.
  const fs::path okx = data_ / "okx_keys.json";
  const std::string text = R"({"api_key": "ok", "api_secret": "TOPSECRET", "passphrase": "pp"})";
  put(okx, text);
  const auto record = bot::read_key_file(okx);
  EXPECT_EQ(record["api_secret"], "TOPSECRET");

  const std::string stored = slurp(okx);
  EXPECT_EQ(stored.find("TOPSECRET"), std::string::npos);
  // The sealed text is the file's original text, not a newly formatted record.
  EXPECT_EQ(bot::_dpapi_decrypt(stored), text);
  EXPECT_EQ(fs::status(okx).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(bot::read_key_file(okx), record);
  EXPECT_EQ(slurp(okx), stored) << "sealed once";
  EXPECT_TRUE(bot::key_file_is_sealed(okx));
  for (const auto& entry : fs::directory_iterator(data_))
    EXPECT_EQ(entry.path().filename().string().find(".okx_keys.json."), std::string::npos) << "temp file left";
  EXPECT_TRUE(log_lines().empty());

  // No key can be made where a file blocks its folder.
  put(root_ / "blocked", "");
  const fs::path key = root_ / "blocked" / "user.key";
  // The earlier sealed copy is overwritten with plain text next, so this read starts again from an
  // open file but has no usable key.
  env_.set("HALVO_PROTECT_KEY_FILE", key.string());
  put(okx, text);
  EXPECT_EQ(bot::read_key_file(okx), record);
  EXPECT_EQ(slurp(okx), text);
  EXPECT_EQ(log_lines(), (std::vector<LogLine>{{"warning", "⚠️  Could not seal okx_keys.json: Sealing failed: cannot "
                                                           "read the key file " + key.string() + ": Not a directory"}}));
  EXPECT_FALSE(bot::key_file_is_sealed(okx));
  EXPECT_EQ(slurp(okx), text);
}

TEST_F(CredentialsTest, ReadKeyFileServesEveryBroker) {
  const fs::path okx = data_ / "okx_keys.json";
  // In this ordinary literal the compiler turns the escape into the letter itself, so the file
  // holds raw UTF-8. In the raw literal further down it stays a JSON escape for the parser to
  // decode. Both must give the same record.
  put(okx, "{\n  \"api_key\": \"ok\",\n  \"api_secret\": \"os\",\n  \"passphrase\": \"p\u00e4ss\"\n}\n");
  auto plain = bot::read_key_file(okx);
  EXPECT_EQ(plain, (common::json{{"api_key", "ok"}, {"api_secret", "os"}, {"passphrase", "päss"}}));

  put(okx, bot::_dpapi_encrypt(R"({"api_key": "ok", "api_secret": "os", "passphrase": "p\u00e4ss"})"));
  EXPECT_EQ(bot::read_key_file(okx), plain);

  try {
    // Unlike load_mexc_credentials(), which quietly returns false, this call throws when the file
    // is missing. The message carries the file name without its folder.
    bot::read_key_file(data_ / "kraken_keys.json");
    // Reached only if nothing was thrown; without it a silent return would pass the test.
    ADD_FAILURE() << "missing file read";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot open kraken_keys.json: No such file or directory");
  }
}

}  // namespace
