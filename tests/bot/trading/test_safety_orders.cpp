// Broker-side safety orders: their trigger prices, when a standing order stays or is replaced,
// failed placements and cancels, and that none of it does anything in paper mode.
#include <stdexcept>

#include "bot/trading/safety_orders.h"
#include "bot/exchange/active_exchange.h"
#include "monitor_fixture.h"
#include "support/fake_adapter.h"

namespace tradetest {
namespace {

using brokers::BrokerCancelResult;
using brokers::BrokerOrderResult;
using namespace std::chrono_literals;

// An adapter that keeps safety orders and records every call.
class SafetyAdapter : public support::NeutralAdapter {
 public:
  // traits_for is static because it runs before the base class is constructed. The two flags are
  // independent: one is the trait for broker orders in general, the other tells whether a
  // take-profit can be placed.
  SafetyAdapter(bool supports, bool has_tp) : NeutralAdapter(traits_for(supports)), has_tp_(has_tp) {}

  struct Call {
    std::string op;  // "stop", "tp", "cancel"
    std::string symbol;
    double price = 0.0;
    double vol = 0.0;
    std::string id;
  };
  std::vector<Call> calls;
  // Tests overwrite these two results to script refusals; a failed placement carries no order id.
  BrokerOrderResult place_result{true, "ord-1", ""};
  BrokerCancelResult cancel_result{true, "ok"};
  bool throw_on_place = false;
  int next_id = 1;

  BrokerOrderResult place_broker_stop(const std::string& symbol, double trigger, double vol) override {
    return place("stop", symbol, trigger, vol);
  }
  BrokerOrderResult place_broker_tp(const std::string& symbol, double trigger, double vol) override {
    return place("tp", symbol, trigger, vol);
  }
  bool has_place_broker_tp() const override { return has_tp_; }
  BrokerCancelResult cancel_broker_stop(const std::string& symbol, const std::string& id) override {
    // Recorded before the result is returned, so a refused cancel also shows up as a call.
    calls.push_back({"cancel", symbol, 0.0, 0.0, id});
    return cancel_result;
  }
  // Leaves the price unrounded, so expected triggers can be compared with the plain formula.
  double round_price(const std::string&, double price) override { return price; }


 private:
  static brokers::AdapterTraits traits_for(bool supports) {
    brokers::AdapterTraits t;
    t.name = "safety";
    t.supports_broker_tp = supports;
    return t;
  }
  BrokerOrderResult place(const char* op, const std::string& symbol, double trigger, double vol) {
    // Throws before the call is recorded: a placement that blows up leaves no trace in calls.
    if (throw_on_place) throw std::runtime_error("boom");
    calls.push_back({op, symbol, trigger, vol, ""});
    BrokerOrderResult r = place_result;
    // Numbers successful placements of both kinds from one counter: ord-1-1, then ord-1-2. A
    // refusal does not advance it, so the ids in the tests show how many orders were really
    // placed.
    if (r.success && r.order_id) r.order_id = *r.order_id + "-" + std::to_string(next_id++);
    return r;
  }
  bool has_tp_;
};

class SafetyOrders : public TradingTest {
 protected:
  // The sync functions write their order keys into this record, so it has to exist before a test
  // starts.
  SafetyOrders() { sm_->upsert_trade(kSym, json{{"total_vol", 20.0}}); }

  // Installs a fresh adapter and leaves paper mode, so a test that wants paper mode must set it
  // after this call. The returned pointer is the same adapter that the bot calls, which lets a
  // test change its answers midway.
  std::shared_ptr<SafetyAdapter> live(bool supports = true, bool has_tp = true) {
    auto a = std::make_shared<SafetyAdapter>(supports, has_tp);
    bot::active_exchange().set_adapter(a);
    bot::E().PAPER_MODE = false;
    return a;
  }
  // PAPER_MODE belongs to the shared engine; left at false it would put later tests into live
  // mode.
  ~SafetyOrders() override { bot::E().PAPER_MODE = true; }

  // Safety stop for a short at vwap 1.0, margin 1.0, leverage 20, trail 50: at 0.95 for peak 2.0.
  void sync_stop(double peak = 2.0, double hold_vol = 20.0, double cur_price = 0.9) {
    // The volume comes from holdVol of the position passed in, not from total_vol in the record.
    // Half of peak 2.0 is 1.0, which is 5 % of the notional of 20, hence the trigger at 0.95.
    bot::_sync_broker_stop(kSym, *sm_, json{{"holdVol", hold_vol}}, 1.0, 20.0, 1.0, peak, 50.0, cur_price);
  }
  void sync_tp(double cur_price = 0.9, double vwap = 1.0) {
    bot::_sync_broker_tp(kSym, *sm_, json{{"holdVol", 20}}, vwap, 20.0, 1.0, cur_price);
  }
  json rec() { return sm_->get_trade(kSym); }
  static std::vector<std::string> ops(const SafetyAdapter& a) {
    std::vector<std::string> out;
    // Placements are stored with an empty id, so just the cancels carry the id of the order they
    // aimed at.
    for (auto& c : a.calls) out.push_back(c.op + (c.id.empty() ? "" : " " + c.id));
    return out;
  }

