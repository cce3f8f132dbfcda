// Safe mode against the paper account: the free-margin ratio, switching on and off with the
// hold time on a fake clock, level-1 closes of break-even and winning positions, level-2
// closes of the biggest loser in both modes, and its events, status and notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/state_manager.h"
#include "bot/paper/balance.h"
#include "bot/paper/orders.h"
#include "bot/paper/paper_fixture.h"
#include "bot/trading/order_route.h"
#include "bot/trading/safe_mode.h"
#include "common/isotime.h"
#include "fakes/fake_telegram.h"

namespace {

using common::json;
using std::chrono::seconds;

// Drives safe mode through two stores that must agree: the paper account holds cash and positions,
// while sm_ holds the trade records whose margins are summed into the ratio. A test sets cash,
// margin and prices, calls tick(), then reads the outcome from the engine flags, the event list,
// the log and both stores. Time comes from the fake clock, so hold times and close confirmations
// cost no real waiting.
class SafeModeTest : public papertest::PaperTest {
 protected:
  SafeModeTest() {
    engine().SAFE_MODE_ENABLED = true;
    sm_ = std::make_shared<bot::StateManager>();
    // With cash and no margin in use the ratio is 100 %, so a test starts healthy and has to
    // create the shortage itself.
    set_account(json{{"balance", 1000.0}, {"trades", json::object()}});
  }
  // The order route is global and several tests install lambdas that capture their own locals by
  // reference. Clearing it here keeps a later test from calling into a dead stack frame.
  ~SafeModeTest() override { bot::testing::route_orders({}); }

  // Paper shorts of 10 contracts, margin 1.0 at entry 1.0, priced so each has the given PnL,
  // each with its trade record.
  void open_paper(const std::vector<std::pair<std::string, double>>& pnls) {
    json acc = account();
    for (const auto& [symbol, pnl] : pnls) {
      acc["trades"][symbol] = json{{"entry_price", 1.0}, {"total_vol", 10}, {"total_margin", 1.0}, {"leverage", 20}};
      // Margin 1.0 at leverage 20 is a notional of 20, so a short gains 20 * (1 - price). A PnL of
      // 0.4 needs price 0.98, and a PnL of -3.0 needs 1.15.
      market_.set_price(symbol, 1.0 - pnl / 20.0);
      // The record must exist beside the position: the margin total is taken from the records, and
      // a confirmed close is checked by the removal of both.
      sm_->upsert_trade(symbol, json{{"total_margin", 1.0}});
    }
    set_account(acc);
  }
  // Replaces the cash and leaves open positions alone. Open PnL still counts towards the balance
  // that tick() reads, so the ratio can differ from cash / (cash + margin) while positions are
  // open.
  void set_cash(double balance) {
    json acc = account();
    acc["balance"] = balance;
    set_account(acc);
  }
  // Margin in trades that has no position of its own: it only sets the ratio.
  void hold_margin(double margin) { sm_->upsert_trade("HOLD_USDT", json{{"total_margin", margin}}); }
  // Balance and margin are read anew on each call, so a change made just before a tick takes
  // effect in that tick.
  void tick() { bot::safe_mode_tick(bot::get_balance(), sm_->get_total_margin(), *sm_); }

  bool open(const std::string& symbol) { return account()["trades"].contains(symbol); }
  std::vector<std::string> event_kinds() {
    std::vector<std::string> out;
    for (const auto& e : engine().SAFE_MODE_EVENTS.get()) out.push_back(e["kind"].get<std::string>());
    return out;
  }
  // Needs at least one event: back() on an empty list is undefined behaviour.
  json last_event() { return engine().SAFE_MODE_EVENTS.get().back(); }

