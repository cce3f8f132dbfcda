// The delisting guard against the paper account: blocks, blacklist, the close of an open
// trade on a delisting coin, and the loop on the background registry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "bot/exchange/contract_cache.h"
#include "bot/core/engine.h"
#include "bot/core/state_manager.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/market.h"
#include "bot/paper/paper_fixture.h"
#include "bot/trading/delisting_guard.h"
#include "bot/trading/order_route.h"
#include "common/threads.h"

namespace {

using bot::SymbolSet;
using common::json;

// The guard asks the market operations which coins are delisting, so the fixture swaps that one
// operation for a scripted answer. The tests fill in the answer, run a check and then compare the
// blocks, the blacklist, the paper account and the stored trades.
class DelistingGuardTest : public papertest::PaperTest {
 protected:
  DelistingGuardTest() {
    // Works on a copy, so the other market operations stay as the paper fixture bound them. The
    // change takes effect with bind_market_ops below.
    auto ops = *bot::market_ops();
    ops.get_delisted_symbols = [this] {
      // Counted before the possible throw, so a failing detection counts as a question asked too.
      ++detections_;
      if (detect_error_) throw std::runtime_error("detail list unreadable");
      // The guard can run on a background thread, so the two sets are shared under this mutex; the
      // counter and the error switch are atomic for the same reason.
      std::lock_guard lk(mu_);
      return std::make_pair(delisted_, api_locked_);
    };
    bot::bind_market_ops(ops);
    sm_ = std::make_shared<bot::StateManager>();
    // The expected block times are worked out from this starting point of the test clock.
    t0_ = clock_->epoch();
  }
  // Undoes the order route that a test may have set, so that its made-up answer does not reach the
  // tests that follow.
  ~DelistingGuardTest() override { bot::testing::route_orders({}); }

  // Sets what the next detection returns, in the same order as the pair: delisting coins first,
  // API-locked coins second.
  void report(SymbolSet delisted, SymbolSet api_locked) {
    std::lock_guard lk(mu_);
    delisted_ = std::move(delisted);
    api_locked_ = std::move(api_locked);
  }
  // A paper short of 10 contracts, margin 1.0 at entry 1.0, valued at `price`
  // (PnL = (1 - price) x 20).
  void open_paper(const json& prices) {
    // Each trade is stored twice, as a position in the paper account and as a record in the state
    // manager. The guard closes the first and removes the second, so tests can check them
    // separately.
    json trades = json::object();
    for (const auto& [symbol, price] : prices.items()) {
      trades[symbol] = json{{"entry_price", 1.0}, {"total_vol", 10}, {"total_margin", 1.0}, {"leverage", 20}};
      market_.set_price(symbol, price.get<double>());
      sm_->upsert_trade(symbol, json{{"total_margin", 1.0}, {"vwap_entry", 1.0}});
    }
    set_account(json{{"balance", 1000.0}, {"trades", trades}});
  }
  // Maps each symbol to the time its block ends, in epoch seconds.
  std::map<std::string, double> blocks() { return bot::contract_cache().blocks(); }
  json paper_trades() { return account()["trades"]; }

