// DCA steps: when a step is due on the simple and the advanced grid, the trading-cap check, the
// raise to one contract and the stuck alert, refused orders, and the reconciliation of the step
// count at the start of a monitor.
#include "bot/trading/dca.h"
#include "bot/trading/safe_mode.h"
#include "fakes/fake_telegram.h"
#include "monitor_fixture.h"

namespace tradetest {
namespace {

using bot::DcaLevel;
using bot::DcaPlan;
using namespace std::chrono_literals;

// Each test opens a paper trade, starts its monitor and then calls bot::dca_step itself with a
// made-up cycle, so it decides exactly which loss each step sees. Results are checked in several
// places that have to agree: the basket in memory, the stored trade record, the paper account and
// the log.
class Dca : public TradingTest {
 protected:
  // A started monitor of a 20-contract short at 1.0: margin 1.0, simple grid, multiplier 10.
  std::unique_ptr<bot::BasketMonitor> short_at_one(const std::string& symbol, const json& overrides = json::object()) {
    // The overrides go into the trade before the monitor starts, because the start builds the
    // basket from what is stored. The margin follows from 20 contracts x 1.0 / leverage 20 = 1.0,
    // which makes the simple grid's step 10.
    open_trade(symbol, 1.0, 20, overrides);
    return started(symbol);
  }
  // Matches come back in log order with their level prefix, so a comparison with a list checks
  // level, text, order and number of lines at once.
  std::vector<std::string> lines_with(const std::string& fragment) {
    std::vector<std::string> out;
    for (auto& l : logs_.lines())
      if (l.find(fragment) != std::string::npos) out.push_back(l);
    return out;
  }
  // Has to run before the step whose alert is checked, as it is what points the bot's messages at
  // the fake server.
  void telegram_on(fakes::FakeTelegram& tg) {
    bot::E().TELEGRAM_BASE_URL = tg.base_url();
    bot::E().TELEGRAM_TOKEN = std::string("123:ABC");
    bot::E().TELEGRAM_CHAT_ID = std::string("42");
    bot::E().TELEGRAM_ENABLED = true;
  }
};

TEST_F(Dca, SimpleGridStepsAreDueAtEachMultipleOfTheStep) {
  auto m = short_at_one("PEPE_USDT");
  bot::Basket& b = m->basket();
  ASSERT_EQ(b.trigger_step, 10.0);
  // The price is set twice on purpose: the cycle below carries 1.25 for the step, and the paper
  // order needs a price from the market source.
  market_.set_price("PEPE_USDT", 1.25);

  struct Step {
    double unrealized;
    int count_after;
  };
  // The rows share one basket, so their order matters: each starts from the count the row before
  // left. A loss exactly on the trigger is due, and one step moves the next trigger to -20, which
  // is why -19.99 adds nothing.
  const Step steps[] = {{-9.99, 0}, {-10.0, 1}, {-19.99, 1}, {-20.0, 2}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.unrealized);
    bot::dca_step(b, cycle(s.unrealized, 0.0, 1.25));
    EXPECT_EQ(b.dca_count, s.count_after);
    EXPECT_EQ(sm_->get_trade("PEPE_USDT")["dca_count"], s.count_after);
  }
  // each step: margin 1.0, notional 1.0 x 20 = 16 contracts at 1.25
  json rec = sm_->get_trade("PEPE_USDT");
  // The opening margin plus two steps of 1.0 each. The volume grows from 20 by 16 twice, to 52.
  EXPECT_EQ(rec["total_margin"], 3.0);
  EXPECT_EQ(rec["total_vol"], 52.0);
  EXPECT_EQ(rec["dca_stuck"], false);
  // The first step gives (20 x 1.0 + 16 x 1.25) / 36 = 40 / 36 = 1.11111111, and the second 60 /
  // 52. The stored value is rounded to eight decimals, so an exact comparison works.
  EXPECT_EQ(rec["vwap_entry"], 1.15384615);  // (1.11111111 x 36 + 1.25 x 16) / 52
  EXPECT_EQ(account()["trades"]["PEPE_USDT"]["total_vol"], 52);
  EXPECT_EQ(lines_with("DCA #1"),
            (std::vector<std::string>{"INFO|[PEPE_USDT] 📥 DCA #1 | Loss: -10.0000 | 16 contracten @ $1.2500",
                                      "INFO|[PEPE_USDT] ✅ DCA #1 geplaatst | Vol: 36.0 | VWAP: $1.111111"}));
  // Each placed step triggers one backup, named after its number and the coin without the _USDT
  // ending.
  EXPECT_EQ(backup_triggers(), (std::vector<std::string>{"dca1_PEPE", "dca2_PEPE"}));
}

// A trade resumed after two steps keeps the step of its opening margin: its next step is due
// at three steps of 10, not at a step sized on the total margin (30 each, due at -90).
TEST_F(Dca, AResumedTradeStepsOnItsInitialMargin) {
  auto m = short_at_one("RES_USDT", json{{"dca_count", 2}, {"total_margin", 3.0}, {"max_dca", 4}});
  bot::Basket& b = m->basket();
  // The margins must differ for this test to mean anything: the opening margin is 1.0 while the
  // total is 3.0. If the basket took the total here, the checks below would be about another grid,
  // so the test stops.
  ASSERT_EQ(b.initial_margin, 1.0);
  EXPECT_EQ(b.trigger_step, 10.0);
  // With two steps done the next one is the third: -(2 + 1) x 10 = -30.
  EXPECT_EQ(bot::next_dca(b).next_trigger, -30.0);
  market_.set_price("RES_USDT", 1.25);
  const std::pair<double, int> steps[] = {{-29.99, 2}, {-30.0, 3}};
  for (const auto& [unrealized, count_after] : steps) {
    SCOPED_TRACE(unrealized);
    bot::dca_step(b, cycle(unrealized, 0.0, 1.25));
    EXPECT_EQ(sm_->get_trade("RES_USDT")["dca_count"], count_after);
  }
  EXPECT_EQ(lines_with("📥 DCA #3"),
            (std::vector<std::string>{"INFO|[RES_USDT] 📥 DCA #3 | Loss: -30.0000 | 16 contracten @ $1.2500"}));
}

TEST_F(Dca, FundingDoesNotMakeAStepDue) {
  auto m = short_at_one("FUND_USDT");
  // The second argument is funding. The step compares its trigger of -10 with the unrealized loss
  // of -9 alone, so funding costs cannot bring a purchase forward.
  bot::dca_step(m->basket(), cycle(-9.0, -5.0));  // total -14, unrealized above the trigger
  EXPECT_EQ(m->basket().dca_count, 0);
  EXPECT_TRUE(lines_with("DCA #").empty());
}

TEST_F(Dca, AdvancedLevelsRepeatTheLastLevel) {
  auto m = short_at_one("ADV_USDT", json{{"use_advanced_dca", true},
                                        {"dca_levels", json::array({json::array({5, 100}), json::array({15, 200})})},
                                        {"max_dca", 4}});
  bot::Basket& b = m->basket();
  ASSERT_TRUE(bot::uses_advanced_grid(b));
  // Each pair in dca_levels is a loss and a size in percent. At a margin of 1.0 the first level
  // triggers at -5, and once the list is used up the second keeps applying, so four steps are
  // possible with two levels.
  const std::pair<int, DcaPlan> plans[] = {{0, {-5.0, 100.0}}, {1, {-15.0, 200.0}}, {2, {-15.0, 200.0}},
                                           {3, {-15.0, 200.0}}};
  for (const auto& [done, plan] : plans) {
    // The count is set by hand, without any order: next_dca works out its plan from the basket as
    // it stands.
    b.dca_count = done;
    DcaPlan got = bot::next_dca(b);
    EXPECT_EQ(got.next_trigger, plan.next_trigger) << done;
    EXPECT_EQ(got.size_pct, plan.size_pct) << done;
  }

  // The loss stays at -15: one step per cycle until the maximum.
  b.dca_count = 0;
  // The first four cycles place one step each, since -15 passes -5 and meets the repeated -15
  // exactly. The fifth finds the maximum reached and logs it; the sixth adds no line. One cycle
  // never places two steps, even when the loss is past two triggers.
  for (int i = 0; i < 6; ++i) bot::dca_step(b, cycle(-15.0));
  EXPECT_EQ(b.dca_count, 4);
  // margins 1.0 + 1.0 + 2.0 x 3
  EXPECT_EQ(sm_->get_trade("ADV_USDT")["total_margin"], 8.0);
  // A size of 200% doubles the margin to 2.0, and 2.0 x 20 / 1.0 makes 40 contracts.
  EXPECT_EQ(lines_with("📥 DCA #2"),
            (std::vector<std::string>{"INFO|[ADV_USDT] 📥 DCA #2 | Loss: -15.0000 | 40 contracten @ $1.0000"}));
  EXPECT_EQ(lines_with("MAX DCA REACHED"),
            (std::vector<std::string>{
                "WARNING|[ADV_USDT] ⚠️  MAX DCA REACHED (4x) | PNL: -15.0000 | Waiting for trailing stop."}));
}

TEST_F(Dca, TheTradingCapBlocksAStepThatWouldPassIt) {
  struct Case {
    const char* symbol;
    double other_margin;  // margin of another open trade; cap 250 at a balance of 1000
    bool placed;
  };
  // Three margins count: the other trade, this trade's 1.0 and the new step's 1.0. 248 + 1 + 1 =
  // 250 equals the cap and passes; 248.01 brings it to 250.01 and is blocked.
  const Case cases[] = {{"EQ_USDT", 248.0, true}, {"OVER_USDT", 248.01, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol);
    auto m = short_at_one(tc.symbol);
    // The other trade exists as a stored record alone, with no position in the paper account, so
    // the cap is measured on the stored margins.
    sm_->upsert_trade("OTHER_USDT", json{{"total_margin", tc.other_margin}});
    // In the placed case the second cycle does nothing, because the next trigger is at -20. In the
    // blocked case the step stays due and is tried again, which gives the two log lines.
    for (int i = 0; i < 2; ++i) bot::dca_step(m->basket(), cycle(-10.0));
    EXPECT_EQ(m->basket().dca_count, tc.placed ? 1 : 0);
    EXPECT_EQ(lines_with("[" + std::string(tc.symbol) + "] 🛡️  DCA #1 BLOCKED — exposure cap reached").size(),
              tc.placed ? 0u : 2u);  // every cycle while blocked
    // Both records go before the next case, or their margins would count towards its cap.
    sm_->remove_trade(tc.symbol);
    sm_->remove_trade("OTHER_USDT");
  }
}

TEST_F(Dca, TheCapIsComparedToTheCentAsTheOpeningGateDoes) {
  // Margins 0.30 + 249.40 in trades and a step of 0.30: exactly the cap of 250.00, although
  // the float sum comes to 250.00000000000003.
  open_trade("HAIR_USDT", 1.0, 6);  // 6 contracts at 1.0, 20x: a margin of 0.30
  auto m = started("HAIR_USDT");
  ASSERT_EQ(m->basket().initial_margin, 0.3);
  sm_->upsert_trade("OTHER_USDT", json{{"total_margin", 249.4}});
  // Guards the premise: if the plain sum did not end up above 250, the test would pass without the
  // comparison in cents and prove nothing.
  ASSERT_GT(sm_->get_total_margin() + 0.3, 250.0);

  // The loss of -3.0 is the first trigger at this margin, 0.3 x 10, and the step buys 0.3 x 20 /
  // 1.0 = 6 contracts.
  bot::dca_step(m->basket(), cycle(-3.0));

  EXPECT_TRUE(lines_with("BLOCKED").empty());
  EXPECT_EQ(m->basket().dca_count, 1);
  EXPECT_EQ(sm_->get_trade("HAIR_USDT")["dca_count"], 1);
  EXPECT_EQ(lines_with("📥 DCA #1"),
            (std::vector<std::string>{"INFO|[HAIR_USDT] 📥 DCA #1 | Loss: -3.0000 | 6 contracten @ $1.0000"}));
}

TEST_F(Dca, TooSmallAmountIsRaisedToOneContractUpToThreeOpeningNotionals) {
  struct Case {
    const char* symbol;
    double contract_size;  // at price 1.0 one contract costs this; opening notional 20
    bool placed;
  };
  // A step is worth 1.0 x 20 = 20, which is less than one contract in both cases. Raising it to
  // one contract is allowed up to 3 x 20 = 60: 50 fits, 70 does not, and then no order is placed.
  const Case cases[] = {{"RAISE_USDT", 50.0, true}, {"STUCK_USDT", 70.0, false}};
  fakes::FakeTelegram tg;
  telegram_on(tg);
  std::vector<std::string> raise_lines;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol);
    // The record is given a margin of 1.0, while the paper position of one contract has 1 x 1.0 /
    // 20 = 0.05. That is why the DEMO line below shows $2.55 (0.05 + 2.50) and the stored total
    // comes to 3.5.
    open_trade(tc.symbol, 1.0, 1, json{{"initial_margin", 1.0}, {"total_margin", 1.0}});
    // Comes after the opening, so that the larger contract affects the step and not the margin of
    // the position already opened.
    market_.set_contract_size(tc.symbol, tc.contract_size);
    auto m = started(tc.symbol);
    // Remembers where the log stood, so that the lines of the opening and of the monitor's start
    // stay out of the comparison.
    size_t mark = logs_.lines().size();
    bot::dca_step(m->basket(), cycle(-10.0));
    EXPECT_EQ(m->basket().dca_count, tc.placed ? 1 : 0);
    if (tc.placed) {
      auto all = logs_.lines();
      raise_lines.assign(all.begin() + static_cast<long>(mark), all.end());
    }
  }
  EXPECT_EQ(raise_lines,
            (std::vector<std::string>{
                "WARNING|[RAISE_USDT] ⚠️  DCA #1: default amount too small for 1 contract — increased to $50.00 (was "
                "$20.00)",
                "INFO|[RAISE_USDT] 📥 DCA #1 | Loss: -10.0000 | 1 contracten @ $1.0000",
                "INFO|[RAISE_USDT] 📄 DEMO ORDER gesimuleerd: side=3 | vol=1 | GEEN ECHTE ORDER",
                "INFO|[RAISE_USDT] 📄 DEMO DCA | Vol: 2 | Margin: $2.55 | VWAP: $1.000000",
                "INFO|[RAISE_USDT] ✅ DCA #1 geplaatst | Vol: 2.0 | VWAP: $1.000000"}));
  EXPECT_EQ(sm_->get_trade("RAISE_USDT")["total_margin"], 3.5);  // 1.0 + one contract's margin 50 / 20

  // Stuck: the line every cycle, the alert and the flag at most once an hour.
  const std::string stuck =
      "ERROR|[STUCK_USDT] ❌ DCA #1 volume calculation failed — contract too large for DCA margin, even after "
      "increasing. Handmatige actie vereist (grotere MARGIN_PCT of coin uitsluiten).";
  // The test clock has not moved since the step in the loop, so this is also the moment of the
  // first alert.
  const double first = now();
  EXPECT_EQ(sm_->get_trade("STUCK_USDT")["dca_stuck"], true);
  EXPECT_EQ(sm_->get_trade("STUCK_USDT")["_dca_stuck_alert_at"], first);
  // A new monitor of the same trade takes over, and the hourly limit still holds: restarting does
  // not bring a second alert early.
  auto m = started("STUCK_USDT");
  // Exactly 3600 seconds later is still too soon; one second more is enough. The new alert then
  // moves the stored time to first + 3601.
  clock_->advance(3600s);
  bot::dca_step(m->basket(), cycle(-10.0));
  EXPECT_EQ(sm_->get_trade("STUCK_USDT")["_dca_stuck_alert_at"], first);
  clock_->advance(1s);
  bot::dca_step(m->basket(), cycle(-10.0));
  EXPECT_EQ(sm_->get_trade("STUCK_USDT")["_dca_stuck_alert_at"], first + 3601);
  // One line from the loop above and two from here, so the error line itself is not held back by
  // the hourly limit.
  EXPECT_EQ(logs_.count(stuck), 3u);

  std::vector<std::string> alerts;
  // Other messages may reach the fake server too, so the alerts are picked out by their heading
  // before they are counted.
  for (auto& t : tg.texts())
    if (t.find("DCA vastgelopen") != std::string::npos) alerts.push_back(t);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0],
            "🏦 <b>MEXC</b>\n⚠️ <b>DCA vastgelopen: STUCK_USDT</b>\nDCA #1 cannot be placed — contract size too large "
            "for the DCA margin. Loss continues without DCA protection.\nUnrealized: -10.0000 USDT | Actie vereist.");
}

