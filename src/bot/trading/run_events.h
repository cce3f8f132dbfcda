#pragma once
// What a front-end hears from a trading run: every engine log line, each scan, statistics,
// and the trade proposals it answers. The console prints them and asks on the terminal; the
// window turns them into signals.
#include <string_view>
#include <vector>

#include "bot/exchange/market.h"
#include "bot/trading/confirmation.h"
#include "common/json.h"

namespace bot {

class RunEvents {
 public:
  virtual ~RunEvents() = default;
  // Every engine log line, from any thread.
  virtual void log_line(std::string_view msg, std::string_view level) = 0;
  // The gainers of one scan, highest gain first, after the blacklist.
  virtual void scan_update(const std::vector<Gainer>& /*gainers*/) {}
  // Account figures: once per cycle from the run (balance, buffer_amt, total_margin,
  // exposure_cap, open_count, positions, auto_trade, max_trades), and an empty object from a
  // position monitor at the end of each of its cycles. Any thread.
  virtual void statistics(const common::json& /*stats*/) {}
  // False: the run skips building its statistics (they cost an extra account read).
  virtual bool wants_statistics() const { return true; }
  // One proposal; true opens the trade. Called on the run's thread; auto-trade never asks.
  virtual bool trade_proposal(const TradeProposal& p) = 0;
};

// The statistics of one cycle, keys in their documented order.
common::json cycle_statistics(double balance, double buffer_amt, double total_margin, double exposure_cap,
                              const std::vector<common::json>& positions, bool auto_trade, int max_trades);

}  // namespace bot
