/*
 * Computes trading figures for five periods (today, week, month, year, overall) from closed
 * trades, equity snapshots and cash flows, and formats them as table cells. A refresh enters
 * through _calc_stats: build_begin_context settles the starting capital and collects cash flows
 * and sorted snapshots, then _sf measures each period's trades and begin_balance supplies the
 * divisor for the percentage. The starting capital's in-memory copy and its one-time recheck share
 * one mutex. The field readers throw on malformed records; the loaders turn that into empty lists,
 * but an unreadable trade still makes _calc_stats throw.
 */
#include "appcore/period_stats.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "appcore/constants.h"
#include "appcore/settings_store.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "common/data_file.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace appcore {

using common::round_to;

// Accepts booleans as 1 or 0 and numbers written as text, so " 12.5 " gives 12.5. Null, blank
// text, objects, NaN and infinities throw std::invalid_argument, the type readable_cash_flows
// catches to reject a single event.
double figure_number(const json& v) {
  double x = 0.0;
  if (v.is_boolean()) {
    x = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    std::string text = v.get<std::string>();
    // Blanks around a number are accepted, as a text field would be.
    const auto b = text.find_first_not_of(" \t\r\n");
    const auto e = text.find_last_not_of(" \t\r\n");
    // All-blank text is tested first because substr at npos would throw std::out_of_range, which
    // callers catching std::invalid_argument would miss. For " 12.5 ", b is 1 and e is 4, so four
    // characters are parsed.
    auto parsed = b == std::string::npos ? std::nullopt : common::parse_double(std::string_view(text).substr(b, e - b + 1));
    if (!parsed) throw std::invalid_argument("not a number: " + text.substr(0, 40));
    x = *parsed;
  } else {
    throw std::invalid_argument("not a number");
  }
  if (!std::isfinite(x)) throw std::invalid_argument("not a finite number");
  return x;
}

// The fallback covers an absent key only; a key that is present with null or unreadable text
// throws.
double field_number(const json& rec, std::string_view key, double fallback) {
  if (!rec.is_object()) throw std::invalid_argument("record is not an object");
  auto it = rec.find(key);
  if (it == rec.end()) return fallback;
  return figure_number(*it);
}

// Keeps the first ten characters, so "2024-05-03T14:00:00" becomes "2024-05-03", and days in that
// form compare as text in date order. The text is not checked to be a date. A missing or null
// value gives "", which sorts before every real day; callers either skip it or count it as earlier
// than any start.
std::string record_day(const json& rec, std::string_view key) {
  if (!rec.is_object()) throw std::invalid_argument("record is not an object");
  auto it = rec.find(key);
  if (it == rec.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string(key) + " is not text");
  return it->get_ref<const std::string&>().substr(0, 10);
}

// Moves the readable events into a new array in their old order. An event without "ts" or "amount"
// is kept. `why` is written only when something was dropped, and names the first reason with the
// total count.
json readable_cash_flows(json events, std::string* why) {
  json kept = json::array();
  size_t bad = 0;
  for (json& ev : events) {
    std::string reason;
    if (!ev.is_object()) {
      reason = "not an object";
    } else if (auto ts = ev.find("ts"); ts != ev.end() && !ts->is_null() && !ts->is_string()) {
      reason = "ts is not text";
    } else if (auto a = ev.find("amount"); a != ev.end()) {
      try {
        const double v = figure_number(*a);
        // Text and boolean amounts are replaced by their number, so later sums meet numbers only.
        if (!a->is_number()) *a = v;
      } catch (const std::invalid_argument&) {
        reason = "amount is not a number";
      }
    }
    if (reason.empty()) {
      kept.push_back(std::move(ev));
    } else if (bad++ == 0 && why) {
      *why = reason;
    }
  }
  // Three dropped events, the first with a numeric time stamp, give "3 event(s) cannot be read (ts
  // is not text)".
  if (why && bad > 0) *why = std::to_string(bad) + " event(s) cannot be read (" + *why + ")";
  return kept;
}

