#pragma once
// OKX instrument ids and the engine's symbols. USDT swaps follow a text rule
// ("BTC_USDT" <-> "BTC-USDT-SWAP"); X-Perps ("XRP-USD_UM_XPERP-310404" -> "XRP_USDC") cannot be
// derived from the symbol and go through a map built from OKX's FUTURES instrument list.
#include <map>
#include <string>
#include <string_view>

#include "common/json.h"

namespace brokers::okx {

using json = common::json;

// Swap rule: every "_" becomes "-", then "-SWAP". Case is kept.
std::string to_native(std::string_view symbol);
// Swap rule back: every "-SWAP" removed, then every "-" becomes "_".
std::string from_native(std::string_view inst_id);
// X-Perp rule: the text before the first "-" (all of it without one), then "_USDC".
std::string xperp_symbol(std::string_view inst_id);

// Decimals of an order size step: the digits after the first "." (up to a second one) without
// trailing zeros; 0 without a point and for anything unreadable ("0.001" -> 3, "1.0" -> 0).
int lotsz_to_precision(std::string_view lot_sz);
// A reply value's text form (a number by its JSON text); 0 for anything else.
int lotsz_to_precision(const json& lot_sz);

// One X-Perp of the instrument map.
struct Instrument {
  std::string inst_id;
  double ct_val = 0.0;   // coins per contract; 0 when unreadable
  int precision = 0;     // decimals of an order size
  double tick_sz = 0.0;  // price tick; 0 when unreadable
  std::string state = "live";
  bool operator==(const Instrument&) const = default;
};

// Canonical symbol -> X-Perp.
using InstrumentMap = std::map<std::string, Instrument>;

// The X-Perps ("_UM_XPERP" in the id) of an instruments reply, in its order (a later id with
// the same symbol replaces an earlier one); empty for a reply whose code is not "0".
InstrumentMap xperp_map(const json& reply);

}  // namespace brokers::okx
