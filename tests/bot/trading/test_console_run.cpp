// The headless console run against the paper account and a fake market: banner and key check,
// start-up, the opening gate, the candidate rules, opening and recording a trade, the restart
// of dead monitors, errors in a cycle, the stop path and the bookings written at the stop.
#include <gtest/gtest.h>

#include "bot/trading/console_run_fixture.h"

namespace {

using consoletest::ConsoleRunTest;
using consoletest::ParkingClock;
namespace fs = std::filesystem;
using common::json;
using namespace std::chrono_literals;

// ---- banner and key check ---------------------------------------------------------------

TEST_F(ConsoleRunTest, BannerShowsKeysExchangeAndRiskAndMissingKeysEndTheRunBeforeAnythingStarts) {
  struct Case {
    const char* name;
    std::string broker;
    std::function<void()> setup;
    std::vector<std::string> key_lines;
    std::string exchange_line;
    bool runs;
  };
  const std::string okx_keys = "okx_keys.json";
  // The rows separate the two checks: missing keys end the run, whatever the exchange says. In the
  // third row the ping raises and the run still starts; in the last two the exchange answers and
  // it doesn't.
  const Case cases[] = {
      {"mexc keys, exchange answers", "mexc", [] {},
       {"  API_KEY:    ✅ loaded", "  API_SECRET: ✅ loaded"}, "  Exchange:   ✅ connected (mexc)", true},
      {"mexc secret missing, exchange refuses", "mexc",
       [this] {
         // For mexc the keys come from the engine's API_KEYS; for okx they come from a key file in
         // the data folder, which is why the two brokers are set up differently.
         engine().API_KEYS = bot::ApiKeyPair{"key", ""};
         adapter_->answer = [] { return false; };
       },
       {"  API_KEY:    ✅ loaded", "  API_SECRET: ❌ NOT FOUND"}, "  Exchange:   ❌ ERROR (mexc)", false},
      {"okx key file complete, ping raises", "okx",
       [&] {
         write_text(data() / okx_keys, R"({"api_key": "k", "api_secret": "s"})");
         // The return type is spelled out because a body that just throws would otherwise be
         // deduced as void. An exception shows as "no connection", a plain false as "ERROR".
         adapter_->answer = []() -> bool { throw std::runtime_error("connection reset"); };
       },
       {"  API keys:   ✅ loaded (okx)"}, "  Exchange:   ❌ no connection", true},
      {"okx key file lacks the secret", "okx",
       [&] { write_text(data() / okx_keys, R"({"api_key": "k", "api_secret": ""})"); },
       {"  API keys:   ❌ NOT FOUND (okx)"}, "  Exchange:   ✅ connected (okx)", false},
      {"okx without a key file", "okx", [] {}, {"  API keys:   ❌ NOT FOUND (okx)"},
       "  Exchange:   ✅ connected (okx)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The defaults go in before the row's own setup, so a row states just what differs and nothing
    // carries over from the row before.
    engine().API_KEYS = bot::ApiKeyPair{"key", "secret"};
    adapter_->answer = [] { return true; };
    std::error_code ec;
    // The error_code form is used because the key file is absent in most rows, and nothing should
    // stop the test over that.
    fs::remove(data() / okx_keys, ec);
    // Backups of an earlier row that did run would otherwise show up in backup_triggers() for a
    // row that must have made none.
    fs::remove_all(engine().AUTO_BACKUP_DIR, ec);
    engine().ACTIVE_BROKER = c.broker;
    c.setup();
    out_.str("");
    const size_t before = logs_.lines().size();

    auto& run = make_run();
    EXPECT_EQ(run.start(), c.runs);

    // The banner is rebuilt in full and compared as one text, so an added, missing or reordered
    // line fails the row as surely as a wrong value.
    const std::string rule(68, '=');
    std::string expected = "\n" + rule + "\n  🤖  Halvo Demo v6.3.68\n" + rule + "\n";
    for (const auto& l : c.key_lines) expected += l + "\n";
    expected += c.exchange_line + "\n";
    expected += "  Config:     80.0% min | max 10 trades | 20x leverage\n";
    expected += "  Risico:     buffer 50% | cap 50% | funding max -0.1%\n";
    expected += "  Log:        " + bot::logger().file().string() + "\n";
    expected += rule + "\n\n";
    EXPECT_EQ(out_.str(), expected);

    auto lines = logs_.lines();
    // The captured log spans all rows; cutting at the count taken before the run leaves the lines
    // of this row.
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    if (!c.runs) {
      // The whole list is compared: this error must be the single line logged, which together with
      // no live threads and no backups places the key check ahead of all start-up work.
      EXPECT_EQ(fresh, std::vector<std::string>{"ERROR|❌ API-sleutels van de actieve broker (" + c.broker +
                                                ") niet gevonden — stoppen."});
      EXPECT_EQ(common::background_threads().alive_count(), 0u);
      EXPECT_TRUE(backup_triggers().empty());
    } else {
      ASSERT_FALSE(fresh.empty());
      EXPECT_EQ(fresh.front(), "INFO|🚀 Bot started v6.3.68");
    }
    // The run is destroyed and its threads are stopped inside the pass, otherwise the next refused
    // row would count this row's loops as its own.
    run_.reset();
    bot::stop_run_threads();
  }
}

// ---- start-up ---------------------------------------------------------------------------

TEST_F(ConsoleRunTest, StartUpResumesSavedTradesStartsTheFourLoopsAndSharesItsStore) {
  // One saved trade whose paper position is open, one whose position is gone.
  set_account(json{{"balance", 1000.0},
                   {"trades", {{"KEEP_USDT", {{"entry_price", 0.5}, {"total_vol", 40}, {"total_margin", 1.0},
                                              {"leverage", 20}}}}}});
  market_.set_price("KEEP_USDT", 0.5);
  {
    // The inner scope ends this store before the run builds its own, so the trades reach the run
    // through the saved state and not through a shared object.
    bot::StateManager sm;
    sm.upsert_trade("KEEP_USDT", json{{"total_margin", 1.0}, {"vwap_entry", 0.5}});
    // The paper account has no position for this trade. Start-up must notice that, remove the
    // record and start no monitor for it.
    sm.upsert_trade("GONE_USDT", json{{"total_margin", 1.0}, {"vwap_entry", 2.0}});
  }
  // Added in reverse order on purpose: the log line below lists them alphabetically.
  bot::add_to_blacklist("ZED_USDT");
  bot::add_to_blacklist("ABC_USDT");

  auto& run = started_run();

  EXPECT_TRUE(logged_in_order({
      "INFO|🚀 Bot started v6.3.68",
      "INFO|🚫 Blacklist: ABC_USDT, ZED_USDT",
      "INFO|🔄 State found: 2 trade(s) — resuming monitoring...",
      "INFO|[KEEP_USDT] 🔄 Resumed | Margin: $1.00 | VWAP: $0.500000",
      "INFO|[GONE_USDT] ℹ️  No longer open on exchange — removed from state.",
      "INFO|📊 Equity snapshot thread started (every 30s)",
      "INFO|📊 Memory diagnostics thread started (every 2 min)",
      "INFO|🕐 Hourly status update thread started (every full hour)",
  }));
  EXPECT_EQ(run.active_monitors(), std::vector<std::string>{"KEEP_USDT"});
  // The pointers themselves are compared. Code that goes through the engine and code that goes
  // through the run must work on one store, or each could overwrite the other's trades.
  EXPECT_EQ(engine().state_manager.get(), run.store());
  for (const char* loop : {"delisting-monitor", "equity-snapshot", "memory-diagnostic", "hourly-status"})
    EXPECT_TRUE(common::background_threads().is_alive(loop)) << loop;
  auto triggers = backup_triggers();
  // Searched for instead of compared with a full list, because the loops just started may write
  // backups of their own.
  EXPECT_NE(std::find(triggers.begin(), triggers.end(), "bot_start"), triggers.end());

  bot::stop_run_threads();
  EXPECT_EQ(common::background_threads().alive_count(), 0u);
}

// ---- one cycle --------------------------------------------------------------------------

TEST_F(ConsoleRunTest, OpeningGateFirstMatchWinsAndOpensNothing) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string balance_line;
    std::string gate_line;
  };
  // By default the buffer is half the balance and the cap half of the remainder: 1000 gives 500
  // and 250. A buffer of 1.0 leaves nothing, so the cap is 0.00. A balance of 0.50 gives 0.25 and
  // 0.125, printed as 0.12. That last row has no message of its own and ends in the line for no
  // candidates.
  const Case cases[] = {
      {"safe mode switched on by this cycle's tick",
       [this] {
         // Only the feature is enabled here, not the active flag: the cycle has to switch that on
         // itself and then obey it at once.
         engine().SAFE_MODE_ENABLED = true;
         engine().SAFE_MODE_ACT_PCT = 101.0;  // every ratio is below it
       },
       "INFO|💰 Balance: $1000.00 | Buffer: $500.00 | Margin: $0.00/$250.00 (0.0%) | Open: 0/10",
       "INFO|🛟 SAFE MODE actief — geen nieuwe trades."},
      {"open count equal to MAX_TRADES", [this] { engine().MAX_TRADES = 0; },
       "INFO|💰 Balance: $1000.00 | Buffer: $500.00 | Margin: $0.00/$250.00 (0.0%) | Open: 0/0",
       "INFO|🔒 Max 0 trades reached."},
      {"trading cap of 0", [this] { engine().BUFFER_PCT = 1.0; },
       "INFO|💰 Balance: $1000.00 | Buffer: $1000.00 | Margin: $0.00/$0.00 (0.0%) | Open: 0/10",
       "INFO|🛡️  Trading cap reached ($0.00)."},
      {"balance below 1 USDT", [this] { set_account(json{{"balance", 0.5}, {"trades", json::object()}}); },
       "INFO|💰 Balance: $0.50 | Buffer: $0.25 | Margin: $0.00/$0.12 (0.0%) | Open: 0/10",
       "INFO|⏳ No candidates >= 80.0% with funding OK."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A gain far above the 80% minimum, so that without the gate this symbol would be proposed.
    gainer("NEBU_USDT", 127.34);
    c.setup();
    // The input holds a line that would accept a trade, so an absent trade is the work of the gate
    // and not of a refusal.
    auto& run = started_run("\n");
    run.cycle();

    auto lines = cycle_lines();
    auto balance_at = std::find(lines.begin(), lines.end(), c.balance_line);
    ASSERT_NE(balance_at, lines.end()) << c.balance_line;
    // The search starts at the balance line, so the gate line must come after it.
    ASSERT_NE(std::find(balance_at, lines.end(), c.gate_line), lines.end()) << c.gate_line;
    // This symbol marks the line that lists candidates, which a closed gate must not reach.
    for (const auto& l : lines) EXPECT_EQ(l.find("🎯"), std::string::npos) << l;
    EXPECT_EQ(proposals(), 0u);
    EXPECT_TRUE(run.store()->get_trades().empty());

    // Back to the defaults for the next case.
    run_.reset();
    bot::stop_run_threads();
    engine().SAFE_MODE_ENABLED = false;
    // The cycle sets this flag itself, so clearing the setting alone would not do: left on, it
    // would shut the later rows at the first gate.
    engine().SAFE_MODE_ACTIVE = false;
    engine().SAFE_MODE_ACT_PCT = 25.0;
    engine().MAX_TRADES = 10;
    engine().BUFFER_PCT = 0.5;
    set_account(json{{"balance", 1000.0}, {"trades", json::object()}});
    std::lock_guard lk(scan_mu_);
    gainers_.clear();
  }
}

TEST_F(ConsoleRunTest, CandidatesNeedGainFundingAFreeSymbolAndNoBlock) {
  // A trade this run resumes: it fills a slot and is no candidate.
  gainer("HELD_USDT", 200.0);
  set_account(json{{"balance", 1000.0},
                   {"trades", {{"HELD_USDT", {{"entry_price", 0.5}, {"total_vol", 40}, {"total_margin", 1.0},
                                              {"leverage", 20}}}}}});
  bot::StateManager().upsert_trade("HELD_USDT", json{{"total_margin", 1.0}, {"vwap_entry", 0.5}});
  // Each proposal is declined, so no slot or margin is used up and the loop gets to all of its
  // candidates. There is one answer more than needed.
  auto& run = started_run("x\nx\nx\nx\n");
  ASSERT_EQ(run.active_monitors(), std::vector<std::string>{"HELD_USDT"});

  // Taken from the test's clock after start-up, so that the blocks below can be placed exactly
  // around the moment of the cycle.
  const double t = now();
  gainer("FUND_USDT", 150.0, 0.5, -0.11);  // funding below -MAX_FUNDING_RATE
  gainer("NEBU_USDT", 127.34);
  gainer("LONG_USDT", 95.0);                // blocked for an hour more
  gainer("SOON_USDT", 90.0);                // blocked for 59 s more
  gainer("FREE_USDT", 85.0);                // its block ends exactly now
  gainer("KIMO_USDT", 80.0, 0.5, -0.1);     // on both thresholds
  gainer("FLAT_USDT", 79.99);
  // The 59.9 s left are reported as 0m59s: seconds are cut off, not rounded. A block that ends
  // exactly at t counts as over.
  engine()._api_blocked_until.replace({{"LONG_USDT", t + 3600.0}, {"SOON_USDT", t + 59.9}, {"FREE_USDT", t}});
  engine()._contract_cache.replace({{"FREE_USDT", json{{"contract_size", 1.0}}},
                                    {"LONG_USDT", json{{"contract_size", 1.0}}}});

  run.cycle();

  // Seven gainers shrink to three: HELD_USDT is open, FUND_USDT fails on funding, FLAT_USDT misses
  // the 80% by 0.01, and two are blocked. Of 10 slots the resumed trade takes one, which leaves 9.
  EXPECT_TRUE(logged_in_order({
      "INFO|⏳ [LONG_USDT] Blocked for another 60m0s",
      "INFO|⏳ [SOON_USDT] Blocked for another 0m59s",
      "INFO|  🎯 3 candidate(s) found | 9 slot(s) available: NEBU_USDT, FREE_USDT, KIMO_USDT",
  }));
  // The resumed trade's 1.00 of margin counts against the cap: 1.00 of 250.00 is 0.4%.
  EXPECT_TRUE(logged("INFO|💰 Balance: $1000.00 | Buffer: $500.00 | Margin: $1.00/$250.00 (0.4%) | Open: 1/10"));
  EXPECT_NE(out_.str().find("HELD_USDT        +200.00%  +0.0500%   $   0.5000  🔓 OPEN\n"), std::string::npos);
  EXPECT_NE(out_.str().find("  🚫 [FUND_USDT] Blocked — funding: -0.1100%\n"), std::string::npos);
  // Both limits include their own value: a gain of 80.0 and a funding rate of -0.1 still qualify.
  EXPECT_EQ(out_.str().find("[KIMO_USDT] Blocked"), std::string::npos);
  // The expired block went, with its cached contract facts; the others stay.
  auto blocks = engine()._api_blocked_until.copy();
  EXPECT_EQ(blocks.count("FREE_USDT"), 0u);
  EXPECT_EQ(blocks.count("LONG_USDT"), 1u);
  EXPECT_EQ(blocks.count("SOON_USDT"), 1u);
  auto cache = engine()._contract_cache.copy();
  EXPECT_EQ(cache.count("FREE_USDT"), 0u);
  EXPECT_EQ(cache.count("LONG_USDT"), 1u);
  EXPECT_EQ(proposals(), 3u);
  EXPECT_TRUE(logged("INFO|[KIMO_USDT] ❌ Trade cancelled."));
}

TEST_F(ConsoleRunTest, OnlyTheFreeSlotsAreTriedAndAnOpenTradeFillsOne) {
  engine().MAX_TRADES = 2;
  gainer("NEBU_USDT", 127.34);
  gainer("TURB_USDT", 94.12);
  gainer("KIMO_USDT", 80.0);
  // There is an answer for each of the three candidates, so the third one is held back by the
  // slots and not by the end of the input.
  auto& run = started_run("\n\n\n");

  run.cycle();  // two slots: two trades open
  run.cycle();  // both slots taken

  // The 40 contracts come from 0.1% of 1000, a margin of 1.00, times 20x leverage, divided by the
  // price of 0.50. Opening leaves the paper balance at 1000.00; the 2.00 in use appears as margin,
  // 0.8% of the cap.
  EXPECT_TRUE(logged_in_order({
      "INFO|  🎯 3 candidate(s) found | 2 slot(s) available: NEBU_USDT, TURB_USDT",
      "INFO|[NEBU_USDT] ✅ ORDER PLACED | ID: DEMO-NEBU_USDT-40",
      "INFO|[TURB_USDT] ✅ ORDER PLACED | ID: DEMO-TURB_USDT-40",
      "INFO|💰 Balance: $1000.00 | Buffer: $500.00 | Margin: $2.00/$250.00 (0.8%) | Open: 2/2",
      "INFO|🔒 Max 2 trades reached.",
  }));
  EXPECT_EQ(proposals(), 2u);
  EXPECT_EQ(run.active_monitors(), (std::vector<std::string>{"NEBU_USDT", "TURB_USDT"}));
  // The second scan table marks the trades of this run as open.
  const std::string text = out_.str();
  // The first table names NEBU_USDT as well, so the search has to start at the last heading to say
  // anything about the second scan.
  const size_t second_table = text.rfind("TOP 10 STIJGERS");
  EXPECT_NE(text.find("NEBU_USDT", second_table), std::string::npos);
  EXPECT_NE(text.find("🔓 OPEN", second_table), std::string::npos);
}

TEST_F(ConsoleRunTest, AnOpenedTradeIsRecordedWatchedBackedUpAndFollowedByAPause) {
  gainer("NEBU_USDT", 127.34, 0.5, 0.05);
  auto& run = started_run("y\n");

  run.cycle();

  EXPECT_TRUE(logged_in_order({
      "INFO|[NEBU_USDT] 🚀 ORDER | SHORT | 40 contracts | Margin: $1.00 | 20x | Funding: +0.0500%",
      "INFO|[NEBU_USDT] ✅ ORDER PLACED | ID: DEMO-NEBU_USDT-40",
  }));
  // The proposal showed the contracts as the order size.
  EXPECT_NE(out_.str().find("  Coin:              NEBU_USDT\n"), std::string::npos);
  EXPECT_NE(out_.str().find("  Exposure after trade: $1.00 / $250.00 USDT\n"), std::string::npos);

  json record = run.store()->get_trade("NEBU_USDT");
  // The store stamps this field when it writes, so it is taken out and the rest of the record can
  // be compared exactly.
  record.erase("updated_at");
  // The record is compared as text, which also fixes the order of the fields and the number types:
  // 40 is written as an integer and 1.0 as a fraction. The empty lists and the empty time hold the
  // places of the values filled in below.
  json expected = json::parse(R"({"initial_margin":1.0,"initial_vol":40,"total_margin":1.0,"total_vol":40,
      "dca_count":0,"max_dca":10,"use_advanced_dca":false,"dca_levels":[],"dca_multiplier":10.0,"tp_tiers":[],
      "vwap_entry":0.5,"order_id":"DEMO-NEBU_USDT-40","opened_at":"","gain_at_open":127.34,"funding_at_open":0.05})");
  expected["dca_levels"] = json::array();
  // Levels are stored as plain pairs of trigger and size, taken from the engine's current
  // settings, so the expectation follows the defaults.
  for (const auto& l : engine().DCA_LEVELS.get()) expected["dca_levels"].push_back(json::array({l.trigger, l.size}));
  expected["tp_tiers"] = json::array();
  for (const auto& t : engine().TP_TIERS.get()) expected["tp_tiers"].push_back(json::array({t.activation, t.trail}));
  // The pause has already moved the test clock 2 s ahead by the time this runs, so those seconds
  // are taken off again.
  expected["opened_at"] = common::iso_local(clock2_->now() - 2s);  // stamped before the pause
  EXPECT_EQ(record.dump(), expected.dump());