json load_cash_flow_events(const std::filesystem::path& p) {
  auto r = common::read_json_file(p);
  if (r.status != common::ReadStatus::ok || !r.value.is_array()) return json::array();
  std::string why;
  json events = readable_cash_flows(std::move(r.value), &why);
  // One warning per content that holds unreadable events, not one per refresh.
  static std::mutex mu;
  static std::string warned;
  std::lock_guard lk(mu);
  if (!why.empty() && why != warned) bot::log("⚠️  cash_flow_events.json: " + why + " and are left out", "warning");
  // Stored even when empty: after a clean read, the same fault is reported again if it returns.
  warned = why;
  return events;
}

// The file's path belongs to the engine, so until that is loaded the answer is an empty list.
json load_cash_flow_events() {
  try {
    if (!bot::engine_loaded()) return json::array();
    return load_cash_flow_events(bot::E().CASH_FLOW_FILE);
  } catch (...) {
    return json::array();
  }
}

// A single snapshot that is no object, or whose time stamp is not text, empties the whole result,
// and the begin balance then has to come from another source. The sorting matters to
// snapshot_begin, which stops at the first day past its start.
SnapshotList sorted_snapshot_refs(const SnapshotList& snaps) {
  try {
    for (const SnapshotList::Snapshot s : snaps)
      if (s.ts_kind == SnapshotList::TsKind::no_object || s.ts_kind == SnapshotList::TsKind::not_text)
        return SnapshotList();
    return snaps.sorted_by_ts();
  } catch (...) {
    return SnapshotList();
  }
}

// ---- starting capital ----

namespace {

// Guards capital_in_memory and capital_recheck, which may be touched only while it is held. It is
// not recursive: resolve_starting_capital and recheck_starting_capital each lock it and must be
// called one after the other, never nested. Both also run the `wallet` callback under the lock, so
// that callback must not call back into them.
std::mutex& capital_mutex() {
  static std::mutex m;
  return m;
}
double& capital_in_memory() {
  static double v = 0.0;
  return v;
}
// The once-per-process recheck: whether it ran, and the capital it replaced and by what.
struct CapitalRecheck {
  bool done = false;
  // First is the capital that was replaced, second its replacement; empty when the recheck changed
  // nothing.
  std::optional<std::pair<double, double>> replaced;
};
CapitalRecheck& capital_recheck() {
  static CapitalRecheck r;
  return r;
}

// Decides whether a stored capital counts as set: null, false, 0, "" and empty containers do not.
// The text "0" does, but figure_number then makes it 0 and the capital is derived all the same.
bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

}  // namespace

// Clears the in-memory capital and rearms the recheck together. The value in the settings file
// stays and is still the first one resolve_starting_capital looks at.
void forget_starting_capital() {
  std::lock_guard lk(capital_mutex());
  capital_in_memory() = 0.0;
  capital_recheck() = CapitalRecheck{};
}

