/*
 * Runs background threads that can be asked to stop and whose uncaught errors become reports.
 * ThreadRegistry::spawn lists an entry, then starts a thread that binds its stop token with
 * StopScope, runs the body inside run_guarded and clears its alive flag last; stop_one, reap and
 * the next spawn read that flag to tell a running thread from one that only needs joining. An
 * escaping exception goes through report_exception to the one reporter, or through a buffer
 * reserved beforehand when memory is short. The registry's mutex guards its list, and joins that
 * may take long are made after releasing it.
 */
#include "common/threads.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cxxabi.h>
#include <new>
#include <string_view>
#include <typeinfo>
#include <unistd.h>
#include <utility>
#include <vector>

namespace common {

namespace {
std::mutex g_rep_mu;
CrashReporter g_reporter;

// The report of an allocation failure is built in room set aside while memory was plentiful:
// building it the ordinary way would fail the same way.
constexpr size_t kOomReportRoom = 1024;
std::mutex g_oom_mu;
// Never freed, so a thread that fails during static destruction can still use it.
std::string& oom_report() {
  static std::string* s = [] {
    auto* r = new std::string();
    r->reserve(kOomReportRoom);
    return r;
  }();
  return *s;
}

// Cuts what does not fit: with a capacity of 1024 and 1000 bytes used, a 50-byte part adds its
// first 24 and later parts add nothing.
void append_within(std::string& out, std::string_view s) noexcept {
  size_t room = out.capacity() - out.size();
  out.append(s.data(), std::min(room, s.size()));  // within capacity: never allocates
}

void write_stderr(std::string_view s) noexcept {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

bool is_bad_alloc(std::exception_ptr e) noexcept {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Hands the reporter a fixed-form report without allocating; when it fails too, the report goes
// to standard error.
void report_without_allocating(std::exception_ptr e, const std::string& where) noexcept {
  std::string_view what = "unknown exception";
  std::string_view kind;
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::bad_alloc& ex) {
    kind = "std::bad_alloc: ";
    what = ex.what();
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  // Held until the text is delivered, since every caller shares the one buffer.
  std::lock_guard oom(g_oom_mu);
  std::string& text = oom_report();
  text.clear();
  for (std::string_view part : {std::string_view("Uncaught exception in "), std::string_view(where),
                                std::string_view("\n"), kind, what, std::string_view("\n")})
    append_within(text, part);
  try {
    std::lock_guard lk(g_rep_mu);
    if (g_reporter) {
      // Called under the lock rather than through a copy, because copying a std::function may
      // allocate. On this path the reporter must therefore not call set_crash_reporter or
      // report_exception, which would wait for a mutex already held here.
      g_reporter(text);
      return;
    }
  } catch (...) {
  }
  write_stderr(text);
}

std::string demangle(const char* name) {
  int status = 0;
  // The demangled name comes from malloc, hence std::free. "St13runtime_error" becomes
  // "std::runtime_error"; a name that cannot be demangled is kept as it is.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return (status == 0 && d) ? std::string(d.get()) : std::string(name);
}
}  // namespace

void set_crash_reporter(CrashReporter fn) {
  oom_report();
  std::lock_guard lk(g_rep_mu);
  g_reporter = std::move(fn);
}

std::string describe_exception(std::exception_ptr e) {
  if (!e) return "unknown error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return demangle(typeid(ex).name()) + ": " + ex.what();
  } catch (...) {
    // Something other than a std::exception has no message, so its type stands in: throw 42 gives
    // "int".
    auto* t = abi::__cxa_current_exception_type();
    return t ? demangle(t->name()) : std::string("unknown exception");
  }
}

std::string exception_message(std::exception_ptr e) {
  if (!e) return "unknown error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

void report_exception(std::exception_ptr e, const std::string& where) noexcept {
  if (is_bad_alloc(e)) {
    report_without_allocating(e, where);
    return;
  }
  try {
    std::string text = "Uncaught exception in " + where + "\n" + describe_exception(e) + "\n";
    CrashReporter rep;
    {
      // Copied out so that the reporter runs unlocked and may itself install another one.
      std::lock_guard lk(g_rep_mu);
      rep = g_reporter;
    }
    if (rep) rep(text);
  } catch (...) {
    // Reached when building the text fails and also when the reporter throws, so the reporter can
    // be called a second time with the fixed form.
    report_without_allocating(e, where);
  }
}

namespace {
thread_local std::stop_token t_stop;
}  // namespace

std::stop_token current_stop_token() { return t_stop; }

// Scopes nest per thread: each keeps the token it displaced, so they have to end in reverse order
// on the thread that made them.
StopScope::StopScope(std::stop_token st) : prev_(std::exchange(t_stop, std::move(st))) {}

StopScope::~StopScope() { t_stop = std::move(prev_); }

bool run_guarded(const std::string& where, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (...) {
    report_exception(std::current_exception(), where);
    return false;
  }
}

ThreadRegistry::~ThreadRegistry() { stop_and_join(); }

bool ThreadRegistry::spawn(const std::string& key, Body body) {
  {
    std::lock_guard oom(g_oom_mu);
    oom_report();  // the room for a report is set aside before any thread may need it
  }
  std::lock_guard lk(mu_);
  if (closed_) return false;
  // forget threads that have finished
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->alive->load() && it->thread.joinable()) {
      // Joining under the lock is brief, because the flag clears only after the body has ended.
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  if (!key.empty()) {
    for (auto& e : entries_)
      if (e.key == key && e.alive->load()) return false;
  }
  auto alive = std::make_shared<std::atomic<bool>>(true);
  entries_.push_back(Entry{key, alive, {}});
  std::string where = key.empty() ? std::string("background thread") : "thread " + key;
  entries_.back().thread = std::jthread([body = std::move(body), alive, where](std::stop_token st) {
    StopScope scope(st);
    run_guarded(where, [&] { body(st); });
    // run_guarded lets no exception out, so the flag clears even after a body that threw; the
    // captured shared_ptr keeps it valid if the entry is gone.
    alive->store(false);
  });
  return true;
}

bool ThreadRegistry::is_alive(const std::string& key) const {
  std::lock_guard lk(mu_);
  for (auto& e : entries_)
    if (e.key == key && e.alive->load()) return true;
  return false;
}

size_t ThreadRegistry::alive_count() const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (auto& e : entries_)
    if (e.alive->load()) ++n;
  return n;
}

void ThreadRegistry::request_stop_all() {
  std::lock_guard lk(mu_);
  for (auto& e : entries_) e.thread.request_stop();
}

bool ThreadRegistry::stop_one(const std::string& key) {
  std::shared_ptr<std::atomic<bool>> alive;
  bool self = false;
  {
    std::lock_guard lk(mu_);
    for (auto& e : entries_) {
      if (e.key != key || !e.alive->load()) continue;
      e.thread.request_stop();
      alive = e.alive;
      // A thread waiting for its own flag would wait forever.
      self = e.thread.get_id() == std::this_thread::get_id();
      break;
    }
  }
  if (!alive) return false;
  if (self) return true;
  // The entry stays listed until it has ended, so no second thread with this key starts
  // meanwhile; the stop ends its waits, so this is short.
  while (alive->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  reap();
  return true;
}

void ThreadRegistry::stop_and_join() {
  std::list<Entry> taken;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    // All are asked before any is joined, so they wind down together instead of one after another.
    for (auto& e : entries_) e.thread.request_stop();
    // Moved out so that the joins run without the lock and an ending thread can still call the
    // registry.
    taken.swap(entries_);
  }
  for (auto& e : taken)
    if (e.thread.joinable()) e.thread.join();
  std::lock_guard lk(mu_);
  closed_ = false;
}

void ThreadRegistry::reap() {
  std::list<Entry> done;
  {
    std::lock_guard lk(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!it->alive->load()) {
        // Taken before the splice, after which the node belongs to done.
        auto next = std::next(it);
        done.splice(done.end(), entries_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (auto& e : done)
    if (e.thread.joinable()) e.thread.join();
}

ThreadRegistry& background_threads() {
  static ThreadRegistry* r = [] {
    auto* reg = new ThreadRegistry();  // outlives static destructors
    join_at_exit(*reg);
    return reg;
  }();
  return *r;
}

void join_at_exit(ThreadRegistry& reg) {
  // Threads still running at exit are stopped and joined rather than cut off mid-write.
  static std::mutex mu;
  static std::vector<ThreadRegistry*>* regs = nullptr;
  std::lock_guard lk(mu);
  if (!regs) {
    regs = new std::vector<ThreadRegistry*>();
    std::atexit([] {
      std::vector<ThreadRegistry*> all;
      {
        std::lock_guard lk2(mu);
        // Copied so that mu is free during the joins.
        all = *regs;
      }
      for (auto* r : all) r->stop_and_join();
    });
  }
  // The pointer is kept until exit, so reg must live that long.
  regs->push_back(&reg);
}

}  // namespace common
