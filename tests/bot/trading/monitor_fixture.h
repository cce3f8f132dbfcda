#pragma once
// A paper account with a fake price source, a trade store, captured log and status lines, and
// helpers to open a short the way the engine does, for the monitor's tests.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/state_manager.h"
#include "bot/exchange/market.h"
#include "bot/paper/orders.h"
#include "bot/paper/price_cache.h"
#include "bot/trading/basket.h"
#include "bot/trading/monitor.h"
#include "bot/trading/order_route.h"
#include "bot/trading/trade_record.h"
#include "bot/trading/status_line.h"
#include "bot/paper/paper_fixture.h"
#include "common/clock.h"
#include "common/isotime.h"

namespace tradetest {

using common::json;
namespace fs = std::filesystem;

// Virtual time like FakeClock, with a hook that runs at every sleep before time moves on, so a
// test can change the world while a monitor waits.
class HookClock final : public common::Clock {
 public:
  explicit HookClock(time_point start) : now_(start) {}
  std::function<void(duration)> on_sleep;

  time_point now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  bool sleep_for(duration d, std::stop_token st = {}) override {
    if (st.stop_requested()) return false;
    if (on_sleep) on_sleep(d);
    std::lock_guard lk(mu_);
    if (d > duration::zero()) now_ += d;
    return true;
  }

 private:
  mutable std::mutex mu_;
  time_point now_;
};

class TradingTest : public papertest::PaperTest {
 protected:
  TradingTest() {
    bind_sizing();
    sm_ = std::make_shared<bot::StateManager>();
    bot::set_status_line_sink([this](const std::string& line) {
      std::lock_guard lk(status_mu_);
      status_.push_back(line);
    });
  }
  ~TradingTest() override {
    bot::monitor_threads().stop_and_join();
    bot::wait_for_auto_backups();
    bot::set_status_line_sink({});
    bot::E()._gui_stats_callback = std::function<void(const json&)>();
    bot::testing::route_orders({});
  }

  // The fake market's contract table also sizes orders: whole contracts, 0 below one.
  void bind_sizing() {
    bot::MarketOps ops = *bot::market_ops();
    ops.usdt_to_contracts = [this](const std::string& symbol, double usdt, double price) -> double {
      return market_.contracts_for(symbol, usdt, price);
    };
    bot::bind_market_ops(std::move(ops));
  }

  // Opens a paper short of `vol` contracts at `price` (contract size 1 unless set) and stores
  // the fifteen keys of an opened trade, then `overrides`. Returns the record.
  json open_trade(const std::string& symbol, double price, double vol, const json& overrides = json::object()) {
    market_.set_price(symbol, price);
    {
      std::lock_guard lk(market_.mu);
      if (!market_.contracts.count(symbol)) market_.contracts[symbol] = json{{"contract_size", 1.0}};
    }
    fresh_prices();
    json r = bot::place_order(symbol, vol, bot::kSideOpenShort);
    EXPECT_EQ(r.value("success", false), true) << r.dump();
    double margin = account()["trades"][symbol]["total_margin"].get<double>();
    const bot::Engine& e = bot::E();
    bot::OpenedTrade t;
    t.initial_margin = margin;
    t.initial_vol = vol;
    t.total_margin = margin;
    t.total_vol = vol;
    t.max_dca = e.MAX_DCA.get();
    t.use_advanced_dca = e.USE_ADVANCED_DCA.get();
    t.dca_levels = e.DCA_LEVELS.get();
    t.vwap_entry = price;
    t.order_id = r.value("data", "");
    t.gain_at_open = 95.5;
    t.funding_at_open = 0.01;
    json rec = bot::open_trade_record(t);
    for (auto it = overrides.begin(); it != overrides.end(); ++it) rec[it.key()] = it.value();
    sm_->upsert_trade(symbol, rec);
    return sm_->get_trade(symbol);
  }

  // Lets the paper account's price cache go stale, so the next read sees the fake market.
  void fresh_prices() { clock_->advance(std::chrono::milliseconds(static_cast<long>(bot::kPriceFreshSeconds * 1000) + 500)); }

  // A monitor of `symbol` after its start steps.
  std::unique_ptr<bot::BasketMonitor> started(const std::string& symbol) {
    auto m = std::make_unique<bot::BasketMonitor>(symbol, *sm_);
    m->start();
    return m;
  }

  // The values of one cycle as the monitor would read them.
  static bot::Cycle cycle(double unrealized, double realized = 0.0, double price = 1.0, double hold_vol = 20.0) {
    bot::Cycle c;
    c.position = json{{"symbol", "X"}, {"holdVol", hold_vol}};
    c.unrealized = unrealized;
    c.realized = realized;
    c.total_pnl = unrealized + realized;
    c.price = price;
    return c;
  }

  std::vector<std::string> status_lines() {
    std::lock_guard lk(status_mu_);
    return status_;
  }
  // Triggers of the backup runs made so far ("dca1_PEPE", ...), sorted.
  std::vector<std::string> backup_triggers() {
    bot::wait_for_auto_backups();
    std::vector<std::string> out;
    std::error_code ec;
    fs::path root = bot::E().AUTO_BACKUP_DIR;
    if (!fs::exists(root, ec)) return out;
    for (auto& day : fs::directory_iterator(root))
      if (day.is_directory())
        for (auto& run : fs::directory_iterator(day.path())) {
          std::string name = run.path().filename().string();
          auto cut = name.find('_');
          if (run.is_directory() && cut != std::string::npos) out.push_back(name.substr(cut + 1));
        }
    std::sort(out.begin(), out.end());
    return out;
  }
  double balance() { return account()["balance"].get<double>(); }
  fs::path tier_file() const { return data() / "tier_performance_history.json"; }
  double now() const { return common::to_epoch(clock_->now()); }

  std::shared_ptr<bot::StateManager> sm_;
  std::mutex status_mu_;
  std::vector<std::string> status_;
};

}  // namespace tradetest
