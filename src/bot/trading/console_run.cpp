#include "bot/trading/console_run.h"
#include "bot/trading/trade_record.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <unistd.h>
#include <utility>

#include "bot/core/backups.h"
#include "bot/core/credentials.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/blacklist.h"
#include "bot/notify/equity.h"
#include "bot/notify/hourly_report.h"
#include "bot/notify/memory.h"
#include "bot/notify/telegram.h"
#include "bot/notify/telegram_credentials.h"
#include "bot/paper/balance.h"
#include "bot/paper/bookings.h"
#include "bot/paper/orders.h"
#include "bot/trading/basket.h"
#include "bot/trading/cap.h"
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
constexpr double kOpenPause = 2.0;    // seconds after each opened trade
constexpr double kErrorPause = 10.0;  // seconds after a failed cycle
constexpr double kDelistingBlock = 86400.0;

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string key_state(bool present) { return present ? "✅ loaded" : "❌ NOT FOUND"; }

void block_symbol(const std::string& symbol, double until) {
  E()._api_blocked_until.with([&](auto& m) { m[symbol] = until; });
}

}  // namespace

bool _active_broker_has_keys() {
  try {
    const Engine& e = E();
    const std::string broker = e.ACTIVE_BROKER.get();
    if (broker == "mexc") {
      ApiKeyPair keys = e.API_KEYS.get();
      return !keys.key.empty() && !keys.secret.empty();
    }
    auto exchange = e.EXCHANGE.get();
    if (!exchange) return true;
    fs::path file = e.BASE_DIR / (broker + "_keys.json");
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    json record = read_key_file(file);
    for (const auto& field : exchange->credential_fields())
      if (common::json_text(record, field).empty()) return false;
    return true;
  } catch (...) {
    return true;
  }
}

// ---- the run ------------------------------------------------------------------------------

ConsoleRun::ConsoleRun(std::ostream& out, std::stop_token st, MonitorStarter monitors, OrderFn order)
    : out_(out), st_(std::move(st)), monitors_(std::move(monitors)), order_(std::move(order)) {
  if (!order_) order_ = [](const std::string& symbol, double vol, int side) { return place_order(symbol, vol, side); };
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
  try {
    auto exchange = e.EXCHANGE.get();
    if (!exchange) throw std::runtime_error("no exchange adapter");
    const std::string state = exchange->ping() ? "✅ connected" : "❌ ERROR";
    exchange_line = "  Exchange:   " + state + " (" + broker + ")";
  } catch (...) {
    exchange_line = "  Exchange:   ❌ no connection";
  }
  say(exchange_line);
  say("  Config:     " + num_text(e.MIN_GAIN_24H.get()) + "% min | max " + std::to_string(e.MAX_TRADES.get()) +
      " trades | " + std::to_string(e.LEVERAGE.get()) + "x leverage");
  say("  Risico:     buffer " + fixed(e.BUFFER_PCT.get() * 100.0, 0) + "% | cap " +
      fixed(e.EXPOSURE_CAP_PCT.get() * 100.0, 0) + "% | funding max -" + num_text(e.MAX_FUNDING_RATE.get()) + "%");
  say("  Log:        " + logger().file().string());
  say(kRule + "\n");
}

bool ConsoleRun::start() {
  Engine& e = E();
  const bool has_keys = _active_broker_has_keys();
  print_banner(has_keys);
  if (!has_keys) {
    log("❌ API-sleutels van de actieve broker (" + e.ACTIVE_BROKER.get() + ") niet gevonden — stoppen.", "error");
    return false;
  }

  log("🚀 Bot started v" + e.version);
  auto_backup("bot_start");
  load_telegram_credentials();
  notify(tg::bot_started(tg::kConsoleTitle, e.version));

  sm_ = std::make_shared<StateManager>();
  e.state_manager = sm_;
  active_.clear();

  std::set<std::string> blacklist = load_blacklist();
  if (!blacklist.empty()) log("🚫 Blacklist: " + join({blacklist.begin(), blacklist.end()}));

  recover_from_crash(sm_);
  // Recovery started (or found running) a monitor for every trade it kept.
  const json kept = sm_->get_trades();
  for (const auto& [symbol, record] : kept.items())
    if (monitors_.alive(symbol)) active_.push_back(symbol);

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
  std::erase(active_, symbol);
  active_.push_back(symbol);
}