TEST_F(Dca, RefusedOrdersAreLoggedAtMostOncePerMinute) {
  auto m = short_at_one("NOPRICE_USDT");
  // The price source no longer knows the coin: the paper order is refused.
  {
    // The price map is shared with whatever thread reads prices, so it is replaced under its
    // mutex.
    std::lock_guard lk(market_.mu);
    market_.prices = {{"OTHER_USDT", 2.0}};
  }
  const std::pair<std::chrono::seconds, size_t> attempts[] = {{3s, 1}, {30s, 1}, {31s, 2}};  // at 3, 33 and 64 s
  double first = 0.0;
  for (const auto& [wait, lines] : attempts) {
    clock_->advance(wait);
    // Zero means not yet set, so this keeps the time of the first attempt and later rounds leave
    // it alone.
    if (first == 0.0) first = now();
    bot::dca_step(m->basket(), cycle(-10.0));
    EXPECT_EQ(logs_.count("ERROR|[NOPRICE_USDT] ❌ DCA #1 failed: geen koers"), lines);
  }
  json rec = sm_->get_trade("NOPRICE_USDT");
  // The time moves only when a line is logged. Had the silent attempt at 33 s renewed it, the one
  // at 64 s would be just 31 s later and silent as well.
  EXPECT_EQ(rec["_dca_fail_at"], first + 61);
  EXPECT_EQ(rec["_dca_stuck_alert_at"], first);  // the first refusal raised the stuck flag
  EXPECT_EQ(rec["dca_stuck"], true);
  // A refused order is not counted, so the same first step remains due on the next cycle.
  EXPECT_EQ(rec["dca_count"], 0);
}

