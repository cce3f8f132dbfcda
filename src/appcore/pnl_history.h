#pragma once
// "pnl_history.json": every closed trade of the account (the PnL cache). The paper close
// appends to it; the window books manual closes and the adapter's closed positions, and keeps
// a copy for its views. Every writer holds the one writer lock from its load of the file to
// its replace, and changes the file's current content, never a copy loaded earlier.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bot/exchange/adapter.h"
#include "common/json.h"

namespace appcore {

using json = common::json;

std::filesystem::path pnl_cache_file();  // BASE_DIR / "pnl_history.json"

// Holds the file's writer lock for one read-modify-write. A thread that holds it may nest
// further holders (the save inside a sync, for example) without waiting on itself. Window
// code takes this, never the raw mutex: _pnl_cache_save under the raw mutex would wait on
// itself.
class PnlWriteLock {
 public:
  PnlWriteLock();
  ~PnlWriteLock();
  PnlWriteLock(const PnlWriteLock&) = delete;
  PnlWriteLock& operator=(const PnlWriteLock&) = delete;
  static bool held_by_this_thread();
};

// The whole history (archived records first, see bot/core/pnl_files.h), or a new map with an empty `trades` list and a null `last_sync` when
// the file is missing, unreadable or not an object.
json _pnl_cache_load();
// Replaces the file with `cache`, leaving out the archived records, which no save changes.
// Silent on failure (the old file then stays). A file that
// exists but cannot be read or parsed is moved aside first, with a warning. Takes the writer
// lock unless this thread holds it already.
void _pnl_cache_save(const json& cache);
// Books one close into `cache` (memory only). False when the id is known or excluded, or
// when the same trade was booked already: a same-symbol record at most 900 s away (every
// source but "okx_api"); a "mexc_api" close then takes over that record's id, pnl, time and
// source.
bool _pnl_cache_add(json& cache, const std::string& order_id, const std::string& symbol, double pnl,
                    const std::string& closed_at, const std::string& source = "mexc_api");
// Books into `cache` the file's records that `cache` lacks; the number appended. Saves nothing.
int _pnl_sync_from_mexc(json& cache);

// The adapter's recent closed positions (`limit` at most).
using ClosedPnlFetch = std::function<std::vector<brokers::ClosedPnlItem>(int limit)>;
// Books the active adapter's closed positions into `cache` as "okx_api" records stamped in
// local time, sets `last_sync` and saves; the number appended. 0 without saving when there is
// no adapter or it keeps no closed-trade history (has_closed_pnl() false). The caller holds a
// PnlWriteLock from the load of `cache` on.
int _pnl_sync_from_okx(json& cache);
int _pnl_sync_from_okx(json& cache, const ClosedPnlFetch& fetch);

struct PnlSummary {
  json daily_pnl = json::object();  // day key -> summed pnl, in order of first appearance
  double overall = 0.0;
  json trades_per_day = json::object();  // day key -> number of records
};
PnlSummary _pnl_calc(const json& cache);

// The window's writers, each one whole read-modify-write of the file under the lock.
struct PnlBooking {
  bool added = false;  // false: the close was booked already
  json cache;          // the file's content after the booking: the window's new copy
};
// A manual close, stamped now in local time like every other booking; an empty id books as
// "MANUAL".
PnlBooking pnl_book_manual_close(const std::string& order_id, const std::string& symbol, double pnl);

struct PnlSyncResult {
  int added = 0;
  json cache;
};
// The refresh's exchange sync: loads the file under the lock and syncs that map.
PnlSyncResult pnl_refresh_from_exchange();
PnlSyncResult pnl_refresh_from_exchange(const ClosedPnlFetch& fetch);

}  // namespace appcore
