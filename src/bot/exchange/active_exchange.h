#pragma once
// The exchange this process trades on, as chosen at the end of the engine load: the broker
// configuration read then (`_bcfg`), the one adapter object (`EXCHANGE`) and its leverage cap
// (`_brk_max_lev`). Only the choice sets them; readers on any thread get whole values.
#include <memory>

#include "bot/core/values.h"
#include "common/json.h"

namespace brokers {
class ExchangeAdapter;
}

namespace bot {

class ActiveExchange {
 public:
  // The content of "config.json" as read at the load; an empty object when there was none.
  common::json config() const { return config_.get(); }
  // The active adapter; null when the engine runs on its own MEXC operations.
  std::shared_ptr<brokers::ExchangeAdapter> adapter() const { return adapter_.get(); }
  // The adapter's largest leverage, 20 when there is no adapter.
  int max_leverage() const { return max_leverage_.get(); }

  void set_config(common::json config) { config_ = std::move(config); }
  void set_adapter(std::shared_ptr<brokers::ExchangeAdapter> adapter) { adapter_ = std::move(adapter); }
  void set_max_leverage(int cap) { max_leverage_ = cap; }
  // No configuration, no adapter, cap 20, as before the choice.
  void reset();

 private:
  Value<common::json> config_{common::json::object()};
  Value<std::shared_ptr<brokers::ExchangeAdapter>> adapter_;
  Atom<int> max_leverage_{20};
};

// The active exchange of this process.
ActiveExchange& active_exchange();

}  // namespace bot
