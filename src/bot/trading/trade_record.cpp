/*
 * Builds the JSON record of a newly opened trade. Most values are copied from the caller's
 * OpenedTrade, while the DCA multiplier, the tiers and the open time are read during the call.
 */
#include "bot/trading/trade_record.h"

#include "common/clock.h"
#include "common/isotime.h"

namespace bot {

// No levels gives an empty array, not null.
json levels_json(const std::vector<DcaLevel>& levels) {
  json out = json::array();
  for (const auto& l : levels) out.push_back(json::array({l.trigger, l.size}));
  return out;
}

json tiers_json(const std::vector<TpTier>& tiers) {
  json out = json::array();
  for (const auto& t : tiers) out.push_back(json::array({t.activation, t.trail}));
  return out;
}

json open_trade_record(const OpenedTrade& t) {
  const Engine& e = E();
  json record = json::object();
  record["initial_margin"] = t.initial_margin;
  record["initial_vol"] = t.initial_vol;
  record["total_margin"] = t.total_margin;
  record["total_vol"] = t.total_vol;
  record["dca_count"] = t.dca_count;
  record["max_dca"] = t.max_dca;
  record["use_advanced_dca"] = t.use_advanced_dca;
  record["dca_levels"] = levels_json(t.dca_levels);
  record["dca_multiplier"] = e.DCA_MULTIPLIER.get();
  // Copied by value, so a later change of the setting leaves this trade's stored tiers as they
  // are.
  record["tp_tiers"] = tiers_json(e.TP_TIERS.get());
  record["vwap_entry"] = t.vwap_entry;
  record["order_id"] = t.order_id;
  record["opened_at"] = common::iso_local(common::clock().now());
  record["gain_at_open"] = t.gain_at_open;
  record["funding_at_open"] = t.funding_at_open;
  return record;
}

}  // namespace bot
