/*
 * Keeps a list of symbols in a JSON file that is itself the state: no copy is held between calls.
 * Loading parses it into a set and falls back to an empty one on trouble. Both ways of adding take
 * the mutex, read, insert and rewrite the whole list. They part ways on a damaged file: one moves
 * it aside and starts a new list, the other refuses and reports why.
 */
#include "bot/exchange/blacklist.h"

#include <filesystem>
#include <stdexcept>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "common/data_file.h"
#include "common/json.h"

namespace bot {

namespace {

// Tells an empty list from an unreadable file. Both carry no symbols, but a writer must not
// replace the second as if it held nothing.
struct Loaded {
  std::set<std::string> symbols;
  bool damaged = false;  // the file exists but is not a blacklist this code can read
};

// Reads the file; a damaged one gives the load warning and an empty set.
Loaded read_blacklist() {
  Loaded out;
  const fs::path path = E().BLACKLIST_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) return out;

  std::string error;
  auto r = common::read_json_file(path);
  if (r.status == common::ReadStatus::missing) return out;  // removed in between
  if (r.status != common::ReadStatus::ok) {
    error = r.error;
  } else if (!r.value.is_object()) {
    error = "top level of blacklist.json is not an object";
  } else if (auto it = r.value.find("symbols"); it != r.value.end()) {
    // An object without a "symbols" key does not reach this check and counts as an empty,
    // undamaged list.
    if (!it->is_array()) {
      error = "\"symbols\" in blacklist.json is not a list";
    } else {
      for (const auto& s : *it) {
        if (!s.is_string()) {
          error = "\"symbols\" in blacklist.json holds a value that is not a text";
          break;
        }
        out.symbols.insert(s.get<std::string>());
      }
    }
  }
  if (!error.empty()) {
    // Entries read before the bad one go too: ["A", 5] gives an empty set marked damaged, not a
    // list holding just A.
    out.symbols.clear();
    out.damaged = true;
    log("⚠️  Failed to load blacklist: " + error, "warning");
  }
  return out;
}

}  // namespace

std::recursive_mutex& blacklist_mutex() {
  static std::recursive_mutex m;
  return m;
}

std::set<std::string> load_blacklist() {
  try {
    return read_blacklist().symbols;
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Failed to load blacklist: ") + ex.what(), "warning");
  } catch (...) {
    log("⚠️  Failed to load blacklist: unknown error", "warning");
  }
  return {};
}

namespace {

// Writes `symbols` as the whole list. A damaged file is moved aside first. Throws on failure.
void write_blacklist(const std::set<std::string>& symbols, bool damaged) {
  // The caller must hold blacklist_mutex() since before its read, or an entry added in between is
  // lost when the whole list is replaced.
  Engine& e = E();
  std::error_code ec;
  fs::create_directories(e.BASE_DIR, ec);
  if (ec) throw std::runtime_error(ec.message());

  // The user's only copy of a damaged list is kept, never overwritten.
  if (damaged) {
    auto aside = common::set_aside_damaged(e.BLACKLIST_FILE);
    // Throwing before the write leaves the damaged file where it is.
    if (aside.stuck) throw std::runtime_error("the unreadable blacklist.json could not be moved aside");
    if (aside.kept_as) log("⚠️  Unreadable blacklist.json kept as " + aside.kept_as->filename().string(), "warning");
  }

  json doc = json::object();
  doc["symbols"] = json::array();
  for (const auto& s : symbols) doc["symbols"].push_back(s);  // std::set: sorted by character code
  ec = common::write_json_atomic(e.BLACKLIST_FILE, doc, /*ascii=*/true);
  if (ec) throw std::runtime_error(ec.message());
}

}  // namespace

void add_to_blacklist(const std::string& symbol) {
  try {
    std::lock_guard lk(blacklist_mutex());
    Loaded cur = read_blacklist();
    cur.symbols.insert(symbol);
    write_blacklist(cur.symbols, cur.damaged);
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Failed to save blacklist: ") + ex.what(), "warning");
    return;
  } catch (...) {
    log("⚠️  Failed to save blacklist: unknown error", "warning");
    return;
  }
  log("[" + symbol + "] 🚫 Added to blacklist", "info");
}

std::string add_to_blacklist_checked(const std::string& symbol) {
  try {
    std::lock_guard lk(blacklist_mutex());
    Loaded cur = read_blacklist();
    // The set is empty here, so going on to write_blacklist with damaged as false would replace
    // the user's file without moving it aside.
    if (cur.damaged) return "blacklist.json cannot be read; it was left unchanged";
    cur.symbols.insert(symbol);
    write_blacklist(cur.symbols, false);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
  log("[" + symbol + "] 🚫 Added to blacklist", "info");
  return {};
}

}  // namespace bot
