#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <set>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "support/temp_env.h"

using namespace common;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) { return read_file(p).value_or("<missing>"); }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

struct RenameHookGuard {
  ~RenameHookGuard() { set_rename_hook({}); }
};

// Sets the process umask for one test.
struct ScopedUmask {
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

// Lets no file of this process grow past `bytes`: a write beyond fails with EFBIG, as on a
// full disk.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old);
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
  rlimit old{};
  void (*old_handler)(int) = nullptr;
};

// The mode of the temp file and its content at the moment it is renamed into place.
struct SeenAtRename {
  unsigned mode = 0;
  std::string content;
};

RenameFn recording_rename(SeenAtRename& seen) {
  return [&seen](const fs::path& from, const fs::path& to) {
    seen.mode = mode_of(from);
    seen.content = slurp(from);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
}

}  // namespace

TEST(DataFileWrite, FailedWriteLeavesTheOldFileWholeAndNoTemp) {
  support::TempDir d;
  const fs::path target = d.path() / "state.json";
  ASSERT_FALSE(write_file_atomic(target, "old content"));

  const std::string big(64 * 1024, 'x');
  std::error_code ec;
  {
    FileSizeLimit limit(4096);  // the new content cannot be written whole
    ec = write_file_atomic(target, big);
  }
  EXPECT_EQ(ec, std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(slurp(target), "old content");
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"state.json"});

  // The same for a key file written through to disk.
  WriteOptions key;
  key.owner_only = key.flush_to_disk = true;
  {
    FileSizeLimit limit(4096);
    ec = write_file_atomic(target, big, key);
  }
  EXPECT_TRUE(ec);
  EXPECT_EQ(slurp(target), "old content");
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"state.json"});
}

TEST(DataFileWrite, AStepBeforeTheRenameCanCallTheWriteOff) {
  support::TempDir d;
  const fs::path target = d.path() / "okx_keys.json";
  ASSERT_FALSE(write_file_atomic(target, "plain"));
  WriteOptions opt;
  std::string complete_temp;
  opt.before_rename = [&]() -> std::error_code {
    for (const auto& n : names_in(d.path()))
      if (n != "okx_keys.json") complete_temp = slurp(d.path() / n);
    return std::make_error_code(std::errc::operation_canceled);
  };
  EXPECT_EQ(write_file_atomic(target, "sealed", opt), std::make_error_code(std::errc::operation_canceled));
  EXPECT_EQ(complete_temp, "sealed");  // the step runs once the temp file is whole
  EXPECT_EQ(slurp(target), "plain");
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"okx_keys.json"});
}

TEST(DataFileWrite, AccessRightsAreInPlaceBeforeTheDataArrives) {
  support::TempDir d;
  RenameHookGuard g;
  SeenAtRename seen;
  set_rename_hook(recording_rename(seen));
  struct Case {
    const char* name;
    mode_t umask;
    bool owner_only, keep_mode;
    unsigned existing;  // 0: no file yet
    unsigned want;
  };
  const std::vector<Case> cases = {
      // an open umask would make a plain new file readable by everyone
      {"owner-only, open umask", 0, true, false, 0, 0600},
      {"owner-only over a file others could read", 0, true, false, 0644, 0600},
      // a umask that takes the owner's write right must not make the key file read-only
      {"owner-only, strict umask", 0277, true, false, 0, 0600},
      {"kept rights of the file it replaces", 0, false, true, 0640, 0640},
      {"kept rights, nothing to keep", 022, false, true, 0, 0644},
      {"plain file follows the umask", 027, false, false, 0, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = d.path() / "telegram.json";
    fs::remove(target);
    if (c.existing) {
      ASSERT_FALSE(write_file_atomic(target, "old"));
      ::chmod(target.c_str(), c.existing);
    }
    ScopedUmask um(c.umask);
    WriteOptions opt;
    opt.owner_only = c.owner_only;
    opt.keep_mode = c.keep_mode;
    seen = {};
    ASSERT_FALSE(write_file_atomic(target, "secret", opt));
    EXPECT_EQ(seen.mode, c.want) << std::oct << seen.mode;  // already so on the whole temp file
    EXPECT_EQ(seen.content, "secret");
    EXPECT_EQ(mode_of(target), c.want) << std::oct << mode_of(target);
  }
}

// A replaced file keeps the rights the user gave it, unless told otherwise; a writer that
// must not replace a file the user made read-only is refused, and the file stays as it was.
TEST(DataFileWrite, ReplacedFileKeepsItsModeAndReadOnlyIsRefusedWhenAsked) {
  support::TempDir d;
  ScopedUmask um(022);
  struct Case {
    unsigned existing;
    bool read_only;  // what is_read_only says
  };
  for (const Case c : {Case{0600, false}, Case{0640, false}, Case{0444, true}, Case{0400, true}, Case{0464, true},
                       Case{0200, false}}) {
    SCOPED_TRACE(std::to_string(c.existing));
    const fs::path target = d.path() / "config.json";
    fs::remove(target);
    ASSERT_FALSE(write_file_atomic(target, "old"));
    ::chmod(target.c_str(), c.existing);
    EXPECT_EQ(is_read_only(target), c.read_only);

    WriteOptions refuse;
    refuse.refuse_read_only = true;
    const std::error_code ec = write_file_atomic(target, "new", refuse);
    EXPECT_EQ(ec == std::errc::read_only_file_system, c.read_only) << ec.message();
    EXPECT_EQ(slurp(target), c.read_only ? "old" : "new");
    EXPECT_EQ(mode_of(target), c.existing) << std::oct << mode_of(target);

    ASSERT_FALSE(write_file_atomic(target, "plain"));  // the default writer replaces, keeping the mode
    EXPECT_EQ(slurp(target), "plain");
    EXPECT_EQ(mode_of(target), c.existing) << std::oct << mode_of(target);
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"config.json"});
  }
  EXPECT_FALSE(is_read_only(d.path() / "missing.json"));
  EXPECT_FALSE(is_read_only(d.path())) << "a folder is no read-only file";
}