  // The open must be on disk in two places: the paper account holds the position, and the trade
  // store holds the record that a later start resumes from.
  EXPECT_EQ(read_json(demo_file())["trades"]["NEBU_USDT"]["total_vol"], 40);
  EXPECT_EQ(read_json(data() / "state.json")["trades"]["NEBU_USDT"]["order_id"], "DEMO-NEBU_USDT-40");
  EXPECT_EQ(monitors_.started, std::vector<std::string>{"NEBU_USDT"});
  EXPECT_EQ(run.active_monitors(), std::vector<std::string>{"NEBU_USDT"});
  auto triggers = backup_triggers();  // the equity loop may add a "periodic" one
  // The trigger names the coin without its _USDT ending.
  EXPECT_NE(std::find(triggers.begin(), triggers.end(), "trade_open_NEBU"), triggers.end());
  // A single sleep of 2 s: the pause after the open is the one wait inside the cycle.
  EXPECT_EQ(clock2_->driver_sleeps(), std::vector<long long>{2});
}

TEST_F(ConsoleRunTest, EachOpenSeesTheMarginBeforeItAndTheCapMayBeReachedExactly) {
  engine().EXPOSURE_CAP_PCT = 0.004;  // 1000 x 0.5 x 0.004: a cap of 2.00, two orders of 1.00
  gainer("AAA_USDT", 150.0);
  gainer("BBB_USDT", 140.0);
  gainer("CCC_USDT", 130.0);
  gainer("DDD_USDT", 120.0);
  // Four accepting answers are ready, so it is the cap that stops the loop after two trades.
  auto& run = started_run("\n\n\n\n");

  run.cycle();

  // The margin is read again for each candidate: 0 + 1.00 and 1.00 + 1.00 stay within 2.00, while
  // 2.00 + 1.00 would pass it. A total taken once at the start of the loop would let all four
  // through.
  EXPECT_TRUE(logged_in_order({
      "INFO|[AAA_USDT] ✅ ORDER PLACED | ID: DEMO-AAA_USDT-40",
      "INFO|[BBB_USDT] ✅ ORDER PLACED | ID: DEMO-BBB_USDT-40",
      "INFO|🛡️  [CCC_USDT] Would exceed trading cap — stop.",
  }));
  // The third candidate ends the loop, so the fourth is not even examined.
  EXPECT_FALSE(logged("INFO|🛡️  [DDD_USDT] Would exceed trading cap — stop."));
  EXPECT_EQ(proposals(), 2u);
  EXPECT_DOUBLE_EQ(run.store()->get_total_margin(), 2.0);
}

