#include "appcore/equity_cache.h"

#include <optional>
#include <string>

#include "bot/core/engine.h"
#include "common/clock.h"
#include "common/data_file.h"

namespace appcore {

namespace {

// The snapshots of the file in their compact form, each taken in as it is read, with only the
// two keys the views read (`ts`, `equity`): the file is never a whole JSON document in memory.
// Nullopt when the file cannot be read as a JSON list.
std::optional<SnapshotList> read_snapshots(const std::filesystem::path& p) {
  const common::TextRead t = common::read_text_file(p);
  if (t.status != common::ReadStatus::ok) return std::nullopt;
  SnapshotList list;
  if (!common::parse_json_list_each(
          t.text, [](const std::string& key) { return key == "ts" || key == "equity"; },
          [&list](json&& rec) { list.push_back(rec); }))
    return std::nullopt;
  list.shrink_to_fit();
  return list;
}

}  // namespace

EquityHistoryCache::EquityHistoryCache(std::function<std::filesystem::path()> path)
    : path_(std::move(path)) {}

EquityList EquityHistoryCache::load(double max_age_sec) {
  std::lock_guard lk(mu_);
  const double now = common::clock().epoch();
  if (data_ && now - loaded_at_ < max_age_sec) return data_;
  try {
    const std::filesystem::path p = path_();
    std::error_code e1, e2;
    const auto size = std::filesystem::file_size(p, e1);
    const auto mtime = std::filesystem::last_write_time(p, e2);
    const bool stamped = !e1 && !e2;
    if (data_ && stamped && size == size_ && mtime == mtime_) {
      loaded_at_ = now;
      return data_;
    }
    auto r = read_snapshots(p);
    if (r) {
      data_ = std::make_shared<const SnapshotList>(std::move(*r));
      loaded_at_ = now;
      size_ = stamped ? size : 0;
      mtime_ = stamped ? mtime : std::filesystem::file_time_type{};
      return data_;
    }
  } catch (...) {
  }
  // No good read now: the last good list still serves, and the next call tries again.
  if (data_ && !data_->empty()) return data_;
  return std::make_shared<const SnapshotList>();
}

EquityHistoryCache& eq_history_cache() {
  static EquityHistoryCache cache([] { return bot::E().EQUITY_HISTORY_FILE; });
  return cache;
}

EquityList _load_equity_history_cached(double max_age_sec) { return eq_history_cache().load(max_age_sec); }

}  // namespace appcore
