/*
 * Hands batches of tones to one worker thread through a mutex-guarded queue, and supplies the
 * beeper that sounds them. play() adds a batch and wakes run(), which takes it out under the lock
 * but sounds it with the lock released, so further batches can be queued meanwhile. The beeper
 * from app_beeper() tries the system's bell for each tone and turns to the desktop's beep on a
 * BeepError.
 */
#include "app/alarm_sound.h"

#include <chrono>

#include <QApplication>

#include "common/clock.h"
#include "common/threads.h"

namespace app {

TonePlayer::TonePlayer(std::shared_ptr<platform::Beeper> beeper) : beeper_(std::move(beeper)) {}

TonePlayer::~TonePlayer() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void TonePlayer::play(std::vector<platform::Tone> tones) {
  if (!beeper_ || tones.empty()) return;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(tones));
  }
  // mu_ does not cover thread_, so calls to play() must not overlap.
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { run(st); });
  cv_.notify_one();
}

void TonePlayer::run(std::stop_token st) {
  common::run_guarded("alarm tones", [&] {
    common::StopScope scope(st);
    for (;;) {
      std::vector<platform::Tone> tones;
      {
        std::unique_lock lock(mu_);
        // With batches still queued, a stop makes this return true; the check before each tone
        // then ends the thread, dropping them.
        if (!cv_.wait(lock, st, [&] { return !queue_.empty(); })) return;
        tones = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        for (const auto& t : tones) {
          if (st.stop_requested()) return;
          beeper_->tone(t);
        }
      } catch (...) {
        // No sound this time; the alarm's log line and box have their own road.
      }
    }
  });
}

namespace {

// Rings the desktop's beep on the window's thread, then holds the tone's length here.
class DesktopBeep final : public platform::Beeper {
 public:
  void tone(const platform::Tone& t) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) throw platform::BeepError("no application");
    QMetaObject::invokeMethod(app, [] { QApplication::beep(); }, Qt::QueuedConnection);
    // The queued beep returns at once, so without this wait successive tones would run together.
    if (t.ms > 0) common::clock().sleep_for(std::chrono::milliseconds(t.ms), common::current_stop_token());
  }
};

class BellOrDesktop final : public platform::Beeper {
 public:
  void tone(const platform::Tone& t) override {
    try {
      bell_->tone(t);
    } catch (const platform::BeepError&) {
      desktop_.tone(t);
    }
  }

 private:
  std::shared_ptr<platform::Beeper> bell_ = platform::system_beeper();
  DesktopBeep desktop_;
};

}  // namespace

std::shared_ptr<platform::Beeper> app_beeper() { return std::make_shared<BellOrDesktop>(); }

}  // namespace app
