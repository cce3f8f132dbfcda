#pragma once
// The system's alarm sound: tones of a given pitch and length, played one at a time.
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace platform {

struct Tone {
  int hz = 0;
  int ms = 0;
  bool operator==(const Tone&) const = default;
};

// The facility could not sound (no terminal, no beep device).
class BeepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Beeper {
 public:
  virtual ~Beeper() = default;
  // Sounds one tone and returns when it has ended (or the calling thread's stop token asks to
  // stop). Throws BeepError when it cannot sound.
  virtual void tone(const Tone& t) = 0;
};

// Windows: the system beep at the tone's pitch. Elsewhere: the terminal bell of the process's
// controlling terminal, held for the tone's length (a bell has one pitch).
std::shared_ptr<Beeper> system_beeper();

// The terminal bell written to `terminal` (a character device such as "/dev/tty"), held for
// the tone's length on the active clock. Throws BeepError when `terminal` cannot be opened or
// written.
class TerminalBell final : public Beeper {
 public:
  explicit TerminalBell(std::filesystem::path terminal = "/dev/tty") : terminal_(std::move(terminal)) {}
  void tone(const Tone& t) override;

 private:
  std::filesystem::path terminal_;
};

}  // namespace platform
