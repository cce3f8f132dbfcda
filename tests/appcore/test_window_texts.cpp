// Texts and figures the main window shows, worked out without widgets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "appcore/control_styles.h"
#include "appcore/crash_record.h"
#include "appcore/status_text.h"
#include "appcore/telegram_advice.h"
#include "appcore/trade_proposal.h"
#include "bot/core/engine.h"
#include "i18n/i18n.h"

namespace {

// Searching backwards from position 0 can match only at the very start, so this is a prefix test
// that does not scan the rest of the text. An empty prefix matches everything.
bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Uptime always pads hours, minutes and seconds to two digits and adds days from 86400 on; outage
// leaves out hours until there is one. 93784 s is 86400 + 2 x 3600 + 3 x 60 + 4, so 1d 02:03:04.
TEST(StatusText, UptimeAndOutageDurations) {
  struct U {
    long long s;
    const char* uptime;
    const char* outage;
  };
  // The rows sit on both sides of the day boundary (86399 and 86400), and -5 pins that a negative
  // duration reads as zero.
  for (U u : {U{0, "00:00:00", "0m 00s"}, U{65, "00:01:05", "1m 05s"}, U{309, "00:05:09", "5m 09s"},
              U{3661, "01:01:01", "1u 01m 01s"}, U{86399, "23:59:59", "23u 59m 59s"},
              U{86400, "1d 00:00:00", "1d 00u 00m 00s"}, U{90061, "1d 01:01:01", "1d 01u 01m 01s"},
              U{93784, "1d 02:03:04", "1d 02u 03m 04s"}, U{-5, "00:00:00", "0m 00s"}}) {
    SCOPED_TRACE(u.s);
    EXPECT_EQ(appcore::uptime_text(u.s), u.uptime);
    EXPECT_EQ(appcore::outage_text(u.s), u.outage);
  }
}

// Numbering starts at 1, so the number in a name is its place in the list and C13 is the first one
// past a limit of twelve.
std::vector<std::string> symbols(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("C" + std::to_string(i) + "_USDT");
  return out;
}

TEST(StatusText, CloseQuestionListsTwelveTradesThenACount) {
  const auto twelve = appcore::open_trades_preview(symbols(12));
  EXPECT_EQ(twelve.find("…"), std::string::npos);
  EXPECT_TRUE(starts(twelve, "  • C1_USDT\n  • C2_USDT\n")) << twelve;
  EXPECT_NE(twelve.find("  • C12_USDT"), std::string::npos);
  // Cutting off as many bytes as the twelve-trade text has leaves just what the thirteenth trade
  // adds: a count line, 13 - 12 = 1.
  EXPECT_EQ(appcore::open_trades_preview(symbols(13)).substr(appcore::open_trades_preview(symbols(12)).size()),
            "\n  … +1");
  const auto thirty = appcore::open_trades_preview(symbols(30));
  // The text from the last newline on is the count line: 30 - 12 = 18 trades not listed.
  EXPECT_EQ(thirty.substr(thirty.rfind('\n')), "\n  … +18");
  EXPECT_EQ(thirty.find("C13_USDT"), std::string::npos);
  // The details text has no limit of twelve; the last of the thirty still has its own line.
  const auto details = appcore::open_trades_details(symbols(30));
  EXPECT_TRUE(starts(details, "C1_USDT\nC2_USDT\n"));
  EXPECT_NE(details.find("\nC30_USDT"), std::string::npos);
}

TEST(StartSummary, DefaultSettingsLines) {
  appcore::SettingsSnapshot s;
  s.leverage = 20;
  s.margin_pct = 0.001;
  s.min_gain = 80.0;
  s.max_dca = 10;
  s.buffer_pct = 0.5;
  s.scan_interval = 30;
  // Margin and buffer are stored as fractions and shown times 100 (0.001 is 0.10%, 0.5 is 50%),
  // while the minimum gain is already a percentage.
  EXPECT_EQ(appcore::config_loaded_line(s),
            "⚙️  Config loaded | Leverage: 20x | Margin: 0.10% | Min gain: 80.0% | Max DCA: 10x | Buffer: 50% | "
            "Scan: 30s");
  const std::string tiers = appcore::tp_tiers_line(bot::default_tp_tiers());
  EXPECT_TRUE(starts(tiers, "🎯 TP Tiers: T1(+100%·50%trail) → T2(+200%·45%trail) → T3(+300%·40%trail) → ")) << tiers;
  EXPECT_NE(tiers.find("T10(+1000%·5%trail)"), std::string::npos);
  // Tier figures are cut to whole numbers, not rounded: rounding would give 151 and 13 here.
  EXPECT_EQ(appcore::tp_tiers_line({{150.7, 12.9}}), "🎯 TP Tiers: T1(+150%·12%trail)");

  s.telegram_enabled = true;  // no token stored
  s.notify_open = true;
  s.notify_dca = true;
  EXPECT_EQ(appcore::telegram_line(s), "📱 Telegram: ❌ UIT | Hourly: ❌ | Trade open: ✅ | DCA: ✅");
  // Being enabled is not enough to show as on; the same settings change from off to on once a
  // token is set.
  s.telegram_token_set = true;
  EXPECT_TRUE(starts(appcore::telegram_line(s), "📱 Telegram: ✅ AAN | "));
}

TEST(StartSummary, SavedTradeLine) {
  // With no max_dca or tp_tiers in the record, both totals come from the arguments. The tier index
  // counts from zero, so 2 shows as T3, and the average price is rounded to six decimals.
  common::json peak = {{"total_margin", 1.5}, {"dca_count", 2}, {"peak_tier_idx", 2}, {"vwap_entry", 0.1234567}};
  EXPECT_EQ(appcore::saved_trade_line("A_USDT", peak, 10, 10),
            "  ↳ [A_USDT] Margin: $1.50 | DCA: 2/10 | TP: T3/10 trail | VWAP: $0.123457");
  // The record's own max_dca of 5 wins over the argument 10. Absent amounts read as zero, and a
  // null tier index means that no tier has been reached yet.
  common::json waiting = {{"max_dca", 5}, {"peak_tier_idx", nullptr}, {"tp_tiers", common::json::array({1, 2})}};
  EXPECT_EQ(appcore::saved_trade_line("B_USDT", waiting, 10, 10),
            "  ↳ [B_USDT] Margin: $0.00 | DCA: 0/5 | TP: T0 wacht | VWAP: $0.000000");
}

TEST(Palette, PnlColour) {
  EXPECT_EQ(appcore::styles::pnl_color(0.0001), "#00ff9f");
  EXPECT_EQ(appcore::styles::pnl_color(-0.0001), "#ff3b5c");
  EXPECT_EQ(appcore::styles::pnl_color(0.0), "#eaecef");
  // Negative zero compares equal to zero, so it takes the neutral colour, not the loss colour.
  EXPECT_EQ(appcore::styles::pnl_color(-0.0), "#eaecef");
}

TEST(TelegramAdvice, StatusBodyAndMessage) {
  using appcore::friendly_telegram_error;
  // 19 is the length of the marker, so this returns what follows its last occurrence. Use it only
  // on texts that contain the marker.
  auto tail = [](const std::string& s) { return s.substr(s.rfind("Technical details: ") + 19); };
  auto chat = friendly_telegram_error({400, R"({"ok":false,"description":"Bad Request: chat not found!"})", "HTTP 400"});
  EXPECT_TRUE(starts(chat, "Telegram says: chat not found (HTTP 400).\n\n"));
  EXPECT_EQ(tail(chat), "Bad Request: chat not found!");
  // A body that is no JSON, or whose description is empty, gives a fixed wording in place of the
  // server's own.
  EXPECT_EQ(tail(friendly_telegram_error({400, "<html>", "HTTP 400"})), "chat not found");
  EXPECT_EQ(tail(friendly_telegram_error({400, R"({"description":""})", "HTTP 400"})), "chat not found");
  auto blocked = friendly_telegram_error({403, "", "HTTP 403"});
  EXPECT_TRUE(starts(blocked, "Telegram says: bot is blocked (HTTP 403).\n\n"));
  EXPECT_EQ(tail(blocked), "bot was blocked by the user");
  EXPECT_EQ(friendly_telegram_error({500, "{}", "HTTP Error 500: oops"}), "Sending failed:\nHTTP Error 500: oops");
  // With no status and no body, only the error text is left to choose the advice by.
  auto tls = friendly_telegram_error({std::nullopt, "", "SSL: certificate verify failed (self-signed)"});
  EXPECT_TRUE(starts(tls, "Cannot establish a secure connection to Telegram.\n\n"));
  EXPECT_EQ(tail(tls), "SSL: certificate verify failed (self-signed)");
  EXPECT_NE(tls.find("antivirus or security software"), std::string::npos);
  // The advice speaks of security software in general and must name no product.
  for (const char* brand : {"Kaspersky", "ESET", "Avast", "Bitdefender"}) EXPECT_EQ(tls.find(brand), std::string::npos);
}

TEST(CrashRecord, Framing) {
  using namespace std::chrono;
  const auto t = system_clock::from_time_t(1772370309);  // whole second: no fraction
  auto rec = appcore::crash_record(t, {"  at f\n", "std::runtime_error: boom\n"});
  // 62 is a newline, 60 equals signs and a newline. The search for a dot below starts after that,
  // and the trace lines hold none, so a dot could only come from the time.
  ASSERT_EQ(rec.substr(0, 62), "\n" + std::string(60, '=') + "\n");
  EXPECT_EQ(rec.find('.', 62), std::string::npos) << rec;
  // The two trace lines are 7 and 25 characters long, and the closing empty line makes 33.
  EXPECT_EQ(rec.substr(rec.size() - 33), "  at f\nstd::runtime_error: boom\n\n");
  auto frac = appcore::crash_record(t + microseconds(123456), {"x\n"});
  EXPECT_NE(frac.find(".123456\n"), std::string::npos);
  EXPECT_EQ(appcore::crash_box_text({"a\n", "b\n"}), "Onverwachte fout:\n\na\n\nb\n");
}

TEST(TradeProposalRows, ValuesOfTheNineRows) {
  i18n::install(std::make_shared<i18n::I18nFallback>());  // keys show as themselves; values checked apart
  common::json p = {{"symbol", "PEPE_USDT"}, {"gain", 123.456},       {"balance", 100.0},     {"margin", 1.0},
                    {"amount", 20.0},        {"funding_rate", 0.0},   {"exposure_used", 3.0}, {"exposure_cap", 10.0},
                    {"price", 0.5}};
  auto facts = [](const std::string&) { return common::json{{"contract_size", 10}}; };
  // With the flag false the given level of 5.0 is ignored and the step of 10.0 applies, as row 6
  // shows below.
  const bot::DcaGrid simple = bot::grid_in_force(false, {{5.0, 100.0}}, 10.0);
  auto rows = appcore::proposal_rows(p, simple, {{100, 50}}, facts);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0].value, "+123.46%");
  EXPECT_EQ(rows[0].colour, "#00ff9f");
  EXPECT_EQ(rows[2].value, "20.00 USDT (margin x leverage)");
  EXPECT_EQ(rows[4].value, "1.00 USDT");
  EXPECT_EQ(rows[5].value, "100.00 USDT");
  // Exposure after opening is the 3.00 in use plus this trade's margin of 1.00.
  EXPECT_EQ(rows[8].value, "$4.00 / $10.00 USDT");
  EXPECT_EQ(rows[8].caption_key, "main.row.exposure_after");

  // The named values reach the texts: checked through the English layer.
  i18n::use_folders(i18n::lang_dir(), i18n::flag_dir());
  rows = appcore::proposal_rows(p, simple, {{100, 50}}, facts);
  // 20 USDT / (0.5 x contract size 10) = 4 contracts.
  EXPECT_EQ(rows[3].value, i18n::t("main.val.contracts", {{"n", "4"}, {"p", "0.5000"}, {"cs", "10"}}));
  EXPECT_EQ(rows[6].value, i18n::t("main.val.dca_step", {{"v", "10.00"}, {"m", "10.0"}}));
  EXPECT_EQ(rows[7].value, i18n::t("main.val.tp", {{"v", "1.00"}, {"p", "100"}}));
  // If the language files did not load, both sides of the comparisons above could be the bare key
  // and still agree; this rules that out.
  EXPECT_NE(rows[3].value, "main.val.contracts");
  EXPECT_EQ(rows[1].value, "+0.0000% / 8h");

  // The proposal is shared, so each change stays in force for the cases after it. A price of 0
  // allows no division, and the count becomes a question mark.
  p["funding_rate"] = -0.0123;
  p["price"] = 0;
  rows = appcore::proposal_rows(p, simple, {}, facts);
  EXPECT_EQ(rows[1].value, "-0.0123% / 8h");
  EXPECT_EQ(rows[3].value, i18n::t("main.val.contracts", {{"n", "?"}, {"p", "0.0000"}, {"cs", "10"}}));
  // Without tiers the target falls back to 200% of the margin, 2.00, not to the +100% that starts
  // the default tiers.
  EXPECT_EQ(rows[7].value, i18n::t("main.val.tp", {{"v", "2.00"}, {"p", "200"}}));

  p["price"] = 0.5;
  rows = appcore::proposal_rows(p, simple, {}, [](const std::string&) { return common::json::object(); });
  EXPECT_EQ(rows[3].value, i18n::t("main.val.contracts", {{"n", "?"}, {"p", "0.5000"}, {"cs", "0"}}));
  // A lookup that throws does not escape: the row gives an approximate count without a contract
  // size, 20 / 0.5 = 40. A lookup that merely lacks the size, as above, gives a question mark.
  rows = appcore::proposal_rows(p, simple, {}, [](const std::string&) -> common::json { throw std::runtime_error("x"); });
  EXPECT_EQ(rows[3].value, i18n::t("main.val.contracts_approx", {{"n", "40"}}));

  // The grid in force names its first step: the first level on an advanced grid.
  p["price"] = 0.5;
  rows = appcore::proposal_rows(p, bot::grid_in_force(true, {{5.0, 100.0}, {15.0, 200.0}}, 10.0), {}, facts);
  EXPECT_EQ(rows[6].value, i18n::t("main.val.dca_step", {{"v", "5.00"}, {"m", "5.0"}}));
  // The contracts that will be ordered stand as given, not divided back from the notional.
  p["amount"] = 3 * 0.17 * 10;  // 3 contracts of 0.17 x 10; divided back: 2.9999999999999996
  p["price"] = 0.17;
  p["contracts"] = 3.0;
  rows = appcore::proposal_rows(p, simple, {}, facts);
  EXPECT_EQ(rows[3].value, i18n::t("main.val.contracts", {{"n", "3"}, {"p", "0.1700"}, {"cs", "10"}}));

  // A missing margin is refused with an exception, not read as zero. This comes last because the
  // proposal is incomplete from here on.
  p.erase("margin");
  EXPECT_THROW(appcore::proposal_rows(p, simple, {}, facts), std::invalid_argument);
}

}  // namespace
