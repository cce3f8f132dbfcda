#include "appcore/pnl_book.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "appcore/period_stats.h"
#include "appcore/pnl_periods.h"
#include "appcore/wall_time.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"

namespace appcore {

namespace {

namespace fs = std::filesystem;

std::optional<HistoryStamp::File> stamp_of(const fs::path& p) {
  std::error_code e1, e2;
  const auto size = fs::file_size(p, e1);
  const auto mtime = fs::last_write_time(p, e2);
  if (e1 || e2) return std::nullopt;
  return HistoryStamp::File{p.string(), size,
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       mtime.time_since_epoch())
                                                       .count())};
}

// An identity of a record for the appended-history test: its id, else its own text.
std::string identity(const json& rec) {
  if (auto id = bot::pnl_record_id(rec)) return "#" + *id;
  return rec.dump();
}

// The day maps and the sum of the readable records `recs`, added to `s` (whose keys keep the
// order of first appearance).
void add_to_summary(PnlBook& b, const std::vector<const json*>& recs) {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::pair<double, long long>> days;
  for (auto it = b.summary.daily_pnl.begin(); it != b.summary.daily_pnl.end(); ++it) {
    order.push_back(it.key());
    auto n = b.summary.trades_per_day.find(it.key());
    days[it.key()] = {it.value().get<double>(), n != b.summary.trades_per_day.end() ? n->get<long long>() : 0};
  }
  for (const json* rec : recs) {
    const std::string day = record_day(*rec, "closed_at");
    if (day.empty()) continue;
    const double pnl = field_number(*rec, "pnl");
    auto [it, fresh] = days.try_emplace(day, 0.0, 0);
    if (fresh) order.push_back(day);
    it->second.first += pnl;
    it->second.second += 1;
    b.summary.overall += pnl;
  }
  b.summary.daily_pnl = json::object();
  b.summary.trades_per_day = json::object();
  b.daily.clear();
  b.counts.clear();
  for (const auto& d : order) {
    const auto& [pnl, n] = days[d];
    b.summary.daily_pnl[d] = pnl;
    b.summary.trades_per_day[d] = n;
    b.daily[d] = pnl;
    b.counts[d] = n;
  }
}

}  // namespace

static std::shared_ptr<PnlBook> build_book(json raw, bool read, const PnlBookPtr& previous, HistoryStamp stamp);

const json& PnlBook::trades() const {
  static const json kEmpty = json::array();
  auto it = cache.find("trades");
  return it != cache.end() && it->is_array() ? *it : kEmpty;
}

HistoryStamp pnl_history_stamp() {
  HistoryStamp s;
  if (auto f = stamp_of(bot::E().PNL_HISTORY_FILE)) s.files.push_back(std::move(*f));
  for (const auto& p : bot::pnl_archive_files())
    if (auto f = stamp_of(p)) s.files.push_back(std::move(*f));
  return s;
}

bool read_trade_record(json& rec, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (!rec.is_object()) return fail("not an object");
  if (auto at = rec.find("closed_at"); at != rec.end() && !at->is_null()) {
    if (!at->is_string()) return fail("closed_at is not text");
    // A day key every view can place: empty (no day) or a date.
    const std::string& text = at->get_ref<const std::string&>();
    if (!text.empty() && (text.size() < 10 || !day_number(std::string_view(text).substr(0, 10))))
      return fail("closed_at is no date");
  }
  if (auto p = rec.find("pnl"); p != rec.end()) {
    if (p->is_null()) return fail("pnl is empty");
    try {
      const double v = figure_number(*p);
      if (!p->is_number()) *p = v;
    } catch (const std::invalid_argument&) {
      return fail("pnl is not a number");
    }
  }
  return true;
}

PnlBookPtr make_pnl_book(json raw, bool read, const PnlBookPtr& previous) {
  return build_book(std::move(raw), read, previous, {});
}

static std::shared_ptr<PnlBook> build_book(json raw, bool read, const PnlBookPtr& previous, HistoryStamp stamp) {
  auto b = std::make_shared<PnlBook>();
  b->stamp = std::move(stamp);
  b->read = read;
  if (!raw.is_object()) raw = json::object();
  if (auto it = raw.find("trades"); it == raw.end() || !it->is_array()) raw["trades"] = json::array();
  json& trades = raw["trades"];
  b->raw_count = trades.size();
  if (!trades.empty()) {
    b->first_id = identity(trades.front());
    b->last_id = identity(trades.back());
  }
  // The records the previous book read already, when the history only grew behind them.
  size_t known = 0;
  if (previous && previous->read == read && previous->raw_count > 0 && previous->raw_count <= trades.size() &&
      identity(trades.front()) == previous->first_id && identity(trades[previous->raw_count - 1]) == previous->last_id)
    known = previous->raw_count;

  // Read each record once, in place; the unreadable ones go.
  size_t bad = 0;
  std::string first_why;
  json kept = json::array();
  for (size_t i = 0; i < trades.size(); ++i) {
    std::string why;
    if (read_trade_record(trades[i], &why)) {
      kept.push_back(std::move(trades[i]));
    } else {
      ++b->skipped;
      if (i >= known && bad++ == 0) first_why = why;
    }
  }
  trades = std::move(kept);
  if (bad > 0)
    bot::log("⚠️  pnl_history.json: " + std::to_string(bad) + " closed trade record(s) cannot be read (" + first_why +
                 ") and are left out of the figures",
             "warning");
  b->cache = std::move(raw);

  // Day maps and sum: those of the known records are kept, the new records added.
  const json& now = b->trades();
  const size_t kept_known = known > 0 ? known - previous->skipped : 0;
  std::vector<const json*> fresh;
  if (known > 0) b->summary = previous->summary;
  for (size_t i = kept_known; i < now.size(); ++i) fresh.push_back(&now[i]);
  add_to_summary(*b, fresh);
  b->recent = recent_trade_rows(b->cache);
  return b;
}

PnlBookPtr read_pnl_book(const PnlBookPtr& previous) {
  HistoryStamp stamp;
  try {
    stamp = pnl_history_stamp();
    if (previous && previous->read && previous->stamp == stamp) return previous;
    auto r = bot::read_pnl_history();
    const bool ok = (r.status == common::ReadStatus::ok && r.value.is_object()) ||
                    r.status == common::ReadStatus::missing;
    if (!ok) return previous ? previous : make_pnl_book(json::object(), false);
    return build_book(r.status == common::ReadStatus::ok ? std::move(r.value) : json::object(), true, previous,
                      std::move(stamp));
  } catch (...) {
    return previous ? previous : make_pnl_book(json::object(), false);
  }
}

}  // namespace appcore
