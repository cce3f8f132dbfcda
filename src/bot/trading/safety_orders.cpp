#include "bot/trading/safety_orders.h"

#include <cmath>
#include <exception>
#include <memory>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/trading/basket.h"
#include "bot/exchange/adapter.h"
#include "common/clock.h"
#include "common/numbers.h"

namespace bot {

namespace {

using brokers::BrokerCancelResult;
using brokers::BrokerOrderResult;
using brokers::ExchangeAdapter;

// A price move above this share replaces a standing order; so does any volume change.
constexpr double kPriceTolerance = 0.0015;
constexpr double kVolumeTolerance = 1e-09;
constexpr double kFailLogInterval = 300.0;
constexpr int kPriceDecimals = 8;

// The trade record keys and log texts of one order kind.
struct OrderKind {
  const char* id_key;
  const char* price_key;
  const char* vol_key;
  const char* fail_key;
  const char* place_failed;   // after "[symbol] "
  const char* cancel_failed;  // after "[symbol] "
  const char* error;          // after "[symbol] "
};

const OrderKind kStop{"_bstop_id",
                      "_bstop_price",
                      "_bstop_vol",
                      "_bstop_fail_at",
                      "⚠️  Broker-vangnet-stop plaatsen mislukt (software-trailing blijft actief): ",
                      "⚠️  Broker-vangnet-stop verplaatsen mislukt: oude order niet geannuleerd, blijft staan: ",
                      "⚠️  _sync_broker_stop fout (genegeerd, handel gaat door): "};

const OrderKind kTakeProfit{"_btp_id",
                            "_btp_price",
                            "_btp_vol",
                            "_btp_fail_at",
                            "⚠️  Fail-safe broker-TP plaatsen mislukt (software-TP blijft actief): ",
                            "⚠️  Fail-safe broker-TP verplaatsen mislukt: oude order niet geannuleerd, blijft staan: ",
                            "⚠️  _sync_broker_tp fout (genegeerd, handel gaat door): "};

// The adapter that keeps safety orders, or null in paper mode or when it cannot.
std::shared_ptr<ExchangeAdapter> safety_adapter() {
  if (E().PAPER_MODE.get()) return nullptr;
  auto ex = active_exchange().adapter();
  if (!ex || !ex->supports_broker_tp()) return nullptr;
  return ex;
}

// A stored order id as text; nullopt when none is stored.
std::optional<std::string> stored_id(const json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end() || it->is_null()) return std::nullopt;
  std::string id = it->is_string() ? it->get<std::string>() : it->dump();
  if (id.empty()) return std::nullopt;
  return id;
}

// A stored number; 0 when missing, empty or not a number.
double stored_number(const json& rec, const char* key) {
  try {
    return common::json_number_strict(rec, key, 0.0);
  } catch (const std::exception&) {
    return 0.0;
  }
}

double rounded_by_adapter(ExchangeAdapter& ex, const std::string& symbol, double price) {
  try {
    double r = ex.round_price(symbol, price);
    return std::isfinite(r) ? r : price;
  } catch (...) {
    return price;
  }
}

// The position's holdVol, else total_vol.
double order_volume(const json& position, double total_vol) {
  double hold = 0.0;
  try {
    hold = common::json_number_strict(position, "holdVol", 0.0);
  } catch (const std::exception&) {
  }
  return hold != 0.0 ? hold : total_vol;
}

bool has_moved(double price, double vol, double old_price, double old_vol) {
  if (old_price <= 0.0) return true;
  if (std::fabs(price - old_price) / old_price > kPriceTolerance) return true;
  return std::fabs(vol - old_vol) > kVolumeTolerance;
}

// Cancels an order; a refusal or an error counts as not cancelled.
BrokerCancelResult cancel_order(ExchangeAdapter& ex, const std::string& symbol, const std::string& id) {
  try {
    return ex.cancel_broker_stop(symbol, id);
  } catch (const std::exception& e) {
    return {false, e.what()};
  } catch (...) {
    return {false, "unknown error"};
  }
}

// True once the last logged failure of this kind lies more than 300 s back; stamps it then.
bool failure_may_be_logged(StateManager& sm, const std::string& symbol, const json& rec, const OrderKind& kind,
                           double now) {
  if (now - stored_number(rec, kind.fail_key) <= kFailLogInterval) return false;
  update_trade(sm, symbol, json{{kind.fail_key, now}});
  return true;
}

// Steps shared by the stop and the take-profit once the trigger price is known: keep a
// standing order that has not moved, else replace it. `place` sends the new order.
template <class Place>
void keep_order_in_step(const OrderKind& kind, ExchangeAdapter& ex, const std::string& symbol, StateManager& sm,
                        const json& position, double total_vol, double price, Place place) {
  double vol = order_volume(position, total_vol);
  if (vol <= 0.0) return;

  json rec = sm.get_trade(symbol);
  if (rec.empty()) return;  // the trade is gone: nothing left to protect
  auto old_id = stored_id(rec, kind.id_key);
  bool moved = has_moved(price, vol, stored_number(rec, kind.price_key), stored_number(rec, kind.vol_key));
  if (old_id && !moved) return;

  const double now = common::clock().epoch();
  if (old_id) {
    // Never two orders at once: while the old one cannot be cancelled it stays, and no new
    // one is placed this cycle.
    BrokerCancelResult c = cancel_order(ex, symbol, *old_id);
    if (!c.success) {
      if (failure_may_be_logged(sm, symbol, rec, kind, now))
        log("[" + symbol + "] " + kind.cancel_failed + c.message, "warning");
      return;
    }
    // Gone at the exchange: forget it now, so an error below never leaves a dead id behind.
    update_trade(sm, symbol, json{{kind.id_key, nullptr}, {kind.price_key, 0.0}, {kind.vol_key, 0.0}});
  }

  const double sent = common::round_to(price, kPriceDecimals);
  BrokerOrderResult r = place(sent, vol);
  if (r.success) {
    update_trade(sm, symbol,
                 json{{kind.id_key, r.order_id ? json(*r.order_id) : json(nullptr)}, {kind.price_key, sent},
                      {kind.vol_key, vol}});
    return;
  }
  json cleared{{kind.id_key, nullptr}, {kind.price_key, 0.0}, {kind.vol_key, 0.0}};
  bool log_it = now - stored_number(rec, kind.fail_key) > kFailLogInterval;
  if (log_it) cleared[kind.fail_key] = now;
  update_trade(sm, symbol, cleared);
  if (log_it) log("[" + symbol + "] " + kind.place_failed + r.message, "warning");
}

// Cancels the order of one kind when one is stored and clears its keys. Never throws.
void cancel_and_clear(ExchangeAdapter& ex, const std::string& symbol, StateManager& sm, const OrderKind& kind) {
  json rec = sm.get_trade(symbol);
  if (rec.empty()) return;
  auto id = stored_id(rec, kind.id_key);
  if (!id) return;
  cancel_order(ex, symbol, *id);  // best effort: a filled or vanished order cannot be cancelled
  try {
    update_trade(sm, symbol, json{{kind.id_key, nullptr}, {kind.price_key, 0.0}, {kind.vol_key, 0.0}});
  } catch (...) {
  }
}

}  // namespace

