#pragma once
// One shared, cached read of "equity_history.json" for the views that refresh together:
// the file (up to 100000 snapshots) is parsed at most once per age limit.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "appcore/snapshot_list.h"

namespace appcore {

using EquityList = std::shared_ptr<const SnapshotList>;

class EquityHistoryCache {
 public:
  // `path` is asked for at each read (the data folder is known only after the engine load).
  explicit EquityHistoryCache(std::function<std::filesystem::path()> path);

  // The cached list while younger than `max_age_sec`, else a fresh read of the file (the same
  // list again, without a parse, while the file's size and time are unchanged). When the
  // file cannot be read as a list: the last good list when it is not empty, else a new empty
  // list. The returned list is shared; callers never change it.
  EquityList load(double max_age_sec = 20.0);

 private:
  std::function<std::filesystem::path()> path_;
  std::mutex mu_;
  EquityList data_;         // null before the first good read
  double loaded_at_ = 0.0;  // epoch seconds of that read
  // Size and time of the file that read came from: an unchanged file is not parsed again.
  std::uintmax_t size_ = 0;
  std::filesystem::file_time_type mtime_{};
};

// The window's cache of BASE_DIR / "equity_history.json".
EquityHistoryCache& eq_history_cache();
EquityList _load_equity_history_cached(double max_age_sec = 20.0);

}  // namespace appcore
