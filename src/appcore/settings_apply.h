#pragma once
// Pushes a config dict into the running engine. The engine reads its settings at each use,
// so new values take effect at the next scan, monitor cycle or notification.
#include <stdexcept>
#include <string>
#include <utility>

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
// settings absent from it get their defaults. A malformed value of a checked key (leverage,
// margin_pct, tp_tiers, the safe-mode numbers) stops the apply at that step: an error line
// names the key and the settings that were not applied, and ConfigApplyError is thrown.
// Earlier steps keep their new values.
void _config_apply(const common::json& cfg);

}  // namespace appcore
