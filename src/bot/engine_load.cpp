#include "bot/engine_load.h"

#include <mutex>
#include <vector>

#include "bot/core/credentials.h"
#include "bot/core/data_paths.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/contract_cache.h"
#include "bot/exchange/exchange_select.h"
#include "bot/exchange/scan.h"
#include "bot/paper/paper_exchange.h"
#include "bot/trading/confirmation.h"
#include "bot/trading/safe_mode.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "platform/paths.h"

namespace bot {

namespace {

std::once_flag g_once;

void load_steps(Engine& eng);

// The modules' own state starts empty with every engine: a reload in a test starts afresh.
void reset_module_state() {
  contract_cache().reset();
  reset_ticker_fields_logged();
  gui_hooks().reset();
  safe_mode_state().reset();
  active_exchange().reset();
}

// Engines replaced by a reload stay reachable here for the rest of the process.
std::vector<Engine*>& retired() {
  static auto* v = new std::vector<Engine*>();
  return *v;
}

// Steps 4 to 12 of the load, on a new engine object.
Engine* build_engine() {
  auto* e = new Engine();  // settings and state objects with their defaults
  attach_paper_exchange(*e);
  // A replaced engine stays allocated: a late reader must not dangle.
  Engine* prev = install_engine(e);
  try {
    load_steps(*e);
  } catch (...) {
    install_engine(prev);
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
  const DataPaths paths = data_paths(base);
  e->BASE_DIR = paths.BASE_DIR;
  e->LOG_DIR = paths.LOG_DIR;
  e->STATE_FILE = paths.STATE_FILE;
  e->BLACKLIST_FILE = paths.BLACKLIST_FILE;
  e->TELEGRAM_FILE = paths.TELEGRAM_FILE;
  e->CREDENTIALS_FILE = paths.CREDENTIALS_FILE;
  e->MEXC_KEYS_FILE = paths.MEXC_KEYS_FILE;
  e->CONFIG_FILE = paths.CONFIG_FILE;
  e->PNL_HISTORY_FILE = paths.PNL_HISTORY_FILE;
  e->EQUITY_HISTORY_FILE = paths.EQUITY_HISTORY_FILE;
  e->CASH_FLOW_FILE = paths.CASH_FLOW_FILE;
  e->TIER_HISTORY_FILE = paths.TIER_HISTORY_FILE;
  fs::create_directories(e->LOG_DIR);
  e->AUTO_BACKUP_DIR = paths.AUTO_BACKUP_DIR;

  logger().open(e->LOG_DIR / (common::local_date(common::clock().now()) + ".log"));
  e->CRASH_LOG = paths.CRASH_LOG;
  install_crash_hook();

  run_key_startup_sequence();

  e->DEMO_FILE = paths.DEMO_FILE;
  e->DEMO_BACKUP_DIR = paths.DEMO_BACKUP_DIR;

  reset_module_state();
  select_active_exchange();
}

}  // namespace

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
