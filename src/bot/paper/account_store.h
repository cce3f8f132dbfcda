#pragma once
// The paper account: one master copy in memory, written through to "demo_state.json" with an
// atomic replace, rolling copies in "demo_backups", self-repair of a damaged file at the first
// load. A read-modify-write holds E()._DEMO_LOCK from _demo_load to _demo_store.
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/json.h"

namespace bot {

using json = common::json;

inline constexpr double kDemoStartBalance = 1000.0;

// Error of the assertion kind: a paper-account operation called outside paper mode.
class PaperModeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
// Throws PaperModeError(message) unless PAPER_MODE is on.
void require_paper_mode(const char* message);

// Tolerant reading of an account field: a missing, null, zero, false or empty value reads
// as `fallback`; numeric text is converted; any other value throws std::invalid_argument.
double demo_number(const json& obj, std::string_view key, double fallback);
// The stored balance: 1000.0 when missing or null; a stored 0 stays 0.
double demo_balance(const json& state);

// Whether an entry of the account's trades is an open short: null and empty entries ({}, [])
// are none; anything else is a trade, readable or damaged.
bool is_open_demo_trade(const json& entry);

// {"balance": 1000.0, "trades": {}}, a new object on each call.
json _demo_default_state();
// A private copy of the master copy; the first call of the process reads (and repairs) the
// file and writes it back.
json _demo_load();
// Makes a copy of `data` the master copy and writes it; a failed write is logged, not thrown.
void _demo_store(const json& data);
// Replaces the account by the newest valid backup; false when there is none.
bool _demo_restore_from_backup();

// Steps of the above, callable with _DEMO_LOCK held.
json _demo_read_disk();
void _demo_persist(const json& data);  // throws on failure
void _demo_backup(const json& data) noexcept;
std::optional<json> _demo_latest_backup();

}  // namespace bot
