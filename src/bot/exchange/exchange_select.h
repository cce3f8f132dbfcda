#pragma once
// Choice of the active exchange at the end of the engine load.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"

namespace brokers {
class ExchangeAdapter;
struct AdapterConfig;
}

namespace bot {

// The content of "config.json" in the data folder, or an empty object on any failure.
common::json _load_broker_config();

// A broker key as typed by a user or stored in a file: surrounding white space removed,
// lower case. The one normalisation of broker keys.
std::string normalise_broker_key(std::string_view name);

// Builds the adapter for a normalised broker key from its configuration. Throws when the key
// is unknown or the adapter cannot be built. The adapter library installs it
// (brokers::register_adapters()), since the engine library does not link it.
using AdapterBuilder = std::function<std::shared_ptr<brokers::ExchangeAdapter>(
    const std::string& broker, const brokers::AdapterConfig& config)>;
// An empty function removes the builder again.
void set_adapter_builder(AdapterBuilder builder);
AdapterBuilder adapter_builder();

// The configuration the engine builds `broker`'s adapter with: the stored keys of "okx" and
// "kraken" (a warning when their key file is missing or unreadable), the OKX site from
// `bcfg`'s "okx_region" ("eea" when absent), and the host from the engine's settings.
brokers::AdapterConfig adapter_config(const std::string& broker, const common::json& bcfg);

// A new adapter for ACTIVE_BROKER through the installed builder; null when none is installed.
std::shared_ptr<brokers::ExchangeAdapter> _build_active_exchange();

// Reads the broker choice, sets ACTIVE_BROKER, builds EXCHANGE (bot/exchange/active_exchange.h),
// clamps LEVERAGE and binds
// the market-data operations to the adapter. Runs once, as the last load step. A broker that
// is unknown or cannot be built is logged as an error and the engine runs on MEXC. Without
// an installed builder the engine runs on its own MEXC operations and EXCHANGE stays empty.
void select_active_exchange();

}  // namespace bot