  std::shared_ptr<bot::StateManager> sm_;
  std::mutex mu_;
  SymbolSet delisted_, api_locked_;
  std::atomic<int> detections_{0};
  std::atomic<bool> detect_error_{false};
  double t0_ = 0.0;
};

TEST_F(DelistingGuardTest, DelistingTradeIsClosedRemovedAndBlacklisted) {
  open_paper(json{{"DEL_USDT", 0.95}, {"LOCK_USDT", 1.0}});
  // DEL_USDT is in both lists, to show that the 24 hours win over the shorter API block. NEW_USDT
  // has no open trade and must still be blocked and blacklisted.
  report({"DEL_USDT", "NEW_USDT"}, {"LOCK_USDT", "DEL_USDT"});

  bot::delisting_check(*sm_);

  // Delisting coins: 24 hours; API-locked: API_BLOCK_DURATION, unless blocked already.
  EXPECT_EQ(blocks(), (std::map<std::string, double>{
                          {"DEL_USDT", t0_ + 86400}, {"LOCK_USDT", t0_ + 3600}, {"NEW_USDT", t0_ + 86400}}));
  // The API-locked coin is missing here: its block is temporary, and it is not put on the
  // blacklist.
  EXPECT_EQ(bot::load_blacklist(), (std::set<std::string>{"DEL_USDT", "NEW_USDT"}));

  // The delisting short is closed at market with its PnL credited; the API-locked one stays.
  EXPECT_FALSE(paper_trades().contains("DEL_USDT"));
  EXPECT_TRUE(paper_trades().contains("LOCK_USDT"));
  // The PnL is (1 - 0.95) x 20 = 1.0 and is all that is added to the 1000; the margin is not paid
  // back on top.
  EXPECT_DOUBLE_EQ(account()["balance"].get<double>(), 1001.0);
  EXPECT_FALSE(sm_->get_trades().contains("DEL_USDT"));
  EXPECT_TRUE(sm_->get_trades().contains("LOCK_USDT"));

  EXPECT_TRUE(logs_.contains("WARNING|[DEL_USDT] 🚨 DELISTING — closing position immediately!"));
  EXPECT_TRUE(logs_.contains("INFO|[DEL_USDT] ✅ Closed (delisting) | PNL: +1.0000 USDT"));
  EXPECT_EQ(logs_.count("[LOCK_USDT] ⚠️  apiAllowed=False (bulk check) — temporarily blocked"), 1u);
  EXPECT_EQ(logs_.count("apiAllowed=False"), 1u);  // DEL_USDT keeps its 24-hour block
  EXPECT_EQ(logs_.count("[DEL_USDT] 🚫 Added to blacklist"), 2u);  // the check, then the close
}

TEST_F(DelistingGuardTest, LaterChecksKeepExistingBlocksAndWarnOnce) {
  report({"DEL_USDT"}, {"LOCK_USDT"});
  bot::delisting_check(*sm_);
  // If a check renewed existing blocks, DEL_USDT would now end at t0_ + 100 + 86400. The map
  // compared below shows that it still ends at the first check's time.
  clock_->advance(std::chrono::seconds(100));
  bot::delisting_check(*sm_);
  clock_->advance(std::chrono::seconds(4000));  // the lock's block has expired, its entry stays
  bot::delisting_check(*sm_);

  EXPECT_EQ(blocks(), (std::map<std::string, double>{{"DEL_USDT", t0_ + 86400}, {"LOCK_USDT", t0_ + 3600}}));
  // The expired entry still counts as known at 4100 seconds, so the lock brings no second warning.
  // The blacklist line does return on each of the three checks, although the list holds the coin
  // once.
  EXPECT_EQ(logs_.count("apiAllowed=False"), 1u);
  EXPECT_EQ(logs_.count("[DEL_USDT] 🚫 Added to blacklist"), 3u);
  EXPECT_EQ(bot::load_blacklist(), std::set<std::string>{"DEL_USDT"});
}

TEST_F(DelistingGuardTest, TradeWhosePositionIsGoneIsDroppedAfterTwoRechecks) {
  // The record exists but the account has no position, as after a close by the exchange itself.
  sm_->upsert_trade("DEL_USDT", json{{"total_margin", 1.0}});
  set_account(json{{"balance", 1000.0}, {"trades", json::object()}});
  report({"DEL_USDT"}, {});

  bot::delisting_check(*sm_);

  EXPECT_FALSE(sm_->get_trades().contains("DEL_USDT"));
  // The waiting is done on the test clock, which adds up the time slept. The re-checks keep one
  // incomplete reading from removing a trade that is still open.
  EXPECT_EQ(clock_->total_slept(), std::chrono::seconds(20));  // two re-checks 10 seconds apart
  EXPECT_TRUE(logs_.contains("WARNING|[DEL_USDT] ⚠️  Not found in open positions — re-verifying..."));
  EXPECT_TRUE(logs_.contains("INFO|[DEL_USDT] ℹ️  Confirmed: position already closed by the exchange"));
}

TEST_F(DelistingGuardTest, UnreadablePositionIsNeverTakenForClosed) {
  open_paper(json{{"DEL_USDT", 0.95}});
  // Set after the trade is in place. From here on no price can be fetched, so the position cannot
  // be valued, and a failed reading must not be confused with a position that is absent.
  market_.on_fetch = [] { throw std::runtime_error("price feed down"); };
  report({"DEL_USDT"}, {});

  bot::delisting_check(*sm_);

  EXPECT_TRUE(sm_->get_trades().contains("DEL_USDT"));
  EXPECT_TRUE(paper_trades().contains("DEL_USDT"));
  EXPECT_FALSE(logs_.contains("Confirmed: position already closed"));
  // Without a price the paper close is refused, as an exchange would refuse it.
  EXPECT_TRUE(logs_.contains("ERROR|[DEL_USDT] ❌ Close failed — close manually!"));
}

TEST_F(DelistingGuardTest, FailedCloseKeepsTheTradeForTheNextCheck) {
  open_paper(json{{"DEL_USDT", 0.95}});
  report({"DEL_USDT"}, {});
  // Answers each order with a refusal before it reaches the paper account. Removing the record
  // depends on a successful close, so both sides keep the trade and the next check can try again.
  bot::testing::route_orders([](const bot::OrderRequest&) {
    return json{{"success", false}, {"demo", true}, {"message", "geen koers"}};
  });

  bot::delisting_check(*sm_);

  EXPECT_TRUE(sm_->get_trades().contains("DEL_USDT"));
  EXPECT_TRUE(paper_trades().contains("DEL_USDT"));
  EXPECT_TRUE(logs_.contains("ERROR|[DEL_USDT] ❌ Close failed — close manually!"));
}

TEST_F(DelistingGuardTest, SwitchedOffGuardAsksNothing) {
  engine().DELISTING_ENABLED = false;
  report({"DEL_USDT"}, {"LOCK_USDT"});
  bot::delisting_check(*sm_);
  // The switch is tested before the detection, so a disabled guard costs no request and leaves no
  // block.
  EXPECT_EQ(detections_.load(), 0);
  EXPECT_TRUE(blocks().empty());
}

TEST_F(DelistingGuardTest, AFailingCheckIsLoggedAndContained) {
  // The error ends this one check and goes to the log. If it escaped, it would also break the loop
  // that runs the checks in the background.
  detect_error_ = true;
  EXPECT_NO_THROW(bot::delisting_check(*sm_));
  EXPECT_TRUE(logs_.contains("ERROR|⚠️  Delisting monitor error: detail list unreadable"));
}

TEST_F(DelistingGuardTest, GuardRunsOncePerProcessAndChecksAfterEachInterval) {
  engine().DELIST_CHECK_INTERVAL = 1800;
  std::atomic<double> first_check_at{0.0};
  // Replaces the fixture's scripted answer by one that records the time of the first check; it has
  // to be bound before the guard starts.
  auto ops = *bot::market_ops();
  ops.get_delisted_symbols = [&, this] {
    double expected = 0.0;
    // Stores the time only while the value is still zero, so later checks leave it alone. The
    // expected value is set to zero on each call because a failed exchange overwrites it.
    first_check_at.compare_exchange_strong(expected, clock_->epoch());
    ++detections_;
    return std::make_pair(SymbolSet{}, SymbolSet{});
  };
  bot::bind_market_ops(ops);

  ASSERT_TRUE(bot::start_delisting_guard(sm_));
  EXPECT_FALSE(bot::start_delisting_guard(sm_));  // the running guard stands

  // The deadline runs on real time while the guard's intervals run on the test clock, so three
  // checks 1800 seconds apart pass quickly. If the loop hangs, the test fails after five seconds
  // instead of waiting forever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (detections_ < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The thread must be gone before the test ends, because the bound answer refers to a local
  // variable of this test.
  common::background_threads().stop_and_join();

  EXPECT_GE(detections_.load(), 3);
  EXPECT_EQ(first_check_at.load(), t0_ + 1800);  // the first check waits one interval
  // Counted before the restart below, so it also shows that the refused second start logged
  // nothing.
  EXPECT_EQ(logs_.count("🔍 Delisting monitor started"), 1u);
  EXPECT_TRUE(bot::start_delisting_guard(sm_));  // a stopped guard can be started again
  common::background_threads().stop_and_join();
}

}  // namespace