  static constexpr const char* kSym = "SAFE_USDT";
};

// The stop locks in peak * (1 - trail / 100). Trail 100 leaves nothing to lock in and 110 gives a
// negative amount, so neither has a price. Peak 60 locks in 30 on a notional of 20, a move of 150
// % and a price below zero.
TEST_F(SafetyOrders, TriggerPrices) {
  struct StopCase {
    double vwap, peak, trail, margin, lev;
    std::optional<double> price;
  };
  const StopCase stops[] = {
      {1.0, 2.0, 50, 1.0, 20, 0.95},        // close_pnl 1.0 = 5 % of the notional
      {1.0, 0.0, 50, 1.0, 20, std::nullopt},  // no peak
      {1.0, 2.0, 100, 1.0, 20, std::nullopt}, {1.0, 2.0, 110, 1.0, 20, std::nullopt},
      {0.0, 2.0, 50, 1.0, 20, std::nullopt},  {1.0, 2.0, 50, 0.0, 20, std::nullopt},
      {1.0, 60.0, 50, 1.0, 20, std::nullopt},  // beyond the whole price: none
  };
  for (const auto& s : stops) {
    auto got = bot::_broker_stop_price(s.vwap, s.peak, s.trail, s.margin, s.lev);
    // Must be an ASSERT: when got has a value, it guarantees that the expected price below has one
    // too.
    ASSERT_EQ(got.has_value(), s.price.has_value()) << s.peak << " " << s.trail;
    if (got) {
      EXPECT_NEAR(*got, *s.price, 1e-12);
    }
  }
  // A target of 300 % on margin at leverage 20 is a price move of 15 %. At 2000 % the move is 100
  // % and the price reaches 0, which is no valid trigger.
  EXPECT_NEAR(bot::_broker_tp_price(1.0, 20, 300).value(), 0.85, 1e-12);
  EXPECT_FALSE(bot::_broker_tp_price(1.0, 20, 0));
  EXPECT_FALSE(bot::_broker_tp_price(1.0, 20, 2000));  // price 0
  EXPECT_FALSE(bot::_broker_tp_price(1.0, 0, 300));
}

TEST_F(SafetyOrders, PaperModeAndAdaptersWithoutSupportDoNothing) {
  auto a = live();
  // The adapter supports both orders and the record below holds two ids, so paper mode is the one
  // thing that holds back a placement or a cancel.
  bot::E().PAPER_MODE = true;
  sm_->upsert_trade(kSym, json{{"_bstop_id", "x"}, {"_btp_id", "y"}});
  sync_stop();
  sync_tp();
  bot::_cancel_broker_stop_for(kSym, *sm_);
  EXPECT_TRUE(a->calls.empty());
  EXPECT_EQ(rec()["_bstop_id"], "x");

  // The missing trait blocks both kinds, although this adapter says it can place a take-profit.
  // The ids x and y are still in the record, so the cancel has something it could act on.
  auto none = live(false, true);
  sync_stop();
  sync_tp();
  bot::_cancel_broker_stop_for(kSym, *sm_);
  EXPECT_TRUE(none->calls.empty());

  // A stop but no take-profit operation: only the stop is kept.
  sm_->upsert_trade(kSym, json{{"_bstop_id", nullptr}, {"_btp_id", nullptr}});
  // The ids were cleared just before, so the first sync places a stop without an old order to
  // cancel.
  auto stop_only = live(true, false);
  sync_stop();
  sync_tp();
  EXPECT_EQ(ops(*stop_only), (std::vector<std::string>{"stop"}));
}

TEST_F(SafetyOrders, AStandingStopStaysUntilPriceOrVolumeMoves) {
  auto a = live();
  sync_stop();  // places at 0.95 for 20 contracts
  json r = rec();
  EXPECT_EQ(r["_bstop_id"], "ord-1-1");
  EXPECT_EQ(r["_bstop_price"], 0.95);
  EXPECT_EQ(r["_bstop_vol"], 20.0);
  ASSERT_EQ(a->calls.size(), 1u);
  EXPECT_EQ(a->calls[0].price, 0.95);

  // The steps build on each other. The +0.14 % step places nothing and leaves the stored price at
  // 0.95, so the +0.16 % step is measured from 0.95 and not from the step before it. Otherwise a
  // series of small moves could drift away without the order ever following.
  struct Step {
    double peak;
    double vol;
    std::vector<std::string> calls;  // added by this sync
  };
  // stop price = 1 - peak / 40 for trail 50 at margin 1.0 and leverage 20
  const Step steps[] = {
      {2.0, 20.0, {}},                                  // unchanged
      {2.0 - 0.0014 * 0.95 * 40, 20.0, {}},             // +0.14 %: stays
      {2.0 - 0.0016 * 0.95 * 40, 20.0, {"cancel ord-1-1", "stop"}},  // +0.16 %: replaced
      {2.0 - 0.0016 * 0.95 * 40, 25.0, {"cancel ord-1-2", "stop"}},  // a DCA step changed the volume
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.peak);
    size_t before = a->calls.size();
    sync_stop(s.peak, s.vol);
    auto all = ops(*a);
    std::vector<std::string> added(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(added, s.calls);
  }
  EXPECT_EQ(rec()["_bstop_vol"], 25.0);

  // A stored price of 0 counts as moved.
  sm_->upsert_trade(kSym, json{{"_bstop_price", 0.0}});
  // Price and volume equal those of the last sync, so the two extra calls, a cancel and a new
  // stop, come from the zeroed stored price alone.
  size_t before = a->calls.size();
  sync_stop(2.0 - 0.0016 * 0.95 * 40, 25.0);
  EXPECT_EQ(a->calls.size(), before + 2);
}

// A short is stopped out when the price rises to the trigger, so the trigger of 0.95 must lie
// strictly above the live price. Equality already blocks the order.
TEST_F(SafetyOrders, NoStopAtOrBelowTheLivePrice) {
  auto a = live();
  sync_stop(2.0, 20.0, 0.95);  // the stop would trigger at once
  sync_stop(2.0, 20.0, 0.96);
  EXPECT_TRUE(a->calls.empty());
  sync_stop(2.0, 20.0, 0.0);  // no live price known: placed
  EXPECT_EQ(a->calls.size(), 1u);
}

TEST_F(SafetyOrders, FailedPlacementsClearTheKeysAndAreLoggedEveryFiveMinutes) {
  auto a = live();
  sm_->upsert_trade(kSym, json{{"_bstop_id", "old"}, {"_bstop_price", 0.9}, {"_bstop_vol", 20.0}});
  a->place_result = {false, std::nullopt, "Insufficient margin"};
  const std::string line =
      "WARNING|[SAFE_USDT] ⚠️  Broker-vangnet-stop plaatsen mislukt (software-trailing blijft actief): Insufficient "
      "margin";
  const std::pair<std::chrono::seconds, size_t> tries[] = {{0s, 1}, {100s, 1}, {201s, 2}};  // at 0, 100, 301 s
  // The waits add up: the failure at 100 s falls within five minutes of the first warning and
  // stays silent, while the one at 301 s is logged again. The limit applies to the log line and
  // not to the attempts.
  for (const auto& [wait, logged] : tries) {
    clock_->advance(wait);
    sync_stop();
    EXPECT_EQ(logs_.count(line), logged);
    json r = rec();
    // The old order was cancelled before the placement failed, so its id may not stay behind. With
    // the id empty and the price at 0, the next sync tries again without cancelling.
    EXPECT_TRUE(r["_bstop_id"].is_null());
    EXPECT_EQ(r["_bstop_price"], 0.0);
    EXPECT_EQ(r["_bstop_vol"], 0.0);
  }
  // every sync tried again; only the first one had an old order to cancel
  EXPECT_EQ(ops(*a), (std::vector<std::string>{"cancel old", "stop", "stop", "stop"}));
}

// The stored 0.9 differs from the wanted 0.95, so each sync tries to move the order. While the
// cancel is refused the old stop may still stand, and placing another would put two stops on one
// position.
TEST_F(SafetyOrders, AnOldOrderThatCannotBeCancelledStaysAndNoSecondOneIsPlaced) {
  auto a = live();
  sm_->upsert_trade(kSym, json{{"_bstop_id", "old"}, {"_bstop_price", 0.9}, {"_bstop_vol", 20.0}});
  a->cancel_result = {false, "order not found"};
  sync_stop();
  clock_->advance(10s);
  sync_stop();
  EXPECT_EQ(ops(*a), (std::vector<std::string>{"cancel old", "cancel old"}));
  EXPECT_EQ(rec()["_bstop_id"], "old");
  EXPECT_EQ(rec()["_bstop_price"], 0.9);
  EXPECT_EQ(logs_.count("WARNING|[SAFE_USDT] ⚠️  Broker-vangnet-stop verplaatsen mislukt: oude order niet "
                        "geannuleerd, blijft staan: order not found"),
            1u);

  // Once the cancel succeeds the replacement follows in the same sync. The id ends in 1 because no
  // placement was made before.
  a->cancel_result = {true, "ok"};
  sync_stop();
  EXPECT_EQ(rec()["_bstop_id"], "ord-1-1");
}

TEST_F(SafetyOrders, FailSafeTakeProfit) {
  auto a = live();
  // A percentage of 0 switches the take-profit off.
  bot::E().FAILSAFE_TP_PCT = 0.0;
  sync_tp();
  EXPECT_TRUE(a->calls.empty());

  bot::E().FAILSAFE_TP_PCT = 300.0;
  // The trigger is also 0.85. A take-profit on a short has to lie below the live price, the
  // reverse of the stop.
  sync_tp(0.85);  // the take-profit would trigger at once
  EXPECT_TRUE(a->calls.empty());
  sync_tp(0.9);
  ASSERT_EQ(ops(*a), (std::vector<std::string>{"tp"}));
  EXPECT_NEAR(a->calls[0].price, 0.85, 1e-12);
  EXPECT_EQ(rec()["_btp_id"], "ord-1-1");

  // a DCA step raised the average entry: the order follows it
  sync_tp(0.9, 1.01);
  EXPECT_EQ(ops(*a), (std::vector<std::string>{"tp", "cancel ord-1-1", "tp"}));

  a->place_result = {false, std::nullopt, "rejected"};
  sync_tp(0.9, 1.02);
  EXPECT_TRUE(logs_.contains(
      "WARNING|[SAFE_USDT] ⚠️  Fail-safe broker-TP plaatsen mislukt (software-TP blijft actief): rejected"));
  // The order at 0.8585 was cancelled before the new one was refused, so no take-profit stands and
  // the id must be empty.
  EXPECT_TRUE(rec()["_btp_id"].is_null());
}

// An exception from the adapter must not escape into the trading loop, and the record must still
// reflect the cancel that went through before it.
TEST_F(SafetyOrders, AnErrorIsLoggedAndNoCancelledOrderIsRemembered) {
  auto a = live();
  sm_->upsert_trade(kSym, json{{"_bstop_id", "old"}, {"_bstop_price", 0.9}, {"_bstop_vol", 20.0},
                               {"_bstop_fail_at", 5.0}});
  a->throw_on_place = true;
  sync_stop();
  EXPECT_TRUE(logs_.contains("WARNING|[SAFE_USDT] ⚠️  _sync_broker_stop fout (genegeerd, handel gaat door): boom"));
  json r = rec();
  EXPECT_TRUE(r["_bstop_id"].is_null());  // it was cancelled before the error
  // The time of the last logged refusal is left alone, since an exception takes a different path
  // from a refused order.
  EXPECT_EQ(r["_bstop_fail_at"], 5.0);

  // the next cycle places a new stop without cancelling anything
  a->throw_on_place = false;
  sync_stop();
  // One stop is listed although two were attempted, because the throwing one was not recorded. A
  // second cancel would mean that the id had outlived its order.
  EXPECT_EQ(ops(*a), (std::vector<std::string>{"cancel old", "stop"}));
}

// Unlike a sync, which keeps the old id when its cancel is refused, this clears the keys of both
// orders whatever the broker answers, and a refused stop cancel does not prevent the take-profit
// cancel.
TEST_F(SafetyOrders, RemovingATradeCancelsBothOrders) {
  auto a = live();
  sm_->upsert_trade(kSym, json{{"_bstop_id", "s1"}, {"_bstop_price", 0.95}, {"_bstop_vol", 20.0}, {"_btp_id", "t1"},
                               {"_btp_price", 0.85}, {"_btp_vol", 20.0}});
  a->cancel_result = {false, "already filled"};  // best effort: the keys are cleared anyway
  bot::_cancel_broker_stop_for(kSym, *sm_);
  EXPECT_EQ(ops(*a), (std::vector<std::string>{"cancel s1", "cancel t1"}));
  json r = rec();
  for (const char* k : {"_bstop_id", "_btp_id"}) EXPECT_TRUE(r[k].is_null()) << k;
  for (const char* k : {"_bstop_price", "_bstop_vol", "_btp_price", "_btp_vol"}) EXPECT_EQ(r[k], 0.0) << k;

  // without a record nothing happens, and nothing is created
  sm_->remove_trade(kSym);
  bot::_cancel_broker_stop_for(kSym, *sm_);
  EXPECT_EQ(a->calls.size(), 2u);
  EXPECT_TRUE(sm_->get_trades().empty());
}

}  // namespace
}  // namespace tradetest
