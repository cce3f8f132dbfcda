// Take-profit tiers and the trailing close: how the tier rises, when a pull-back closes, the
// break-even wait and the reset, the tier performance history, and what a failed close leaves.
#include <thread>

#include "bot/trading/dca.h"
#include "bot/trading/order_route.h"
#include "bot/trading/safe_mode.h"
#include "bot/trading/take_profit.h"
#include "monitor_fixture.h"

namespace tradetest {
namespace {

using bot::TpTier;

// Drives the take-profit functions on the basket of a started monitor, mostly with hand-made
// cycles whose profit figures are chosen to sit on or just beside a limit. A tier is first
// reached, then the peak is followed, then the close test decides, so the tests call follow_peak
// before trailing_close_test on the same cycle. State lives in the basket, the stored trade
// record, the paper account and the history files, and the checks compare these with each other
// and with the exact log lines. Engine settings and the log are shared by the cases of a test, so
// each case has its own symbol.
class TakeProfit : public TradingTest {
 protected:
  // A started monitor of a 20-contract short at 1.0 (margin 1.0) that trails at `tier`
  // with the given peak.
  std::unique_ptr<bot::BasketMonitor> trailing(const std::string& symbol, TpTier tier, double peak,
                                               double margin = 1.0) {
    // The trade has to be in the store before the monitor starts, because the start builds the
    // basket from that record.
    open_trade(symbol, 1.0, 20);
    auto m = started(symbol);
    // These writes reach the basket in memory only. The stored record still has no tier or peak,
    // so a test that checks the record after a reset has to store them itself first.
    bot::Basket& b = m->basket();
    b.total_margin = margin;
    b.peak_tier = tier;
    b.peak_pnl = peak;
    b.trailing_active = true;
    b.breakeven_triggered = true;
    return m;
  }

