#include "appcore/pnl_history.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/core/pnl_writer.h"
#include "bot/exchange/active_exchange.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"

namespace appcore {

namespace {

thread_local int t_lock_depth = 0;

constexpr double kSameTradeWindowSec = 900.0;

json empty_cache() {
  json c = json::object();
  c["trades"] = json::array();
  c["last_sync"] = nullptr;
  return c;
}

// An id as the store compares it: text, or an integer written out.
std::optional<std::string> id_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  return std::nullopt;
}

std::set<std::string> known_ids(const json& cache) {
  std::set<std::string> ids;
  auto it = cache.find("trades");
  if (it == cache.end() || !it->is_array()) return ids;
  for (const json& rec : *it) {
    if (!rec.is_object()) continue;
    auto id = rec.find("order_id");
    if (id == rec.end()) continue;
    if (auto t = id_text(*id)) ids.insert(*t);
  }
  return ids;
}

bool is_excluded(const json& cache, const std::string& order_id) {
  auto it = cache.find("excluded_order_ids");
  if (it == cache.end() || !it->is_array()) return false;
  for (const json& v : *it) {
    auto t = id_text(v);
    if (t && *t == order_id) return true;
  }
  return false;
}

// Whether an ISO text carries a zone ("Z" or an offset) after its time part.
bool has_zone(std::string_view s) {
  if (s.size() <= 10) return false;
  std::string_view time = s.substr(10);
  return time.find('Z') != std::string_view::npos || time.find('+') != std::string_view::npos ||
         time.find('-') != std::string_view::npos;
}

// Seconds between two stamps compared as written (wall-clock texts are not shifted by DST),
// or nullopt when either does not parse or only one carries a zone.
std::optional<double> seconds_apart(std::string_view a, std::string_view b) {
  if (has_zone(a) != has_zone(b)) return std::nullopt;
  auto ta = common::parse_iso_utc(a);
  auto tb = common::parse_iso_utc(b);
  if (!ta || !tb) return std::nullopt;
  return std::fabs(std::chrono::duration<double>(*ta - *tb).count());
}

// The cheap test of a stored file before a save replaces it: readable, JSON, an object.
bool file_is_damaged(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  auto text = common::read_file(path);
  if (!text) return true;
  if (text->size() >= 3 && static_cast<unsigned char>((*text)[0]) == 0xEF) return true;  // byte-order mark
  if (!common::json_depth_within(*text) || !json::accept(*text)) return true;
  auto first = text->find_first_not_of(" \t\r\n");
  return first == std::string::npos || (*text)[first] != '{';
}

void save_locked(const json& cache) {
  const auto path = pnl_cache_file();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    bot::log("⚠️  Failed to save pnl_history.json: " + ec.message(), "warning");
    return;
  }
  if (file_is_damaged(path)) {
    auto aside = common::set_aside_damaged(path);
    if (aside.stuck) {
      bot::log("⚠️  pnl_history.json is damaged and could not be moved aside; not overwritten",
               "warning");
      return;
    }
    if (aside.kept_as)
      bot::log("⚠️  pnl_history.json was damaged; kept as " + aside.kept_as->filename().string(), "warning");
  }
  // A failed save is said, never passed over: the trades stay only in memory until the next.
  if (auto wec = bot::write_pnl_history(cache))
    bot::log("⚠️  Failed to save pnl_history.json: " + wec.message(), "warning");
}

}  // namespace

std::filesystem::path pnl_cache_file() { return bot::E().PNL_HISTORY_FILE; }

PnlWriteLock::PnlWriteLock() {
  if (t_lock_depth == 0) bot::pnl_history_writer_lock().lock();
  ++t_lock_depth;
}

PnlWriteLock::~PnlWriteLock() {
  if (--t_lock_depth == 0) bot::pnl_history_writer_lock().unlock();
}

bool PnlWriteLock::held_by_this_thread() { return t_lock_depth > 0; }

json _pnl_cache_load() {
  try {
    auto r = bot::read_pnl_history();
    std::error_code ec;
    // Lost or damaged under a writer of the window: brought back before it books onto an
    // empty history. (A holder of the raw lock has its own repair; readers get the flush's.)
    if (PnlWriteLock::held_by_this_thread() &&
        (r.status != common::ReadStatus::ok || !std::filesystem::exists(pnl_cache_file(), ec)) &&
        bot::repair_pnl_history_locked())
      r = bot::read_pnl_history();
    if (r.status == common::ReadStatus::ok && r.value.is_object()) return std::move(r.value);
  } catch (...) {
  }
  return empty_cache();
}

void _pnl_cache_save(const json& cache) {
  try {
    PnlWriteLock lock;
    save_locked(cache);
  } catch (...) {
  }
}

bool _pnl_cache_add(json& cache, const std::string& order_id, const std::string& symbol, double pnl,
                    const std::string& closed_at, const std::string& source) {
  if (!cache.is_object()) cache = empty_cache();
  if (known_ids(cache).count(order_id) || is_excluded(cache, order_id)) return false;

  json& trades = cache["trades"];
  if (!trades.is_array()) trades = json::array();

  if (source != "okx_api") {
    for (json& rec : trades) {
      if (!rec.is_object()) continue;
      auto sym = rec.find("symbol");
      if (sym == rec.end() || !sym->is_string() || *sym != symbol) continue;
      auto at = rec.find("closed_at");
      std::string rec_at = (at != rec.end() && at->is_string()) ? at->get<std::string>() : std::string();
      auto apart = seconds_apart(rec_at, closed_at);
      if (!apart || *apart > kSameTradeWindowSec) continue;
      // The same trade, booked already. An exchange report takes the record over.
      if (source == "mexc_api") {
        rec["order_id"] = order_id;
        rec["pnl"] = pnl;
        rec["closed_at"] = closed_at;
        rec["source"] = source;
      }
      return false;
    }
  }

  json rec = json::object();
  rec["order_id"] = order_id;
  rec["symbol"] = symbol;
  rec["pnl"] = pnl;
  rec["closed_at"] = closed_at;
  rec["source"] = source;
  trades.push_back(std::move(rec));
  return true;
}

