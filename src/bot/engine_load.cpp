#include "bot/engine_load.h"

#include <mutex>
#include <vector>

#include "bot/core/credentials.h"
#include "bot/core/data_paths.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/contract_cache.h"
#include "bot/exchange/exchange_select.h"
#include "bot/exchange/mexc_facts.h"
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
  reset_mexc_facts();
  gui_hooks().reset();
  safe_mode_state().reset();
  active_exchange().reset();
  forget_known_pnl_history();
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
  static_cast<DataPaths&>(*e) = data_paths(base);
  fs::create_directories(e->LOG_DIR);

  logger().open(e->LOG_DIR / (common::local_date(common::clock().now()) + ".log"));
  install_crash_hook();

  run_key_startup_sequence();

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