TEST_F(Dca, AStepLandingAfterACloseElsewhereOpensNothing) {
  // The cycle saw the short; before its order lands another thread closes it, with or without
  // having removed the trade record yet.
  fakes::FakeTelegram tg;
  telegram_on(tg);
  for (bool record_removed : {true, false}) {
    SCOPED_TRACE(record_removed ? "record removed" : "record still stored");
    const std::string symbol = record_removed ? "GONE_USDT" : "LATE_USDT";
    auto m = short_at_one(symbol);
    // Closes the position straight through the order call, behind the monitor's back: the basket
    // in memory still describes an open short when the step runs.
    ASSERT_TRUE(bot::place_order(symbol, 20, bot::kSideCloseShort)["success"].get<bool>());
    if (record_removed) sm_->remove_trade(symbol);
    // Taken after the close and compared after the step, so it shows that the step neither changes
    // the remaining record nor creates a removed one again.
    const json record_before = sm_->get_trade(symbol);

    EXPECT_NO_THROW(bot::dca_step(m->basket(), cycle(-10.0)));

    EXPECT_FALSE(account()["trades"].contains(symbol));  // no fresh, unwatched short
    EXPECT_EQ(m->basket().dca_count, 0);
    EXPECT_EQ(sm_->get_trade(symbol), record_before);
    // A closed position is an expected outcome, logged as information. Treating it as a failed
    // order would raise the stuck flag and send an alert for a trade that no longer exists.
    EXPECT_EQ(logs_.count("INFO|[" + symbol + "] ℹ️  DCA #1 niet geplaatst — positie is al gesloten"), 1u);
    EXPECT_EQ(logs_.count("[" + symbol + "] ❌ DCA #1 failed"), 0u);
  }
  for (const auto& t : tg.texts()) EXPECT_EQ(t.find("DCA"), std::string::npos) << t;  // nothing is stuck
}

