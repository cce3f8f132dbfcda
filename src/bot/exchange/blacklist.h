#pragma once
// The persistent set of symbols the engine never trades: "blacklist.json" in the data
// folder, {"symbols": [sorted, unique]}. Read afresh at every use; it only grows.
#include <mutex>
#include <set>
#include <string>

namespace bot {

// The listed symbols; the empty set when the file is missing or cannot be read (the latter
// with a warning). Never throws.
std::set<std::string> load_blacklist();

// Adds the symbol and rewrites the file (temp file, then rename). An unreadable file is
// first moved aside as "blacklist.corrupt_<stamp>.json", so its entries are never lost
// silently. Never throws; failures are logged.
void add_to_blacklist(const std::string& symbol);

// The same for a user's request: a file that cannot be read is refused and left as it is.
// Returns the reason when the symbol could not be listed, an empty text when it is listed.
// Never throws.
std::string add_to_blacklist_checked(const std::string& symbol);

// Held by every read-change-write of the file in this process (add_to_blacklist takes it;
// any other writer, such as the scanner tab's action, must take it too). Re-entrant, so a
// holder may call add_to_blacklist.
std::recursive_mutex& blacklist_mutex();

}  // namespace bot