  std::shared_ptr<bot::StateManager> sm_;
};

// The ratio is balance / (balance + margin) in percent. Once that sum is zero or negative the
// division has no useful meaning and the result is fixed at 100, which lies above the activation
// threshold. The pair -5 and 5 hits a sum of exactly zero.
TEST_F(SafeModeTest, FreeRatioIsBalanceOverEquity) {
  struct Case {
    double balance, margin, ratio;
  };
  const Case cases[] = {
      {30.0, 100.0, 30.0 / 130.0 * 100.0},  // 23.08 %
      {80.0, 100.0, 80.0 / 180.0 * 100.0},  // 44.44 %
      {0.0, 0.0, 100.0},                    // no equity at all
      {-50.0, 20.0, 100.0},                 // negative equity
      {-5.0, 5.0, 100.0},
      {50.0, 0.0, 100.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(bot::_safe_free_ratio(c.balance, c.margin), c.ratio);
}

// Activation takes one tick, but recovery needs a ratio of at least 40 % held for the whole dwell.
// Between 25 % and 40 % the mode keeps its state, which stops it from flapping around a single
// threshold.
TEST_F(SafeModeTest, SwitchesOnBelowActivationAndOffOnlyAfterAnUnbrokenHealthyDwell) {
  engine().SAFE_MODE_DWELL_SEC = 150;
  set_cash(30.0);
  hold_margin(100.0);

  tick();  // 23.08 % < 25 %
  ASSERT_TRUE(engine().SAFE_MODE_ACTIVE);
  EXPECT_EQ(engine().SAFE_MODE_ACTIVE_LEVEL, 1);
  EXPECT_TRUE(logs_.contains("WARNING|🛟 SAFE MODE ON | free margin 23.1% < 25% | new trades OFF, DCA OFF, closing "
                             "all positions with PnL >= 0"));
  EXPECT_EQ(last_event()["data"].dump(), R"({"ratio":23.1,"thr":25.0})");
  EXPECT_EQ(last_event()["ts"], common::format_local(clock_->now(), "%H:%M:%S"));

  set_cash(80.0);  // 44.44 %: the first healthy tick only starts the hold time
  tick();
  // The field stores the clock time of the first healthy tick; 0.0 means that no hold time is
  // running.
  EXPECT_DOUBLE_EQ(engine()._safe_healthy_since, clock_->epoch());
  clock_->advance(seconds(100));
  tick();
  EXPECT_TRUE(engine().SAFE_MODE_ACTIVE);

  // 35 / 135 is above the 25 % activation threshold yet below the 40 % needed to recover, so the
  // 100 s already collected are lost.
  set_cash(35.0);  // 25.9 %: one unhealthy tick restarts the hold time
  tick();
  EXPECT_EQ(engine()._safe_healthy_since, 0.0);
  EXPECT_TRUE(engine().SAFE_MODE_ACTIVE);

  set_cash(80.0);
  tick();
  // 149 s after the restart is one second short. The next second reaches 150 exactly, which shows
  // that the dwell limit is inclusive and that the earlier 100 s are not counted.
  clock_->advance(seconds(149));
  tick();
  EXPECT_TRUE(engine().SAFE_MODE_ACTIVE);
  clock_->advance(seconds(1));
  tick();
  EXPECT_FALSE(engine().SAFE_MODE_ACTIVE);
  EXPECT_EQ(engine().SAFE_MODE_ACTIVE_LEVEL, 0);
  EXPECT_TRUE(logs_.contains("WARNING|🟢 SAFE MODE OFF | free margin recovered to 44.4% >= 40% | normal trading "
                             "resumes (new trades + DCA back on)"));
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"activated", "deactivated"}));
  EXPECT_EQ(last_event()["data"].dump(), R"({"ratio":44.4,"thr":40.0})");
}

