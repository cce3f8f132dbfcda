/*
 * Drives headless trading: start() checks the keys, creates the store shared with the engine,
 * recovers kept trades and starts the background loops, and run() then repeats cycle() until a
 * stop is requested. A cycle restarts dead monitors, scans, reports, ticks safe mode and, if the
 * gate and the pause switch allow it, hands candidates to open_trade one by one. The list active_
 * links these steps: recovery, restarts and openings enter symbols there, and its size is the open
 * count. start() must come before cycle(), which uses the store without a null check.
 * stop_run_threads() joins the monitors before the last booking flush.
 */
#include "bot/trading/console_run.h"
#include "bot/trading/trade_record.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "bot/core/backups.h"
#include "bot/core/credentials.h"
#include "bot/core/data_paths.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/blacklist.h"
#include "bot/notify/equity.h"
#include "bot/notify/hourly_report.h"
#include "bot/notify/memory.h"
#include "bot/notify/telegram.h"
#include "bot/notify/telegram_credentials.h"
#include "bot/paper/balance.h"
#include "bot/paper/bookings.h"
#include "bot/paper/positions.h"
#include "bot/trading/basket.h"
#include "bot/paper/cap.h"
#include "bot/trading/confirmation.h"
#include "bot/trading/console_tables.h"
#include "bot/trading/delisting_guard.h"
#include "bot/trading/monitor.h"
#include "bot/trading/safe_mode.h"
#include "bot/exchange/adapter.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/threads.h"

