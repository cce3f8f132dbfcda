#pragma once
// The state of the paper exchange, one per engine: the account, the price cache, the books
// of closes on their way to the history, and the P&L hand-over of the position monitors.
#include <map>
#include <string>

#include "bot/core/engine.h"
#include "bot/core/values.h"
#include "bot/paper/account_store.h"
#include "bot/paper/bookings.h"
#include "bot/paper/orders.h"
#include "bot/paper/price_cache.h"

namespace bot {

class PaperExchange {
 public:
  // Reads the engine's data-file paths at each use, so it may be made before the load sets them.
  explicit PaperExchange(const Engine& e) : account(e.DEMO_FILE, e.DEMO_BACKUP_DIR) {}

  PaperAccount account;
  PaperPrices prices;
  PaperBooks books;
  ClosePnlHandoff close_pnl;
  // The funding period (seconds) last read per symbol, so the settlement asks the exchange
  // only once a slot of that period has turned.
  Guarded<std::map<std::string, double>> funding_periods;
};

// The paper exchange of the loaded engine; throws std::logic_error before the load made it.
PaperExchange& paper_exchange();

// Gives a new engine its paper exchange; the engine load calls it before the engine is used.
void attach_paper_exchange(Engine& e);

}  // namespace bot