void ConsoleRun::restart_pass() {
  const std::vector<std::string> snapshot = active_;
  for (const auto& sym : snapshot) {
    if (monitors_.alive(sym)) continue;
    std::erase(active_, sym);
    if (sm_->get_trade(sym).empty()) {
      log("[" + sym + "] ℹ️  Monitor thread ended (position already cleaned up) — no action needed");
      continue;
    }
    log("[" + sym + "] ⚠️  Monitor thread stopped unexpectedly — restarting automatically...", "warning");
    if (sm_->get_trade(sym).empty()) continue;
    if (monitors_.start(sym, sm_)) {
      enter_monitor(sym);
      log("[" + sym + "] ✅ Monitor herstart", "warning");
    }
  }
}

void ConsoleRun::cycle() {
  const Engine& e = E();
  restart_pass();

  SymbolSet blacklist = load_blacklist();
  const int open_count = static_cast<int>(active_.size());
  const std::set<std::string> open_symbols(active_.begin(), active_.end());

  const double balance = get_balance();
  std::vector<Gainer> gainers = get_top_gainers(blacklist);
  const double total_margin = sm_->get_total_margin();
  const double trading_cap = get_trading_cap(balance);
  const double buffer_amt = get_buffer_amount(balance);
  const double exposure_pct = trading_cap > 0.0 ? total_margin / trading_cap * 100.0 : 0.0;

  // The blacklist may have grown during the scan.
  blacklist = load_blacklist();
  std::erase_if(gainers, [&](const Gainer& g) { return blacklist.count(g.symbol) > 0; });

  print_top10(gainers, open_symbols, out_);
  out_.clear();
  // The log keeps writing into the file of its start day, so there is no file to switch here.

  const int max_trades = e.MAX_TRADES.get();
  log("💰 Balance: $" + fixed(balance, 2) + " | Buffer: $" + fixed(buffer_amt, 2) + " | Margin: $" +
      fixed(total_margin, 2) + "/$" + fixed(trading_cap, 2) + " (" + fixed(exposure_pct, 1) + "%) | Open: " +
      std::to_string(open_count) + "/" + std::to_string(max_trades));

  try {
    safe_mode_tick(balance, total_margin, *sm_, st_);
  } catch (...) {
    log("⚠️  Safe-mode tick error: " + common::exception_message(std::current_exception()), "warning");
  }
  if (st_.stop_requested()) return;

  if (e.SAFE_MODE_ACTIVE.get()) {
    log("🛟 SAFE MODE actief — geen nieuwe trades.");
    return;
  }
  if (open_count >= max_trades) {
    log("🔒 Max " + std::to_string(max_trades) + " trades reached.");
    return;
  }
  if (cap_reached(total_margin, trading_cap)) {
    log("🛡️  Trading cap reached ($" + fixed(trading_cap, 2) + ").");
    return;
  }

  const double min_gain = e.MIN_GAIN_24H.get();
  const double max_funding = e.MAX_FUNDING_RATE.get();
  const double now = common::clock().epoch();
  const std::map<std::string, double> blocked = e._api_blocked_until.copy();
  auto blocked_until = [&](const std::string& symbol) -> std::optional<double> {
    auto it = blocked.find(symbol);
    return it == blocked.end() ? std::nullopt : std::optional<double>(it->second);
  };
  auto rising_and_free = [&](const Gainer& g) { return g.gain >= min_gain && !open_symbols.count(g.symbol); };

  std::vector<Gainer> candidates;
  for (const auto& g : gainers) {
    auto until = blocked_until(g.symbol);
    if (rising_and_free(g) && g.funding_rate >= -max_funding && (!until || *until <= now)) candidates.push_back(g);
  }

  for (const auto& g : gainers) {
    auto until = blocked_until(g.symbol);
    if (!rising_and_free(g) || !until || *until <= now) continue;
    const long long remaining = static_cast<long long>(*until - now);
    log("⏳ [" + g.symbol + "] Blocked for another " + std::to_string(remaining / 60) + "m" +
        std::to_string(remaining % 60) + "s");
  }

  // Expired blocks go, and with them the cached contract facts, so they are read afresh.
  std::vector<std::string> expired;
  E()._api_blocked_until.with([&](auto& m) {
    for (auto it = m.begin(); it != m.end();) {
      if (it->second <= now) {
        expired.push_back(it->first);
        it = m.erase(it);
      } else {
        ++it;
      }
    }
  });
  if (!expired.empty())
    E()._contract_cache.with([&](auto& cache) {
      for (const auto& s : expired) cache.erase(s);
    });

  for (const auto& g : gainers)
    if (rising_and_free(g) && g.funding_rate < -max_funding)
      say("  🚫 [" + g.symbol + "] Blocked — funding: " + signed_fixed(g.funding_rate, 4) + "%");

  if (candidates.empty() || balance < 1.0) {
    log("⏳ No candidates >= " + num_text(min_gain) + "% with funding OK.");
    return;
  }

  const int slots = max_trades - open_count;
  const size_t found = candidates.size();
  candidates.resize(std::min(found, static_cast<size_t>(std::max(slots, 0))));
  std::vector<std::string> names;
  for (const auto& c : candidates) names.push_back(c.symbol);
  log("  🎯 " + std::to_string(found) + " candidate(s) found | " + std::to_string(slots) +
      " slot(s) available: " + join(names));
  for (const auto& c : candidates) {
    if (st_.stop_requested()) return;
    if (!try_open(c)) return;
  }
}

