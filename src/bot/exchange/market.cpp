/*
 * Sends the engine's market calls through one table of functions that can be swapped while threads
 * use it. Each free function takes the current table from market_ops and calls its entry with the
 * lock already released, so a slow request holds up neither a swap nor other callers. A call under
 * way finishes on the table it started with.
 */
#include "bot/exchange/market.h"

#include <mutex>

#include "bot/exchange/contracts.h"
#include "bot/exchange/delisting.h"
#include "bot/exchange/scan.h"

namespace bot {

namespace {

struct Binding {
  std::mutex mu;
  // Starts with the MEXC table and is only replaced by a newly made one, so it is never null and
  // callers dereference it unchecked.
  std::shared_ptr<const MarketOps> ops = std::make_shared<const MarketOps>(mexc_market_ops());
};

Binding& binding() {
  static Binding* b = new Binding();  // lives until exit: late readers on other threads
  return *b;
}

}  // namespace

MarketOps mexc_market_ops() {
  MarketOps ops;
  ops.get_contract_info = mexc_get_contract_info;
  ops.is_contract_tradeable = mexc_is_contract_tradeable;
  ops.usdt_to_contracts = mexc_usdt_to_contracts;
  ops.get_tickers = mexc_get_tickers;
  ops.get_current_prices = mexc_get_current_prices;
  ops.get_top_gainers = mexc_get_top_gainers;
  ops.get_delisted_symbols = mexc_get_delisted_symbols;
  return ops;
}

std::shared_ptr<const MarketOps> market_ops() {
  Binding& b = binding();
  std::lock_guard lk(b.mu);
  return b.ops;
}

void bind_market_ops(MarketOps ops) {
  // Allocated before the lock is taken, which keeps the locked part down to a pointer swap.
  auto p = std::make_shared<const MarketOps>(std::move(ops));
  Binding& b = binding();
  std::lock_guard lk(b.mu);
  b.ops = std::move(p);
}

json get_contract_info(const std::string& symbol) {
  auto ops = market_ops();
  // Calling an empty std::function would throw std::bad_function_call, so each entry is tested
  // first.
  return ops->get_contract_info ? ops->get_contract_info(symbol) : json::object();
}

bool is_contract_tradeable(const std::string& symbol) {
  auto ops = market_ops();
  // Unbound means not tradeable, so a partly filled table blocks trading rather than allowing it.
  return ops->is_contract_tradeable ? ops->is_contract_tradeable(symbol) : false;
}

double usdt_to_contracts(const std::string& symbol, double usdt_amount, double price) {
  auto ops = market_ops();
  return ops->usdt_to_contracts ? ops->usdt_to_contracts(symbol, usdt_amount, price) : 0;
}

std::vector<json> get_tickers() {
  auto ops = market_ops();
  return ops->get_tickers ? ops->get_tickers() : std::vector<json>{};
}

std::map<std::string, double> get_current_prices() {
  auto ops = market_ops();
  return ops->get_current_prices ? ops->get_current_prices() : std::map<std::string, double>{};
}

std::vector<Gainer> get_top_gainers(const SymbolSet& blacklist) {
  auto ops = market_ops();
  return ops->get_top_gainers ? ops->get_top_gainers(blacklist) : std::vector<Gainer>{};
}

std::pair<SymbolSet, SymbolSet> get_delisted_symbols() {
  auto ops = market_ops();
  return ops->get_delisted_symbols ? ops->get_delisted_symbols() : std::pair<SymbolSet, SymbolSet>{};
}

}  // namespace bot
