/*
 * Sounds a tone through the Windows beep call or a bell character written to a terminal, with
 * system_beeper() choosing at compile time. Both block for the tone's length and report failure as
 * BeepError.
 */
#include "platform/beep.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/clock.h"
#include "common/threads.h"

namespace platform {

void TerminalBell::tone(const Tone& t) {
#if defined(_WIN32)
  (void)t;
  throw BeepError("no terminal bell on this system");
#else
  // O_NOCTTY keeps this open from making the terminal the process's controlling one.
  const int fd = ::open(terminal_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw BeepError("cannot open " + terminal_.string() + ": " + std::strerror(errno));
  const ssize_t n = ::write(fd, "\a", 1);
  // Saved first, since close() may overwrite errno before the message is built.
  const int err = errno;
  ::close(fd);
  if (n != 1) throw BeepError("cannot write to " + terminal_.string() + ": " + std::strerror(err));
  if (t.ms > 0) common::clock().sleep_for(std::chrono::milliseconds(t.ms), common::current_stop_token());
#endif
}

namespace {

#if defined(_WIN32)
class SystemBeep final : public Beeper {
 public:
  void tone(const Tone& t) override {
    if (!::Beep(static_cast<DWORD>(t.hz), static_cast<DWORD>(t.ms))) throw BeepError("Beep failed");
  }
};
#endif

}  // namespace

std::shared_ptr<Beeper> system_beeper() {
#if defined(_WIN32)
  return std::make_shared<SystemBeep>();
#else
  return std::make_shared<TerminalBell>();
#endif
}

}  // namespace platform
