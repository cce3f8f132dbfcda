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

// Builds a book from the recent part `raw` and an archive part: `fresh` records to read, or
// those `shared` already read (the previous book's, while no archive file changed).
struct PnlBookBuilder {
  static std::shared_ptr<PnlBook> build(std::optional<json> fresh, const PnlBookPtr& shared, json raw, bool read,
                                        const PnlBookPtr& previous, HistoryStamp stamp) {
    auto b = std::make_shared<PnlBook>();
    b->stamp = std::move(stamp);
    b->read = read;
    if (!raw.is_object()) raw = json::object();
    if (auto it = raw.find("trades"); it == raw.end() || !it->is_array()) raw["trades"] = json::array();
    json& trades = raw["trades"];
    if (fresh && !fresh->is_array()) fresh.reset();
    const size_t arch_n = shared ? shared->archived_raw : fresh ? fresh->size() : 0;
    b->archived_raw = arch_n;
    b->raw_count = arch_n + trades.size();

    // The identity of raw record `i` of the whole history; nullopt for one of a shared archive
    // other than its first and last (not kept).
    auto identity_at = [&](size_t i) -> std::optional<std::string> {
      if (i >= arch_n) return identity(trades[i - arch_n]);
      if (!shared) return identity((*fresh)[i]);
      if (i == 0) return shared->archived_first_id;
      if (i + 1 == arch_n) return shared->archived_last_id;
      return std::nullopt;
    };
    if (arch_n > 0) {
      b->archived_first_id = *identity_at(0);
      b->archived_last_id = *identity_at(arch_n - 1);
    }
    if (b->raw_count > 0) {
      b->first_id = *identity_at(0);
      b->last_id = *identity_at(b->raw_count - 1);
    }
    // The records the previous book read already, when the history only grew behind them.
    size_t known = 0;
    if (previous && previous->read == read && previous->raw_count > 0 && previous->raw_count <= b->raw_count &&
        identity_at(0) == previous->first_id && identity_at(previous->raw_count - 1) == previous->last_id)
      known = previous->raw_count;

    // Read each record once, in place; the unreadable ones go.
    size_t bad = 0;
    std::string first_why;
    auto read_all = [&](json& list, size_t offset, size_t& skipped) {
      json kept = json::array();
      kept.get_ref<json::array_t&>().reserve(list.size());
      for (size_t i = 0; i < list.size(); ++i) {
        std::string why;
        if (read_trade_record(list[i], &why)) {
          kept.push_back(std::move(list[i]));
        } else {
          ++skipped;
          if (offset + i >= known && bad++ == 0) first_why = why;
        }
      }
      list = std::move(kept);
    };
    if (shared) {
      b->archived = shared->archived;
      b->archived_skipped = shared->archived_skipped;
    } else if (fresh && !fresh->empty()) {
      read_all(*fresh, 0, b->archived_skipped);
      b->archived = std::make_shared<const json>(std::move(*fresh));
    }
    size_t recent_skipped = 0;
    read_all(trades, arch_n, recent_skipped);
    b->skipped = b->archived_skipped + recent_skipped;
    if (bad > 0)
      bot::log("⚠️  pnl_history.json: " + std::to_string(bad) + " closed trade record(s) cannot be read (" +
                   first_why + ") and are left out of the figures",
               "warning");
    b->cache = std::move(raw);
    const json& recent = b->cache["trades"];
    b->records.reserve((b->archived ? b->archived->size() : 0) + recent.size());
    if (b->archived)
      for (const json& rec : *b->archived) b->records.add(rec);
    for (const json& rec : recent) b->records.add(rec);

    // Day maps and sum: those of the known records are kept, the new records added.
    const size_t kept_known = known > 0 ? known - previous->skipped : 0;
    std::vector<const json*> added;
    if (known > 0) b->summary = previous->summary;
    for (size_t i = kept_known; i < b->records.size(); ++i) added.push_back(&b->records[i]);
    add_to_summary(*b, added);
    b->recent = recent_trade_rows_of(b->records);
    return b;
  }
};

namespace {

// Whether two stamps differ at most in the recent file.
bool same_archive(const HistoryStamp& a, const HistoryStamp& b) {
  const std::string recent = bot::E().PNL_HISTORY_FILE.string();
  auto archive = [&](const HistoryStamp& s) {
    std::vector<HistoryStamp::File> out;
    for (const auto& f : s.files)
      if (f.path != recent) out.push_back(f);
    return out;
  };
  return archive(a) == archive(b);
}

bool usable(const common::JsonRead& r) {
  return (r.status == common::ReadStatus::ok && r.value.is_object()) || r.status == common::ReadStatus::missing;
}

}  // namespace

json PnlBook::whole_cache() const {
  json out = cache;
  if (archived) {
    json all = *archived;
    if (auto it = cache.find("trades"); it != cache.end() && it->is_array())
      for (const json& rec : *it) all.push_back(rec);
    out["trades"] = std::move(all);
  }
  return out;
}

PnlBookPtr make_pnl_book(json raw, bool read, const PnlBookPtr& previous) {
  return PnlBookBuilder::build(std::nullopt, nullptr, std::move(raw), read, previous, {});
}

PnlBookPtr read_pnl_book(const PnlBookPtr& previous) {
  HistoryStamp stamp;
  try {
    stamp = pnl_history_stamp();
    if (previous && previous->read && previous->stamp == stamp) return previous;
    // Only the recent part changed (a close was booked): the archived records are the
    // previous book's, shared rather than read again.
    if (previous && previous->read && previous->archived && same_archive(previous->stamp, stamp)) {
      common::JsonRead r;
      const bool with_archive = bot::read_recent_pnl_part(r);
      // A batch that moved meanwhile makes the whole history read again.
      if (same_archive(stamp, pnl_history_stamp())) {
        if (!usable(r)) return previous;
        json value = r.status == common::ReadStatus::ok ? std::move(r.value) : json::object();
        return PnlBookBuilder::build(std::nullopt, with_archive ? previous : nullptr, std::move(value), true, previous,
                                     std::move(stamp));
      }
      stamp = pnl_history_stamp();
    }
    bot::PnlHistoryParts parts = bot::read_pnl_history_parts();
    if (!usable(parts.recent)) return previous ? previous : make_pnl_book(json::object(), false);
    std::optional<json> archived;
    if (!parts.archived.empty()) archived = std::move(parts.archived);
    json value = parts.recent.status == common::ReadStatus::ok ? std::move(parts.recent.value) : json::object();
    return PnlBookBuilder::build(std::move(archived), nullptr, std::move(value), true, previous, std::move(stamp));
  } catch (...) {
    return previous ? previous : make_pnl_book(json::object(), false);
  }
}

}  // namespace appcore
