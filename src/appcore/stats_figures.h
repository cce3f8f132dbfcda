#pragma once
// What one statistics update of the engine shows: the dashboard's KPI cards, the free-margin
// figure of the safe-mode section and the status-bar line. The window calls these in the order
// of its update and only places the results.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace appcore {

// A value text of a KPI card and its colour ("#rrggbb").
struct CardText {
  std::string text;
  std::string colour = "#eaecef";
  bool operator==(const CardText&) const = default;
};

// A key the statistics must carry is missing or holds no number.
class StatsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A required amount of the statistics: a number or numeric text. Throws StatsError.
double stats_amount(const common::json& stats, std::string_view key);
// The open positions of the statistics as a list of position records. Throws StatsError
// when `positions` is missing or not a list.
std::vector<common::json> stats_positions(const common::json& stats);

// The free-margin percentage as the safe-mode section shows it, one decimal: the engine's
// free ratio (100.0 when balance plus margin is not above 0).
std::string free_margin_text(double balance, double margin);

// "$" and the amount with 2 decimals.
std::string dollars(double v);
// The equity card: the statistics' `equity` (the balance when absent or not a number).
CardText equity_card(const common::json& stats, double balance);
CardText wallet_card(double wallet);
CardText balance_card(double balance);
// "$<margin> / $<cap>".
CardText margin_card(double margin, double cap);
// The statistics' `buffer_amt`, half the balance when absent. Throws StatsError when present
// but not a number.
double stats_buffer(const common::json& stats, double balance);
// "buf $<buffer>  |  cap $<cap>", whole dollars.
CardText buffer_card(double buffer, double cap);
// "<open_count> / <max_trades>" in BLUE; 0 and 10 stand in for absent values.
CardText trades_card(const common::json& stats);
// Sum of the positions' `unRealizedPnl` (0 when absent). Throws std::invalid_argument for a
// value that is not a number.
double unrealised_sum(const std::vector<common::json>& positions);
double unrealised_sum(const common::json& positions);
// Signed with 4 decimals, coloured by its sign.
CardText unrealised_card(double sum);

// The status-bar line in the active language. `open` is the statistics' `open_count`, `max`
// its `max_trades` (10 when absent), `auto` follows `auto_trade`. Throws StatsError when
// `open_count` or `auto_trade` is absent. Without a countdown (nothing scans while the engine
// is stopped) the line ends before the next-scan part.
std::string status_line(const common::json& stats, double balance, double buffer, double margin, double cap,
                        std::optional<int> countdown_seconds);

}  // namespace appcore
