// The hourly status report: its text for a fixed account, the day figures, the position and
// closed-trade lines, and the loop's rhythm, sent through the loopback Bot API.
#include "bot/notify/hourly_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bot/core/state_manager.h"
#include "bot/paper/paper_fixture.h"
#include "common/isotime.h"
#include "fakes/fake_telegram.h"
#include "support/tz.h"

namespace {

using support::ScopedTz;
using support::local;

using namespace std::chrono_literals;
using papertest::json;
namespace fs = std::filesystem;

// The sender puts this label in front of a text, and the builder does not. Texts read back from
// the fake server therefore start with it, while results of _build_hourly_status_message are
// compared without it.
constexpr const char* kPrefix = "🏦 <b>MEXC</b>\n";

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  // Blank lines are kept as empty strings, so "a\n\nb" gives three elements. The tests below rely
  // on this, because they address the report's lines by fixed index.
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  // What follows the last newline is a line too, so a text with n newlines gives n + 1 elements
  // and the result is never empty.
  out.push_back(text.substr(start));
  return out;
}

// Runs the report against a paper account, a fake clock and a loopback server standing in for the
// Bot API. Tests change the account, the prices, the history file or the stored trades, then
// either call the builder directly for its text or run the cycle or the loop and look at what
// reached tg_.
class HourlyReport : public papertest::PaperTest {
 protected:
  HourlyReport() {
    // The members are constructed before this body runs, so tz_ already sets the zone and tg_
    // already has its URL. The half minute in the start time matters to the loop test that adds up
    // the slept seconds.
    clock_->set(local("2026-03-02T10:15:30"));
    auto& e = engine();
    e.TELEGRAM_BASE_URL = tg_.base_url();
    e.TELEGRAM_ENABLED = true;
    e.TELEGRAM_TOKEN = std::string("123456789:AAH-secret_Token");
    e.TELEGRAM_CHAT_ID = std::string("987654321");
    e.ACTIVE_BROKER = std::string("mexc");
    e.TG_NOTIFY_HOURLY_STATUS = true;
  }

  // Two open shorts: A at +2.0 with 0.25 funding received, B at -1.0.
  void open_two_positions() {
    // A short gains when the price falls. A holds 10 margin x 20 leverage = 200 notional, so a 1%
    // drop gives +2.0. B holds 5 x 20 = 100, so a 1% rise costs 1.0.
    market_.set_price("A_USDT", 99.0);
    market_.set_price("B_USDT", 101.0);
    set_account(json{{"balance", 1000.0},
                     {"trades",
                      {{"A_USDT",
                        {{"entry_price", 100.0}, {"total_margin", 10.0}, {"leverage", 20}, {"realised_funding", 0.25}}},
                       {"B_USDT", {{"entry_price", 100.0}, {"total_margin", 5.0}, {"leverage", 20}}}}}});
  }
  void write_pnl_history(const std::string& text) { write_text(pnl_file(), text); }

  // One hour east of UTC, no daylight saving: a close time read as UTC would show an hour later.
  ScopedTz tz_{"CET-1"};
  fakes::FakeTelegram tg_;
};

// The whole report for 1000 USDT with no trades, without the exchange label. With nothing open,
// free margin equals the wallet; the buffer is half of it and the margin cap a quarter. A total of
// zero gets the green mark and a plus sign.
constexpr const char* kEmptyAccount =
    "🕐 <b>Status update — 02-03-2026 10:15</b>\n"
    "\n"
    "━━━━━━━━━━━━━━━━━━━━━━━\n"
    "📅 <b>VANDAAG</b>\n"
    "🟢 Profit: +0.0000 USDT  (+0.00% of balance)\n"
    "🏆 Trades: 0  |  ✅ Winning: 0  |  ❌ Losing: 0\n"
    "\n"
    "━━━━━━━━━━━━━━━━━━━━━━━\n"
    "💼 <b>ACCOUNT</b>\n"
    "💰 Vrije Margin: $1000.00  |  Buffer: $500.00\n"
    "👛 Wallet Balance: $1000.00\n"
    "📊 Margin: $0.00 / $250.00 cap\n"
    "📈 Equity: $1000.00  (unrealized: +0.00)\n"
    "🔢 Open trades: 0/10\n"
    "\n"
    "━━━━━━━━━━━━━━━━━━━━━━━\n"
    "📂 <b>OPEN POSITIONS</b>\n"
    "No open positions.\n"
    "\n"
    "━━━━━━━━━━━━━━━━━━━━━━━\n"
    "📋 <b>CLOSED TODAY</b>\n"
    "No closed trades today yet.";

