/*
 * Sends log lines to the console and the log file, and turns uncaught errors into crash records.
 * log() calls the replacement function if one is set, else console_log(), which prints and then
 * passes the text to the Logger. The terminate handler and the thread reporter meet in
 * handle_crash(), which calls the set handler or falls back to log_crash(). Failures inside log()
 * and log_crash() are swallowed, so reporting a problem does not raise another.
 */
#include "bot/core/log.h"

#include <cstdlib>
#include <exception>
#include <execinfo.h>
#include <stdexcept>
#include <unistd.h>

#include "bot/core/engine.h"
#include "bot/core/values.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/threads.h"

namespace bot {

// Matches only the spellings listed, so "Warning" reads as info.
Level parse_level(std::string_view name) {
  if (name == "warning" || name == "WARNING" || name == "warn") return Level::warning;
  if (name == "error" || name == "ERROR") return Level::error;
  if (name == "debug" || name == "DEBUG") return Level::debug;
  return Level::info;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

Logger& Logger::instance() {
  static Logger* l = new Logger();  // lives until exit so late log lines never hit a dead object
  return *l;
}

Logger& logger() { return Logger::instance(); }

void Logger::open(const std::filesystem::path& file) {
  // Opened before the lock is taken and the old sink closed, so a failure leaves the current log
  // file in use.
  std::FILE* f = std::fopen(file.c_str(), "ab");
  if (!f) throw std::runtime_error("cannot open log file " + file.string());
  std::lock_guard lk(mu_);
  if (f_) std::fclose(f_);
  f_ = f;
  path_ = file;
}

void Logger::close() {
  std::lock_guard lk(mu_);
  if (f_) std::fclose(f_);
  // Later writes return quietly until the next open(); path_ stays, so file() still names the last
  // sink.
  f_ = nullptr;
}

std::filesystem::path Logger::file() const {
  std::lock_guard lk(mu_);
  return path_;
}

void Logger::write(Level level, std::string_view msg) {
  if (level < Level::info) return;
  try {
    std::string line = common::format_local(common::clock().now(), "%Y-%m-%d %H:%M:%S");
    line += " | ";
    line += level_name(level);
    line += " | ";
    line.append(msg);
    line += '\n';
    // The line is built before locking; the lock covers write and flush, so lines of different
    // threads do not mix.
    std::lock_guard lk(mu_);
    if (!f_) return;
    std::fwrite(line.data(), 1, line.size(), f_);
    // Flushing each line keeps it out of the stdio buffer, whose content an abort could lose.
    std::fflush(f_);
  } catch (...) {
  }
}

namespace {
Value<LogFn>& log_fn() {
  static Value<LogFn>* v = new Value<LogFn>();
  return *v;
}
Value<std::function<void(const std::string&)>>& crash_fn() {
  static auto* v = new Value<std::function<void(const std::string&)>>();
  return *v;
}
}  // namespace

void console_log(std::string_view msg, std::string_view level) {
  std::string line = "  ";
  line.append(msg);
  line += '\n';
  // A closed or missing standard output must not matter.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // The threshold applies only from here on: a "debug" message is printed above but dropped by the
  // logger.
  logger().write(level, msg);
}

void log(std::string_view msg, std::string_view level) {
  try {
    auto fn = log_fn().ptr();
    if (*fn) {
      (*fn)(msg, level);
    } else {
      console_log(msg, level);
    }
  } catch (...) {
  }
}

void set_log_function(LogFn fn) { log_fn().set(std::move(fn)); }

std::string crash_record(std::string_view report) {
  std::string rec = "\n" + std::string(60, '=') + "\n";
  auto now = common::clock().now();
  std::string stamp = common::format_local(now, "%Y-%m-%d %H:%M:%S");
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  // The remainder keeps the sign of a time before the epoch; -250000 becomes 750000, within 0 to
  // 999999.
  if (us < 0) us += 1000000;
  if (us != 0) {
    char buf[16];
    // Six padded digits keep the fraction's value: 1500 microseconds print as ".001500".
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
    stamp += buf;
  }
  rec += stamp + "\n";
  rec.append(report);
  if (rec.empty() || rec.back() != '\n') rec += '\n';
  rec += '\n';
  return rec;
}

void log_crash(std::string_view report) {
  try {
    // Without an engine there is no crash log path and E() would throw, so the report is dropped.
    if (!engine_loaded()) return;
    std::string rec = crash_record(report);
    std::FILE* f = std::fopen(E().CRASH_LOG.c_str(), "ab");
    if (!f) return;
    std::fwrite(rec.data(), 1, rec.size(), f);
    std::fclose(f);
  } catch (...) {
  }
}

void set_crash_handler(std::function<void(const std::string& report)> fn) { crash_fn().set(std::move(fn)); }

namespace {
void handle_crash(const std::string& report) {
  auto fn = crash_fn().ptr();
  if (*fn) {
    (*fn)(report);
  } else {
    log_crash(report);
  }
}

std::string call_chain() {
  // Chains deeper than 48 frames are cut off at the outer end.
  void* frames[48];
  int n = ::backtrace(frames, 48);
  char** names = ::backtrace_symbols(frames, n);
  std::string out = "Call chain (most recent call first):\n";
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += names ? names[i] : "?";
    out += '\n';
  }
  // The names share one allocated block, so a single free releases them; it also accepts the null
  // of a failed lookup.
  std::free(names);
  return out;
}

[[noreturn]] void on_terminate() {
  std::string report = "Traceback: uncaught error\n";
  // Null when terminate was called with no exception in flight, for instance by destroying a
  // thread that is still joinable.
  if (auto e = std::current_exception()) {
    report = call_chain() + common::describe_exception(e) + "\n";
  } else {
    report = call_chain() + "std::terminate called without an active exception\n";
  }
  handle_crash(report);
  // A terminate handler may not return, so the process ends here once the report is handled.
  std::abort();
}
}  // namespace

void install_crash_hook() {
  std::set_terminate(on_terminate);
  common::set_crash_reporter([](const std::string& report) { handle_crash(report); });
}

}  // namespace bot
