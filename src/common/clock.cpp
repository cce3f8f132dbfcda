/*
 * Supplies the current time and all waiting through one replaceable process-wide clock. Callers
 * fetch it with clock(), which pins the active object for their thread, while set_clock and
 * ScopedClock exchange it atomically. The real clock waits against a steady deadline; the fake one
 * only moves its own time under a mutex.
 */
#include "common/clock.h"

#include <atomic>
#include <thread>

namespace common {

double Clock::epoch() const {
  return std::chrono::duration<double>(now().time_since_epoch()).count();
}

bool Clock::sleep_seconds(double seconds, std::stop_token st) {
  if (seconds < 0) seconds = 0;
  return sleep_for(std::chrono::duration_cast<duration>(std::chrono::duration<double>(seconds)), st);
}

Clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }

bool SystemClock::sleep_for(duration d, std::stop_token st) {
  // Tested before the duration, so a stop already requested returns false even for a zero wait.
  if (st.stop_requested()) return false;
  if (d <= duration::zero()) return true;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  // steady_clock deadline so a wall-clock jump neither cuts nor stretches the wait
  auto deadline = std::chrono::steady_clock::now() + d;
  // A token without a stop source can never fire, so a plain sleep is enough.
  if (!st.stop_possible()) {
    std::this_thread::sleep_until(deadline);
    return true;
  }
  // The predicate is never true, so wait_until returns false both at the deadline and on a stop;
  // the second test tells the two apart.
  return !cv.wait_until(lk, st, deadline, [] { return false; }) && !st.stop_requested();
}

FakeClock::FakeClock(time_point start) : now_(start) {}

Clock::time_point FakeClock::now() const {
  std::lock_guard lk(mu_);
  return now_;
}

bool FakeClock::sleep_for(duration d, std::stop_token st) {
  std::this_thread::yield();
  // A stopped call leaves the counters and the virtual time untouched.
  if (st.stop_requested()) return false;
  std::lock_guard lk(mu_);
  ++sleeps_;
  slept_ += d;
  if (d > duration::zero()) now_ += d;
  return true;
}

void FakeClock::advance(duration d) {
  std::lock_guard lk(mu_);
  now_ += d;
}

void FakeClock::set(time_point t) {
  std::lock_guard lk(mu_);
  now_ = t;
}

long FakeClock::sleeps() const {
  std::lock_guard lk(mu_);
  return sleeps_;
}

Clock::duration FakeClock::total_slept() const {
  std::lock_guard lk(mu_);
  return slept_;
}

namespace {
std::atomic<std::shared_ptr<Clock>>& active() {
  // Built on first use, so code running during static initialisation already finds a clock.
  static std::atomic<std::shared_ptr<Clock>> c{std::make_shared<SystemClock>()};
  return c;
}
}  // namespace

Clock& clock() {
  // The shared_ptr is kept alive by the atomic; tests swap clocks only between runs.
  static thread_local std::shared_ptr<Clock> hold;
  // Each call drops the thread's previous hold, so fetch the clock anew rather than keep the
  // reference.
  hold = active().load();
  return *hold;
}

std::shared_ptr<Clock> clock_ptr() { return active().load(); }
void set_clock(std::shared_ptr<Clock> c) { active().store(c ? std::move(c) : std::make_shared<SystemClock>()); }

ScopedClock::ScopedClock(std::shared_ptr<Clock> c) : prev_(clock_ptr()) { set_clock(std::move(c)); }
ScopedClock::~ScopedClock() { set_clock(prev_); }

}  // namespace common
