#pragma once
// Dated copies of the important data files (the history with its archive folder) under
// "_auto_backup/<YYYY-MM-DD>/<HHMMSS>_<trigger>",
// made on a background thread at each important event, and the restore of "state.json"
// from the newest copy that still holds trades.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace bot {

// Asks for one backup run named after `trigger` and returns at once; the run happens on
// a thread of common::background_threads(). A failed run is one warning in the log file.
void auto_backup(const std::string& trigger);

// Waits until every backup run asked for so far has ended and joins their threads.
// Returns false when `timeout` passed first.
bool wait_for_auto_backups(std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Puts back the newest readable copy of "state.json" that holds "trades". Returns
// {"success", "source", "trades", "when"}. When a trade store of the file is alive, the
// copy becomes its document as well, so its next save keeps the restored trades.
common::json restore_state_from_backup();

// Restore candidates ("state.bak", "state.bak2", every "state.json" of the backup
// folders), newest modification time first; equal times keep that order.
std::vector<std::filesystem::path> _iter_state_backups();

// Modification time in epoch seconds; 0 when it cannot be read.
double _mt_safe(const std::filesystem::path& p);

// The trigger as a folder name: every character outside [A-Za-z0-9_.-] becomes "_".
std::string safe_trigger(const std::string& trigger);

}  // namespace bot
