#pragma once
// The statistics of the closed trades: the balance at the start of a period, the trade-list
// metrics and the five period rows (today, week, month, year, overall) with the texts and
// colours of the statistics table. Plain functions; "today" and every data source are handed
// in, so they run off the window's thread and under test.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/equity_cache.h"
#include "appcore/record_list.h"
#include "appcore/view_cell.h"
#include "appcore/wall_time.h"
#include "common/json.h"

namespace appcore {

using json = common::json;

// A number read from a data file: a number, true/false or numeric text. Anything else, and
// any value that is not finite ("nan", infinity), throws std::invalid_argument.
double figure_number(const json& v);
// Member `key` of record `rec` as such a number; `fallback` when the key is missing. Throws
// when `rec` is no object or the value is no number (null included).
double field_number(const json& rec, std::string_view key, double fallback = 0.0);
// The day of a record: the first 10 characters of its text `key` ("" when missing or null).
// Throws when `rec` is no object or the value is not text.
std::string record_day(const json& rec, std::string_view key);

// The cash-flow events every view can read, each `amount` a number: an event that is no
// object, whose `ts` is not text or whose `amount` is no finite number is left out, and `why`
// then tells how many and the first reason.
json readable_cash_flows(json events, std::string* why = nullptr);
// "cash_flow_events.json": its readable events (one warning per content that holds others), or
// an empty list when the file is missing, unreadable, not JSON or no list.
json load_cash_flow_events(const std::filesystem::path& p);
json load_cash_flow_events();  // the engine's file in the data folder

// Snapshots ascending by the text of `ts`, equal texts in their order, sharing the entries of
// `snaps`; empty when one is no object or its ts no text, and on any failure.
SnapshotList sorted_snapshot_refs(const SnapshotList& snaps);

// The starting capital: "starting_capital" of config.json, else derived once as wallet minus
// the realised P&L (rounded to cents) and stored. A config.json that cannot be read or is
// damaged is never written: the derived value is then kept in memory (with a warning) and
// serves every later call of this process. 0.0 when none is known.
double resolve_starting_capital(double realised, const std::function<double()>& wallet);
// Forgets the value kept in memory and the once-per-process recheck below (tests).
void forget_starting_capital();
// The stored capital `stored`, or, once per process, a capital derived again when the stored
// one is the whole wallet of a history that was not read (it equals the wallet now although
// `realised` plus `cash_flows` is not zero); the new value (0.0 when it would not be positive)
// is stored.
double recheck_starting_capital(double stored, double realised, double cash_flows,
                                const std::function<double()>& wallet);

// The sources of one balance reconstruction.
struct BeginBalanceContext {
  double manual_start_capital = 0.0;
  RecordList cash_flow_events;
  SnapshotList eq_snapshots;  // ascending by ts
  RecordList trades;        // every closed trade record

  // Deposits and withdrawals dated before `start`.
  double _cash_flow_before(std::string_view start) const;
  // Starting capital + P&L and cash flows dated before `start`; nullopt without capital.
  std::optional<double> _stable_begin_balance(std::string_view start) const;
  // The equity of the last snapshot on or before `start`, or counted back from the earliest
  // snapshot over the trades of the gap; `fallback` otherwise.
  double _real_begin_balance(std::string_view start, const RecordList& all_trades_for_gap, double fallback) const;
  // The same without the fallback: nullopt when the snapshots give no positive value.
  std::optional<double> snapshot_begin(std::string_view start, const RecordList& all_trades_for_gap) const;
  // The stable value when > 0, else the snapshot method with `balance` - `period_pnl` last.
  double begin_balance(std::string_view start, double period_pnl, double balance) const;
};

// Everything a statistics computation reads besides the PnL cache.
struct StatsSources {
  std::function<std::string()> today = [] { return local_today(); };
  std::function<double()> wallet;  // settled wallet balance; absent: 0
  std::function<EquityList()> equity_history = [] { return _load_equity_history_cached(); };
  std::function<json()> cash_flow_events = [] { return load_cash_flow_events(); };
  // The trades handed in were read from the history: only then may a missing starting capital
  // be derived from them.
  bool history_read = true;
};

// The context of one computation (starting capital, cash flows, sorted snapshots) for the
// closed trades `trades` (borrowed: they outlive the context), or those of a PnL cache.
BeginBalanceContext build_begin_context(const RecordList& trades, const StatsSources& src);
BeginBalanceContext build_begin_context(const json& cache, const StatsSources& src);

// The metrics of a list of closed trades.
struct TradeMetrics {
  double pnl = 0.0;
  int trades = 0;
  int wins = 0;
  int losses = 0;
  double avg_win = 0.0;
  double avg_loss = 0.0;
  double profit_factor = 0.0;
  double max_drawdown = 0.0;
  double best = 0.0;
  double worst = 0.0;
  double sharpe = 0.0;
  double expectancy = 0.0;
  int drawdown_duration = 0;  // longest run of losing trades
  double dd_days = 0.0;       // longest time under water, days
  bool operator==(const TradeMetrics&) const = default;
};
// Throws when a P&L is no number. `snapshots`: the equity history in stored order.
TradeMetrics _sf(const RecordList& trades, const SnapshotList& snapshots);

struct StatsRow {
  TradeMetrics m;
  std::string periode;  // translated label
  double winrate = 0.0;
  double pct_bal = 0.0;
  std::string start_date;  // the period's first day
};
// The five rows, today to overall, of the closed trades `trades` or those of a PnL cache.
// `labels`: the translated period names in that order.
std::vector<StatsRow> _calc_stats(const RecordList& trades, double balance, const BeginBalanceContext& ctx,
                                  std::string_view today, const SnapshotList& snapshots,
                                  const std::array<std::string, 5>& labels);
std::vector<StatsRow> _calc_stats(const json& cache, double balance, const BeginBalanceContext& ctx,
                                  std::string_view today, const SnapshotList& snapshots,
                                  const std::array<std::string, 5>& labels);
// The same with the translation layer's labels and the sources' data.
std::vector<StatsRow> _calc_stats(const RecordList& trades, double balance, const StatsSources& src);
std::vector<StatsRow> _calc_stats(const json& cache, double balance, const StatsSources& src);

// The 15 cells of row `index` (0 today ... 4 overall) of the statistics table.
std::array<ViewCell, 15> stats_row_cells(const StatsRow& row, int index);
// The header keys of the table's 15 columns.
extern const std::array<std::string_view, 15> STATS_COLUMN_KEYS;

// "+12.3" / "-4.5" with `decimals`; a zero of either sign reads "+0.0".
std::string signed_pct(double v, int decimals);

}  // namespace appcore