bool ConsoleRun::try_open(const Gainer& g) {
  const Engine& e = E();
  const std::string& sym = g.symbol;
  // The scan may name a symbol twice, and a trade may be stored without a monitor of this run:
  // another order would add to that short and overwrite its record.
  if (std::find(active_.begin(), active_.end(), sym) != active_.end() || !sm_->get_trade(sym).empty()) {
    log("[" + sym + "] ⏭ Skipped — already open");
    return true;
  }
  if (!is_contract_tradeable(sym)) {
    log("[" + sym + "] ⏭ Skipped — contract not tradeable", "warning");
    return true;
  }

  // Read afresh, so each open sees the margin of the trades opened before it.
  const double balance = get_balance();
  const double total_margin = sm_->get_total_margin();
  const double trading_cap = get_trading_cap(balance);

  const int leverage = e.LEVERAGE.get();
  const double margin = common::round_to(balance * e.MARGIN_PCT.get(), 2);
  const double usdt_pos = common::round_to(margin * leverage, 2);
  const double amount = usdt_to_contracts(sym, usdt_pos, g.price);

  if (margin < 0.1) {
    log("⚠️  Balance te laag ($" + fixed(balance, 2) + ") — stop.", "warning");
    return false;
  }
  if (amount <= 0) {
    log("[" + sym + "] ⚠️  Volume = 0 (contract too expensive for current margin) — blocked for 1 hour", "warning");
    block_symbol(sym, common::clock().epoch() + e.API_BLOCK_DURATION.get());
    return true;
  }
  if (would_exceed_cap(total_margin, margin, trading_cap)) {
    log("🛡️  [" + sym + "] Would exceed trading cap — stop.");
    return false;
  }

  if (!confirm_trade(sym, g.gain, balance, margin, amount, g.funding_rate, total_margin,
                     trading_cap)) {
    // A question cut off by the stop was never answered.
    if (st_.stop_requested()) return false;
    log("[" + sym + "] ❌ Trade cancelled.");
    return true;
  }

  log("[" + sym + "] 🚀 ORDER | SHORT | " + common::volume_text(amount) + " contracts | Margin: $" + fixed(margin, 2) +
      " | " + std::to_string(leverage) + "x | Funding: " + signed_fixed(g.funding_rate, 4) + "%");
  json result = order_(sym, amount, kSideOpenShort);

  if (result.is_object() && result.value("success", false) == true) {
    const std::string order_id = common::json_text(result, "data");
    log("[" + sym + "] ✅ ORDER PLACED | ID: " + order_id);
    notify(tg::trade_opened(sym, g.price, margin, leverage, g.gain, g.funding_rate));

    const bool advanced = e.USE_ADVANCED_DCA.get();
    OpenedTrade t;
    t.initial_margin = margin;
    t.initial_vol = common::volume_json(amount);
    t.total_margin = margin;
    t.total_vol = common::volume_json(amount);
    t.dca_levels = e.DCA_LEVELS.get();
    t.max_dca = advanced ? static_cast<int>(t.dca_levels.size()) : e.MAX_DCA.get();
    t.use_advanced_dca = advanced;
    t.vwap_entry = g.price;
    t.order_id = order_id;
    t.gain_at_open = g.gain;
    t.funding_at_open = g.funding_rate;
    json record = open_trade_record(t);
    sm_->upsert_trade(sym, record);

    if (monitors_.start(sym, sm_) || monitors_.alive(sym)) enter_monitor(sym);
    auto_backup("trade_open_" + coin_of(sym));
    common::clock().sleep_seconds(kOpenPause, st_);
    return true;
  }

  if (!result.is_object()) result = json::object();
  const std::string message_text = common::json_text(result, "message");
  const std::string code = result.contains("code") ? common::json_text(result, "code") : "None";
  log("[" + sym + "] ❌ Order failed: " + message_text + " (code " + code + ")", "error");
  const std::string m = lower(message_text);
  if (m.find("delist") != std::string::npos || m.find("settlement") != std::string::npos) {
    block_symbol(sym, common::clock().epoch() + kDelistingBlock);
    add_to_blacklist(sym);
    log("[" + sym + "] 🚫 Delisting — permanently blacklisted.", "warning");
  }
  return true;
}

