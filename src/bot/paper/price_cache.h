#pragma once
// Live last prices for the paper exchange: one shared snapshot, fresh for 2.5 seconds, with
// at most one fetch in flight. Callers fetch prices before they open an account transaction.
// While one thread fetches, the others go on with the last snapshot; only a caller without
// any prices waits for the fetch, and its thread's stop token ends that wait.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bot/core/values.h"

namespace bot {

using PriceMap = std::map<std::string, double>;

inline constexpr double kPriceFreshSeconds = 2.5;

struct PriceSnapshot {
  double ts = 0.0;
  PriceMap data;
};

class PaperPrices {
 public:
  // The cached map itself (possibly empty), shared by all callers and never changed: a
  // refresh publishes a new map. Errors of the price source reach the caller.
  std::shared_ptr<const PriceMap> cached();
  // Epoch time of the published snapshot; 0 before the first fetch with prices.
  double fetched_at() const;

  // The last nonzero price seen per symbol, for a valuation whose fetch missed the symbol.
  void remember(const PriceMap& prices);
  double last_known(const std::string& symbol, double fallback) const;

 private:
  using SnapshotPtr = std::shared_ptr<const PriceSnapshot>;
  SnapshotPtr current() const;
  void publish(PriceSnapshot snap);

  Value<PriceSnapshot> cache_;
  // Counts publications of cache_, so readers can keep a copy per thread and take no lock
  // at all while nothing new was published.
  std::atomic<std::uint64_t> gen_{0};
  std::timed_mutex refresh_lock_;  // one fetch at a time
  Guarded<PriceMap> last_;
};

// The price cache of the loaded engine.
PaperPrices& paper_prices();

// paper_prices().cached().
std::shared_ptr<const PriceMap> _demo_cached_prices();

// The price of `symbol` in `prices`, 0 when absent.
double price_of(const PriceMap& prices, const std::string& symbol);

}  // namespace bot
