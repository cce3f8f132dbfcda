/*
 * Sends status lines to standard output or to a replaceable sink shared by all threads.
 */
#include "bot/trading/status_line.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace bot {

namespace {
using Sink = std::function<void(const std::string&)>;

// Allocated once and not freed, so a monitor can still write while static objects are destroyed at
// exit.
std::mutex& sink_mu() {
  static auto* m = new std::mutex();
  return *m;
}
std::shared_ptr<const Sink>& sink() {
  static auto* s = new std::shared_ptr<const Sink>();
  return *s;
}
}  // namespace

void emit_status_line(const std::string& line) noexcept {
  try {
    std::shared_ptr<const Sink> s;
    {
      std::lock_guard lk(sink_mu());
      // Calling the copy after unlocking lets a sink emit or replace the sink without deadlock,
      // and keeps a replaced one alive until its call returns.
      s = sink();
    }
    if (s && *s) {
      (*s)(line);
      return;
    }
    // One write per line, so lines of several monitors never interleave.
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
  }
}

void set_status_line_sink(std::function<void(const std::string& line)> fn) {
  auto p = fn ? std::make_shared<const Sink>(std::move(fn)) : nullptr;
  std::lock_guard lk(sink_mu());
  sink() = std::move(p);
}

}  // namespace bot
