#include "worker/bot_worker.h"

#include <QMetaObject>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/blacklist.h"
#include "bot/notify/equity.h"
#include "bot/notify/hourly_report.h"
#include "bot/notify/memory.h"
#include "bot/notify/telegram.h"
#include "bot/paper/balance.h"
#include "bot/paper/positions.h"
#include "bot/paper/cap.h"
#include "bot/trading/delisting_guard.h"
#include "bot/trading/monitor.h"
#include "bot/trading/opening.h"
#include "bot/trading/run_events.h"
#include "bot/trading/safe_mode.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/threads.h"

namespace worker {

namespace {

using common::fixed;
using common::json;

constexpr double kRestartAlertGap = 900.0;  // seconds between two restart alerts per symbol

// State of the process that every worker shares: one trade store, one ordered list of the
// symbols with a monitor (liveness is asked of the monitor registry), and whether the
// background loops run.
struct ProcessState {
  std::mutex mu;
  std::shared_ptr<bot::StateManager> sm;
  std::vector<std::string> watched;
  bool bg_started = false;
};

ProcessState& process() {
  static ProcessState* p = new ProcessState();  // outlives every thread that may still use it
  return *p;
}

std::vector<std::string> watched_snapshot() {
  std::lock_guard lk(process().mu);
  return process().watched;
}
bool is_watched(const std::string& s) {
  std::lock_guard lk(process().mu);
  auto& w = process().watched;
  return std::find(w.begin(), w.end(), s) != w.end();
}
void watch(const std::string& s) {
  std::lock_guard lk(process().mu);
  auto& w = process().watched;
  std::erase(w, s);
  w.push_back(s);
}
void unwatch(const std::string& s) {
  std::lock_guard lk(process().mu);
  std::erase(process().watched, s);
}

QVariant to_variant(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return QVariant();
    case json::value_t::boolean: return QVariant(v.get<bool>());
    case json::value_t::number_integer: return QVariant(static_cast<qlonglong>(v.get<long long>()));
    case json::value_t::number_unsigned: return QVariant(static_cast<qulonglong>(v.get<unsigned long long>()));
    case json::value_t::number_float: return QVariant(v.get<double>());
    case json::value_t::string: return QVariant(QString::fromStdString(v.get<std::string>()));
    case json::value_t::array: {
      QVariantList list;
      for (const auto& item : v) list.push_back(to_variant(item));
      return list;
    }
    case json::value_t::object: return to_variant_map(v);
    default: return QVariant();
  }
}

// The statistics snapshot over `sm`: all nine keys, or empty when reading failed.
QVariantMap stats_over(const std::shared_ptr<bot::StateManager>& sm, bool auto_trade) {
  if (!sm) return {};
  try {
    const double balance = bot::get_balance();
    const double total_margin = sm->get_total_margin();
    const double cap = bot::get_trading_cap(balance);
    const double buffer = bot::get_buffer_amount(balance);
    const std::vector<json> positions = bot::get_all_open_positions();
    json s = bot::cycle_statistics(balance, buffer, total_margin, cap, positions, auto_trade, bot::E().MAX_TRADES.get());
    // The paper account has no equity figure of its own.
    s["equity"] = balance;
    return to_variant_map(s);
  } catch (...) {
    return {};
  }
}

QVariantMap stats_snapshot(bool auto_trade) { return stats_over(BotWorker::process_store(), auto_trade); }

}  // namespace

QVariantMap account_stats(bool auto_trade) {
  try {
    auto sm = BotWorker::process_store();
    // Before the first Start: the trade store on "state.json".
    if (!sm) sm = std::make_shared<bot::StateManager>();
    return stats_over(sm, auto_trade);
  } catch (...) {
    return {};
  }
}

QVariantMap to_variant_map(const json& object) {
  QVariantMap out;
  if (!object.is_object()) return out;
  for (const auto& [k, v] : object.items()) out.insert(QString::fromStdString(k), to_variant(v));
  return out;
}

QVariantList to_variant_list(const std::vector<bot::Gainer>& gainers) {
  QVariantList out;
  for (const auto& g : gainers) out.push_back(to_variant_map(g.to_json()));
  return out;
}

// ---- signals --------------------------------------------------------------------------------

BotSignals::BotSignals(QObject* parent) : QObject(parent), link_(std::make_shared<Link>(this)) {}