double recheck_starting_capital(double stored, double realised, double cash_flows,
                                const std::function<double()>& wallet) {
  std::lock_guard lk(capital_mutex());
  CapitalRecheck& recheck = capital_recheck();
  if (recheck.done) {
    // A computation that read the capital before another's recheck replaced it shows the
    // replacement, as the other does.
    if (recheck.replaced && recheck.replaced->first == stored) return recheck.replaced->second;
    return stored;
  }
  // Without a wallet function the single attempt is not spent, so a later call that has one can
  // still make it.
  if (!wallet) return stored;
  // Set before the wallet is asked, so a wallet that throws or a save that fails uses up the
  // attempt too, until forget_starting_capital resets it.
  recheck.done = true;
  // A capital derived from a history not yet read is the whole wallet of that moment. Still
  // equal to the wallet now, while the booked P&L and the cash flows do not net to zero, it
  // cannot be the capital those trades grew from.
  try {
    const double w = round_to(wallet(), 2);
    // The exact comparison with `stored` works because derived capitals are saved rounded to two
    // decimals, as w is here. Writing !(w > 0.0) also turns away NaN.
    if (!(w > 0.0) || w != stored || round_to(realised + cash_flows, 2) == 0.0) return stored;
    // The settings are read afresh because the wallet call may have taken time; the capital is
    // replaced only if the file still holds the very value being questioned.
    const ConfigRead cfg = _config_read();
    if (cfg.status != common::ReadStatus::ok) return stored;
    auto it = cfg.map.find("starting_capital");
    if (it == cfg.map.end() || !it->is_number() || it->get<double>() != stored) return stored;
    // With wallet and stored capital both 1000, realised P&L 200 and no cash flows, the capital
    // becomes 800. With a wallet of 100 and realised P&L of 150 the result is -50, so 0 is saved,
    // which counts as not set.
    const double derived = round_to(w - realised, 2);
    const double keep = derived > 0.0 ? derived : 0.0;  // none known when it is not positive
    if (!_config_save(json{{"starting_capital", keep}})) return stored;
    // Remembered only after the save succeeded, so other computations never switch to a value the
    // file does not hold.
    recheck.replaced = std::make_pair(stored, keep);
    bot::log("ℹ️  Starting capital " + common::fixed(stored, 2) + " was the whole wallet; derived again from the "
                 "trade history: " + common::fixed(keep, 2),
             "info");
    return keep;
  } catch (...) {
    return stored;
  }
}

// Looks in the settings file first, then in memory, and only then derives wallet minus realised
// P&L: a wallet of 1200 after 200 profit gives 1000. Errors are swallowed; a result of zero or
// below means that no capital is known.
double resolve_starting_capital(double realised, const std::function<double()>& wallet) {
  // One derivation at a time: the history and statistics refreshes may ask together.
  std::lock_guard lk(capital_mutex());
  double capital = 0.0;
  ConfigRead stored;
  try {
    stored = _config_read();
    if (stored.status == common::ReadStatus::ok) {
      auto it = stored.map.find("starting_capital");
      if (it != stored.map.end() && truthy(*it)) capital = figure_number(*it);
    }
  } catch (...) {
    capital = 0.0;
  }
  if (capital > 0.0) return capital;
  if (capital_in_memory() > 0.0) return capital_in_memory();
  try {
    const double derived = round_to((wallet ? wallet() : 0.0) - realised, 2);
    // A zero, negative or NaN derivation is neither saved nor remembered, so the next call tries
    // again.
    if (!(derived > 0.0)) return capital;
    capital = derived;
    // A missing file is created with the complete defaults plus the capital, while an existing one
    // receives just the one key.
    if (stored.status == common::ReadStatus::ok || stored.status == common::ReadStatus::missing) {
      // Only the new key goes into the merge: the wallet read may take a while, and a save
      // made meanwhile (an exchange choice, safe mode) must not be undone by the map read before.
      json cfg = stored.status == common::ReadStatus::ok ? json::object() : _config_defaults();
      cfg["starting_capital"] = derived;
      if (_config_save(cfg)) return capital;  // a failed save derives again next time
    } else {
      // Never replace the user's settings file because it could not be read.
      capital_in_memory() = derived;
      // Not repeated on each refresh: while the file stays unreadable, later calls return at the
      // in-memory check above.
      bot::log("⚠️  config.json cannot be read; starting capital " + common::fixed(derived, 2) +
                   " kept in memory only",
               "warning");
    }
  } catch (...) {
  }
  return capital;
}

// ---- begin balance ----

double BeginBalanceContext::_cash_flow_before(std::string_view start) const {
  // Flows on the start day itself belong to the period and are left out. An event without a time
  // stamp has the day "" and so counts before every start.
  double total = 0.0;
  for (const json& ev : cash_flow_events)
    if (record_day(ev, "ts") < start) total += field_number(ev, "amount");
  return total;
}

