/*
 * Turns a broker key into an adapter. Both public builders take the same path: adapter_class finds
 * the registry entry or throws, then build checks the credentials and calls the entry's construct
 * function. They differ in what they pass on: get_adapter fills in credentials only,
 * build_active_exchange hands over a whole configuration.
 */
#include "brokers/factory.h"

#include <stdexcept>

#include "bot/core/exchange_select.h"
#include "brokers/kraken.h"
#include "brokers/mexc.h"

namespace brokers {

namespace {

std::vector<std::pair<std::string, AdapterClass>> build_registry() {
  std::vector<std::pair<std::string, AdapterClass>> r;
  // The empty parameter list means that one credential of whatever name makes build drop them all.
  r.emplace_back("mexc", AdapterClass{&MexcAdapter::class_traits(), {},
                                      [](const AdapterConfig&) { return std::make_unique<MexcAdapter>(); }});
  r.emplace_back("kraken", AdapterClass{&KrakenAdapter::class_traits(), {"api_key", "api_secret"},
                                        &KrakenAdapter::from_config});
  return r;
}

// Expects an object. One unknown name fails the whole set; an empty object passes.
bool constructor_takes(const AdapterClass& cls, const json& arguments) {
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    bool known = false;
    for (const auto& p : cls.parameters) known = known || p == it.key();
    if (!known) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::pair<std::string, AdapterClass>>& SUPPORTED() {
  // Not deleted at exit, so references handed out by adapter_class stay valid during static
  // destruction too.
  static const auto* registry = new std::vector<std::pair<std::string, AdapterClass>>(build_registry());
  return *registry;
}

std::vector<std::string> available_brokers() {
  std::vector<std::string> keys;
  for (const auto& [key, cls] : SUPPORTED()) keys.push_back(key);
  return keys;
}

namespace {

const AdapterClass& adapter_class(const std::string& name) {
  std::string key = bot::normalise_broker_key(name);
  for (const auto& [k, cls] : SUPPORTED())
    if (k == key) return cls;
  std::string supported;
  for (const auto& k : available_brokers()) supported += (supported.empty() ? "" : ", ") + k;
  throw std::invalid_argument("Onbekende broker '" + name + "'. Ondersteund: " + supported);
}

std::unique_ptr<ExchangeAdapter> build(const AdapterClass& cls, AdapterConfig config) {
  // Kraken credentials with a third key "passphrase" become {}, so the adapter is built without
  // keys; the rest of the config is kept.
  if (!config.credentials.is_object() || !constructor_takes(cls, config.credentials))
    config.credentials = json::object();
  return cls.construct(config);
}

}  // namespace

std::unique_ptr<ExchangeAdapter> get_adapter(const std::string& name, const json& credentials) {
  AdapterConfig config;
  config.credentials = credentials;
  return build(adapter_class(name), std::move(config));
}

std::shared_ptr<ExchangeAdapter> build_active_exchange(const std::string& broker, const AdapterConfig& config) {
  return build(adapter_class(broker), config);
}

void register_adapters() { bot::set_adapter_builder(build_active_exchange); }

}  // namespace brokers
