#include "appcore/equity_cache.h"

#include "bot/core/engine.h"
#include "common/clock.h"
#include "common/data_file.h"

namespace appcore {

EquityHistoryCache::EquityHistoryCache(std::function<std::filesystem::path()> path)
    : path_(std::move(path)) {}

EquityList EquityHistoryCache::load(double max_age_sec) {
  std::lock_guard lk(mu_);
  const double now = common::clock().epoch();
  if (data_ && now - loaded_at_ < max_age_sec) return data_;
  try {
    auto r = common::read_json_file(path_());
    if (r.status == common::ReadStatus::ok && r.value.is_array()) {
      data_ = std::make_shared<const json>(std::move(r.value));
      loaded_at_ = now;
      return data_;
    }
  } catch (...) {
  }
  // No good read now: the last good list still serves, and the next call tries again.
  if (data_ && !data_->empty()) return data_;
  return std::make_shared<const json>(json::array());
}

EquityHistoryCache& eq_history_cache() {
  static EquityHistoryCache cache([] { return bot::E().EQUITY_HISTORY_FILE; });
  return cache;
}

EquityList _load_equity_history_cached(double max_age_sec) { return eq_history_cache().load(max_age_sec); }

}  // namespace appcore