// Rebuilds the balance at `start` from the capital: 1000 to begin with, 50 of earlier P&L and 200
// of earlier deposits give 1250. There is no value without a positive capital, and an unreadable
// record throws.
std::optional<double> BeginBalanceContext::_stable_begin_balance(std::string_view start) const {
  if (manual_start_capital <= 0.0) return std::nullopt;
  double before = 0.0;
  for (const json& t : trades)
    if (record_day(t, "closed_at") < start) before += field_number(t, "pnl");
  return manual_start_capital + before + _cash_flow_before(start);
}

double BeginBalanceContext::_real_begin_balance(std::string_view start, const RecordList& all_trades_for_gap,
                                                double fallback) const {
  return snapshot_begin(start, all_trades_for_gap).value_or(fallback);
}

std::optional<double> BeginBalanceContext::snapshot_begin(std::string_view start,
                                                          const RecordList& all_trades_for_gap) const {
  // The last snapshot on or before `start`; an equity that is missing or unreadable (NaN) is
  // no value, as none above zero is.
  double last = 0.0;
  // Relies on snapshots in ascending order; in an unsorted list the break could skip earlier days.
  // Each pass overwrites `last`, so the latest snapshot decides even when its equity is unusable.
  for (const SnapshotList::Snapshot s : eq_snapshots) {
    if (s.day() > start) break;
    last = s.equity;
  }
  if (last > 0.0) return last;
  if (!eq_snapshots.empty()) {
    const SnapshotList::Snapshot earliest = eq_snapshots.front();
    const std::string_view earliest_date = earliest.day();
    const double earliest_val = earliest.equity;
    // When the history begins after `start`, the first equity is worked back. With 1100 on 10 May,
    // a start of 1 May and 100 earned from 1 to 9 May, the result is 1000. Trades on the
    // snapshot's own day are not subtracted.
    if (earliest_val > 0.0 && earliest_date >= start) {
      double gap = 0.0;
      for (const json& t : all_trades_for_gap) {
        const std::string d = record_day(t, "closed_at");
        if (start <= d && d < earliest_date) gap += field_number(t, "pnl");
      }
      const double value = earliest_val - gap;
      if (value > 0.0) return value;
    }
  }
  return std::nullopt;
}

// Tries the capital-based balance, then the snapshots, and last the current balance less the
// period's P&L: 1050 now after earning 50 gives 1000. That last value can be zero or negative,
// which the caller has to check before dividing.
double BeginBalanceContext::begin_balance(std::string_view start, double period_pnl, double balance) const {
  auto stable = _stable_begin_balance(start);
  if (stable && *stable > 0.0) return *stable;
  return _real_begin_balance(start, trades, balance - period_pnl);
}

namespace {

// Returns a reference, so the fallback is a static array that outlives the call. The RecordList
// built on it borrows the records, and `cache` must therefore outlive whatever is made from it.
const json& trades_of(const json& cache) {
  static const json kEmpty = json::array();
  if (!cache.is_object()) return kEmpty;
  auto it = cache.find("trades");
  return it != cache.end() && it->is_array() ? *it : kEmpty;
}

}  // namespace

BeginBalanceContext build_begin_context(const json& cache, const StatsSources& src) {
  return build_begin_context(RecordList(trades_of(cache)), src);
}