// The write hook sees the whole temp file before it replaces the target, on the writer's
// thread, so a test can hold a write there.
TEST(DataFileWrite, TheWriteHookSeesTheCompleteTempFileBeforeTheRename) {
  support::TempDir d;
  const fs::path target = d.path() / "demo_state.json";
  ASSERT_FALSE(write_file_atomic(target, "old"));
  std::vector<std::string> seen;
  set_write_hook([&](const fs::path& temp, const fs::path& to) {
    seen.push_back(to.filename().string() + "=" + slurp(temp) + "/" + slurp(to));
  });
  const std::error_code ec = write_file_atomic(target, "new");
  set_write_hook({});
  ASSERT_FALSE(ec);
  EXPECT_EQ(seen, std::vector<std::string>{"demo_state.json=new/old"});
  EXPECT_EQ(slurp(target), "new");
}

TEST(DataFileWrite, OwnerOnlyFileIsNeverSeenOpenToOthers) {
  support::TempDir d;
  ScopedUmask um(0);
  const fs::path target = d.path() / "mexc_keys.json";
  // A second thread looks at every file of the folder that holds data while key files are
  // written: with the mode set only after the data, it would see them open to everyone.
  WriteOptions opt;
  opt.owner_only = true;
  std::vector<unsigned> temp_modes;
  std::jthread watcher([&](std::stop_token st) {
    while (!st.stop_requested()) {
      std::error_code ec;
      for (auto it = fs::directory_iterator(d.path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        struct stat s {};
        if (::stat(it->path().c_str(), &s) == 0 && s.st_size > 0) temp_modes.push_back(s.st_mode & 0777);
      }
    }
  });
  // Large enough that writing it takes a while: the watcher sees the file while it fills.
  const std::string data(32 << 20, 'k');
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(write_file_atomic(target, data, opt));
  watcher.request_stop();
  watcher.join();
  ASSERT_FALSE(temp_modes.empty());
  EXPECT_EQ(std::count_if(temp_modes.begin(), temp_modes.end(), [](unsigned m) { return m != 0600u; }), 0)
      << "looks at a file with data that others could read";
}

TEST(DataFileWrite, CreateOnlyKeepsAFileMadeMeanwhile) {
  support::TempDir d;
  const fs::path key = d.path() / "sub" / "user.key";
  WriteOptions opt;
  opt.create_only = opt.owner_only = opt.flush_to_disk = true;
  ASSERT_FALSE(write_file_atomic(key, "first", opt));
  EXPECT_EQ(slurp(key), "first");
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(write_file_atomic(key, "second", opt), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(slurp(key), "first");
  EXPECT_EQ(names_in(key.parent_path()), std::vector<std::string>{"user.key"});

  // Two writers racing to make the same file: one wins, the other's bytes never land.
  fs::remove(key);
  std::vector<std::error_code> results(8);
  {
    std::vector<std::jthread> writers;
    for (size_t i = 0; i < results.size(); ++i)
      writers.emplace_back([&, i] { results[i] = write_file_atomic(key, "writer " + std::to_string(i), opt); });
  }
  int won = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) {
      ++won;
      EXPECT_EQ(slurp(key), "writer " + std::to_string(i));
    } else {
      EXPECT_EQ(results[i], std::make_error_code(std::errc::file_exists));
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(names_in(key.parent_path()), std::vector<std::string>{"user.key"});
}

TEST(DataFileWrite, OwnTempNameLeftByADeadProcessIsReplaced) {
  support::TempDir d;
  const fs::path target = d.path() / "demo_state.json";
  std::ofstream(d.path() / ".demo_state.1.2.3.tmp") << std::string(5000, 'j');
  WriteOptions opt;
  opt.temp_name = ".demo_state.1.2.3.tmp";
  ASSERT_FALSE(write_file_atomic(target, "{}", opt));
  EXPECT_EQ(slurp(target), "{}");
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"demo_state.json"});
}