// Cash and margin add up to 100 in each step, so the ratio equals the cash figure and the limits
// can be hit exactly, with no rounding in the way.
TEST_F(SafeModeTest, ThresholdsAreStrictBelowActivationAndInclusiveAtDeactivation) {
  engine().SAFE_MODE_DWELL_SEC = 0;
  set_cash(25.0);
  hold_margin(75.0);  // exactly 25 %
  tick();
  EXPECT_FALSE(engine().SAFE_MODE_ACTIVE);
  EXPECT_TRUE(event_kinds().empty());

  set_cash(20.0);
  hold_margin(80.0);
  tick();
  ASSERT_TRUE(engine().SAFE_MODE_ACTIVE);

  set_cash(40.0);
  hold_margin(60.0);  // exactly 40 % counts as healthy
  tick();
  // The first healthy tick just records its time; the elapsed time is compared from the next tick
  // on, even when the dwell is 0.
  EXPECT_TRUE(engine().SAFE_MODE_ACTIVE) << "a hold time of 0 still needs a second healthy tick";
  tick();
  EXPECT_FALSE(engine().SAFE_MODE_ACTIVE);
}

// The ratio stays at 10 / 110 = 9.1 % throughout, so the switch-off can come from the setting
// alone and not from recovery.
TEST_F(SafeModeTest, ClearingTheSettingSwitchesOffWithoutNotice) {
  fakes::FakeTelegram tg;
  engine().TELEGRAM_BASE_URL = tg.base_url();
  engine().TELEGRAM_TOKEN = std::string("123:ABC");
  engine().TELEGRAM_CHAT_ID = std::string("42");
  engine().TELEGRAM_ENABLED = true;
  set_cash(10.0);
  hold_margin(100.0);
  tick();
  ASSERT_TRUE(engine().SAFE_MODE_ACTIVE);
  // Drops the activation message, so the later count of 0 covers the switch-off by itself.
  tg.clear();

  engine().SAFE_MODE_ENABLED = false;
  tick();
  EXPECT_FALSE(engine().SAFE_MODE_ACTIVE);
  EXPECT_TRUE(logs_.contains("INFO|SAFE MODE switched off (unchecked in Maintenance)."));
  EXPECT_EQ(last_event()["kind"], "disabled");
  EXPECT_EQ(last_event()["data"], json::object());
  EXPECT_EQ(tg.count(), 0u);

  // An idle tick must add neither a log line nor an event; otherwise a disabled safe mode would
  // repeat its notice on every cycle.
  auto lines = logs_.lines().size();
  tick();  // already off: nothing to do
  EXPECT_EQ(logs_.lines().size(), lines);
  EXPECT_EQ(event_kinds().size(), 2u);
}

TEST_F(SafeModeTest, LevelOneClosesAtMostFourWinnersPerTickAndNeverALoser) {
  set_cash(10.0);
  // A margin this large keeps the ratio near 1 % even after the winnings are booked, so safe mode
  // is still on for the second tick.
  hold_margin(1000.0);
  open_paper({{"W1_USDT", 1.0},
              {"LOSS_USDT", -1.0},
              {"W2_USDT", 0.0},
              {"W3_USDT", 0.5},
              {"W4_USDT", 2.0},
              {"W5_USDT", 0.2},
              {"W6_USDT", 0.4}});

  tick();
  // Closing follows the order in which the positions were opened, not the size of the profit.
  // LOSS_USDT stands between W1 and W2 but is skipped without using one of the four places, so W4
  // still gets closed.
  for (const char* s : {"W1_USDT", "W2_USDT", "W3_USDT", "W4_USDT"}) {
    EXPECT_FALSE(open(s)) << s;
    EXPECT_FALSE(sm_->get_trades().contains(s)) << s;
  }
  EXPECT_TRUE(open("W5_USDT"));
  EXPECT_TRUE(open("W6_USDT"));
  EXPECT_EQ(clock_->total_slept(), seconds(12));  // each close waits 3 s for its confirmation
  // A PnL of exactly 0 counts as a winner: the level-1 condition is PnL >= 0.
  EXPECT_TRUE(logs_.contains("INFO|[W2_USDT] 🛟 SAFE MODE LEVEL 1 CLOSED | PNL: +0.0000 USDT"));
  EXPECT_TRUE(logs_.contains("INFO|[W4_USDT] 🛟 SAFE MODE LEVEL 1 CLOSED | PNL: +2.0000 USDT"));

  // The two winners beyond the limit wait for this tick. LOSS_USDT is then the sole position left,
  // and it keeps its record as well.
  tick();
  EXPECT_FALSE(open("W5_USDT"));
  EXPECT_FALSE(open("W6_USDT"));
  EXPECT_TRUE(open("LOSS_USDT"));
  EXPECT_TRUE(sm_->get_trades().contains("LOSS_USDT"));
  EXPECT_EQ(engine().SAFE_MODE_ACTIVE_LEVEL, 1);  // SAFE_MODE_LEVEL 1: losers are never closed

  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"activated", "closed_flat", "closed_flat", "closed_flat",
                                                     "closed_flat", "closed_flat", "closed_flat"}));
  EXPECT_EQ(last_event()["data"].dump(), R"({"symbol":"W6_USDT","pnl":0.4})");
  // The paper close booked every one of them.
  EXPECT_EQ(read_json(pnl_file())["trades"].size(), 6u);
}

