#pragma once
// The working state of one position monitor and the values of one of its cycles. The state
// belongs to the monitor's thread; only a few of its keys reach the trade record.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/state_manager.h"
#include "common/json.h"

namespace bot {

struct Basket {
  Basket(std::string sym, StateManager& store, std::stop_token stop = {})
      : symbol(std::move(sym)), sm(store), st(std::move(stop)) {}

  std::string symbol;
  StateManager& sm;
  std::stop_token st;

  // Fixed at start.
  double initial_margin = 0.0;  // USDT, margin of the opening order
  double initial_vol = 0.0;     // contracts of the opening order
  double dca_multiplier = 0.0;
  double trigger_step = 0.0;    // USDT between two simple DCA steps
  std::vector<TpTier> trade_tiers;

  // Refreshed from the record every cycle.
  int dca_count = 0;
  double total_vol = 0.0;
  double total_margin = 0.0;
  double vwap = 0.0;
  int max_dca = 0;
  std::vector<DcaLevel> dca_levels;
  bool use_advanced_dca = false;

  // Trailing close.
  std::optional<TpTier> peak_tier;
  double peak_pnl = 0.0;
  bool trailing_active = false;
  bool breakeven_triggered = false;

  // DCA.
  bool max_dca_warned = false;
};

// Values of one cycle, read from the position.
struct Cycle {
  json position = json::object();
  double unrealized = 0.0;  // unRealizedPnl
  double realized = 0.0;    // funding booked on the position
  double price = 0.0;       // currentPrice, else holdAvgPrice
  double total_pnl = 0.0;   // unrealized + realized
  double be_distance = 0.0; // percent below the average entry
  double liq_price = 0.0;
  double liq_dist = 999.0;  // percent; 999 without a liquidation price

  // Set by following the peak.
  double current_trail = 0.0;
  double drawdown = 0.0;
};

// A record's whole number (read as common::json_number_strict, cut toward zero) and flag;
// missing or null gives `fallback`.
int record_int(const json& obj, const char* key, int fallback);
bool record_bool(const json& obj, const char* key, bool fallback);
// A record's DCA plan ([trigger, size] pairs); missing or null gives `fallback`. Throws
// std::invalid_argument for anything else that is not such a list.
std::vector<DcaLevel> dca_levels_of(const json& record, std::vector<DcaLevel> fallback);

// The values of one cycle from a position record (missing numbers read as 0); be_distance
// is left to the caller, which knows the current average entry.
Cycle cycle_values(const json& position);
// The price's distance below the average entry in percent; 0 unless both are above 0.
double be_distance(double vwap, double price);

// The open position of `symbol`; nullopt only when the account was read and holds no such
// trade. Throws when the position could not be read: a failed read never means "closed".
std::optional<json> find_open_position(const std::string& symbol);

// Stores `fields` in the symbol's record only while the record exists; a monitor never
// brings a removed trade back. Returns false when there was no record.
bool update_trade(StateManager& sm, const std::string& symbol, const json& fields);

// The symbol with every "_USDT" removed, as backup triggers name a coin.
std::string coin_of(const std::string& symbol);

}  // namespace bot
