#include "bot/paper/position_read.h"

#include <stdexcept>

#include "bot/paper/account_store.h"
#include "bot/paper/positions.h"

namespace bot {

const common::json* PositionRead::find(const std::string& symbol) const {
  for (const auto& p : positions) {
    auto it = p.find("symbol");
    if (it != p.end() && it->is_string() && it->get_ref<const std::string&>() == symbol) return &p;
  }
  return nullptr;
}

bool PositionRead::maybe_open(const std::string& symbol) const {
  return find(symbol) != nullptr || unreadable.count(symbol) > 0;
}

PositionRead read_open_positions() {
  PositionRead r;
  r.positions = get_all_open_positions();
  // The account is read after the positions: a trade closed in between is then simply gone,
  // and one opened in between counts as unreadable, which only delays a decision.
  json account = paper_account().snapshot();
  auto it = account.find("trades");
  if (it == account.end() || it->is_null()) return r;
  if (!it->is_object()) throw std::runtime_error("demo account: trades is not an object");
  for (const auto& [symbol, trade] : it->items())
    if (is_open_demo_trade(trade) && !r.find(symbol)) r.unreadable.insert(symbol);
  return r;
}

}  // namespace bot
