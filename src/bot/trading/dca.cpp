/*
 * Decides once per monitor cycle whether a losing short gets another add, then sizes it, sends it
 * and writes the outcome back. dca_step passes the step through gates in a fixed order: step
 * limit, safe mode, loss trigger, trading cap, contract size; the first that fails ends it without
 * an order. A StepSize carries the amounts from gate to gate, so the helpers after cap_allows rely
 * on the exposure and cap stored there. The Basket is the monitor's working copy and the trade
 * record the stored one, and an accepted order changes both. The reconciliation works on the same
 * pair before the cycles begin.
 */
#include "bot/trading/dca.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/market.h"
#include "bot/notify/telegram.h"
#include "bot/paper/balance.h"
#include "bot/paper/orders.h"
#include "bot/paper/cap.h"
#include "bot/exchange/adapter.h"
#include "bot/trading/order_route.h"
#include "bot/trading/safe_mode.h"
#include "common/clock.h"
#include "common/numbers.h"

namespace bot {

namespace {

using common::fixed;
using common::signed_fixed;

std::string tag(const Basket& b) { return "[" + b.symbol + "] "; }

// With no adapter the answer is true, so reconcile_dca_count goes on to its own position and
// margin checks.
bool margin_is_committed() {
  auto ex = active_exchange().adapter();
  return ex ? ex->margin_is_committed() : true;
}

// The index is clamped at both ends: with three levels, 5 steps done gives the third level and -1
// gives the first. The table must not be empty, because size() - 1 would wrap around to a huge
// unsigned number and the clamp would no longer hold.
const DcaLevel& level_for(const std::vector<DcaLevel>& levels, int steps_done) {
  size_t i = std::min(static_cast<size_t>(std::max(steps_done, 0)), levels.size() - 1);
  return levels[i];
}

// The amounts of the step being tried.
struct StepSize {
  int n = 0;                  // 1-based number of the step
  double balance = 0.0;
  // Exposure and cap are read once in cap_allows and kept, so a later enlargement of the step is
  // tested against the same figures.
  double exposure = 0.0;      // margin of all open trades
  double cap = 0.0;
  double margin = 0.0;        // margin the step adds
  double usdt_amount = 0.0;   // notional asked for
  double contracts = 0.0;
};

// The cap check: false (with its line) when the step's margin would take the total past the cap.
bool cap_allows(const Basket& b, StepSize& s, const DcaPlan& plan) {
  // The step fields are filled even when the answer is false. An initial margin of 10 with
  // size_pct 150 gives a step margin of 15, and that amount is what is tested on top of the
  // present exposure.
  s.balance = get_balance();
  s.exposure = b.sm.get_total_margin();
  s.cap = get_trading_cap(s.balance);
  s.margin = b.initial_margin * plan.size_pct / 100.0;
  if (would_exceed_cap(s.exposure, s.margin, s.cap)) {
    log(tag(b) + "🛡️  DCA #" + std::to_string(s.n) + " BLOCKED — exposure cap reached", "warning");
    return false;
  }
  return true;
}

// One contract instead of a too-small amount, when it costs at most three opening notionals
// and its margin still fits under the cap.
void raise_to_one_contract(const Basket& b, const Cycle& c, StepSize& s) {
  // Each early return leaves s.contracts at zero or below, which the caller takes as "no size
  // found". With an initial margin of 5, leverage 10 and factor 3 the ceiling is 150 USDT: a
  // contract worth 100 is accepted and the step margin becomes 10 instead of 5, one worth 160 is
  // not.
  const int leverage = E().LEVERAGE.get();
  json info = get_contract_info(b.symbol);
  double contract_size = 0.0;
  // A contract size that cannot be read stays 0, and the value test below then gives up.
  try {
    contract_size = common::json_number_strict(info, "contract_size", 0.0);
  } catch (const std::exception&) {
  }
  const double contract_value = c.price * contract_size;
  const double max_allowed = b.initial_margin * leverage * kDcaMaxContractFactor;
  if (!(contract_value > 0.0 && contract_value <= max_allowed)) return;
  // The cap is tested again because this margin can be larger than the one cap_allows let through.
  if (would_exceed_cap(s.exposure, contract_value / leverage, s.cap)) return;
  s.contracts = usdt_to_contracts(b.symbol, contract_value, c.price);
  if (s.contracts <= 0) return;
  log(tag(b) + "⚠️  DCA #" + std::to_string(s.n) + ": default amount too small for 1 contract — increased to $" +
          fixed(contract_value, 2) + " (was $" + fixed(s.usdt_amount, 2) + ")",
      "warning");
  // book_placed_step adds s.margin to the trade's total, so it has to follow the enlarged order.
  s.margin = contract_value / leverage;
}

// The log line comes each time, the notification at most once per alert interval. A record without
// a timestamp reads as 0, so the first case alerts at once. report_refusal uses the same
// timestamp, so an alert from either one silences both for that interval.
void report_stuck_size(const Basket& b, const Cycle& c, const StepSize& s) {
  log(tag(b) + "❌ DCA #" + std::to_string(s.n) +
          " volume calculation failed — contract too large for DCA margin, even after increasing. Handmatige actie "
          "vereist (grotere MARGIN_PCT of coin uitsluiten).",
      "error");
  const double now = common::clock().epoch();
  json rec = b.sm.get_trade(b.symbol);
  if (!(now - common::json_number_strict(rec, "_dca_stuck_alert_at", 0.0) > kDcaStuckAlertInterval)) return;
  update_trade(b.sm, b.symbol, json{{"_dca_stuck_alert_at", now}, {"dca_stuck", true}});
  notify(tg::dca_stuck_size(b.symbol, s.n, c.unrealized));
}

// Call this after an accepted order only: it moves the step count, and with it the next trigger.
// The average is weighed with the cycle's price, the same one the contracts were sized with.
void book_placed_step(Basket& b, const Cycle& c, const StepSize& s) {
  b.dca_count += 1;
  b.total_vol += s.contracts;
  b.total_margin += s.margin;
  // Before the record changes: the store weighs the stored average with the stored volume.
  double new_vwap = b.sm.update_vwap(b.symbol, s.contracts, c.price);
  // Written in one update so count, volume and margin change together; a placed step also clears
  // the stuck mark set by earlier failures.
  update_trade(b.sm, b.symbol,
               json{{"dca_count", b.dca_count},
                    {"total_vol", b.total_vol},
                    {"total_margin", b.total_margin},
                    {"dca_stuck", false}});
  log(tag(b) + "✅ DCA #" + std::to_string(b.dca_count) + " geplaatst | Vol: " + common::num_text(b.total_vol) +
          " | VWAP: $" + fixed(new_vwap, 6),
      "info");
  auto_backup("dca" + std::to_string(b.dca_count) + "_" + coin_of(b.symbol));
  notify(tg::dca_step(b.symbol, b.dca_count, b.max_dca, c.unrealized, c.price, new_vwap, b.total_margin));
}

// Two limits are nested here: the log line at most once per 60 seconds and, behind it, the
// notification once per hour. With a refusal every 15 seconds from second 0, those at 15, 30 and
// 45 are silent and the one at 60 is logged again.
void report_refusal(const Basket& b, const Cycle& c, const StepSize& s, const json& result) {
  const double now = common::clock().epoch();
  json rec = b.sm.get_trade(b.symbol);
  if (now - common::json_number_strict(rec, "_dca_fail_at", 0.0) < kDcaFailLogInterval) return;
  const std::string message = common::json_text(result, "message");
  log(tag(b) + "❌ DCA #" + std::to_string(s.n) + " failed: " + message, "error");
  update_trade(b.sm, b.symbol, json{{"_dca_fail_at", now}});
  if (!(now - common::json_number_strict(rec, "_dca_stuck_alert_at", 0.0) > kDcaStuckAlertInterval)) return;
  update_trade(b.sm, b.symbol, json{{"_dca_stuck_alert_at", now}, {"dca_stuck", true}});
  notify(tg::dca_stuck_failed(b.symbol, s.n, message, c.unrealized));
}

// Only a real boolean true counts. A missing field, a 1 or the text "true" is treated as a
// refusal, so nothing is booked on an unclear answer.
bool order_succeeded(const json& result) {
  auto it = result.find("success");
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool uses_advanced_grid(const Basket& b) { return b.use_advanced_dca && !b.dca_levels.empty(); }

// dca_count is the number of steps done, which is also the zero-based index of the next level.
// Simple grid: a trigger_step of 50 with 2 steps done gives -150. Advanced grid: an initial margin
// of 5 and a level trigger of 12 give -60.
DcaPlan next_dca(const Basket& b) {
  if (uses_advanced_grid(b)) {
    const DcaLevel& level = level_for(b.dca_levels, b.dca_count);
    return {-(b.initial_margin * level.trigger), level.size};
  }
  return {-(b.trigger_step * (b.dca_count + 1)), 100.0};
}

DcaGrid grid_in_force(bool use_advanced_dca, const std::vector<DcaLevel>& levels, double dca_multiplier) {
  DcaGrid g;
  g.advanced = use_advanced_dca && !levels.empty();
  g.multiplier = dca_multiplier;
  // Levels are copied only for an advanced grid, so one built here never looks up an empty table.
  if (g.advanced) g.levels = levels;
  return g;
}

DcaGrid engine_grid() {
  const Engine& e = E();
  return grid_in_force(e.USE_ADVANCED_DCA.get(), e.DCA_LEVELS.get(), e.DCA_MULTIPLIER.get());
}

double DcaGrid::multiple(int n) const {
  return advanced ? level_for(levels, n - 1).trigger : multiplier * n;
}

// The grouping (margin * multiplier) * n mirrors trigger_step * (dca_count + 1) in the monitor;
// regrouping could change the last digits of the floating-point result.
double DcaGrid::trigger(double margin, int n) const {
  return advanced ? margin * level_for(levels, n - 1).trigger : (margin * multiplier) * n;
}

double DcaGrid::size_pct(int n) const { return advanced ? level_for(levels, n - 1).size : 100.0; }

int dca_count_from_margin(double mexc_margin, double initial_margin, bool advanced,
                          const std::vector<DcaLevel>& levels, int max_dca) {
  // Written as a negated test so that NaN is turned away as well as zero and negative margins.
  if (!(mexc_margin > 0.0 && initial_margin > 0.0)) return 0;
  if (advanced && !levels.empty()) {
    double cum = initial_margin;
    int steps = 0;
    for (int i = 0; i < max_dca; ++i) {
      double step = initial_margin * level_for(levels, i).size / 100.0;
      // With an initial margin of 10 and levels of 100 and 200 percent, the first step counts from
      // 15 (10 + 5) and the second from 30 (20 + 10), so a margin of 28 means one step.
      if (!(mexc_margin >= cum + step * 0.5)) break;
      cum += step;
      steps = i + 1;
    }
    return steps;
  }
  // A count no int holds is no count of steps: nothing to reconcile.
  return common::whole_int(std::nearbyint(mexc_margin / initial_margin - 1.0)).value_or(0);
}

// Needs the grid, the initial margin and the step limit already loaded into the basket. The
// account's margin replaces the stored total only together with a higher count.
void reconcile_dca_count(Basket& b) {
  try {
    if (!margin_is_committed()) return;
    auto position = find_open_position(b.symbol);
    if (!position) return;
    double mexc_margin = common::json_number_strict(*position, "im", 0.0);
    if (!(mexc_margin > 0.0 && b.initial_margin > 0.0)) return;
    int mexc_dca =
        dca_count_from_margin(mexc_margin, b.initial_margin, b.use_advanced_dca, b.dca_levels, b.max_dca);
    if (mexc_dca <= b.dca_count) return;  // a smaller count never lowers the stored one
    log(tag(b) + "⚠️  DCA herstel: state=" + std::to_string(b.dca_count) + " maar MEXC margin suggereert " +
            std::to_string(mexc_dca) + " DCA's — bijgewerkt",
        "warning");
    b.dca_count = mexc_dca;
    b.total_margin = mexc_margin;
    update_trade(b.sm, b.symbol, json{{"dca_count", b.dca_count}, {"total_margin", b.total_margin}});
  } catch (const std::exception& e) {
    log(tag(b) + "⚠️  DCA validation error: " + e.what(), "warning");
  }
}

void dca_step(Basket& b, const Cycle& c) {
  if (b.dca_count >= b.max_dca) {
    // The flag keeps this line to one per monitor run, although the limit is met again in each
    // later cycle.
    if (!b.max_dca_warned) {
      b.max_dca_warned = true;
      log(tag(b) + "⚠️  MAX DCA REACHED (" + std::to_string(b.max_dca) + "x) | PNL: " + signed_fixed(c.total_pnl, 4) +
              " | Waiting for trailing stop.",
          "warning");
    }
    return;
  }
  if (safe_mode_state().active()) return;

  const DcaPlan plan = next_dca(b);
  // At a trigger of -150 a loss of 150 is enough and 149.99 is not. A NaN result fails the
  // comparison and places nothing.
  if (!(c.unrealized <= plan.next_trigger)) return;  // funding booked on the position does not count

  StepSize s;
  s.n = b.dca_count + 1;
  if (!cap_allows(b, s, plan)) return;

  const int leverage = E().LEVERAGE.get();
  // An initial margin of 10 at leverage 20 and 150 percent asks for 300 USDT of notional.
  s.usdt_amount = b.initial_margin * leverage * plan.size_pct / 100.0;
  s.contracts = usdt_to_contracts(b.symbol, s.usdt_amount, c.price);
  if (s.contracts <= 0) raise_to_one_contract(b, c, s);
  if (s.contracts <= 0) {
    report_stuck_size(b, c, s);
    return;
  }

  log(tag(b) + "📥 DCA #" + std::to_string(s.n) + " | Loss: " + signed_fixed(c.unrealized, 4) + " | " +
          common::volume_text(s.contracts) + " contracten @ $" + fixed(c.price, 4),
      "info");
  // Only an add: when another thread closed the short meanwhile, no fresh one may open.
  json result = send_order({b.symbol, s.contracts, kSideOpenShort, true});
  // Booking waits for the order's success. After a refusal the count and trigger are unchanged, so
  // the next cycle tries the same step again if the loss still stands.
  if (order_succeeded(result)) {
    book_placed_step(b, c, s);
  } else if (common::json_string(result, "message") == kNoPositionMessage) {
    // Nothing is stuck: the next cycle finds the position gone and ends the monitor.
    log(tag(b) + "ℹ️  DCA #" + std::to_string(s.n) + " niet geplaatst — positie is al gesloten", "info");
  } else {
    report_refusal(b, c, s, result);
  }
}

}  // namespace bot