TEST(DataFileRead, WhatIsNotAReadableFileIsReportedNotRead) {
  support::TempDir d;
  const fs::path folder = d.path() / "state.json";
  fs::create_directories(folder / "inside");
  const fs::path pipe = d.path() / "config.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path big = d.path() / "pnl_history.json";
  std::ofstream(big) << "[" << std::string(2000, ' ') << "]";
  const fs::path under_file = d.path() / "pnl_history.json" / "x.json";

  struct Case {
    fs::path path;
    std::uintmax_t cap;
    ReadStatus status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {folder, kMaxDataFileBytes, ReadStatus::unreadable, "cannot read state.json: it is a folder"},
      {pipe, kMaxDataFileBytes, ReadStatus::unreadable, "cannot read config.json: it is not a regular file"},
      {big, 1000, ReadStatus::unreadable, "cannot read pnl_history.json: larger than 1000 bytes"},
      {big, 2002, ReadStatus::ok, ""},
      {d.path() / "none.json", kMaxDataFileBytes, ReadStatus::missing, ""},
      {under_file, kMaxDataFileBytes, ReadStatus::missing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " cap " + std::to_string(c.cap));
    TextRead r = read_text_file(c.path, c.cap);  // returns at once: a pipe does not block it
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error);
    if (c.status != ReadStatus::ok) {
      EXPECT_TRUE(r.text.empty());
    }
  }
  EXPECT_EQ(read_text_file(big, 2002).text.size(), 2002u);
  EXPECT_FALSE(read_file(big, 1000));

  // A folder is not a damaged data file: it is not moved, and what was read says so.
  auto folder_read = read_data_file(folder, json::value_t::object);
  EXPECT_FALSE(folder_read.value);
  EXPECT_TRUE(folder_read.stuck);
  EXPECT_EQ(folder_read.error, "cannot read state.json: it is a folder");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_TRUE(set_aside_damaged(folder).stuck);
  // and nothing is written over it
  EXPECT_TRUE(write_file_atomic(folder, "{}"));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
}

TEST(MoveAside, NeverReplacesAnEarlierCopy) {
  support::TempDir d;
  auto fake = std::make_shared<FakeClock>();
  ScopedClock sc(fake);
  const std::string stamp = format_local(fake->now(), "%Y%m%d_%H%M%S");
  const fs::path p = d.path() / "blacklist.json";
  // Copies already there under the first two names, from an earlier run in this second.
  std::ofstream(d.path() / ("blacklist.corrupt_" + stamp + ".json")) << "first";
  std::ofstream(d.path() / ("blacklist.corrupt_" + stamp + "_1.json")) << "second";
  std::ofstream(p) << "third";
  auto kept = move_aside_corrupt(p);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->filename().string(), "blacklist.corrupt_" + stamp + "_2.json");
  EXPECT_EQ(slurp(*kept), "third");
  EXPECT_EQ(slurp(d.path() / ("blacklist.corrupt_" + stamp + ".json")), "first");
  EXPECT_EQ(slurp(d.path() / ("blacklist.corrupt_" + stamp + "_1.json")), "second");
}

