#pragma once
// The Kraken Futures adapter: the linear USD perpetuals ("PF_" instruments) of the v3 REST API.
// Canonical symbols are "<COIN>_USD", with Bitcoin spelled "XBT" on the exchange.
//
// Public data (instruments, tickers, funding) needs no keys; the account, position, order and
// fill calls are signed and serve live trading only. The adapter writes no log lines: every
// failure reaches the caller as a neutral value (an empty list or map, 0, false, or a result
// with success false), and no text it returns holds the API secret.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bot/exchange/adapter.h"

namespace brokers {

class KrakenAdapter final : public ExchangeAdapter {
 public:
  static const AdapterTraits& class_traits();

  // Host used when none is configured.
  static constexpr const char* kDefaultBase = "https://futures.kraken.com";
  static constexpr double kInstrumentMaxAge = 600.0;  // seconds
  static constexpr double kTickerMaxAge = 2.0;
  static constexpr double kPositionMaxAge = 2.0;

  // One instrument of the map.
  struct Instrument {
    std::string inst;        // the exchange's name, its case kept
    double ct_val = 1.0;     // contract size
    double tick = 0.0;       // price tick; 0 when unknown
    bool tradeable = true;
    // Decimals of an order size (contractValueTradePrecision); negative for steps of 10, 100, ...
    int size_precision = 0;
    bool post_only = false;  // only resting orders accepted: no market order can open here
    // Smallest order size step, 10^-size_precision.
    double size_step() const;
    bool operator==(const Instrument&) const = default;
  };
  using InstrumentMap = std::map<std::string, Instrument>;  // by canonical symbol

  // Keys are kept as given (an absent key is empty); an empty base_url means kDefaultBase.
  KrakenAdapter(std::string api_key = {}, std::string api_secret = {}, std::string base_url = {});
  // From the factory's configuration: "api_key" and "api_secret" of the credentials (a
  // missing or non-text one counts as absent) and the configured host.
  static std::unique_ptr<ExchangeAdapter> from_config(const AdapterConfig& config);

  const std::string& base() const { return base_; }

  // ---- request layer ----
  // Next nonce: the wall clock in whole milliseconds, but always above the last one handed out.
  std::string nonce();
  // GET <base>/derivatives/api/v3<endpoint> with up to three attempts (1 s, then 2 s apart).
  // The decoded body whatever the HTTP status; an empty object when no attempt got JSON.
  json get_public(const std::string& endpoint, const json& params = nullptr, double timeout_s = 10.0);
  // Signed GET and POST, one attempt each. The decoded body, or {"result": "error", "error":
  // <why>}: "kraken keys ontbreken" without keys (nothing sent), "sign: ..." when the secret
  // does not decode (nothing sent), else the transport's or the reader's message.
  json get_private(const std::string& endpoint, const json& params = nullptr, double timeout_s = 10.0);
  json post_private(const std::string& endpoint, const json& params = nullptr, double timeout_s = 10.0);

  // ---- instruments and contract facts ----
  // The instrument map, fetched again once it is older than kInstrumentMaxAge. Only a fetch
  // that found instruments replaces it; after a failure the old map (or an empty one) serves
  // and the next use fetches again. Never null.
  std::shared_ptr<const InstrumentMap> ensure_map();
  // Canonical -> exchange name: the map's name, else "PF_" + coin ("BTC" as "XBT") + "USD".
  std::string to_native(const std::string& symbol);
  // Exchange -> canonical for "PF_...USD" names in any case; any other name unchanged.
  static std::string from_native(const std::string& inst);

  bool ping() override;
  json get_contract_info(const std::string& symbol) override;
  bool is_contract_tradeable(const std::string& symbol) override;
  // Contracts for a USD notional floored to the instrument's size step; 0 when it buys less
  // than one step or on bad input.
  double usdt_to_contracts(const std::string& symbol, double usdt_amount, double price) override;
  // The price on the instrument's tick (half to even, a positive price at least one tick);
  // 8 decimals when no tick is known.
  double round_price(const std::string& symbol, double price) override;

  // ---- market data ----
  // The "PF_" rows of the ticker list as the exchange writes them, fetched at most once per
  // kTickerMaxAge by one caller at a time; after a failed fetch the last good list.
  std::vector<json> get_tickers() override;
  // Mark price (last price when a row has no mark price at all) per canonical symbol.
  std::map<std::string, double> get_current_prices() override;
  std::vector<Gainer> get_top_gainers(const SymbolSet& blacklist) override;
  // (instruments the map marks not tradeable, {}): Kraken has no delivery date or API lock.
  std::pair<SymbolSet, SymbolSet> get_delisted_symbols() override;
  // Funding as a fraction per hour (Kraken funds hourly): relativeFundingRate where a row has
  // one, else fundingRate (an amount per contract and hour) over the mark price; 0.0 when
  // neither gives one.
  double get_funding_rate(const std::string& symbol) override;
  // The same with its one-hour period; nullopt when the row is missing or unreadable.
  std::optional<bot::FundingRate> get_funding(const std::string& symbol) override;
  static constexpr double kFundingHours = 1.0;

  // ---- account, positions and orders (signed) ----
  json accounts();
  double get_raw_available_balance() override;
  double get_balance() override;
  double get_wallet_balance(std::optional<double> known_balance = std::nullopt,
                            std::optional<std::vector<json>> known_positions = std::nullopt) override;
  // Open "PF_" positions as position records, read at most once per kPositionMaxAge; after a
  // failed read the last good list (an empty list would tell the engine all were closed).
  std::vector<json> get_all_open_positions() override;
  // Market order of `vol` contracts on the instrument's size step: {success, message, data
  // (order id), raw}.
  json place_order(const std::string& symbol, double vol, int side) override;
  BrokerOrderResult place_broker_stop(const std::string& symbol, double trigger_price, double vol) override;
  BrokerCancelResult cancel_broker_stop(const std::string& symbol, const std::string& order_id) override;
  // One item per fill that carries a realised PnL; closed_ms is 0 (the fill's time is not read).
  bool has_closed_pnl() const override { return true; }
  std::vector<ClosedPnlItem> get_closed_pnl(std::optional<long long> since_ms = std::nullopt,
                                            int limit = 100) override;

 private:
  json signed_call(const std::string& method, const std::string& endpoint, const json& params, double timeout_s);
  std::vector<json> tickers_raw();
  // contractValueTradePrecision of the symbol's instrument; 0 when it is not in the map.
  int size_precision_of(const std::string& symbol);

  const std::string api_key_;
  const std::string api_secret_;
  const std::string base_;

  std::mutex nonce_mu_;
  long long last_nonce_ = 0;

  // Replaced whole; the mutex guards only the pointer and its time stamp.
  std::mutex map_mu_;
  std::shared_ptr<const InstrumentMap> inst_map_;
  double inst_map_ts_ = 0.0;

  // Held across the request: one caller refreshes, the others then read the cache.
  std::mutex tick_mu_;
  std::shared_ptr<const std::vector<json>> tick_cache_;
  double tick_cache_ts_ = 0.0;

  // Taken before tick_mu_ (a position read values the positions at ticker prices), never after.
  std::mutex pos_mu_;
  std::shared_ptr<const std::vector<json>> pos_cache_;
  double pos_cache_ts_ = 0.0;
};

}  // namespace brokers