BotSignals::~BotSignals() { link_->clear(); }

void BotSignals::Link::log_line(const QString& line) {
  std::lock_guard lk(mu_);
  if (s_) Q_EMIT s_->log_line(line);
}

void BotSignals::Link::stats_update(const QVariantMap& stats) {
  std::lock_guard lk(mu_);
  if (s_) Q_EMIT s_->stats_update(stats);
}

void BotSignals::Link::scan_update(const QVariantList& gainers) {
  std::lock_guard lk(mu_);
  if (s_) Q_EMIT s_->scan_update(gainers);
}

void BotSignals::Link::trade_confirm(const QVariantMap& proposal) {
  std::lock_guard lk(mu_);
  if (s_) Q_EMIT s_->trade_confirm(proposal);
}

void BotSignals::Link::clear() {
  std::lock_guard lk(mu_);
  s_ = nullptr;
}

// ---- worker ---------------------------------------------------------------------------------

BotWorker::BotWorker(BotSignals* carrier, bool initial_auto, WorkerOptions options)
    : QThread(nullptr),
      link_(carrier->link()),
      options_(std::move(options)),
      auto_trade_(std::make_shared<std::atomic<bool>>(initial_auto)) {
  if (!options_.monitors.alive) options_.monitors.alive = [](const std::string& s) { return bot::monitor_alive(s); };
  if (!options_.monitors.start)
    options_.monitors.start = [](const std::string& s, std::shared_ptr<bot::StateManager> sm) {
      return bot::start_monitor(s, std::move(sm));
    };
  // The callback may run on a monitor's thread long after this worker is gone: it holds only
  // the link and the flag, and reads the process's store.
  auto link = link_;
  auto flag = auto_trade_;
  stats_cb_ = [link, flag] {
    if (!process_store()) return;
    // A snapshot that failed is not news: the window keeps the last good figures.
    QVariantMap stats = stats_snapshot(*flag);
    if (!stats.isEmpty()) link->stats_update(stats);
  };
}

BotWorker::~BotWorker() {
  stop();
  wait();
}

std::shared_ptr<bot::StateManager> BotWorker::process_store() {
  std::lock_guard lk(process().mu);
  return process().sm;
}

void BotWorker::stop() {
  stop_.request_stop();
  std::lock_guard lk(confirm_mu_);
  confirm_cv_.notify_all();
}

void BotWorker::set_paused(bool paused) { paused_ = paused; }

void BotWorker::set_auto_trade(bool on) { *auto_trade_ = on; }

void BotWorker::set_confirm_result(bool result, quint64 proposal_id) {
  std::lock_guard lk(confirm_mu_);
  if (proposal_id == 0 || proposal_id != pending_) return;  // late, or for another proposal
  confirm_result_ = result;
  confirm_cv_.notify_all();
}

bool BotWorker::gui_confirm(const bot::TradeProposal& p) {
  if (*auto_trade_) return true;
  json proposal = bot::window_proposal(p);
  quint64 id;
  {
    std::lock_guard lk(confirm_mu_);
    id = ++proposal_seq_;
    pending_ = id;
    confirm_result_.reset();
  }
  proposal["proposal_id"] = static_cast<unsigned long long>(id);
  link_->trade_confirm(to_variant_map(proposal));
  std::unique_lock lk(confirm_mu_);
  // The wait runs on the engine's clock, so tests can let a minute pass at once; the slices keep
  // a clock that is moved by hand noticed within a moment.
  const auto done = [&] { return confirm_result_.has_value() || stop_.stop_requested(); };
  const auto deadline = common::clock().now() + options_.confirm_wait;
  while (!done()) {
    const auto left = deadline - common::clock().now();
    if (left <= common::Clock::duration::zero()) break;
    const auto slice = std::min<common::Clock::duration>(left, std::chrono::milliseconds(100));
    confirm_cv_.wait_for(lk, slice, done);
  }
  const std::optional<bool> answered = confirm_result_;
  pending_ = 0;
  confirm_result_.reset();
  lk.unlock();
  // Every proposal that does not open says why; a stop ends the run and says so itself.
  const std::string tag = "[" + p.symbol + "] ";
  if (!answered && !stop_.stop_requested())
    bot::log(tag + "⏱ No answer within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.confirm_wait).count()) +
             " s — trade declined");
  else if (answered && !*answered)
    bot::log(tag + "❌ Trade declined.");
  return answered.value_or(false);
}

