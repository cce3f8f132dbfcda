#pragma once
// Pushes a config dict into the running engine. The engine reads its settings at each use,
// so new values take effect at the next scan, monitor cycle or notification.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace appcore {

// A step of the apply that could not be performed; `key()` names the config key.
class ConfigApplyError : public std::runtime_error {
 public:
  ConfigApplyError(std::string key, std::string reason)
      : std::runtime_error(key.empty() ? reason : key + ": " + reason),
        key_(std::move(key)),
        reason_(std::move(reason)) {}
  const std::string& key() const { return key_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string key_;
  std::string reason_;
};

// Assigns the engine's settings from `cfg` step by step (leverage and margin capped, safe-mode
// thresholds clamped, DCA levels and TP tiers parsed) and reloads the Telegram credentials.
// Trading settings absent from `cfg` keep their value; notification, safe-mode and volume-filter
// settings absent from it get their defaults. A value of the wrong kind is not applied: the key
// is taken as absent, a log line names it, and every other key is still applied. Returns the
// keys not applied, in the order of the steps. Throws ConfigApplyError when `cfg` is no object.
std::vector<std::string> _config_apply(const common::json& cfg);

}  // namespace appcore
