/*
 * Ties the paper exchange to the engine and hands out its parts; the accessors all go through
 * paper_exchange(), so they throw until attach_paper_exchange() has run for the current engine.
 */
#include "bot/paper/paper_exchange.h"

#include <memory>
#include <stdexcept>

namespace bot {

PaperExchange& paper_exchange() {
  PaperExchange* p = E().paper.get();
  if (!p) throw std::logic_error("paper exchange not loaded");
  return *p;
}

void attach_paper_exchange(Engine& e) { e.paper = std::make_shared<PaperExchange>(e); }

PaperAccount& paper_account() { return paper_exchange().account; }
PaperPrices& paper_prices() { return paper_exchange().prices; }
PaperBooks& paper_books() { return paper_exchange().books; }
ClosePnlHandoff& close_pnl_handoff() { return paper_exchange().close_pnl; }

}  // namespace bot