  // Lines of `symbol` that contain `fragment`.
  std::vector<std::string> lines_of(const std::string& symbol, const std::string& fragment) {
    // Matching the symbol with its brackets keeps the cases of one test apart in the shared log.
    // The lines come back whole and in the order logged, so a comparison with a list also proves
    // that nothing else matched.
    std::vector<std::string> out;
    for (auto& l : logs_.lines())
      if (l.find("[" + symbol + "]") != std::string::npos && l.find(fragment) != std::string::npos) out.push_back(l);
    return out;
  }
};

// Runs whole monitor cycles. A short of 20 contracts from 1.0 earns (1.0 - 0.95) * 20 = 1.0 at a
// price of 0.95, which is 100 % of the margin of 1.0 and just enough for the first tier.
TEST_F(TakeProfit, TierRisesWithTheProfitOnMarginAndTrailingStartsInTheSameCycle) {
  struct Case {
    const char* symbol;
    std::vector<double> prices;  // one per cycle; margin 1.0, leverage 20, entry 1.0
    std::vector<std::string> lines;
    // Zero-based, while the log counts from one: T1 is stored as 0 and T3 as 2. Null stands for no
    // tier reached.
    json peak_tier_idx;
  };
  // JUMP goes from 50 % to 350 % between two cycles. It lands on T3 directly, and the tiers it
  // skips leave no line. BELOW earns (1.0 - 0.9501) * 20 = 0.998 and stays under the first tier.
  const Case cases[] = {
      {"EXACT_USDT",
       {0.95},  // +100 % on margin
       {"INFO|[EXACT_USDT] 🎯 New tier reached: T1 | Activatie: +100% | Trail: 50% | Unrealized: +1.0000 USDT",
        "INFO|[EXACT_USDT] 🎯 TRAILING STOP ACTIVE | Profit: +100.0% | Tier: activation 100% | Trail: 50%"},
       0},
      {"JUMP_USDT",
       {0.975, 0.825},  // +50 %, then +350 %
       {"INFO|[JUMP_USDT] 🎯 New tier reached: T3 | Activatie: +300% | Trail: 40% | Unrealized: +3.5000 USDT",
        "INFO|[JUMP_USDT] 🎯 TRAILING STOP ACTIVE | Profit: +350.0% | Tier: activation 300% | Trail: 40%"},
       2},
      {"BELOW_USDT", {0.9501}, {}, nullptr},  // +99.8 %
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol);
    open_trade(tc.symbol, 1.0, 20);
    auto m = started(tc.symbol);
    for (double p : tc.prices) {
      market_.set_price(tc.symbol, p);
      // Reaching a tier must not end the monitor, so every cycle has to ask for another one.
      ASSERT_EQ(m->cycle(), bot::BasketMonitor::Next::go_on);
    }
    EXPECT_EQ(lines_of(tc.symbol, "🎯"), tc.lines);
    json rec = sm_->get_trade(tc.symbol);
    // The default makes a missing key read as null, so the case without a tier passes whether the
    // key is absent or null.
    EXPECT_EQ(rec.value("peak_tier_idx", json()), tc.peak_tier_idx);
    EXPECT_EQ(m->basket().trailing_active, !tc.lines.empty());
  }
}

// Calls the steps directly, so that unrealized profit and funding can be set apart from each
// other.
TEST_F(TakeProfit, TheTierNeverFallsAndFundingAloneNeverRaisesIt) {
  open_trade("FUND_USDT", 1.0, 20);
  auto m = started("FUND_USDT");
  bot::Basket& b = m->basket();

  // The total is 5.5, or 550 % of the margin of 1.0. Were funding counted, a tier would be
  // reached; the unrealized 50 % alone is below the first one.
  auto c = cycle(0.5, 5.0);  // 50 % unrealized, lots of funding
  bot::tier_rise(b, c);
  bot::activate_trailing(b, c);
  EXPECT_FALSE(b.peak_tier);
  EXPECT_FALSE(b.trailing_active);

  // 210 % reaches the tier at 200 %. The next cycle, at 120 %, would only qualify for the one at
  // 100 %, yet the basket keeps the higher tier and no second line is logged.
  c = cycle(2.1);
  bot::tier_rise(b, c);
  c = cycle(1.2);
  bot::tier_rise(b, c);
  EXPECT_EQ(b.peak_tier, (TpTier{200.0, 45.0}));
  EXPECT_EQ(logs_.count("New tier reached"), 1u);
}

// A close needs two things at once: a pull-back of at least the trail, and a total profit strictly
// above 20 % of the margin. The pull-back is (peak - total) / peak, so from 10 down to 5.0 it is
// 50 %.
TEST_F(TakeProfit, CloseNeedsTheFullTrailAndMoreThanAFifthOfTheMarginAsProfit) {
  struct Case {
    const char* symbol;
    double margin;
    double unrealized, funding;  // peak 10, T1 (trail 50)
    bool closes;
  };
  // LOW has pulled back 80 %, so only the profit buffer of 0.2 * 10 = 2.0 holds it open; ABOVE
  // passes that by 0.01. FUNDED shows that the total counts: 4.0 + 2.0 = 6.0 is a pull-back of 40
  // %, short of the trail.
  const Case cases[] = {
      {"HALF_USDT", 1.0, 5.0, 0.0, true},     // pull-back exactly 50 %
      {"SHORT_USDT", 1.0, 5.01, 0.0, false},  // 49.9 %: nothing happens
      {"LOW_USDT", 10.0, 2.0, 0.0, false},    // 2.0 is not above 20 % of 10
      {"ABOVE_USDT", 10.0, 2.01, 0.0, true},
      {"FUNDED_USDT", 1.0, 4.0, 2.0, false},  // 40 % of the total; 60 % of the unrealized alone
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol);
    auto m = trailing(tc.symbol, TpTier{100.0, 50.0}, 10.0, tc.margin);
    // Read after the trade is opened, so the difference below holds only what the close books.
    double before = balance();
    bot::Cycle c = cycle(tc.unrealized, tc.funding);
    // No case has a total above 10, so the peak stays where it was set and the pull-back is
    // measured from it.
    bot::follow_peak(m->basket(), c);
    EXPECT_EQ(bot::trailing_close_test(m->basket(), c), tc.closes);
    // A completed close takes the trade out of the store, while a refused one leaves its record in
    // place.
    EXPECT_EQ(sm_->get_trade(tc.symbol).empty(), tc.closes);
    EXPECT_EQ(lines_of(tc.symbol, "TRAILING STOP CLOSE").size(), tc.closes ? 1u : 0u);
    // the paper close books exactly the monitor's figure
    EXPECT_NEAR(balance() - before, tc.closes ? tc.unrealized + tc.funding : 0.0, 1e-9);
  }
  // The search is case-sensitive. A trail that is not reached must be silent, since otherwise each
  // cycle would add a line.
  for (const char* symbol : {"SHORT_USDT", "FUNDED_USDT"}) EXPECT_EQ(lines_of(symbol, "Trail").size(), 0u) << symbol;
  EXPECT_EQ(lines_of("LOW_USDT", "⏳"), (std::vector<std::string>{
                                             "WARNING|[LOW_USDT] ⏳ Trail getriggerd maar PNL te laag (+2.0000 < buffer "
                                             "$2.000) | Trailing reset — waiting for a new peak"}));
  EXPECT_EQ(lines_of("HALF_USDT", "✅"),
            (std::vector<std::string>{
                "INFO|[HALF_USDT] ✅ TRAILING STOP CLOSE | Tier: 50% | Pullback: 50.0% | PNL: +5.0000 | Buffer: $0.200 "
                "| Vol: 20.0",
                "INFO|[HALF_USDT] ✅ CLOSED | Order: DEMO-HALF_USDT-20 | Profit: +5.0000 USDT"}));
  // The handoff passes the monitor's profit figure to the booking of the close. It has to be empty
  // afterwards, or a later close could book a figure that is not its own.
  EXPECT_TRUE(bot::close_pnl_handoff().empty());
}

