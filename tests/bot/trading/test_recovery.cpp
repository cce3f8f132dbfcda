// Crash recovery against the paper account: orphans adopted with a rebuilt DCA count, open
// trades watched again (never twice), records of closed positions dropped, and a failed
// position read never taken for "no positions".
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/state_manager.h"
#include "bot/paper/paper_fixture.h"
#include "bot/trading/monitor.h"
#include "bot/trading/recovery.h"
#include "bot/trading/fake_monitors.h"
#include "common/isotime.h"

namespace {

using common::json;


class RecoveryTest : public papertest::PaperTest {
 protected:
  RecoveryTest() {
    bot::testing::set_monitor_starter(monitors_.starter());
    engine().MARGIN_PCT = 0.001;  // balance 1000 -> an order margin of 1.0
    engine().DCA_LEVELS = std::vector<bot::DcaLevel>{{10.0, 100.0}, {20.0, 100.0}};
    engine().TP_TIERS = std::vector<bot::TpTier>{{100.0, 50.0}, {200.0, 45.0}};
    sm_ = std::make_shared<bot::StateManager>();
    mark_ = logs_.lines().size();  // the store's own start line is not recovery's
  }
  ~RecoveryTest() override { bot::testing::set_monitor_starter({}); }

  // A paper short priced at its entry (no PnL), so the balance stays 1000.
  static json paper_trade(double entry, json vol, double margin) {
    return json{{"entry_price", entry}, {"total_vol", vol}, {"total_margin", margin}, {"leverage", 20}};
  }
  void set_paper(const json& trades) {
    set_account(json{{"balance", 1000.0}, {"trades", trades}});
    for (const auto& [symbol, t] : trades.items()) market_.set_price(symbol, t["entry_price"].get<double>());
  }
  std::vector<std::string> recovery_lines() const {
    auto all = logs_.lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }
  json record(const std::string& symbol) { return sm_->get_trade(symbol); }
  static json without_stamp(json r) {
    r.erase("updated_at");
    return r;
  }

  FakeMonitors monitors_;
  std::shared_ptr<bot::StateManager> sm_;
  size_t mark_ = 0;
};

TEST_F(RecoveryTest, OrphanIsAdoptedWithItsDcaCountRebuiltFromItsMargin) {
  set_paper(json{{"ORPH_USDT", paper_trade(2.0, 30, 3.0)}});

  bot::recover_from_crash(sm_);

  json expected = json::parse(R"({"initial_margin":1.0,"initial_vol":10,"total_margin":3.0,"total_vol":30.0,
      "dca_count":2,"max_dca":10,"use_advanced_dca":false,"dca_levels":[[10.0,100.0],[20.0,100.0]],
      "dca_multiplier":10.0,"tp_tiers":[[100.0,50.0],[200.0,45.0]],"vwap_entry":2.0,
      "order_id":"orphan_hersteld","opened_at":"","gain_at_open":0.0,"funding_at_open":0.0})");
  expected["opened_at"] = common::iso_local(clock_->now());
  EXPECT_EQ(without_stamp(record("ORPH_USDT")).dump(), expected.dump());

  EXPECT_EQ(recovery_lines(), (std::vector<std::string>{
                               "WARNING|[ORPH_USDT] ⚠️  Orphan position — adding to state | dca_count reconstructed: 2",
                               "INFO|[ORPH_USDT] ✅ Recovered | Entry: $2.000000 | Margin: $3.00 | DCA: 2/10",
                               "INFO|🔄 State found: 1 trade(s) — resuming monitoring...",
                               "INFO|[ORPH_USDT] 🔄 Resumed | Margin: $3.00 | VWAP: $2.000000",
                           }));
  EXPECT_EQ(monitors_.started, std::vector<std::string>{"ORPH_USDT"});
}

TEST_F(RecoveryTest, DcaCountRoundsHalvesToEvenAndNeverGoesBelowZero) {
  struct Case {
    double margin;        // the position's im; the order margin is 1.0
    long long dca_count;
    json initial_vol;     // of 30 contracts
  };
  const Case cases[] = {
      {2.5, 1, 15},      // 2.5 rounds to 2
      {3.5, 3, 8},       // 3.5 rounds to 4; 30 / 4 = 7.5 rounds to 8
      {0.4, 0, 30.0},    // below one order: no step, the whole (unrounded) volume
      {11.0, 10, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.margin);
    sm_->remove_trade("ORPH_USDT");
    set_paper(json{{"ORPH_USDT", paper_trade(2.0, 30, c.margin)}});
    bot::recover_from_crash(sm_);
    json r = record("ORPH_USDT");
    EXPECT_EQ(r["dca_count"], c.dca_count);
    EXPECT_EQ(r["initial_vol"].dump(), c.initial_vol.dump());
    EXPECT_EQ(r["total_margin"], c.margin);
  }
}

