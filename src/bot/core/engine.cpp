#include "bot/core/engine.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "bot/core/credentials.h"
#include "bot/core/exchange_select.h"
#include "bot/core/log.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "platform/paths.h"

namespace bot {

std::vector<TpTier> default_tp_tiers() {
  std::vector<TpTier> t;
  for (int i = 0; i < 10; ++i) t.push_back({100.0 * (i + 1), 50.0 - 5.0 * i});
  return t;
}

std::vector<DcaLevel> simple_dca_levels(double multiplier, int count) {
  std::vector<DcaLevel> v;
  for (int i = 0; i < count; ++i) v.push_back({multiplier * (i + 1), 100.0});
  return v;
}

std::string host_setting(const char* env_name, const std::string& fallback) {
  const char* v = std::getenv(env_name);
  std::string s = (v && *v) ? std::string(v) : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Engine::Engine() {
  HEADERS_BASE = {{"Content-Type", "application/json"},
                  {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"}};
  BASE_URL = host_setting("HALVO_MEXC_BASE_URL", "https://contract.mexc.com");
  OKX_BASE_URL = host_setting("HALVO_OKX_BASE_URL", "https://www.okx.com");
  OKX_EEA_BASE_URL = host_setting("HALVO_OKX_EEA_BASE_URL", "https://eea.okx.com");
  KRAKEN_BASE_URL = host_setting("HALVO_KRAKEN_BASE_URL", "https://futures.kraken.com");
  TELEGRAM_BASE_URL = host_setting("HALVO_TELEGRAM_BASE_URL", "https://api.telegram.org");
  DCA_LEVELS = simple_dca_levels(DCA_MULTIPLIER, MAX_DCA);
  TP_TIERS = default_tp_tiers();
}

const Atom<bool>* Engine::notify_flag(std::string_view name) const {
  static const std::pair<const char*, const Atom<bool> Engine::*> table[] = {
      {"TG_NOTIFY_START", &Engine::TG_NOTIFY_START},
      {"TG_NOTIFY_TRADE_OPEN", &Engine::TG_NOTIFY_TRADE_OPEN},
      {"TG_NOTIFY_TRADE_CLOSE", &Engine::TG_NOTIFY_TRADE_CLOSE},
      {"TG_NOTIFY_DCA", &Engine::TG_NOTIFY_DCA},
      {"TG_NOTIFY_TIER", &Engine::TG_NOTIFY_TIER},
      {"TG_NOTIFY_LIQ", &Engine::TG_NOTIFY_LIQ},
      {"TG_NOTIFY_ERROR", &Engine::TG_NOTIFY_ERROR},
      {"TG_NOTIFY_HOURLY_STATUS", &Engine::TG_NOTIFY_HOURLY_STATUS},
      {"TG_NOTIFY_SAFE_MODE", &Engine::TG_NOTIFY_SAFE_MODE},
  };
  for (auto& [n, m] : table)
    if (name == n) return &(this->*m);
  return nullptr;
}

namespace {

std::atomic<Engine*> g_engine{nullptr};
std::once_flag g_once;

void load_steps(Engine& eng);

// Engines replaced by a reload stay reachable here for the rest of the process.
std::vector<Engine*>& retired() {
  static auto* v = new std::vector<Engine*>();
  return *v;
}

// Steps 4 to 12 of the load, on a new engine object.
Engine* build_engine() {
  auto* e = new Engine();  // settings and state objects with their defaults
  // A replaced engine stays allocated: a late reader must not dangle.
  Engine* prev = g_engine.exchange(e);
  try {
    load_steps(*e);
  } catch (...) {
    g_engine.store(prev);
    retired().push_back(e);
    throw;
  }
  if (prev) retired().push_back(prev);
  return e;
}

void load_steps(Engine& eng) {
  Engine* e = &eng;

  fs::path base = platform::data_folder();
  fs::create_directories(base);  // throws when it cannot be made
  e->BASE_DIR = base;
  e->LOG_DIR = base / "logs";
  e->STATE_FILE = base / "state.json";
  e->BLACKLIST_FILE = base / "blacklist.json";
  e->TELEGRAM_FILE = base / "telegram.json";
  e->CREDENTIALS_FILE = base / "credentials.dat";
  e->MEXC_KEYS_FILE = base / "mexc_keys.json";
  fs::create_directories(e->LOG_DIR);
  e->AUTO_BACKUP_DIR = base / "_auto_backup";

  logger().open(e->LOG_DIR / (common::local_date(common::clock().now()) + ".log"));
  e->CRASH_LOG = base / "crash.log";
  install_crash_hook();

  run_key_startup_sequence();

  e->_DEMO_FILE = base / "demo_state.json";
  e->_DEMO_BACKUP_DIR = base / "demo_backups";

  select_active_exchange();
}

}  // namespace

Engine& E() {
  Engine* e = g_engine.load(std::memory_order_acquire);
  if (!e) throw std::logic_error("engine not loaded");
  return *e;
}

bool engine_loaded() { return g_engine.load(std::memory_order_acquire) != nullptr; }

void load_engine() {
  std::call_once(g_once, [] { build_engine(); });
}

namespace testing {
Engine& reload_engine() {
  std::call_once(g_once, [] {});  // a later load_engine() must not build another
  return *build_engine();
}
}  // namespace testing

}  // namespace bot
