#pragma once
// The OKX adapter (REST v5). One of two products on one of two sites, fixed at construction:
// USDT-margined perpetual swaps on the global site (the default), or the USDC-settled
// X-Perps that OKX lists as FUTURES on the EEA site. Market data and contract facts are
// public; balances, positions, orders and closed PnL are signed calls.
//
// One instance serves the scan worker, the monitors, the paper account and the window at
// once. The caches (contract facts, funding rates, last balance row, positions, position
// mode) are each guarded on their own and no lock is held across a request, except the
// positions read (at most one in flight) and the one load of the X-Perp map.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/exchange/adapter.h"
#include "brokers/okx_rest.h"
#include "brokers/okx_symbols.h"

namespace brokers {

inline constexpr const char* OKX_BASE = "https://www.okx.com";
inline constexpr const char* OKX_BASE_EEA = "https://eea.okx.com";

namespace okx {

// One ranked ticker with the instrument id its funding rate is asked for.
struct Candidate {
  Gainer gainer;
  std::string inst_id;
};

// The rows of a ticker reply whose instId passes `keep`, in OKX's order; none for a reply whose
// code is not "0".
std::vector<json> ticker_rows(json reply, const std::function<bool(const std::string&)>& keep);

// The ranking over raw tickers: rows of a canonical symbol outside `blacklist` with last and
// open24h above 0 and, when min_volume > 0, volCcy24h x last of at least min_volume; gain
// (last - open24h) / open24h x 100, highest first, equal gains in list order, at most
// max_count. funding_rate stays 0. An unreadable row is skipped.
std::vector<Candidate> rank_tickers(const std::vector<json>& rows,
                                    const std::function<std::string(const std::string&)>& symbol_of,
                                    const SymbolSet& blacklist, double min_volume, int max_count);

// The rate of the first record of a funding-rate reply with its period, nextFundingTime -
// fundingTime in whole hours (8 when they give none); nullopt when no rate can be read.
std::optional<bot::FundingRate> funding_of(const json& reply);

}  // namespace okx

// What an OKX adapter is built with.
struct OkxOptions {
  std::optional<std::string> api_key, api_secret, passphrase;
  std::string base_url;    // empty: the global site
  bool simulated = false;  // adds OKX's demo-trading header to signed calls
  std::string quote = "USDT";
  std::string margin_ccy;        // empty: the quote
  std::string product = "swap";  // exactly "xperp" selects X-Perps
};

class OkxAdapter final : public ExchangeAdapter {
 public:
  using Options = OkxOptions;

  static const AdapterTraits& class_traits();
  static constexpr double kFundingCacheSeconds = 14400.0;
  static constexpr double kDelistWindowSeconds = 172800.0;
  static constexpr double kPositionCacheSeconds = 2.0;
  static constexpr double kMapRetrySeconds = 60.0;

  explicit OkxAdapter(Options options = {});
  // The engine's build: region "eea" gives the EEA site's X-Perps with USDC margin, any
  // other the global USDT swaps; credentials from the stored key record.
  static std::unique_ptr<OkxAdapter> from_config(const AdapterConfig& config);

  const std::string& base() const { return transport_.base(); }
  const std::string& quote() const { return quote_; }
  const std::string& margin_ccy() const { return margin_ccy_; }
  const std::string& product() const { return product_; }
  const std::string& insttype() const { return insttype_; }
  bool simulated() const { return transport_.simulated(); }
  const okx::Credentials& credentials() const { return transport_.credentials(); }
  const okx::Transport& transport() const { return transport_; }
  bool xperp() const { return product_ == "xperp"; }

  // ---- symbols ----
  // Loads the X-Perp map (product "xperp" only): from the account's list when keys are set
  // outside paper mode, else (or when that fails) from the public list. A load that found
  // nothing is tried again once kMapRetrySeconds have passed.
  void ensure_map();
  // The X-Perp map, loading it when needed; null for the product "swap".
  std::shared_ptr<const okx::InstrumentMap> instrument_map();
  // Canonical symbol -> instrument id; "" for an X-Perp symbol the map lacks.
  std::string to_native(const std::string& symbol);
  std::string from_native(const std::string& inst_id) const;