TEST_F(RecoveryTest, CrossMarginOrphanTakesNoFurtherDcaStep) {
  install_adapter(/*margin_committed=*/false);
  engine().USE_ADVANCED_DCA = true;
  engine().DCA_LEVELS = std::vector<bot::DcaLevel>(12, bot::DcaLevel{10.0, 100.0});
  set_paper(json{{"ORPH_USDT", paper_trade(2.0, 30, 3.0)}});

  bot::recover_from_crash(sm_);

  json r = record("ORPH_USDT");
  EXPECT_EQ(r["dca_count"], 12);  // the advanced grid's length, not MAX_DCA (10)
  EXPECT_EQ(r["max_dca"], 12);
  EXPECT_EQ(r["use_advanced_dca"], true);
  EXPECT_EQ(r["initial_vol"], 2);  // 30 / 13, to a whole contract
  EXPECT_TRUE(logs_.contains(
      "WARNING|[ORPH_USDT] ⚠️  Orphan position (cross-margin) — conservatief hersteld: dca_count = max (12), geen "
      "verdere DCA"));
}

TEST_F(RecoveryTest, PositionWithoutVolumeOrEntryIsLeftAlone) {
  set_paper(json{{"NOVOL_USDT", paper_trade(2.0, 0, 3.0)}, {"NOENTRY_USDT", paper_trade(0.0, 30, 3.0)}});

  bot::recover_from_crash(sm_);

  EXPECT_TRUE(sm_->get_trades().empty());
  EXPECT_TRUE(monitors_.started.empty());
  EXPECT_EQ(recovery_lines(), std::vector<std::string>{});
}

TEST_F(RecoveryTest, StoredTradeWhosePositionIsGoneIsRemovedAndLogged) {
  set_paper(json{{"OPEN_USDT", paper_trade(2.0, 10, 1.0)}, {"ORPH_USDT", paper_trade(1.0, 10, 1.0)}});
  sm_->upsert_trade("OPEN_USDT", json{{"total_margin", 1.0}, {"vwap_entry", 2.0}});
  sm_->upsert_trade("GONE_USDT", json{{"total_margin", 4.0}, {"vwap_entry", 0.5}});

  bot::recover_from_crash(sm_);

  json trades = sm_->get_trades();
  EXPECT_FALSE(trades.contains("GONE_USDT"));
  EXPECT_TRUE(trades.contains("OPEN_USDT"));
  EXPECT_TRUE(trades.contains("ORPH_USDT"));
  EXPECT_TRUE(logs_.contains("INFO|🔄 State found: 3 trade(s) — resuming monitoring..."));  // the orphan counts
  EXPECT_TRUE(logs_.contains("INFO|[GONE_USDT] ℹ️  No longer open on exchange — removed from state."));
  EXPECT_EQ(monitors_.started, (std::vector<std::string>{"OPEN_USDT", "ORPH_USDT"}));
  // The removal is on disk, not only in memory.
  EXPECT_FALSE(read_json(data() / "state.json")["trades"].contains("GONE_USDT"));
}

TEST_F(RecoveryTest, FailedPositionReadRemovesNothing) {
  set_paper(json{{"OPEN_USDT", paper_trade(2.0, 10, 1.0)}});
  sm_->upsert_trade("OPEN_USDT", json{{"total_margin", 1.0}, {"vwap_entry", 2.0}});
  market_.on_fetch = [] { throw std::runtime_error("price feed down"); };

  bot::recover_from_crash(sm_);

  EXPECT_TRUE(sm_->get_trades().contains("OPEN_USDT"));
  EXPECT_FALSE(logs_.contains("No longer open"));
  // The paper account is local: without prices the position is still listed and resumed.
  EXPECT_TRUE(logs_.contains("⚠️  Demo prijzen ophalen mislukt, laatst bekende prijzen gebruikt: price feed down"));
  EXPECT_TRUE(logs_.contains("INFO|[OPEN_USDT] 🔄 Resumed | Margin: $1.00"));
  EXPECT_EQ(monitors_.started, std::vector<std::string>{"OPEN_USDT"});
}

