// One paper short from open to close against the loopback exchange: the monitor thread sees the
// price fall to the first tier and pull back past its trail, closes, and the profit reaches the
// balance, "pnl_history.json" and "tier_performance_history.json" while the trade leaves
// "state.json".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/state_manager.h"
#include "bot/exchange/market.h"
#include "bot/paper/account_store.h"
#include "bot/paper/orders.h"
#include "bot/trading/monitor.h"
#include "bot/trading/status_line.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "common/json.h"
#include "fakes/fake_exchange.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using common::json;
using namespace std::chrono_literals;

constexpr const char* kSymbol = "NEBU_USDT";  // 10 coins a contract
constexpr const char* kTicker = "/api/v1/contract/ticker";

class TradeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    bot::E().BASE_URL = fx_.base_url();
    bot::bind_market_ops(bot::mexc_market_ops());
    bot::set_status_line_sink([](const std::string&) {});
    opened_ = common::to_epoch(clock_->now());
    // The market moves with the virtual time: flat, down 6 % (T1), then back to 2.4 % down.
    fx_.route("GET", kTicker, [this](const fakes::Request&) {
      double t = common::to_epoch(common::clock().now()) - opened_;
      double price = t < 20 ? 0.04713 : (t < 50 ? 0.0443 : 0.0460);
      json body = fakes::FakeExchange::fixture_json("mexc/api_v1_contract_ticker.json");
      for (auto& ticker : body["data"])
        if (ticker["symbol"] == kSymbol) ticker["lastPrice"] = price;
      return fakes::Reply::json_body(body);
    });
  }
  void TearDown() override {
    bot::monitor_threads().stop_and_join();
    bot::wait_for_auto_backups();
    bot::set_status_line_sink({});
  }

  // Opens the short the way the scan does and hands it to a monitor.
  void open_short() {
    const bot::Engine& e = bot::E();
    double margin = 1000.0 * e.MARGIN_PCT.get();
    double vol = bot::usdt_to_contracts(kSymbol, margin * e.LEVERAGE.get(), 0.04713);
    ASSERT_EQ(vol, 42.0);
    json r = bot::place_order(kSymbol, vol, bot::kSideOpenShort);
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    double booked_margin = bot::paper_account().snapshot()["trades"][kSymbol]["total_margin"].get<double>();

    json levels = json::array();
    for (auto& l : e.DCA_LEVELS.get()) levels.push_back(json::array({l.trigger, l.size}));
    json tiers = json::array();
    for (auto& t : e.TP_TIERS.get()) tiers.push_back(json::array({t.activation, t.trail}));
    sm_->upsert_trade(kSymbol, json{{"initial_margin", booked_margin},
                                    {"initial_vol", common::volume_json(vol)},
                                    {"total_margin", booked_margin},
                                    {"total_vol", common::volume_json(vol)},
                                    {"dca_count", 0},
                                    {"max_dca", e.MAX_DCA.get()},
                                    {"use_advanced_dca", e.USE_ADVANCED_DCA.get()},
                                    {"dca_levels", levels},
                                    {"dca_multiplier", e.DCA_MULTIPLIER.get()},
                                    {"tp_tiers", tiers},
                                    {"vwap_entry", 0.04713},
                                    {"order_id", r["data"]},
                                    {"opened_at", common::iso_local(clock_->now())},
                                    {"gain_at_open", 127.34},
                                    {"funding_at_open", 0.05}});
    ASSERT_TRUE(bot::start_monitor(kSymbol, sm_));
  }

  static json read(const fs::path& p) {
    auto r = common::read_json_file(p);
    EXPECT_EQ(r.status, common::ReadStatus::ok) << p;
    return r.value;
  }

  support::EngineEnv env_;
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped_{clock_};
  support::LogCapture logs_;
  fakes::FakeExchange fx_;
  std::shared_ptr<bot::StateManager> sm_ = std::make_shared<bot::StateManager>();
  double opened_ = 0.0;
};

TEST_F(TradeEndToEnd, AShortFallsToTheFirstTierPullsBackAndClosesWithItsProfitBooked) {
  open_short();
  // The monitor lives in virtual time; in real time it needs a few milliseconds.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (bot::monitor_alive(kSymbol) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_FALSE(bot::monitor_alive(kSymbol)) << "the monitor did not end";

  // The steps, in order.
  std::vector<std::string> expected = {
      "INFO|[NEBU_USDT] 📊 Monitor started | Margin: $0.99 | Grid: -$9.90",
      "INFO|[NEBU_USDT] 🎯 New tier reached: T1 | Activatie: +100% | Trail: 50% | Unrealized: +1.1886 USDT",
      "INFO|[NEBU_USDT] 🎯 TRAILING STOP ACTIVE | Profit: +120.1% | Tier: activation 100% | Trail: 50%",
      "INFO|[NEBU_USDT] ✅ TRAILING STOP CLOSE | Tier: 50% | Pullback: 60.1% | PNL: +0.4746 | Buffer: $0.198 | "
      "Vol: 42.0",
      "INFO|[NEBU_USDT] 📄 DEMO GESLOTEN | PNL: +0.4746 | Balance: $1000.47",
      "INFO|[NEBU_USDT] ✅ CLOSED | Order: DEMO-NEBU_USDT-42 | Profit: +0.4746 USDT",
  };
  std::vector<std::string> seen;
  for (auto& line : logs_.lines())
    for (auto& want : expected)
      if (line == want) seen.push_back(line);
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(logs_.contains("Monitor error"));
  EXPECT_GE(fx_.count(kTicker), 4u);  // prices came from the exchange, cycle by cycle

  // The balance, the P&L history and the tier history carry the same profit.
  const fs::path data = env_.data();
  EXPECT_EQ(bot::paper_account().snapshot()["balance"], 1000.4746);
  EXPECT_EQ(read(data / "demo_state.json")["trades"], json::object());
  json pnl = read(data / "pnl_history.json")["trades"];
  ASSERT_EQ(pnl.size(), 1u);
  EXPECT_EQ(pnl[0]["symbol"], kSymbol);
  EXPECT_EQ(pnl[0]["pnl"], 0.4746);
  EXPECT_EQ(pnl[0]["source"], "demo");

  json tiers = read(data / "tier_performance_history.json");
  ASSERT_EQ(tiers.size(), 1u);
  json expected_tier = json::object();
  expected_tier["symbol"] = kSymbol;
  expected_tier["closed_at"] = common::iso_utc(common::from_epoch(opened_ + 65));  // 4 cycles, then 5 s
  expected_tier["order_id"] = "DEMO-NEBU_USDT-42";
  expected_tier["peak_pnl"] = 1.1886;
  expected_tier["final_pnl"] = 0.4746;
  expected_tier["gegeven_terug_pct"] = 60.07;
  expected_tier["tier_bereikt"] = 1;
  expected_tier["trail_pct"] = 50.0;
  expected_tier["margin"] = 0.9897;
  expected_tier["dca_count"] = 0;
  EXPECT_EQ(tiers[0].dump(), expected_tier.dump());

  // The trade has left the store and its file, and a backup marks the close.
  EXPECT_TRUE(sm_->get_trades().empty());
  EXPECT_EQ(read(data / "state.json")["trades"], json::object());
  bot::wait_for_auto_backups();
  bool backed_up = false;
  for (auto& day : fs::directory_iterator(bot::E().AUTO_BACKUP_DIR))
    for (auto& run : fs::directory_iterator(day.path()))
      if (run.path().filename().string().ends_with("_trade_close_NEBU")) backed_up = true;
  EXPECT_TRUE(backed_up);
}

}  // namespace
