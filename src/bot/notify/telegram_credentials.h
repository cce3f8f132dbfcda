#pragma once
// The notifier's bot token and chat id live in their own file, "telegram.json" in the data
// folder, never in "config.json". The file is written sealed for the current user
// (platform::protect_data); a plain JSON file from an earlier version is still read.
#include <optional>
#include <string>

namespace bot {

// When "telegram.json" exists, sets TELEGRAM_TOKEN and TELEGRAM_CHAT_ID from its "token" and
// "chat_id" (each empty when absent); a missing file leaves both as they are. A failure is
// logged as a warning and never raised; the token is never logged.
void load_telegram_credentials();

// Writes {"token", "chat_id"} sealed to "telegram.json" (temp file, then rename). Leaves the
// engine settings alone: the caller assigns them. A failure is logged as a warning and gives
// false; the old file then stays as it was.
bool save_telegram_credentials(const std::string& token, const std::string& chat_id);

struct TelegramCredentials {
  std::string token;
  std::string chat_id;
};
// What "telegram.json" holds, without touching the engine; nullopt when the file is missing
// or cannot be read.
std::optional<TelegramCredentials> read_telegram_credentials();

}  // namespace bot
