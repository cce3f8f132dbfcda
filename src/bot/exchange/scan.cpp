/*
 * Turns the exchange's public ticker list into a symbol-to-price map and a ranked list of gainers.
 * Rows with unusable values are skipped, so one bad row does not spoil the rest. The ranking takes
 * its list, limits and contract facts as arguments and touches the network only through the
 * supplied fact functions; mexc_get_top_gainers() joins it to the live data. The only state held
 * here is the flag that limits the field description to one log entry.
 */
#include "bot/exchange/scan.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/mexc_facts.h"
#include "bot/exchange/reply.h"
#include "bot/exchange/rest.h"

namespace bot {

namespace {

// Atomic because ticker reads may run on several threads.
std::atomic<bool> g_ticker_fields_logged{false};

constexpr const char* kTickerPath = "/api/v1/contract/ticker";

std::string ticker_url() { return E().BASE_URL.get() + kTickerPath; }

// A field name as a list element of the log line: 'name'.
std::string quoted(const std::string& s) {
  // Double quotes are used only for a name with a single quote and no double one: it's becomes
  // "it's". Otherwise single quotes, with inner ones escaped.
  char q = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
  std::string out(1, q);
  for (char c : s) {
    if (c == '\\' || c == q) out += '\\';
    out += c;
  }
  out += q;
  return out;
}

std::string field_list(const json& ticker) {
  std::string out = "[";
  if (ticker.is_object()) {
    bool first = true;
    for (auto it = ticker.begin(); it != ticker.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += quoted(it.key());
    }
  }
  return out + "]";
}

bool ends_with(const std::string& s, std::string_view suffix) {
  // The size test must come first, or the subtraction would wrap around for a text shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

json Gainer::to_json() const {
  json j{{"symbol", symbol}, {"gain", gain}, {"price", price}, {"funding_rate", funding_rate}};
  // Written only when false, so a reader must take a missing member as true.
  if (!funding_known) j["funding_known"] = false;
  return j;
}

std::vector<json> mexc_get_tickers() {
  std::vector<json> tickers = reply_data_list(api_get_public(ticker_url()), "Tickers");
  // An empty list does not use up the flag. The exchange() lets just one of several simultaneous
  // callers log; the load() before it spares later calls the write.
  if (!tickers.empty() && !g_ticker_fields_logged.load() && !g_ticker_fields_logged.exchange(true)) {
    log("📋 Ticker fields: " + field_list(tickers.front()));
    log("📋 Ticker OK: " + std::to_string(tickers.size()) + " symbols loaded");
  }
  return tickers;
}

void reset_ticker_fields_logged() { g_ticker_fields_logged = false; }

std::map<std::string, double> last_prices(const std::vector<json>& tickers) {
  std::map<std::string, double> out;
  for (const json& t : tickers) {
    std::string symbol = reply_symbol(t);
    if (symbol.empty()) continue;
    auto it = t.find("lastPrice");
    // A missing price skips the row; a fallback of 0 would put a false price into the map.
    if (it == t.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) continue;
    auto price = reply_number(*it);
    if (!price) continue;
    // With a repeated symbol the last usable price wins, unlike rank_gainers(), which keeps the
    // first usable row.
    out[symbol] = *price;
  }
  return out;
}

std::map<std::string, double> mexc_get_current_prices() {
  return last_prices(reply_data_list(api_get_public(ticker_url()), "Ticker prices"));
}

std::optional<double> turnover_usdt(const json& ticker, std::optional<double> contract_size) {
  // Without this test an absent amount24 would yield the fallback 0 and hide the volume. A present
  // but unreadable one falls through to the volume as well.
  if (ticker.contains("amount24")) {
    if (auto amount = member_number(ticker, "amount24", 0.0)) return amount;
  }
  if (!ticker.contains("volume24") || !contract_size) return std::nullopt;
  auto volume = member_number(ticker, "volume24", 0.0);
  auto price = member_number(ticker, "lastPrice", 0.0);
  if (!volume || !price) return std::nullopt;
  // Example: 5000 contracts of size 0.01 at a price of 200 make 10000 USDT.
  return *volume * *contract_size * *price;
}

std::vector<Gainer> rank_gainers(const std::vector<json>& tickers, const SymbolSet& blacklist,
                                 double min_volume_usdt, int max_count, const RankFacts& facts) {
  // Also keeps a negative count from becoming a huge size_t in the cut below.
  if (max_count <= 0) return {};
  std::vector<Gainer> out;
  // A list that names a contract twice must not make two candidates of one symbol.
  std::set<std::string> ranked;
  for (const json& t : tickers) {
    std::string symbol = reply_symbol(t);
    if (!ends_with(symbol, "_USDT") || blacklist.count(symbol) || ranked.count(symbol)) continue;
    auto price = member_number(t, "lastPrice", 0.0);
    if (!price || *price <= 0) continue;
    if (min_volume_usdt > 0) {
      // Calling an empty std::function throws, and the default RankFacts leaves both unset.
      auto size = facts.contract_size ? facts.contract_size(symbol) : std::nullopt;
      auto turnover = turnover_usdt(t, size);
      // With a minimum in force, an unknown turnover excludes the contract.
      if (!turnover || *turnover < min_volume_usdt) continue;
    }
    auto rise = member_number(t, "riseFallRate", 0.0);
    auto funding = member_number(t, "fundingRate", 0.0);
    // An absent rate counts as 0, but one that is present and unreadable drops the row.
    if (!rise || !funding) continue;
    // Recorded only after all checks, so an unusable first row does not block a later good one. It
    // must also precede the move of `symbol` below.
    ranked.insert(symbol);
    // Rates arrive as fractions and are kept as percent: 0.0523 becomes 5.23.
    out.push_back(Gainer{std::move(symbol), *rise * 100, *price, *funding * 100});
  }
  std::stable_sort(out.begin(), out.end(), [](const Gainer& a, const Gainer& b) { return a.gain > b.gain; });
  if (out.size() > static_cast<size_t>(max_count)) out.resize(static_cast<size_t>(max_count));
  // The ticker's rate is per the contract's own period; only the rows kept ask for it.
  if (facts.funding_hours) {
    for (Gainer& g : out)
      g.funding_rate = FundingRate{g.funding_rate, facts.funding_hours(g.symbol)}.per_8h();
  }
  return out;
}

RankFacts mexc_rank_facts() {
  RankFacts f;
  f.contract_size = [](const std::string& symbol) -> std::optional<double> {
    auto d = mexc_contract_detail(symbol);
    if (!d) return std::nullopt;
    auto size = member_number(*d, "contractSize", 0.0);
    // An absent size reads as 0 and is reported as unknown, so it cannot produce a turnover of 0.
    if (!size || *size <= 0.0) return std::nullopt;
    return size;
  };
  f.funding_hours = mexc_funding_period_hours;
  return f;
}

std::vector<Gainer> mexc_get_top_gainers(const SymbolSet& blacklist) {
  return rank_gainers(get_tickers(), blacklist, E().MIN_VOLUME_USDT, E().MAX_SCANNER_COUNT, mexc_rank_facts());
}

}  // namespace bot
