/*
 * Runs the tiered trailing take-profit of one short basket. The open profit on margin picks a
 * tier, the tier says how much of the peak may be given back, and reaching that pullback sends the
 * close. In a cycle, activate_trailing needs the tier set by tier_rise, and trailing_close_test
 * needs the trail and drawdown that follow_peak writes into the cycle. Peak and tier are also
 * saved in the trade record, from which restore_trailing_state resumes them.
 */
#include "bot/trading/take_profit.h"

#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/notify/telegram.h"
#include "bot/paper/orders.h"
#include "bot/trading/order_route.h"
#include "bot/trading/safety_orders.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/json.h"
#include "common/numbers.h"

namespace bot {

namespace {

using common::fixed;
using common::num_text;
using common::signed_fixed;

constexpr double kCloseConfirmWait = 5.0;

std::string tag(const Basket& b) { return "[" + b.symbol + "] "; }

// Throws on a malformed entry instead of skipping it: a dropped tier would shift the positions
// that peak_tier_idx refers to.
TpTier tier_from_json(const json& entry) {
  if (!entry.is_array() || entry.size() < 2 || !entry[0].is_number() || !entry[1].is_number())
    throw std::invalid_argument("tp_tiers entry is not an [activation, trail] pair: " + entry.dump());
  return TpTier{entry[0].get<double>(), entry[1].get<double>()};
}

// Counts from 1 for messages and history, while peak_tier_idx in the trade record counts from 0.
std::optional<int> tier_number(const Basket& b, const TpTier& tier) {
  auto idx = tier_index(b.trade_tiers, tier);
  if (!idx) return std::nullopt;
  return static_cast<int>(*idx) + 1;
}

// Strict about the type: a missing field, the text "true" or the number 1 counts as failure.
bool succeeded(const json& result) {
  auto it = result.find("success");
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

// Prefers the volume in this cycle's position; total_vol stands in when that has no holdVol key.
double close_volume(const Basket& b, const Cycle& c) {
  if (c.position.is_object() && c.position.contains("holdVol"))
    return common::json_number_strict(c.position, "holdVol", 0.0);
  return b.total_vol;
}

void log_trail_too_low(const Basket& b, const Cycle& c, double min_close_pnl, const char* what) {
  log(tag(b) + "⏳ Trail getriggerd maar PNL te laag (" + signed_fixed(c.total_pnl, 4) + " < buffer $" +
          fixed(min_close_pnl, 3) + ") | " + what,
      "warning");
}

// Clears basket and record together, so a later restore does not bring back the dropped peak. With
// peak_tier empty, tier_rise may pick a lower tier again; breakeven_triggered stays as it is.
void reset_trailing(Basket& b) {
  b.trailing_active = false;
  b.peak_pnl = 0.0;
  b.peak_tier.reset();
  update_trade(b.sm, b.symbol, json{{"peak_tier_idx", nullptr}, {"peak_pnl", 0.0}});
}

}  // namespace

// A trade with its own tp_tiers keeps them when the settings change. A missing, empty or non-array
// value falls back to the engine's current tiers.
std::vector<TpTier> build_trade_tiers(const json& record) {
  auto it = record.is_object() ? record.find("tp_tiers") : record.end();
  if (it != record.end() && it->is_array() && !it->empty()) {
    std::vector<TpTier> tiers;
    for (const auto& entry : *it) tiers.push_back(tier_from_json(entry));
    return tiers;
  }
  return E().TP_TIERS.get();
}

// Compares by value, so the first of two equal tiers gives the index.
std::optional<size_t> tier_index(const std::vector<TpTier>& tiers, const TpTier& tier) {
  for (size_t i = 0; i < tiers.size(); ++i)
    if (tiers[i] == tier) return i;
  return std::nullopt;
}

void restore_trailing_state(Basket& b, const json& record) {
  // Starts from a cleared state, so each early return below leaves trailing off.
  b.peak_tier.reset();
  b.peak_pnl = 0.0;
  b.trailing_active = false;
  b.breakeven_triggered = false;

  auto it = record.is_object() ? record.find("peak_tier_idx") : record.end();
  // Covers the null that reset_trailing writes as well as a missing key.
  if (it == record.end() || !it->is_number_integer()) return;
  long long idx = it->get<long long>();
  // Needs b.trade_tiers to be filled first. An index outside that list is ignored, and trailing
  // then has to start anew.
  if (idx < 0 || idx >= static_cast<long long>(b.trade_tiers.size())) return;

  b.peak_tier = b.trade_tiers[static_cast<size_t>(idx)];
  b.peak_pnl = common::json_number_strict(record, "peak_pnl", 0.0);
  b.trailing_active = true;
  b.breakeven_triggered = true;
  log(tag(b) + "🔄 Trailing herstel | Peak tier: T" + std::to_string(idx + 1) + " (" + fixed(b.peak_tier->trail, 0) +
          "% trail) | Peak PNL: " + signed_fixed(b.peak_pnl, 4),
      "info");
}

// An unrealised 5 on a margin of 50 gives 10. Tiers go by this open result, while peak and
// drawdown go by total_pnl.
double winst_pct(const Basket& b, const Cycle& c) {
  return b.total_margin > 0.0 ? c.unrealized / b.total_margin * 100.0 : 0.0;
}

void tier_rise(Basket& b, const Cycle& c) {
  const double pct = winst_pct(b, c);
  std::optional<TpTier> actieve_tier;
  // The last match wins, so tiers must be in ascending order of activation: with 5, 10 and 20, a
  // profit of 12 percent picks 10.
  for (const auto& t : b.trade_tiers)
    if (t.activation <= pct) actieve_tier = t;
  if (!actieve_tier) return;
  // The tier moves upwards only. A falling profit keeps the tier reached, and staying in it
  // repeats neither the log line nor the message.
  if (b.peak_tier && !(actieve_tier->activation > b.peak_tier->activation)) return;

  b.peak_tier = actieve_tier;
  size_t tier_idx = tier_index(b.trade_tiers, *actieve_tier).value_or(0);
  int tier_nr = static_cast<int>(tier_idx) + 1;
  update_trade(b.sm, b.symbol, json{{"peak_tier_idx", tier_idx}, {"peak_pnl", b.peak_pnl}});
  log(tag(b) + "🎯 New tier reached: T" + std::to_string(tier_nr) + " | Activatie: +" +
          fixed(actieve_tier->activation, 0) + "% | Trail: " + fixed(actieve_tier->trail, 0) +
          "% | Unrealized: " + signed_fixed(c.unrealized, 4) + " USDT",
      "info");
  notify(tg::tier_reached(b.symbol, tier_nr, static_cast<int>(b.trade_tiers.size()), actieve_tier->activation,
                          actieve_tier->trail, c.unrealized, c.total_pnl));
}

void activate_trailing(Basket& b, const Cycle& c) {
  // Acts once per activation; after reset_trailing has cleared the flag it can act again when a
  // tier is reached.
  if (!b.peak_tier || b.trailing_active) return;
  b.trailing_active = true;
  b.breakeven_triggered = true;
  log(tag(b) + "🎯 TRAILING STOP ACTIVE | Profit: " + signed_fixed(winst_pct(b, c), 1) + "% | Tier: activation " +
          fixed(b.peak_tier->activation, 0) + "% | Trail: " + fixed(b.peak_tier->trail, 0) + "%",
      "info");
}

void follow_peak(Basket& b, Cycle& c) {
  if (c.total_pnl > b.peak_pnl) {
    // Each new high is saved at once, so a restore continues from the latest peak.
    b.peak_pnl = c.total_pnl;
    update_trade(b.sm, b.symbol, json{{"peak_pnl", b.peak_pnl}});
  }
  c.current_trail = b.peak_tier ? b.peak_tier->trail : 0.0;
  // A peak of 10 and a total of 7 give a drawdown of 30 percent; without a positive peak it is 0.
  c.drawdown = b.peak_pnl > 0.0 ? (b.peak_pnl - c.total_pnl) / b.peak_pnl * 100.0 : 0.0;
  // Comes after the peak and trail are updated, because the stop price is derived from both.
  _sync_broker_stop(b.symbol, b.sm, c.position, b.vwap, b.total_vol, b.total_margin, b.peak_pnl, c.current_trail,
                    c.price);
}

bool trailing_close_test(Basket& b, const Cycle& c) {
  // A pullback equal to the trail already triggers. During safe mode this close is held back, as
  // safe mode closes winning positions itself.
  if (!(c.drawdown >= c.current_trail) || E().SAFE_MODE_ACTIVE.get()) return false;
  const double min_close_pnl = b.total_margin * kMinCloseShare;
  // The pullback alone is not enough: the result must also exceed a share of the margin.
  if (c.total_pnl > min_close_pnl) return trailing_close(b, c);

  // Keeps peak and tier, so a later cycle closes once the result passes the minimum with the
  // pullback still reached.
  if (E().BREAKEVEN_STOP.get() && b.breakeven_triggered) {
    log_trail_too_low(b, c, min_close_pnl, "Break-even stop ON — waiting for sufficient PNL");
    return false;
  }
  log_trail_too_low(b, c, min_close_pnl, "Trailing reset — waiting for a new peak");
  // Peak and tier are dropped only below kTrailingResetPnl; from there up to the minimum they stay
  // for the next cycle.
  if (c.total_pnl < kTrailingResetPnl) reset_trailing(b);
  return false;
}

// True once the position is confirmed gone and the trade record removed. On false the trade and
// its trailing state remain, so the next cycle can test again.
bool trailing_close(Basket& b, const Cycle& c) {
  const double actual_vol = close_volume(b, c);
  const double min_close_pnl = b.total_margin * kMinCloseShare;
  log(tag(b) + "✅ TRAILING STOP CLOSE | Tier: " + fixed(c.current_trail, 0) + "% | Pullback: " +
          fixed(c.drawdown, 1) + "% | PNL: " + signed_fixed(c.total_pnl, 4) + " | Buffer: $" +
          fixed(min_close_pnl, 3) + " | Vol: " + num_text(actual_vol),
      "info");

  // The paper close books exactly this figure, funding included.
  ClosePnlHandoff& handoff = close_pnl_handoff();
  handoff.put(b.symbol, c.total_pnl);
  json result;
  try {
    result = send_order({b.symbol, actual_vol, kSideCloseShort});
  } catch (...) {
    // A figure left here would still be waiting at a later close of this symbol, so a throwing and
    // a refused order both take it back.
    handoff.drop(b.symbol);
    throw;
  }
  if (!succeeded(result)) {
    handoff.drop(b.symbol);
    log(tag(b) + "❌ Close failed: " + common::json_text(result, "message") + " — will retry next cycle", "error");
    return false;
  }
  log(tag(b) + "✅ CLOSED | Order: " + common::json_text(result, "data") + " | Profit: " + signed_fixed(c.total_pnl, 4) +
          " USDT",
      "info");

  // The bookkeeping below runs even when a stop is asked for meanwhile: the close has happened.
  common::clock().sleep_seconds(kCloseConfirmWait, b.st);
  // History, safety orders and trade record are touched only after the position has left the
  // account.
  if (find_open_position(b.symbol)) {
    log(tag(b) +
            "⚠️  Close looked successful but position still open on exchange — trade stays in state, will retry "
            "next cycle",
        "warning");
    return false;
  }

  std::optional<int> tier_nr = b.peak_tier ? tier_number(b, *b.peak_tier) : std::nullopt;
  notify(tg::trade_closed(b.symbol, tier_nr, static_cast<int>(b.trade_tiers.size()), c.total_pnl, c.drawdown,
                          c.current_trail, c.unrealized, b.total_margin));
  append_tier_performance(b.symbol, tier_performance_record(b, c, result.value("data", json())));
  // Has to precede remove_trade, since it finds the order ids in the trade record.
  _cancel_broker_stop_for(b.symbol, b.sm);
  b.sm.remove_trade(b.symbol);
  auto_backup("trade_close_" + coin_of(b.symbol));
  return true;
}

json tier_performance_record(const Basket& b, const Cycle& c, const json& order_data) {
  std::optional<int> tier_nr = b.peak_tier ? tier_number(b, *b.peak_tier) : std::nullopt;
  json r = json::object();
  r["symbol"] = b.symbol;
  r["closed_at"] = common::iso_utc(common::clock().now());
  // A text id is taken as it is because dump() would add quotes; a number 123 becomes "123", and
  // null an empty text.
  r["order_id"] = order_data.is_null() ? std::string() : (order_data.is_string() ? order_data.get<std::string>()
                                                                                  : order_data.dump());
  r["peak_pnl"] = common::round_to(b.peak_pnl, 4);
  r["final_pnl"] = common::round_to(c.total_pnl, 4);
  // Share of the peak given back: a peak of 8 and a final 6 give 25.
  r["gegeven_terug_pct"] =
      b.peak_pnl > 0.0 ? common::round_to((b.peak_pnl - c.total_pnl) / b.peak_pnl * 100.0, 2) : 0.0;
  r["tier_bereikt"] = tier_nr ? json(*tier_nr) : json(nullptr);
  r["trail_pct"] = c.current_trail;
  r["margin"] = common::round_to(b.total_margin, 4);
  r["dca_count"] = b.dca_count;
  return r;
}

// Held across read, append and write, so two closes at the same time cannot lose each other's
// record.
std::mutex& tier_performance_lock() {
  static auto* m = new std::mutex();
  return *m;
}

// Failures are logged and not passed on: the position is already closed, and trailing_close must
// still remove the trade.
void append_tier_performance(const std::string& symbol, const json& record) {
  try {
    std::lock_guard lk(tier_performance_lock());
    const fs::path file = E().BASE_DIR / "tier_performance_history.json";
    auto read = common::read_data_file(file, json::value_t::array);
    // Never overwrite the only copy of the history: set it aside, then start afresh.
    if (read.stuck) throw std::runtime_error("tier_performance_history.json is damaged and could not be moved aside");
    if (read.kept_as)
      log("[" + symbol + "] ⚠️  tier_performance_history.json was damaged; kept as " + read.kept_as->filename().string(),
          "warning");
    // Without a readable history the list starts empty.
    json history = read.value ? std::move(*read.value) : json::array();
    history.push_back(record);
    if (history.size() > kTierHistoryMax) history.erase(history.begin(), history.end() - kTierHistoryMax);
    common::WriteOptions opt;
    opt.temp_prefix = ".tier_performance_history.";
    // The error code becomes an exception so that the handler below logs it like the other
    // failures.
    if (auto ec = common::write_json_atomic(file, history, false, opt)) throw std::system_error(ec, file.filename().string());
  } catch (const std::exception& e) {
    log("[" + symbol + "] ⚠️  Failed to save tier performance: " + e.what(), "warning");
  }
}

}  // namespace bot