// Level 2 in each mode: "single" closes one loser per episode, "until_safe" one per tick.
class SafeModeLevelTwoTest : public SafeModeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SafeModeLevelTwoTest, ClosesTheBiggestLoserAfterTheWinners) {
  // Held as std::string so that the comparison with "until_safe" below compares text and not
  // pointers.
  const std::string mode = GetParam();
  engine().SAFE_MODE_LEVEL = 2;
  engine().SAFE_MODE_L2_MODE = mode;
  set_cash(5.0);
  hold_margin(100.0);
  open_paper({{"SMALL_USDT", -1.0}, {"WIN_USDT", 0.4}, {"BIG_USDT", -3.0}});

  // One tick runs both levels in turn, and the ratio is taken again between them. After the winner
  // is booked, cash is 5.4 and open PnL -4.0, so the balance is 1.4 against a margin of 102: 1.4 /
  // 103.4 = 1.4 %.
  tick();  // on; level 1 closes the winner; the ratio after it is still below 12 %
  EXPECT_FALSE(open("WIN_USDT"));
  EXPECT_EQ(engine().SAFE_MODE_ACTIVE_LEVEL, 2);
  EXPECT_FALSE(open("BIG_USDT")) << "the largest loss goes first";
  EXPECT_TRUE(open("SMALL_USDT"));
  EXPECT_FALSE(sm_->get_trades().contains("BIG_USDT"));
  EXPECT_TRUE(logs_.contains("WARNING|🛟 SAFE MODE LEVEL 2 | free margin 1.4% < 12% | closing biggest loser(s) as "
                             "last resort"));
  EXPECT_TRUE(logs_.contains("INFO|[BIG_USDT] 🛟 SAFE MODE LEVEL 2 (loss) CLOSED | PNL: -3.0000 USDT"));
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"activated", "closed_flat", "level2_enter", "closed_loss"}));
  EXPECT_EQ(last_event()["data"].dump(), R"({"symbol":"BIG_USDT","pnl":-3.0})");

  // Closing BIG_USDT turns an open loss into a booked one, so the balance is still 1.4 and the
  // ratio stays below 12 %. What happens to SMALL_USDT therefore depends on the mode alone.
  tick();
  EXPECT_EQ(engine().SAFE_MODE_ACTIVE_LEVEL, 2);
  if (mode == "until_safe") {
    EXPECT_FALSE(open("SMALL_USDT"));
    return;
  }
  EXPECT_TRUE(open("SMALL_USDT")) << "one loss close per episode";
  tick();
  EXPECT_TRUE(open("SMALL_USDT"));

  // Clearing the setting ends the episode and with it the used-up single close. With the setting
  // back on, the next tick activates again, finds no winner and goes on to level 2 at once.
  engine().SAFE_MODE_ENABLED = false;
  tick();
  engine().SAFE_MODE_ENABLED = true;
  tick();  // a new episode may close one loser again
  EXPECT_FALSE(open("SMALL_USDT"));
}