// The steps depend on each other: the trades give the realised P&L for the capital, and the cash
// flows must be loaded before the recheck can sum them. Each source has its own try block, so one
// that fails leaves its part empty and the others intact.
BeginBalanceContext build_begin_context(const RecordList& trades, const StatsSources& src) {
  BeginBalanceContext ctx;
  ctx.trades = trades;  // borrowed: the records outlive the context
  double realised = 0.0;
  bool realised_ok = true;
  try {
    // One unreadable P&L makes the sum useless for a derivation, though a capital already stored
    // is still used.
    for (const json& t : ctx.trades) realised += field_number(t, "pnl");
  } catch (...) {
    realised_ok = false;
  }
  // Only a history that was read, and can be summed, gives a derivation: a stand-in for one
  // not read yet would make the whole wallet the capital.
  const bool may_derive = src.history_read && realised_ok;
  ctx.manual_start_capital =
      resolve_starting_capital(realised, may_derive ? src.wallet : std::function<double()>([] { return 0.0; }));
  try {
    json ev = src.cash_flow_events ? src.cash_flow_events() : json::array();
    ctx.cash_flow_events = ev.is_array() ? std::move(ev) : json::array();
  } catch (...) {
    ctx.cash_flow_events = json::array();
  }
  // Without trades there is no booked P&L to question the capital with, so the one-time recheck is
  // kept for later. The far-off date passed below makes _cash_flow_before sum the flows of all
  // ordinary dates.
  if (may_derive && !ctx.trades.empty() && ctx.manual_start_capital > 0.0) {
    try {
      ctx.manual_start_capital = recheck_starting_capital(ctx.manual_start_capital, realised,
                                                          ctx._cash_flow_before("9999-12-31"), src.wallet);
    } catch (...) {
    }
  }
  try {
    EquityList eq = src.equity_history ? src.equity_history() : nullptr;
    ctx.eq_snapshots = eq ? sorted_snapshot_refs(*eq) : SnapshotList();
  } catch (...) {
    ctx.eq_snapshots = SnapshotList();
  }
  return ctx;
}

// ---- trade-list metrics ----

namespace {

// The longest time under water over the snapshots within the trades' days; throws on a
// time stamp or equity it cannot read.
double days_under_water(const RecordList& trades, const SnapshotList& snapshots) {
  if (snapshots.empty()) return 0.0;
  // First and last day with a closed trade. If no trade has a date, `any` stays false and no
  // snapshot is filtered out.
  std::string min_date, max_date;
  bool any = false;
  for (const json& t : trades) {
    const std::string d = record_day(t, "closed_at");
    if (d.empty()) continue;
    if (!any || d < min_date) min_date = d;
    if (!any || d > max_date) max_date = d;
    any = true;
  }
  double peak = 0.0, max_dur = 0.0;
  std::optional<long long> dd_start, last_dt;
  bool have_last = false;
  for (const SnapshotList::Snapshot s : snapshots) {
    const std::string_view day = s.day();  // throws on no object and on a ts that is no text
    if (any && (day < min_date || day > max_date)) continue;
    have_last = true;
    if (std::isnan(s.equity)) throw std::invalid_argument("equity is not a number");
    const double eq = s.equity;
    // Nineteen characters cover "2024-05-03T14:00:00"; fractions and a zone suffix are cut off.
    const std::string_view time_text = s.ts.substr(0, 19);
    if (time_text.empty()) {
      // Forgets the previous time, so that a drawdown still open at the end is not closed at an
      // older snapshot when the final one has no time.
      last_dt.reset();
      continue;
    }
    auto dt = wall_seconds(time_text);
    if (!dt) throw std::invalid_argument("unreadable time stamp");
    last_dt = dt;
    // A drawdown runs from the first snapshot below the peak, not from the peak itself, to the
    // first one above it. Equities of 1000 on day 1, 900 on day 3 and 1001 on day 8 give 5 days.
    // Merely reaching the peak again does not end it.
    if (eq > peak) {
      peak = eq;
      if (dd_start) max_dur = std::max(max_dur, static_cast<double>(*dt - *dd_start) / 86400.0);
      dd_start.reset();
    } else if (eq < peak && !dd_start) {
      dd_start = dt;
    }
  }
  if (dd_start && have_last) {
    // The last remaining snapshot must have a readable time to close the open drawdown.
    if (!last_dt) throw std::invalid_argument("unreadable last time stamp");
    // A drawdown never recovered from is counted up to the last snapshot in range.
    max_dur = std::max(max_dur, static_cast<double>(*last_dt - *dd_start) / 86400.0);
  }
  return round_to(max_dur, 1);
}

}  // namespace

