/*
 * Gives a new engine its computed start values and holds the process-wide pointer to it. The
 * constructor adds what the member defaults cannot express: hosts from the environment and the two
 * ladders. install_engine() has to publish an engine before the first E(), which throws otherwise.
 */
#include "bot/core/engine.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace bot {

// Runs from 100/50 (activation/trail) through 200/45 to 1000/5. The trail drops 5 per tier, so an
// eleventh tier would have a trail of 0.
std::vector<TpTier> default_tp_tiers() {
  std::vector<TpTier> t;
  for (int i = 0; i < 10; ++i) t.push_back({100.0 * (i + 1), 50.0 - 5.0 * i});
  return t;
}

// Multiplier 10 and count 3 give triggers 10, 20 and 30, each with size 100. A count of zero or
// less gives an empty ladder.
std::vector<DcaLevel> simple_dca_levels(double multiplier, int count) {
  std::vector<DcaLevel> v;
  for (int i = 0; i < count; ++i) v.push_back({multiplier * (i + 1), 100.0});
  return v;
}

std::string host_setting(const char* env_name, const std::string& fallback) {
  const char* v = std::getenv(env_name);
  // A variable that is set but empty counts as unset. Trailing slashes go from the fallback too.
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
  // Member defaults are already in place when this body runs, so the ladder uses those of
  // DCA_MULTIPLIER and MAX_DCA. Changing either later does not rebuild it.
  DCA_LEVELS = simple_dca_levels(DCA_MULTIPLIER, MAX_DCA);
  TP_TIERS = default_tp_tiers();
}

const Atom<bool>* Engine::notify_flag(std::string_view name) const {
  // Member pointers let one static table serve whichever engine is asked. A new flag needs a row
  // here to be found by name.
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

}  // namespace

Engine& E() {
  // Acquire pairs with the exchange in install_engine(): a thread that sees the pointer also sees
  // the engine's constructed state.
  Engine* e = g_engine.load(std::memory_order_acquire);
  if (!e) throw std::logic_error("engine not loaded");
  return *e;
}

bool engine_loaded() { return g_engine.load(std::memory_order_acquire) != nullptr; }

Engine* install_engine(Engine* e) { return g_engine.exchange(e); }

}  // namespace bot
