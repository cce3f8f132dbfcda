#pragma once
// The store of open trades: one record per symbol in "state.json", written through after
// every change. Every store of the same file in this process shares one document and one
// lock, so an old worker's monitors and a new worker's never overwrite each other.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "common/json.h"

namespace bot {

class StateManager {
 public:
  using json = common::json;

  // Attaches to the live document of STATE_FILE, or loads it from disk when no store of
  // that file is alive.
  StateManager();
  ~StateManager();
  StateManager(const StateManager&) = delete;
  StateManager& operator=(const StateManager&) = delete;

  // A copy of the "trades" map (symbol -> record); changes to it never reach the store.
  json get_trades() const;
  // A copy of the symbol's record; an empty object when there is none.
  json get_trade(const std::string& symbol) const;
  // Creates or merges the record (given keys replace, new keys go last), stamps
  // `updated_at`, saves. `fields` is an object or null (std::invalid_argument otherwise).
  void upsert_trade(const std::string& symbol, const json& fields = json::object());
  // Like upsert_trade, but only for a record that exists: never creates one. Returns false
  // (and saves nothing) when the symbol has no record.
  bool update_existing_trade(const std::string& symbol, const json& fields);
  // Drops the record when there is one; saves in every case.
  void remove_trade(const std::string& symbol);
  // Sum of `total_margin` over all records, as stored.
  double get_total_margin() const;
  // Recomputes `vwap_entry` for a step of added_vol contracts at added_price, stores it
  // rounded to 8 decimals, saves and returns it. Throws std::runtime_error when the
  // symbol has no record or the total volume is zero; nothing changes then.
  double update_vwap(const std::string& symbol, double added_vol, double added_price);
  // Runs `change` on the whole stored document under the store's lock, then saves when
  // `save` is true. An exception from `change` reaches the caller and nothing is saved.
  void edit_document(const std::function<void(json& doc)>& change, bool save);
  // True for the first caller in each `interval` seconds of this store, which is stamped
  // with `now`; the test and the stamp are one step.
  bool claim_verification(double now, double interval);

  // The file this store writes.
  const std::filesystem::path& file() const;

  // Makes `doc` the content of `file` in one rename (no "state.bak" step, one try). When a
  // store of that file is alive the write happens under its lock and, once on disk, `doc`
  // becomes its document, so no later save of that store can bring the old trades back.
  // Returns the error of the write; memory is untouched when it fails.
  static std::error_code replace_document(const std::filesystem::path& file, const json& doc);

 private:
  struct Shared;

  // The shared part of `file`: the live one when a store of it exists, else freshly loaded.
  static std::shared_ptr<Shared> attach(const std::filesystem::path& file);
  // The document of the first usable file of `file`, "state.bak" and "state.bak2". Trade
  // records that are no map are reported by symbol and left out. `main_damaged` tells that
  // `file` exists but could not be used whole: the first save sets it aside instead of
  // overwriting it.
  static json _load_from_disk(const std::filesystem::path& file, bool& main_damaged);
  // Writes the document; the caller holds _lock. Failures become one warning line.
  void _save_to_disk();

  std::shared_ptr<Shared> shared_;  // declared first: the two views below point into it
  // Views into the shared part: the lock every operation holds and the document it guards.
  std::mutex& _lock;
  json& _state;
  // Epoch seconds of the start of the latest reconciliation run of this store.
  std::atomic<double> _last_verified{0.0};
};

}  // namespace bot