// Profit and loss totals do not depend on the order of `trades`, but the drawdown and the losing
// streak follow the list as given, so it has to be chronological. An empty list returns the
// default metrics, which also makes the front() calls below valid.
TradeMetrics _sf(const RecordList& trades, const SnapshotList& snapshots) {
  TradeMetrics r;
  if (trades.empty()) return r;
  std::vector<double> pnls;
  pnls.reserve(trades.size());
  for (const json& t : trades) pnls.push_back(field_number(t, "pnl"));
  const double n = static_cast<double>(pnls.size());

  double sum = 0.0, sum_w = 0.0, sum_l = 0.0, eq = 0.0, pk = 0.0, md = 0.0, max_abs = 0.0;
  int wins = 0, losses = 0, cur = 0, streak = 0;
  double best = pnls.front(), worst = pnls.front();
  for (double p : pnls) {
    sum += p;
    max_abs = std::max(max_abs, std::abs(p));
    if (p > 0) {
      ++wins;
      sum_w += p;
    } else if (p < 0) {
      ++losses;
      sum_l += p;
    }
    // Tracks the running P&L from a peak of 0, so a loss on the first trade is already a drawdown.
    // For 10, -4, -3, 5 the curve is 10, 6, 3, 8 and the deepest fall 7.
    eq += p;
    if (eq > pk) pk = eq;
    if (pk - eq > md) md = pk - eq;
    if (p < 0) {
      ++cur;
      streak = std::max(streak, cur);
    } else {
      // A break-even trade ends the losing streak as a win does, yet counts as neither win nor
      // loss.
      cur = 0;
    }
    best = std::max(best, p);
    worst = std::min(worst, p);
  }
  const double avg = sum / n;
  double sharpe = 0.0;
  // The sample variance divides by n - 1 and so needs two trades. The ratio is scaled by the
  // square root of the trade count, not by time: P&Ls of 1 and 3 have mean 2 and deviation 1.4142,
  // giving 2.0.
  if (pnls.size() >= 2) {
    double var = 0.0;
    for (double p : pnls) var += (p - avg) * (p - avg);
    var /= (n - 1.0);
    const double sd = var > 0.0 ? std::sqrt(var) : 0.0;
    // Equal P&Ls that are not exact in binary leave a deviation of rounding noise only.
    if (sd > 1e-9 * max_abs) sharpe = round_to(avg / sd * std::sqrt(n), 2);
  }
  const double win_rate = wins / n, loss_rate = losses / n;
  const double avg_win = wins ? sum_w / wins : 0.0;
  const double avg_loss = losses ? std::abs(sum_l / losses) : 0.0;

  r.pnl = round_to(sum, 4);
  r.trades = static_cast<int>(pnls.size());
  r.wins = wins;
  r.losses = losses;
  r.avg_win = round_to(avg_win, 4);
  r.avg_loss = round_to(-avg_loss, 4) + 0.0;  // no minus zero
  // Wins without a single loss have no finite ratio and get the marker 999.0, which
  // stats_row_cells compares exactly to print "∞"; change the two together.
  if (losses > 0 && sum_l != 0.0) r.profit_factor = round_to(std::abs(sum_w / sum_l), 2);
  else if (wins > 0) r.profit_factor = 999.0;
  r.max_drawdown = round_to(md, 4);
  r.best = round_to(best, 4);
  r.worst = round_to(worst, 4);
  r.sharpe = sharpe;
  // Uses the unrounded averages. For 10, -4, -3, 5 it is 0.5 * 7.5 - 0.5 * 3.5 = 2.0.
  r.expectancy = round_to(win_rate * avg_win - loss_rate * avg_loss, 4);
  // Holds the longest run of losing trades, a count and not a time; dd_days below is the one
  // measured in days.
  r.drawdown_duration = streak;
  try {
    // Unreadable snapshots cost only this figure; the trade metrics above stay.
    r.dd_days = days_under_water(trades, snapshots);
  } catch (...) {
    r.dd_days = 0.0;
  }
  return r;
}

// ---- period rows ----

