#pragma once
// The fifteen keys a trade record holds from its open, in their stored order. The DCA
// multiplier and the take-profit tiers are copied from the settings in force at the open.
#include <string>
#include <vector>

#include "bot/core/engine.h"

namespace bot {

struct OpenedTrade {
  double initial_margin = 0.0;
  json initial_vol;  // contracts, stored as given (whole numbers stay integers)
  double total_margin = 0.0;
  json total_vol;
  long long dca_count = 0;
  int max_dca = 0;
  bool use_advanced_dca = false;
  std::vector<DcaLevel> dca_levels;  // the plan as read with max_dca
  double vwap_entry = 0.0;
  std::string order_id;
  double gain_at_open = 0.0;
  double funding_at_open = 0.0;
};

// The record to store with upsert_trade; `opened_at` is now, local time.
json open_trade_record(const OpenedTrade& t);

// Levels and tiers as lists of two-element lists, the form they take in a record.
json levels_json(const std::vector<DcaLevel>& levels);
json tiers_json(const std::vector<TpTier>& tiers);

}  // namespace bot