TEST_F(Dca, MaximumAndSafeMode) {
  auto m = short_at_one("SAFE_USDT", json{{"max_dca", 1}});
  bot::Basket& b = m->basket();

  // The loss of -12 is past the first trigger, so safe mode alone holds the step back, and it does
  // so without a log line.
  bot::testing::set_safe_mode_active(true);
  bot::dca_step(b, cycle(-12.0));
  EXPECT_EQ(b.dca_count, 0);
  EXPECT_TRUE(lines_with("DCA").empty());

  // Turned off again before the same loss is repeated; the step is then placed at once, so nothing
  // about the blocked attempt was remembered. It also keeps the flag from staying on after this
  // test.
  bot::testing::set_safe_mode_active(false);
  bot::dca_step(b, cycle(-12.0));
  EXPECT_EQ(b.dca_count, 1);
  // The maximum of 1 is used up, so even -50 places nothing, and three cycles give one warning
  // between them.
  for (int i = 0; i < 3; ++i) bot::dca_step(b, cycle(-50.0));
  EXPECT_EQ(lines_with("MAX DCA REACHED"),
            (std::vector<std::string>{
                "WARNING|[SAFE_USDT] ⚠️  MAX DCA REACHED (1x) | PNL: -50.0000 | Waiting for trailing stop."}));
}