// In all four cases the pull-back exceeds 100 % and the total is under the buffer of 0.2, so none
// may close. What differs is whether the trailing state survives.
TEST_F(TakeProfit, BreakEvenStopWaitsWhereTheTrailingStopStartsOver) {
  struct Case {
    const char* symbol;
    bool breakeven_stop;
    double total_pnl;
    const char* tail;
    bool reset;
  };
  // With a margin of 1.0 the edge is -0.1: exactly there the state is kept, and at -0.11 it is
  // cleared. WAIT has the same -0.11 but keeps its state because the break-even stop is on.
  const Case cases[] = {
      {"WAIT_USDT", true, -0.11, "Break-even stop ON — waiting for sufficient PNL", false},
      {"KEEP_USDT", false, -0.05, "Trailing reset — waiting for a new peak", false},
      {"EDGE_USDT", false, -0.1, "Trailing reset — waiting for a new peak", false},
      {"RESET_USDT", false, -0.11, "Trailing reset — waiting for a new peak", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol);
    bot::E().BREAKEVEN_STOP = tc.breakeven_stop;
    auto m = trailing(tc.symbol, TpTier{100.0, 50.0}, 10.0);
    // Gives the record the same tier and peak as the basket, so the checks below can tell a reset
    // that was written from values that were never there.
    sm_->upsert_trade(tc.symbol, json{{"peak_tier_idx", 0}, {"peak_pnl", 10.0}});
    bot::Cycle c = cycle(tc.total_pnl);
    bot::follow_peak(m->basket(), c);
    EXPECT_FALSE(bot::trailing_close_test(m->basket(), c));

    auto lines = lines_of(tc.symbol, "⏳");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "WARNING|[" + std::string(tc.symbol) + "] ⏳ Trail getriggerd maar PNL te laag (" +
                            common::signed_fixed(tc.total_pnl, 4) + " < buffer $0.200) | " + tc.tail);
    // Basket and record have to change together. If only the basket were cleared, a restarted
    // monitor would restore the old tier and peak from the record.
    const bot::Basket& b = m->basket();
    json rec = sm_->get_trade(tc.symbol);
    EXPECT_EQ(b.trailing_active, !tc.reset);
    EXPECT_EQ(b.peak_tier.has_value(), !tc.reset);
    EXPECT_EQ(b.peak_pnl, tc.reset ? 0.0 : 10.0);
    EXPECT_TRUE(b.breakeven_triggered);  // no branch touches it
    EXPECT_EQ(rec["peak_tier_idx"], tc.reset ? json(nullptr) : json(0));
    EXPECT_EQ(rec["peak_pnl"], tc.reset ? 0.0 : 10.0);
  }
}