void ConsoleRun::report_cycle_error(std::exception_ptr e) {
  const std::string text = common::exception_message(e);
  log("🔥 Error in main loop: " + text, "error");
  log(common::describe_exception(e), "error");
  notify(tg::main_loop_error(text));
}

void ConsoleRun::run() {
  while (!st_.stop_requested()) {
    bool failed = false;
    try {
      cycle();
    } catch (...) {
      failed = true;
      report_cycle_error(std::current_exception());
    }
    if (st_.stop_requested()) break;
    if (failed) {
      // After an error the next cycle follows the pause at once, without the scan wait.
      common::clock().sleep_seconds(kErrorPause, st_);
      continue;
    }
    const int interval = E().SCAN_INTERVAL.get();
    say("\n  ⏳ Volgende scan over " + std::to_string(interval) + "s... (Ctrl+C om te stoppen)\n");
    common::clock().sleep_seconds(interval, st_);
  }
}

void ConsoleRun::stop() {
  log("👋 Bot stopped by user.");
  auto_backup("bot_stop");
  if (!active_.empty() && sm_) {
    log("⚠️  Still open: " + join(active_), "warning");
    log("⚠️  Totale margin: $" + fixed(sm_->get_total_margin(), 2) + " USDT", "warning");
  }
}

void stop_run_threads() {
  monitor_threads().stop_and_join();
  wait_for_auto_backups(std::chrono::seconds(30));
  common::background_threads().stop_and_join();
  // No close can come any more: a booking still waiting for its file gets its last chance.
  if (flush_demo_bookings() > 0) {
    for (const auto& record : waiting_demo_bookings())
      log("⚠️  Boeking niet weggeschreven naar pnl_history.json: " + record.dump(), "error");
  }
}

void console_main(std::istream& in, std::ostream& out, std::stop_token st) {
  ScopedConsole console(in, out);
  ConsoleRun run(out, st);
  if (run.start()) {
    run.run();
    run.stop();
  }
  stop_run_threads();
}

// ---- interruptible input ------------------------------------------------------------------

class InterruptibleInput::Buffer : public std::streambuf {
 public:
  Buffer(int fd, std::stop_token st) : fd_(fd), st_(std::move(st)) {
    if (::pipe(wake_) != 0) {
      wake_[0] = wake_[1] = -1;
    } else {
      for (int w : wake_) {
        ::fcntl(w, F_SETFD, FD_CLOEXEC);
        ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | O_NONBLOCK);
      }
    }
    on_stop_.emplace(st_, [this] {
      if (wake_[1] < 0) return;
      char c = 1;
      [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    });
  }
  ~Buffer() override {
    on_stop_.reset();  // no wake-up may reach closed descriptors
    for (int w : wake_)
      if (w >= 0) ::close(w);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (!st_.stop_requested()) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return traits_type::eof();
      }
      if (fds[1].revents != 0 && wake_[0] >= 0) return traits_type::eof();
      if (fds[0].revents == 0) continue;
      const ssize_t got = ::read(fd_, data_, sizeof data_);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return traits_type::eof();
      setg(data_, data_, data_ + got);
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

 private:
  int fd_;
  std::stop_token st_;
  int wake_[2] = {-1, -1};
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
  char data_[4096];
};

InterruptibleInput::InterruptibleInput(int fd, std::stop_token st)
    : std::istream(nullptr), buf_(std::make_unique<Buffer>(fd, std::move(st))) {
  rdbuf(buf_.get());
}

InterruptibleInput::~InterruptibleInput() { rdbuf(nullptr); }

}  // namespace bot
