// The shared price snapshot: freshness window, single-flight refresh, failed fetches.
#include <atomic>
#include <barrier>
#include <stop_token>
#include <stdexcept>
#include <thread>

#include "bot/engine_load.h"
#include "bot/paper/price_cache.h"
#include "common/threads.h"
#include "paper_fixture.h"

namespace papertest {
namespace {

using namespace std::chrono_literals;

class PriceCache : public PaperTest {};

TEST_F(PriceCache, FreshForLessThanTwoAndAHalfSeconds) {
  market_.set_price("BTC_USDT", 50000.0);
  struct Case {
    std::chrono::milliseconds later;
    int fetches;
  };
  for (Case c : {Case{1000ms, 1}, Case{2499ms, 1}, Case{2500ms, 2}}) {
    SCOPED_TRACE(c.later.count());
    bot::testing::reload_engine();
    market_.bind();
    market_.price_fetches = 0;
    auto first = bot::_demo_cached_prices();
    clock_->advance(c.later);
    auto second = bot::_demo_cached_prices();
    EXPECT_EQ(market_.price_fetches.load(), c.fetches);
    EXPECT_EQ(first == second, c.fetches == 1);  // the very same map while fresh
    EXPECT_EQ(second->at("BTC_USDT"), 50000.0);
  }
}

TEST_F(PriceCache, TenThreadsOnAnEmptyCacheMakeOneRequest) {
  market_.set_price("BTC_USDT", 50000.0);
  // A slow exchange, so the other callers arrive while the fetch is in flight.
  market_.on_fetch = [] { std::this_thread::sleep_for(50ms); };
  std::barrier start(10);
  std::vector<std::shared_ptr<const bot::PriceMap>> got(10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = bot::_demo_cached_prices();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(market_.price_fetches.load(), 1);
  for (auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(got[0]->at("BTC_USDT"), 50000.0);
}

TEST_F(PriceCache, EmptyFetchAtFirstCallIsRetriedByTheNextCall) {
  auto first = bot::_demo_cached_prices();
  EXPECT_TRUE(first->empty());
  market_.set_price("ETH_USDT", 3000.0);
  auto second = bot::_demo_cached_prices();
  EXPECT_EQ(market_.price_fetches.load(), 2);
  EXPECT_EQ(second->at("ETH_USDT"), 3000.0);
}

TEST_F(PriceCache, EmptyFetchKeepsOldPricesAndOldTime) {
  market_.set_price("ETH_USDT", 3000.0);
  auto good = bot::_demo_cached_prices();
  double stamped = bot::paper_prices().fetched_at();
  clock_->advance(60s);
  {
    std::lock_guard lk(market_.mu);
    market_.prices.clear();
  }
  auto stale = bot::_demo_cached_prices();
  EXPECT_EQ(stale, good);
  EXPECT_EQ(bot::paper_prices().fetched_at(), stamped);
  bot::_demo_cached_prices();
  EXPECT_EQ(market_.price_fetches.load(), 3);  // no back-off after a failed fetch
}

TEST_F(PriceCache, FetchErrorReachesCallerAndReleasesTheLock) {
  market_.on_fetch = [] { throw std::runtime_error("exchange down"); };
  EXPECT_THROW(bot::_demo_cached_prices(), std::runtime_error);
  market_.on_fetch = nullptr;
  market_.set_price("ETH_USDT", 3000.0);
  EXPECT_EQ(bot::_demo_cached_prices()->at("ETH_USDT"), 3000.0);
}

// While one thread fetches across a hanging exchange, a caller without any prices ends its
// wait when its own stop is asked, and a caller holding prices goes on with them at once.
TEST_F(PriceCache, WaitersNeverHangOnAnotherThreadsFetch) {
  market_.set_price("BTC_USDT", 50000.0);
  std::atomic<int> in_fetch{0};
  std::atomic<bool> release{false};
  market_.on_fetch = [&] {
    ++in_fetch;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  auto held_fetch = [&](int nth) {
    std::thread t([] { bot::_demo_cached_prices(); });
    while (in_fetch < nth) std::this_thread::sleep_for(1ms);
    return t;
  };

  std::thread fetcher = held_fetch(1);
  std::stop_source stop;
  std::shared_ptr<const bot::PriceMap> none;
  std::thread waiter([&] {
    common::StopScope scope(stop.get_token());
    none = bot::_demo_cached_prices();
  });
  std::this_thread::sleep_for(100ms);
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->empty());
  release = true;
  fetcher.join();

  const auto first = bot::_demo_cached_prices();
  ASSERT_EQ(first->at("BTC_USDT"), 50000.0);
  clock_->advance(10s);
  release = false;
  fetcher = held_fetch(2);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(bot::_demo_cached_prices(), first);  // the last snapshot, not an empty map
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  release = true;
  fetcher.join();
  EXPECT_EQ(market_.price_fetches.load(), 2);
}

// A caller that waited for another thread's fetch takes what that fetch brought, even nothing:
// it does not ask the exchange again at once, so callers on a silent exchange wait one
// timeout, not one each in turn.
TEST_F(PriceCache, AWaiterTakesTheFetchItWaitedForEvenAFailedOne) {
  std::atomic<int> in_fetch{0};
  std::atomic<bool> release{false};
  market_.on_fetch = [&] {
    ++in_fetch;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  std::thread fetcher([] { bot::_demo_cached_prices(); });
  while (in_fetch < 1) std::this_thread::sleep_for(1ms);
  std::shared_ptr<const bot::PriceMap> got;
  std::thread waiter([&] { got = bot::_demo_cached_prices(); });
  std::this_thread::sleep_for(100ms);  // the waiter is waiting now
  release = true;                       // the exchange answers with no prices
  fetcher.join();
  waiter.join();
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(market_.price_fetches.load(), 1);
}

}  // namespace
}  // namespace papertest
