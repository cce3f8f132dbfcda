#pragma once
// Plain advice for a failed Telegram test message.
#include <optional>
#include <string>

namespace appcore {

struct TelegramFailure {
  std::optional<int> http_status;  // set when the Bot API answered with a failure status
  std::string body;                // that answer's body
  std::string message;             // the error's own text
};

std::string friendly_telegram_error(const TelegramFailure& f);

}  // namespace appcore
