#include "bot/core/exchange_select.h"

#include "bot/core/engine.h"

namespace bot {

common::json _load_broker_config() {
  auto r = common::read_json_file(E().BASE_DIR / "config.json");
  if (r.status != common::ReadStatus::ok || !r.value.is_object()) return common::json::object();
  return r.value;
}

void select_active_exchange() {
  Engine& e = E();
  e._bcfg = _load_broker_config();
  // The adapters arrive with the exchange layer; until then the engine runs on MEXC.
  e.ACTIVE_BROKER = std::string("mexc");
}

}  // namespace bot
