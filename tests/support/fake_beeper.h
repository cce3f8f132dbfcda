#pragma once
// A beeper that records the tones it was asked for, or fails like a missing sound device.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/beep.h"

namespace support {

class FakeBeeper final : public platform::Beeper {
 public:
  void tone(const platform::Tone& t) override {
    ++attempts;
    if (fail) throw platform::BeepError("no sound device");
    std::lock_guard lk(mu_);
    tones_.push_back(t);
  }
  std::vector<platform::Tone> tones() const {
    std::lock_guard lk(mu_);
    return tones_;
  }
  std::size_t count() const { return tones().size(); }

  std::atomic<bool> fail{false};
  std::atomic<int> attempts{0};  // tones asked for, sounded or not

 private:
  mutable std::mutex mu_;
  std::vector<platform::Tone> tones_;
};

}  // namespace support
