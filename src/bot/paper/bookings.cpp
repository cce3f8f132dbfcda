#include "bot/paper/bookings.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/core/pnl_writer.h"
#include "bot/paper/account_store.h"
#include "bot/paper/paper_exchange.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "common/numbers.h"

namespace bot {

namespace {

json empty_history() {
  json content = json::object();
  content["trades"] = json::array();
  content["last_sync"] = "";
  content["excluded_order_ids"] = json::array();
  return content;
}

// The history as stored, ready to append to. A lost or damaged file is brought back first
// (from what this process wrote, else from the newest backup): a close never writes a history
// without the records before it. A damaged file is set aside, never overwritten. Writer lock
// held.
json load_history(const fs::path& file) {
  repair_pnl_history_locked();
  auto read = common::read_data_file(file, [](const json& v) -> std::string {
    auto it = v.find("trades");  // end() for anything but an object
    return v.is_object() && it != v.end() && it->is_array() ? "" : "pnl_history.json has no list of trades";
  });
  if (read.value) return std::move(*read.value);
  if (read.stuck) throw std::runtime_error("pnl_history.json is damaged and could not be moved aside; not overwritten");
  if (read.kept_as) log("⚠️  pnl_history.json was damaged; kept as " + read.kept_as->filename().string(), "warning");
  return empty_history();
}

// Order ids already used in the history: the archived records', the recent part's and the
// excluded ones. The archived ids are shared, not copied: a long history costs no copy per close.
struct TakenIds {
  std::shared_ptr<const PnlIdSet> archived = archived_pnl_ids();
  std::set<std::string> other;
  bool count(const std::string& id) const { return other.count(id) || archived->count(id); }
  void insert(std::string id) { other.insert(std::move(id)); }
};

// Writer lock held.
TakenIds taken_ids(const json& content) {
  TakenIds taken;
  for (const auto& item : content["trades"])
    if (item.is_object() && item.contains("order_id") && item["order_id"].is_string())
      taken.insert(item["order_id"].get<std::string>());
  if (auto it = content.find("excluded_order_ids"); it != content.end() && it->is_array())
    for (const auto& id : *it)
      if (id.is_string()) taken.insert(id.get<std::string>());
  return taken;
}

// The ids the history holds now, read under the writer lock; the archived ones alone when
// "pnl_history.json" cannot be read.
TakenIds history_ids() {
  std::lock_guard writer(pnl_history_writer_lock());
  auto read = common::read_json_file(E().PNL_HISTORY_FILE);
  if (read.status == common::ReadStatus::ok && read.value.is_object() && read.value.contains("trades") &&
      read.value["trades"].is_array())
    return taken_ids(read.value);
  return TakenIds{};
}

}  // namespace

// Drops records the history now holds from the account's list. A failed write only leaves
// them there: the next start finds them booked and drops them then.
static void drop_unbooked(const std::set<std::string>& booked) {
  try {
    paper_account().transact([&](PaperBook& book) {
      json& account = book.state();
      auto it = account.find(kUnbookedClosesKey);
      if (it == account.end()) return book.discard();
      json kept = json::array();
      if (it->is_array())
        for (const auto& rec : *it)
          if (!(rec.is_object() && booked.count(rec.value("order_id", "")))) kept.push_back(rec);
      if (it->is_array() && kept.size() == it->size()) return book.discard();
      if (kept.empty())
        account.erase(kUnbookedClosesKey);
      else
        account[kUnbookedClosesKey] = std::move(kept);
    });
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Demo-status bijwerken na boeking mislukt: ") + ex.what(), "warning");
  }
}

// Takes over the records a crash left in the account, once each. Books lock held.
void PaperBooks::adopt_unbooked() {
  json account = paper_account().snapshot();
  auto it = account.find(kUnbookedClosesKey);
  if (it == account.end() || !it->is_array()) return;
  std::set<std::string> known;
  for (const auto& w : waiting_) known.insert(w.value("order_id", ""));
  std::vector<json> found;
  for (const auto& rec : *it)
    if (rec.is_object() && rec.contains("order_id") && rec["order_id"].is_string() &&
        !known.count(rec["order_id"].get<std::string>()))
      found.push_back(rec);
  if (found.empty()) return;
  // Booked before the crash took the program: only the account still lists them.
  const TakenIds booked = history_ids();
  std::set<std::string> done;
  for (auto& rec : found) {
    const std::string id = rec["order_id"].get<std::string>();
    if (booked.count(id))
      done.insert(id);
    else
      waiting_.push_back(std::move(rec));
  }
  if (!done.empty()) drop_unbooked(done);
}

// Writes every waiting record not yet in the history in one replace of the file and returns
// the records written; on a failure (thrown) they all stay waiting. Called with the books lock
// held.
std::vector<json> PaperBooks::write_waiting() {
  if (waiting_.empty()) return {};
  std::vector<json> written;
  std::set<std::string> booked;
  {
    std::lock_guard writer(pnl_history_writer_lock());
    const fs::path file = E().PNL_HISTORY_FILE;
    json content = load_history(file);
    TakenIds taken = taken_ids(content);
    for (const auto& w : waiting_) {
      const std::string id = w.value("order_id", "");
      booked.insert(id);
      if (taken.count(id)) continue;  // booked before a crash, or excluded by the user
      taken.insert(id);
      content["trades"].push_back(w);
      written.push_back(w);
    }
    if (!written.empty()) {
      content["last_sync"] = common::iso_local(common::clock().now());
      if (auto ec = write_pnl_history(std::move(content))) throw std::system_error(ec, "pnl_history.json");
    }
  }
  waiting_.clear();
  drop_unbooked(booked);
  return written;
}

json PaperBooks::prepare(const std::string& symbol, double pnl, const json& account) {
  std::lock_guard books(mu_);
  auto now = common::clock().now();
  // The history de-duplicates by order id: two closes of one symbol within a millisecond
  // must not share one, nor may a close share one with a record booked or excluded before.
  TakenIds taken = history_ids();
  for (const auto& w : waiting_) taken.insert(w.value("order_id", ""));
  if (auto it = account.find(kUnbookedClosesKey); it != account.end() && it->is_array())
    for (const auto& rec : *it)
      if (rec.is_object()) taken.insert(rec.value("order_id", ""));
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::string order_id;
  do {
    order_id = "demo_" + symbol + "_" + std::to_string(ms++);
  } while (taken.count(order_id));
  json record = json::object();
  record["order_id"] = order_id;
  record["symbol"] = symbol;
  record["pnl"] = common::round_to(pnl, 4);
  record["closed_at"] = common::iso_local(now);
  record["source"] = "demo";
  return record;
}

void PaperBooks::book(const json& record) {
  std::lock_guard books(mu_);
  adopt_unbooked();
  const std::string id = record.value("order_id", "");
  const std::size_t earlier =
      std::count_if(waiting_.begin(), waiting_.end(), [&](const json& w) { return w.value("order_id", "") != id; });
  if (earlier == waiting_.size()) waiting_.push_back(record);
  write_waiting();
  if (earlier > 0)
    log("✅ pnl_history.json bijgewerkt met " + std::to_string(earlier) + " eerder niet weggeschreven boeking(en)",
        "info");
}

json PaperBooks::book(const std::string& symbol, double pnl) {
  std::lock_guard books(mu_);
  json record = prepare(symbol, pnl, paper_account().snapshot());
  book(record);
  return record;
}

std::size_t PaperBooks::flush() {
  std::lock_guard books(mu_);
  try {
    // An account whose write failed, or whose file went missing, is written whole first; so
    // is a history lost or damaged meanwhile.
    paper_account().save_unsaved();
    repair_pnl_history();
    adopt_unbooked();
  } catch (...) {
  }
  if (waiting_.empty()) return 0;
  try {
    std::size_t n = waiting_.size();
    write_waiting();
    log("✅ pnl_history.json bijgewerkt met " + std::to_string(n) + " eerder niet weggeschreven boeking(en)", "info");
  } catch (...) {
    // still waiting; the caller decides whether that is worth a line
  }
  return waiting_.size();
}

std::vector<json> PaperBooks::waiting() {
  std::lock_guard books(mu_);
  try {
    adopt_unbooked();
  } catch (...) {
  }
  std::vector<json> out;
  for (const auto& w : waiting_) {
    json r = w;
    r.erase("order_id");
    out.push_back(std::move(r));
  }
  return out;
}

double PaperBooks::waiting_pnl() {
  std::lock_guard books(mu_);
  try {
    adopt_unbooked();
  } catch (...) {
  }
  double sum = 0.0;
  for (const auto& w : waiting_) sum += w.value("pnl", 0.0);
  return sum;
}

void PaperBooks::unload() {
  std::lock_guard books(mu_);
  waiting_.clear();
  forget_known_pnl_history();
}

std::recursive_mutex& paper_books_lock() { return paper_books().lock(); }
json book_demo_close(const std::string& symbol, double pnl) { return paper_books().book(symbol, pnl); }
std::size_t flush_demo_bookings() { return paper_books().flush(); }
std::vector<json> waiting_demo_bookings() { return paper_books().waiting(); }
double waiting_demo_bookings_pnl() { return paper_books().waiting_pnl(); }

}  // namespace bot