TEST_F(Dca, StartReconcilesTheStepCountWithTheAccountsMargin) {
  struct Case {
    const char* symbol;
    bool advanced;
    double im;  // the position's margin; initial margin 1.0
    int stored;
    int expected;
  };
  // On the simple grid the count is margin / initial margin - 1, with halves rounded to the even
  // number. On the advanced grid the levels of 100% and 200% bring the margin to 2.0 after one
  // step and 4.0 after two: 2.6 counts as one step, while 3.0, exactly halfway, counts as two.
  const Case cases[] = {
      {"S30_USDT", false, 3.0, 0, 2},  {"S25_USDT", false, 2.5, 0, 2},  // 1.5 rounds to 2
      {"S35_USDT", false, 3.5, 0, 2},                                   // 2.5 rounds to 2
      {"LOW_USDT", false, 3.0, 3, 3},                                   // never lowered
      {"A26_USDT", true, 2.6, 0, 1},   {"A30_USDT", true, 3.0, 0, 2},
  };
  json trades = json::object();
  for (const auto& tc : cases)
    trades[tc.symbol] = json{{"entry_price", 1.0}, {"total_vol", 20}, {"total_margin", tc.im}, {"leverage", 20},
                             {"opened_at", common::iso_local(clock_->now())}};
  set_account(json{{"balance", 1000.0}, {"trades", trades}});

  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol);
    // The stored margin of 1.0 contradicts the account on purpose; the start has to notice the
    // difference.
    sm_->upsert_trade(tc.symbol, json{{"initial_margin", 1.0},
                                      {"total_margin", 1.0},
                                      {"dca_count", tc.stored},
                                      {"max_dca", 4},
                                      {"use_advanced_dca", tc.advanced},
                                      {"dca_levels", json::array({json::array({5, 100}), json::array({15, 200})})}});
    auto m = started(tc.symbol);
    json rec = sm_->get_trade(tc.symbol);
    // Count and margin are corrected together. When the stored count is kept, as for LOW_USDT, the
    // record's margin also stays at 1.0 although the account says 3.0.
    bool raised = tc.expected > tc.stored;
    EXPECT_EQ(m->basket().dca_count, tc.expected);
    EXPECT_EQ(rec["dca_count"], tc.expected);
    EXPECT_EQ(rec["total_margin"], raised ? tc.im : 1.0);
  }
  EXPECT_TRUE(logs_.contains("WARNING|[S30_USDT] ⚠️  DCA herstel: state=0 maar MEXC margin suggereert 2 DCA's — "
                             "bijgewerkt"));
  // Volume and VWAP are zero because the record made above holds neither, and the correction fills
  // in just the count and the margin.
  EXPECT_TRUE(logs_.contains("INFO|[S30_USDT] 🔄 Resumed | DCA: 2 | Vol: 0.0 | VWAP: $0.000000"));
  EXPECT_FALSE(logs_.contains("[LOW_USDT] ⚠️  DCA herstel"));

  // A cross-margin `im` is no committed margin: nothing is rebuilt from it.
  install_adapter(false);
  // The loop left this trade at a count of 2. Since a count is not lowered, it has to be put back
  // to 0 here, or the checks below could not tell whether it was raised again.
  sm_->upsert_trade("S30_USDT", json{{"dca_count", 0}, {"total_margin", 1.0}});
  auto m = started("S30_USDT");
  EXPECT_EQ(m->basket().dca_count, 0);
  EXPECT_EQ(sm_->get_trade("S30_USDT")["dca_count"], 0);
}

