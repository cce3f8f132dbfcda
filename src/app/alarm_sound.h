#pragma once
// The liquidation alarm's tones, played one after another on a thread of their own so the
// window never waits for them.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/beep.h"

namespace app {

class TonePlayer {
 public:
  explicit TonePlayer(std::shared_ptr<platform::Beeper> beeper);
  ~TonePlayer();  // ends a tone in progress and joins
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // Queues one alarm's tones behind those still playing; returns at once. A tone that fails
  // drops the rest of that alarm's tones, silently.
  void play(std::vector<platform::Tone> tones);

 private:
  void run(std::stop_token st);

  std::shared_ptr<platform::Beeper> beeper_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::vector<platform::Tone>> queue_;
  std::jthread thread_;  // started at the first alarm
};

// The program's beeper: the terminal bell, or the desktop's beep when the program has no
// terminal.
std::shared_ptr<platform::Beeper> app_beeper();

}  // namespace app