QVariantMap BotWorker::current_stats() const { return stats_snapshot(*auto_trade_); }

void BotWorker::emit_log(const std::string& line) { link_->log_line(QString::fromStdString(line)); }

bool BotWorker::wait_stop(double seconds) { return common::clock().sleep_seconds(seconds, stop_.get_token()); }

void BotWorker::start_steps() {
  const bot::Engine& e = bot::E();
  // 1. Every engine log line, from any thread, reaches the window and the day's log file.
  auto link = link_;
  bot::set_log_function([link](std::string_view msg, std::string_view level) {
    link->log_line(QString::fromUtf8(msg.data(), static_cast<qsizetype>(msg.size())));
    bot::logger().write(level, msg);
  });
  // 2. The monitors report their statistics here. The loop asks through gui_confirm itself;
  // any other engine question while the window runs is declined, never asked on a terminal.
  auto stats = stats_cb_;
  bot::set_gui_callbacks([](const json&) { return false; }, *auto_trade_, [stats](const json&) { stats(); });
  // 3./4. One store and one monitor list for the whole process.
  {
    std::lock_guard lk(process().mu);
    if (!process().sm) process().sm = std::make_shared<bot::StateManager>();
    sm_ = process().sm;
  }
  // 5. Resume what an earlier run left open.
  bot::recover_from_crash(sm_);
  const json kept = sm_->get_trades();
  for (const auto& [symbol, record] : kept.items())
    if (options_.monitors.alive(symbol) && !is_watched(symbol)) watch(symbol);
  // 6./7.
  bot::log("🚀 Bot started v" + e.version);
  bot::notify(bot::tg::bot_started(bot::tg::kWindowTitle, e.version));
  // 8. Background loops, once per process.
  bool start_loops = false;
  {
    std::lock_guard lk(process().mu);
    start_loops = !std::exchange(process().bg_started, true);
  }
  if (!start_loops) {
    bot::log("ℹ️  Achtergrond-threads draaien al — niet opnieuw gestart");
    return;
  }
  bot::start_delisting_guard(sm_);
  bot::start_equity_snapshot_thread();
  bot::log("📊 Equity snapshot thread started (every 30s)");
  bot::start_memory_diagnostic_thread();
  bot::log("📊 Memory diagnostic thread started (every 2 min)");
  bot::start_hourly_status_thread();
  bot::log("🕐 Hourly status-update thread started (every full hour)");
}

void BotWorker::restart_pass() {
  for (const auto& sym : watched_snapshot()) {
    // A symbol held for a close by hand is not watched meanwhile on purpose.
    if (options_.monitors.alive(sym) || bot::monitor_held(sym)) continue;
    unwatch(sym);
    if (sm_->get_trade(sym).empty()) {
      bot::log("[" + sym + "] ℹ️  Monitor thread ended (position already cleaned up) — no action needed");
      continue;
    }
    bot::log("[" + sym + "] ⚠️  Monitor thread stopped unexpectedly — auto-restarting...", "warning");
    if (sm_->get_trade(sym).empty()) continue;
    if (!options_.monitors.start(sym, sm_) && !options_.monitors.alive(sym)) continue;
    watch(sym);
    bot::log("[" + sym + "] ✅ Monitor restarted", "warning");
    const double now = common::clock().epoch();
    auto it = restart_alert_at_.find(sym);
    const double last = it == restart_alert_at_.end() ? 0.0 : it->second;
    if (now - last > kRestartAlertGap) {
      restart_alert_at_[sym] = now;
      bot::notify(bot::tg::monitor_restarted(sym));
    }
  }
}

void BotWorker::adopt_orphans() {
  std::set<std::string> symbols;
  for (const auto& p : bot::get_all_open_positions()) symbols.insert(common::json_text(p, "symbol"));
  for (const auto& sym : symbols) {
    if (sym.empty() || is_watched(sym) || sm_->get_trade(sym).empty()) continue;
    // A monitor started elsewhere (a forced open from the window) is the symbol's one monitor.
    if (options_.monitors.alive(sym)) {
      watch(sym);
      continue;
    }
    if (bot::monitor_held(sym)) continue;
    bot::log("[" + sym + "] ⚠️  Open position without active monitor found — monitor started", "warning");
    if (options_.monitors.start(sym, sm_) || options_.monitors.alive(sym)) watch(sym);
  }
}

