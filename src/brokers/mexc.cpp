/*
 * Passes account, order, contract and market calls straight to the engine's MEXC functions and
 * adds two pieces of its own: a reachability check and funding rates served from a cached ticker
 * list. The cache is an immutable snapshot behind a shared pointer, so the mutex is held only
 * while the pointer is copied or replaced. The funding calls turn exceptions into neutral values,
 * while the plain forwards let them through.
 */
#include "brokers/mexc.h"

#include "bot/core/engine.h"
#include "bot/exchange/contracts.h"
#include "bot/exchange/delisting.h"
#include "bot/exchange/mexc_facts.h"
#include "bot/exchange/reply.h"
#include "bot/exchange/rest.h"
#include "bot/exchange/scan.h"
#include "bot/paper/balance.h"
#include "bot/paper/orders.h"
#include "bot/paper/positions.h"
#include "bot/exchange/broker_stops.h"
#include "common/clock.h"

namespace brokers {

const AdapterTraits& MexcAdapter::class_traits() {
  // Built on the first call and kept to the end of the program, so the reference is already valid
  // when the constructor hands it to the base class.
  static const AdapterTraits t{"mexc", {"api_key", "api_secret"}, true, 20, true};
  return t;
}

bool MexcAdapter::ping() {
  try {
    // The engine lookup is inside the try, so a throw from it also reads as unreachable.
    auto& e = bot::E();
    bot::HttpRequest req;
    req.url = e.BASE_URL.get() + "/api/v1/contract/ping";
    req.headers = e.HEADERS_BASE;
    req.timeout_s = 5.0;
    auto r = bot::http_send(req);
    return r.received && r.status == 200;
  } catch (...) {
    return false;
  }
}

// The bot:: prefix is needed in these forwards: without it the name would find the method itself
// and recurse.
double MexcAdapter::get_raw_available_balance() { return bot::get_raw_available_balance(); }
double MexcAdapter::get_balance() { return bot::get_balance(); }
double MexcAdapter::get_wallet_balance(std::optional<double> known_balance,
                                       std::optional<std::vector<json>> known_positions) {
  return bot::get_wallet_balance(known_balance, known_positions);
}
std::vector<json> MexcAdapter::get_all_open_positions() { return bot::get_all_open_positions(); }
json MexcAdapter::place_order(const std::string& symbol, double vol, int side) {
  return bot::place_order(symbol, vol, side);
}

json MexcAdapter::get_contract_info(const std::string& symbol) { return bot::mexc_get_contract_info(symbol); }
bool MexcAdapter::is_contract_tradeable(const std::string& symbol) { return bot::mexc_is_contract_tradeable(symbol); }
double MexcAdapter::usdt_to_contracts(const std::string& symbol, double usdt_amount, double price) {
  return bot::mexc_usdt_to_contracts(symbol, usdt_amount, price);
}
std::vector<json> MexcAdapter::get_tickers() { return bot::mexc_get_tickers(); }
std::map<std::string, double> MexcAdapter::get_current_prices() { return bot::mexc_get_current_prices(); }
std::vector<Gainer> MexcAdapter::get_top_gainers(const SymbolSet& blacklist) {
  return bot::mexc_get_top_gainers(blacklist);
}
std::pair<SymbolSet, SymbolSet> MexcAdapter::get_delisted_symbols() { return bot::mexc_get_delisted_symbols(); }

BrokerOrderResult MexcAdapter::place_broker_stop(const std::string& symbol, double trigger_price, double vol) {
  return bot::mexc_place_stop(symbol, trigger_price, vol);
}
BrokerCancelResult MexcAdapter::cancel_broker_stop(const std::string& symbol, const std::string& order_id) {
  return bot::mexc_cancel_stop(symbol, order_id);
}

double MexcAdapter::get_funding_rate(const std::string& symbol) {
  auto f = get_funding(symbol);
  // A 0.0 here can be a real rate or an unknown one; get_funding tells them apart.
  return f ? f->rate : 0.0;
}

std::optional<bot::FundingRate> MexcAdapter::get_funding(const std::string& symbol) {
  try {
    // Taken before the fetch, so the age of a snapshot counts from the start of its request.
    double now = common::clock().epoch();
    std::shared_ptr<const FundingRates> entry;
    {
      std::lock_guard lk(funding_mu_);
      entry = funding_;
    }
    // An entry aged exactly 300 seconds is still served. A throw during the fetch leaves the
    // stored entry alone, and the next call tries again.
    if (!entry || now - entry->fetched_at > kFundingCacheSeconds) {
      auto fresh = std::make_shared<FundingRates>();
      fresh->fetched_at = now;
      for (const json& t : bot::mexc_get_tickers()) {
        std::string sym = bot::reply_symbol(t);
        if (sym.empty()) continue;
        double rate = 0.0;
        auto it = t.find("fundingRate");
        // A missing, null or empty rate counts as 0.0 and keeps the symbol known. A value that is
        // present but not a number drops the symbol, which then yields nullopt.
        bool blank = it == t.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
        if (!blank) {
          auto n = bot::reply_number(*it);
          if (!n) continue;
          rate = *n;
        }
        // When a symbol appears twice, the later row wins.
        fresh->rates[sym] = rate;
      }
      // Two callers that both found the entry stale may both fetch; the last one stored wins.
      entry = fresh;
      std::lock_guard lk(funding_mu_);
      funding_ = entry;
    }
    auto it = entry->rates.find(symbol);
    if (it == entry->rates.end()) return std::nullopt;
    // The period is asked for on each call; only the rates are cached.
    return bot::FundingRate{it->second, bot::mexc_funding_period_hours(symbol)};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace brokers