std::vector<StatsRow> _calc_stats(const json& cache, double balance, const BeginBalanceContext& ctx,
                                  std::string_view today, const SnapshotList& snapshots,
                                  const std::array<std::string, 5>& labels) {
  return _calc_stats(RecordList(trades_of(cache)), balance, ctx, today, snapshots, labels);
}

std::vector<StatsRow> _calc_stats(const RecordList& all, double balance, const BeginBalanceContext& ctx,
                                  std::string_view today_text, const SnapshotList& snapshots,
                                  const std::array<std::string, 5>& labels) {
  const std::string today(today_text.substr(0, 10));
  const auto wd = weekday(today);
  if (!wd) throw std::invalid_argument("today is no date");
  // Goes back by the weekday index, so the day with index 0 opens the week: index 2 on 2024-05-15
  // gives 2024-05-13.
  const std::string week_start = *add_days(today, -*wd);
  const std::string month = today.substr(0, 7), year = today.substr(0, 4);

  RecordList t_today, t_week, t_month, t_year;
  std::string earliest;
  for (const json& t : all) {
    const std::string d = record_day(t, "closed_at");
    // Undated trades are in none of the four dated lists but still count in the overall row, which
    // takes `all` as it is.
    if (d.empty()) continue;
    if (earliest.empty() || d < earliest) earliest = d;
    if (d == today) t_today.add(t);
    // The week has a lower bound only. Comparing text is enough because the days are year-first
    // with fixed widths.
    if (d >= week_start) t_week.add(t);
    if (d.compare(0, 7, month) == 0 && d.size() >= 7) t_month.add(t);
    if (d.compare(0, 4, year) == 0 && d.size() >= 4) t_year.add(t);
  }
  // Gives the overall row a well-formed start date when no trade has one.
  if (earliest.empty()) earliest = "2000-01-01";

  // The order here must match `labels`, and stats_row_cells expects the overall period at index 4.
  const std::array<std::pair<const RecordList*, std::string>, 5> periods{{{&t_today, today},
                                                                    {&t_week, week_start},
                                                                    {&t_month, month + "-01"},
                                                                    {&t_year, year + "-01-01"},
                                                                    {&all, earliest}}};
  std::vector<StatsRow> rows;
  for (size_t i = 0; i < periods.size(); ++i) {
    StatsRow s;
    // Every period gets the full snapshot list; days_under_water narrows it to the days of that
    // period's trades.
    s.m = _sf(*periods[i].first, snapshots);
    s.periode = labels[i];
    s.start_date = periods[i].second;
    s.winrate = s.m.trades > 0 ? round_to(static_cast<double>(s.m.wins) / s.m.trades * 100.0, 1) : 0.0;
    // A P&L of 50 on a begin balance of 1000 shows 5.0 percent; a begin balance that is not
    // positive shows 0 and avoids the division.
    const double begin = ctx.begin_balance(s.start_date, s.m.pnl, balance);
    s.pct_bal = begin > 0.0 ? round_to(s.m.pnl / begin * 100.0, 2) : 0.0;
    rows.push_back(std::move(s));
  }
  return rows;
}

std::vector<StatsRow> _calc_stats(const json& cache, double balance, const StatsSources& src) {
  return _calc_stats(RecordList(trades_of(cache)), balance, src);
}

std::vector<StatsRow> _calc_stats(const RecordList& trades, double balance, const StatsSources& src) {
  const BeginBalanceContext ctx = build_begin_context(trades, src);
  // _sf reads the equity history in its stored order.
  EquityList eq;
  // An equity history that cannot be fetched leaves the snapshots empty, and with them dd_days at
  // 0, while the other figures are still computed.
  try {
    eq = src.equity_history ? src.equity_history() : nullptr;
  } catch (...) {
    eq = nullptr;
  }
  const SnapshotList snaps = eq ? *eq : SnapshotList();
  // Translated on each call, so the period names follow the language in use at that moment.
  const std::array<std::string, 5> labels{i18n::t("stats.period.today"), i18n::t("stats.period.week"),
                                          i18n::t("stats.period.month"), i18n::t("stats.period.year"),
                                          i18n::t("stats.period.overall")};
  return _calc_stats(trades, balance, ctx, src.today ? src.today() : local_today(), snaps, labels);
}

