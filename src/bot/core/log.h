#pragma once
// The engine log: `log` writes a console line and hands the text to the logger "didu_vud",
// whose file sink is the day's file "logs/<YYYY-MM-DD>.log" chosen at load. Uncaught errors
// are appended to "crash.log".
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace bot {

enum class Level { debug = 10, info = 20, warning = 30, error = 40 };
// "info", "warning", "error", "debug"; anything else reads as info.
Level parse_level(std::string_view name);
const char* level_name(Level l);  // "INFO", "WARNING", ...

// The process's logging root: one file sink, threshold info.
class Logger {
 public:
  static Logger& instance();
  // Opens (append) the sink file; the file is created even when nothing is logged.
  // Throws std::runtime_error when it cannot be opened.
  void open(const std::filesystem::path& file);
  void close();
  std::filesystem::path file() const;
  // Writes "<YYYY-MM-DD HH:MM:SS> | LEVEL | msg" as one unit. Records below info are dropped.
  // Never throws.
  void write(Level level, std::string_view msg);
  void write(std::string_view level, std::string_view msg) { write(parse_level(level), msg); }

 private:
  mutable std::mutex mu_;
  std::FILE* f_ = nullptr;
  std::filesystem::path path_;
};

// The logger named "didu_vud".
Logger& logger();

using LogFn = std::function<void(std::string_view msg, std::string_view level)>;

// The engine's log operation (level "info", "warning" or "error"). Never throws.
void log(std::string_view msg, std::string_view level = "info");
// Replaces `log` for the rest of the process (the window's worker routes lines to its views);
// an empty function restores the console form.
void set_log_function(LogFn fn);
// The console form: "  " + msg on standard output, then the logger.
void console_log(std::string_view msg, std::string_view level);

// One crash record: "\n" + 60 "=" + "\n" + local time (microseconds when not zero) + "\n"
// + report (ending in a line end) + "\n".
std::string crash_record(std::string_view report);
// Appends a crash record to the engine's crash log in one write; failures are ignored.
void log_crash(std::string_view report);
// Replaces what happens with an uncaught error (the window also shows a message box);
// an empty function restores log_crash.
void set_crash_handler(std::function<void(const std::string& report)> fn);
// Installs the terminate handler and the thread-entry reporter so every uncaught error
// reaches the crash handler.
void install_crash_hook();

}  // namespace bot
