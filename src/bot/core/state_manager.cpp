/*
 * Keeps the open-trade document in memory and writes it out whole when it changes. Stores built
 * for the same file attach to one shared part, found through a registry of weak pointers, so they
 * work on the same document under the same lock. An operation takes that lock, changes the
 * document and saves before letting go, so saves reach the disk in the order of the changes.
 * Loading falls back from the main file to its backups, and a damaged main file is set aside
 * before the first save replaces it.
 */
#include "bot/core/state_manager.h"

#include <map>
#include <stdexcept>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "common/numbers.h"

namespace bot {

namespace fs = std::filesystem;
using common::json;

// Lives as long as some store of its file does. Once it is registered, `lock` guards `state` and
// `main_damaged`; `file` no longer changes, so it can be read without the lock.
struct StateManager::Shared {
  fs::path file;
  std::mutex lock;
  json state;
  // The user's "state.json" could not be used whole: keep it before anything replaces it.
  bool main_damaged = false;

  // canonical path of the file -> its live shared part
  static std::mutex& registry_mu() {
    // Never deleted, so it stays usable while static objects are destroyed at exit.
    static auto* m = new std::mutex();
    return *m;
  }
  static std::map<std::string, std::weak_ptr<Shared>>& registry() {
    static auto* r = new std::map<std::string, std::weak_ptr<Shared>>();
    return *r;
  }
};

namespace {

// Two spellings of one path must give one key, or two stores would hold separate documents for the
// same file. weakly_canonical also takes a path that does not exist yet.
std::string registry_key(const fs::path& file) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(file, ec);
  if (ec) p = fs::absolute(file, ec).lexically_normal();
  return p.string();
}

// Swaps the extension instead of adding one: "state.json" with ".bak" gives "state.bak".
fs::path sibling_with_extension(const fs::path& file, const char* ext) {
  fs::path p = file;
  p.replace_extension(ext);
  return p;
}

bool has_open_trades(const json& doc) {
  auto it = doc.find("trades");
  return it != doc.end() && it->is_object() && !it->empty();
}

// Temp file beside `file`, then (optionally) the previous file kept as "state.bak", then
// the rename over `file`, retried while the file system refuses it.
std::error_code write_state_file(const fs::path& file, const json& doc, std::string_view temp_prefix, int tries,
                                 bool keep_backup) {
  common::WriteOptions opt;
  // Unique per write, so no two writers of this process ever share a temp file.
  opt.temp_prefix = std::string(temp_prefix);
  // Virus scanners and indexers hold the file for a moment; wait it out.
  opt.rename_tries = tries;
  // Saving a document without trades leaves the old backup alone. With A and B on disk, removing A
  // copies both to "state.bak"; removing B then copies nothing, so the backup still holds A and B.
  if (keep_backup && has_open_trades(doc)) {
    // Capturing `file` by reference is fine only because `opt` does not outlive this call.
    opt.before_rename = [&file]() -> std::error_code {
      // A copy, not a rename: "state.json" never goes missing, even when the rename fails.
      // A failed copy does not stop the save.
      std::error_code ec;
      if (fs::exists(file, ec))
        fs::copy_file(file, sibling_with_extension(file, ".bak"), fs::copy_options::overwrite_existing, ec);
      return {};
    };
  }
  return common::write_json_atomic(file, doc, true, opt);
}

json& trades_of(json& doc) {
  auto it = doc.find("trades");
  if (it == doc.end() || !it->is_object()) {
    doc["trades"] = json::object();
    return doc["trades"];
  }
  return *it;
}

// The pointer leads into `doc` and holds only until the document changes. The record found need
// not be a map, as edit_document() can store anything, so callers check.
const json* find_record(const json& doc, const std::string& symbol) {
  auto t = doc.find("trades");
  if (t == doc.end() || !t->is_object()) return nullptr;
  auto r = t->find(symbol);
  return r == t->end() ? nullptr : &*r;
}

// Expects a value that is not a map; one would be called "a number".
std::string kind_of(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_array()) return "a list";
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "true/false";
  return "a number";
}

// Removes the trade records that are no map, each reported by its symbol: no operation can
// use them, and a position they stood for is adopted afresh by the crash recovery. True when
// one was removed.
bool drop_unreadable_records(json& doc, const std::string& file_name) {
  auto it = doc.find("trades");
  if (it == doc.end() || !it->is_object()) return false;
  // Symbols are collected first, because erasing inside the loop would upset its iterator.
  std::vector<std::string> bad;
  for (auto rec = it->begin(); rec != it->end(); ++rec)
    if (!rec->is_object()) bad.push_back(rec.key());
  for (const auto& symbol : bad) {
    log("[" + symbol + "] ⚠️  Unreadable trade record in " + file_name + " (" + kind_of((*it)[symbol]) +
            ") — left out",
        "warning");
    it->erase(symbol);
  }
  return !bad.empty();
}