// A total of 3.0 is a pull-back of 70 % and well above the buffer of 0.2, so safe mode is the only
// thing that keeps this trade open.
TEST_F(TakeProfit, SafeModeNeverClosesAndSaysNothingAboutTheTrail) {
  bot::testing::set_safe_mode_active(true);
  auto m = trailing("SAFE_USDT", TpTier{100.0, 50.0}, 10.0);
  bot::Cycle c = cycle(3.0);
  bot::follow_peak(m->basket(), c);
  EXPECT_FALSE(bot::trailing_close_test(m->basket(), c));
  EXPECT_FALSE(sm_->get_trade("SAFE_USDT").empty());
  EXPECT_TRUE(lines_of("SAFE_USDT", "Trail").empty());
  EXPECT_TRUE(lines_of("SAFE_USDT", "CLOSE").empty());
}

// The monitor's orders take the one route every engine order takes: a DCA step as an add
// that never opens, the trailing close as a close of the position's volume.
TEST_F(TakeProfit, TheMonitorsOrdersTakeTheOneRoute) {
  std::vector<bot::OrderRequest> sent;
  // The hook notes each order and then passes it on to the paper account, so the position really
  // changes and the steps see genuine replies.
  bot::testing::route_orders([&](const bot::OrderRequest& order) {
    sent.push_back(order);
    return bot::paper_order(order);
  });
  auto m = trailing("ROUTE_USDT", TpTier{100.0, 50.0}, 10.0);
  // A loss of 10 on a margin of 1.0 is deep enough to trigger an add, which has to be the first
  // order recorded.
  bot::dca_step(m->basket(), cycle(-10.0));
  bot::Cycle c = cycle(5.0);
  bot::follow_peak(m->basket(), c);
  EXPECT_TRUE(bot::trailing_close_test(m->basket(), c));
  bot::testing::route_orders({});  // the fixture resets it too, should a step throw

  // Stops here if an order is missing, because the lines below index both entries.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].symbol, "ROUTE_USDT");
  EXPECT_EQ(sent[0].side, bot::kSideOpenShort);
  EXPECT_TRUE(sent[0].add_only);
  EXPECT_EQ(sent[1].symbol, "ROUTE_USDT");
  EXPECT_EQ(sent[1].side, bot::kSideCloseShort);
  EXPECT_EQ(sent[1].vol, 20.0);
  EXPECT_FALSE(sent[1].add_only);
  // The account is checked as well as the request, which shows that the recorded close was carried
  // out.
  EXPECT_FALSE(account()["trades"].contains("ROUTE_USDT"));
}

// Fails the close in two ways, by a refusal and by an exception, and then closes by hand. Both
// failures must clear the handed-over profit of 5.0, or the manual close would book it.
TEST_F(TakeProfit, AFailedCloseLeavesNoFigureForALaterClose) {
  auto m = trailing("FAIL_USDT", TpTier{100.0, 50.0}, 10.0);
  // Taken while the position is open, so the account can be put back once the refused close has
  // been tested.
  json good_account = account();
  bot::Cycle c = cycle(5.0);
  bot::follow_peak(m->basket(), c);

  // The account cannot take the close: the order is refused.
  set_account(json{{"balance", 1000.0}, {"trades", json::array()}});
  EXPECT_FALSE(bot::trailing_close_test(m->basket(), c));
  EXPECT_TRUE(logs_.contains(
      "ERROR|[FAIL_USDT] ❌ Close failed: trades is not an object — will retry next cycle"));
  // The record stays, which is what lets the next cycle try the close again.
  EXPECT_FALSE(sm_->get_trade("FAIL_USDT").empty());
  EXPECT_TRUE(bot::close_pnl_handoff().empty());

  // The order call itself throws: the cycle's guard sees the error, the figure is gone too.
  set_account(good_account);
  bot::E().PAPER_MODE = false;
  EXPECT_ANY_THROW(bot::trailing_close_test(m->basket(), c));
  // The manual close below has to run against the paper account, so the mode is restored before
  // it.
  bot::E().PAPER_MODE = true;
  EXPECT_TRUE(bot::close_pnl_handoff().empty());

  // A manual close later books its own figure (price unchanged: 0), never the monitor's 5.0.
  json r = bot::place_order("FAIL_USDT", 20, bot::kSideCloseShort);
  ASSERT_TRUE(r["success"].get<bool>());
  json booked = read_json(pnl_file())["trades"];
  // One booking in total shows that neither failed attempt wrote to the profit history.
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0]["pnl"], 0.0);
}

