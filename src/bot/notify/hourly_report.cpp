/*
 * Builds and sends a status message at each full hour. The loop sleeps until the hour and runs one
 * cycle, which checks the flag, builds the text and hands it to Telegram. The builder combines the
 * account figures shared with the equity history, the stored trade records and today's closed
 * trades into a list of lines joined at the end. Nothing is kept between cycles, so each message
 * stands on fresh reads. Problems in the P&L history shorten the day figures, while a failed read
 * of the account or the trade store costs that hour's message.
 */
#include "bot/notify/hourly_report.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/core/state_manager.h"
#include "bot/notify/equity.h"
#include "bot/notify/telegram.h"
#include "bot/paper/balance.h"
#include "bot/paper/cap.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/data_file.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/threads.h"

namespace bot {

namespace {

using namespace std::chrono_literals;
using common::fixed;
using common::signed_fixed;

constexpr const char* kSeparator = "━━━━━━━━━━━━━━━━━━━━━━━";
// Pause after a failure in the loop itself, so that an error that keeps coming back does not make
// it spin.
constexpr auto kRetryPause = 60s;

// A text field of a record, escaped for the message; `fallback` when missing or null.
std::string text_of(const json& record, const char* key, const char* fallback) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return fallback;
  // A value that is not a string is shown as its JSON text. The fallback is returned unescaped, so
  // it must be valid message HTML already.
  return html_escape(it->is_string() ? it->get<std::string>() : it->dump());
}

// A stored count written as stored: an integer as one, any other value as its own text.
std::string stored_text(const json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_float()) return common::num_text(v.get<double>());
  return html_escape(v.is_string() ? v.get<std::string>() : v.dump());
}

// Whether a figure shown with `decimals` decimals reads as zero or more: the mark beside it
// must agree with the text, also when float noise leaves the raw sum just below zero.
bool shows_non_negative(double value, int decimals) { return common::round_to(value, decimals) >= 0.0; }

struct DayFigures {
  double profit = 0.0;
  int wins = 0;
  int losses = 0;
  std::vector<json> trades;  // today's closed trades, newest first
};

// Today's closed trades from "pnl_history.json". Whatever cannot be read ends the count
// where it is; the message goes out with the figures counted so far.
DayFigures day_figures(const std::string& today) {
  DayFigures d;
  try {
    auto read = read_pnl_history();
    if (read.status == common::ReadStatus::missing) return d;
    if (read.status != common::ReadStatus::ok || !read.value.is_object()) return d;
    auto it = read.value.find("trades");
    if (it == read.value.end()) return d;
    if (!it->is_array()) return d;
    for (const auto& t : *it) {
      if (!t.is_object()) return d;
      std::string closed_at;
      if (auto c = t.find("closed_at"); c != t.end()) {
        if (!c->is_string()) return d;
        closed_at = c->get<std::string>();
      }
      // The day is compared as written in the record, without converting time zones. A trade
      // without a close time has an empty string here and is skipped.
      if (closed_at.substr(0, 10) != today) continue;
      // Read before any counter changes, so an amount that throws leaves profit, wins, losses and
      // the list in step with each other.
      double pnl = common::json_amount(t, "pnl");
      d.profit += pnl;
      // Uses the four decimals that the closed-trade line shows. A result of -0.00003 rounds to
      // zero and counts as a win, just as its line carries the winning mark.
      if (shows_non_negative(pnl, 4))
        ++d.wins;
      else
        ++d.losses;
      d.trades.push_back(t);
    }
    // Compares the close times as text, latest first; trades with equal times keep their order
    // from the file.
    std::stable_sort(d.trades.begin(), d.trades.end(), [](const json& a, const json& b) {
      return a.value("closed_at", std::string()) > b.value("closed_at", std::string());
    });
  } catch (...) {
    // the figures keep what was counted
  }
  return d;
}

// "HH:MM" of a close time in local time; its first 16 characters with the "T" as a blank
// when it does not parse.
std::string close_time(const std::string& closed_at) {
  if (auto t = common::parse_iso_local(closed_at)) {
    // A formatting failure is swallowed here and falls through to the plain text version below.
    try {
      return common::format_local(*t, "%H:%M");
    } catch (...) {
    }
  }
  std::string s = closed_at.substr(0, 16);
  std::replace(s.begin(), s.end(), 'T', ' ');
  return html_escape(s);
}