TEST_F(HourlyReport, SmallAccountGoldenText) {
  open_two_positions();
  auto store = std::make_shared<bot::StateManager>();
  // The tier index counts from zero, so 2 shows as T3. B is stored without max_dca and without a
  // tier index, which gives the fallback of 10 DCA steps and T0.
  store->upsert_trade("A_USDT", {{"total_margin", 10.0}, {"dca_count", 2}, {"max_dca", 5}, {"peak_tier_idx", 2}});
  store->upsert_trade("B_USDT", {{"total_margin", 5.0}, {"dca_count", 0}});
  engine().state_manager = store;
  // The records cover one case each: a close on the day before, which must be left out; an
  // ordinary gain; a UTC time with a zero result; a symbol with HTML characters and fractional
  // seconds; and an unreadable time with its pnl stored as text.
  write_pnl_history(R"({"trades": [
    {"symbol": "Y_USDT", "closed_at": "2026-03-01T23:59:00", "pnl": 99.0},
    {"symbol": "X_USDT", "closed_at": "2026-03-02T09:30:00", "pnl": 30.0},
    {"symbol": "Z_USDT", "closed_at": "2026-03-02T07:45:00+00:00", "pnl": 0},
    {"symbol": "A&B<1>_USDT", "closed_at": "2026-03-02T10:05:00.250000", "pnl": -10.0},
    {"symbol": "W_USDT", "closed_at": "2026-03-02Tgarbage", "pnl": "5.5"}
  ]})");

  bot::hourly_status_cycle();

  // Free margin is 1000 plus the unrealized +1.00, and buffer and cap follow from that 1001.
  // Equity adds the 15 margin: 1016. The 0.25 funding appears in A's own line but not in the
  // unrealized sum. The day's 30 + 0 - 10 + 5.5 = 25.5 is measured against 1001 - 25.5 = 975.5,
  // which gives 2.61%. Closed trades run from newest to oldest; the unreadable time comes first
  // and shows its first 16 characters with the T replaced by a space. 07:45 UTC shows as 08:45
  // local time.
  const std::string expected =
      "🕐 <b>Status update — 02-03-2026 10:15</b>\n"
      "\n"
      "━━━━━━━━━━━━━━━━━━━━━━━\n"
      "📅 <b>VANDAAG</b>\n"
      "🟢 Profit: +25.5000 USDT  (+2.61% of balance)\n"
      "🏆 Trades: 4  |  ✅ Winning: 3  |  ❌ Losing: 1\n"
      "\n"
      "━━━━━━━━━━━━━━━━━━━━━━━\n"
      "💼 <b>ACCOUNT</b>\n"
      "💰 Vrije Margin: $1001.00  |  Buffer: $500.50\n"
      "👛 Wallet Balance: $1000.00\n"
      "📊 Margin: $15.00 / $250.25 cap\n"
      "📈 Equity: $1016.00  (unrealized: +1.00)\n"
      "🔢 Open trades: 2/10\n"
      "\n"
      "━━━━━━━━━━━━━━━━━━━━━━━\n"
      "📂 <b>OPEN POSITIONS</b>\n"
      "🟢 <b>A_USDT</b>  PNL: +2.25  |  Margin: $10.00  |  DCA: 2/5  |  TP: T3/10\n"
      "🔴 <b>B_USDT</b>  PNL: -1.00  |  Margin: $5.00  |  DCA: 0/10  |  TP: T0\n"
      "\n"
      "━━━━━━━━━━━━━━━━━━━━━━━\n"
      "📋 <b>CLOSED TODAY</b>\n"
      "✅ W_USDT  +5.5000 USDT  (2026-03-02 garba)\n"
      "❌ A&amp;B&lt;1&gt;_USDT  -10.0000 USDT  (10:05)\n"
      "✅ X_USDT  +30.0000 USDT  (09:30)\n"
      "✅ Z_USDT  +0.0000 USDT  (08:45)";
  // This has to be an ASSERT, since the lines below index the first element.
  ASSERT_EQ(tg_.texts().size(), 1u);
  EXPECT_EQ(tg_.texts()[0], kPrefix + expected);
  EXPECT_EQ(tg_.requests()[0].field("parse_mode"), "HTML");
  EXPECT_FALSE(logs_.contains("WARNING|"));
}

