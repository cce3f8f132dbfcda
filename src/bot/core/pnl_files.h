#pragma once
// The closed-trade history on disk: "pnl_history.json" holds the recent records, and the older
// ones move, a batch at a time, into archive files of the same format ("pnl_archive/
// pnl_history_000001.json", ...). An archive file is written once, when its batch moves, and
// never again, so a booking rewrites at most the recent part and one batch, however long the
// history grows. Readers see one history: the archived records, oldest file first, then the
// recent ones, de-duplicated by order id (a crash between a batch's archive write and the
// rewrite of "pnl_history.json" leaves the batch in both for a while).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <cstdint>
#include <system_error>
#include <vector>

#include "common/data_file.h"
#include "common/json.h"

namespace bot {

// The recent part keeps at least `recent_kept` records; once it holds `recent_kept` + `batch`,
// its oldest `batch` records move into a new archive file.
struct PnlArchiveLimits {
  std::size_t recent_kept = 1000;
  std::size_t batch = 1000;
};
PnlArchiveLimits pnl_archive_limits();
void set_pnl_archive_limits(PnlArchiveLimits limits);  // tests shrink them

// A record's order id as the history compares it: text, or an integer written out.
std::optional<std::string> pnl_record_id(const common::json& record);

// The archive files, oldest first.
std::vector<std::filesystem::path> pnl_archive_files();

// A set of order ids held as one text and an offset per id: a long history's archived ids
// cost little more than their characters.
class PnlIdSet {
 public:
  PnlIdSet() = default;
  explicit PnlIdSet(std::vector<std::string_view> ids);
  std::size_t count(std::string_view id) const;
  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  // Every id, sorted.
  std::vector<std::string_view> ids() const;

 private:
  std::string_view at(std::size_t i) const;
  std::string text_;                   // the ids, sorted, one after the other
  std::vector<std::uint32_t> starts_;  // where each begins, and the end
};

// The order ids of every archived record. Archive files are read again only when they change.
std::shared_ptr<const PnlIdSet> archived_pnl_ids();

// The whole history, read the way "pnl_history.json" alone used to be: status and error are
// those of that file, and a good file's `trades` are preceded by the archived records. With the
// file missing but records archived, the status is ok and the rest of the object is empty. An
// archive file that cannot be read is left out (and left alone on disk).
common::JsonRead read_pnl_history();

// The same history in its two parts: the archived records (de-duplicated as above) and
// "pnl_history.json" with only the records no archive file holds. When the archived records
// cannot precede the file's trades (see above), `archived` is empty.
struct PnlHistoryParts {
  common::json archived = common::json::array();
  common::JsonRead recent;
};
PnlHistoryParts read_pnl_history_parts();
// The recent part alone, as read_pnl_history_parts() gives it beside an archive that holds
// records and has not changed since. False when the archived records are then left out of the
// history.
bool read_recent_pnl_part(common::JsonRead& into);

// Brings back a lost or damaged "pnl_history.json": while the program runs from what this
// process last read or wrote of it, at a start from the newest automatic backup that holds a
// readable history. A damaged file is set aside first (its copy is kept), with a warning; the
// repair is logged. True when it wrote the file. Takes the writer lock; the _locked form is
// for a caller that holds it.
bool repair_pnl_history();
bool repair_pnl_history_locked();
// Forgets what this process read or wrote of the history (a new engine, a new data folder).
void forget_known_pnl_history();

// Replaces "pnl_history.json" with `history` (an object with a trades list), leaving out the
// records archived already: archived records are settled and no save changes them. When the
// recent part has grown past the limits, its oldest records move to new archive files first;
// a failed archive write only leaves them in the recent part. The caller holds
// pnl_history_writer_lock().
std::error_code write_pnl_history(const common::json& history);
// The same, moving the records of a history the caller gives up.
std::error_code write_pnl_history(common::json&& history);

}  // namespace bot
