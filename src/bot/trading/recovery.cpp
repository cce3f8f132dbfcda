#include "bot/trading/recovery.h"
#include "bot/trading/trade_record.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/paper/balance.h"
#include "bot/paper/position_read.h"
#include "bot/trading/basket.h"
#include "bot/trading/dca.h"
#include "bot/trading/monitor.h"
#include "bot/trading/safety_orders.h"
#include "bot/exchange/adapter.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/json.h"
#include "common/numbers.h"

namespace bot {

namespace {

using common::fixed;

std::mutex g_starter_mu;
MonitorStarter g_starter;  // empty members: the real monitor operations

MonitorStarter current_starter() {
  std::lock_guard lk(g_starter_mu);
  MonitorStarter s = g_starter;
  if (!s.alive) s.alive = [](const std::string& symbol) { return monitor_alive(symbol); };
  if (!s.start) s.start = [](const std::string& symbol, std::shared_ptr<StateManager> sm) {
    return start_monitor(symbol, std::move(sm));
  };
  return s;
}

// Smallest difference of contracts that counts.
constexpr double kVolumeTolerance = 1e-9;

// Nearest whole number, an exact half to the even one (2.5 -> 2, 3.5 -> 4).
// Values beyond +-2^53 (no real count or volume) are held at that bound rather than converted
// out of range.
long long round_even(double x) {
  if (std::isnan(x)) return 0;
  return static_cast<long long>(std::nearbyint(std::clamp(x, -common::kMaxUsableMagnitude, common::kMaxUsableMagnitude)));
}

bool margin_is_committed() {
  auto ex = active_exchange().adapter();
  return ex ? ex->margin_is_committed() : true;
}

// Margin of one order as the engine would size it now; the position's own margin when the
// balance cannot be read.
double initial_margin_for(double position_margin) {
  try {
    return common::round_to(get_balance() * E().MARGIN_PCT.get(), 4);
  } catch (const std::exception&) {
    return common::round_to(position_margin, 4);
  }
}

void adopt_orphan(StateManager& sm, const std::string& symbol, const json& position) {
  const Engine& e = E();
  double entry = common::json_number(position, "openAvgPrice");
  double vol = common::json_number(position, "holdVol");
  double margin = common::json_number(position, "im");
  if (!(entry > 0.0 && vol > 0.0 && margin > 0.0)) return;

  double initial_margin = initial_margin_for(margin);
  bool advanced = e.USE_ADVANCED_DCA.get();
  int max_dca = advanced ? static_cast<int>(e.DCA_LEVELS.ptr()->size()) : e.MAX_DCA.get();

  long long dca_count = 0;
  if (!margin_is_committed()) {
    // A cross-margin `im` is only a computed requirement: no step count can be read from it,
    // so the trade takes no further DCA step rather than too many.
    dca_count = max_dca;
    log("[" + symbol + "] ⚠️  Orphan position (cross-margin) — conservatief hersteld: dca_count = max (" +
            std::to_string(dca_count) + "), geen verdere DCA",
        "warning");
  } else {
    if (initial_margin > 0.0) dca_count = std::max(0LL, round_even(margin / initial_margin) - 1);
    log("[" + symbol + "] ⚠️  Orphan position — adding to state | dca_count reconstructed: " +
            std::to_string(dca_count),
        "warning");
  }

  OpenedTrade t;
  t.initial_margin = initial_margin;
  t.initial_vol = dca_count > 0 ? json(round_even(vol / static_cast<double>(dca_count + 1))) : json(vol);
  t.total_margin = common::round_to(margin, 4);
  t.total_vol = vol;
  t.dca_count = dca_count;
  t.max_dca = max_dca;
  t.use_advanced_dca = advanced;
  t.dca_levels = e.DCA_LEVELS.get();
  t.vwap_entry = entry;
  t.order_id = "orphan_hersteld";
  json record = open_trade_record(t);
  sm.upsert_trade(symbol, record);

  log("[" + symbol + "] ✅ Recovered | Entry: $" + fixed(entry, 6) + " | Margin: $" + fixed(margin, 2) +
          " | DCA: " + std::to_string(dca_count) + "/" + std::to_string(e.MAX_DCA.get()),
      "info");
}

// A crash between a DCA order and the store writes after it leaves the record's volume and
// average entry behind the account's, for the rest of the trade. The account's position holds
// both as filled; the step count and the margin follow at the monitor's start.
void align_with_position(StateManager& sm, const std::string& symbol, json& record, const json& position) {
  const double hold = common::json_number(position, "holdVol");
  const double entry = common::json_number(position, "openAvgPrice");
  if (!(hold > 0.0 && entry > 0.0)) return;
  const double stored_vol = common::json_number(record, "total_vol");
  if (std::fabs(hold - stored_vol) <= kVolumeTolerance) return;
  const json vol = position["holdVol"].is_number() ? position["holdVol"] : json(hold);
  log("[" + symbol + "] 🔧 Volume gecorrigeerd: state " + common::num_text(stored_vol) + " → positie " +
          common::num_text(hold) + " | VWAP: $" + fixed(common::json_number(record, "vwap_entry"), 6) + " → $" +
          fixed(entry, 6),
      "warning");
  json fields{{"total_vol", vol}, {"vwap_entry", entry}};
  // Contracts gone (the account came back from a backup older than a DCA step): the steps
  // whose contracts are gone are not used either, so the count follows the account's margin.
  if (hold < stored_vol && margin_is_committed()) {
    try {
      const Engine& e = E();
      const double im = common::json_number(position, "im");
      const double initial_margin = common::json_number(record, "initial_margin");
      const int stored_count = record_int(record, "dca_count", 0);
      const int count = dca_count_from_margin(im, initial_margin,
                                              record_bool(record, "use_advanced_dca", e.USE_ADVANCED_DCA.get()),
                                              dca_levels_of(record, e.DCA_LEVELS.get()),
                                              record_int(record, "max_dca", e.MAX_DCA.get()));
      if (im > 0.0 && initial_margin > 0.0 && count < stored_count) {
        log("[" + symbol + "] 🔧 DCA-stappen gecorrigeerd: state " + std::to_string(stored_count) + " → positie " +
                std::to_string(count) + " | Margin: $" + fixed(common::json_number(record, "total_margin"), 2) +
                " → $" + fixed(im, 2),
            "warning");
        fields["dca_count"] = count;
        fields["total_margin"] = common::round_to(im, 4);
      }
    } catch (const std::exception&) {
      // An unreadable plan leaves the count as stored.
    }
  }
  if (!sm.update_existing_trade(symbol, fields)) return;
  for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = it.value();
}

}  // namespace

void recover_from_crash(const std::shared_ptr<StateManager>& sm) {
  json trades = sm->get_trades();
  PositionRead read = read_open_positions();

  for (const auto& position : read.positions) {
    std::string symbol = common::json_string(position, "symbol");
    if (symbol.empty() || trades.contains(symbol)) continue;
    adopt_orphan(*sm, symbol, position);
    trades = sm->get_trades();
  }

  if (trades.empty()) return;
  log("🔄 State found: " + std::to_string(trades.size()) + " trade(s) — resuming monitoring...", "info");

  MonitorStarter monitors = current_starter();
  for (auto item : trades.items()) {
    const std::string symbol = item.key();
    json& record = item.value();
    if (read.maybe_open(symbol)) {
      const json* position = read.find(symbol);
      if (!position)
        log("[" + symbol + "] ⚠️  Position could not be read — kept in state, monitoring resumes", "warning");
      // A monitor of an earlier start of the engine loop still watches this trade.
      if (monitors.alive(symbol)) continue;
      if (position) align_with_position(*sm, symbol, record, *position);
      log("[" + symbol + "] 🔄 Resumed | Margin: $" + fixed(common::json_number(record, "total_margin"), 2) +
              " | VWAP: $" + fixed(common::json_number(record, "vwap_entry"), 6),
          "info");
      monitors.start(symbol, sm);
    } else {
      log("[" + symbol + "] ℹ️  No longer open on exchange — removed from state.", "info");
      _cancel_broker_stop_for(symbol, *sm);
      sm->remove_trade(symbol);
    }
  }
}

namespace testing {
void set_monitor_starter(MonitorStarter starter) {
  std::lock_guard lk(g_starter_mu);
  g_starter = std::move(starter);
}
}  // namespace testing

}  // namespace bot