TEST_F(HourlyReport, DayFiguresSurviveAMissingOrDamagedHistory) {
  // In order: no file, a list at the top level, JSON cut off halfway, an object without trades,
  // and trades that are not a list. Each must give the same text as a day without closes, not an
  // error.
  const char* histories[] = {nullptr, "[]", "{\"trades\": [", "{\"last_sync\": \"\"}", "{\"trades\": {}}"};
  for (const char* h : histories) {
    SCOPED_TRACE(h ? h : "no file");
    if (h)
      write_pnl_history(h);
    else
      fs::remove(pnl_file());
    EXPECT_EQ(bot::_build_hourly_status_message(), kEmptyAccount);
  }
}

TEST_F(HourlyReport, DayFigures) {
  struct Case {
    const char* what;
    double balance;
    const char* history;
    std::vector<std::string> expected;  // the profit line, the trades line, then the closed lines
  };
  // The percentage is the day's result over the balance before it: 50 / (1000 - 50) = 5.26%, and
  // for a loss -20 / (1000 + 20) = -1.96%. Where that base is not positive, as in 10 - 50 = -40,
  // the report shows 0.00%. A record without pnl counts as a zero result and so as winning.
  // Counting stops at the first bad record: what came before it stays, in file order, and later
  // good records are ignored.
  const std::vector<Case> cases = {
      {"percentage of the day-begin balance", 1000.0,
       R"({"trades": [{"symbol": "A_USDT", "closed_at": "2026-03-02T09:00:00", "pnl": 20.0},
                      {"symbol": "B_USDT", "closed_at": "2026-03-02T08:00:00", "pnl": 30.0}]})",
       {"🟢 Profit: +50.0000 USDT  (+5.26% of balance)", "🏆 Trades: 2  |  ✅ Winning: 2  |  ❌ Losing: 0",
        "✅ A_USDT  +20.0000 USDT  (09:00)", "✅ B_USDT  +30.0000 USDT  (08:00)"}},
      {"no day-begin balance left", 10.0,
       R"({"trades": [{"symbol": "A_USDT", "closed_at": "2026-03-02T09:00:00", "pnl": 50.0}]})",
       {"🟢 Profit: +50.0000 USDT  (+0.00% of balance)", "🏆 Trades: 1  |  ✅ Winning: 1  |  ❌ Losing: 0",
        "✅ A_USDT  +50.0000 USDT  (09:00)"}},
      {"a losing day", 1000.0,
       R"({"trades": [{"symbol": "A_USDT", "closed_at": "2026-03-02T09:00:00", "pnl": -20.0},
                      {"closed_at": "2026-03-02T09:00:00"}]})",
       {"🔴 Profit: -20.0000 USDT  (-1.96% of balance)", "🏆 Trades: 2  |  ✅ Winning: 1  |  ❌ Losing: 1",
        "❌ A_USDT  -20.0000 USDT  (09:00)", "✅ ?  +0.0000 USDT  (09:00)"}},
      {"a damaged record ends the count, unsorted", 1000.0,
       R"({"trades": [{"symbol": "A_USDT", "closed_at": "2026-03-02T08:00:00", "pnl": 1.0},
                      {"symbol": "B_USDT", "closed_at": "2026-03-02T09:00:00", "pnl": 2.0},
                      "not a record",
                      {"symbol": "C_USDT", "closed_at": "2026-03-02T10:00:00", "pnl": 4.0}]})",
       {"🟢 Profit: +3.0000 USDT  (+0.30% of balance)", "🏆 Trades: 2  |  ✅ Winning: 2  |  ❌ Losing: 0",
        "✅ A_USDT  +1.0000 USDT  (08:00)", "✅ B_USDT  +2.0000 USDT  (09:00)"}},
      {"a pnl that is no number ends the count", 1000.0,
       R"({"trades": [{"symbol": "A_USDT", "closed_at": "2026-03-02T08:00:00", "pnl": 1.0},
                      {"symbol": "B_USDT", "closed_at": "2026-03-02T09:00:00", "pnl": "veel"}]})",
       {"🟢 Profit: +1.0000 USDT  (+0.10% of balance)", "🏆 Trades: 1  |  ✅ Winning: 1  |  ❌ Losing: 0",
        "✅ A_USDT  +1.0000 USDT  (08:00)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_account(json{{"balance", c.balance}, {"trades", json::object()}});
    write_pnl_history(c.history);
    auto lines = lines_of(bot::_build_hourly_status_message());
    // Without positions the closed trades start at index 21, after twenty fixed lines and the
    // single "No open positions." line. The first two expected strings are the profit and trades
    // lines, so they are not part of the closed list.
    ASSERT_EQ(lines.size(), 21 + c.expected.size() - 2);
    EXPECT_EQ(lines[4], c.expected[0]);
    EXPECT_EQ(lines[5], c.expected[1]);
    std::vector<std::string> closed(lines.begin() + 21, lines.end());
    EXPECT_EQ(closed, std::vector<std::string>(c.expected.begin() + 2, c.expected.end()));
  }
}

