#pragma once
// The engine's MEXC market scan: the raw contract tickers, the last-price map and the
// ranking of the 24-hour top gainers. These are the MEXC versions of the market operations;
// callers go through the bound operations of market.h.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bot/exchange/market.h"

namespace bot {

// The "data" list of the public ticker reply; empty when the request failed. After the
// first non-empty list of the process it logs the first ticker's field names and the count.
std::vector<json> mexc_get_tickers();
// The next non-empty list is described again (`_ticker_fields_logged` false), as at the engine load.
void reset_ticker_fields_logged();

// Symbol -> last price, from its own ticker request (it never writes the ticker log lines).
// Items without a symbol or a usable price are skipped; a failed request gives an empty map.
std::map<std::string, double> mexc_get_current_prices();

// The ranking over the bound get_tickers(), with MIN_VOLUME_USDT and MAX_SCANNER_COUNT.
std::vector<Gainer> mexc_get_top_gainers(const SymbolSet& blacklist);

// What the ranking needs to know of a contract beyond its ticker; nullopt when unknown.
struct RankFacts {
  std::function<std::optional<double>(const std::string& symbol)> contract_size;
  std::function<double(const std::string& symbol)> funding_hours;  // 8 when unset
};

// 24-hour turnover in USDT of a MEXC ticker: amount24, else volume24 (contracts) x contract
// size x lastPrice; nullopt when neither can be had.
std::optional<double> turnover_usdt(const json& ticker, std::optional<double> contract_size);

// The ranking rules over a MEXC ticker list: "_USDT" contracts outside `blacklist` with a
// price above 0 and, when min_volume_usdt > 0, a 24-hour turnover in USDT of at least that;
// sorted by gain, largest first, equal gains in list order; at most max_count records, their
// funding scaled to 8 hours. A symbol listed twice keeps only its first usable ticker.
std::vector<Gainer> rank_gainers(const std::vector<json>& tickers, const SymbolSet& blacklist,
                                 double min_volume_usdt, int max_count, const RankFacts& facts = {});

// The engine's MEXC facts for the ranking: sizes from the contract list, periods from the
// funding-rate reads.
RankFacts mexc_rank_facts();

// Symbol -> last price over a MEXC ticker list.
std::map<std::string, double> last_prices(const std::vector<json>& tickers);

}  // namespace bot
