#pragma once
// The exchange adapter contract: the one interface through which the engine reaches an
// exchange. Every adapter translates its exchange's replies into the engine's own shapes
// (position records, contract info records, gainer records) and symbols into the engine's
// form ("BTC_USDT"). The engine knows adapters only through this header; the adapters
// themselves live in src/brokers, above the engine.
//
// Header only: nothing here needs an out-of-line definition, not even the class's vtable or
// type info (there is deliberately no key function), so no library has to own it.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/exchange/market.h"
#include "common/json.h"
#include "common/numbers.h"

namespace brokers {

using json = common::json;
using bot::Gainer;
using bot::SymbolSet;

// Result of placing a broker-side order. order_id is the exchange's id of the placed order.
struct BrokerOrderResult {
  bool success = false;
  std::optional<std::string> order_id;
  std::string message;

  json to_json() const {
    json j = json::object();
    j["success"] = success;
    j["order_id"] = order_id ? json(*order_id) : json(nullptr);
    j["message"] = message;
    return j;
  }
  bool operator==(const BrokerOrderResult&) const = default;
};

// The cancel form of a broker order result.
struct BrokerCancelResult {
  bool success = false;
  std::string message;

  json to_json() const { return json{{"success", success}, {"message", message}}; }
  bool operator==(const BrokerCancelResult&) const = default;
};

// One closed position with its realised PnL, for the realised-PnL sync.
struct ClosedPnlItem {
  std::string id;  // unique per closed position
  std::string symbol;
  double pnl = 0.0;  // USDT
  long long closed_ms = 0;

  json to_json() const { return json{{"id", id}, {"symbol", symbol}, {"pnl", pnl}, {"closed_ms", closed_ms}}; }
  bool operator==(const ClosedPnlItem&) const = default;
};

// What the engine hands the factory to build its adapter.
struct AdapterConfig {
  // The broker's stored key record, the members named in the class's credential_fields
  // (null where the record lacks one); an empty object when no keys are stored.
  json credentials = json::object();
  // Site chosen in the settings; only OKX has two ("eea", "global").
  std::string region;
  // Host of the exchange's REST API; empty leaves the adapter's own default.
  std::string base_url;
};

// Class attributes of an adapter class: readable through the registry without building one.
struct AdapterTraits {
  std::string name = "base";  // the broker key
  // Keys of the broker key record that the constructor accepts.
  std::vector<std::string> credential_fields{"api_key", "api_secret"};
  // True: a position's `im` is margin really committed to it. False: only a computed
  // requirement, from which no DCA count or total margin may be rebuilt.
  bool margin_is_committed = true;
  int max_leverage = 20;
  // Can place and cancel broker-side reduce-only safety orders.
  bool supports_broker_tp = false;
};

// The eight position-record keys every adapter fills.
inline constexpr std::array<std::string_view, 8> canonical_position_keys() {
  return {"symbol", "holdVol", "im", "openAvgPrice", "liquidatePrice", "positionType", "unRealizedPnl", "realised"};
}

class ExchangeAdapter {
 public:
  virtual ~ExchangeAdapter() = default;
  ExchangeAdapter(const ExchangeAdapter&) = delete;
  ExchangeAdapter& operator=(const ExchangeAdapter&) = delete;

  // The base's class attributes.
  static const AdapterTraits& class_traits() {
    static const AdapterTraits t{};
    return t;
  }

  const AdapterTraits& traits() const { return traits_; }
  const std::string& name() const { return traits_.name; }
  const std::vector<std::string>& credential_fields() const { return traits_.credential_fields; }
  bool margin_is_committed() const { return traits_.margin_is_committed; }
  int max_leverage() const { return traits_.max_leverage; }
  bool supports_broker_tp() const { return traits_.supports_broker_tp; }