TEST_F(HourlyReport, PositionLineFromTheStoredTrade) {
  struct Case {
    const char* what;
    json stored;  // null: no stored trade
    const char* line;
  };
  // The stored index is zero-based and valid only below the number of tiers: 2 shows as T3, while
  // 10 of ten tiers, -1 and null all fall back to T0. A trade's own tp_tiers replace the default
  // ten in the count, and a missing max_dca shows as 10. The profit and margin come from the
  // account, so they stay the same in every case.
  const std::vector<Case> cases = {
      {"no stored trade", nullptr, "🟢 <b>A_USDT</b>  PNL: +2.25  |  Margin: $10.00  |  DCA: 0/10  |  TP: T0"},
      {"third of ten tiers", {{"dca_count", 3}, {"max_dca", 4}, {"peak_tier_idx", 2}},
       "🟢 <b>A_USDT</b>  PNL: +2.25  |  Margin: $10.00  |  DCA: 3/4  |  TP: T3/10"},
      {"last of its own three tiers", {{"peak_tier_idx", 2}, {"tp_tiers", {{100, 50}, {200, 40}, {300, 30}}}},
       "🟢 <b>A_USDT</b>  PNL: +2.25  |  Margin: $10.00  |  DCA: 0/10  |  TP: T3/3"},
      {"index equal to the tier count", {{"peak_tier_idx", 10}},
       "🟢 <b>A_USDT</b>  PNL: +2.25  |  Margin: $10.00  |  DCA: 0/10  |  TP: T0"},
      {"negative index", {{"peak_tier_idx", -1}},
       "🟢 <b>A_USDT</b>  PNL: +2.25  |  Margin: $10.00  |  DCA: 0/10  |  TP: T0"},
      {"no tier reached", {{"peak_tier_idx", nullptr}, {"dca_count", 1}},
       "🟢 <b>A_USDT</b>  PNL: +2.25  |  Margin: $10.00  |  DCA: 1/10  |  TP: T0"},
  };
  open_two_positions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The report opens "state.json" itself while no shared store is installed.
    json trades = json::object();
    // For a null case the key is left out altogether, so the report finds no trade for the symbol
    // instead of a null entry.
    if (!c.stored.is_null()) trades["A_USDT"] = c.stored;
    write_text(data() / "state.json", common::dump_json(json{{"trades", trades}}));
    auto lines = lines_of(bot::_build_hourly_status_message());
    ASSERT_GT(lines.size(), 17u);
    // A is the first open position, so its line directly follows the section title at index 16.
    EXPECT_EQ(lines[17], c.line);
  }
}

// A sum that is zero but for float noise shows as +0.0000: its mark must say the same.
TEST_F(HourlyReport, MarksFollowTheFiguresAsShown) {
  // The price rise of 0.002% on 200 notional is a loss of 0.004, which rounds to zero at two
  // decimals. The line must then show a green mark and no minus sign.
  market_.set_price("A_USDT", 100.002);  // -0.004 on entry 100, margin 10, leverage 20
  set_account(json{{"balance", 1000.0},
                   {"trades", {{"A_USDT", {{"entry_price", 100.0}, {"total_margin", 10.0}, {"leverage", 20}}}}}});
  // 0.3 - 0.1 - 0.2 adds up to -2.8e-17, and the last close shows as +0.0000.
  write_pnl_history(R"({"trades": [{"symbol": "B_USDT", "closed_at": "2026-03-02T08:00:00", "pnl": 0.3},
                                   {"symbol": "C_USDT", "closed_at": "2026-03-02T08:30:00", "pnl": -0.1},
                                   {"symbol": "D_USDT", "closed_at": "2026-03-02T09:00:00", "pnl": -0.2},
                                   {"symbol": "E_USDT", "closed_at": "2026-03-02T09:30:00", "pnl": -0.00004}]})");
  auto lines = lines_of(bot::_build_hourly_status_message());
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[4], "🟢 Profit: +0.0000 USDT  (+0.00% of balance)");
  // Each close is judged by its figure rounded to four decimals, so -0.00004 counts as winning
  // next to the 0.3. The other two closes are real losses.
  EXPECT_EQ(lines[5], "🏆 Trades: 4  |  ✅ Winning: 2  |  ❌ Losing: 2");
  EXPECT_EQ(lines[17], "🟢 <b>A_USDT</b>  PNL: +0.00  |  Margin: $10.00  |  DCA: 0/10  |  TP: T0");
  // The latest close is listed first, so the one that rounds to zero stands at index 21.
  EXPECT_EQ(lines[21], "✅ E_USDT  +0.0000 USDT  (09:30)");
}

