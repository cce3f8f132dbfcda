/*
 * Holds two maps, contract records and timed trade blocks, each behind its own lock. Operations
 * that touch both finish with the blocks before they open the records, so the two locks are not
 * nested and cannot deadlock, but the pair does not change as one step. When a block expires, the
 * symbol's record goes with it, which makes the next lookup miss.
 */
#include "bot/exchange/contract_cache.h"

namespace bot {

using json = common::json;

std::optional<json> ContractCache::find(const std::string& symbol) const {
  return records_.with([&](const std::map<std::string, json>& c) -> std::optional<json> {
    auto it = c.find(symbol);
    if (it == c.end()) return std::nullopt;
    // Copied while the lock is held; a reference could dangle once another thread erases the
    // record.
    return it->second;
  });
}

void ContractCache::store(const std::string& symbol, const json& record) {
  records_.with([&](std::map<std::string, json>& c) { c[symbol] = record; });
}

void ContractCache::forget(const std::string& symbol) {
  records_.with([&](std::map<std::string, json>& c) { c.erase(symbol); });
}

std::size_t ContractCache::size() const {
  return records_.with([](const std::map<std::string, json>& c) { return c.size(); });
}

std::map<std::string, json> ContractCache::records() const { return records_.copy(); }

std::map<std::string, double> ContractCache::blocks() const { return blocks_.copy(); }

void ContractCache::block(const std::string& symbol, double until) {
  // Overwrites an existing entry, even with an earlier time.
  blocks_.with([&](std::map<std::string, double>& m) { m[symbol] = until; });
}

bool ContractCache::block_if_absent(const std::string& symbol, double until) {
  return blocks_.with([&](std::map<std::string, double>& m) { return m.emplace(symbol, until).second; });
}

ContractCache::BlockState ContractCache::check_block(const std::string& symbol, double now) {
  BlockState state = blocks_.with([&](std::map<std::string, double>& m) {
    auto it = m.find(symbol);
    if (it == m.end()) return BlockState::none;
    // The end time itself is already expired: with until 1000, now 999.5 is blocked and 1000 is
    // not. The entry is erased, so expired is reported once and the next call gives none.
    if (now < it->second) return BlockState::blocked;
    m.erase(it);
    return BlockState::expired;
  });
  if (state == BlockState::expired) forget(symbol);
  return state;
}

std::vector<std::string> ContractCache::drop_expired(double now) {
  std::vector<std::string> expired;
  blocks_.with([&](std::map<std::string, double>& m) {
    for (auto it = m.begin(); it != m.end();) {
      if (it->second <= now) {
        // The key must be copied before the erase destroys it.
        expired.push_back(it->first);
        it = m.erase(it);
      } else {
        ++it;
      }
    }
  });
  if (!expired.empty())
    records_.with([&](std::map<std::string, json>& c) {
      for (const auto& s : expired) c.erase(s);
    });
  return expired;
}

void ContractCache::clear_blocks() { blocks_.replace({}); }

void ContractCache::clear_records() { records_.replace({}); }

void ContractCache::reset() {
  clear_blocks();
  clear_records();
}

ContractCache& contract_cache() {
  // Never destroyed: threads still running at exit may look a contract up.
  static auto* cache = new ContractCache();
  return *cache;
}

}  // namespace bot
