#pragma once
// Every file and folder of the data folder, named in one place. The engine load fills its
// table from data_paths(); the window's start-up, which runs before the engine exists, asks
// the same function.
#include <filesystem>
#include <string_view>

namespace bot {

struct DataPaths {
  std::filesystem::path BASE_DIR, LOG_DIR, STATE_FILE, BLACKLIST_FILE, TELEGRAM_FILE, CREDENTIALS_FILE,
      MEXC_KEYS_FILE, AUTO_BACKUP_DIR, CRASH_LOG, DEMO_FILE, DEMO_BACKUP_DIR, CONFIG_FILE, PNL_HISTORY_FILE,
      PNL_ARCHIVE_DIR,  // the history's older records, in batches
      EQUITY_HISTORY_FILE, CASH_FLOW_FILE, TIER_HISTORY_FILE, LOCK_FILE,
      ONBOARDING_DONE_FILE;  // the first-run marker: only its existence counts
};

DataPaths data_paths(const std::filesystem::path& base);

// "<broker>_keys.json" in `base`, the key file of an exchange ("mexc", "okx", "kraken"). The
// name is outside text: anything but [A-Za-z0-9_.-] is left out, so it never leaves the folder.
std::filesystem::path broker_key_file(const std::filesystem::path& base, std::string_view broker);

}  // namespace bot