// A number stored as text counts as missing: "12.5" gives the fallback.
double number_or(const json& rec, const char* key, double fallback) {
  if (!rec.is_object()) return fallback;
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

}  // namespace

std::shared_ptr<StateManager::Shared> StateManager::attach(const fs::path& file) {
  std::string key = registry_key(file);
  std::lock_guard reg(Shared::registry_mu());
  auto& map = Shared::registry();
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.expired()) {
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  auto it = map.find(key);
  if (it != map.end()) {
    // lock() can still come back empty after the sweep above, since a store lets go of its part
    // without taking the registry lock.
    if (auto live = it->second.lock()) return live;
  }
  auto shared = std::make_shared<Shared>();
  shared->file = file;
  // Loaded under the registry lock: a second store built meanwhile attaches to this one.
  shared->state = _load_from_disk(file, shared->main_damaged);
  // Registered only after loading, so a load that throws leaves no half-built entry behind.
  map[key] = shared;
  return shared;
}

// STATE_FILE is read once, here; changing the setting later does not move an existing store to
// another file.
StateManager::StateManager() : shared_(attach(E().STATE_FILE)), _lock(shared_->lock), _state(shared_->state) {}

StateManager::~StateManager() = default;

const fs::path& StateManager::file() const { return shared_->file; }

json StateManager::_load_from_disk(const fs::path& file, bool& main_damaged) {
  const fs::path candidates[] = {file, sibling_with_extension(file, ".bak"), sibling_with_extension(file, ".bak2")};
  bool found = false;
  main_damaged = false;
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    found = true;
    std::string name = path.filename().string();
    std::string error;
    json doc;
    auto read = common::read_text_file(path);
    const std::string& text = read.text;
    if (read.status != common::ReadStatus::ok) {
      error = "cannot read the file";
    } else if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      error = "unexpected UTF-8 byte-order mark";
    } else {
      try {
        doc = common::parse_json_or_throw(text);
        if (!doc.is_object()) {
          // A null "trades" is accepted: readers treat it as empty and trades_of() turns it into a
          // map.
          error = "top level is not a JSON object";
        } else if (doc.contains("trades") && !doc["trades"].is_object() && !doc["trades"].is_null()) {
          // No save of ours writes this; the operations need a map there.
          error = "\"trades\" is not a map";
        }
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (!error.empty()) {
      log("⚠️  Failed to load state (" + name + "): " + error, "warning");
      // Only the main file's damage is remembered, because saves replace that file.
      if (path == file) main_damaged = true;
      continue;
    }
    if (path != file) log("⚠️  Main state corrupt — restored from " + name, "warning");
    // The call stands first so that bad records are dropped from a backup too. For the main file,
    // the flag makes the first save keep the original, which still holds the dropped records.
    if (drop_unreadable_records(doc, name) && path == file) main_damaged = true;
    size_t count = has_open_trades(doc) ? doc["trades"].size() : 0;
    log("✅ State loaded: " + std::to_string(count) + " open trade(s)", "info");
    return doc;
  }
  if (found) {
    log("⚠️  State files found but all unreadable — starting empty", "warning");
  } else {
    log("ℹ️  No state file found yet (new installation) — starting empty", "info");
  }
  return json{{"trades", json::object()}};
}

// A failed save does not undo the change in memory. The document is written whole, so the next
// save that succeeds carries the missed changes as well.
void StateManager::_save_to_disk() {
  try {
    if (shared_->main_damaged) {
      // Never overwrite the user's only copy of a damaged file: set it aside first.
      auto aside = common::set_aside_damaged(shared_->file);
      if (aside.stuck) {
        log("⚠️  Failed to save state: " + shared_->file.filename().string() +
                " is damaged and could not be set aside",
            "warning");
        // The flag stays set, so the next save tries again to set the file aside.
        return;
      }
      if (aside.kept_as)
        log("⚠️  " + shared_->file.filename().string() + " was damaged; kept as " + aside.kept_as->filename().string(),
            "warning");
      shared_->main_damaged = false;
    }
    // Up to five rename tries run with the store lock held, so other operations on this document
    // wait meanwhile.
    std::error_code ec = write_state_file(shared_->file, _state, ".state.", 5, true);
    if (ec) log("⚠️  Failed to save state: " + ec.message(), "warning");
  } catch (const std::exception& e) {
    log(std::string("⚠️  Failed to save state: ") + e.what(), "warning");
  }
}

// The mutex is not recursive: calling another locking method of a store of this file from `change`
// would deadlock. If `change` throws, whatever it had already altered stays in memory.
void StateManager::edit_document(const std::function<void(json& doc)>& change, bool save) {
  std::lock_guard lk(_lock);
  change(_state);
  if (save) _save_to_disk();
}

bool StateManager::claim_verification(double now, double interval) {
  double last = _last_verified.load();
  // A failed exchange loads the current stamp into `last`, and the test runs again. With interval
  // 60 and stamp 1000, two callers at 1060 both pass the test; one wins, and the other then sees
  // 1060 and gets false.
  do {
    if (now - last < interval) return false;
  } while (!_last_verified.compare_exchange_weak(last, now));
  return true;
}

