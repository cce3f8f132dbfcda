/*
 * Takes a scan of rising contracts to opened short trades: a gate on the account as a whole, a
 * filter over the scan, then an opening step run once per candidate. That step sizes the trade,
 * asks for confirmation, sends the order and, once it succeeds, stores the record and gets the
 * symbol watched. Its result tells the caller to go on with the next candidate or to stop. Balance
 * and stored margin are read again for each candidate, so an opened trade counts against the cap
 * for the next. Blocks set after a failed sizing or a delisting reach the filter through the
 * contract cache.
 */
#include "bot/trading/opening.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>

#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/contract_cache.h"
#include "bot/notify/telegram.h"
#include "bot/paper/balance.h"
#include "bot/paper/orders.h"
#include "bot/trading/basket.h"
#include "bot/trading/order_route.h"
#include "bot/paper/cap.h"
#include "bot/trading/run_events.h"
#include "bot/trading/safe_mode.h"
#include "bot/trading/trade_record.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/numbers.h"

namespace bot {

namespace {

using common::fixed;
using common::num_text;
using common::signed_fixed;

constexpr double kOpenPause = 2.0;  // seconds after each opened trade
constexpr double kDelistingBlock = 86400.0;

// The parameter is unsigned char because std::tolower is undefined for negative values, which
// bytes outside ASCII can be as plain char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool opening_gate(int open_count, double total_margin, double trading_cap) {
  const Engine& e = E();
  if (safe_mode_state().active()) {
    log("🛟 SAFE MODE actief — geen nieuwe trades.");
    return false;
  }
  const int max_trades = e.MAX_TRADES.get();
  if (open_count >= max_trades) {
    log("🔒 Max " + std::to_string(max_trades) + " trades reached.");
    return false;
  }
  if (cap_reached(total_margin, trading_cap)) {
    log("🛡️  Trading cap reached ($" + fixed(trading_cap, 2) + ").");
    return false;
  }
  return true;
}

CandidateScan select_candidates(const std::vector<Gainer>& gainers, const std::set<std::string>& open_symbols,
                                double now, BlockExpiry expiry) {
  const Engine& e = E();
  const double min_gain = e.MIN_GAIN_24H.get();
  const double max_funding = e.MAX_FUNDING_RATE.get();
  // A copy taken once, so the whole scan is judged against the same blocks and the drop at the end
  // cannot disturb it.
  const std::map<std::string, double> blocked = contract_cache().blocks();
  auto blocked_until = [&](const std::string& symbol) -> std::optional<double> {
    auto it = blocked.find(symbol);
    return it == blocked.end() ? std::nullopt : std::optional<double>(it->second);
  };

  CandidateScan scan;
  for (const auto& g : gainers) {
    // A gain equal to the minimum passes: with MIN_GAIN_24H at 10, a gain of 10.0 stays and 9.9 is
    // left out without being listed anywhere.
    if (g.gain < min_gain || open_symbols.count(g.symbol)) continue;
    auto until = blocked_until(g.symbol);
    // A block whose end equals `now` has already expired, so the symbol is free in this very scan
    // even when the entry itself is kept.
    const bool is_blocked = until && *until > now;
    // Listed before the funding checks and without leaving the loop, so a blocked gainer can also
    // appear in one of the funding lists, but not among the candidates.
    if (is_blocked) scan.still_blocked.push_back({g.symbol, *until});
    // An unread rate is no 0: the candidate waits for a scan that reads it.
    if (!g.funding_known) {
      scan.funding_unknown.push_back(g);
      continue;
    }
    // Only strongly negative rates fail: with a maximum of 0.05, a rate of -0.06 is too low, while
    // -0.05 and any positive rate pass.
    if (g.funding_rate < -max_funding) {
      scan.funding_too_low.push_back(g);
      continue;
    }
    if (!is_blocked) scan.candidates.push_back(g);
  }

  if (expiry == BlockExpiry::drop) contract_cache().drop_expired(now);
  return scan;
}

void block_symbol(const std::string& symbol, double until) {
  contract_cache().block(symbol, until);
}

OrderFigures order_figures(double contracts, double price, double contract_size, int leverage, double planned_value,
                           double planned_margin) {
  OrderFigures f{planned_value, planned_margin};
  // The planned figures are replaced only when all four inputs are positive; a NaN fails its
  // comparison too. For example, 10 contracts at price 2 with contract size 5 give a value of 100.
  if (contracts > 0.0 && price > 0.0 && contract_size > 0.0 && leverage > 0) {
    f.value = contracts * price * contract_size;
    f.margin = order_margin(contracts, price, contract_size, leverage);
  }
  return f;
}

double contract_size_of(const std::string& symbol) {
  const json info = get_contract_info(symbol);
  const double cs = info.is_object() ? common::json_number(info, "contract_size", 0.0) : 0.0;
  // Zero, negative, infinite and NaN sizes all become 0, the one value order_figures has to
  // recognise as unknown.
  return std::isfinite(cs) && cs > 0.0 ? cs : 0.0;
}

TradeSize size_trade(const StateManager& sm, const Gainer& g) {
  const Engine& e = E();
  TradeSize s;
  s.balance = get_balance();
  s.total_margin = sm.get_total_margin();
  s.trading_cap = get_trading_cap(s.balance);
  s.leverage = e.LEVERAGE.get();
  // MARGIN_PCT is a fraction, not a percentage: a balance of 1000 at 0.01 gives a margin of 10.00,
  // and at leverage 5 a position of 50.00. The position is built from the already rounded margin.
  s.margin = common::round_to(s.balance * e.MARGIN_PCT.get(), 2);
  s.usdt_pos = common::round_to(s.margin * s.leverage, 2);
  s.amount = usdt_to_contracts(g.symbol, s.usdt_pos, g.price);
  // The contract facts are looked up only when there is something to order; otherwise size 0
  // leaves the planned figures in `order`.
  const double cs = s.amount > 0 ? contract_size_of(g.symbol) : 0.0;
  s.order = order_figures(s.amount, g.price, cs, s.leverage, s.usdt_pos, s.margin);
  return s;
}

namespace {

enum class MaxDca { by_style, always_setting };

int max_dca_at_open(RunStyle style, bool advanced, const std::vector<DcaLevel>& levels) {
  // The window falls back to MAX_DCA when advanced DCA has no levels; the console counts them.
  const bool by_levels = advanced && (style == RunStyle::console || !levels.empty());
  // With advanced DCA on and no levels, the console gets 0 steps and the window MAX_DCA; with
  // three levels both get 3.
  return by_levels ? static_cast<int>(levels.size()) : E().MAX_DCA.get();
}

json trade_record(RunStyle style, const Gainer& g, double margin, double amount, const std::string& order_id,
                  MaxDca rule = MaxDca::by_style) {
  const Engine& e = E();
  const bool advanced = e.USE_ADVANCED_DCA.get();
  OpenedTrade t;
  t.initial_margin = margin;
  t.initial_vol = common::volume_json(amount);
  t.total_margin = margin;
  t.total_vol = common::volume_json(amount);
  t.dca_levels = e.DCA_LEVELS.get();
  // Counts the levels just copied into the record rather than reading the setting again, so the
  // limit and the stored list agree even if the setting changes meanwhile.
  t.max_dca = rule == MaxDca::by_style ? max_dca_at_open(style, advanced, t.dca_levels) : e.MAX_DCA.get();
  t.use_advanced_dca = advanced;
  t.vwap_entry = g.price;
  t.order_id = order_id;
  t.gain_at_open = g.gain;
  t.funding_at_open = g.funding_rate;
  return open_trade_record(t);
}

bool too_large(const TradeSize& s) { return would_exceed_cap(s.total_margin, s.margin, s.trading_cap); }

}  // namespace

int max_dca_at_open(RunStyle style) {
  const Engine& e = E();
  return max_dca_at_open(style, e.USE_ADVANCED_DCA.get(), e.DCA_LEVELS.get());
}

json opened_trade_record(const Gainer& g, double margin, double amount, const std::string& order_id) {
  return trade_record(RunStyle::window, g, margin, amount, order_id);
}

json forced_trade_record(const Gainer& g, double margin, double amount, const std::string& order_id) {
  return trade_record(RunStyle::window, g, margin, amount, order_id, MaxDca::always_setting);
}

bool register_opened_trade(const std::string& symbol, const json& record, const std::shared_ptr<StateManager>& sm,
                           const MonitorStarter& monitors) {
  // The record must be stored before the monitor starts, because a monitor takes its working state
  // from the record and ends when the store no longer has it.
  sm->upsert_trade(symbol, record);
  // A refused start is no failure by itself: it also happens when a monitor already runs, so
  // `alive` settles whether the symbol is watched.
  const bool watched = monitors.start(symbol, sm) || monitors.alive(symbol);
  auto_backup("trade_open_" + coin_of(symbol));
  return watched;
}

OpenResult open_trade(const Gainer& g, OpenContext& ctx) {
  const Engine& e = E();
  const bool console = ctx.style == RunStyle::console;
  const std::string& sym = g.symbol;
  // The scan may name a symbol twice, and a trade may be stored without a monitor: another
  // order would add to that short and overwrite its record.
  if (!ctx.sm->get_trade(sym).empty()) {
    log("[" + sym + "] ⏭ Skipped — already open");
    return OpenResult::go_on;
  }
  if (!is_contract_tradeable(sym)) {
    log("[" + sym + "] ⏭ Skipped — contract not tradeable", "warning");
    return OpenResult::go_on;
  }

  // Read afresh, so each open sees the margin of the trades opened before it.
  const TradeSize s = size_trade(*ctx.sm, g);
  const int leverage = s.leverage;
  // The order as it will be booked: the question, the log, the message and the record say this.
  const double margin = s.order.margin;

  // The planned margin depends on the balance and a setting, not on the candidate, so the next
  // candidate would fail as well and the step stops instead of going on.
  if (s.margin < 0.1) {
    log("⚠️  Balance te laag ($" + fixed(s.balance, 2) + ") — stop.", "warning");
    return OpenResult::stop;
  }
  auto cap_line = [&] { log("🛡️  [" + sym + "] Would exceed trading cap — stop."); };
  // The window checks the cap before the volume, the console after it.
  if (!console && too_large(s)) {
    cap_line();
    return OpenResult::stop;
  }
  // Unlike the checks that stop, this depends on the contract: another one may still fit the same
  // margin, so the step goes on. The block keeps later scans from offering this symbol until it
  // expires.
  if (s.amount <= 0) {
    log("[" + sym + "] ⚠️  Volume = 0 (contract too expensive for current margin) — blocked for 1 hour", "warning");
    block_symbol(sym, common::clock().epoch() + e.API_BLOCK_DURATION.get());
    return OpenResult::go_on;
  }
  if (console && too_large(s)) {
    cap_line();
    return OpenResult::stop;
  }

  // Filled by position, with many neighbouring doubles: a change in the field order of
  // TradeProposal would still compile here and show wrong figures in the question.
  TradeProposal p{sym,           g.gain,        s.balance, margin, console ? s.amount : s.order.value, g.funding_rate,
                  s.total_margin, s.trading_cap, g.price,   s.amount};
  if (!ctx.confirm(p)) {
    if (console) {
      // A question cut off by the stop was never answered.
      if (ctx.st.stop_requested()) return OpenResult::stop;
      log("[" + sym + "] ❌ Trade cancelled.");
    }
    return OpenResult::go_on;
  }

  if (console)
    log("[" + sym + "] 🚀 ORDER | SHORT | " + common::volume_text(s.amount) + " contracts | Margin: $" +
        fixed(margin, 2) + " | " + std::to_string(leverage) + "x | Funding: " + signed_fixed(g.funding_rate, 4) + "%");
  else
    log("[" + sym + "] ORDER | SHORT | Vol: " + common::volume_text(s.amount) + " | Margin: " + num_text(margin));
  json result = send_order({sym, s.amount, kSideOpenShort});

  // An answer that is not an object counts as a failed order and falls through to the error
  // handling below.
  if (result.is_object() && result.value("success", false) == true) {
    const std::string order_id = common::json_text(result, "data");
    if (console)
      log("[" + sym + "] ✅ ORDER PLACED | ID: " + order_id);
    else
      log("[" + sym + "] ORDER PLACED | ID: " + order_id + " | " + common::volume_text(s.amount) + " contracts");
    notify(tg::trade_opened(sym, g.price, margin, leverage, g.gain, g.funding_rate));

    // The callback is optional and runs only when a monitor watches the symbol; without one the
    // trade is still open and recorded.
    if (register_opened_trade(sym, trade_record(ctx.style, g, margin, s.amount, order_id), ctx.sm, ctx.monitors))
      if (ctx.on_watched) ctx.on_watched(sym);
    // A stop request can cut this pause short, yet the result stays go_on, so a caller has to
    // check the stop token itself.
    common::clock().sleep_seconds(kOpenPause, ctx.st);
    return OpenResult::go_on;
  }

  // An empty object stands in for an unusable answer, so the lookups below find missing keys
  // instead of a wrong type.
  if (!result.is_object()) result = json::object();
  const std::string message_text = common::json_text(result, "message");
  if (console) {
    const std::string code = result.contains("code") ? common::json_text(result, "code") : "None";
    log("[" + sym + "] ❌ Order failed: " + message_text + " (code " + code + ")", "error");
  } else {
    log("[" + sym + "] ❌ Order fout: " + message_text, "error");
  }
  const std::string m = lower(message_text);
  // Matched on the lowercased text, so "Delisting" and "DELISTED" both hit through "delist". Other
  // failures set no block, and the symbol may come up again in the next scan.
  if (m.find("delist") != std::string::npos || m.find("settlement") != std::string::npos) {
    block_symbol(sym, common::clock().epoch() + kDelistingBlock);
    add_to_blacklist(sym);
    log(console ? "[" + sym + "] 🚫 Delisting — permanently blacklisted."
                : "[" + sym + "] 🚫 Delisting — permanent op blacklist",
        "warning");
  }
  return OpenResult::go_on;
}

}  // namespace bot

namespace bot {

common::json cycle_statistics(double balance, double buffer_amt, double total_margin, double exposure_cap,
                              const std::vector<common::json>& positions, bool auto_trade, int max_trades) {
  json s = json::object();
  s["balance"] = balance;
  s["buffer_amt"] = buffer_amt;
  s["total_margin"] = total_margin;
  s["exposure_cap"] = exposure_cap;
  // Derived from the list itself, so the count and the positions in one snapshot cannot disagree.
  s["open_count"] = static_cast<long long>(positions.size());
  s["positions"] = positions;
  s["auto_trade"] = auto_trade;
  s["max_trades"] = max_trades;
  return s;
}

}  // namespace bot