// Shows the highest tier reached, counted from 1, out of the number of tiers. A stored index of 1
// with three tiers gives "T2/3"; a missing index, -1, 1.5 or 3 gives "T0".
std::string tier_text(const json& stored) {
  std::size_t tier_count = E().TP_TIERS.get().size();
  // The trade's own tier list goes before the engine's setting, so a later change of the setting
  // does not alter the text of a trade that carries its list.
  if (auto it = stored.find("tp_tiers"); it != stored.end() && it->is_array()) tier_count = it->size();
  auto it = stored.find("peak_tier_idx");
  if (it == stored.end() || !it->is_number()) return "T0";
  double idx = it->get<double>();
  // The range is checked before the cast below, so a huge or negative stored number is never
  // converted to an integer.
  if (idx != std::floor(idx) || idx < 0 || idx >= static_cast<double>(tier_count)) return "T0";
  return "T" + std::to_string(static_cast<long long>(idx) + 1) + "/" + std::to_string(tier_count);
}

std::string position_line(const json& p, const json& stored_trades) {
  std::string symbol = text_of(p, "symbol", "?");
  // Adds what the position has already realised to its open result, so the line shows the position
  // as a whole.
  double result = common::json_amount(p, "unRealizedPnl") + common::json_amount(p, "realised");
  double margin = common::json_amount(p, "im");

  // Stays an empty object when the store has no record for the symbol. The line then falls back to
  // a DCA count of 0, the engine's maximum and "T0".
  json stored = json::object();
  if (auto it = p.find("symbol"); it != p.end() && it->is_string() && stored_trades.is_object()) {
    // Looks up the symbol as it stands in the data; the escaped text above is for display and
    // might not match the key.
    auto s = stored_trades.find(it->get<std::string>());
    if (s != stored_trades.end() && s->is_object()) stored = *s;
  }
  std::string dca_count = "0";
  if (auto it = stored.find("dca_count"); it != stored.end()) dca_count = stored_text(*it);
  std::string dca_max = std::to_string(E().MAX_DCA.get());
  if (auto it = stored.find("max_dca"); it != stored.end()) dca_max = stored_text(*it);

  return std::string(shows_non_negative(result, 2) ? "🟢" : "🔴") + " <b>" + symbol +
         "</b>  PNL: " + signed_fixed(result, 2) + "  |  Margin: $" + fixed(margin, 2) + "  |  DCA: " + dca_count + "/" + dca_max +
         "  |  TP: " + tier_text(stored);
}

std::string closed_line(const json& t) {
  std::string symbol = text_of(t, "symbol", "?");
  double pnl = common::json_amount(t, "pnl");
  std::string closed_at = t.value("closed_at", std::string());
  return std::string(shows_non_negative(pnl, 4) ? "✅" : "❌") + " " + symbol + "  " + signed_fixed(pnl, 4) +
         " USDT  (" + close_time(closed_at) + ")";
}

// Reads one numeric field of the local time through its text: "07" becomes 7. The layout must
// yield a number, or the conversion throws.
int local_field(common::SysTime t, const char* layout) { return std::stoi(common::format_local(t, layout)); }

}  // namespace

