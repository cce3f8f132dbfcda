#pragma once
// The MEXC adapter: forwards every contract operation to the engine's own MEXC functions
// (never to the bound market operations, so it can never reach itself). Its own logic is
// the reachability check and a funding-rate cache over the ticker list.
#include <memory>
#include <mutex>

#include "bot/exchange/adapter.h"

namespace brokers {

class MexcAdapter final : public ExchangeAdapter {
 public:
  static const AdapterTraits& class_traits();

  MexcAdapter() : ExchangeAdapter(class_traits()) {}

  // GET <BASE_URL>/api/v1/contract/ping, 5-second time-out, no retries: true exactly on
  // HTTP 200. Never throws.
  bool ping() override;

  double get_raw_available_balance() override;
  double get_balance() override;
  double get_wallet_balance(std::optional<double> known_balance = std::nullopt,
                            std::optional<std::vector<json>> known_positions = std::nullopt) override;
  std::vector<json> get_all_open_positions() override;
  json place_order(const std::string& symbol, double vol, int side) override;

  json get_contract_info(const std::string& symbol) override;
  bool is_contract_tradeable(const std::string& symbol) override;
  double usdt_to_contracts(const std::string& symbol, double usdt_amount, double price) override;
  std::vector<json> get_tickers() override;
  std::map<std::string, double> get_current_prices() override;
  std::vector<Gainer> get_top_gainers(const SymbolSet& blacklist) override;
  std::pair<SymbolSet, SymbolSet> get_delisted_symbols() override;

  BrokerOrderResult place_broker_stop(const std::string& symbol, double trigger_price, double vol) override;
  BrokerCancelResult cancel_broker_stop(const std::string& symbol, const std::string& order_id) override;

  // The ticker's fundingRate (a fraction) from a ticker list fetched at most once per 300
  // seconds; 0.0 for an unknown symbol and on any failure. Safe from several threads.
  double get_funding_rate(const std::string& symbol) override;
  // That rate with the contract's period (collectCycle); nullopt for a symbol without a rate.
  std::optional<bot::FundingRate> get_funding(const std::string& symbol) override;

  static constexpr double kFundingCacheSeconds = 300.0;

 private:
  struct FundingRates {
    double fetched_at = 0.0;  // epoch seconds
    std::map<std::string, double> rates;  // symbols whose rate could be read
  };
  std::mutex funding_mu_;
  std::shared_ptr<const FundingRates> funding_;  // replaced whole
};

}  // namespace brokers
