#pragma once
// Owned background threads. Every long-lived thread of the program runs through a
// ThreadRegistry: it gets a stop token, its exceptions are reported instead of ending the
// process, and it is joined at shut-down.
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace common {

// Receives the text of an error that reached the top of a thread (the crash log).
using CrashReporter = std::function<void(const std::string& report)>;
void set_crash_reporter(CrashReporter fn);
// Renders the exception type and message and hands it to the reporter; never throws. An
// allocation failure (std::bad_alloc), or a report that cannot be built, is reported in a
// fixed form without allocating: to the reporter, or to standard error when that fails too.
void report_exception(std::exception_ptr e, const std::string& where) noexcept;
// Type and message of an exception, e.g. "std::runtime_error: boom".
std::string describe_exception(std::exception_ptr e);
// Only the message: what() of a std::exception, "unknown error" for anything else.
std::string exception_message(std::exception_ptr e);

// The stop token of whoever owns the calling thread: a registry thread's own token, or the
// one a StopScope bound (the console run's main thread). Waits and network requests deep in
// the engine end on it without every caller passing it down. Empty when nothing was bound.
std::stop_token current_stop_token();

// Binds `st` as the calling thread's stop token for one scope; the previous one comes back.
class StopScope {
 public:
  explicit StopScope(std::stop_token st);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token prev_;
};

// Runs fn and reports whatever escapes it; returns false when something escaped.
bool run_guarded(const std::string& where, const std::function<void()>& fn);

class ThreadRegistry {
 public:
  using Body = std::function<void(std::stop_token)>;
  ThreadRegistry() = default;
  ~ThreadRegistry();  // stops and joins everything
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;

  // Starts a thread. With a non-empty key, refuses (returns false) while a live thread
  // with the same key exists.
  bool spawn(const std::string& key, Body body);
  bool is_alive(const std::string& key) const;
  size_t alive_count() const;
  void request_stop_all();
  // Asks the live thread with this key to stop and waits for it to end; false when none ran.
  // Called from that thread itself it only asks.
  bool stop_one(const std::string& key);
  // Stops and joins every thread; spawns are refused while it runs.
  void stop_and_join();
  // Joins threads that have ended on their own.
  void reap();

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<std::atomic<bool>> alive;
    std::jthread thread;
  };
  mutable std::mutex mu_;
  std::list<Entry> entries_;
  bool closed_ = false;
};

// The process-wide registry for background loops and short helper threads.
ThreadRegistry& background_threads();
// Stops and joins the registry when the process exits normally.
void join_at_exit(ThreadRegistry& reg);

}  // namespace common
