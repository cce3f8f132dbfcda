#pragma once
// Injectable time: every "now" and every wait of the engine goes through the active Clock,
// so stop requests end waits at once and tests can run hours of trading in milliseconds.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace common {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  using duration = std::chrono::system_clock::duration;
  virtual ~Clock() = default;
  // Wall-clock time.
  virtual time_point now() const = 0;
  // Waits for `d` or until `st` asks to stop; returns false when it was interrupted.
  virtual bool sleep_for(duration d, std::stop_token st = {}) = 0;

  double epoch() const;  // now() as epoch seconds
  bool sleep_seconds(double seconds, std::stop_token st = {});
};

// The real wall clock; waits are interruptible through the stop token.
class SystemClock final : public Clock {
 public:
  time_point now() const override;
  bool sleep_for(duration d, std::stop_token st = {}) override;
};

// Virtual time for tests. A sleep advances the clock by its duration and returns at once
// (after yielding), unless stopped; advance() moves time by hand.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(time_point start = time_point(std::chrono::seconds(1770024600)));
  time_point now() const override;
  bool sleep_for(duration d, std::stop_token st = {}) override;
  void advance(duration d);
  void set(time_point t);
  long sleeps() const;                 // number of sleep_for calls so far
  duration total_slept() const;        // sum of the durations asked for

 private:
  mutable std::mutex mu_;
  time_point now_;
  long sleeps_ = 0;
  duration slept_{};
};

// The process's active clock (a SystemClock unless a test replaced it).
Clock& clock();
std::shared_ptr<Clock> clock_ptr();
void set_clock(std::shared_ptr<Clock> c);

// Replaces the active clock for one scope; the previous one comes back at the end.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> prev_;
};

}  // namespace common
