#pragma once
// The engine context: every engine setting with its default, the paths of the data
// folder, and the process-wide state objects the engine's parts share. Settings are read
// at each use; the settings apply replaces whole values while other threads read them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bot/core/data_paths.h"
#include "bot/core/values.h"
#include "common/json.h"

namespace bot {

using json = common::json;
namespace fs = std::filesystem;

// Take-profit tier: activation in percent profit on margin, trail in percent pull-back of the peak.
struct TpTier {
  double activation = 0.0;
  double trail = 0.0;
  bool operator==(const TpTier&) const = default;
};

// DCA level: trigger as a multiple of the initial margin, size in percent of the initial margin.
struct DcaLevel {
  double trigger = 0.0;
  double size = 0.0;
  bool operator==(const DcaLevel&) const = default;
};

std::vector<TpTier> default_tp_tiers();
std::vector<DcaLevel> simple_dca_levels(double multiplier, int count);

struct ApiKeyPair {
  std::string key;
  std::string secret;
};

struct ConnectionState {
  bool ok = true;
  std::optional<double> lost_since;  // epoch seconds of the loss
  // Why the last failed request failed: no network at all (no name resolution, no route), or
  // the network works and the exchange does not answer.
  bool no_network = false;
  std::optional<double> last_answer;  // epoch seconds of the latest reply from the exchange
};

class StateManager;
class PaperExchange;

// The paths in the data folder come from the one table (DataPaths, set by the load and
// constant afterwards): no module puts a file name to BASE_DIR itself.
struct Engine : DataPaths {
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Fixed at load.
  Atom<bool> PAPER_MODE{true};
  const std::string version = "6.3.68";
  Value<std::string> BASE_URL;  // MEXC host, HALVO_MEXC_BASE_URL overrides
  // Hosts of the other exchanges' REST APIs, overridable the same way.
  Value<std::string> OKX_BASE_URL;      // HALVO_OKX_BASE_URL
  Value<std::string> OKX_EEA_BASE_URL;  // HALVO_OKX_EEA_BASE_URL
  Value<std::string> KRAKEN_BASE_URL;   // HALVO_KRAKEN_BASE_URL
  std::vector<std::pair<std::string, std::string>> HEADERS_BASE;

  // MEXC keys in effect; always replaced as a pair.
  Value<ApiKeyPair> API_KEYS;

  Value<std::string> ACTIVE_BROKER{std::string("mexc")};
  Atom<int> LEVERAGE{20};
  Atom<double> MARGIN_PCT{0.001};
  Atom<double> MIN_GAIN_24H{80.0};
  Atom<int> MAX_TRADES{10};
  Atom<int> MAX_DCA{10};
  Atom<double> DCA_MULTIPLIER{10.0};
  Atom<bool> USE_ADVANCED_DCA{false};
  Value<std::vector<DcaLevel>> DCA_LEVELS;
  Atom<double> FAILSAFE_TP_PCT{300.0};
  Atom<bool> SAFE_MODE_ENABLED{false};
  Atom<int> SAFE_MODE_LEVEL{1};
  Atom<double> SAFE_MODE_ACT_PCT{25.0};
  Atom<double> SAFE_MODE_DEACT_PCT{40.0};
  Atom<double> SAFE_MODE_DWELL_SEC{150.0};
  Atom<double> SAFE_MODE_L2_PCT{12.0};
  Value<std::string> SAFE_MODE_L2_MODE{std::string("until_safe")};
  Value<std::vector<TpTier>> TP_TIERS;
  Atom<bool> BREAKEVEN_STOP{false};
  Atom<double> BUFFER_PCT{0.5};
  Atom<double> EXPOSURE_CAP_PCT{0.5};
  Atom<double> MAX_FUNDING_RATE{0.1};
  Atom<bool> DELISTING_ENABLED{true};
  Atom<int> MAX_SCANNER_COUNT{10};
  Atom<double> MIN_VOLUME_USDT{0.0};
  Atom<bool> TELEGRAM_ENABLED{false};
  Value<std::string> TELEGRAM_TOKEN;
  Value<std::string> TELEGRAM_CHAT_ID;
  Value<std::string> TELEGRAM_BASE_URL;  // Bot API host, HALVO_TELEGRAM_BASE_URL overrides
  Atom<bool> TG_NOTIFY_START{true};
  Atom<bool> TG_NOTIFY_TRADE_OPEN{true};
  Atom<bool> TG_NOTIFY_TRADE_CLOSE{true};
  Atom<bool> TG_NOTIFY_DCA{true};
  Atom<bool> TG_NOTIFY_TIER{true};
  Atom<bool> TG_NOTIFY_LIQ{true};
  Atom<bool> TG_NOTIFY_ERROR{true};
  Atom<bool> TG_NOTIFY_HOURLY_STATUS{false};
  Atom<bool> TG_NOTIFY_SAFE_MODE{true};
  Atom<int> SCAN_INTERVAL{30};
  Atom<int> MONITOR_INTERVAL{15};
  Atom<int> DELIST_CHECK_INTERVAL{1800};
  Atom<int> DELIST_WINDOW_HOURS{168};
  Atom<int> API_BLOCK_DURATION{3600};
  Atom<int> AUTO_BACKUP_MAX{20};
  Atom<bool> AUTO_TRADE{false};  // the console run accepts every trade proposal

  // The TG_NOTIFY_* flag of that name, or null when there is none.
  const Atom<bool>* notify_flag(std::string_view name) const;

  // REST state. The contract cache and the API blocks live in bot/exchange/contract_cache.h,
  // safe mode's state in bot/trading/safe_mode.h, the active exchange in
  // bot/exchange/active_exchange.h.
  Value<std::shared_ptr<StateManager>> state_manager;
  Guarded<ConnectionState> connection;  // connection_ok and connection_lost_since, changed together

  // The paper exchange's own state (bot/paper/paper_exchange.h), made by the engine load
  // before the engine is installed and never replaced.
  std::shared_ptr<PaperExchange> paper;
};

// The engine of this process. load_engine() (bot/engine_load.h) must have run.
Engine& E();
bool engine_loaded();

// Makes `e` the engine of this process and returns the one it replaces, which the caller
// keeps allocated. Only the engine load calls it.
Engine* install_engine(Engine* e);

// Environment variable override of a host setting, else the default.
std::string host_setting(const char* env_name, const std::string& fallback);

}  // namespace bot
