#include "bot/exchange/delisting.h"

#include "bot/core/engine.h"
#include "bot/exchange/mexc_facts.h"
#include "bot/exchange/reply.h"
#include "common/clock.h"

namespace bot {

namespace {

// A status-like member equal to `value`; texts never match a number.
bool member_is(const json& c, const char* key, double value, double fallback) {
  auto it = c.find(key);
  if (it == c.end()) return value == fallback;
  if (it->is_boolean()) return (it->get<bool>() ? 1.0 : 0.0) == value;
  return it->is_number() && it->get<double>() == value;
}

// contractStatus: absent means 1; null, 0 and 1 are normal, anything else stops the contract.
bool status_stopped(const json& c) {
  auto it = c.find("contractStatus");
  if (it == c.end() || it->is_null()) return false;
  if (it->is_boolean()) return false;  // reads as 0 or 1
  if (it->is_number()) {
    double v = it->get<double>();
    return v != 0.0 && v != 1.0;
  }
  return true;
}

// The documented state: 0 trading; 1 delivery, 2 completed, 3 offline, 4 pause.
bool state_stopped(const json& c) {
  auto it = c.find("state");
  if (it == c.end() || it->is_null()) return false;
  return !(it->is_number() && it->get<double>() == 0.0);
}

bool delivery_soon(const json& c, double now, double window_s) {
  if (!member_is(c, "automaticDelivery", 1.0, 0.0)) return false;
  auto it = c.find("deliveryTime");
  if (it == c.end() || !it->is_number()) return false;
  double ms = it->get<double>();
  if (!(ms > 0)) return false;
  double at = ms / 1000.0;
  return at > now && (at - now) < window_s;
}

bool api_locked(const json& c) {
  auto it = c.find("apiAllowed");
  if (it == c.end()) return false;
  if (it->is_boolean()) return !it->get<bool>();
  return it->is_number() && it->get<double>() == 0.0;
}

}  // namespace

std::pair<SymbolSet, SymbolSet> delisted_from_details(const std::vector<json>& contracts, double now,
                                                      double window_s) {
  std::pair<SymbolSet, SymbolSet> out;
  for (const json& c : contracts) {
    std::string symbol = reply_symbol(c);
    if (symbol.empty()) continue;
    if (member_is(c, "settlementType", 2.0, 0.0) || status_stopped(c) || state_stopped(c) || delivery_soon(c, now, window_s))
      out.first.insert(symbol);
    if (api_locked(c)) out.second.insert(symbol);
  }
  return out;
}

std::pair<SymbolSet, SymbolSet> mexc_get_delisted_symbols() {
  // The contract list shared with the contract facts: the route allows one request per 5 s.
  return delisted_from_details(mexc_contract_details(), common::clock().epoch(), E().DELIST_WINDOW_HOURS * 3600.0);
}

}  // namespace bot