json StateManager::get_trades() const {
  std::lock_guard lk(_lock);
  auto it = _state.find("trades");
  if (it == _state.end() || !it->is_object()) return json::object();
  return *it;
}

json StateManager::get_trade(const std::string& symbol) const {
  std::lock_guard lk(_lock);
  const json* rec = find_record(_state, symbol);
  return rec ? *rec : json::object();
}

void StateManager::upsert_trade(const std::string& symbol, const json& fields) {
  // `{}` arrives as null: no fields.
  if (!fields.is_object() && !fields.is_null()) throw std::invalid_argument("upsert_trade: fields must be an object");
  std::lock_guard lk(_lock);
  json& trades = trades_of(_state);
  json& rec = trades[symbol];
  // A new symbol starts as null, and a record that is no map is replaced here. The merge below is
  // shallow: a nested map in `fields` replaces the old one whole.
  if (!rec.is_object()) rec = json::object();
  if (fields.is_object())
    for (auto it = fields.begin(); it != fields.end(); ++it) rec[it.key()] = it.value();
  // Stamped after the merge, so an `updated_at` among the given fields does not survive.
  rec["updated_at"] = common::iso_local(common::clock().now());
  _save_to_disk();
}

bool StateManager::update_existing_trade(const std::string& symbol, const json& fields) {
  if (!fields.is_object() && !fields.is_null())
    throw std::invalid_argument("update_existing_trade: fields must be an object");
  std::lock_guard lk(_lock);
  auto t = _state.find("trades");
  if (t == _state.end() || !t->is_object()) return false;
  auto r = t->find(symbol);
  // A record that is no map counts as absent here, whereas upsert_trade() would replace it.
  if (r == t->end() || !r->is_object()) return false;
  if (fields.is_object())
    for (auto it = fields.begin(); it != fields.end(); ++it) (*r)[it.key()] = it.value();
  (*r)["updated_at"] = common::iso_local(common::clock().now());
  _save_to_disk();
  return true;
}

void StateManager::remove_trade(const std::string& symbol) {
  std::lock_guard lk(_lock);
  auto it = _state.find("trades");
  if (it != _state.end() && it->is_object()) it->erase(symbol);
  // Also writes out anything edit_document() changed earlier without saving.
  _save_to_disk();
}

double StateManager::get_total_margin() const {
  std::lock_guard lk(_lock);
  double sum = 0.0;
  auto it = _state.find("trades");
  if (it == _state.end() || !it->is_object()) return sum;
  // A record without a numeric `total_margin` adds nothing.
  for (const auto& rec : *it) sum += number_or(rec, "total_margin", 0.0);
  return sum;
}

// Averages by volume: 2 contracts at 100 plus 1 at 130 give (200 + 130) / 3 = 110. `total_vol` is
// read but not updated, so it must not include the added step yet.
double StateManager::update_vwap(const std::string& symbol, double added_vol, double added_price) {
  std::lock_guard lk(_lock);
  const json* found = find_record(_state, symbol);
  const json rec = found ? *found : json::object();
  double old_vwap = number_or(rec, "vwap_entry", added_price);
  // Without a stored volume the old price weighs as much as the step: 100 and 130 give 115.
  double old_vol = number_or(rec, "total_vol", added_vol);
  double total = old_vol + added_vol;
  if (total == 0.0) throw std::runtime_error("update_vwap: total volume of " + symbol + " is zero");
  double vwap = common::round_to((old_vwap * old_vol + added_price * added_vol) / total, 8);
  // Both checks come before the write, because trades_of() and the index below would otherwise
  // create a record.
  if (!found || !found->is_object()) throw std::runtime_error("update_vwap: no trade record for " + symbol);
  trades_of(_state)[symbol]["vwap_entry"] = vwap;
  _save_to_disk();
  return vwap;
}

std::error_code StateManager::replace_document(const fs::path& file, const json& doc) {
  if (!doc.is_object()) return std::make_error_code(std::errc::invalid_argument);
  // The registry lock keeps a store from being built (and reading the old file) halfway.
  std::lock_guard reg(Shared::registry_mu());
  std::shared_ptr<Shared> live;
  auto& map = Shared::registry();
  if (auto it = map.find(registry_key(file)); it != map.end()) live = it->second.lock();
  // With no store alive only the file changes, and the next attach() loads it.
  if (!live) return write_state_file(file, doc, ".state.restore.", 1, false);
  // Lock order is registry first, then store. Code holding a store lock must not build a store or
  // call this function, or the two could deadlock.
  std::lock_guard lk(live->lock);
  std::error_code ec = write_state_file(live->file, doc, ".state.restore.", 1, false);
  if (!ec) {
    // Assigned in place, so the references that living stores hold to the document stay valid.
    live->state = doc;
    live->main_damaged = false;  // the file is now the restored one
  }
  return ec;
}

}  // namespace bot
