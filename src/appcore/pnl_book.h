#pragma once
// The closed trades as every view reads them. "pnl_history.json" (with its archive) is read
// again only when one of its files changed, each record is read once, the same way for every
// view, and what each refresh needs from the whole history (the day maps, the overall sum, the
// recent trades) is worked out with it. One book is shared read-only by the window and its
// tabs; a change of the files makes a new book.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appcore/history_calendar.h"
#include "appcore/pnl_history.h"
#include "appcore/record_list.h"
#include "appcore/view_cell.h"
#include "common/json.h"

namespace appcore {

// Size and time of each file of the history; equal stamps mean an unchanged history.
struct HistoryStamp {
  struct File {
    std::string path;
    std::uintmax_t size = 0;
    long long mtime = 0;
    bool operator==(const File&) const = default;
  };
  std::vector<File> files;
  bool operator==(const HistoryStamp&) const = default;
};
HistoryStamp pnl_history_stamp();

struct PnlBook {
  PnlBook() = default;
  PnlBook(const PnlBook&) = delete;  // `records` points into this book's own parts
  PnlBook& operator=(const PnlBook&) = delete;

  // The history was read (a missing file reads as no trades): figures may be derived from it.
  bool read = false;
  HistoryStamp stamp;
  // The readable records of the archive files, each `pnl` a number; the books read while no
  // archive file changed share them (a close rewrites only the recent part). Null when every
  // record is in `cache`.
  std::shared_ptr<const json> archived;
  size_t archived_raw = 0;      // records of the archive files, readable or not
  size_t archived_skipped = 0;  // of those, left out
  std::string archived_first_id, archived_last_id;
  // The PnL cache (the recent part when `archived` is set) with the readable records only,
  // each `pnl` a number.
  json cache = json{{"trades", json::array()}, {"last_sync", nullptr}};
  size_t raw_count = 0;  // records in the files, readable or not
  size_t skipped = 0;    // records left out
  PnlSummary summary;    // _pnl_calc of every readable record
  DayMap daily;          // the same day maps, sorted
  CountMap counts;
  std::vector<std::array<ViewCell, 4>> recent;  // the dashboard's recent trades

  // Identities of the first and last record read, to tell an appended history.
  std::string first_id, last_id;

  // Every readable record in the history's order: the archived ones, then those of `cache`.
  const RecordList& trades() const { return records; }
  // The cache with every readable record (a copy).
  json whole_cache() const;

 private:
  friend struct PnlBookBuilder;
  RecordList records;
};
using PnlBookPtr = std::shared_ptr<const PnlBook>;

// The one reading of a closed trade record, in place: a `pnl` given as numeric text becomes
// that number, a missing `pnl` stays missing (it counts 0). False, with the reason in `why`,
// for a record no view can read: no object, a `closed_at` that is not text, a `pnl` that is
// null, not a number or not finite.
bool read_trade_record(json& rec, std::string* why = nullptr);

// A book of the cache `raw` (taken over). `previous`: the book before, whose reading is kept
// for the records `raw` still begins with, so only the new ones are read. `read`: whether
// `raw` is what the history holds. A record that cannot be read is left out with one warning.
PnlBookPtr make_pnl_book(json raw, bool read, const PnlBookPtr& previous = nullptr);

// The history's book: `previous` itself while no file of the history changed, else a new
// read. A history that cannot be read gives `previous`, or an unread empty book.
PnlBookPtr read_pnl_book(const PnlBookPtr& previous);

}  // namespace appcore