// ---- table cells ----

const std::array<std::string_view, 15> STATS_COLUMN_KEYS = {
    "stats.col.period", "stats.col.pnl",    "stats.col.pct_bal", "stats.col.trades",     "stats.col.winrate",
    "stats.col.avg_win", "stats.col.avg_loss", "stats.col.pf",    "stats.col.max_dd",     "stats.col.best",
    "stats.col.worst",  "stats.col.sharpe", "stats.col.expectancy", "stats.col.dd_streak", "stats.col.dd_days"};

std::string signed_pct(double v, int decimals) {
  // signed_fixed prints a zero of either sign with "+".
  return common::signed_fixed(v, decimals);
}

// Cell positions must follow STATS_COLUMN_KEYS one for one. Most figures print a dash for zero,
// which here stands for nothing to report, such as no winning trade for the average win.
std::array<ViewCell, 15> stats_row_cells(const StatsRow& row, int index) {
  const TradeMetrics& m = row.m;
  const std::string dash = "—";
  const std::string white = "#eaecef";
  const std::string green(GREEN), red(RED), yellow(YELLOW), muted(MUTED);
  const std::string pnl_col = m.pnl > 0 ? green : m.pnl < 0 ? red : muted;
  auto plus = [](double v) { return "+" + common::fixed(v, 4); };
  std::array<ViewCell, 15> c;
  c[0] = {row.periode, index == 4 ? yellow : white, {}};
  c[1] = {common::signed_fixed(m.pnl, 4), pnl_col, {}};
  c[2] = {signed_pct(row.pct_bal, 2) + "%", pnl_col, {}};
  c[3] = {common::num_text(m.trades), white, {}};
  // Exactly 50 percent is already green; 0, which is also the value without trades, is muted and
  // not red.
  c[4] = {common::fixed(row.winrate, 1) + "%", row.winrate >= 50 ? green : row.winrate > 0 ? red : muted, {}};
  c[5] = {m.avg_win != 0 ? plus(m.avg_win) : dash, green, {}};
  c[6] = {m.avg_loss != 0 ? common::fixed(m.avg_loss, 4) : dash, red, {}};
  const double pf = m.profit_factor;
  c[7] = {pf == 999.0 ? "∞" : pf != 0 ? common::fixed(pf, 2) : dash, pf > 1 ? green : pf > 0 ? red : muted, {}};
  // The drawdown is kept as a positive amount, so the minus is added here.
  c[8] = {m.max_drawdown != 0 ? "-" + common::fixed(m.max_drawdown, 4) : dash, red, {}};
  // Best is negative when every trade lost, and then prints with its own minus. The colour belongs
  // to the column, so it stays green, as worst stays red even for a profit.
  c[9] = {m.best > 0 ? plus(m.best) : m.best < 0 ? common::fixed(m.best, 4) : dash, green, {}};
  c[10] = {m.worst < 0 ? common::fixed(m.worst, 4) : m.worst > 0 ? plus(m.worst) : dash, red, {}};
  c[11] = {m.sharpe != 0 ? common::fixed(m.sharpe, 2) : dash,
           m.sharpe >= 1.0 ? green : m.sharpe >= 0 ? yellow : red, {}};
  c[12] = {m.expectancy != 0 ? common::signed_fixed(m.expectancy, 4) : dash,
           m.expectancy > 0 ? green : m.expectancy < 0 ? red : muted, {}};
  c[13] = {m.drawdown_duration != 0 ? common::num_text(m.drawdown_duration) + " trades" : dash,
           m.drawdown_duration >= 3 ? yellow : muted, {}};
  c[14] = {m.dd_days > 0 ? common::fixed(m.dd_days, 1) + "d" : dash,
           m.dd_days > 7 ? red : m.dd_days > 2 ? yellow : muted, {}};
  return c;
}

}  // namespace appcore
