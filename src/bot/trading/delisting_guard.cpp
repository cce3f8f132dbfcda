/*
 * Polls the exchange for contracts being withdrawn or locked and acts on the trades that hold one.
 * Each check first blocks and blacklists the symbols, then walks the stored trades and closes
 * those on a delisted symbol. A trade leaves the store on one of two grounds: its closing order
 * succeeded, or repeated reads show no sign of a position. In other cases it stays, and the next
 * check takes it up again. The stop token reaches the long waits, so a shutdown interrupts them.
 */
#include "bot/trading/delisting_guard.h"

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/market.h"
#include "bot/paper/orders.h"
#include "bot/paper/position_read.h"
#include "bot/trading/order_route.h"
#include "bot/trading/safety_orders.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/threads.h"

namespace bot {

namespace {

constexpr double kDelistBlockSeconds = 86400.0;
constexpr double kRecheckPause = 10.0;
constexpr int kRechecks = 2;

std::string tag(const std::string& symbol) { return "[" + symbol + "] "; }

// Blocks the symbol until `until` unless it has an entry already (expired or not).
bool block_if_absent(const std::string& symbol, double until) {
  // emplace leaves an existing entry alone, so a symbol reported in each check does not have its
  // block pushed forward. The result tells whether this call added it.
  return E()._api_blocked_until.with([&](std::map<std::string, double>& blocked) {
    return blocked.emplace(symbol, until).second;
  });
}

// The trade is over on the exchange side: drop it for good.
void retire_trade(StateManager& sm, const std::string& symbol) {
  // The cancel is handed the store, so it runs while the trade's record is still there.
  _cancel_broker_stop_for(symbol, sm);
  sm.remove_trade(symbol);
  add_to_blacklist(symbol);
}

void close_delisted(StateManager& sm, const std::string& symbol, std::stop_token st) {
  log(tag(symbol) + "🚨 DELISTING — closing position immediately!", "warning");
  PositionRead read = read_open_positions();
  const json* position = read.find(symbol);

  if (!position) {
    log(tag(symbol) + "⚠️  Not found in open positions — re-verifying...", "warning");
    bool maybe_open = read.maybe_open(symbol);
    // Both rereads must show no possible position before the trade is dropped, which takes at
    // least 20 seconds. One that may show it open ends the loop and keeps the trade.
    for (int i = 0; i < kRechecks; ++i) {
      if (!common::clock().sleep_seconds(kRecheckPause, st)) return;  // stopping: decide nothing
      read = read_open_positions();
      maybe_open = read.maybe_open(symbol);
      if (maybe_open) break;
    }
    if (!maybe_open) {
      log(tag(symbol) + "ℹ️  Confirmed: position already closed by the exchange", "info");
      retire_trade(sm, symbol);
    } else {
      // Listed again, or held by the account without a readable position: both keep the trade.
      log(tag(symbol) + "✅ Position turned out still open — NOT removed, will try to close again next round",
          "warning");
    }
    return;
  }

  // Volume and PnL come from the read before the order, so the logged PnL is the position's value
  // just before closing, unrealized and realized parts added.
  double vol = common::json_number(*position, "holdVol");
  double pnl = common::json_number(*position, "unRealizedPnl") + common::json_number(*position, "realised");
  json result = send_order({symbol, vol, kSideCloseShort});
  if (result.value("success", false)) {
    log(tag(symbol) + "✅ Closed (delisting) | PNL: " + common::signed_fixed(pnl, 4) + " USDT", "info");
    retire_trade(sm, symbol);
  } else {
    log(tag(symbol) + "❌ Close failed — close manually!", "error");
  }
}

}  // namespace

void delisting_check(StateManager& sm, std::stop_token st) {
  const Engine& e = E();
  if (!e.DELISTING_ENABLED.get()) return;
  try {
    auto [delisted, api_locked] = get_delisted_symbols();
    double now = common::clock().epoch();

    for (const auto& symbol : delisted) {
      block_if_absent(symbol, now + kDelistBlockSeconds);
      add_to_blacklist(symbol);
    }
    for (const auto& symbol : api_locked) {
      // The warning depends on the insertion, so a symbol that stays locked is not logged again in
      // each check.
      if (block_if_absent(symbol, now + static_cast<double>(e.API_BLOCK_DURATION.get())))
        log(tag(symbol) + "⚠️  apiAllowed=False (bulk check) — temporarily blocked", "warning");
    }

    // A local copy of the trades: close_delisted may remove one from the store while this loop is
    // still walking them.
    json trades = sm.get_trades();
    if (trades.empty()) return;
    for (const auto& [symbol, record] : trades.items()) {
      if (st.stop_requested()) return;
      if (delisted.count(symbol)) close_delisted(sm, symbol, st);
    }
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Delisting monitor error: ") + ex.what(), "error");
  } catch (...) {
    log("⚠️  Delisting monitor error: unknown error", "error");
  }
}

void delisting_monitor(std::shared_ptr<StateManager> sm, std::stop_token st) {
  log("🔍 Delisting monitor started", "info");
  while (!st.stop_requested()) {
    // The wait comes first, so the first check runs one interval after the start. The interval is
    // read again each round, so a changed setting applies from the next wait.
    if (!common::clock().sleep_seconds(static_cast<double>(E().DELIST_CHECK_INTERVAL.get()), st)) return;
    delisting_check(*sm, st);
  }
}

bool start_delisting_guard(std::shared_ptr<StateManager> sm) {
  // The thread's function owns a share of the store, which keeps it alive as long as the loop may
  // use it.
  return common::background_threads().spawn("delisting-monitor",
                                             [sm = std::move(sm)](std::stop_token st) { delisting_monitor(sm, st); });
}

}  // namespace bot
