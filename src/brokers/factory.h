#pragma once
// The registry of supported brokers and the factory that builds an adapter from a broker
// key and that broker's stored credentials.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bot/exchange/adapter.h"

namespace brokers {

struct AdapterClass {
  const AdapterTraits* traits;          // the class attributes, readable without building
  std::vector<std::string> parameters;  // the credential arguments the constructor takes
  // Builds the adapter; the config's credentials are all among `parameters`.
  std::function<std::unique_ptr<ExchangeAdapter>(const AdapterConfig& config)> construct;
};

// Broker key -> adapter class, in registry order. Fixed once built.
const std::vector<std::pair<std::string, AdapterClass>>& SUPPORTED();

// The registry keys in order, for a broker choice list.
std::vector<std::string> available_brokers();

// A new adapter for `name` (trimmed and lower-cased first). Throws std::invalid_argument
// "Onbekende broker '<name>'. Ondersteund: <keys joined by ', '>" for a key that is not
// registered. Credentials are passed as named constructor arguments; when the constructor
// does not take one of them, the adapter is built without any argument instead.
std::unique_ptr<ExchangeAdapter> get_adapter(const std::string& name, const json& credentials = json());

// The engine's adapter for its broker choice, built from the engine's configuration (stored
// keys, site, host). Throws as get_adapter does for an unknown key.
std::shared_ptr<ExchangeAdapter> build_active_exchange(const std::string& broker, const AdapterConfig& config);

// Makes the engine load build its adapter here. Programs call it before bot::load_engine();
// calling it again changes nothing.
void register_adapters();

}  // namespace brokers
