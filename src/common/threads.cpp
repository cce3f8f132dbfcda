#include "common/threads.h"

#include <atomic>
#include <cxxabi.h>
#include <typeinfo>
#include <utility>
#include <vector>

namespace common {

namespace {
std::mutex g_rep_mu;
CrashReporter g_reporter;

std::string demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : name;
  std::free(d);
  return out;
}
}  // namespace

void set_crash_reporter(CrashReporter fn) {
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

void report_exception(std::exception_ptr e, const std::string& where) {
  try {
    std::string text = "Uncaught exception in " + where + "\n" + describe_exception(e) + "\n";
    CrashReporter rep;
    {
      std::lock_guard lk(g_rep_mu);
      rep = g_reporter;
    }
    if (rep) rep(text);
  } catch (...) {
  }
}

namespace {
thread_local std::stop_token t_stop;
}  // namespace

std::stop_token current_stop_token() { return t_stop; }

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
  std::lock_guard lk(mu_);
  if (closed_) return false;
  // forget threads that have finished
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->alive->load() && it->thread.joinable()) {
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

void ThreadRegistry::stop_and_join() {
  std::list<Entry> taken;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    for (auto& e : entries_) e.thread.request_stop();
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
        all = *regs;
      }
      for (auto* r : all) r->stop_and_join();
    });
  }
  regs->push_back(&reg);
}

}  // namespace common
