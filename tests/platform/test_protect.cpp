/*
 * Checks the sealing of secrets under a per-user key file: the round trip, the exact error text
 * and code for each kind of failure, and where and with which access rights the key is created.
 * The fixture points HALVO_PROTECT_KEY_FILE into a fresh temp folder, so the first protect_data
 * call of a test creates the key there and later calls reuse it. Tests that need another key or
 * path change the environment within a narrower scope. Tests of damaged keys write or delete the
 * key file themselves before calling in.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/paths.h"
#include "support/env.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

using support::ScopedEnv;
using support::make_temp_dir;
using support::slurp;

// The 07777 mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one
// also fails a comparison with 0600. A failed stat gives 0, which matches none of the expected
// modes.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Both paths are resolved first, so a symbolic link or ".." cannot hide where a file really lies.
// A path that leaves the folder starts with ".." once made relative; the folder itself gives "."
// and counts as inside.
bool is_inside(const fs::path& p, const fs::path& folder) {
  auto rel = fs::weakly_canonical(p).lexically_relative(fs::weakly_canonical(folder));
  return !rel.empty() && *rel.begin() != "..";
}

const std::string kNotSealed = "Unsealing failed: the data is not sealed, or is cut short";
const std::string kDamaged = "Unsealing failed: the sealed data is damaged or was sealed for another user";

// A call that returns normally is reported as a failure too, so a blob that opens by mistake
// cannot pass unnoticed. The label names the table row, because the reported line is the same for
// all callers.
void expect_unprotect_fails(std::string_view blob, const std::string& text, int code, const std::string& label) {
  try {
    platform::unprotect_data(blob);
    ADD_FAILURE() << label << ": unprotect succeeded";
  } catch (const platform::ProtectError& e) {
    EXPECT_EQ(e.what(), text) << label;
    EXPECT_EQ(e.code(), code) << label;
  }
}

class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("halvo-protect");
    // The "keys" folder is not created here: sealing has to create the missing parent folder along
    // with the key.
    key_file_ = root_ / "keys" / "user.key";
    env_.set("HALVO_PROTECT_KEY_FILE", key_file_.string());
  }
  void TearDown() override {
    // The error code overload does not throw for a file system error, so a failed clean-up does
    // not fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_, key_file_;
  ScopedEnv env_;
};

TEST_F(ProtectTest, RoundTripKeepsEveryByteAndNeverLooksLikeJson) {
  std::string binary;
  // Covers NUL and the bytes above 127, which would be lost if the data were handled as a C string
  // or as text.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::vector<std::string> plains = {
      "",
      "k",
      "key\nsecret",
      R"({"api_key": "key", "api_secret": "secret"})",
      "  {leading blanks",
      binary,
      std::string(100000, 'x'),
  };
  for (const auto& plain : plains) {
    std::string sealed = platform::protect_data(plain);
    ASSERT_FALSE(sealed.empty());
    unsigned char first = static_cast<unsigned char>(sealed[0]);
    // Callers can tell a blob from plain JSON by its first byte, so neither a brace nor a blank
    // that a JSON reader would skip may come first.
    EXPECT_FALSE(std::isspace(first) || first == '{') << "blob starts with byte " << int(first);
    // Short texts are left out: the empty string is found in any blob, and a single "k" can turn
    // up there by chance.
    if (plain.size() >= 8) {
      EXPECT_EQ(sealed.find(plain), std::string::npos) << "plain text visible in blob";
    }
    EXPECT_EQ(platform::unprotect_data(sealed), plain);
  }
}

TEST_F(ProtectTest, SealingTheSameTextTwiceGivesDifferentBlobs) {
  std::set<std::string> blobs;
  for (int i = 0; i < 20; ++i) blobs.insert(platform::protect_data("same secret"));
  // The set drops duplicates, so 20 entries mean that no two of the 20 blobs were equal.
  EXPECT_EQ(blobs.size(), 20u);
}

TEST_F(ProtectTest, DamagedBlobFailsWithTheUnprotectText) {
  const std::string sealed = platform::protect_data("key\nsecret");
  // Toggling the lowest bit guarantees a changed byte at an unchanged length, so only the content
  // check can notice it.
  auto flip = [&](size_t at) {
    std::string s = sealed;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  struct Case {
    const char* name;
    std::string blob;
    // A reference is enough here: the two texts are constants at namespace scope and outlive the
    // table.
    const std::string& text;
  };
  // The marker takes the first 4 bytes. Without it, or with nothing behind it, the data counts as
  // not sealed; once marker and length pass, a change anywhere later gives the "damaged" text.
  const std::vector<Case> cases = {
      {"marker byte changed", flip(0), kNotSealed},
      {"nonce byte changed", flip(6), kDamaged},
      {"ciphertext byte changed", flip(sealed.size() - 20), kDamaged},
      {"tag byte changed", flip(sealed.size() - 1), kDamaged},
      {"last byte cut off", sealed.substr(0, sealed.size() - 1), kDamaged},
      {"byte appended", sealed + "x", kDamaged},
      {"marker only", sealed.substr(0, 4), kNotSealed},
      {"empty", "", kNotSealed},
      {"plain JSON text", R"({"api_key": "key", "api_secret": "secret"})", kNotSealed},
  };
  for (const auto& c : cases) expect_unprotect_fails(c.blob, c.text, EBADMSG, c.name);
}

TEST_F(ProtectTest, BlobOfAnotherUserDoesNotOpen) {
  const std::string mine = platform::protect_data("my secret");
  {
    // Applies to this block only; the final check below needs the first key path back in force.
    ScopedEnv other;
    other.set("HALVO_PROTECT_KEY_FILE", (root_ / "other" / "user.key").string());
    const std::string theirs = platform::protect_data("their secret");
    // A foreign key gives the same text as a damaged blob, which is why that text names both
    // causes.
    expect_unprotect_fails(mine, kDamaged, EBADMSG, "blob of the first user under the second key");
    EXPECT_EQ(platform::unprotect_data(theirs), "their secret");
  }
  EXPECT_EQ(platform::unprotect_data(mine), "my secret");
}

// The failure names what went wrong on this system, never a Windows call or error number.
TEST_F(ProtectTest, UnprotectWithAnUnreadableKeyFileSaysWhyAndCreatesNoKey) {
  // Sealing comes first because it creates the key; the blob is therefore valid, and each failure
  // below stems from the key file alone.
  const std::string sealed = platform::protect_data("secret");
  const std::string where = "Unsealing failed: cannot read the key file " + key_file_.string() + ": ";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string text;
    int code;
  };
  const std::vector<Case> cases = {
      {"missing", [] {}, where + "No such file or directory", ENOENT},
      {"a folder", [&] { fs::create_directories(key_file_); }, where + "Is a directory", EISDIR},
      {"cut short", [&] { std::ofstream(key_file_, std::ios::binary) << "short"; },
       "Unsealing failed: the key file " + key_file_.string() + " is damaged (not 32 bytes)", EINVAL},
  };
  for (const auto& c : cases) {
    // Clears what the sealing or the previous row left, whether a file or a folder, so the rows do
    // not depend on each other.
    fs::remove_all(key_file_);
    c.make();
    expect_unprotect_fails(sealed, c.text, c.code, c.name);
    // Unsealing must not create a key as sealing does: a new one could not open the blob and would
    // hide the real cause.
    EXPECT_EQ(fs::exists(key_file_), std::string(c.name) != "missing") << c.name;
  }
}

TEST_F(ProtectTest, DamagedKeyFileIsNeverReplaced) {
  fs::create_directories(key_file_.parent_path());
  std::ofstream(key_file_, std::ios::binary) << "short";
  try {
    platform::protect_data("secret");
    ADD_FAILURE() << "protect succeeded with a damaged key file";
  } catch (const platform::ProtectError& e) {
    EXPECT_EQ(e.what(), "Sealing failed: the key file " + key_file_.string() + " is damaged (not 32 bytes)");
    EXPECT_EQ(e.code(), EINVAL);
  }
  // Replacing it would make every blob sealed under the old key unreadable.
  EXPECT_EQ(slurp(key_file_), "short");
}

TEST_F(ProtectTest, KeyFileIsOwnerOnlyAndOutsideTheDataFolder) {
  struct Case {
    const char* name;
    bool xdg;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"XDG_CONFIG_HOME set", true, root_ / "xdg" / "brindeck-halvo" / "user.key"},
      {"home folder only", false, root_ / "home" / ".config" / "brindeck-halvo" / "user.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.unset("HALVO_PROTECT_KEY_FILE");
    env.set("HOME", (root_ / "home").string());
    // Keeps the data folder in the temp folder too, so the check that the key lies outside it
    // compares two paths under one home.
    env.set("LOCALAPPDATA", (root_ / "home").string());  // data folder under the same home
    if (c.xdg)
      env.set("XDG_CONFIG_HOME", (root_ / "xdg").string());
    else
      env.unset("XDG_CONFIG_HOME");

    EXPECT_EQ(platform::protect_key_file(), c.expected);
    ASSERT_FALSE(fs::exists(c.expected));
    // With no mask the mode passed at creation shows through: a file created with 0666 would look
    // like 0644 under the common mask 022. The mask belongs to the whole process and is put back
    // before the next assertion can leave the test.
    mode_t old_mask = ::umask(0);  // the mode must not depend on the caller's umask
    std::string sealed = platform::protect_data("secret");
    ::umask(old_mask);

    ASSERT_TRUE(fs::exists(c.expected));
    EXPECT_EQ(mode_of(c.expected), 0600u);
    EXPECT_EQ(mode_of(c.expected.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(c.expected), 32u);
    EXPECT_FALSE(is_inside(c.expected, platform::data_folder()));
    EXPECT_EQ(platform::unprotect_data(sealed), "secret");
  }
}

}  // namespace
