/*
 * Turns trade records and positions held as JSON into the typed values that trading decisions use.
 * Missing fields take fallbacks, while malformed DCA levels and integers that do not fit throw, so
 * that a bad record is not traded on. Looking up a position likewise keeps "not open" apart from
 * "could not be read".
 */
#include "bot/trading/basket.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "bot/paper/position_read.h"
#include "common/json.h"
#include "common/numbers.h"

namespace bot {

int record_int(const json& obj, const char* key, int fallback) {
  double d = common::json_number_strict(obj, key, fallback);
  // A value that whole_int cannot represent is reported with its key rather than cut to fit.
  auto n = common::whole_int(d);
  if (!n) throw std::invalid_argument(std::string(key) + " is out of range: " + common::num_text(d));
  return *n;
}

// Values that are not booleans follow truthiness: a nonzero number, a non-empty text or a
// non-empty container is true, so the text "false" is true as well.
bool record_bool(const json& obj, const char* key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return !it->empty();
}

// Only a missing or null list takes the fallback; an empty list stays empty, meaning no levels.
// One bad entry rejects the whole list, and elements after the first two are ignored.
std::vector<DcaLevel> dca_levels_of(const json& record, std::vector<DcaLevel> fallback) {
  auto it = record.find("dca_levels");
  if (it == record.end() || it->is_null()) return fallback;
  if (!it->is_array()) throw std::invalid_argument("dca_levels is not a list: " + it->dump());
  std::vector<DcaLevel> levels;
  for (const auto& entry : *it) {
    if (!entry.is_array() || entry.size() < 2 || !entry[0].is_number() || !entry[1].is_number())
      throw std::invalid_argument("dca_levels entry is not a [trigger, size] pair: " + entry.dump());
    levels.push_back(DcaLevel{entry[0].get<double>(), entry[1].get<double>()});
  }
  return levels;
}

Cycle cycle_values(const json& position) {
  Cycle c;
  c.position = position;
  c.unrealized = common::json_number_strict(position, "unRealizedPnl", 0.0);
  c.realized = common::json_number_strict(position, "realised", 0.0);
  c.price = common::json_number_strict(position, "currentPrice", 0.0);
  // Without a live price the average holding price is used, so the liquidation distance can still
  // be worked out.
  if (c.price == 0.0) c.price = common::json_number_strict(position, "holdAvgPrice", 0.0);
  c.total_pnl = c.unrealized + c.realized;
  c.liq_price = common::json_number_strict(position, "liquidatePrice", 0.0);
  // In percent of the price: liquidation at 110 with a price of 100 gives 10. If either is
  // missing, 999 reads as very far away.
  c.liq_dist = (c.liq_price > 0.0 && c.price > 0.0) ? std::fabs(c.liq_price - c.price) / c.price * 100.0 : 999.0;
  return c;
}

// Positive while the price is below the average: 100 against 95 gives 5, and 100 against 105 gives
// -5. Unusable input gives 0.
double be_distance(double vwap, double price) {
  return (vwap > 0.0 && price > 0.0) ? (vwap - price) / vwap * 100.0 : 0.0;
}

bool update_trade(StateManager& sm, const std::string& symbol, const json& fields) {
  return sm.update_existing_trade(symbol, fields);
}

std::string coin_of(const std::string& symbol) {
  std::string out = symbol;
  const std::string tag = "_USDT";
  // The search resumes at the same index because erasing moves the rest of the text there.
  for (size_t pos = out.find(tag); pos != std::string::npos; pos = out.find(tag, pos)) out.erase(pos, tag.size());
  return out;
}

std::optional<json> find_open_position(const std::string& symbol) {
  PositionRead read = read_open_positions();
  if (const json* p = read.find(symbol)) return *p;
  // An unreadable position throws, so that a caller does not take an empty result for a closed
  // position.
  if (read.maybe_open(symbol)) throw std::runtime_error("position " + symbol + " could not be read from the account");
  return std::nullopt;
}

}  // namespace bot
