// The single-instance lock: which lock files are taken over and which refuse the start, the
// heartbeat that renews only our own file, and the release at exit and on a signal in a
// real process.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/json.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::LockResult;
using testproc::Child;

const std::string kHelper = HALVO_TEST_HELPER_BIN;

std::string text_of(const fs::path& p) { return common::read_file(p).value_or("<missing>"); }

void set_age(const fs::path& p, const common::Clock& clock, common::Clock::duration age) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(clock.now() - age));
}

// Polls until `ready` holds, for at most a few seconds.
template <class F>
bool eventually(F ready) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return ready();
}

enum class Holder { none, ours, dead, other_program, unexaminable, instance };

struct Row {
  const char* name;
  Holder holder;
  const char* content;  // "{pid}" stands for the holder's id
  common::Clock::duration age;
  bool relaunch;
  bool refused;
};

TEST(InstanceLock, TakesOverWhatNoLiveInstanceHoldsAndRefusesALiveOne) {
  const Row rows[] = {
      {"no lock file", Holder::none, "", 0s, false, false},
      {"our own id", Holder::ours, "{pid}", 1min, false, false},
      {"a process that ended", Holder::dead, "{pid}", 1min, false, false},
      {"a live process of another program (id reused)", Holder::other_program, "{pid}", 1min, false, false},
      {"a process that cannot be examined (zombie)", Holder::unexaminable, "{pid}", 1min, false, false},
      {"a live instance, blanks around the id", Holder::instance, " {pid}\n", 1min, false, true},
      {"a live instance, started with --relaunch", Holder::instance, "{pid}", 1min, true, false},
      {"a live instance, file 5 hours old", Holder::instance, "{pid}", 5h, false, false},
      {"a live instance, file exactly 4 hours old", Holder::instance, "{pid}", 4h, false, true},
      {"an empty file", Holder::instance, "", 1min, false, false},
      {"letters", Holder::instance, "pid{pid}", 1min, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    support::TempDir tmp;
    const fs::path file = tmp.path() / "bot.lock";
    auto clock = std::make_shared<common::FakeClock>();

    std::unique_ptr<Child> child;
    std::int64_t holder = 0;
    switch (row.holder) {
      case Holder::none:
        break;
      case Holder::ours:
        holder = platform::process_id();
        break;
      case Holder::dead:
        child = std::make_unique<Child>(std::vector<std::string>{"true"});
        ASSERT_TRUE(child->wait_exit());
        holder = child->pid();
        break;
      case Holder::other_program:
        child = std::make_unique<Child>(std::vector<std::string>{"cat"});
        holder = child->pid();
        break;
      case Holder::unexaminable:
        child = std::make_unique<Child>(std::vector<std::string>{kHelper, "wait"});
        child->kill_unreaped();
        holder = child->pid();
        break;
      case Holder::instance:
        child = std::make_unique<Child>(std::vector<std::string>{kHelper, "wait"});
        holder = child->pid();
        break;
    }
    std::string content;
    if (row.holder != Holder::none) {
      content = row.content;
      if (auto at = content.find("{pid}"); at != std::string::npos) content.replace(at, 5, std::to_string(holder));
      std::ofstream(file, std::ios::binary) << content;
      set_age(file, *clock, row.age);
    }
    const auto modified = row.holder != Holder::none ? fs::last_write_time(file) : fs::file_time_type{};

    platform::LockOptions opt;
    opt.file = file;
    opt.args = {"/opt/halvo/halvo"};
    if (row.relaunch) opt.args.push_back("--relaunch");
    opt.clock = clock;
    platform::InstanceLock lock(opt);
    const LockResult r = lock.acquire();

    if (row.refused) {
      EXPECT_EQ(r.status, LockResult::Status::already_running);
      EXPECT_EQ(r.holder_pid, holder);
      EXPECT_FALSE(lock.held());
      EXPECT_EQ(text_of(file), content);
      EXPECT_EQ(fs::last_write_time(file), modified);
      lock.release();
      EXPECT_EQ(text_of(file), content) << "a refused start never deletes the holder's file";
    } else {
      EXPECT_EQ(r.status, LockResult::Status::acquired) << r.error;
      EXPECT_TRUE(lock.held());
      EXPECT_EQ(text_of(file), std::to_string(platform::process_id()));
      lock.release();
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST(InstanceLock, AFileThatCannotBeWrittenIsReportedNotTaken) {
  support::TempDir tmp;
  const fs::path file = tmp.path() / "bot.lock";
  fs::create_directories(file);  // a folder where the file belongs: the rename is refused
  platform::LockOptions opt;
  opt.file = file;
  opt.clock = std::make_shared<common::FakeClock>();
  platform::InstanceLock lock(opt);
  const LockResult r = lock.acquire();
  EXPECT_EQ(r.status, LockResult::Status::write_failed);
  EXPECT_NE(r.error.find("bot.lock"), std::string::npos) << r.error;
  EXPECT_FALSE(lock.held());
}

TEST(InstanceLock, HeartbeatRenewsOnlyAFileThatStillNamesUs) {
  support::TempDir tmp;
  const fs::path file = tmp.path() / "bot.lock";
  auto clock = std::make_shared<common::FakeClock>();
  const auto start = clock->now();
  platform::LockOptions opt;
  opt.file = file;
  opt.clock = clock;
  platform::InstanceLock lock(opt);
  ASSERT_TRUE(lock.acquire().acquired());
  auto beats_after = [&](long n) {
    const long from = clock->sleeps();
    return eventually([&] { return clock->sleeps() >= from + n; });
  };

  // Our own file: its time follows the clock, one beat per 60 seconds.
  ASSERT_TRUE(beats_after(3));
  EXPECT_GE(std::chrono::file_clock::to_sys(fs::last_write_time(file)), start + 60s);
  EXPECT_EQ(text_of(file), std::to_string(platform::process_id()));

  // Another instance took the file over: neither its id nor its time changes.
  std::ofstream(file, std::ios::binary) << "4242";
  ASSERT_TRUE(beats_after(2));  // a beat that read our id before the take-over has ended
  set_age(file, *clock, 2h);
  const auto theirs = fs::last_write_time(file);
  ASSERT_TRUE(beats_after(3));
  EXPECT_EQ(text_of(file), "4242");
  EXPECT_EQ(fs::last_write_time(file), theirs);

  // The release leaves another holder's file alone.
  lock.release();
  EXPECT_EQ(text_of(file), "4242");
  EXPECT_EQ(clock->total_slept(), 60s * clock->sleeps());
}

TEST(InstanceLock, HeartbeatNeverRecreatesADeletedFile) {
  support::TempDir tmp;
  const fs::path file = tmp.path() / "bot.lock";
  auto clock = std::make_shared<common::FakeClock>();
  platform::LockOptions opt;
  opt.file = file;
  opt.clock = clock;
  platform::InstanceLock lock(opt);
  ASSERT_TRUE(lock.acquire().acquired());
  fs::remove(file);
  const long from = clock->sleeps();
  ASSERT_TRUE(eventually([&] { return clock->sleeps() >= from + 3; }));
  EXPECT_FALSE(fs::exists(file));
}

// The window program's guard in real processes: a second one is refused with the first's id,
// and the first deletes the file on SIGTERM (exit code 0) and at a normal exit.
TEST(InstanceLock, AHolderProcessReleasesOnSigtermAndAtExit) {
  support::TempDir tmp;
  const std::string file = (tmp.path() / "bot.lock").string();

  Child first({kHelper, "hold-lock", file});
  ASSERT_EQ(first.read_line(), "held");
  EXPECT_EQ(text_of(file), std::to_string(first.pid()));

  Child second({kHelper, "hold-lock", file});
  EXPECT_EQ(second.read_line(), "refused " + std::to_string(first.pid()));
  auto refused = second.wait_exit();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(WIFEXITED(*refused) && WEXITSTATUS(*refused) == 1);
  EXPECT_EQ(text_of(file), std::to_string(first.pid()));

  first.signal(SIGTERM);
  auto ended = first.wait_exit();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
  EXPECT_FALSE(fs::exists(file));

  Child third({kHelper, "hold-lock", file});
  ASSERT_EQ(third.read_line(), "held");
  third.close_stdin();  // main returns: the exit handler releases
  auto done = third.wait_exit();
  ASSERT_TRUE(done);
  EXPECT_TRUE(WIFEXITED(*done) && WEXITSTATUS(*done) == 0);
  EXPECT_FALSE(fs::exists(file));
}

// A program that closes through its own loop: the first stop signal only reaches that loop
// and the lock stays held meanwhile; the lock goes when the loop ends the program, or at once
// on a second signal, for a close that hangs.
TEST(InstanceLock, DeferredStopSignalsReachTheLoopAndASecondOneEndsAtOnce) {
  struct Case {
    int first;
    int second;  // 0: the loop ends the program itself
  };
  for (const Case c : {Case{SIGTERM, 0}, Case{SIGINT, 0}, Case{SIGTERM, SIGINT}, Case{SIGINT, SIGTERM}}) {
    SCOPED_TRACE("first " + std::to_string(c.first) + ", second " + std::to_string(c.second));
    support::TempDir tmp;
    const fs::path file = tmp.path() / "bot.lock";
    Child holder({kHelper, "defer-stop", file.string()});
    ASSERT_EQ(holder.read_line(), "held");

    holder.signal(c.first);
    EXPECT_EQ(holder.read_line(), "stop " + std::to_string(c.first));
    EXPECT_FALSE(holder.wait_exit(200ms)) << "ended on the first signal";
    EXPECT_EQ(text_of(file), std::to_string(holder.pid()));
    {
      platform::LockOptions opt;
      opt.file = file;
      platform::InstanceLock other(opt);
      EXPECT_EQ(other.acquire().status, LockResult::Status::already_running);
    }

    if (c.second)
      holder.signal(c.second);
    else
      holder.close_stdin();
    auto ended = holder.wait_exit();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended;
    EXPECT_FALSE(fs::exists(file));
    platform::LockOptions opt;
    opt.file = file;
    platform::InstanceLock next(opt);
    EXPECT_TRUE(next.acquire().acquired());
  }
}

// Two starts at the same moment: the operating system's lock lets exactly one through. The
// id check is switched off, so only that lock can refuse the second.
TEST(InstanceLock, TwoAcquisitionsRacingThroughABarrierNeverBothWin) {
  support::TempDir tmp;
  const fs::path file = tmp.path() / "bot.lock";
  for (int round = 0; round < 1000; ++round) {
    platform::LockOptions opt;
    opt.file = file;
    opt.is_instance = [](std::int64_t) { return false; };
    opt.clock = std::make_shared<common::FakeClock>();
    platform::InstanceLock a(opt), b(opt);
    std::barrier start(2);
    LockResult ra, rb;
    std::thread ta([&] {
      start.arrive_and_wait();
      ra = a.acquire();
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      rb = b.acquire();
    });
    ta.join();
    tb.join();
    ASSERT_EQ(int(ra.acquired()) + int(rb.acquired()), 1) << "round " << round << ": " << ra.error << rb.error;
    const LockResult& lost = ra.acquired() ? rb : ra;
    ASSERT_EQ(lost.status, LockResult::Status::already_running) << "round " << round;
    a.release();
    b.release();
    ASSERT_FALSE(fs::exists(file)) << "round " << round;
  }
}

// The holder lets go and deletes the file just after another start opened it, and a third
// start creates and locks a new one: the start that locked the deleted file must see that
// it holds nothing, and be refused by the new holder.
TEST(InstanceLock, AFileReplacedBetweenOpenAndLockIsNotHeld) {
  support::TempDir tmp;
  platform::LockOptions opt;
  opt.file = tmp.path() / "bot.lock";
  opt.is_instance = [](std::int64_t) { return false; };
  opt.clock = std::make_shared<common::FakeClock>();
  platform::InstanceLock holder(opt), newcomer(opt);
  ASSERT_TRUE(holder.acquire().acquired());
  platform::LockOptions waiting_opt = opt;
  int opens = 0;
  LockResult rn;
  waiting_opt.after_open = [&] {
    if (++opens != 1) return;
    holder.release();
    rn = newcomer.acquire();
  };
  platform::InstanceLock waiting(waiting_opt);
  const LockResult rw = waiting.acquire();
  ASSERT_TRUE(rn.acquired()) << rn.error;
  EXPECT_TRUE(newcomer.held());
  EXPECT_FALSE(rw.acquired());
  EXPECT_EQ(rw.status, LockResult::Status::already_running);
  EXPECT_FALSE(waiting.held());
  EXPECT_EQ(opens, 2) << "the replaced file is opened anew";
  newcomer.release();
  EXPECT_FALSE(fs::exists(opt.file));
}

// A relaunched instance waits while the old process still holds the lock, and takes it once
// that process has ended; without "--relaunch", or past the wait, it is refused.
TEST(InstanceLock, ARelaunchWaitsForTheOldProcessToEnd) {
  support::TempDir tmp;
  const std::string file = (tmp.path() / "bot.lock").string();
  Child old({kHelper, "hold-lock", file});
  ASSERT_EQ(old.read_line(), "held");

  platform::LockOptions opt;
  opt.file = file;
  opt.args = {"/opt/halvo/halvo"};
  {
    platform::InstanceLock plain(opt);
    const LockResult r = plain.acquire();
    EXPECT_EQ(r.status, LockResult::Status::already_running);
    EXPECT_EQ(r.holder_pid, old.pid());
  }
  opt.args.push_back("--relaunch");
  {
    opt.relaunch_wait = 200ms;
    opt.relaunch_poll = 10ms;
    platform::InstanceLock impatient(opt);
    const LockResult r = impatient.acquire();
    EXPECT_EQ(r.status, LockResult::Status::already_running);
    EXPECT_EQ(text_of(file), std::to_string(old.pid()));
  }

  opt.relaunch_wait = 30s;
  platform::InstanceLock relaunched(opt);
  std::atomic<bool> told_to_end{false};
  auto result = std::async(std::launch::async, [&] {
    LockResult r = relaunched.acquire();
    return std::make_pair(r, told_to_end.load());
  });
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout) << "took the lock while the old one held it";
  told_to_end = true;
  old.close_stdin();
  ASSERT_TRUE(old.wait_exit());
  auto [r, after_end] = result.get();
  EXPECT_EQ(r.status, LockResult::Status::acquired) << r.error;
  EXPECT_TRUE(after_end);
  EXPECT_EQ(text_of(file), std::to_string(platform::process_id()));
  relaunched.release();
}

}  // namespace
