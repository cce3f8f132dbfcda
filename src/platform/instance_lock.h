#pragma once
// One running instance per data folder: the lock file "bot.lock" holds the holder's process
// id, and the holder keeps an advisory lock of the operating system on it for the life of
// the process, so two programs started together can never both hold it. A second program is
// refused while that lock is held; one started with "--relaunch" (the hand-over of a
// relaunch) waits until the old process has let go of it. A file nobody locks still names
// its writer: one older than four hours, one whose id names no live instance of the program,
// and one that cannot be examined are taken over; a live instance named in it refuses the
// start unless the command line holds "--relaunch".
// The holder renews the file's time every minute and deletes it at the end, only while the
// file still names it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/threads.h"

namespace platform {

inline constexpr const char* kRelaunchFlag = "--relaunch";
inline constexpr double kLockMaxAgeHours = 4.0;

struct LockOptions {
  std::filesystem::path file;     // data folder / "bot.lock"
  std::vector<std::string> args;  // this process's command line
  double max_age_hours = kLockMaxAgeHours;
  common::Clock::duration heartbeat_every = std::chrono::seconds(60);
  std::shared_ptr<common::Clock> clock;  // empty: the process's active clock
  // Whether an id names another live instance; empty: is_program_instance. May throw.
  std::function<bool(std::int64_t pid)> is_instance;
  // How long a relaunched instance waits for the old one to let go of the lock.
  common::Clock::duration relaunch_wait = std::chrono::minutes(3);
  common::Clock::duration relaunch_poll = std::chrono::milliseconds(100);
  // Runs each time the file has been opened and before it is locked; empty: nothing. Lets a
  // test replace the file in that gap.
  std::function<void()> after_open;
};

// The lock of the data folder for this process's command line.
// The lock file of a data folder; the engine's table of paths names it through this too.
std::filesystem::path lock_file_in(const std::filesystem::path& data_dir);

LockOptions default_lock_options();

struct LockResult {
  enum class Status { acquired, already_running, write_failed };
  Status status = Status::write_failed;
  std::int64_t holder_pid = 0;  // already_running: the id in the file
  std::string error;            // write_failed: why the file could not be written
  bool acquired() const { return status == Status::acquired; }
};

// The notice for a refused start, with the holder's id; fixed English, not translated.
std::string already_running_text(std::int64_t pid);     // three lines, for a message box
std::string already_running_line(std::int64_t pid);     // the same on one line, for a terminal
inline constexpr const char* kAlreadyRunningCaption = "Halvo Demo — Already running";
// Tells the user another instance runs: the native message box on Windows, a line on
// standard error elsewhere. The window program may show its own box instead.
void show_already_running(std::int64_t pid);

class InstanceLock {
 public:
  explicit InstanceLock(LockOptions opt);
  ~InstanceLock();  // release()
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Examines the file and takes it, then starts the heartbeat thread "lock-heartbeat".
  // Call once.
  LockResult acquire();
  // Stops the heartbeat and deletes the file if it names this process. Never throws.
  void release();
  bool held() const { return held_; }
  const std::filesystem::path& file() const { return opt_.file; }

 private:
  bool examine_keeps_holder(std::int64_t& holder);
  bool relaunched() const;
  void renew();
  void close_handle() noexcept;
  std::string own_id_text() const;

  LockOptions opt_;
  std::shared_ptr<common::Clock> clock_;
  std::string own_id_;
  bool held_ = false;
  int fd_ = -1;  // the open lock file while the advisory lock is held
  common::ThreadRegistry heartbeat_;
};

// The window program's guard: takes the lock for the rest of the process, releasing it at
// normal exit and on SIGINT or SIGTERM (which then end the process with code 0). The caller
// shows the notice and ends with code 1 when another instance runs.
LockResult hold_instance_lock_for_process(LockOptions opt);

// For a program whose event loop can close it the orderly way (threads stopped, last writes,
// then the lock released at exit): from now on the first SIGINT or SIGTERM only writes its
// number as one byte to the returned descriptor, which the loop watches; a further one
// releases the lock and ends the process at once, should that close hang. Returns the same
// descriptor on every call; -1 where this is not available, and the immediate release stays.
int defer_stop_signals();
// Empties that descriptor once the loop has seen it ready to read.
void drain_stop_signals();

}  // namespace platform