INSTANTIATE_TEST_SUITE_P(Modes, SafeModeLevelTwoTest, ::testing::Values("single", "until_safe"));

TEST_F(SafeModeTest, FailedLossCloseDoesNotUseUpTheSingleClose) {
  engine().SAFE_MODE_LEVEL = 2;
  engine().SAFE_MODE_L2_MODE = std::string("single");
  set_cash(5.0);
  hold_margin(100.0);
  open_paper({{"BIG_USDT", -3.0}});
  int calls = 0;
  // Refuses the first order and passes later ones to the real paper account, so the same position
  // meets a failure and then a success.
  bot::testing::route_orders([&](const bot::OrderRequest& order) {
    if (++calls == 1) return json{{"success", false}, {"demo", true}, {"message", "geen koers"}};
    return bot::paper_order(order);
  });

  tick();
  EXPECT_TRUE(open("BIG_USDT"));
  EXPECT_TRUE(sm_->get_trades().contains("BIG_USDT"));
  EXPECT_TRUE(logs_.contains("ERROR|[BIG_USDT] ❌ SAFE MODE close failed: geen koers — retry next cycle"));
  // The flag is set after a confirmed close and not at the attempt. Set earlier, a refused order
  // would leave the loser open for the rest of the episode.
  EXPECT_FALSE(engine()._safe_l2_done);

  tick();
  EXPECT_FALSE(open("BIG_USDT"));
  EXPECT_TRUE(engine()._safe_l2_done);
}

// A reply of success only says that the order was accepted. The close counts once the position is
// gone from the account; dropping the record sooner would leave an open position that the bot no
// longer tracks.
TEST_F(SafeModeTest, CloseThatTheAccountDoesNotConfirmKeepsTheRecord) {
  open_paper({{"W1_USDT", 1.0}});
  bot::testing::route_orders([](const bot::OrderRequest& order) {
    return json{{"success", true}, {"demo", true}, {"data", "DEMO-" + order.symbol}};  // accepted, never filled
  });

  EXPECT_FALSE(bot::_safe_close("W1_USDT", *sm_));
  EXPECT_TRUE(sm_->get_trades().contains("W1_USDT"));
  EXPECT_TRUE(logs_.contains("WARNING|[W1_USDT] ⚠️  SAFE MODE close not confirmed on exchange — retry next cycle"));
  EXPECT_TRUE(engine()._safe_closing.copy().empty()) << "the symbol is released whatever the outcome";
}

TEST_F(SafeModeTest, FailedReadAfterTheOrderIsNoConfirmation) {
  open_paper({{"W1_USDT", 1.0}});
  bot::testing::route_orders([this](const bot::OrderRequest&) {
    // Set inside the route so that the reads before the order still work and the confirming read
    // is the one that fails. An account that cannot be read says nothing about the position, so
    // the record has to stay.
    market_.on_fetch = [] { throw std::runtime_error("price feed down"); };  // the account can no longer be valued
    return json{{"success", true}, {"demo", true}};
  });

  EXPECT_FALSE(bot::_safe_close("W1_USDT", *sm_));
  EXPECT_TRUE(sm_->get_trades().contains("W1_USDT"));
  EXPECT_TRUE(logs_.contains("WARNING|[W1_USDT] ⚠️  SAFE MODE close not confirmed on exchange — retry next cycle"));
}

TEST_F(SafeModeTest, CloseInProgressIsNotStartedTwice) {
  open_paper({{"W1_USDT", 1.0}});
  int calls = 0;
  bot::testing::route_orders([&](const bot::OrderRequest&) {
    ++calls;
    return json{{"success", true}};
  });
  // Marks the symbol as if another caller were already closing it. The second call must return
  // before it sends an order, and must not remove a mark that it did not set.
  engine()._safe_closing.with([](std::set<std::string>& s) { s.insert("W1_USDT"); });

  EXPECT_FALSE(bot::_safe_close("W1_USDT", *sm_));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(open("W1_USDT"));
  EXPECT_EQ(engine()._safe_closing.copy(), std::set<std::string>{"W1_USDT"});  // the owner's mark stays
}

