/*
 * Adds per-day P&L and trade counts up into today, week, month and year, and turns closed trade
 * records into table cells. Both period functions derive a Monday, a month prefix and a year
 * prefix from `today`, then walk the map once and add each day to every period it matches. The row
 * functions hold pointers and string views into the caller's records until the cells are built, so
 * those records have to stay alive and unchanged during the call.
 */
#include "appcore/pnl_periods.h"

#include <algorithm>
#include <chrono>

#include "appcore/constants.h"
#include "common/numbers.h"

namespace appcore {

namespace {

using common::json;

std::string s(std::string_view v) { return std::string(v); }

}  // namespace

// Reads the first ten characters only, so a timestamp that begins with a date works too.
// 2024-05-02, a Thursday, has ISO number 4, goes back 3 days and gives 2024-04-29; counting in
// days carries the step over month and year ends.
std::string week_start(std::string_view day) {
  namespace ch = std::chrono;
  if (day.size() < 10) return {};
  auto num = [&](std::size_t pos, std::size_t len) -> int {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      // Digits cannot produce -1, so it marks a bad field for the check below.
      if (day[i] < '0' || day[i] > '9') return -1;
      v = v * 10 + (day[i] - '0');
    }
    return v;
  };
  const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y < 0 || m < 0 || d < 0 || day[4] != '-' || day[7] != '-') return {};
  const ch::year_month_day ymd{ch::year{y}, ch::month{static_cast<unsigned>(m)}, ch::day{static_cast<unsigned>(d)}};
  // Digits alone can still spell a day that does not exist, such as 2024-02-30.
  if (!ymd.ok()) return {};
  const ch::sys_days days{ymd};
  // iso_encoding: Monday 1 .. Sunday 7.
  const unsigned back = ch::weekday{days}.iso_encoding() - 1;
  const ch::year_month_day mon{days - ch::days{back}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(mon.year()), static_cast<unsigned>(mon.month()),
                static_cast<unsigned>(mon.day()));
  return buf;
}

PnlPeriods pnl_periods(const json& daily_pnl, double overall, std::string_view today) {
  PnlPeriods p;
  p.overall = overall;
  const std::string monday = week_start(today);
  const std::string_view month = today.substr(0, std::min<std::size_t>(7, today.size()));
  const std::string_view year = today.substr(0, std::min<std::size_t>(4, today.size()));
  // `overall` is the caller's figure and is returned even when there is no map to sum.
  if (!daily_pnl.is_object()) return p;
  for (auto it = daily_pnl.begin(); it != daily_pnl.end(); ++it) {
    const double v = it->is_number() ? it->get<double>() : 0.0;
    const std::string& day = it.key();
    if (day == today) p.today += v;
    // Zero-padded ISO days sort as text in date order. With today 2024-05-02, the key 2024-04-30
    // counts in the week and the year but not in the month.
    if (!monday.empty() && day >= monday) p.week += v;
    if (day.size() >= 7 && std::string_view(day).substr(0, 7) == month) p.month += v;
    if (day.size() >= 4 && std::string_view(day).substr(0, 4) == year) p.year += v;
  }
  return p;
}

TradeCounts trade_counts(const json& trades_per_day, std::string_view today) {
  TradeCounts c;
  if (!trades_per_day.is_object()) return c;
  const std::string monday = week_start(today);
  const std::string_view month = today.substr(0, std::min<std::size_t>(7, today.size()));
  const std::string_view year = today.substr(0, std::min<std::size_t>(4, today.size()));
  for (auto it = trades_per_day.begin(); it != trades_per_day.end(); ++it) {
    long long n = 0;
    if (it->is_number_integer()) {
      n = it->get<long long>();
    } else if (it->is_number() && common::is_whole(it->get<double>())) {
      n = static_cast<long long>(it->get<double>());
    }
    const std::string& day = it.key();
    if (day == today) c.today += n;
    if (!monday.empty() && day >= monday) c.week += n;
    if (day.size() >= 7 && std::string_view(day).substr(0, 7) == month) c.month += n;
    if (day.size() >= 4 && std::string_view(day).substr(0, 4) == year) c.year += n;
    // Unlike the P&L, the total is summed here, over all keys whatever their form.
    c.overall += n;
  }
  return c;
}

std::string pnl_text(double v) { return common::signed_fixed(v, 4); }

std::vector<std::array<ViewCell, 4>> recent_trade_rows(const json& cache) {
  if (!cache.is_object()) return recent_trade_rows_of(RecordList());
  auto trades = cache.find("trades");
  return recent_trade_rows_of(trades != cache.end() ? RecordList(*trades) : RecordList());
}

std::vector<std::array<ViewCell, 4>> recent_trade_rows_of(const RecordList& trades) {
  struct Rec {
    const json* r;
    std::string_view closed;  // into the record
    double pnl;
  };
  std::vector<Rec> recs;
  for (const json& r : trades) {
    if (!r.is_object()) continue;
    Rec rec{&r, {}, 0.0};
    // A missing or null time stays an empty view, which the descending sort puts last.
    if (auto c = r.find("closed_at"); c != r.end() && !c->is_null()) {
      if (!c->is_string()) continue;
      rec.closed = c->get_ref<const std::string&>();
    }
    // A missing or null P&L counts 0 and keeps the record; text that parses as a number is
    // accepted.
    if (auto v = r.find("pnl"); v != r.end() && !v->is_null()) {
      if (v->is_number()) {
        rec.pnl = v->get<double>();
      } else if (auto d = v->is_string() ? common::parse_double(v->get<std::string>()) : std::nullopt) {
        rec.pnl = *d;
      } else {
        continue;
      }
    }
    recs.push_back(rec);
  }
  std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.closed > b.closed; });
  if (recs.size() > kRecentTradeRows) recs.resize(kRecentTradeRows);

  auto text_or_dash = [](const json& r, const char* key) -> std::string {
    auto it = r.find(key);
    if (it == r.end() || it->is_null()) return "—";
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  std::vector<std::array<ViewCell, 4>> rows;
  for (const auto& rec : recs) {
    // 2024-05-02T14:30:05 is shown as 2024-05-02 14:30.
    std::string closed(rec.closed.substr(0, std::min<std::size_t>(16, rec.closed.size())));
    std::replace(closed.begin(), closed.end(), 'T', ' ');
    const std::string_view colour = rec.pnl > 0 ? GREEN : rec.pnl < 0 ? RED : MUTED;
    rows.push_back({ViewCell{text_or_dash(*rec.r, "symbol"), "#eaecef", ""}, ViewCell{closed, s(MUTED), ""},
                    ViewCell{pnl_text(rec.pnl), s(colour), ""},
                    ViewCell{text_or_dash(*rec.r, "source"), s(MUTED), ""}});
  }
  return rows;
}

}  // namespace appcore