TEST_F(RecoveryTest, UnreadableAccountReachesTheCallerAndKeepsTheStore) {
  set_account(json{{"balance", 1000.0}, {"trades", json::array({1, 2})}});
  sm_->upsert_trade("OPEN_USDT", json{{"total_margin", 1.0}});

  EXPECT_THROW(bot::recover_from_crash(sm_), std::runtime_error);
  EXPECT_TRUE(sm_->get_trades().contains("OPEN_USDT"));
  EXPECT_TRUE(monitors_.started.empty());
}

TEST_F(RecoveryTest, ARunningMonitorIsNotStartedTwice) {
  set_paper(json{{"OPEN_USDT", paper_trade(2.0, 10, 1.0)}});
  sm_->upsert_trade("OPEN_USDT", json{{"total_margin", 1.0}, {"vwap_entry", 2.0}});

  bot::recover_from_crash(sm_);  // first Start
  bot::recover_from_crash(sm_);  // Stop and Start while the monitor still runs

  EXPECT_EQ(monitors_.started, std::vector<std::string>{"OPEN_USDT"});
  EXPECT_EQ(logs_.count("🔄 Resumed"), 1u);
  EXPECT_EQ(logs_.count("🔄 State found"), 2u);
}

// A crash after a DCA order reached the account but before the store's writes: the record's
// volume and entry are taken from the position, then the monitor's start rebuilds the step
// count and the margin, so the trade goes on with all four as filled.
TEST_F(RecoveryTest, AHalfWrittenDcaStepIsCompletedFromThePosition) {
  struct Case {
    const char* symbol;
    json stored;  // besides initial_margin 1.0, total_margin 1.0 and dca_count 0
  };
  const Case cases[] = {
      {"BEFORE_USDT", json{{"total_vol", 20}, {"vwap_entry", 1.0}}},         // neither write happened
      {"BETWEEN_USDT", json{{"total_vol", 20}, {"vwap_entry", 1.11111111}}},  // only the average was stored
  };
  json paper = json::object();
  // 20 contracts at 1.0, then a step of 16 at 1.25: 36 at 1.111111 with margin 1.0 + 1.0.
  for (const auto& c : cases) paper[c.symbol] = paper_trade(1.111111, 36, 2.0);
  set_paper(paper);
  for (const auto& c : cases) {
    json rec = c.stored;
    rec["initial_margin"] = 1.0;
    rec["total_margin"] = 1.0;
    rec["dca_count"] = 0;
    sm_->upsert_trade(c.symbol, rec);
  }

  bot::recover_from_crash(sm_);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    json r = record(c.symbol);
    EXPECT_EQ(r["total_vol"], 36);
    EXPECT_EQ(r["vwap_entry"], 1.111111);
    bot::BasketMonitor m(c.symbol, *sm_);
    m.start();
    EXPECT_EQ(m.basket().total_vol, 36.0);
    EXPECT_EQ(m.basket().vwap, 1.111111);
    EXPECT_EQ(m.basket().dca_count, 1);
    EXPECT_EQ(m.basket().total_margin, 2.0);
    EXPECT_EQ(record(c.symbol)["dca_count"], 1);
  }
  EXPECT_TRUE(logs_.contains(
      "WARNING|[BEFORE_USDT] 🔧 Volume gecorrigeerd: state 20.0 → positie 36.0 | VWAP: $1.000000 → $1.111111"));
  EXPECT_TRUE(logs_.contains("INFO|[BEFORE_USDT] 🔄 Resumed | Margin: $1.00 | VWAP: $1.111111"));
  EXPECT_EQ(monitors_.started, (std::vector<std::string>{"BEFORE_USDT", "BETWEEN_USDT"}));
}

