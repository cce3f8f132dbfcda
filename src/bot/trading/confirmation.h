#pragma once
// The window's hooks into the engine and the engine's decision to open a proposed trade:
// automatically (the window's auto-trade switch or AUTO_TRADE), through the window's
// confirmation callback, or by asking on the console.
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "bot/core/values.h"
#include "common/json.h"

namespace bot {

// One trade proposal, in the order the confirmation callback receives its values.
struct TradeProposal {
  std::string symbol;
  double gain = 0.0;           // 24-hour rise, percent
  double balance = 0.0;        // USDT
  double margin = 0.0;         // USDT, margin of the opening order
  double amount = 0.0;         // order size as the caller counts it (contracts on the console)
  double funding_rate = 0.0;   // percent per 8 hours
  double exposure_used = 0.0;  // USDT already in margin
  double exposure_cap = 0.0;   // USDT, the trading cap
  double price = 0.0;          // the last price the trade was sized at (not in to_json)
  double contracts = 0.0;      // the contracts that will be ordered (not in to_json)

  // The eight values as an object with the keys above, in that order.
  common::json to_json() const;
};

// The proposal as the window's confirmation dialog gets it: the eight values, then `price`
// and `contracts`.
common::json window_proposal(const TradeProposal& p);

using ConfirmCallback = std::function<bool(const common::json& proposal)>;
using StatsCallback = std::function<void(const common::json&)>;

// The window's hooks as set_gui_callbacks stored them last (`_gui_confirm_callback`,
// `_gui_auto_trade`, `_gui_stats_callback`). Each is read and replaced whole, from any thread.
class GuiHooks {
 public:
  void set(ConfirmCallback confirm, bool auto_trade, StatsCallback stats);
  std::shared_ptr<const ConfirmCallback> confirm() const { return confirm_.ptr(); }
  bool auto_trade() const { return auto_trade_.get(); }
  StatsCallback stats() const { return stats_.get(); }
  // No hooks, as at the engine load.
  void reset() { set({}, false, {}); }

 private:
  Value<ConfirmCallback> confirm_;
  Atom<bool> auto_trade_{false};
  Value<StatsCallback> stats_;
};

// The hooks of this process.
GuiHooks& gui_hooks();

// Stores all three hooks on every call. The window calls it at its worker's start and again
// whenever its auto-trade switch changes, passing the same statistics callback, so the
// monitors go on pushing statistics.
void set_gui_callbacks(ConfirmCallback confirm_cb = {}, bool auto_trade = false, StatsCallback stats_cb = {});

// True: open the trade. Auto-trade accepts at once (logged); else the window's callback
// decides; else the proposal is printed on the console and one line is read: "x" cancels,
// any other answer opens. End of input or a read error cancels.
bool confirm_trade(const std::string& symbol, double gain, double balance, double margin, double amount,
                   double funding_rate, double exposure_used, double exposure_cap);
bool confirm_trade(const TradeProposal& p);

// The console question on explicit streams.
bool ask_on_console(const TradeProposal& p, std::istream& in, std::ostream& out);

// Replaces the console streams confirm_trade uses for the rest of its life (tests, and a
// console run that reads answers from elsewhere). Restores the previous pair at its end.
class ScopedConsole {
 public:
  ScopedConsole(std::istream& in, std::ostream& out);
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

 private:
  std::istream* prev_in_;
  std::ostream* prev_out_;
};

}  // namespace bot