TEST_F(ConsoleRunTest, SizingAndTradeabilityDecidePerCandidateOrForTheWholeLoop) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> lines;  // in this order
    size_t proposals;                // of the two candidates AAA and BBB
  };
  // The margin is the balance times MARGIN_PCT: 1000 x 0.0001 is 0.10 and passes, 1000 x 0.00009
  // is 0.09 and ends the loop, since the next candidate would get the same margin. A contract size
  // of 1000 turns 1.00 x 20 / 0.5 = 40 into 0.04 contracts, which becomes 0 and concerns that one
  // symbol.
  const Case cases[] = {
      {"a margin of exactly 0.10 passes", [this] { engine().MARGIN_PCT = 0.0001; },
       {"INFO|[AAA_USDT] ❌ Trade cancelled.", "INFO|[BBB_USDT] ❌ Trade cancelled."}, 2},
      {"a margin of 0.09 ends the loop", [this] { engine().MARGIN_PCT = 0.00009; },
       {"WARNING|⚠️  Balance te laag ($1000.00) — stop."}, 0},
      {"a contract that sizes to 0 is blocked for an hour",
       [this] { market_.set_contract_size("AAA_USDT", 1000.0); },
       {"WARNING|[AAA_USDT] ⚠️  Volume = 0 (contract too expensive for current margin) — blocked for 1 hour",
        "INFO|[BBB_USDT] ❌ Trade cancelled."},
       1},
      {"an untradeable contract is skipped",
       [this] {
         std::lock_guard lk(scan_mu_);
         untradeable_.insert("AAA_USDT");
       },
       {"WARNING|[AAA_USDT] ⏭ Skipped — contract not tradeable", "INFO|[BBB_USDT] ❌ Trade cancelled."}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gainer("AAA_USDT", 150.0);
    gainer("BBB_USDT", 140.0);
    c.setup();
    out_.str("");
    auto& run = started_run("x\nx\n");
    // Taken after start-up and before the cycle. Both candidates are declined at most, so no pause
    // moves the clock and the block's end can be compared with t + 3600.
    const double t = now();

    run.cycle();

    EXPECT_TRUE(logged_in_order(c.lines));
    EXPECT_EQ(proposals(), c.proposals);
    auto blocks = engine()._api_blocked_until.copy();
    // The row is recognised by a part of its name. Rewording that name sends it to the other
    // branch, which expects no blocks.
    if (std::string(c.name).find("sizes to 0") != std::string::npos) {
      ASSERT_EQ(blocks.count("AAA_USDT"), 1u);
      EXPECT_DOUBLE_EQ(blocks["AAA_USDT"], t + 3600.0);
    } else {
      EXPECT_TRUE(blocks.empty());
    }

    run_.reset();
    bot::stop_run_threads();
    engine().MARGIN_PCT = 0.001;
    // A block left behind would take AAA_USDT out of the next row's candidates.
    engine()._api_blocked_until.replace({});
    std::lock_guard lk(scan_mu_);
    gainers_.clear();
    untradeable_.clear();
  }
}