TEST_F(SafeModeTest, EventListKeepsTheNewest200) {
  // Values 0 to 200 make 201 events, one more than the list holds: the oldest, 0, drops out and
  // the list runs from 1 to 200.
  for (int i = 0; i < 201; ++i) bot::_safe_event("closed_flat", json{{"i", i}});
  auto events = engine().SAFE_MODE_EVENTS.get();
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events.front()["data"]["i"], 1);
  EXPECT_EQ(events.back()["data"]["i"], 200);
  EXPECT_TRUE(std::regex_match(events.back()["ts"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d)")));
}

TEST_F(SafeModeTest, StatusReportsTheCurrentValues) {
  EXPECT_EQ(bot::safe_mode_status().dump(),
            R"({"enabled":true,"active":false,"level":0,"act_pct":25.0,"deact_pct":40.0,"l2_pct":12.0})");
  set_cash(10.0);
  hold_margin(100.0);
  tick();
  // Changed after the tick to show that the status reads the setting when asked and not a value
  // kept from the last tick. The level stays 1 although 9.1 % was below the 12 % limit, because
  // SAFE_MODE_LEVEL was not raised to 2.
  engine().SAFE_MODE_L2_PCT = 8.5;
  EXPECT_EQ(bot::safe_mode_status().dump(),
            R"({"enabled":true,"active":true,"level":1,"act_pct":25.0,"deact_pct":40.0,"l2_pct":8.5})");
}

TEST_F(SafeModeTest, NotifiesActivationClosesAndRecoveryWhenSwitchedOn) {
  fakes::FakeTelegram tg;
  engine().TELEGRAM_BASE_URL = tg.base_url();
  engine().TELEGRAM_TOKEN = std::string("123:ABC");
  engine().TELEGRAM_CHAT_ID = std::string("42");
  engine().TELEGRAM_ENABLED = true;
  engine().SAFE_MODE_DWELL_SEC = 0;
  set_cash(10.0);
  hold_margin(100.0);
  open_paper({{"W1_USDT", 1.0}});

  // Activation and the first close happen in this one tick, in that order. The reported 9.8 %
  // includes the open profit: (10 + 1) / (11 + 101).
  tick();
  // Overwrites the cash, including the booked profit. With W1 closed, 100 / (100 + 100) gives the
  // 50.0 % in the last message, and the second of the two ticks completes the zero dwell.
  set_cash(100.0);
  tick();
  tick();
  ASSERT_FALSE(engine().SAFE_MODE_ACTIVE);
  EXPECT_EQ(tg.texts(), (std::vector<std::string>{
                            "🏦 <b>MEXC</b>\n🛟 <b>SAFE MODE ACTIVATED</b>\nFree margin 9.8% below 25%.\nNo new trades · "
                            "DCA off · closing all break-even/profit positions.",
                            "🏦 <b>MEXC</b>\n🛟 <b>SAFE MODE LEVEL 1: W1_USDT closed</b>\nPNL: +1.0000 USDT",
                            "🏦 <b>MEXC</b>\n🟢 <b>SAFE MODE DEACTIVATED</b>\nFree margin healthy again (50.0%). Normal "
                            "trading resumed.",
                        }));

  tg.clear();
  // Mutes the messages alone: the mode must still switch on while the other Telegram settings stay
  // active.
  engine().TG_NOTIFY_SAFE_MODE = false;
  set_cash(10.0);
  tick();
  ASSERT_TRUE(engine().SAFE_MODE_ACTIVE);
  EXPECT_EQ(tg.count(), 0u);
}

}  // namespace
