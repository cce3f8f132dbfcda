#include "bot/paper/bookings.h"

#include <chrono>
#include <set>
#include <stdexcept>
#include <system_error>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_writer.h"
#include "bot/paper/paper_exchange.h"
#include "common/clock.h"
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

// The history as stored, ready to append to. A file that cannot be read, or that reads as
// something other than an object with a trades list, is set aside first: never overwrite the
// user's only copy.
json load_history(const fs::path& file) {
  auto read = common::read_json_file(file);
  if (read.status == common::ReadStatus::missing) return empty_history();
  if (read.status == common::ReadStatus::ok && read.value.is_object()) {
    auto it = read.value.find("trades");
    if (it != read.value.end() && it->is_array()) return std::move(read.value);
  }
  auto moved = common::move_aside_corrupt(file);
  if (!moved) throw std::runtime_error("pnl_history.json is damaged and could not be moved aside; not overwritten");
  log("⚠️  pnl_history.json was damaged; kept as " + moved->filename().string(), "warning");
  return empty_history();
}

// Order ids already used in the history: its records' and the excluded ones.
std::set<std::string> taken_ids(const json& content) {
  std::set<std::string> taken;
  for (const auto& item : content["trades"])
    if (item.is_object() && item.contains("order_id") && item["order_id"].is_string())
      taken.insert(item["order_id"].get<std::string>());
  if (auto it = content.find("excluded_order_ids"); it != content.end() && it->is_array())
    for (const auto& id : *it)
      if (id.is_string()) taken.insert(id.get<std::string>());
  return taken;
}

}  // namespace

// Writes every waiting record in one replace of the file and returns them as written; on a
// failure (thrown) they all stay waiting. Called with the books lock held.
std::vector<json> PaperBooks::write_waiting() {
  if (waiting_.empty()) return {};
  std::lock_guard writer(pnl_history_writer_lock());
  const fs::path file = E().BASE_DIR / "pnl_history.json";
  json content = load_history(file);
  std::set<std::string> taken = taken_ids(content);
  std::vector<json> written;
  for (const auto& w : waiting_) {
    // The history de-duplicates by order id: two closes of one symbol within a millisecond
    // must not share one.
    long long ms = w.close_ms;
    std::string order_id;
    do {
      order_id = "demo_" + w.symbol + "_" + std::to_string(ms++);
    } while (taken.count(order_id));
    taken.insert(order_id);
    json record = json::object();
    record["order_id"] = order_id;
    record["symbol"] = w.symbol;
    record["pnl"] = w.pnl;
    record["closed_at"] = w.closed_at;
    record["source"] = "demo";
    content["trades"].push_back(record);
    written.push_back(std::move(record));
  }
  content["last_sync"] = common::iso_local(common::clock().now());

  common::WriteOptions opt;
  opt.temp_prefix = ".pnl-";
  opt.temp_suffix = ".tmp";
  if (auto ec = common::write_json_atomic(file, content, true, opt)) throw std::system_error(ec, "pnl_history.json");
  waiting_.clear();
  return written;
}

json PaperBooks::book(const std::string& symbol, double pnl) {
  std::lock_guard books(mu_);
  auto now = common::clock().now();
  WaitingBooking w;
  w.symbol = symbol;
  w.pnl = common::round_to(pnl, 4);
  w.closed_at = common::iso_local(now);
  w.close_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::size_t earlier = waiting_.size();
  waiting_.push_back(std::move(w));
  std::vector<json> written = write_waiting();
  if (earlier > 0)
    log("✅ pnl_history.json bijgewerkt met " + std::to_string(earlier) + " eerder niet weggeschreven boeking(en)",
        "info");
  return written.back();
}

std::size_t PaperBooks::flush() {
  std::lock_guard books(mu_);
  if (waiting_.empty()) return 0;
  try {
    std::size_t n = write_waiting().size();
    log("✅ pnl_history.json bijgewerkt met " + std::to_string(n) + " eerder niet weggeschreven boeking(en)", "info");
  } catch (...) {
    // still waiting; the caller decides whether that is worth a line
  }
  return waiting_.size();
}

std::vector<json> PaperBooks::waiting() {
  std::lock_guard books(mu_);
  std::vector<json> out;
  for (const auto& w : waiting_)
    out.push_back(json{{"symbol", w.symbol}, {"pnl", w.pnl}, {"closed_at", w.closed_at}, {"source", "demo"}});
  return out;
}

double PaperBooks::waiting_pnl() {
  std::lock_guard books(mu_);
  double sum = 0.0;
  for (const auto& w : waiting_) sum += w.pnl;
  return sum;
}

std::recursive_mutex& paper_books_lock() { return paper_books().lock(); }
json book_demo_close(const std::string& symbol, double pnl) { return paper_books().book(symbol, pnl); }
std::size_t flush_demo_bookings() { return paper_books().flush(); }
std::vector<json> waiting_demo_bookings() { return paper_books().waiting(); }
double waiting_demo_bookings_pnl() { return paper_books().waiting_pnl(); }

}  // namespace bot
