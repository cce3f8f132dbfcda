#pragma once
// The window's engine worker: a thread that runs the scan-and-open cycles for the window and
// reaches it only through the four signals of BotSignals. Qt Core only, so it runs and is
// tested without a display.
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bot/core/state_manager.h"
#include "bot/exchange/market.h"
#include "bot/trading/confirmation.h"
#include "bot/trading/recovery.h"

namespace worker {

// Keys of the statistics map, in their documented order. The cycle's own report has the
// first eight; the snapshot of current_stats() adds "equity". Read every key with a default:
// a snapshot that failed is an empty map.
inline constexpr std::array<const char*, 9> kStatsKeys = {
    "balance", "buffer_amt", "total_margin", "exposure_cap", "open_count", "positions", "auto_trade", "max_trades",
    "equity"};

// Keys of a trade proposal, in their documented order, then the proposal's number, which the
// window hands back with its answer (set_confirm_result) so a late answer never counts for
// a later proposal. "amount" is the notional value in USDT of the contracts that will be
// ordered ("contracts"), not the contract count.
inline constexpr std::array<const char*, 11> kProposalKeys = {
    "symbol", "gain", "balance", "margin", "amount", "funding_rate", "exposure_used", "exposure_cap", "price",
    "contracts", "proposal_id"};

// The signal carrier. Created on the window's thread; connect with the automatic connection
// type, so every slot runs on the window's thread whichever thread emits. Each signal
// carries a copied value.
class BotSignals : public QObject {
  Q_OBJECT

 public:
  explicit BotSignals(QObject* parent = nullptr);
  ~BotSignals() override;

  // Emitting through a link is safe from any thread, also while this object is destroyed:
  // once it is gone the link emits nothing. Engine hooks that outlive a worker use it.
  class Link;
  std::shared_ptr<Link> link() const { return link_; }

 Q_SIGNALS:
  // One engine log line, exactly as logged, from any thread.
  void log_line(const QString& line);
  // The scan's gainers, highest gain first: maps with symbol, gain, price, funding_rate.
  void scan_update(const QVariantList& gainers);
  // A statistics map (kStatsKeys).
  void stats_update(const QVariantMap& stats);
  // A trade proposal (kProposalKeys).
  void trade_confirm(const QVariantMap& proposal);

 private:
  std::shared_ptr<Link> link_;
};

class BotSignals::Link {
 public:
  explicit Link(BotSignals* s) : s_(s) {}
  void log_line(const QString& line);
  void scan_update(const QVariantList& gainers);
  void stats_update(const QVariantMap& stats);
  void trade_confirm(const QVariantMap& proposal);
  void clear();

 private:
  std::mutex mu_;
  BotSignals* s_;
};

// What a worker can be given instead of the real engine operations and durations (tests).
struct WorkerOptions {
  std::chrono::milliseconds confirm_wait{60000};  // how long a proposal waits for its answer
  double error_wait = 10.0;                       // seconds after a failed cycle
  bot::MonitorStarter monitors;                   // empty: the real position monitors
};

class BotWorker : public QThread {
  Q_OBJECT

 public:
  // Every report goes to `carrier`; once the carrier is destroyed the worker emits nothing.
  BotWorker(BotSignals* carrier, bool initial_auto, WorkerOptions options = {});
  ~BotWorker() override;

  // Asks the thread to end: every wait ends at once (scan wait, confirmation wait, error
  // wait, the pause after an open), the current step finishes, run() returns.
  void stop();
  // Paused: the cycles still scan and report, but nothing opens.
  void set_paused(bool paused);
  bool paused() const { return paused_; }
  // The answer to the proposal numbered `proposal_id`. An answer to any other proposal, or one
  // that arrives after its wait ended, is dropped.
  void set_confirm_result(bool result, quint64 proposal_id);
  // When on, every proposal is accepted without asking; read afresh at every proposal.
  void set_auto_trade(bool on);
  bool auto_trade() const { return *auto_trade_; }

  // Asks for one trade: true opens it. Auto-trade answers true at once without a signal;
  // otherwise trade_confirm is emitted and the answer awaited (false on time-out or stop).
  // Called on the worker's thread.
  bool gui_confirm(const bot::TradeProposal& p);
  // The statistics snapshot (all nine keys) over the process's trade store; empty when the
  // account cannot be read.
  QVariantMap current_stats() const;
  // Emits stats_update with current_stats() (nothing when that failed); the engine's
  // monitors call it after each cycle.
  // Safe to call after the worker is gone (it then emits nothing).
  std::function<void()> stats_callback() const { return stats_cb_; }

  // The process's trade store (null before the first start).
  static std::shared_ptr<bot::StateManager> process_store();

 protected:
  void run() override;

 private:
  void start_steps();
  void cycle();
  void restart_pass();
  void adopt_orphans();
  bool wait_stop(double seconds);
  void emit_log(const std::string& line);

  std::shared_ptr<BotSignals::Link> link_;
  WorkerOptions options_;
  std::shared_ptr<std::atomic<bool>> auto_trade_;  // shared with the statistics callback
  std::atomic<bool> paused_{false};
  std::stop_source stop_;

  std::mutex confirm_mu_;
  std::condition_variable confirm_cv_;
  quint64 proposal_seq_ = 0;            // number of the last proposal emitted
  quint64 pending_ = 0;                 // number of the proposal waiting, 0 when none
  std::optional<bool> confirm_result_;  // answer to `pending_`

  std::shared_ptr<bot::StateManager> sm_;
  std::function<void()> stats_cb_;
  std::map<std::string, double> restart_alert_at_;  // symbol -> epoch of the last alert
};

// The statistics snapshot (all nine keys) over the process's trade store, or over
// "state.json" before any worker started; empty when the account cannot be read.
QVariantMap account_stats(bool auto_trade);

// QVariant forms of the engine's records, with the keys in their documented order.
QVariantMap to_variant_map(const common::json& object);
QVariantList to_variant_list(const std::vector<bot::Gainer>& gainers);

namespace testing {
// Forgets that the background loops were started in this process (after a test joined them).
void reset_process_state();
}  // namespace testing

}  // namespace worker