int _pnl_sync_from_mexc(json& cache) {
  int added = 0;
  try {
    auto r = bot::read_pnl_history();
    if (r.status != common::ReadStatus::ok || !r.value.is_object()) return 0;
    auto it = r.value.find("trades");
    if (it == r.value.end() || !it->is_array()) return 0;
    const std::set<std::string> have = known_ids(cache);
    for (const json& rec : *it) {
      // A record the store cannot read ends the merge here.
      if (!rec.is_object()) break;
      auto id = rec.find("order_id");
      auto sym = rec.find("symbol");
      auto pnl = rec.find("pnl");
      if (id == rec.end() || sym == rec.end() || pnl == rec.end()) break;
      auto id_t = id_text(*id);
      if (!id_t || !sym->is_string() || !pnl->is_number()) break;
      if (have.count(*id_t)) continue;
      std::string closed_at, source = "demo";
      if (auto at = rec.find("closed_at"); at != rec.end() && !at->is_null()) {
        if (!at->is_string()) break;
        closed_at = at->get<std::string>();
      }
      if (auto src = rec.find("source"); src != rec.end() && !src->is_null()) {
        if (!src->is_string()) break;
        source = src->get<std::string>();
      }
      if (_pnl_cache_add(cache, *id_t, sym->get<std::string>(), pnl->get<double>(), closed_at, source))
        ++added;
    }
  } catch (...) {
  }
  return added;
}

int _pnl_sync_from_okx(json& cache) {
  std::shared_ptr<brokers::ExchangeAdapter> ex;
  try {
    if (bot::engine_loaded()) ex = bot::active_exchange().adapter();
  } catch (...) {
  }
  // Without a closed-trade history there is nothing to sync: no save, no new last_sync.
  if (!ex || !ex->has_closed_pnl()) return 0;
  return _pnl_sync_from_okx(cache, [ex](int limit) { return ex->get_closed_pnl(std::nullopt, limit); });
}

int _pnl_sync_from_okx(json& cache, const ClosedPnlFetch& fetch) {
  if (!fetch) return 0;
  try {
    std::vector<brokers::ClosedPnlItem> items = fetch(100);
    int added = 0;
    for (const auto& item : items) {
      try {
        if (item.id.empty() || item.symbol.empty()) continue;
        // Local wall-clock time, like the paper close's stamps, so the same-trade rule and
        // the day keys compare like with like.
        std::string closed_at;
        if (item.closed_ms != 0)
          closed_at = common::iso_local(common::SysTime(std::chrono::milliseconds(item.closed_ms)));
        if (_pnl_cache_add(cache, item.id, item.symbol, item.pnl, closed_at, "okx_api")) ++added;
      } catch (...) {
      }
    }
    cache["last_sync"] = common::iso_local(common::clock().now());
    _pnl_cache_save(cache);
    return added;
  } catch (const std::exception& ex) {
    bot::logger().write(bot::Level::warning, std::string("OKX PNL sync fout: ") + ex.what());
  } catch (...) {
    bot::logger().write(bot::Level::warning, "OKX PNL sync fout: unknown error");
  }
  return 0;
}

PnlSummary _pnl_calc(const json& cache) {
  PnlSummary s;
  if (!cache.is_object()) return s;
  auto it = cache.find("trades");
  if (it == cache.end() || !it->is_array()) return s;
  // Summed in a hash map: an ordered JSON map looks its keys up one by one.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::pair<double, long long>> days;
  for (const json& rec : *it) {
    if (!rec.is_object()) continue;
    auto at = rec.find("closed_at");
    if (at == rec.end() || !at->is_string()) continue;
    std::string day = at->get_ref<const std::string&>().substr(0, 10);
    if (day.empty()) continue;
    double pnl = 0.0;
    if (auto p = rec.find("pnl"); p != rec.end()) {
      if (!p->is_number()) continue;  // not a number: counts nowhere
      pnl = p->get<double>();
    }
    auto [d, fresh] = days.try_emplace(day, 0.0, 0);
    if (fresh) order.push_back(std::move(day));
    d->second.first += pnl;
    d->second.second += 1;
    s.overall += pnl;
  }
  for (const auto& day : order) {
    const auto& [pnl, n] = days[day];
    s.daily_pnl[day] = pnl;
    s.trades_per_day[day] = n;
  }
  return s;
}

PnlBooking pnl_book_manual_close(const std::string& order_id, const std::string& symbol, double pnl) {
  PnlBooking out;
  PnlWriteLock lock;
  out.cache = _pnl_cache_load();
  out.added = _pnl_cache_add(out.cache, order_id.empty() ? "MANUAL" : order_id, symbol, pnl,
                             common::iso_local(common::clock().now()), "manual");
  if (out.added) _pnl_cache_save(out.cache);
  return out;
}

PnlSyncResult pnl_refresh_from_exchange() {
  PnlSyncResult out;
  PnlWriteLock lock;
  out.cache = _pnl_cache_load();
  out.added = _pnl_sync_from_okx(out.cache);
  return out;
}

PnlSyncResult pnl_refresh_from_exchange(const ClosedPnlFetch& fetch) {
  PnlSyncResult out;
  PnlWriteLock lock;
  out.cache = _pnl_cache_load();
  out.added = _pnl_sync_from_okx(out.cache, fetch);
  return out;
}

}  // namespace appcore
