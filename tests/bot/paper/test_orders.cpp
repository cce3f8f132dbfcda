// Paper orders: opens, adds, closes, their results and log lines, and the closed-trade booking.
#include <barrier>
#include <cmath>
#include <thread>

#include "bot/core/backups.h"
#include "bot/core/pnl_files.h"
#include "bot/paper/bookings.h"
#include "bot/paper/orders.h"
#include "bot/paper/position_read.h"
#include "bot/paper/positions.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "paper_fixture.h"

namespace papertest {
namespace {

using namespace std::chrono_literals;

// Drives paper orders from call to stored result: a test sets prices, contract data or a
// ready-made trade, places an order, and compares the returned JSON, the account in memory and on
// disk, the history file and the log. Side 3 opens or adds to a short and side 2 closes it. A
// close takes its P&L from the monitor's handoff when there is one and otherwise from a fetched
// price, then credits the balance and books a record. The clock moves only when told to or when
// code sleeps on it, so timestamps and order ids can be predicted.
class Orders : public PaperTest {
 protected:
  // Replaces the whole account, so trades from an earlier step vanish and the balance returns to
  // 1000 unless one is passed.
  void one_trade(const std::string& symbol, json trade, double balance = 1000.0) {
    set_account(json{{"balance", balance}, {"trades", {{symbol, std::move(trade)}}}});
  }
  // The fixed opening time lies apart from the test clock, which lets a test see whether an add
  // kept it or a new open replaced it.
  static json trade(double entry, long vol, double margin, int leverage = 20) {
    return json{{"entry_price", entry}, {"total_vol", vol}, {"total_margin", margin}, {"leverage", leverage},
                {"opened_at", "2026-02-01T10:00:00"}};
  }
  json booked() { return read_json(pnl_file())["trades"]; }
  // Order ids of booked closes contain this number, so a test must read it before moving the clock
  // on.
  long long now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
  }
};

TEST_F(Orders, OpenWithoutPriceFailsAndChangesNothing) {
  json before = account();
  json r = bot::place_order("BTC_USDT", 10, 3);
  // Comparing the dumped text also fixes the key order and tells 10 from 10.0, which a comparison
  // of JSON values would treat as equal.
  EXPECT_EQ(r.dump(), R"({"success":false,"demo":true,"message":"geen koers"})");
  EXPECT_EQ(account(), before);
  EXPECT_EQ(logs_.lines(), (std::vector<std::string>{
                               "INFO|[BTC_USDT] 📄 DEMO ORDER gesimuleerd: side=3 | vol=10 | GEEN ECHTE ORDER",
                               "WARNING|[BTC_USDT] ⚠️  Demo open overgeslagen: geen koers beschikbaar"}));
}

TEST_F(Orders, OpenNewShort) {
  market_.set_price("BTC_USDT", 50000.0);
  market_.set_contract_size("BTC_USDT", 0.0001);
  json r = bot::place_order("BTC_USDT", 10, 3);
  EXPECT_EQ(r.dump(), R"({"success":true,"demo":true,"data":"DEMO-BTC_USDT-10"})");
  json acct = account();
  // Opening does not take the margin out of the balance; it is recorded with the trade only.
  EXPECT_EQ(acct["balance"], 1000.0);
  // Margin is price x volume x contract size / leverage: 50000 x 10 x 0.0001 / 20 = 2.5. The
  // volume comes in as a double but a whole number is stored as an integer, which the dump would
  // reveal.
  EXPECT_EQ(acct["trades"]["BTC_USDT"].dump(),
            json({{"entry_price", 50000.0},
                  {"total_vol", 10},
                  {"total_margin", 2.5},
                  {"leverage", 20},
                  {"opened_at", common::iso_local(clock_->now())}})
                .dump());
  EXPECT_EQ(read_json(demo_file()), acct);
  EXPECT_TRUE(logs_.contains("INFO|[BTC_USDT] 📄 DEMO GEOPEND | Prijs: $50000.0000 | Vol: 10"));
}

TEST_F(Orders, OrderIdTruncatesVolume) {
  market_.set_price("BTC_USDT", 100.0);
  EXPECT_EQ(bot::place_order("BTC_USDT", 12.7, 3)["data"], "DEMO-BTC_USDT-12");
  // Only the id is cut to 12; the account keeps the fraction, so later averages and margins use
  // the real volume.
  EXPECT_EQ(account()["trades"]["BTC_USDT"]["total_vol"], 12.7);
  EXPECT_TRUE(logs_.contains("side=3 | vol=12.7 | GEEN ECHTE ORDER"));
}

TEST_F(Orders, OpenWithoutContractSizeUsesBalanceShare) {
  // No contract size is set, so the margin cannot follow from price and volume. The order still
  // opens, with a fixed share of the balance as its margin.
  market_.set_price("X_USDT", 2.0);
  bot::place_order("X_USDT", 5, 3);
  EXPECT_EQ(account()["trades"]["X_USDT"]["total_margin"], 1.0);  // 1000.0 x 0.001
}

TEST_F(Orders, AddAveragesEntryAndKeepsOtherFields) {
  json t = trade(100.0, 10, 5.0);
  // Funding fields belong to the trade as a whole; an add that rebuilt the entry from scratch
  // would lose them.
  t["realised_funding"] = 0.02;
  t["last_funding_settled_ts"] = 1770019300.0;
  market_.set_price("X_USDT", 80.0);
  market_.set_contract_size("X_USDT", 1.0);
  struct Case {
    long add;  // contracts added at 80 to 10 at 100
    long vol;
    double margin, entry;
    const char* line;
  };
  // The second margin is 5.0 + 30 x 80 x 1 / 20 = 125. The unequal volumes are what tell a
  // weighted entry price from a plain mean, since both give 90 in the first case.
  const Case cases[] = {
      // 5.0 + 10 x 80 x 1 / 20
      {10, 20, 45.0, 90.0, "INFO|[X_USDT] 📄 DEMO DCA | Vol: 20 | Margin: $45.00 | VWAP: $90.000000"},
      // (10 x 100 + 30 x 80) / 40; the plain mean of the two prices would be 90
      {30, 40, 125.0, 85.0, "INFO|[X_USDT] 📄 DEMO DCA | Vol: 40 | Margin: $125.00 | VWAP: $85.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.add);
    // Each case starts again from 10 contracts at 100; otherwise the second add would build on the
    // first.
    one_trade("X_USDT", t);
    json r = bot::place_order("X_USDT", static_cast<double>(c.add), 3);
    EXPECT_TRUE(r["success"].get<bool>());
    // Starting from the original trade and overwriting three values keeps the key order, so the
    // dumps match only if nothing else was added, dropped or moved.
    json expected = t;
    expected["total_vol"] = c.vol;
    expected["total_margin"] = c.margin;
    expected["entry_price"] = c.entry;
    EXPECT_EQ(account()["trades"]["X_USDT"].dump(), expected.dump());
    EXPECT_TRUE(logs_.contains(c.line));
  }
}

// One bad price tick sizes billions of contracts: such an order must fail before it reaches
// the account, as the exchange would refuse it, for an open and for an add alike.
TEST_F(Orders, AbsurdVolumesAreRefusedAndChangeNothing) {
  market_.set_price("X_USDT", 1e-9);
  {
    // The contract data is written directly, under the market's own lock, because this entry needs
    // a maximum volume next to its size.
    std::lock_guard lk(market_.mu);
    market_.contracts["X_USDT"] = json{{"contract_size", 10.0}, {"max_vol", 1000000}};
  }
  market_.set_price("HELD_USDT", 100.0);
  market_.set_contract_size("HELD_USDT", 1.0);  // no max_vol: no limit known
  one_trade("HELD_USDT", trade(100.0, 10, 50.0));
  const json before = account();
  struct Case {
    const char* symbol;
    double vol;
    std::string message;
    std::string line;
  };
  // Half a contract over the limit is refused too, so the volume is not truncated before the
  // comparison. NaN, infinity, zero and negative volumes need a check of their own: HELD_USDT has
  // no maximum that could stop them, and NaN is never greater than a limit.
  const Case cases[] = {
      {"X_USDT", 2e9, "volume boven maximum van het contract (1000000)",
       "WARNING|[X_USDT] ⚠️  Demo open geweigerd: volume 2000000000 boven het maximum van het contract (1000000)"},
      {"X_USDT", 1000000.5, "volume boven maximum van het contract (1000000)",
       "WARNING|[X_USDT] ⚠️  Demo open geweigerd: volume 1000000.5 boven het maximum van het contract (1000000)"},
      {"HELD_USDT", std::nan(""), "ongeldig volume", "WARNING|[HELD_USDT] ⚠️  Demo open geweigerd: ongeldig volume nan"},
      {"HELD_USDT", INFINITY, "ongeldig volume", "WARNING|[HELD_USDT] ⚠️  Demo open geweigerd: ongeldig volume inf"},
      {"HELD_USDT", 0.0, "ongeldig volume", "WARNING|[HELD_USDT] ⚠️  Demo open geweigerd: ongeldig volume 0"},
      {"HELD_USDT", -5.0, "ongeldig volume", "WARNING|[HELD_USDT] ⚠️  Demo open geweigerd: ongeldig volume -5"},
      {"X_USDT", -INFINITY, "ongeldig volume", "WARNING|[X_USDT] ⚠️  Demo open geweigerd: ongeldig volume -inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // X_USDT has no open short, yet the add is refused for its volume and not for a missing
    // position: the volume is checked first.
    for (bool add_only : {false, true}) {
      json r = add_only ? bot::place_add_order(c.symbol, c.vol) : bot::place_order(c.symbol, c.vol, 3);
      EXPECT_EQ(r, json({{"success", false}, {"demo", true}, {"message", c.message}}));
    }
    EXPECT_EQ(logs_.count(c.line), 2u);
  }
  EXPECT_EQ(account(), before);
  EXPECT_EQ(read_json(demo_file()), before);

  // The largest order itself is accepted.
  EXPECT_TRUE(bot::place_order("X_USDT", 1000000, 3)["success"].get<bool>());
  // The limit is inclusive, and the refusals before it left nothing behind that blocks a valid
  // order.
  EXPECT_EQ(account()["trades"]["X_USDT"]["total_vol"], 1000000);
}

TEST_F(Orders, AnAddOnlyAddsToAnOpenShort) {
  market_.set_price("X_USDT", 80.0);
  market_.set_contract_size("X_USDT", 1.0);
  // Nothing to add to (the short was closed meanwhile): refused, nothing opened.
  json r = bot::place_add_order("X_USDT", 10);
  // A plain order with side 3 would open a short here. The separate add call exists for a caller
  // that decided to add while the short was being closed, and must not reopen it.
  EXPECT_EQ(r.dump(), R"({"success":false,"demo":true,"message":"geen positie"})");
  EXPECT_FALSE(account()["trades"].contains("X_USDT"));
  EXPECT_EQ(logs_.lines(),
            (std::vector<std::string>{
                "INFO|[X_USDT] 📄 DEMO ORDER gesimuleerd: side=3 | vol=10 | GEEN ECHTE ORDER",
                "WARNING|[X_USDT] ⚠️  Demo DCA overgeslagen: geen open demo-positie om aan toe te voegen"}));

  // With a short it is an ordinary add.
  one_trade("X_USDT", trade(100.0, 10, 5.0));
  r = bot::place_add_order("X_USDT", 10);
  EXPECT_EQ(r.dump(), R"({"success":true,"demo":true,"data":"DEMO-X_USDT-10"})");
  json t = account()["trades"]["X_USDT"];
  EXPECT_EQ(t["total_vol"], 20);
  EXPECT_EQ(t["entry_price"], 90.0);
  // The old opening time shows that the trade was extended and not opened anew; the entry is (10 x
  // 100 + 10 x 80) / 20 = 90.
  EXPECT_EQ(t["opened_at"], "2026-02-01T10:00:00");
}

TEST_F(Orders, OtherSidesOnlyLog) {
  json before = account();
  json r = bot::place_order("X_USDT", 4, 1);
  // A side that neither opens nor closes a short still gets a success and an order id, without
  // touching the account.
  EXPECT_EQ(r.dump(), R"({"success":true,"demo":true,"data":"DEMO-X_USDT-4"})");
  EXPECT_EQ(account(), before);
  EXPECT_EQ(logs_.lines(),
            (std::vector<std::string>{"INFO|[X_USDT] 📄 DEMO ORDER gesimuleerd: side=1 | vol=4 | GEEN ECHTE ORDER"}));
}

TEST_F(Orders, RefusedOutsidePaperMode) {
  engine().PAPER_MODE = false;
  try {
    bot::place_order("X_USDT", 1, 3);
    FAIL() << "no error";
  } catch (const bot::PaperModeError& e) {
    EXPECT_STREQ(e.what(), "KRITIEKE FOUT: Poging tot echte order in demo mode!");
  }
  // The mode is checked before the first log line, so a refused call leaves no trace of a
  // simulated order.
  EXPECT_TRUE(logs_.lines().empty());
}

// An order that fails for another reason than a missing price is reported as failed, so the
// caller neither registers a trade that was never opened nor forgets one that stays open.
TEST_F(Orders, OtherFailuresAreReportedAsFailures) {
  market_.set_price("X_USDT", 80.0);
  market_.set_price("Y_USDT", 80.0);
  // The stored volume is text that cannot be read as a number, so no new total or average can be
  // worked out from it.
  one_trade("X_USDT", json{{"entry_price", 100.0}, {"total_vol", "veel"}});
  json before = account();
  json r = bot::place_order("X_USDT", 10, 3);
  EXPECT_FALSE(r["success"].get<bool>());
  EXPECT_TRUE(r["demo"].get<bool>());
  // The message carries the offending value, so the caller can see what was wrong with the stored
  // trade.
  EXPECT_NE(r["message"].get<std::string>().find("veel"), std::string::npos);
  EXPECT_EQ(logs_.count("WARNING|[X_USDT] ⚠️  Demo open fout: "), 1u);

  // Here the entry price is unreadable, so the close has no P&L to credit. The trade must stay
  // open and no record may be written, or the balance and the history would drift apart.
  one_trade("Y_USDT", json{{"entry_price", "duur"}, {"total_margin", 1.0}});
  r = bot::place_order("Y_USDT", 10, 2);
  EXPECT_FALSE(r["success"].get<bool>());
  EXPECT_EQ(logs_.count("WARNING|[Y_USDT] ⚠️  Demo close fout: "), 1u);
  EXPECT_TRUE(account()["trades"].contains("Y_USDT"));
  EXPECT_FALSE(fs::exists(pnl_file()));
}

// An empty entry under the account's trades is no open short: nothing to value, close or add
// to, and the next open of the symbol is a fresh one.
TEST_F(Orders, EmptyTradeEntriesAreNoOpenTrades) {
  market_.set_price("X_USDT", 100.0);
  market_.set_price("Y_USDT", 100.0);
  market_.set_contract_size("X_USDT", 1.0);
  // Both empty forms are tried, beside a real trade that must still be listed; one empty entry may
  // not hide the others.
  for (const json& empty : {json::object(), json::array()}) {
    SCOPED_TRACE(empty.dump());
    set_account(json{{"balance", 1000.0}, {"trades", {{"X_USDT", empty}, {"Y_USDT", trade(100.0, 10, 10.0)}}}});
    fs::remove(pnl_file());
    bot::forget_known_pnl_history();  // a fresh history, not one lost while running
    // Counts warnings of every kind, because skipping an empty entry has to be silent in both
    // position reads.
    size_t warnings = logs_.count("WARNING|");

    auto positions = bot::get_all_open_positions();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0]["symbol"], "Y_USDT");
    EXPECT_FALSE(bot::read_open_positions().maybe_open("X_USDT"));
    EXPECT_EQ(logs_.count("WARNING|"), warnings);

    EXPECT_EQ(bot::place_add_order("X_USDT", 10)["message"], bot::kNoPositionMessage);
    // Like a close of an unknown symbol this succeeds, but it credits nothing and creates no
    // history file.
    EXPECT_TRUE(bot::place_order("X_USDT", 10, 2)["success"].get<bool>());
    EXPECT_EQ(account()["balance"], 1000.0);
    EXPECT_FALSE(fs::exists(pnl_file()));

    size_t opens = logs_.count("DEMO GEOPEND");
    EXPECT_TRUE(bot::place_order("X_USDT", 10, 3)["success"].get<bool>());
    EXPECT_EQ(logs_.count("DEMO GEOPEND"), opens + 1);
    // The volume is 10 and an open is logged, not an add: the empty entry contributed nothing.
    EXPECT_EQ(account()["trades"]["X_USDT"]["total_vol"], 10);
  }
}

TEST_F(Orders, CloseWithMonitorSnapshotFetchesNoPrice) {
  one_trade("X_USDT", trade(100.0, 10, 10.0));
  // No market price is set in this test, so the close can succeed only by using this figure as it
  // stands.
  bot::close_pnl_handoff().put("X_USDT", 3.5);
  json r = bot::place_order("X_USDT", 10, 2);
  EXPECT_EQ(r.dump(), R"({"success":true,"demo":true,"data":"DEMO-X_USDT-10"})");
  json acct = account();
  EXPECT_EQ(acct["balance"], 1003.5);
  EXPECT_TRUE(acct["trades"].empty());
  EXPECT_EQ(market_.price_fetches.load(), 0);
  // The figure is used up by the close. Left behind, it could be credited to a later trade in the
  // same symbol.
  EXPECT_TRUE(bot::close_pnl_handoff().empty());
  EXPECT_TRUE(logs_.contains("INFO|[X_USDT] 📄 DEMO GESLOTEN | PNL: +3.5000 | Balance: $1003.50"));

  json file = read_json(pnl_file());
  std::string now = common::iso_local(clock_->now());
  // The clock has not moved since the close, so the id, the closing time and the sync time can all
  // be rebuilt from it.
  EXPECT_EQ(file.dump(), json({{"trades",
                                {{{"order_id", "demo_X_USDT_" + std::to_string(now_ms())},
                                  {"symbol", "X_USDT"},
                                  {"pnl", 3.5},
                                  {"closed_at", now},
                                  {"source", "demo"}}}},
                               {"last_sync", now},
                               {"excluded_order_ids", json::array()}})
                             .dump());
}

// The monitor's figure includes funding the balance already received at each settlement; the
// balance is stored to 4 decimals, not as the binary sum.
TEST_F(Orders, SnapshotCloseCreditsFundingOnceAndStoresFourDecimals) {
  struct Case {
    const char* what;
    double start, funding, pnl, balance;
  };
  // With funding, the credit is 3.5 - 0.5 = 3.0 on top of 1000.5, giving 1003.5, while the record
  // keeps the full 3.5. Crediting the whole figure would count the funding twice and end at 1004.
  const Case cases[] = {
      {"the funding is already in the balance", 1000.5, 0.5, 3.5, 1003.5},
      {"1000.1 + 0.2 is 1000.3000000000001 in binary", 1000.1, 0.0, 0.2, 1000.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(pnl_file());
    bot::forget_known_pnl_history();  // a fresh history, not one lost while running
    json t = trade(100.0, 10, 10.0);
    // The field is left out when funding is zero, so the second case also covers a trade that
    // never had it.
    if (c.funding != 0.0) t["realised_funding"] = c.funding;
    one_trade("X_USDT", t, c.start);
    bot::close_pnl_handoff().put("X_USDT", c.pnl);
    bot::place_order("X_USDT", 10, 2);
    EXPECT_EQ(account()["balance"], c.balance);
    EXPECT_EQ(read_json(demo_file())["balance"], c.balance);
    ASSERT_EQ(booked().size(), 1u);
    EXPECT_EQ(booked()[0]["pnl"], c.pnl);
  }
}

TEST_F(Orders, PricePathCloseUsesTheTradesOwnLeverage) {
  // A 10 % fall on margin 10 at the trade's 20x gives 20; the changed setting would give 10.
  engine().LEVERAGE = 10;  // changed since the open
  one_trade("X_USDT", trade(100.0, 10, 10.0, 20));
  market_.set_price("X_USDT", 90.0);
  bot::place_order("X_USDT", 10, 2);
  EXPECT_EQ(account()["balance"], 1020.0);
  EXPECT_EQ(booked()[0]["pnl"], 20.0);
  EXPECT_TRUE(logs_.contains("INFO|[X_USDT] 📄 DEMO GESLOTEN | PNL: +20.0000 | Balance: $1020.00"));
}

// An account file without "balance" (the key is added by the close) must not lose the close.
TEST_F(Orders, CloseOfAnAccountWithoutBalanceKeyCreditsAndBooks) {
  const std::vector<std::string> files = {R"({"trades": {}})", "{}", R"({"demo_mode": true, "trades": {}})"};
  market_.set_contract_size("X_USDT", 1.0);
  // The texts have no balance in common, with and without a trades key. Each must behave as an
  // account holding the starting 1000, so the close ends at 1000 + 100.
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    bot::paper_account().unload();  // as at a start: the next load reads the file
    write_text(demo_file(), text);
    fs::remove(pnl_file());
    bot::forget_known_pnl_history();  // a fresh history, not one lost while running
    clock_->advance(3s);
    market_.set_price("X_USDT", 100.0);
    ASSERT_TRUE(bot::place_order("X_USDT", 10, 3)["success"].get<bool>());
    clock_->advance(3s);
    market_.set_price("X_USDT", 90.0);
    json r = bot::place_order("X_USDT", 10, 2);
    EXPECT_TRUE(r["success"].get<bool>()) << r.dump();
    json acct = account();
    EXPECT_EQ(acct["balance"], 1100.0);  // margin 50 at 20x, the price 10 % down
    EXPECT_TRUE(acct["trades"].empty());
    // The missing key has to reach the file as well; if it stayed in memory only, the next start
    // would fall back to 1000 and lose the profit.
    EXPECT_EQ(read_json(demo_file()), acct);
    ASSERT_EQ(booked().size(), 1u);
    EXPECT_EQ(booked()[0]["pnl"], 100.0);
  }
}

// Without any price the close is refused as an exchange would: nothing credited or booked.
TEST_F(Orders, CloseWithoutAnyPriceWaitsSixSecondsAndIsRefused) {
  one_trade("X_USDT", trade(100.0, 10, 10.0));
  const json before = account();
  auto slept_before = clock_->total_slept();
  json r = bot::place_order("X_USDT", 10, 2);
  EXPECT_FALSE(r["success"].get<bool>());
  EXPECT_EQ(r["message"], bot::kNoPriceCloseMessage);
  // The waiting happens on the test clock, so the six seconds and three fetches cost no real time.
  EXPECT_EQ(clock_->total_slept() - slept_before, std::chrono::seconds(6));
  EXPECT_EQ(market_.price_fetches.load(), 3);
  // The trade stays open with its margin and entry unchanged, which is what makes the retry below
  // possible.
  EXPECT_EQ(account(), before);
  EXPECT_EQ(read_json(demo_file()), before);
  EXPECT_FALSE(fs::exists(pnl_file()));
  EXPECT_FALSE(logs_.contains("DEMO GESLOTEN"));
  EXPECT_TRUE(logs_.contains("WARNING|[X_USDT] ⚠️  Demo close geweigerd: geen koers bekend"));

  // Once a price is known the same close goes through.
  market_.set_price("X_USDT", 90.0);
  clock_->advance(5s);
  EXPECT_TRUE(bot::place_order("X_USDT", 10, 2)["success"].get<bool>());
  EXPECT_EQ(account()["balance"], 1020.0);  // margin 10 at 20x, the price 10 % down
  ASSERT_EQ(booked().size(), 1u);
  EXPECT_EQ(booked()[0]["pnl"], 20.0);
}

TEST_F(Orders, CloseOfUnknownSymbolBooksNothing) {
  json before = account();
  // One symbol has no handoff and the other has one without a trade behind it. A waiting figure
  // alone must not move the balance.
  bot::close_pnl_handoff().put("Y_USDT", 2.0);
  for (const char* symbol : {"X_USDT", "Y_USDT"}) {
    json r = bot::place_order(symbol, 1, 2);
    EXPECT_TRUE(r["success"].get<bool>());
  }
  EXPECT_EQ(account(), before);
  EXPECT_FALSE(fs::exists(pnl_file()));
  // The position is looked up before any price is fetched, so closing nothing costs no request and
  // no waiting.
  EXPECT_EQ(market_.price_fetches.load(), 0);
  EXPECT_FALSE(logs_.contains("DEMO GESLOTEN"));
}

// A close that took its snapshot before another close removed the position credits nothing.
TEST_F(Orders, OverlappingClosesCreditThePositionOnce) {
  one_trade("X_USDT", trade(100.0, 10, 10.0));
  market_.set_price("X_USDT", 90.0);
  bool once = false;
  // Runs inside the outer close's price fetch, after it has seen the position. The flag is set
  // before the nested order so that a further fetch cannot start another one. A close that held a
  // non-recursive lock on the account while fetching would hang here.
  market_.on_fetch = [&] {
    if (once) return;
    once = true;
    bot::close_pnl_handoff().put("X_USDT", 3.5);
    bot::place_order("X_USDT", 10, 2);  // the monitor's close lands first
  };
  json r = bot::place_order("X_USDT", 10, 2);
  EXPECT_TRUE(r["success"].get<bool>());
  // The outer close would have credited 20 from the price of 90. It finds the position gone, still
  // reports success, and the balance keeps only the 3.5 of the first one.
  EXPECT_EQ(account()["balance"], 1003.5);
  ASSERT_EQ(booked().size(), 1u);
  EXPECT_EQ(booked()[0]["pnl"], 3.5);
}

TEST_F(Orders, DamagedHistoryIsMovedAsideBeforeBooking) {
  // Text cut off in the middle of a record, as a write that stopped halfway would leave it.
  write_text(pnl_file(), "{\"trades\": [ {\"order_id\": ");
  one_trade("X_USDT", trade(100.0, 10, 10.0));
  bot::close_pnl_handoff().put("X_USDT", 1.0);
  bot::place_order("X_USDT", 10, 2);
  // The name carries the time to the second; it can be built after the close because the clock
  // stands still.
  std::string aside = "pnl_history.corrupt_" + common::format_local(clock_->now(), "%Y%m%d_%H%M%S") + ".json";
  EXPECT_EQ(read_text(data() / aside), "{\"trades\": [ {\"order_id\": ");
  EXPECT_TRUE(logs_.contains("WARNING|⚠️  pnl_history.json was damaged; kept as " + aside));
  json file = read_json(pnl_file());
  EXPECT_EQ(file["trades"].size(), 1u);
  EXPECT_EQ(file["excluded_order_ids"], json::array());
}

// A history that parses but is no object with a trades list is set aside like a damaged one;
// the records this run wrote before come back from memory and the close is booked after them.
TEST_F(Orders, WrongShapeHistoryIsMovedAsideBeforeBooking) {
  // All of these parse as JSON, so a check for syntax errors alone would let them through and the
  // booking would have no list to append to.
  const std::vector<std::string> files = {"[1,2,3]", R"({"a":1})", R"({"trades": 5})", R"("text")", "5"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& text = files[i];
    SCOPED_TRACE(text);
    clock_->advance(1s);  // a name of its own for each file set aside
    write_text(pnl_file(), text);
    one_trade("X_USDT", trade(100.0, 10, 10.0));
    bot::close_pnl_handoff().put("X_USDT", 1.0);
    EXPECT_TRUE(bot::place_order("X_USDT", 10, 2)["success"].get<bool>());
    std::string aside = "pnl_history.corrupt_" + common::format_local(clock_->now(), "%Y%m%d_%H%M%S") + ".json";
    EXPECT_EQ(read_text(data() / aside), text);
    EXPECT_TRUE(logs_.contains("WARNING|⚠️  pnl_history.json was damaged; kept as " + aside));
    // Earlier rounds' records come back each time: the first round ends with one record, the fifth
    // with five.
    ASSERT_EQ(booked().size(), i + 1);
    for (const auto& rec : booked()) EXPECT_EQ(rec["pnl"], 1.0);
    // The first round has nothing in memory to restore and logs no restore line; every later round
    // adds one.
    EXPECT_EQ(logs_.count("pnl_history.json was beschadigd — hersteld vanuit het geheugen"), i);
  }
  EXPECT_FALSE(logs_.contains("pnl_history schrijven mislukt"));
}

// A history lost or damaged is never replaced by a shorter one: while the program runs it is
// written again from what the run wrote, at a start it comes back from the newest automatic
// backup; a damaged copy is kept aside. The balance keeps agreeing with the history.
TEST_F(Orders, ALostOrDamagedHistoryIsRestoredWithEveryRecord) {
  // Two routes can notice the loss: the next booking, or the periodic flush when no close comes.
  // Both have to restore before they write.
  enum class Then { next_close, equity_tick };
  struct Row {
    const char* name;
    const char* damage;  // nullptr: the file is deleted
    bool restart;        // a new start comes between the damage and what follows
    Then then;
    const char* line;
  };
  const Row rows[] = {
      {"deleted while running, then a close", nullptr, false, Then::next_close,
       "pnl_history.json ontbrak — hersteld vanuit het geheugen (2 trade(s))"},
      {"deleted while running, then the equity tick", nullptr, false, Then::equity_tick,
       "pnl_history.json ontbrak — hersteld vanuit het geheugen (2 trade(s))"},
      {"damaged while running", "{\"trades\": [", false, Then::equity_tick,
       "pnl_history.json was beschadigd — hersteld vanuit het geheugen (2 trade(s))"},
      {"lost before a start", nullptr, true, Then::equity_tick, "pnl_history.json ontbrak — hersteld vanuit backup"},
      {"damaged before a start, then a close", "[]", true, Then::next_close,
       "pnl_history.json was beschadigd — hersteld vanuit backup"},
  };
  market_.set_contract_size("X_USDT", 1.0);
  // Opens and closes one short with a handed-over P&L, so each call changes the balance by exactly
  // that amount. The clock steps give each close its own time.
  auto close_one = [&](double pnl) {
    market_.set_price("X_USDT", 100.0);
    ASSERT_TRUE(bot::place_order("X_USDT", 10, bot::kSideOpenShort)["success"].get<bool>());
    clock_->advance(1s);
    bot::close_pnl_handoff().put("X_USDT", pnl);
    ASSERT_TRUE(bot::place_order("X_USDT", 10, bot::kSideCloseShort)["success"].get<bool>());
    clock_->advance(1s);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(pnl_file());
    // Backups of the previous row must go too, or a restart could bring back that row's records.
    fs::remove_all(engine().AUTO_BACKUP_DIR);
    bot::paper_books().unload();  // a fresh history, not one lost while running
    set_account(bot::_demo_default_state());
    close_one(2.0);
    close_one(3.0);
    bot::auto_backup("trade_close_X");  // as the monitor asks after a close
    // The backup is made in the background. Damaging the history before it is finished could leave
    // nothing good to restore from.
    ASSERT_TRUE(bot::wait_for_auto_backups());
    // Rows share the same expected log text, so only lines after this point may count as proof for
    // this row.
    const size_t seen = logs_.lines().size();

    if (row.damage)
      write_text(pnl_file(), row.damage);
    else
      fs::remove(pnl_file());
    // Drops both the account and the remembered records, which forces the restore to come from the
    // backup instead of memory.
    if (row.restart) {
      bot::paper_account().unload();
      bot::paper_books().unload();
    }
    if (row.then == Then::next_close)
      close_one(4.0);
    else
      bot::flush_demo_bookings();

    std::vector<double> pnls;
    for (const auto& rec : booked()) pnls.push_back(rec["pnl"].get<double>());
    // The restored records keep their order and the new close follows them; a history holding only
    // 4.0 would mean the loss was written over.
    const std::vector<double> expected =
        row.then == Then::next_close ? std::vector<double>{2.0, 3.0, 4.0} : std::vector<double>{2.0, 3.0};
    EXPECT_EQ(pnls, expected);
    double sum = 0.0;
    for (double p : pnls) sum += p;
    // 1000 + 2 + 3 = 1005 after a tick and 1009 after another close. Comparing with the sum of the
    // file also catches a restored record that was credited again.
    EXPECT_EQ(account()["balance"], 1000.0 + sum) << "balance = start + history";
    std::string fresh;
    const auto lines = logs_.lines();
    for (size_t i = seen; i < lines.size(); ++i) fresh += lines[i] + "\n";
    EXPECT_NE(fresh.find(row.line), std::string::npos) << fresh;
    if (row.damage) {
      bool kept = false;
      // Searches by prefix and content, since a file of an earlier row may still be in the folder.
      for (const auto& name : names_in(data()))
        kept = kept || (name.rfind("pnl_history.corrupt_", 0) == 0 && read_text(data() / name) == row.damage);
      EXPECT_TRUE(kept) << "the damaged copy is set aside, not overwritten";
    }
  }
}

// A booking whose write fails is not lost: the next booking writes it first, in its place.
TEST_F(Orders, AFailedBookingIsWrittenWithTheNextOne) {
  // Refuses only the rename onto the history file. The account's own write goes through, so the
  // close stands while its booking fails.
  auto refuse_history = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (to.filename() == "pnl_history.json") return std::make_error_code(std::errc::no_space_on_device);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  auto close_with = [&](const std::string& symbol, double pnl) {
    // Carries the current balance over; the helper's default would reset it to 1000 and hide the
    // first close's credit.
    one_trade(symbol, trade(100.0, 10, 10.0), account()["balance"].get<double>());
    bot::close_pnl_handoff().put(symbol, pnl);
    return bot::place_order(symbol, 10, 2);
  };
  common::set_rename_hook(refuse_history);
  json r = close_with("A_USDT", 1.5);
  // Kept before the clock moves on, to show later that the delayed record has the time of its
  // close and not of its writing.
  const std::string first_at = common::iso_local(clock_->now());
  common::set_rename_hook({});
  EXPECT_TRUE(r["success"].get<bool>());
  EXPECT_EQ(account()["balance"], 1001.5);
  EXPECT_EQ(logs_.count("WARNING|[A_USDT] ⚠️  pnl_history schrijven mislukt: "), 1u);
  EXPECT_FALSE(fs::exists(pnl_file()));
  // A refused rename must not leave its temporary file behind.
  for (const auto& n : names_in(data())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;

  clock_->advance(5s);
  close_with("B_USDT", -0.5);
  json recs = booked();
  // Both records are written by the second close, oldest first. The delayed one is not credited
  // again: 1001.5 - 0.5 = 1001.0.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["symbol"], "A_USDT");
  EXPECT_EQ(recs[0]["pnl"], 1.5);
  EXPECT_EQ(recs[0]["closed_at"], first_at);
  EXPECT_EQ(recs[1]["symbol"], "B_USDT");
  EXPECT_EQ(recs[1]["pnl"], -0.5);
  EXPECT_EQ(account()["balance"], 1001.0);
}

TEST_F(Orders, BookingKeepsExistingRecordsAndGivesUniqueOrderIds) {
  // The id the first close would get is already on the excluded list. It moves on to the next
  // millisecond, and the second close, finding both taken, to the one after: +1 and +2.
  const std::string first_id = "demo_X_USDT_" + std::to_string(now_ms());
  write_text(pnl_file(), json({{"trades", json::array()},
                               {"last_sync", nullptr},
                               {"excluded_order_ids", {first_id}},
                               {"extra", "kept"}})
                             .dump());
  for (int i = 0; i < 2; ++i) {
    one_trade("X_USDT", trade(100.0, 10, 10.0));
    bot::close_pnl_handoff().put("X_USDT", 1.0);
    bot::place_order("X_USDT", 10, 2);  // same millisecond both times
  }
  json file = read_json(pnl_file());
  ASSERT_EQ(file["trades"].size(), 2u);
  EXPECT_EQ(file["trades"][0]["order_id"], "demo_X_USDT_" + std::to_string(now_ms() + 1));
  EXPECT_EQ(file["trades"][1]["order_id"], "demo_X_USDT_" + std::to_string(now_ms() + 2));
  // Keys the booking does not use are written back unchanged.
  EXPECT_EQ(file["extra"], "kept");
}

TEST_F(Orders, WizardKeysSurviveOpenAndClose) {
  write_text(demo_file(), R"({"demo_mode": true, "balance": 2500.0, "initial_balance": 2500.0, "trades": {}})");
  market_.set_price("X_USDT", 100.0);
  market_.set_contract_size("X_USDT", 1.0);
  bot::place_order("X_USDT", 10, 3);
  clock_->advance(3s);
  market_.set_price("X_USDT", 90.0);
  bot::place_order("X_USDT", 10, 2);
  json file = read_json(demo_file());
  // Margin 50 at 20x with the price 10 % down adds 100 to the balance. The initial balance stays
  // as it was, and the dump shows that the keys also keep their order.
  EXPECT_EQ(file.dump(), R"({"demo_mode":true,"balance":2600.0,"initial_balance":2500.0,"trades":{}})");
}

TEST_F(Orders, TwoOpensOfOneSymbolAtOnceGiveOneOpenAndOneAdd) {
  market_.set_price("X_USDT", 100.0);
  market_.set_contract_size("X_USDT", 1.0);
  // Holds both threads until the other is ready, so the two orders really overlap.
  std::barrier start(2);
  auto open = [&] {
    start.arrive_and_wait();
    bot::place_order("X_USDT", 10, 3);
  };
  std::thread a(open), b(open);
  a.join();
  b.join();
  json t = account()["trades"]["X_USDT"];
  // Either thread may win, but at one price the result is the same: 10 + 10 contracts and 50 + 50
  // margin. If both saw an empty account, one open would overwrite the other and leave 10.
  EXPECT_EQ(t["total_vol"], 20);
  EXPECT_EQ(t["total_margin"], 100.0);
  EXPECT_EQ(logs_.count("DEMO GEOPEND"), 1u);
  EXPECT_EQ(logs_.count("DEMO DCA"), 1u);
}

}  // namespace
}  // namespace papertest
