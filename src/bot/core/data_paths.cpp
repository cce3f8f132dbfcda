/*
 * Joins fixed names to one base folder to build the path table, and turns an exchange name that
 * comes from outside into a key file name. The lock file is the exception: the platform layer
 * gives its name.
 */
#include "bot/core/data_paths.h"

#include <string>

#include "platform/instance_lock.h"

namespace bot {

DataPaths data_paths(const std::filesystem::path& base) {
  DataPaths p;
  p.BASE_DIR = base;
  p.LOG_DIR = base / "logs";
  p.STATE_FILE = base / "state.json";
  p.BLACKLIST_FILE = base / "blacklist.json";
  p.TELEGRAM_FILE = base / "telegram.json";
  p.CREDENTIALS_FILE = base / "credentials.dat";
  p.MEXC_KEYS_FILE = base / "mexc_keys.json";
  p.AUTO_BACKUP_DIR = base / "_auto_backup";
  p.CRASH_LOG = base / "crash.log";
  p.DEMO_FILE = base / "demo_state.json";
  p.DEMO_BACKUP_DIR = base / "demo_backups";
  p.CONFIG_FILE = base / "config.json";
  p.PNL_HISTORY_FILE = base / "pnl_history.json";
  p.PNL_ARCHIVE_DIR = base / "pnl_archive";
  p.EQUITY_HISTORY_FILE = base / "equity_history.json";
  p.CASH_FLOW_FILE = base / "cash_flow_events.json";
  p.TIER_HISTORY_FILE = base / "tier_performance_history.json";
  p.LOCK_FILE = platform::lock_file_in(base);
  p.ONBOARDING_DONE_FILE = base / ".onboarding_done";
  return p;
}

std::filesystem::path broker_key_file(const std::filesystem::path& base, std::string_view broker) {
  std::string name;
  // Dropping separators is what keeps the result in the folder: "../okx" becomes "..okx". The
  // ASCII ranges are spelled out, so the locale has no say.
  for (char c : broker)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-')
      name += c;
  // The suffix keeps even ".." an ordinary file name, ".._keys.json"; an empty name gives
  // "_keys.json".
  return base / (name + "_keys.json");
}

}  // namespace bot
