/*
 * Picks the exchange for the engine and wires its operations in. select_active_exchange drives the
 * path: the settings give a broker key, adapter_config turns the key into credentials and a host,
 * the installed builder makes the adapter, and the adapter's calls become the bound market
 * operations. The steps share state through ACTIVE_BROKER and the ActiveExchange object, which
 * _build_active_exchange reads, so both must be filled before it is called. A builder has to be
 * installed before the selection, or the engine's own MEXC operations are bound.
 */
#include "bot/exchange/exchange_select.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "bot/core/credentials.h"
#include "bot/core/data_paths.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/market.h"
#include "bot/exchange/adapter.h"
#include "common/data_file.h"

namespace bot {

namespace {

const std::string kDefaultBroker = "mexc";

// Created on first use and never destroyed, so it can be reached during static initialisation and
// still during exit.
Value<AdapterBuilder>& builder() {
  static auto* b = new Value<AdapterBuilder>();
  return *b;
}

// The seven operations of the adapter, for the engine's market names.
MarketOps adapter_market_ops(const std::shared_ptr<brokers::ExchangeAdapter>& a) {
  MarketOps ops;
  // Each lambda holds its own shared_ptr to the adapter, so the adapter lives as long as anyone
  // still uses these operations, even after another set is bound.
  ops.get_contract_info = [a](const std::string& s) { return a->get_contract_info(s); };
  ops.is_contract_tradeable = [a](const std::string& s) { return a->is_contract_tradeable(s); };
  ops.usdt_to_contracts = [a](const std::string& s, double usdt, double price) {
    return a->usdt_to_contracts(s, usdt, price);
  };
  ops.get_tickers = [a] { return a->get_tickers(); };
  ops.get_current_prices = [a] { return a->get_current_prices(); };
  ops.get_top_gainers = [a](const SymbolSet& blacklist) { return a->get_top_gainers(blacklist); };
  ops.get_delisted_symbols = [a] { return a->get_delisted_symbols(); };
  return ops;
}

// The "broker" value of the settings file; absent, not text or blank means MEXC.
std::string broker_choice(const common::json& bcfg) {
  auto it = bcfg.find("broker");
  if (it == bcfg.end() || !it->is_string()) return kDefaultBroker;
  // Normalising here lets a stored " Kraken " match the plain "kraken" that adapter_config
  // compares with.
  std::string key = normalise_broker_key(it->get_ref<const std::string&>());
  return key.empty() ? kDefaultBroker : key;
}

// The members of a stored key record that the adapter takes; null for a missing one.
// A missing or unreadable file gives an empty object and the warning.
common::json stored_keys(const char* broker, std::initializer_list<const char*> fields, const std::string& warning) {
  common::json record;
  // A failed read is turned into the warning, so building the adapter goes on with empty
  // credentials instead of ending here.
  try {
    record = read_key_file(broker_key_file(E().BASE_DIR, broker));
  } catch (const std::exception&) {
    log(warning, "warning");
    return common::json::object();
  }
  if (!record.is_object()) {
    log(warning, "warning");
    return common::json::object();
  }
  common::json keys = common::json::object();
  for (const char* f : fields) keys[f] = record.contains(f) ? record[f] : common::json(nullptr);
  return keys;
}

// The "okx_region" value: absent, not text or empty means "eea"; lower case.
std::string okx_region(const common::json& bcfg) {
  auto it = bcfg.find("okx_region");
  if (it == bcfg.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return "eea";
  std::string region = it->get<std::string>();
  for (char& c : region)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return region;
}

}  // namespace

brokers::AdapterConfig adapter_config(const std::string& broker, const common::json& bcfg) {
  const Engine& e = E();
  brokers::AdapterConfig config;
  if (broker == "kraken") {
    config.credentials = stored_keys("kraken", {"api_key", "api_secret"},
                                     "⚠️  Kraken gekozen maar kraken_keys.json ontbreekt/onleesbaar — vul de sleutels in");
    config.base_url = e.KRAKEN_BASE_URL.get();
  } else if (broker == "okx") {
    config.region = okx_region(bcfg);
    config.credentials =
        stored_keys("okx", {"api_key", "api_secret", "passphrase"},
                    "⚠️  OKX gekozen maar okx_keys.json ontbreekt/onleesbaar — vul de sleutels in");
    // The region is already in lower case, so a stored "EEA" takes the EEA host; any other region
    // takes the general one.
    config.base_url = config.region == "eea" ? e.OKX_EEA_BASE_URL.get() : e.OKX_BASE_URL.get();
  } else {
    // Any other key lands here without credentials, an unknown one too; refusing it is left to the
    // builder.
    config.base_url = e.BASE_URL.get();
  }
  return config;
}

common::json _load_broker_config() {
  auto r = common::read_json_file(E().CONFIG_FILE);
  // Valid JSON that is not an object, such as a list, also counts as a failure, so callers can
  // look up members without checking the type.
  if (r.status != common::ReadStatus::ok || !r.value.is_object()) return common::json::object();
  return r.value;
}

std::string normalise_broker_key(std::string_view name) {
  constexpr std::string_view ws = " \t\n\r\v\f";
  size_t b = name.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = name.find_last_not_of(ws);
  // Both ends are inclusive, hence the + 1: for " OKX " b is 1 and e is 3, giving the three
  // characters "OKX".
  std::string key(name.substr(b, e - b + 1));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

void set_adapter_builder(AdapterBuilder b) { builder().set(std::move(b)); }

AdapterBuilder adapter_builder() { return builder().get(); }

std::shared_ptr<brokers::ExchangeAdapter> _build_active_exchange() {
  auto b = builder().ptr();
  if (!*b) return nullptr;
  const std::string broker = E().ACTIVE_BROKER.get();
  auto adapter = (*b)(broker, adapter_config(broker, active_exchange().config()));
  // Null from this function must mean only that no builder is installed, so a builder that returns
  // null is reported as a failure.
  if (!adapter) throw std::runtime_error("no adapter was built");
  return adapter;
}

void select_active_exchange() {
  Engine& e = E();
  ActiveExchange& active = active_exchange();
  // Stored before the build, because _build_active_exchange takes its settings from here and its
  // broker from ACTIVE_BROKER.
  active.set_config(_load_broker_config());
  std::string broker = broker_choice(active.config());
  e.ACTIVE_BROKER = broker;

  std::shared_ptr<brokers::ExchangeAdapter> exchange;
  try {
    exchange = _build_active_exchange();
  } catch (const std::exception& ex) {
    // MEXC has nothing to fall back to, so its exception leaves before a new adapter or binding is
    // set. For another broker, ACTIVE_BROKER is reset first because the second build reads it; a
    // throw from that build also reaches the caller.
    if (broker == kDefaultBroker) throw;
    log("❌ Broker '" + broker + "' niet geladen: " + ex.what() + " — de engine draait op MEXC", "error");
    broker = kDefaultBroker;
    e.ACTIVE_BROKER = broker;
    exchange = _build_active_exchange();
  }
  if (!exchange) {  // no adapter library in this program: the engine's own MEXC operations
    broker = kDefaultBroker;
    e.ACTIVE_BROKER = broker;
  }
  active.set_adapter(exchange);

  int max_lev = exchange ? exchange->max_leverage() : 20;
  active.set_max_leverage(max_lev);
  int lev = e.LEVERAGE;
  // A maximum of 0 switches the clamp off. With a maximum of 20, a leverage of 50 becomes 20 and
  // one of 10 stays.
  if (max_lev != 0 && lev > max_lev) {
    log("⚙️  Hefboom afgeklemd: " + std::to_string(lev) + "x → " + std::to_string(max_lev) + "x (max voor " +
            broker + ")",
        "info");
    e.LEVERAGE = max_lev;
  }

  // With MEXC the engine's own operations stay bound: the MEXC adapter forwards to them.
  bind_market_ops(exchange && broker != kDefaultBroker ? adapter_market_ops(exchange) : mexc_market_ops());
}

}  // namespace bot