TEST_F(ConsoleRunTest, AFailedOrderIsLoggedWithItsCodeAndADelistingOneBlacklisted) {
  struct Case {
    json result;
    std::string line;
    bool blacklisted;
  };
  // The message decides, not the code: both "DELISTING", whatever its case, and "settlement" lead
  // to the blacklist, even when no code came with the reply. A reply without a code is logged as
  // None.
  const Case cases[] = {
      {json{{"success", false}, {"code", 1002}, {"message", "Contract is DELISTING soon"}},
       "ERROR|[AAA_USDT] ❌ Order failed: Contract is DELISTING soon (code 1002)", true},
      {json{{"success", false}, {"message", "in settlement"}},
       "ERROR|[AAA_USDT] ❌ Order failed: in settlement (code None)", true},
      {json{{"success", false}, {"demo", true}, {"message", "geen koers"}},
       "ERROR|[AAA_USDT] ❌ Order failed: geen koers (code None)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::error_code ec;
    // The blacklist is a file and would carry AAA_USDT into the next row, where it must start out
    // unlisted.
    fs::remove(engine().BLACKLIST_FILE, ec);
    engine()._api_blocked_until.replace({});
    // Orders get this row's reply instead of reaching the paper account. The lambda refers to the
    // row, so it must not be used after the row is gone.
    bot::testing::route_orders([&](const bot::OrderRequest&) { return c.result; });
    gainer("AAA_USDT", 150.0);
    gainer("BBB_USDT", 140.0);
    // Both candidates are accepted and both orders fail; the third answer is spare.
    auto& run = started_run("\n\nx\n");
    const double t = now();

    run.cycle();

    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(bot::load_blacklist().count("AAA_USDT"), c.blacklisted ? 1u : 0u);
    auto blocks = engine()._api_blocked_until.copy();
    if (c.blacklisted) {
      EXPECT_TRUE(logged("WARNING|[AAA_USDT] 🚫 Delisting — permanently blacklisted."));
      // The symbol is also blocked for a day, 86400 s, next to its entry on the blacklist.
      EXPECT_DOUBLE_EQ(blocks["AAA_USDT"], t + 86400.0);
    } else {
      EXPECT_TRUE(blocks.empty());
    }
    // The failure concerns its candidate only.
    EXPECT_EQ(proposals(), 2u);
    // A failed order must leave no record, or a later start would try to resume a position that
    // does not exist.
    EXPECT_TRUE(run.store()->get_trades().empty());

    run_.reset();
    bot::stop_run_threads();
    out_.str("");
    std::lock_guard lk(scan_mu_);
    gainers_.clear();
  }
}

TEST_F(ConsoleRunTest, ASymbolThatIsAlreadyOpenIsNeverOrderedAgain) {
  // The scan names DUP_USDT twice; HELD_USDT has a stored trade but no monitor of this run.
  gainer("DUP_USDT", 150.0);
  gainer("DUP_USDT", 150.0);
  gainer("HELD_USDT", 140.0);
  auto& run = started_run("\n\n\n");
  const json held = json{{"initial_margin", 2.0}, {"total_margin", 2.0}, {"total_vol", 80}, {"vwap_entry", 0.4}};
  // Stored after start-up, so the run has no monitor for it. This shows that the check before an
  // order looks at the stored trades and not just at the run's own monitors.
  run.store()->upsert_trade("HELD_USDT", held);

  run.cycle();

  // One proposal for three scan entries: the check for an open trade comes before the question is
  // put.
  EXPECT_EQ(proposals(), 1u);
  EXPECT_TRUE(logged_in_order({
      "INFO|[DUP_USDT] ✅ ORDER PLACED | ID: DEMO-DUP_USDT-40",
      "INFO|[DUP_USDT] ⏭ Skipped — already open",
      "INFO|[HELD_USDT] ⏭ Skipped — already open",
  }));
  EXPECT_EQ(logs_.count("🚀 ORDER | SHORT"), 1u);
  // One paper short of one order, and the first record stands.
  EXPECT_EQ(read_json(demo_file())["trades"]["DUP_USDT"]["total_vol"], 40);
  // The stored record has no paper position, and skipping the symbol must not create one.
  EXPECT_FALSE(read_json(demo_file())["trades"].contains("HELD_USDT"));
  EXPECT_EQ(run.store()->get_trade("DUP_USDT")["total_vol"], 40);
  EXPECT_EQ(run.store()->get_trade("DUP_USDT")["order_id"], "DEMO-DUP_USDT-40");
  json stored = run.store()->get_trade("HELD_USDT");
  stored.erase("updated_at");
  // An order would have replaced the margin of 2.0 and the volume of 80, so equality shows that
  // the record was left alone.
  EXPECT_EQ(stored, held);
  EXPECT_EQ(monitors_.started, std::vector<std::string>{"DUP_USDT"});
  EXPECT_EQ(run.active_monitors(), std::vector<std::string>{"DUP_USDT"});
}

TEST_F(ConsoleRunTest, DeadMonitorsAreRestartedWhileTheirTradeIsStoredAndDroppedOtherwise) {
  gainer("KEEP_USDT", 150.0);
  gainer("DONE_USDT", 140.0);
  engine().MAX_TRADES = 2;
  auto& run = started_run("\n\n");
  run.cycle();
  ASSERT_EQ(run.active_monitors(), (std::vector<std::string>{"KEEP_USDT", "DONE_USDT"}));

  // Both monitors end; only DONE_USDT's trade was closed and removed by its monitor.
  monitors_.kill("KEEP_USDT");
  monitors_.kill("DONE_USDT");
  // With its record gone this trade counts as finished, while KEEP_USDT still has one. That
  // difference decides between a restart and dropping the monitor.
  run.store()->remove_trade("DONE_USDT");
  mark_ = logs_.lines().size();
  // The restarted trade fills the single slot, so the gate closes and no new candidate is
  // proposed.
  engine().MAX_TRADES = 1;  // keep the rest of the cycle quiet

  run.cycle();

  auto lines = cycle_lines();
  ASSERT_GE(lines.size(), 3u);
  // These must be the very first lines of the cycle: dead monitors are dealt with before the
  // balance line, which then counts the one trade that is left.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{
                "WARNING|[KEEP_USDT] ⚠️  Monitor thread stopped unexpectedly — restarting automatically...",
                "WARNING|[KEEP_USDT] ✅ Monitor herstart",
                "INFO|[DONE_USDT] ℹ️  Monitor thread ended (position already cleaned up) — no action needed",
            }));
  // KEEP_USDT appears a second time because it was restarted; DONE_USDT was started once.
  EXPECT_EQ(monitors_.started, (std::vector<std::string>{"KEEP_USDT", "DONE_USDT", "KEEP_USDT"}));
  EXPECT_EQ(run.active_monitors(), std::vector<std::string>{"KEEP_USDT"});
  EXPECT_TRUE(logged("INFO|💰 Balance: $1000.00 | Buffer: $500.00 | Margin: $1.00/$250.00 (0.4%) | Open: 1/1"));
}

