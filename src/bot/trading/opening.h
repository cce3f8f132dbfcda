#pragma once
// The trading steps that the console run and the window's worker share: the opening gate,
// the candidate filter, and the step that sizes, confirms, orders, records, watches and backs
// up one trade. The two front-ends differ only in their texts, in what happens to expired
// blocks, in the order of two checks and in the pause after an open: `RunStyle` picks those.
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "bot/core/state_manager.h"
#include "bot/exchange/market.h"
#include "bot/trading/confirmation.h"
#include "bot/trading/recovery.h"

namespace bot {

enum class RunStyle { console, window };

// The three gate checks, in order: safe mode, the number of open trades, the trading cap
// (reached at equality). Logs the line of the first that holds; true when none holds.
bool opening_gate(int open_count, double total_margin, double trading_cap);

// What happens to block entries whose time has passed: the console run drops them (and the
// cached contract facts of their symbols, so those are read afresh); the window keeps them.
enum class BlockExpiry { drop, keep };

struct CandidateScan {
  std::vector<Gainer> candidates;  // in scan order
  struct Blocked {
    std::string symbol;
    double until = 0.0;  // epoch seconds
  };
  std::vector<Blocked> still_blocked;     // rising and free, but blocked until later
  std::vector<Gainer> funding_too_low;    // rising and free, but funding under -MAX_FUNDING_RATE
  std::vector<Gainer> funding_unknown;    // rising and free, but the rate could not be read
};

// The gainers that qualify: gain >= MIN_GAIN_24H, not among `open_symbols`, funding known and
// (per 8 hours) at or above -MAX_FUNDING_RATE, and not blocked at `now` (no entry, or its time has come).
CandidateScan select_candidates(const std::vector<Gainer>& gainers, const std::set<std::string>& open_symbols,
                                double now, BlockExpiry expiry);

// Blocks new opens of `symbol` until `until` (epoch seconds).
void block_symbol(const std::string& symbol, double until);

// What an order of `contracts` books at `price`: its notional and its margin, as the paper
// account books them. Without a contract size the planned figures stand.
struct OrderFigures {
  double value = 0.0;   // USDT notional
  double margin = 0.0;  // USDT
};
OrderFigures order_figures(double contracts, double price, double contract_size, int leverage, double planned_value,
                           double planned_margin);
// The contract size in the symbol's contract facts, 0 when unknown.
double contract_size_of(const std::string& symbol);

// The size of one trade, read afresh for each candidate.
struct TradeSize {
  double balance = 0.0;
  double total_margin = 0.0;  // the store's margin before this trade
  double trading_cap = 0.0;
  double margin = 0.0;    // planned: balance x MARGIN_PCT, 2 decimals
  double usdt_pos = 0.0;  // planned: margin x LEVERAGE, 2 decimals
  double amount = 0.0;    // contracts (floored to the contract's step); 0 when the contract cannot be sized
  int leverage = 0;
  // The order of `amount` contracts at the sizing price: what the question shows, the
  // account books and the trade record holds.
  OrderFigures order;
};
TradeSize size_trade(const StateManager& sm, const Gainer& g);

// The most DCA steps the record of a trade opened now allows: the number of DCA levels when
// advanced DCA is on (the window falls back to MAX_DCA when there are none), else MAX_DCA.
int max_dca_at_open(RunStyle style);

// The fifteen-key record of a trade just opened, settings read now.
json opened_trade_record(const Gainer& g, double margin, double amount, const std::string& order_id);
// The record of a trade the user opened by hand: as above, but `max_dca` is always MAX_DCA.
json forced_trade_record(const Gainer& g, double margin, double amount, const std::string& order_id);

// The one registration of a trade just opened, whoever opened it: stores `record` under
// `symbol`, starts the symbol's monitor unless one runs (at most one per symbol in the
// process) and makes the "trade_open_<coin>" backup. True when a monitor watches the symbol
// afterwards. Errors of the store reach the caller.
bool register_opened_trade(const std::string& symbol, const json& record, const std::shared_ptr<StateManager>& sm,
                           const MonitorStarter& monitors);

// Everything the opening step needs besides the candidate.
struct OpenContext {
  RunStyle style = RunStyle::console;
  std::shared_ptr<StateManager> sm;
  MonitorStarter monitors;  // both operations set
  // Asks for the trade; true opens it. The proposal's `amount` is the contract count on the
  // console and the notional value in the window; `price` is the sizing price.
  std::function<bool(const TradeProposal& p)> confirm;
  // Ends the pause after an open at once; on the console a stop also means a question cut off.
  std::stop_token st;
  // Called with the symbol once its monitor runs (or already ran) after an open.
  std::function<void(const std::string& symbol)> on_watched;
};

enum class OpenResult { go_on, stop };

// The opening step for one candidate: tradeability, sizing, the low-balance and cap checks,
// the zero-volume block, confirmation, the order, and on success the record, the monitor,
// the "trade_open_<coin>" backup and a 2-second pause; an order failure about delisting or
// settlement blocks the symbol for a day and blacklists it. A symbol that already has a
// stored trade is never ordered again. Errors reach the caller.
OpenResult open_trade(const Gainer& g, OpenContext& ctx);

}  // namespace bot
