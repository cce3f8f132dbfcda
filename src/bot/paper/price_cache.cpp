#include "bot/paper/price_cache.h"

#include <utility>

#include "bot/exchange/market.h"
#include "bot/paper/paper_exchange.h"
#include "common/clock.h"
#include "common/threads.h"

namespace bot {

namespace {

using SnapshotPtr = std::shared_ptr<const PriceSnapshot>;

// This thread's copy of the published snapshot. While the publication count is unchanged
// the copy is current, so the fast path reads one atomic and takes no lock.
struct ThreadCopy {
  const PaperPrices* owner = nullptr;
  std::uint64_t gen = 0;
  SnapshotPtr snap;
};
thread_local ThreadCopy t_copy;

bool fresh(const SnapshotPtr& s, double now) { return !s->data.empty() && now - s->ts < kPriceFreshSeconds; }

std::shared_ptr<const PriceMap> map_of(SnapshotPtr s) {
  const PriceMap* m = &s->data;
  return std::shared_ptr<const PriceMap>(std::move(s), m);
}

}  // namespace

PaperPrices::SnapshotPtr PaperPrices::current() const {
  std::uint64_t gen = gen_.load(std::memory_order_acquire);
  if (t_copy.owner == this && t_copy.gen == gen && t_copy.snap) return t_copy.snap;
  // Read after the count: at worst a newer snapshot is kept under an older count, and the
  // next call simply copies again.
  t_copy = {this, gen, cache_.ptr()};
  return t_copy.snap;
}

void PaperPrices::publish(PriceSnapshot snap) {
  cache_ = std::move(snap);
  gen_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const PriceMap> PaperPrices::cached() {
  SnapshotPtr snap = current();
  if (fresh(snap, common::clock().epoch())) return map_of(std::move(snap));

  {
    // Another thread may be fetching across a slow exchange: with prices in hand this one goes
    // on with them; with none it waits for that fetch, and its own stop ends the wait.
    std::unique_lock lk(refresh_mu_);
    if (fetching_) {
      if (!snap->data.empty()) return map_of(std::move(snap));
      // That fetch answers for this caller too, whatever it brought: asking again at once an
      // exchange that just did not answer would make every waiter wait its own timeout in turn.
      refresh_cv_.wait(lk, common::current_stop_token(), [this] { return !fetching_; });
      return map_of(current());
    }
    snap = current();
    if (fresh(snap, common::clock().epoch())) return map_of(std::move(snap));
    fetching_ = true;
  }
  // The fetch runs without the lock held; whatever way it ends, the next caller may fetch.
  struct Done {
    PaperPrices* self;
    ~Done() {
      std::lock_guard lk(self->refresh_mu_);
      self->fetching_ = false;
      self->refresh_cv_.notify_all();
    }
  } done{this};
  PriceMap fetched = get_current_prices();
  if (fetched.empty()) return map_of(std::move(snap));
  publish(PriceSnapshot{common::clock().epoch(), std::move(fetched)});
  return map_of(current());
}

double PaperPrices::fetched_at() const { return cache_.ptr()->ts; }

void PaperPrices::remember(const PriceMap& prices) {
  last_.with([&](PriceMap& last) {
    for (const auto& [sym, p] : prices)
      if (p != 0.0) last[sym] = p;
  });
}

double PaperPrices::last_known(const std::string& symbol, double fallback) const {
  return last_.with([&](const PriceMap& last) {
    auto it = last.find(symbol);
    return it != last.end() ? it->second : fallback;
  });
}

std::shared_ptr<const PriceMap> _demo_cached_prices() { return paper_prices().cached(); }

double price_of(const PriceMap& prices, const std::string& symbol) {
  auto it = prices.find(symbol);
  return it == prices.end() ? 0.0 : it->second;
}

}  // namespace bot