std::string _build_hourly_status_message() {
  Engine& e = E();
  AccountFigures acc = read_account_figures();

  std::shared_ptr<StateManager> store = e.state_manager.get();
  // Without a state manager in the engine, a new one serves for this message and is dropped
  // afterwards.
  if (!store) store = std::make_shared<StateManager>();
  json stored_trades = store->get_trades();
  double total_margin = store->get_total_margin();

  double cap = get_trading_cap(acc.balance);
  double buffer = get_buffer_amount(acc.balance);
  double wallet = get_wallet_balance();

  // One reading of the clock serves both the heading and the choice of today's trades, so the two
  // cannot fall on different days around midnight.
  auto now = common::clock().now();
  DayFigures day = day_figures(common::local_date(now));
  // Works back to the balance before today's results. With 1050 now and a profit of 50, the day
  // began at 1000 and the percentage is 5.00. When the result is zero or less, the percentage is
  // shown as 0 and no division takes place.
  double day_begin = acc.balance - day.profit;
  double day_pct = day_begin > 0 ? day.profit / day_begin * 100.0 : 0.0;

  std::vector<std::string> lines = {
      "🕐 <b>Status update — " + common::format_local(now, "%d-%m-%Y %H:%M") + "</b>",
      "",
      kSeparator,
      "📅 <b>VANDAAG</b>",
      std::string(shows_non_negative(day.profit, 4) ? "🟢" : "🔴") + " Profit: " + signed_fixed(day.profit, 4) +
          " USDT  (" + signed_fixed(day_pct, 2) + "% of balance)",
      "🏆 Trades: " + std::to_string(day.wins + day.losses) + "  |  ✅ Winning: " + std::to_string(day.wins) +
          "  |  ❌ Losing: " + std::to_string(day.losses),
      "",
      kSeparator,
      "💼 <b>ACCOUNT</b>",
      "💰 Vrije Margin: $" + fixed(acc.balance, 2) + "  |  Buffer: $" + fixed(buffer, 2),
      "👛 Wallet Balance: $" + fixed(wallet, 2),
      "📊 Margin: $" + fixed(total_margin, 2) + " / $" + fixed(cap, 2) + " cap",
      "📈 Equity: $" + fixed(acc.equity, 2) + "  (unrealized: " + signed_fixed(acc.total_unrealized, 2) + ")",
      "🔢 Open trades: " + std::to_string(acc.positions.size()) + "/" + std::to_string(e.MAX_TRADES.get()),
      "",
      kSeparator,
      "📂 <b>OPEN POSITIONS</b>",
  };
  for (const auto& p : acc.positions) lines.push_back(position_line(p, stored_trades));
  if (acc.positions.empty()) lines.push_back("No open positions.");
  lines.push_back("");
  lines.push_back(kSeparator);
  lines.push_back("📋 <b>CLOSED TODAY</b>");
  for (const auto& t : day.trades) lines.push_back(closed_line(t));
  if (day.trades.empty()) lines.push_back("No closed trades today yet.");

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line break goes between lines, so the message does not end with one.
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// At 13:47:20 this gives 13 * 60 - 20 = 760 seconds. Exactly on the hour it gives 3600, so a cycle
// that ends within the second it started in waits for the next hour and does not send twice.
// Dropping the fraction makes the wake-up fall slightly after the hour and not before it:
// 13:59:59.4 plus one second is 14:00:00.4.
std::chrono::seconds seconds_to_next_hour(common::SysTime now) {
  int minute = local_field(now, "%M");
  int second = std::min(local_field(now, "%S"), 59);  // a leap second counts as the hour's last
  return std::chrono::seconds((60 - minute) * 60 - second);
}

void hourly_status_cycle() {
  try {
    // The flag is read at every full hour, so a change takes effect without a restart, and while
    // it is off nothing is read or built.
    if (_tg("TG_NOTIFY_HOURLY_STATUS")) send_telegram(_build_hourly_status_message());
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Hourly status update failed: ") + ex.what(), "warning");
  } catch (...) {
    log("⚠️  Hourly status update failed: unknown error", "warning");
  }
}

void hourly_status_loop(std::stop_token st) {
  while (!st.stop_requested()) {
    try {
      // Sleeps first, so starting the loop does not send a message at once. The wait is worked out
      // anew each round, so the time spent on sending does not push later reports away from the
      // hour.
      if (!common::clock().sleep_for(seconds_to_next_hour(common::clock().now()), st)) break;
      hourly_status_cycle();
    } catch (const std::exception& ex) {
      // Logging may throw as well; the inner handler makes sure the pause is still reached and the
      // loop goes on.
      try {
        log(std::string("⚠️  Error in hourly_status_loop: ") + ex.what(), "warning");
      } catch (...) {
      }
      if (!common::clock().sleep_for(kRetryPause, st)) break;
    } catch (...) {
      log("⚠️  Error in hourly_status_loop: unknown error", "warning");
      if (!common::clock().sleep_for(kRetryPause, st)) break;
    }
  }
}

bool start_hourly_status_thread() {
  return common::background_threads().spawn("hourly-status",
                                             [](std::stop_token st) { hourly_status_loop(st); });
}

}  // namespace bot