  // ---- market data ----
  bool ping() override;
  std::vector<json> get_tickers() override;
  std::map<std::string, double> get_current_prices() override;
  std::vector<Gainer> get_top_gainers(const SymbolSet& blacklist) override;
  // One uncached funding read, in percent per 8 hours; nullopt when it cannot be read.
  std::optional<double> funding_rate_percent(const std::string& inst_id);
  // Rate and period, cached 4 hours per symbol once read; nullopt (not cached) when unreadable.
  std::optional<bot::FundingRate> get_funding(const std::string& symbol) override;
  // get_funding's fraction per the swap's own period; 0.0 when it cannot be read.
  double get_funding_rate(const std::string& symbol) override;

  // ---- contract facts ----
  json get_contract_info(const std::string& symbol) override;
  bool is_contract_tradeable(const std::string& symbol) override;
  double usdt_to_contracts(const std::string& symbol, double usdt_amount, double price) override;
  // (suspended, expired or expiring within 48 h; nothing): OKX has no separate API lock.
  std::pair<SymbolSet, SymbolSet> get_delisted_symbols() override;

  // ---- account ----
  // The margin currency's balance row; the last good one when the reply has none.
  json balance_detail();
  double get_raw_available_balance() override;
  double get_balance() override;
  double get_wallet_balance(std::optional<double> known_balance = std::nullopt,
                            std::optional<std::vector<json>> known_positions = std::nullopt) override;
  std::vector<json> get_all_open_positions() override;

  // ---- orders ----
  json account_config();
  // "net_mode" or "long_short_mode", read once.
  std::string pos_mode();
  json set_leverage(const std::string& symbol, int lever);
  json place_order(const std::string& symbol, double vol, int side) override;
  // `leverage` applies to side 3; the engine's LEVERAGE when not given.
  json place_order(const std::string& symbol, double vol, int side, std::optional<int> leverage);
  BrokerOrderResult place_broker_stop(const std::string& symbol, double trigger_price, double vol) override;
  bool has_place_broker_tp() const override { return true; }
  BrokerOrderResult place_broker_tp(const std::string& symbol, double trigger_price, double vol) override;
  BrokerCancelResult cancel_broker_stop(const std::string& symbol, const std::string& order_id) override;
  double round_price(const std::string& symbol, double price) override;

  // ---- closed PnL ----
  std::vector<ClosedPnlItem> get_closed_pnl(std::optional<long long> since_ms = std::nullopt, int limit = 100) override;

 private:
  BrokerOrderResult place_algo(const std::string& symbol, double trigger_price, double vol, const char* prefix);
  json swap_contract_info(const std::string& symbol);
  std::optional<bot::FundingRate> read_funding(const std::string& inst_id);

  okx::Transport transport_;
  const std::string quote_;
  const std::string margin_ccy_;
  const std::string product_;
  const std::string insttype_;

  std::mutex map_mu_;  // held through the one load
  std::shared_ptr<const okx::InstrumentMap> inst_map_;
  double map_tried_at_ = 0.0;  // epoch seconds of the last load

  std::mutex contract_mu_;
  std::map<std::string, json> contract_cache_;

  std::mutex funding_mu_;
  std::map<std::string, std::pair<double, bot::FundingRate>> funding_cache_;  // symbol -> (fetched at, rate)

  std::mutex balance_mu_;
  json last_balance_detail_ = json::object();

  std::mutex pos_mu_;  // held through a positions read
  std::optional<std::vector<json>> pos_cache_;
  double pos_cache_ts_ = 0.0;

  std::mutex mode_mu_;
  std::optional<std::string> pos_mode_;
};

}  // namespace brokers