  // True when the exchange answers a public request.
  virtual bool ping() = 0;
  // The raw available USDT margin of the futures wallet.
  virtual double get_raw_available_balance() = 0;
  // The available margin the engine decides on (corrected for unrealized PnL).
  virtual double get_balance() = 0;
  // The settled wallet balance without unrealized PnL, for display. A caller that holds
  // the balance and the positions already passes them so nothing is fetched twice.
  virtual double get_wallet_balance(std::optional<double> known_balance = std::nullopt,
                                    std::optional<std::vector<json>> known_positions = std::nullopt) = 0;
  virtual std::vector<json> get_all_open_positions() = 0;
  // Contract info record; an empty object when the facts cannot be had.
  virtual json get_contract_info(const std::string& symbol) = 0;
  virtual bool is_contract_tradeable(const std::string& symbol) = 0;
  // Order size for a USDT notional at `price`, in the exchange's order units: whole contracts
  // on MEXC, a multiple of the lot size where lots are fractional; 0 when no valid size results.
  virtual double usdt_to_contracts(const std::string& symbol, double usdt_amount, double price) = 0;
  // The exchange's raw ticker list, in its own field names.
  virtual std::vector<json> get_tickers() = 0;
  virtual std::map<std::string, double> get_current_prices() = 0;
  // Largest 24-hour risers, largest first, at most MAX_SCANNER_COUNT, none of `blacklist`,
  // MIN_VOLUME_USDT applied to the exchange's own 24-hour volume.
  virtual std::vector<Gainer> get_top_gainers(const SymbolSet& blacklist) = 0;
  // (being delisted or soon, API trading locked); a symbol may be in both.
  virtual std::pair<SymbolSet, SymbolSet> get_delisted_symbols() = 0;
  // Market order of `vol` order units; side 3 opens or adds to a short, 2 closes it reduce-only.
  virtual json place_order(const std::string& symbol, double vol, int side) = 0;

  // Reduce-only stop-market order closing the short when the price rises to the trigger.
  virtual BrokerOrderResult place_broker_stop(const std::string& /*symbol*/, double /*trigger_price*/, double /*vol*/) {
    return {false, std::nullopt, "broker-stop niet ondersteund"};
  }
  // Cancels an order placed by place_broker_stop (or a broker take-profit).
  virtual BrokerCancelResult cancel_broker_stop(const std::string& /*symbol*/, const std::string& /*order_id*/) {
    return {false, "broker-stop niet ondersteund"};
  }
  // The price on the instrument's tick; the base rounds to 8 decimals.
  virtual double round_price(const std::string& /*symbol*/, double price) { return common::round_to(price, 8); }
  // Current funding rate as a fraction per the contract's own period, positive when shorts
  // receive it; 0.0 when it cannot be read.
  virtual double get_funding_rate(const std::string& /*symbol*/) { return 0.0; }
  // The current rate with its period; nullopt when it cannot be read (unknown, not 0). The
  // base gives get_funding_rate over 8 hours, for adapters that know no period.
  virtual std::optional<bot::FundingRate> get_funding(const std::string& symbol) {
    return bot::FundingRate{get_funding_rate(symbol), bot::FundingRate::kDefaultFundingHours};
  }
  // Closed positions with their realised PnL. Only an adapter whose has_closed_pnl() is true
  // keeps such a history; the base (and the paper account behind MEXC) reports none.
  virtual bool has_closed_pnl() const { return false; }
  virtual std::vector<ClosedPnlItem> get_closed_pnl(std::optional<long long> /*since_ms*/ = std::nullopt,
                                                    int /*limit*/ = 100) {
    return {};
  }

  // Reduce-only take-profit closing the short when the price falls to the trigger. Only an
  // adapter whose has_place_broker_tp() is true offers it; callers ask first.
  virtual bool has_place_broker_tp() const { return false; }
  virtual BrokerOrderResult place_broker_tp(const std::string& /*symbol*/, double /*trigger_price*/, double /*vol*/) {
    return {false, std::nullopt, "broker-tp niet ondersteund"};
  }

 protected:
  ExchangeAdapter() : traits_(class_traits()) {}
  explicit ExchangeAdapter(AdapterTraits traits) : traits_(std::move(traits)) {}

 private:
  const AdapterTraits traits_;
};

}  // namespace brokers