// ---- the loop, errors and the stop ------------------------------------------------------

TEST_F(ConsoleRunTest, ACycleErrorIsLoggedPausedAndTheNextCycleFollowsWithoutTheScanWait) {
  {
    // The first scan fails on this error. The second cycle has to get past it, which its balance
    // line below proves.
    std::lock_guard lk(scan_mu_);
    scan_error_ = "ticker reply broke";
  }
  int scan_waits = 0;
  // run() loops until it is asked to stop, and this is where the test does so: at the first 30 s
  // wait, which marks the end of a good cycle. The 10 s pause after the error passes without a
  // stop.
  clock2_->on_driver_sleep = [&](common::Clock::duration d) {
    if (d == 30s && ++scan_waits == 1) stop_.request_stop();
  };
  auto& run = started_run();

  run.run();

  EXPECT_TRUE(logged_in_order({
      "ERROR|🔥 Error in main loop: ticker reply broke",
      "ERROR|std::runtime_error: ticker reply broke",
      "INFO|💰 Balance: $1000.00 | Buffer: $500.00 | Margin: $0.00/$250.00 (0.0%) | Open: 0/10",
  }));
  // The failed cycle is followed by its own pause of 10 s and not by the 30 s scan wait as well.
  EXPECT_EQ(clock2_->driver_sleeps(), (std::vector<long long>{10, 30}));
  const std::string wait_line = "\n  ⏳ Volgende scan over 30s... (Ctrl+C om te stoppen)\n\n";
  const std::string text = out_.str();
  // The first and the last occurrence being the same means there is at most one. Both searches
  // would also agree on a text without the line, so the next check rules that out.
  EXPECT_EQ(text.find(wait_line), text.rfind(wait_line));  // once: after the good cycle only
  EXPECT_NE(text.find(wait_line), std::string::npos);
}

