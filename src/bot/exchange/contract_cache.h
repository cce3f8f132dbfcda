#pragma once
// The contract facts fetched so far (`_contract_cache`) and the symbols the bot may not trade
// until a given time (`_api_blocked_until`). The engine worker, every position monitor, the
// delisting guard and the window read and change both at once, so every step is made under
// the map's own lock and readers get copies.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bot/core/values.h"
#include "common/json.h"

namespace bot {

class ContractCache {
 public:
  // Contract info records by symbol. Only successful lookups are stored.
  std::optional<common::json> find(const std::string& symbol) const;
  void store(const std::string& symbol, const common::json& record);
  void forget(const std::string& symbol);
  std::size_t size() const;
  std::map<std::string, common::json> records() const;

  // Blocks: symbol to epoch seconds before which no trade is opened on it.
  std::map<std::string, double> blocks() const;
  void block(const std::string& symbol, double until);
  // Blocks only a symbol without an entry (expired or not); true when it did.
  bool block_if_absent(const std::string& symbol, double until);

  enum class BlockState { none, blocked, expired };
  // An expired block is removed together with the symbol's record, so the next lookup
  // fetches the facts afresh.
  BlockState check_block(const std::string& symbol, double now);
  // Removes every block whose time has come (and those symbols' records); returns the symbols.
  std::vector<std::string> drop_expired(double now);

  void clear_blocks();
  void clear_records();
  // Both maps empty, as at the engine load.
  void reset();

 private:
  Guarded<std::map<std::string, common::json>> records_;
  Guarded<std::map<std::string, double>> blocks_;
};

// The cache of this process.
ContractCache& contract_cache();

}  // namespace bot
