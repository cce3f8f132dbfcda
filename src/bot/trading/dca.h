#pragma once
// DCA steps of a losing short: each time the unrealized loss reaches the next trigger, the
// monitor adds contracts so the average entry rises towards the market. The grid is simple
// (steps the size of the opening margin, spaced by a multiple of it) or advanced (a table of
// DCA levels). Every step is checked against the trading cap, sized in whole contracts and
// booked in the trade record.
#include <vector>

#include "bot/trading/basket.h"

namespace bot {

// Rate limits of the DCA alerts, seconds.
inline constexpr double kDcaStuckAlertInterval = 3600.0;
inline constexpr double kDcaFailLogInterval = 60.0;
// One contract may cost at most this many times the opening notional.
inline constexpr double kDcaMaxContractFactor = 3.0;

// The next step of the trade's grid: the unrealized PnL at which it is due (negative) and
// its margin in percent of the initial margin.
struct DcaPlan {
  double next_trigger = 0.0;
  double size_pct = 100.0;
};
bool uses_advanced_grid(const Basket& b);
DcaPlan next_dca(const Basket& b);

// The grid a trade opened now gets from these settings, as its monitor will follow it: step n
// (1-based) is due at a loss of `multiple(n)` x the initial margin and adds `size_pct(n)`
// percent of it. Advanced when the flag is on and there are levels (past the table the last
// level applies again); simple otherwise.
struct DcaGrid {
  bool advanced = false;
  double multiplier = 10.0;
  std::vector<DcaLevel> levels;

  double multiple(int n) const;
  double size_pct(int n) const;
  // The loss (USDT, positive) at which step n is due for an initial margin of `margin`,
  // computed as the monitor computes it.
  double trigger(double margin, int n) const;
};
DcaGrid grid_in_force(bool use_advanced_dca, const std::vector<DcaLevel>& levels, double dca_multiplier);
// The grid of the engine settings now.
DcaGrid engine_grid();

// The DCA steps the account's margin `im` implies for a trade (0 when it implies none).
// Advanced grid: a step counts once at least half of its margin shows. Simple grid: the
// margin in opening margins, less one, to the nearest whole number (a tie to the even one).
int dca_count_from_margin(double mexc_margin, double initial_margin, bool advanced,
                          const std::vector<DcaLevel>& levels, int max_dca);

// Monitor start: raises the stored step count when the account's margin shows more steps.
// Skipped when the adapter's margin is not committed margin. Errors are logged, not raised.
void reconcile_dca_count(Basket& b);

// The DCA step of one cycle: at most one step per cycle.
void dca_step(Basket& b, const Cycle& c);

}  // namespace bot