// A successful order reply is not enough: after a wait the close test looks at the positions
// again, and only a position that is gone ends the trade.
TEST_F(TakeProfit, APositionStillOpenAfterTheCloseKeepsTheTrade) {
  auto m = trailing("STAY_USDT", TpTier{100.0, 50.0}, 10.0);
  // Saved before the close, since the paper close removes this entry from the account.
  json held = account()["trades"]["STAY_USDT"];
  auto hc = std::make_shared<HookClock>(clock_->now());
  // During the wait after the close the account shows the position again.
  hc->on_sleep = [&](common::Clock::duration) {
    json a = account();
    a["trades"]["STAY_USDT"] = held;
    set_account(a);
  };
  // Installed only now, so the hook acts on the wait inside the close and not on the monitor's
  // start.
  common::ScopedClock scoped(hc);
  bot::Cycle c = cycle(5.0);
  bot::follow_peak(m->basket(), c);
  EXPECT_FALSE(bot::trailing_close_test(m->basket(), c));
  EXPECT_TRUE(logs_.contains("WARNING|[STAY_USDT] ⚠️  Close looked successful but position still open on exchange — "
                             "trade stays in state, will retry next cycle"));
  EXPECT_FALSE(sm_->get_trade("STAY_USDT").empty());
  // The performance record is written only for a confirmed close. Writing it here would give a
  // second record once the retry succeeds.
  EXPECT_FALSE(fs::exists(tier_file()));
}

// The total is 2.0 + 0.1 = 2.1, so (4.0 - 2.1) / 4.0 = 47.5 % was given back, past the trail of 45
// %. The record has to show that total, funding included, just as the profit history does.
TEST_F(TakeProfit, AClosedTradeLeavesOneTierPerformanceRecord) {
  auto m = trailing("REC_USDT", TpTier{200.0, 45.0}, 4.0);
  m->basket().dca_count = 2;
  m->basket().total_margin = 1.23456;
  bot::Cycle c = cycle(2.0, 0.1);
  bot::follow_peak(m->basket(), c);
  ASSERT_TRUE(bot::trailing_close_test(m->basket(), c));

  json history = read_json(tier_file());
  ASSERT_TRUE(history.is_array());
  ASSERT_EQ(history.size(), 1u);
  json expected = json::object();
  expected["symbol"] = "REC_USDT";
  // The clock is read after the close has returned, so the expected time includes any virtual time
  // spent waiting.
  expected["closed_at"] = common::iso_utc(clock_->now());
  expected["order_id"] = "DEMO-REC_USDT-20";
  expected["peak_pnl"] = 4.0;
  expected["final_pnl"] = 2.1;
  expected["gegeven_terug_pct"] = 47.5;
  // Counted from one, unlike the stored peak_tier_idx: the tier at 200 % is 2 here.
  expected["tier_bereikt"] = 2;
  expected["trail_pct"] = 45.0;
  // 1.23456 rounded to four decimals.
  expected["margin"] = 1.2346;
  expected["dca_count"] = 2;
  // Comparing the text also fixes the order of the keys and the form of the numbers, such as 45.0
  // rather than 45.
  EXPECT_EQ(history[0].dump(), expected.dump());
  EXPECT_EQ(read_json(pnl_file())["trades"][0]["pnl"], 2.1);
}