TEST_F(HourlyReport, AFailedBuildSendsNothing) {
  engine().PAPER_MODE = false;  // the account cannot be read
  bot::hourly_status_cycle();
  // The cycle catches the error itself: nothing is sent, no exception reaches the caller, and the
  // cause ends up in a single warning.
  EXPECT_EQ(tg_.count(), 0u);
  EXPECT_EQ(logs_.count("WARNING|⚠️  Hourly status update failed: "), 1u);
  EXPECT_TRUE(logs_.contains("WARNING|⚠️  Hourly status update failed: KRITIEKE FOUT: get_balance"));

  // With the flag off nothing is built at all, so nothing can fail either.
  engine().TG_NOTIFY_HOURLY_STATUS = false;
  bot::hourly_status_cycle();
  // The count is still the one from the first cycle. A second warning would mean that the flag is
  // checked only after the build.
  EXPECT_EQ(logs_.count("WARNING|⚠️  Hourly status update failed: "), 1u);
  EXPECT_EQ(tg_.count(), 0u);
}

TEST(HourlyRhythm, SecondsToTheNextFullHour) {
  ScopedTz tz("CET-1");
  struct Case {
    const char* at;
    long seconds;
  };
  // From 10:15:30 to 11:00 is 44 minutes and 30 seconds, or 2670 seconds. Fractions of a second
  // are dropped before subtracting, so 23:59:59.5 still gives 1 and not 0. On the hour itself the
  // answer is a full 3600, which keeps the loop from sending twice for the same hour.
  const Case cases[] = {{"2026-03-02T10:15:30", 2670},       {"2026-03-02T10:15:30.999999", 2670},
                        {"2026-03-02T10:59:59", 1},          {"2026-03-02T11:00:00", 3600},
                        {"2026-03-02T23:59:59.5", 1},        {"2026-03-02T00:00:01", 3599}};
  for (const auto& c : cases) EXPECT_EQ(bot::seconds_to_next_hour(local(c.at)).count(), c.seconds) << c.at;
}

TEST_F(HourlyReport, LoopSendsAtEveryFullHour) {
  {
    // The jthread's destructor requests the stop and joins, so after this block the loop is
    // finished and the texts no longer change. The ten-second limit runs on real time and only
    // bounds a loop that never sends.
    std::jthread loop([](std::stop_token st) { bot::hourly_status_loop(st); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (tg_.count() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  auto texts = tg_.texts();
  // The loop may get further than two reports before the stop reaches it, so the count has no
  // upper bound here.
  ASSERT_GE(texts.size(), 2u);
  // The loop waits before its first report: it starts at 10:15:30 and the first text says 11:00.
  // Index 1 is used because index 0 holds the exchange label.
  EXPECT_EQ(lines_of(texts[0])[1], "🕐 <b>Status update — 02-03-2026 11:00</b>");
  EXPECT_EQ(lines_of(texts[1])[1], "🕐 <b>Status update — 02-03-2026 12:00</b>");
  EXPECT_FALSE(logs_.contains("WARNING|"));
}

TEST_F(HourlyReport, LoopWithTheFlagOffSendsNothing) {
  engine().TG_NOTIFY_HOURLY_STATUS = false;
  // With both switches off, a build attempted in spite of the flag would leave a warning, and the
  // empty log below rules that out.
  engine().PAPER_MODE = false;  // a build would fail and say so
  {
    std::jthread loop([](std::stop_token st) { bot::hourly_status_loop(st); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clock_->sleeps() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(clock_->sleeps(), 4);
  EXPECT_EQ(tg_.count(), 0u);
  EXPECT_EQ(logs_.lines(), std::vector<std::string>{});
  // 10:15:30 to 11:00, then whole hours.
  EXPECT_EQ(clock_->total_slept(), 2670s + (clock_->sleeps() - 1) * 3600s);
}

}  // namespace
