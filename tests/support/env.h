#pragma once
// Environment variables for one test.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// The variables that point the program at another exchange or Telegram host.
inline constexpr const char* kHostVariables[] = {"HALVO_MEXC_BASE_URL", "HALVO_OKX_BASE_URL",
                                                 "HALVO_OKX_EEA_BASE_URL", "HALVO_KRAKEN_BASE_URL",
                                                 "HALVO_TELEGRAM_BASE_URL"};

// Sets or clears environment variables; every one touched gets its old value (or absence)
// back when the object goes, in reverse order.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Every exchange and the Telegram host at one base address (a loopback fake).
  void point_hosts_at(const std::string& url) {
    for (const char* v : kHostVariables) set(v, url);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace support