TEST_F(TakeProfit, ADamagedTierHistoryIsSetAsideAndAFreshOneStarted) {
  // The first text does not parse; the second is valid JSON but not a list, so no record can be
  // appended to it. Both count as damaged.
  const std::pair<const char*, const char*> damaged[] = {{"broken", "[{\"symbol\": "}, {"not a list", "{\"a\": 1}"}};
  for (const auto& [name, text] : damaged) {
    SCOPED_TRACE(name);
    // Removes the history and the copies set aside by the previous case, so the count of one below
    // belongs to this case.
    for (auto& f : names_in(data()))
      if (f.rfind("tier_performance_history", 0) == 0) fs::remove(data() / f);
    write_text(tier_file(), text);
    bot::append_tier_performance("OLD_USDT", json{{"symbol", "OLD_USDT"}});

    json history = read_json(tier_file());
    EXPECT_EQ(history, json::array({json{{"symbol", "OLD_USDT"}}}));
    std::vector<std::string> aside;
    for (auto& f : names_in(data()))
      if (f.rfind("tier_performance_history.corrupt_", 0) == 0) aside.push_back(f);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(data() / aside[0]), text);  // the user's copy is kept byte for byte
    EXPECT_TRUE(logs_.contains("WARNING|[OLD_USDT] ⚠️  tier_performance_history.json was damaged; kept as " + aside[0]));
  }
}

// The history is a single JSON list, so appends that overlap could each save a list without the
// other's record. Eight threads at once must still leave eight records.
TEST_F(TakeProfit, ConcurrentClosesAllReachTheHistory) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] { bot::append_tier_performance("T_USDT", json{{"n", i}}); });
  for (auto& t : threads) t.join();
  json history = read_json(tier_file());
  ASSERT_EQ(history.size(), 8u);
  // The size alone would not notice one record stored twice and another lost; eight different
  // numbers rule that out.
  std::set<int> seen;
  for (auto& r : history) seen.insert(r["n"].get<int>());
  EXPECT_EQ(seen.size(), 8u);
}

TEST_F(TakeProfit, TrailingStateIsRestoredOnlyFromAValidTierIndex) {
  struct Case {
    const char* symbol;
    json idx;
    bool restored;
  };
  // Index 2 is the third tier. The others are past the end, negative and null, and each must start
  // without trailing instead of reaching outside the tier list.
  const Case cases[] = {
      {"R2_USDT", 2, true}, {"R10_USDT", 10, false}, {"RNEG_USDT", -1, false}, {"RNULL_USDT", nullptr, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol);
    open_trade(tc.symbol, 1.0, 20, json{{"peak_tier_idx", tc.idx}, {"peak_pnl", 3.25}});
    auto m = started(tc.symbol);
    const bot::Basket& b = m->basket();
    EXPECT_EQ(b.trailing_active, tc.restored);
    EXPECT_EQ(b.breakeven_triggered, tc.restored);
    // Every case stores a peak of 3.25. With an unusable index the peak is dropped too, because a
    // peak without its tier has no trail to be measured against.
    EXPECT_EQ(b.peak_pnl, tc.restored ? 3.25 : 0.0);
    EXPECT_EQ(lines_of(tc.symbol, "Trailing herstel").size(), tc.restored ? 1u : 0u);
  }
  EXPECT_TRUE(logs_.contains("INFO|[R2_USDT] 🔄 Trailing herstel | Peak tier: T3 (40% trail) | Peak PNL: +3.2500"));
}

// A trade keeps the tiers stored with it, so a later change of the setting does not alter it. An
// empty list counts as having none and falls back to the defaults.
TEST_F(TakeProfit, TheTradesOwnTiersOutrankTheSetting) {
  open_trade("OWN_USDT", 1.0, 20, json{{"tp_tiers", json::array({json::array({30, 20})})}});
  open_trade("DEF_USDT", 1.0, 20, json{{"tp_tiers", json::array()}});
  EXPECT_EQ(started("OWN_USDT")->basket().trade_tiers, (std::vector<TpTier>{{30.0, 20.0}}));
  EXPECT_EQ(started("DEF_USDT")->basket().trade_tiers, bot::default_tp_tiers());
}

}  // namespace
}  // namespace tradetest
