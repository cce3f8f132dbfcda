/*
 * Gives a test its own folder, an engine loaded from that folder and a record of what the engine
 * logs. The environment must name the folder before the engine is reloaded, so the order in the
 * EngineEnv constructor matters. LogCapture and EngineEnv both leave an empty log function behind,
 * not the one that was set before them.
 */
#include "support/temp_env.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "bot/core/engine.h"
#include "bot/engine_load.h"
#include "bot/core/log.h"
#include "brokers/factory.h"

namespace support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "halvo-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  path_ = p ? fs::path(p) : fs::temp_directory_path() / ("halvo-test-" + std::to_string(::getpid()));
  // Needed for the fallback name; a folder made by mkdtemp already exists and is left as it is.
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

EngineEnv::EngineEnv() {
  ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
  ::setenv("HOME", tmp_.path().c_str(), 1);
  ::setenv("HALVO_PROTECT_KEY_FILE", (tmp_.path() / "keys" / "user.key").c_str(), 1);
  brokers::register_adapters();  // as the programs do, so EXCHANGE is a real adapter
  bot::testing::reload_engine();
}

EngineEnv::~EngineEnv() { bot::set_log_function({}); }

fs::path EngineEnv::data() const { return tmp_.path() / "Brindeck" / "Halvo Demo"; }

struct LogCapture::State {
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : st_(std::make_shared<State>()) {
  // The callback shares ownership of the state, so a log call still running on another thread does
  // not outlive it.
  auto st = st_;
  bot::set_log_function([st](std::string_view msg, std::string_view level) {
    bot::logger().write(level, msg);
    std::lock_guard lk(st->mu);
    st->lines.push_back(std::string(bot::level_name(bot::parse_level(level))) + "|" + std::string(msg));
  });
}

LogCapture::~LogCapture() { bot::set_log_function({}); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lk(st_->mu);
  return st_->lines;
}

bool LogCapture::contains(const std::string& fragment) const { return count(fragment) > 0; }

// Counts matching lines, so a fragment found twice in one line adds 1.
size_t LogCapture::count(const std::string& fragment) const {
  std::lock_guard lk(st_->mu);
  size_t n = 0;
  for (auto& l : st_->lines)
    if (l.find(fragment) != std::string::npos) ++n;
  return n;
}

}  // namespace support