TEST_F(ConsoleRunTest, StopLinesNameTheWatchedTradesAndTheirMargin) {
  gainer("NEBU_USDT", 127.34);
  gainer("KIMO_USDT", 80.0);
  auto& run = started_run("\n\n");
  run.cycle();
  // Sets the starting point for cycle_lines(), so the full list below holds nothing but what
  // stop() logs.
  mark_ = logs_.lines().size();

  run.stop();

  // The names stand in the order the trades were opened, not alphabetically, and the margin is the
  // sum of two orders of 1.00.
  EXPECT_EQ(cycle_lines(), (std::vector<std::string>{
                               "INFO|👋 Bot stopped by user.",
                               "WARNING|⚠️  Still open: NEBU_USDT, KIMO_USDT",
                               "WARNING|⚠️  Totale margin: $2.00 USDT",
                           }));
  auto triggers = backup_triggers();
  EXPECT_NE(std::find(triggers.begin(), triggers.end(), "bot_stop"), triggers.end());
  // The positions stay open.
  EXPECT_EQ(read_json(demo_file())["trades"].size(), 2u);
}

// A close whose booking could not be written while the run went on is written at its end.
TEST_F(ConsoleRunTest, TheStopWritesBookingsThatWaitedForTheirFile) {
  // The price equals the entry price of the position below, so the price alone gives no profit.
  // The 0.75 booked at the end must therefore be the amount handed over.
  market_.set_price("NEBU_USDT", 0.5);
  set_account(json{{"balance", 1000.0},
                   {"trades", {{"NEBU_USDT", {{"entry_price", 0.5}, {"total_vol", 40}, {"total_margin", 1.0}}}}}});
  // The rename onto the booking file is the one that fails. The paper account can still be saved,
  // so the close goes through and its booking is left waiting.
  common::set_rename_hook([](const fs::path& from, const fs::path& to) -> std::error_code {
    if (to.filename() == "pnl_history.json") return std::make_error_code(std::errc::no_space_on_device);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  // The result has to be handed over before the closing order, because the booking takes it up
  // while that order is handled.
  bot::close_pnl_handoff().put("NEBU_USDT", 0.75);
  bot::place_order("NEBU_USDT", 40, 2);
  // The file must be writable again before the stop, or the waiting booking would fail there too.
  common::set_rename_hook({});
  // Proves that the booking had not been written so far, so the record found afterwards comes from
  // the stop.
  ASSERT_FALSE(fs::exists(pnl_file()));

  bot::stop_run_threads();
  json booked = read_json(pnl_file())["trades"];
  // Exactly one: the failed attempt and the later write must not add up to two bookings of the
  // same close.
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0]["symbol"], "NEBU_USDT");
  EXPECT_EQ(booked[0]["pnl"], 0.75);
}

}  // namespace