TEST_F(Dca, AnUnreadableAccountAtStartIsLoggedAndTheStartGoesOn) {
  open_trade("BAD_USDT", 1.0, 20);
  json a = account();
  // Text where a number belongs makes reading the position fail. The start then skips the check
  // against the account and goes on with the stored margin of 1.0, which gives the grid of
  // -$10.00.
  a["trades"]["BAD_USDT"]["total_vol"] = "lots";  // the position cannot be valued
  set_account(a);
  auto m = started("BAD_USDT");
  EXPECT_TRUE(logs_.contains(
      "WARNING|[BAD_USDT] ⚠️  DCA validation error: position BAD_USDT could not be read from the account"));
  EXPECT_TRUE(logs_.contains("INFO|[BAD_USDT] 📊 Monitor started | Margin: $1.00 | Grid: -$10.00"));
}

// A stored count or a margin ratio that no int holds never reaches a conversion.
TEST(DcaCounts, CountsNoIntHoldsAreRefused) {
  // A fraction is cut off, not rounded: 3.9 becomes 3. The next line takes the lowest value a
  // 32-bit int can hold, which is still accepted.
  EXPECT_EQ(bot::record_int(json{{"dca_count", 3.9}}, "dca_count", 0), 3);
  EXPECT_EQ(bot::record_int(json{{"dca_count", -2147483648.0}}, "dca_count", 0), -2147483648);
  // 2147483648 is one above the highest int. The last value is text holding a number, and it has
  // to meet the same range check as the real numbers.
  for (json bad : {json(1e308), json(-1e308), json(2147483648.0), json("1e300")}) {
    SCOPED_TRACE(bad.dump());
    try {
      bot::record_int(json{{"dca_count", bad}}, "dca_count", 0);
      // Reached only if nothing was thrown; without it an accepted value would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // The message has to name the field, so that the log shows which stored value is wrong.
      EXPECT_NE(std::string(e.what()).find("dca_count is out of range"), std::string::npos) << e.what();
    }
  }
  // 4.0 / 1.0 - 1 = 3, below the maximum of 5. The next line expects 0 for an impossible ratio,
  // not the maximum, so a nonsense margin cannot use up all the steps.
  EXPECT_EQ(bot::dca_count_from_margin(4.0, 1.0, false, {}, 5), 3);
  EXPECT_EQ(bot::dca_count_from_margin(1e15, 1e-9, false, {}, 5), 0);  // a ratio of 1e24
}

}  // namespace
}  // namespace tradetest