std::optional<double> _broker_stop_price(double vwap, double peak_pnl, double current_trail, double total_margin,
                                         double leverage) {
  if (!(vwap > 0.0) || !(total_margin > 0.0) || !(leverage > 0.0) || !(peak_pnl > 0.0)) return std::nullopt;
  double close_pnl = peak_pnl * (1.0 - current_trail / 100.0);
  if (!(close_pnl > 0.0)) return std::nullopt;
  double ratio = close_pnl / total_margin / leverage;
  double price = vwap * (1.0 - ratio);
  if (!std::isfinite(price) || price <= 0.0 || price >= vwap) return std::nullopt;
  return price;
}

std::optional<double> _broker_tp_price(double vwap, double leverage, double target_pct) {
  if (!(vwap > 0.0) || !(leverage > 0.0) || !(target_pct > 0.0)) return std::nullopt;
  double price = vwap * (1.0 - (target_pct / 100.0) / leverage);
  if (!std::isfinite(price) || price <= 0.0 || price >= vwap) return std::nullopt;
  return price;
}

void _sync_broker_stop(const std::string& symbol, StateManager& sm, const json& position, double vwap,
                       double total_vol, double total_margin, double peak_pnl, double current_trail,
                       double cur_price) {
  try {
    auto ex = safety_adapter();
    if (!ex) return;
    auto stop = _broker_stop_price(vwap, peak_pnl, current_trail, total_margin, E().LEVERAGE.get());
    if (!stop) return;
    double price = rounded_by_adapter(*ex, symbol, *stop);
    if (price <= 0.0) return;
    if (cur_price != 0.0 && price <= cur_price) return;  // it would trigger at once
    keep_order_in_step(kStop, *ex, symbol, sm, position, total_vol, price, [&](double trigger, double vol) {
      return ex->place_broker_stop(symbol, trigger, vol);
    });
  } catch (const std::exception& e) {
    log("[" + symbol + "] " + kStop.error + e.what(), "warning");
  } catch (...) {
    log("[" + symbol + "] " + kStop.error + "unknown error", "warning");
  }
}

void _sync_broker_tp(const std::string& symbol, StateManager& sm, const json& position, double vwap,
                     double total_vol, double total_margin, double cur_price) {
  (void)total_margin;  // the margin drops out of the take-profit price
  try {
    auto ex = safety_adapter();
    if (!ex || !ex->has_place_broker_tp()) return;
    double target_pct = E().FAILSAFE_TP_PCT.get();
    if (!(target_pct > 0.0)) return;
    auto tp = _broker_tp_price(vwap, E().LEVERAGE.get(), target_pct);
    if (!tp) return;
    double price = rounded_by_adapter(*ex, symbol, *tp);
    if (price <= 0.0) return;
    if (cur_price != 0.0 && price >= cur_price) return;  // a short's take-profit triggers on the way down
    keep_order_in_step(kTakeProfit, *ex, symbol, sm, position, total_vol, price, [&](double trigger, double vol) {
      return ex->place_broker_tp(symbol, trigger, vol);
    });
  } catch (const std::exception& e) {
    log("[" + symbol + "] " + kTakeProfit.error + e.what(), "warning");
  } catch (...) {
    log("[" + symbol + "] " + kTakeProfit.error + "unknown error", "warning");
  }
}

void _cancel_broker_stop_for(const std::string& symbol, StateManager& sm) {
  try {
    auto ex = safety_adapter();
    if (!ex) return;
    cancel_and_clear(*ex, symbol, sm, kStop);
    cancel_and_clear(*ex, symbol, sm, kTakeProfit);
  } catch (...) {
  }
}

}  // namespace bot