namespace bot {

namespace {

using common::fixed;
using common::num_text;
using common::signed_fixed;

const std::string kRule(68, '=');
constexpr double kErrorPause = 10.0;  // seconds after a failed cycle

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

std::string key_state(bool present) { return present ? "✅ loaded" : "❌ NOT FOUND"; }

}  // namespace

bool _active_broker_has_keys() {
  try {
    const Engine& e = E();
    const std::string broker = e.ACTIVE_BROKER.get();
    if (broker == "mexc") {
      ApiKeyPair keys = e.API_KEYS.get();
      // Both halves are needed; a key without its secret counts as missing.
      return !keys.key.empty() && !keys.secret.empty();
    }
    auto exchange = active_exchange().adapter();
    // Without an adapter there is no list of fields to check, so the keys count as present.
    if (!exchange) return true;
    fs::path file = broker_key_file(e.BASE_DIR, broker);
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    json record = read_key_file(file);
    // One empty or absent field is enough to report the keys as missing.
    for (const auto& field : exchange->credential_fields())
      if (common::json_text(record, field).empty()) return false;
    return true;
  } catch (...) {
    return true;
  }
}

// ---- the run ------------------------------------------------------------------------------

ConsoleRun::ConsoleRun(std::ostream& out, std::stop_token st, MonitorStarter monitors, RunEvents* events)
    : out_(out), st_(std::move(st)), monitors_(std::move(monitors)), events_(events) {
  // Each hook is filled in separately, so a caller may replace only the start or only the liveness
  // check.
  if (!monitors_.alive) monitors_.alive = [](const std::string& symbol) { return monitor_alive(symbol); };
  if (!monitors_.start)
    monitors_.start = [](const std::string& symbol, std::shared_ptr<StateManager> sm) {
      return start_monitor(symbol, std::move(sm));
    };
}

void ConsoleRun::say(const std::string& line) {
  // A closed standard output must not matter, and must not silence the lines after it.
  out_ << line << '\n';
  out_.flush();
  out_.clear();
}

void ConsoleRun::print_banner(bool has_keys) {
  const Engine& e = E();
  const std::string broker = e.ACTIVE_BROKER.get();
  say("\n" + kRule);
  say("  🤖  Halvo Demo v" + e.version);
  say(kRule);
  if (broker == "mexc") {
    ApiKeyPair keys = e.API_KEYS.get();
    say("  API_KEY:    " + key_state(!keys.key.empty()));
    say("  API_SECRET: " + key_state(!keys.secret.empty()));
  } else {
    say("  API keys:   " + key_state(has_keys) + " (" + broker + ")");
  }
  std::string exchange_line;
  // A failing ping must not end the start-up. A missing adapter is thrown on purpose so that it
  // ends in the same "no connection" line as an exception, while a ping that returns false prints
  // ERROR.
  try {
    auto exchange = active_exchange().adapter();
    if (!exchange) throw std::runtime_error("no exchange adapter");
    const std::string state = exchange->ping() ? "✅ connected" : "❌ ERROR";
    exchange_line = "  Exchange:   " + state + " (" + broker + ")";
  } catch (...) {
    exchange_line = "  Exchange:   ❌ no connection";
  }
  say(exchange_line);
  say("  Config:     " + num_text(e.MIN_GAIN_24H.get()) + "% min | max " + std::to_string(e.MAX_TRADES.get()) +
      " trades | " + std::to_string(e.LEVERAGE.get()) + "x leverage");
  // BUFFER_PCT and EXPOSURE_CAP_PCT are fractions, so 0.2 prints as 20%. MAX_FUNDING_RATE is
  // already a percentage and is shown negative, because funding below minus that value is what
  // blocks a coin.
  say("  Risico:     buffer " + fixed(e.BUFFER_PCT.get() * 100.0, 0) + "% | cap " +
      fixed(e.EXPOSURE_CAP_PCT.get() * 100.0, 0) + "% | funding max -" + num_text(e.MAX_FUNDING_RATE.get()) + "%");
  say("  Log:        " + logger().file().string());
  say(kRule + "\n");
}

bool ConsoleRun::start() {
  Engine& e = E();
  // A stop during start-up skips the remaining steps; the run's stop follows as usual.
  const auto stopping = [this] { return st_.stop_requested(); };
  const bool has_keys = _active_broker_has_keys();
  print_banner(has_keys);
  if (!has_keys) {
    log("❌ API-sleutels van de actieve broker (" + e.ACTIVE_BROKER.get() + ") niet gevonden — stoppen.", "error");
    return false;
  }
  if (stopping()) return true;

  log("🚀 Bot started v" + e.version);
  auto_backup("bot_start");
  // Loaded before the first Telegram message is sent on the next line.
  load_telegram_credentials();
  notify(tg::bot_started(tg::kConsoleTitle, e.version));
  if (stopping()) return true;

  sm_ = std::make_shared<StateManager>();
  // The engine and this run hold the same store object, so both see the same trades.
  e.state_manager = sm_;
  active_.clear();

  std::set<std::string> blacklist = load_blacklist();
  if (!blacklist.empty()) log("🚫 Blacklist: " + join({blacklist.begin(), blacklist.end()}));
  if (stopping()) return true;

  recover_from_crash(sm_);
  // Recovery started (or found running) a monitor for every trade it kept.
  const json kept = sm_->get_trades();
  // Only symbols with a live monitor are entered; restart_pass looks at active_ alone, so this
  // list decides what it watches over.
  for (const auto& [symbol, record] : kept.items())
    if (monitors_.alive(symbol)) active_.push_back(symbol);
  if (stopping()) return true;

  start_delisting_guard(sm_);
  start_equity_snapshot_thread();
  log("📊 Equity snapshot thread started (every 30s)");
  start_memory_diagnostic_thread();
  log("📊 Memory diagnostics thread started (every 2 min)");
  start_hourly_status_thread();
  log("🕐 Hourly status update thread started (every full hour)");
  return true;
}

void ConsoleRun::enter_monitor(const std::string& symbol) {
  // Removing the symbol first keeps it in the list once. A duplicate would count as a second open
  // trade and take a slot. Re-entering moves it to the end: A, B becomes B, A.
  std::erase(active_, symbol);
  active_.push_back(symbol);
}

void ConsoleRun::restart_pass() {
  // The loop erases from and appends to active_, so it walks a copy.
  const std::vector<std::string> snapshot = active_;
  for (const auto& sym : snapshot) {
    if (monitors_.alive(sym)) continue;
    std::erase(active_, sym);
    // A monitor that ended after its trade left the store is a normal close, so the symbol is only
    // dropped from the list.
    if (sm_->get_trade(sym).empty()) {
      log("[" + sym + "] ℹ️  Monitor thread ended (position already cleaned up) — no action needed");
      continue;
    }
    log("[" + sym + "] ⚠️  Monitor thread stopped unexpectedly — restarting automatically...", "warning");
    // Asked again right before the start, because the trade may have been removed since the first
    // look and must not get a new monitor.
    if (sm_->get_trade(sym).empty()) continue;
    if (monitors_.start(sym, sm_)) {
      enter_monitor(sym);
      log("[" + sym + "] ✅ Monitor herstart", "warning");
    }
  }
}

void ConsoleRun::cycle() {
  const Engine& e = E();
  // Runs before the count below, so symbols whose trade has closed no longer take up a slot in
  // this cycle.
  restart_pass();

  SymbolSet blacklist = load_blacklist();
  const int open_count = static_cast<int>(active_.size());
  const std::set<std::string> open_symbols(active_.begin(), active_.end());

  const double balance = get_balance();
  std::vector<Gainer> gainers = get_top_gainers(blacklist);
  const double total_margin = sm_->get_total_margin();
  const double trading_cap = get_trading_cap(balance);
  const double buffer_amt = get_buffer_amount(balance);
  // Margin in use as a percentage of the cap: 150 of 600 gives 25.0. A cap of zero or less shows 0
  // instead of dividing.
  const double exposure_pct = trading_cap > 0.0 ? total_margin / trading_cap * 100.0 : 0.0;

  // The blacklist may have grown during the scan.
  blacklist = load_blacklist();
  std::erase_if(gainers, [&](const Gainer& g) { return blacklist.count(g.symbol) > 0; });

  if (events_) events_->scan_update(gainers);
  print_top10(gainers, open_symbols, out_);
  out_.clear();
  // The log keeps writing into the file of its start day, so there is no file to switch here.

  const int max_trades = e.MAX_TRADES.get();
  // The open positions are fetched only when someone wants the statistics, as the arguments are
  // evaluated inside this branch.
  if (events_ && events_->wants_statistics())
    events_->statistics(cycle_statistics(balance, buffer_amt, total_margin, trading_cap, get_all_open_positions(),
                                         auto_trade_ || e.AUTO_TRADE.get(), max_trades));
  log("💰 Balance: $" + fixed(balance, 2) + " | Buffer: $" + fixed(buffer_amt, 2) + " | Margin: $" +
      fixed(total_margin, 2) + "/$" + fixed(trading_cap, 2) + " (" + fixed(exposure_pct, 1) + "%) | Open: " +
      std::to_string(open_count) + "/" + std::to_string(max_trades));

  // Guarded on its own, so an error here costs a warning and not the rest of the cycle. The tick
  // comes before the gate and the pause check, and therefore also runs when nothing may open.
  try {
    safe_mode_tick(balance, total_margin, *sm_, st_);
  } catch (...) {
    log("⚠️  Safe-mode tick error: " + common::exception_message(std::current_exception()), "warning");
  }
  if (st_.stop_requested()) return;

  if (!opening_gate(open_count, total_margin, trading_cap)) return;
  // Checked only after the scan, the reports and the safe-mode tick, which continue during a
  // pause.
  if (paused_) return;

  // One reading of the clock serves both the selection and the remaining times logged below, so
  // the two agree. A block with 754 seconds left is logged as 12m34s.
  const double now = common::clock().epoch();
  const CandidateScan scan = select_candidates(gainers, open_symbols, now, BlockExpiry::drop);
  for (const auto& b : scan.still_blocked) {
    const long long remaining = static_cast<long long>(b.until - now);
    log("⏳ [" + b.symbol + "] Blocked for another " + std::to_string(remaining / 60) + "m" +
        std::to_string(remaining % 60) + "s");
  }
  for (const auto& g : scan.funding_too_low)
    say("  🚫 [" + g.symbol + "] Blocked — funding: " + signed_fixed(g.funding_rate, 4) + "%");
  for (const auto& g : scan.funding_unknown) log("⏳ [" + g.symbol + "] funding unknown — waits for the next scan");

  std::vector<Gainer> candidates = scan.candidates;
  // A balance under 1 USDT ends the cycle here too, with the same log line.
  if (candidates.empty() || balance < 1.0) {
    log("⏳ No candidates >= " + num_text(e.MIN_GAIN_24H.get()) + "% with funding OK.");
    return;
  }

  const int slots = max_trades - open_count;
  const size_t found = candidates.size();
  // With a maximum of 5, 3 open and 4 found, the first 2 candidates are kept while the log still
  // reports 4 found. The floor of 0 matters: a negative slot count cast to size_t would become
  // huge and keep every candidate.
  candidates.resize(std::min(found, static_cast<size_t>(std::max(slots, 0))));
  std::vector<std::string> names;
  for (const auto& c : candidates) names.push_back(c.symbol);
  log("  🎯 " + std::to_string(found) + " candidate(s) found | " + std::to_string(slots) +
      " slot(s) available: " + join(names));
  for (const auto& c : candidates) {
    // Asked before each candidate, since answering the previous proposal may have taken a long
    // time.
    if (st_.stop_requested()) return;
    if (!try_open(c)) return;
  }
}

bool ConsoleRun::confirm(const TradeProposal& p) {
  // confirm_trade does its own auto-trade check. With events the check is made here, and only
  // proposals it does not accept reach the front-end.
  if (!events_) return confirm_trade(p);
  if (auto_trade_ || E().AUTO_TRADE.get()) {
    log("[" + p.symbol + "] ⚡ AUTO TRADE — opening immediately", "info");
    return true;
  }
  return events_->trade_proposal(p);
}

bool ConsoleRun::try_open(const Gainer& g) {
  // A monitor of this run without a stored trade still watches the symbol.
  if (std::find(active_.begin(), active_.end(), g.symbol) != active_.end()) {
    log("[" + g.symbol + "] ⏭ Skipped — already open");
    // True lets the loop go on to the next candidate; an open symbol is no reason to end the
    // cycle.
    return true;
  }
  OpenContext ctx;
  ctx.style = RunStyle::console;
  ctx.sm = sm_;
  ctx.monitors = monitors_;
  ctx.confirm = [this](const TradeProposal& p) { return confirm(p); };
  ctx.st = st_;
  // Enters the symbol in active_ as soon as it is watched, so the next restart_pass and open count
  // include it.
  ctx.on_watched = [this](const std::string& symbol) { enter_monitor(symbol); };
  // Every result other than go_on ends the opening loop for this cycle.
  return open_trade(g, ctx) == OpenResult::go_on;
}

void ConsoleRun::report_cycle_error(std::exception_ptr e) {
  const std::string text = common::exception_message(e);
  log("🔥 Error in main loop: " + text, "error");
  log(common::describe_exception(e), "error");
  notify(tg::main_loop_error(text));
}

void ConsoleRun::run() {
  while (!st_.stop_requested()) {
    // The flag moves the pause out of the catch block, so the handler is finished before the wait
    // begins.
    bool failed = false;
    try {
      cycle();
    } catch (...) {
      failed = true;
      report_cycle_error(std::current_exception());
    }
    // Without this check a stop during the cycle would still announce a next scan.
    if (st_.stop_requested()) break;
    if (failed) {
      // After an error the next cycle follows the pause at once, without the scan wait.
      common::clock().sleep_seconds(kErrorPause, st_);
      continue;
    }
    // Read again every round, so a changed interval applies from the next wait.
    const int interval = E().SCAN_INTERVAL.get();
    say("\n  ⏳ Volgende scan over " + std::to_string(interval) + "s... (Ctrl+C om te stoppen)\n");
    common::clock().sleep_seconds(interval, st_);
  }
}

void ConsoleRun::stop() {
  log("👋 Bot stopped by user.");
  auto_backup("bot_stop");
  // The store is null when start() returned before creating it.
  if (!active_.empty() && sm_) {
    log("⚠️  Still open: " + join(active_), "warning");
    log("⚠️  Totale margin: $" + fixed(sm_->get_total_margin(), 2) + " USDT", "warning");
  }
}

void stop_run_threads() {
  // Every thread hears the stop at once, so their waits and requests end side by side.
  monitor_threads().request_stop_all();
  common::background_threads().request_stop_all();
  // Monitors are joined before the backups are awaited and the bookings flushed, because a running
  // monitor could still add to them.
  monitor_threads().stop_and_join();
  // The limit of 30 seconds keeps a stuck backup from holding up the exit.
  wait_for_auto_backups(std::chrono::seconds(30));
  common::background_threads().stop_and_join();
  // No close can come any more: a booking still waiting for its file gets its last chance.
  if (flush_demo_bookings() > 0) {
    // The whole record goes into the log, so the booking can still be recovered by hand.
    for (const auto& record : waiting_demo_bookings())
      log("⚠️  Boeking niet weggeschreven naar pnl_history.json: " + record.dump(), "error");
  }
}

}  // namespace bot
