// Position records of the paper account and the 8-hourly funding settlement.
#include <barrier>
#include <map>
#include <stdexcept>
#include <thread>

#include "bot/paper/orders.h"
#include "bot/paper/positions.h"
#include "common/isotime.h"
#include "paper_fixture.h"

namespace papertest {
namespace {

using namespace std::chrono_literals;

// A funding slot boundary (16:00 UTC) a few hours after the fake clock's start.
constexpr double kBoundary = 1770048000.0;
// Slots are whole multiples of 28800 seconds (8 h) since the epoch, so they fall at 00:00, 08:00
// and 16:00 UTC. A kBoundary off that grid would shift every "a minute before" and "seconds after"
// below, so it is checked at compile time.
static_assert(static_cast<long long>(kBoundary) % 28800 == 0);

// Gives opened_at the same text form that an order stores; the reopening test compares the two
// directly.
std::string local_iso(double epoch) { return common::iso_local(common::from_epoch(epoch)); }

// Funding is settled as a side effect of listing positions. The tests therefore store a trade,
// move the fake clock past a boundary with at(), call get_all_open_positions and then look at both
// the returned list and the stored account.
class Positions : public PaperTest {
 protected:
  void at(double epoch) { clock_->set(common::from_epoch(epoch)); }
  void one_trade(const std::string& symbol, json trade, double balance = 1000.0) {
    // The doubled braces matter: a list of pairs that start with a string becomes a JSON object,
    // here with the symbol as its single key.
    set_account(json{{"balance", balance}, {"trades", {{symbol, std::move(trade)}}}});
  }
  // Margin 10 at leverage 20 is a position of 200 USDT, so a rate of 0.0001 yields 0.02 per slot.
  // The funding figures below rest on these two fields.
  static json funding_trade(double opened_epoch) {
    return json{{"entry_price", 100.0}, {"total_vol", 10},     {"total_margin", 10.0},
                {"leverage", 20},       {"opened_at", local_iso(opened_epoch)}};
  }
};

TEST_F(Positions, RecordKeysInOrder) {
  market_.set_price("BTC_USDT", 90.0);
  one_trade("BTC_USDT", json{{"entry_price", 100.0}, {"total_vol", 10}, {"total_margin", 10.0}, {"leverage", 20}});
  auto list = bot::get_all_open_positions();
  ASSERT_EQ(list.size(), 1u);
  // Comparing the dumped text is stricter than comparing JSON values, where 0 equals 0.0:
  // liquidatePrice and holdVol must be integers, while realised and im must be floating point. The
  // P&L is (100 - 90) / 100 * 10 * 20 = 20, positive on a fall because the position is short.
  EXPECT_EQ(list[0].dump(), json::parse(R"({"symbol": "BTC_USDT", "openAvgPrice": 100.0, "currentPrice": 90.0,
      "holdAvgPrice": 90.0, "fairPrice": 90.0, "liquidatePrice": 0, "holdVol": 10, "unRealizedPnl": 20.0,
      "realised": 0.0, "im": 10.0, "positionType": 2, "leverage": 20, "demo": true})").dump());
}

TEST_F(Positions, Valuation) {
  struct Case {
    const char* what;
    json trade;
    double price;
    double pnl, current, im;
  };
  // P&L is (entry - price) / entry * margin * leverage, rounded to four decimals; total_vol is
  // absent and plays no part. With margin 0 read as 1: 0.1 * 1 * 20 = 2. With leverage read as 20:
  // 0.05 * 10 * 20 = 10. In the last row -0.06172835 * 200 = -12.34567 becomes -12.3457, while the
  // price itself is passed on unrounded.
  const std::vector<Case> cases = {
      {"price below entry is profit", {{"entry_price", 100.0}, {"total_margin", 10.0}, {"leverage", 20}}, 90.0, 20.0, 90.0, 10.0},
      {"price above entry is loss", {{"entry_price", 100.0}, {"total_margin", 10.0}, {"leverage", 20}}, 110.0, -20.0, 110.0, 10.0},
      {"no entry, no division", {{"entry_price", 0.0}, {"total_margin", 10.0}}, 90.0, 0.0, 90.0, 10.0},
      {"margin 0 reads as 1", {{"entry_price", 100.0}, {"total_margin", 0}, {"leverage", 20}}, 90.0, 2.0, 90.0, 1.0},
      {"leverage missing reads as 20", {{"entry_price", 100.0}, {"total_margin", 10.0}}, 95.0, 10.0, 95.0, 10.0},
      {"four decimals", {{"entry_price", 100.0}, {"total_margin", 10.0}, {"leverage", 20}}, 106.172835, -12.3457, 106.172835, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock_->advance(3s);  // the next call fetches the new price
    market_.set_price("X_USDT", c.price);
    one_trade("X_USDT", c.trade);
    auto list = bot::get_all_open_positions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["unRealizedPnl"].get<double>(), c.pnl);
    EXPECT_EQ(list[0]["currentPrice"].get<double>(), c.current);
    EXPECT_EQ(list[0]["im"].get<double>(), c.im);
  }
}

TEST_F(Positions, MissingLivePriceFallsBackToLastSeenThenEntry) {
  market_.set_price("A_USDT", 95.0);
  set_account(json{{"balance", 1000.0},
                   {"trades",
                    {{"A_USDT", {{"entry_price", 100.0}, {"total_margin", 10.0}, {"leverage", 20}}},
                     {"B_USDT", {{"entry_price", 50.0}, {"total_margin", 10.0}, {"leverage", 20}}}}}});
  bot::get_all_open_positions();  // remembers 95.0 for A_USDT
  clock_->advance(3s);
  {
    // The price map is replaced directly, so the fake's own mutex is taken here. An unrelated
    // symbol stays in it, which makes this a successful fetch that lacks both held symbols, not an
    // empty or failed one.
    std::lock_guard lk(market_.mu);
    market_.prices = {{"C_USDT", 1.0}};
  }
  auto list = bot::get_all_open_positions();
  ASSERT_EQ(list.size(), 2u);
  // A_USDT keeps the 95.0 of the earlier call: 0.05 * 200 = 10. B_USDT was never priced, so it
  // stands at its entry of 50 with no P&L.
  EXPECT_EQ(list[0]["currentPrice"], 95.0);
  EXPECT_EQ(list[0]["unRealizedPnl"], 10.0);
  EXPECT_EQ(list[1]["currentPrice"], 50.0);
  EXPECT_EQ(list[1]["unRealizedPnl"], 0.0);
}

TEST_F(Positions, DamagedTradeIsSkippedOthersReported) {
  market_.set_price("OK_USDT", 90.0);
  // Two kinds of damage: a text where a number belongs, and a trade that is not an object at all.
  // Each must cost only its own record and leave the rest of the list intact.
  set_account(json{{"balance", 1000.0},
                   {"trades",
                    {{"BAD_USDT", {{"entry_price", "veel"}}},
                     {"NUM_USDT", 7},
                     {"OK_USDT", {{"entry_price", 100.0}, {"total_margin", 10.0}}}}}});
  auto list = bot::get_all_open_positions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["symbol"], "OK_USDT");
  EXPECT_EQ(logs_.count("WARNING|[BAD_USDT] ⚠️  Demo-positie overgeslagen (beschadigd veld): "), 1u);
  EXPECT_EQ(logs_.count("WARNING|[NUM_USDT] ⚠️  Demo-positie overgeslagen (beschadigd veld): "), 1u);
}

TEST_F(Positions, EmptyAccountWritesNothing) {
  // Loading the account before the counter is read keeps a write made on first use out of the
  // comparison.
  bot::paper_account().snapshot();
  long writes = bot::paper_account().writes();
  // The clock is past a boundary, so only the absence of trades can keep the settlement from
  // writing.
  at(kBoundary + 5);
  EXPECT_TRUE(bot::get_all_open_positions().empty());
  EXPECT_EQ(bot::paper_account().writes(), writes);
}

TEST_F(Positions, RefusesOutsidePaperModeBeforeReadingAnything) {
  // The mode check has to come first: the expectations after the catch show that no account file
  // was created and no price was fetched.
  engine().PAPER_MODE = false;
  try {
    bot::get_all_open_positions();
    FAIL() << "no error";
  } catch (const bot::PaperModeError& e) {
    EXPECT_STREQ(e.what(), "KRITIEKE FOUT: get_all_open_positions aangeroepen buiten demo mode!");
  }
  EXPECT_FALSE(fs::exists(demo_file()));
  EXPECT_EQ(market_.price_fetches.load(), 0);
}

TEST_F(Positions, FundingOfOneAndTwoSlots) {
  struct Case {
    double rate;
    int slots;
    double start;
    double delta;
    double balance;  // stored to 4 decimals, not as the binary sum
    const char* line;
  };
  // The delta is rate * 200 * slots, for instance -0.0003 * 200 * 2 = -0.12. A positive rate
  // credits this short position and a negative one charges it.
  const std::vector<Case> cases = {
      {0.0001, 1, 1000.0, 0.02, 1000.02,
       "INFO|[X_USDT] 💰 Funding verrekend: +0.0200 USDT (1x, rate +0.0100%) | Totaal: +0.0200"},
      {-0.0003, 2, 1000.0, -0.12, 999.88,
       "INFO|[X_USDT] 💰 Funding verrekend: -0.1200 USDT (2x, rate -0.0300%) | Totaal: -0.1200"},
      // 1000.1 + 0.2 is 1000.3000000000001 in binary
      {0.001, 1, 1000.1, 0.2, 1000.3,
       "INFO|[X_USDT] 💰 Funding verrekend: +0.2000 USDT (1x, rate +0.1000%) | Totaal: +0.2000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    adapter_->rate = [r = c.rate](const std::string&) { return r; };
    // For two slots this is 07:59 UTC, so the 08:00 and 16:00 boundaries have both passed when the
    // clock reads 16:00:30.
    at(kBoundary - 28800.0 * (c.slots - 1) - 60);  // opened a minute before the first boundary
    market_.set_price("X_USDT", 100.0);
    one_trade("X_USDT", funding_trade(kBoundary - 28800.0 * (c.slots - 1) - 60), c.start);
    at(kBoundary + 30);

    auto list = bot::get_all_open_positions();

    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["realised"].get<double>(), c.delta);
    json acct = account();
    EXPECT_EQ(acct["balance"], c.balance);
    EXPECT_EQ(acct["trades"]["X_USDT"]["realised_funding"].get<double>(), c.delta);
    // The stored mark is the moment of settlement, not the boundary. Later calls count the
    // boundaries after it, so at 17:00:30 nothing is due until 00:00 UTC.
    EXPECT_EQ(acct["trades"]["X_USDT"]["last_funding_settled_ts"].get<double>(), kBoundary + 30);
    EXPECT_EQ(read_json(demo_file()), acct);
    EXPECT_TRUE(logs_.contains(c.line));

    // The same slot is never settled again.
    clock_->advance(1h);
    bot::get_all_open_positions();
    EXPECT_EQ(account()["balance"], acct["balance"]);
  }
}

TEST_F(Positions, SettlesOnlyAfterAUtcSlotBoundaryPasses) {
  adapter_->rate = [](const std::string&) { return 0.0001; };
  market_.set_price("X_USDT", 100.0);
  const double eight = kBoundary - 28800.0;  // 08:00 UTC
  struct Case {
    const char* what;
    double opened, now;
    bool settled;
  };
  // What counts is a boundary crossed, not time held: 90 seconds across 08:00 settles, while
  // almost eight hours between two boundaries does not. The third row shows that the boundary
  // instant itself already counts, though the trade is then only 7 h 59 min old.
  const std::vector<Case> cases = {
      {"opened 07:59, asked 08:00:30", eight - 60, eight + 30, true},
      {"opened 08:01, asked 15:59:59", eight + 60, kBoundary - 1, false},
      {"opened 08:01, asked 16:00:00", eight + 60, kBoundary, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    one_trade("X_USDT", funding_trade(c.opened));
    at(c.now);
    bot::get_all_open_positions();
    json t = account()["trades"]["X_USDT"];
    // When nothing is due the trade is left untouched; the key is not even added with an old or
    // zero value.
    EXPECT_EQ(t.contains("last_funding_settled_ts"), c.settled);
    EXPECT_EQ(account()["balance"].get<double>(), c.settled ? 1000.02 : 1000.0);
  }
}

TEST_F(Positions, TradeWithoutOpeningTimeIsNeverSettled) {
  adapter_->rate = [](const std::string&) { return 0.0001; };
  json t = funding_trade(0);
  t.erase("opened_at");
  one_trade("X_USDT", t);
  // Ten more slots have gone by, yet without an opening time there is no point to count from. The
  // rate is then not requested at all.
  at(kBoundary + 10 * 28800.0);
  bot::get_all_open_positions();
  EXPECT_FALSE(account()["trades"]["X_USDT"].contains("last_funding_settled_ts"));
  EXPECT_EQ(adapter_->rate_calls.load(), 0);
}

TEST_F(Positions, ZeroRateSettlesSilently) {
  one_trade("X_USDT", funding_trade(kBoundary - 60));
  at(kBoundary + 5);
  bot::get_all_open_positions();
  json t = account()["trades"]["X_USDT"];
  // The mark moves on even though nothing was earned, so the slot counts as settled and is not
  // taken up again by the next call. Only the log line is left out.
  EXPECT_EQ(t["last_funding_settled_ts"].get<double>(), kBoundary + 5);
  EXPECT_EQ(t["realised_funding"].get<double>(), 0.0);
  EXPECT_EQ(account()["balance"].get<double>(), 1000.0);
  EXPECT_FALSE(logs_.contains("Funding verrekend"));
}

TEST_F(Positions, TwoConcurrentCallersAfterABoundaryCreditOnce) {
  market_.set_price("X_USDT", 100.0);
  one_trade("X_USDT", funding_trade(kBoundary - 60));
  at(kBoundary + 5);
  // Both callers are inside the settlement before either writes back.
  std::barrier both(2);
  // Each thread waits here until the other arrives. This works only if the account is not locked
  // while a rate is fetched; holding a lock there, or skipping the fetch in one caller, would hang
  // the test.
  adapter_->rate = [&](const std::string&) {
    both.arrive_and_wait();
    return 0.0001;
  };
  std::thread a([] { bot::get_all_open_positions(); });
  std::thread b([] { bot::get_all_open_positions(); });
  a.join();
  b.join();
  // Both callers compute and log their 0.02 before the write-back decides, so two log lines go
  // with a single credit.
  EXPECT_EQ(logs_.count("Funding verrekend"), 2u);
  json acct = account();
  EXPECT_EQ(acct["balance"].get<double>(), 1000.02);
  EXPECT_EQ(acct["trades"]["X_USDT"]["realised_funding"].get<double>(), 0.02);
}

// Two readers that fetched different rates for one slot: the one that writes back first
// settles the slot, the other's figure is not credited on top of it.
TEST_F(Positions, ASlotSettledMeanwhileAtAnotherRateIsNotCreditedAgain) {
  market_.set_price("X_USDT", 100.0);
  one_trade("X_USDT", funding_trade(kBoundary - 60));
  at(kBoundary + 5);
  bool inner = false;
  adapter_->rate = [&](const std::string&) {
    // The flag is set before the nested call, which would otherwise recurse without end. The
    // nested reader finishes completely, write-back included, before the outer one receives its
    // rate.
    if (inner) return 0.0001;
    // While this reader waits for its rate, another one settles the slot at its own rate.
    inner = true;
    bot::get_all_open_positions();
    return 0.0002;
  };
  bot::get_all_open_positions();
  json acct = account();
  // The inner reader credited 200 * 0.0001 = 0.02. The outer one's 0.04 is dropped whole, not
  // reduced to the difference.
  EXPECT_EQ(acct["balance"].get<double>(), 1000.02);
  EXPECT_EQ(acct["trades"]["X_USDT"]["realised_funding"].get<double>(), 0.02);
  EXPECT_EQ(read_json(demo_file()), acct);
}

TEST_F(Positions, TradeClosedDuringSettlementIsNotCredited) {
  market_.set_price("X_USDT", 100.0);
  one_trade("X_USDT", funding_trade(kBoundary - 60));
  at(kBoundary + 5);
  adapter_->rate = [&](const std::string&) {
    // The rate callback runs after the trade was read and before the result is written back, which
    // makes it the place to change the account in between. The write-back must look the trade up
    // again and must not recreate it.
    bot::paper_account().transact([](bot::PaperBook& book) {
      json& acct = book.state();
      acct["trades"].erase("X_USDT");
    });
    return 0.0001;
  };
  bot::get_all_open_positions();
  json acct = account();
  EXPECT_EQ(acct["balance"].get<double>(), 1000.0);
  EXPECT_TRUE(acct["trades"].empty());
}

// Closed and opened again while the rate was fetched: the write-back belongs to the trade it
// read, so the new trade gets none of the old one's funding and the balance none of it twice.
TEST_F(Positions, TradeReopenedDuringSettlementGetsNoneOfTheOldFunding) {
  market_.set_price("X_USDT", 100.0);
  market_.set_contract_size("X_USDT", 1.0);
  json old = funding_trade(kBoundary - 86400);
  old["realised_funding"] = 5.0;
  // Settled at 15:59 UTC, so despite a day of holding only the 16:00 slot is due.
  old["last_funding_settled_ts"] = kBoundary - 60;
  one_trade("X_USDT", old, 1005.0);  // the 5.0 is in the balance already
  at(kBoundary + 5);
  adapter_->rate = [&](const std::string&) {
    // Side 2 closes the short and side 3 opens a new one under the same symbol. The symbol alone
    // thus cannot tell the trades apart; opened_at does differ, as the new one carries the current
    // clock time.
    bot::place_order("X_USDT", 10, 2);  // at the entry price: P&L 0
    bot::place_order("X_USDT", 10, 3);
    return 0.0001;
  };
  bot::get_all_open_positions();
  json acct = account();
  // Neither the 0.02 just computed nor the old 5.0 may be added: the first belongs to a closed
  // trade, the second was paid earlier.
  EXPECT_EQ(acct["balance"].get<double>(), 1005.0);
  json t = acct["trades"]["X_USDT"];
  EXPECT_EQ(t["opened_at"], local_iso(kBoundary + 5));
  EXPECT_FALSE(t.contains("realised_funding")) << t.dump();
  EXPECT_FALSE(t.contains("last_funding_settled_ts")) << t.dump();
}

TEST_F(Positions, OrderChangesSinceTheSnapshotSurviveTheWriteBack) {
  market_.set_price("X_USDT", 100.0);
  one_trade("X_USDT", funding_trade(kBoundary - 60));
  at(kBoundary + 5);
  adapter_->rate = [&](const std::string&) {
    bot::paper_account().transact([](bot::PaperBook& book) {
      json& acct = book.state();
      // The write-back may set only the funding fields and the balance. Storing the whole trade as
      // it was read would undo this change of volume and margin.
      acct["trades"]["X_USDT"]["total_vol"] = 20;
      acct["trades"]["X_USDT"]["total_margin"] = 20.0;
    });
    return 0.0001;
  };
  bot::get_all_open_positions();
  json t = account()["trades"]["X_USDT"];
  EXPECT_EQ(t["total_vol"], 20);
  EXPECT_EQ(t["total_margin"], 20.0);
  // Funding follows the margin of 10 that was read, 200 * 0.0001 = 0.02, not the doubled margin,
  // which would give 0.04.
  EXPECT_EQ(t["realised_funding"], 0.02);
}

TEST_F(Positions, UnreadableAccountGivesAnEmptyList) {
  // Here the trades container itself is unusable, so there is nothing to skip one by one: the call
  // warns once and returns an empty list instead of throwing.
  set_account(json{{"balance", 1000.0}, {"trades", 5}});
  EXPECT_TRUE(bot::get_all_open_positions().empty());
  EXPECT_EQ(logs_.count("WARNING|⚠️  Demo posities laden mislukt: "), 1u);
}

// The account is local: a failed price fetch never makes its positions vanish. A symbol
// priced before keeps its last price; one never priced is valued at its entry.
TEST_F(Positions, FailedPriceFetchValuesAtTheLastKnownPrices) {
  set_account(json{{"balance", 1000.0},
                   {"trades", {{"X_USDT", funding_trade(kBoundary - 60)}, {"Y_USDT", funding_trade(kBoundary - 60)}}}});
  market_.set_price("X_USDT", 90.0);
  // This first call is what stores 90.0 as the last known price of X_USDT; Y_USDT has no price
  // yet.
  ASSERT_EQ(bot::get_all_open_positions().size(), 2u);
  clock_->advance(std::chrono::seconds(10));  // the snapshot is no longer fresh
  market_.on_fetch = [] { throw std::runtime_error("exchange down"); };
  const auto list = bot::get_all_open_positions();
  ASSERT_EQ(list.size(), 2u);
  std::map<std::string, double> shown;
  for (const auto& p : list) shown[p["symbol"].get<std::string>()] = p["currentPrice"].get<double>();
  EXPECT_EQ(shown, (std::map<std::string, double>{{"X_USDT", 90.0}, {"Y_USDT", 100.0}}));
  EXPECT_TRUE(logs_.contains("WARNING|⚠️  Demo prijzen ophalen mislukt, laatst bekende prijzen gebruikt: exchange down"));
  // A failed fetch is handled apart from a failed account load, whose warning goes with an empty
  // list.
  EXPECT_EQ(logs_.count("WARNING|⚠️  Demo posities laden mislukt: "), 0u);
}

TEST_F(Positions, FailedWriteBackIsLoggedAndPositionsStillReported) {
  market_.set_price("X_USDT", 100.0);
  one_trade("X_USDT", funding_trade(kBoundary - 60));
  at(kBoundary + 5);
  adapter_->rate = [&](const std::string&) {
    bot::paper_account().transact([](bot::PaperBook& book) {
      json& acct = book.state();
      acct["trades"]["X_USDT"] = 5;  // damaged meanwhile
    });
    return 0.0001;
  };
  auto list = bot::get_all_open_positions();
  ASSERT_EQ(list.size(), 1u);
  // The list shows the funding computed from the trade as it was read, although the write-back
  // failed. The balance stays at 1000.0, so no half of the settlement is stored.
  EXPECT_EQ(list[0]["realised"].get<double>(), 0.02);
  EXPECT_EQ(account()["balance"].get<double>(), 1000.0);
  EXPECT_EQ(logs_.count("WARNING|⚠️  Demo funding-verrekening opslaan mislukt: "), 1u);
}

TEST_F(Positions, ZeroBalanceStaysZeroWhenFundingIsCredited) {
  adapter_->rate = [](const std::string&) { return 0.0001; };
  one_trade("X_USDT", funding_trade(kBoundary - 60), 0.0);
  at(kBoundary + 5);
  bot::get_all_open_positions();
  // A stored balance of 0 is a real amount and the base for the credit, 0 + 0.02, unlike a
  // total_margin of 0, which is replaced by 1.
  EXPECT_EQ(account()["balance"].get<double>(), 0.02);
}

}  // namespace
}  // namespace papertest