// The account came back from a backup older than a DCA step: its contracts are gone, so the
// step is not counted as used either; a step whose contracts are there keeps its count.
TEST_F(RecoveryTest, AnAccountFromBeforeADcaStepTakesTheStepCountBackWithTheVolume) {
  struct Case {
    const char* symbol;
    json position_vol;
    double position_margin;
    int dca_after;
  };
  const Case cases[] = {
      {"LOST_USDT", 4, 1.0, 0},  // the step of 2 contracts (margin 1.0) is gone
      {"KEPT_USDT", 5, 2.0, 1},  // fewer contracts (a partial fill), the step's margin is there
  };
  json paper = json::object();
  for (const auto& c : cases) paper[c.symbol] = paper_trade(1.0, c.position_vol, c.position_margin);
  set_paper(paper);
  for (const auto& c : cases)
    sm_->upsert_trade(c.symbol, json{{"initial_margin", 1.0}, {"total_margin", 2.0}, {"total_vol", 6}, {"dca_count", 1},
                                     {"use_advanced_dca", true}, {"dca_levels", json::array({{10.0, 100.0}, {20.0, 100.0}})},
                                     {"max_dca", 2}, {"vwap_entry", 1.0}});

  bot::recover_from_crash(sm_);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    json r = record(c.symbol);
    EXPECT_EQ(r["total_vol"], c.position_vol);
    EXPECT_EQ(r["dca_count"], c.dca_after);
    EXPECT_EQ(r["total_margin"], c.position_margin);
    bot::BasketMonitor m(c.symbol, *sm_);
    m.start();
    EXPECT_EQ(m.basket().dca_count, c.dca_after) << "the monitor's own check agrees";
  }
  EXPECT_TRUE(logs_.contains("WARNING|[LOST_USDT] 🔧 DCA-stappen gecorrigeerd: state 1 → positie 0 | Margin: $2.00 → $1.00"));
  EXPECT_FALSE(logs_.contains("[KEPT_USDT] 🔧 DCA-stappen"));
}

TEST_F(RecoveryTest, AMatchingVolumeKeepsTheStoredEntryAndARunningMonitorsTradeIsLeftAlone) {
  // The scanned entry differs from the fill a little; that is no damage.
  set_paper(json{{"SAME_USDT", paper_trade(0.50001, 40, 1.0)}, {"RUN_USDT", paper_trade(1.111111, 36, 2.0)}});
  sm_->upsert_trade("SAME_USDT", json{{"total_margin", 1.0}, {"total_vol", 40}, {"vwap_entry", 0.5}});
  sm_->upsert_trade("RUN_USDT", json{{"total_margin", 1.0}, {"total_vol", 20}, {"vwap_entry", 1.0}});
  {
    std::lock_guard lk(monitors_.mu);
    monitors_.alive.insert("RUN_USDT");  // its monitor may be half-way through a step right now
  }
  const json before = sm_->get_trades();

  bot::recover_from_crash(sm_);

  json after = sm_->get_trades();
  for (const char* symbol : {"SAME_USDT", "RUN_USDT"}) {
    after[symbol].erase("updated_at");
    json b = before[symbol];
    b.erase("updated_at");
    EXPECT_EQ(after[symbol], b) << symbol;
  }
  EXPECT_FALSE(logs_.contains("Volume gecorrigeerd"));
}

TEST_F(RecoveryTest, APositionWhoseRecordCouldNotBeReadIsAdoptedAndWatched) {
  set_paper(json{{"NULL_USDT", paper_trade(2.0, 30, 3.0)}, {"LIST_USDT", paper_trade(1.0, 10, 1.0)}});
  sm_.reset();
  std::ofstream(data() / "state.json") << R"({"trades": {"NULL_USDT": null, "LIST_USDT": [1.0, 10]}})";
  sm_ = std::make_shared<bot::StateManager>();

  bot::recover_from_crash(sm_);

  for (const char* symbol : {"NULL_USDT", "LIST_USDT"}) {
    json r = record(symbol);
    ASSERT_TRUE(r.is_object()) << symbol;
    EXPECT_EQ(r["order_id"], "orphan_hersteld") << symbol;
    EXPECT_TRUE(logs_.contains(std::string("[") + symbol + "] ⚠️  Orphan position — adding to state")) << symbol;
  }
  EXPECT_EQ(record("NULL_USDT")["dca_count"], 2);
  EXPECT_EQ(monitors_.started, (std::vector<std::string>{"NULL_USDT", "LIST_USDT"}));
}

TEST_F(RecoveryTest, NothingStoredAndNothingOpenLogsNothing) {
  set_paper(json::object());
  bot::recover_from_crash(sm_);
  EXPECT_EQ(recovery_lines(), std::vector<std::string>{});
  EXPECT_TRUE(monitors_.started.empty());
}

}  // namespace