void BotWorker::cycle() {
  const bot::Engine& e = bot::E();
  restart_pass();
  adopt_orphans();

  const bot::SymbolSet blacklist = bot::load_blacklist();
  const std::vector<json> positions = bot::get_all_open_positions();
  const int open_count = static_cast<int>(positions.size());
  std::set<std::string> open_symbols;
  for (const auto& p : positions) open_symbols.insert(common::json_text(p, "symbol"));
  const double balance = bot::get_balance();
  const std::vector<bot::Gainer> gainers = bot::get_top_gainers(blacklist);
  const double total_margin = sm_->get_total_margin();
  const double exposure_cap = bot::get_trading_cap(balance);
  const double buffer_amt = bot::get_buffer_amount(balance);

  link_->scan_update(to_variant_list(gainers));
  const int max_trades = e.MAX_TRADES.get();
  link_->stats_update(to_variant_map(
      bot::cycle_statistics(balance, buffer_amt, total_margin, exposure_cap, positions, *auto_trade_, max_trades)));
  bot::log("💰 Balance: $" + fixed(balance, 2) + " | Margin: $" + fixed(total_margin, 2) + "/$" + fixed(exposure_cap, 2) +
           " | Open: " + std::to_string(open_count) + "/" + std::to_string(max_trades));

  try {
    bot::safe_mode_tick(balance, total_margin, *sm_, stop_.get_token());
  } catch (...) {
    bot::log("⚠️  Safe-mode fout: " + common::exception_message(std::current_exception()));
  }

  if (!bot::opening_gate(open_count, total_margin, exposure_cap)) return;
  if (paused_) return;

  const auto scan = bot::select_candidates(gainers, open_symbols, common::clock().epoch(), bot::BlockExpiry::keep);
  for (const auto& g : scan.funding_unknown) bot::log("⏳ [" + g.symbol + "] funding unknown — waits for the next scan");
  if (scan.candidates.empty()) {
    bot::log("⏳ No candidates >= " + common::num_text(e.MIN_GAIN_24H.get()) + "% with funding OK.");
    return;
  }
  const int free_slots = e.MAX_TRADES.get() - open_count;
  const size_t take = std::min(scan.candidates.size(), static_cast<size_t>(std::max(free_slots, 0)));
  std::string names;
  for (size_t i = 0; i < take; ++i) names += (i ? ", " : "") + scan.candidates[i].symbol;
  bot::log("🎯 " + std::to_string(scan.candidates.size()) + " candidate(s) | " + std::to_string(free_slots) +
           " slot(s): " + names);

  bot::OpenContext ctx;
  ctx.style = bot::RunStyle::window;
  ctx.sm = sm_;
  ctx.monitors = options_.monitors;
  ctx.confirm = [this](const bot::TradeProposal& p) { return gui_confirm(p); };
  ctx.st = stop_.get_token();
  ctx.on_watched = [](const std::string& symbol) { watch(symbol); };
  for (size_t i = 0; i < take; ++i) {
    // After Stop nothing new opens, so the thread ends within moments.
    if (stop_.stop_requested()) break;
    if (bot::open_trade(scan.candidates[i], ctx) == bot::OpenResult::stop) break;
  }
}

void BotWorker::run() {
  // A request in flight and every retry wait deep in the engine end at Stop.
  common::StopScope scope(stop_.get_token());
  try {
    start_steps();
  } catch (...) {
    // Start-up failures end the thread, recorded like any uncaught error.
    bot::log_crash(common::describe_exception(std::current_exception()) + "\n");
    return;
  }
  while (!stop_.stop_requested()) {
    try {
      cycle();
    } catch (...) {
      try {
        bot::log("Fout in bot loop: " + common::exception_message(std::current_exception()), "error");
      } catch (...) {
      }
      wait_stop(options_.error_wait);
      continue;
    }
    if (stop_.stop_requested()) break;
    wait_stop(bot::E().SCAN_INTERVAL.get());
  }
}

namespace testing {
void reset_process_state() {
  std::lock_guard lk(process().mu);
  process().bg_started = false;
  process().watched.clear();
  process().sm.reset();
}
}  // namespace testing

}  // namespace worker
