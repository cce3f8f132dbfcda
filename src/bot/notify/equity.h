#pragma once
// The equity history and the detection of deposits and withdrawals. Every 30 seconds one
// tick records an equity snapshot in "equity_history.json" (thinned to one per 5 minutes
// after 48 hours and one per hour after 30 days), compares the change of the settled wallet
// with the change of the realised P&L and records any difference of more than 0.5 USDT in
// "cash_flow_events.json", and asks for a "periodic" backup at most every 10 minutes.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;

// The account as the reports see it: the balance with the unrealised P&L, the open
// positions, and their sums. Throws when the account or a position amount cannot be read.
struct AccountFigures {
  double balance = 0.0;
  std::vector<json> positions;
  double total_unrealized = 0.0;   // sum of unRealizedPnl
  double total_margin_used = 0.0;  // sum of im
  double equity = 0.0;             // balance + total_margin_used
};
AccountFigures read_account_figures();

// Key of the `minutes`-wide bucket of a time stamp, "YYYY-MM-DDTHH:MM"; the first 15
// characters of `ts` when it is no time stamp.
std::string _bucket_key(std::string_view ts, int minutes);
// One snapshot per bucket: of neighbouring snapshots with the same key the first stays.
json _compress_tier(const json& snaps, int minutes);

// The loop's memory between ticks: the cash-flow baselines and the last periodic backup.
class EquityRecorder {
 public:
  // One tick; logs its own failures and never throws.
  void tick();

  std::optional<double> baseline_wallet() const { return _cf_baseline_wallet; }
  std::optional<double> baseline_realized() const { return _cf_baseline_realized; }

 private:
  void detect_cash_flow(const std::vector<json>& positions);
  void record_cash_flow(double diff, double wallet_now);
  json load_history();

  std::optional<double> _cf_baseline_wallet;
  std::optional<double> _cf_baseline_realized;
  double _last_periodic_backup = 0.0;
};

// A tick every 30 seconds on the engine clock until `st` asks to stop.
void equity_snapshot_loop(std::stop_token st);

// Starts the loop on the background threads as "equity-snapshot"; false when it runs already.
bool start_equity_snapshot_thread();

}  // namespace bot
