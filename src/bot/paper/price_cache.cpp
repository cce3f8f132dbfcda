#include "bot/paper/price_cache.h"

#include <cstdint>
#include <mutex>

#include "bot/core/engine.h"
#include "bot/exchange/market.h"
#include "common/clock.h"

namespace bot {

namespace {

using SnapshotPtr = std::shared_ptr<const PriceSnapshot>;

// This thread's copy of the published snapshot. While the publication count is unchanged
// the copy is current, so the fast path reads one atomic and takes no lock.
struct ThreadCopy {
  const Engine* engine = nullptr;
  std::uint64_t gen = 0;
  SnapshotPtr snap;
};
thread_local ThreadCopy t_copy;

SnapshotPtr current_snapshot(const Engine& e) {
  std::uint64_t gen = e._demo_prices_gen.load(std::memory_order_acquire);
  if (t_copy.engine == &e && t_copy.gen == gen && t_copy.snap) return t_copy.snap;
  // Read after the count: at worst a newer snapshot is kept under an older count, and the
  // next call simply copies again.
  t_copy = {&e, gen, e._demo_prices_cache.ptr()};
  return t_copy.snap;
}

void publish(Engine& e, PriceSnapshot snap) {
  e._demo_prices_cache = std::move(snap);
  e._demo_prices_gen.fetch_add(1, std::memory_order_release);
}

bool fresh(const SnapshotPtr& s, double now) { return !s->data.empty() && now - s->ts < kPriceFreshSeconds; }

std::shared_ptr<const PriceMap> map_of(SnapshotPtr s) {
  const PriceMap* m = &s->data;
  return std::shared_ptr<const PriceMap>(std::move(s), m);
}

}  // namespace

std::shared_ptr<const PriceMap> _demo_cached_prices() {
  Engine& e = E();
  SnapshotPtr snap = current_snapshot(e);
  if (fresh(snap, common::clock().epoch())) return map_of(std::move(snap));

  std::lock_guard lk(e._demo_prices_lock);
  snap = current_snapshot(e);
  if (fresh(snap, common::clock().epoch())) return map_of(std::move(snap));

  PriceMap fetched = get_current_prices();
  if (fetched.empty()) return map_of(std::move(snap));
  publish(e, PriceSnapshot{common::clock().epoch(), std::move(fetched)});
  return map_of(current_snapshot(e));
}

double price_of(const PriceMap& prices, const std::string& symbol) {
  auto it = prices.find(symbol);
  return it == prices.end() ? 0.0 : it->second;
}

}  // namespace bot
