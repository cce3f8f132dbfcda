/*
 * Simulates orders against the paper account at the cached price: an opening order creates a short
 * or averages into it, a closing order values the short, removes it and credits the balance. Each
 * path settles what it can beforehand, then tests and changes the trade inside one account
 * transaction, so the decision rests on the very state it alters. A close first takes any figure
 * from the P&L hand-over, then the books lock, then the account, and books its record once the
 * account change is done. Errors inside either path come back as a failure result with the
 * exception's text.
 */
#include "bot/paper/orders.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/market.h"
#include "bot/paper/account_store.h"
#include "bot/paper/bookings.h"
#include "bot/paper/paper_exchange.h"
#include "bot/paper/price_cache.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/numbers.h"

namespace bot {

namespace {

// The wait follows each failed try, the last one included, so a close without a price spends 3 x
// 2.0 = 6 seconds before it is refused.
constexpr int kCloseTries = 3;
constexpr double kClosePriceWait = 2.0;

json vol_json(double v) { return common::volume_json(v); }
std::string vol_text(double v) { return common::volume_text(v); }

json success_result(const std::string& symbol, double vol) {
  json r = json::object();
  r["success"] = true;
  r["demo"] = true;
  // The id carries the volume cut to a whole number, so 12.7 gives "-12", and two equal orders
  // share one id. A volume that is not finite becomes 0, because casting it to an integer is
  // undefined.
  long long whole_vol = std::isfinite(vol) ? static_cast<long long>(std::trunc(vol)) : 0;
  r["data"] = "DEMO-" + symbol + "-" + std::to_string(whole_vol);
  return r;
}

json failure_result(const std::string& message) {
  json r = json::object();
  r["success"] = false;
  r["demo"] = true;
  r["message"] = message;
  return r;
}

// The account's trades map, created when the account has none.
json& trades_of(json& account) {
  // A null counts as missing. A value of another type throws, so damaged data is not replaced by
  // an empty map.
  if (!account.contains("trades") || account["trades"].is_null()) account["trades"] = json::object();
  json& t = account["trades"];
  if (!t.is_object()) throw std::runtime_error("trades is not an object");
  return t;
}

// The key alone is not enough: an entry that is_open_demo_trade rejects counts as no position, and
// an opening order then overwrites it.
bool has_trade(const json& trades, const std::string& symbol) {
  auto it = trades.find(symbol);
  return it != trades.end() && is_open_demo_trade(*it);
}

// With add_only set, a missing short is a refusal instead of a new trade. Price, leverage and
// contract facts are checked before the transaction, so those refusals leave the account
// untouched.
json open_or_add(const std::string& symbol, double vol, bool add_only) {
  Engine& e = E();
  try {
    // One bad price tick sizes billions of contracts; no such order may reach the account.
    if (!(std::isfinite(vol) && vol > 0.0)) {
      log("[" + symbol + "] ⚠️  Demo open geweigerd: ongeldig volume " + vol_text(vol), "warning");
      return failure_result(kInvalidVolumeMessage);
    }
    double price = price_of(*_demo_cached_prices(), symbol);
    // The negated test also refuses a price that is NaN, which `price <= 0.0` would let through.
    if (!(price > 0.0)) {
      log("[" + symbol + "] ⚠️  Demo open overgeslagen: geen koers beschikbaar", "warning");
      return failure_result("geen koers");
    }
    const int leverage = e.LEVERAGE.get();
    // The leverage is a divisor in the margin formula; zero would book an infinite margin.
    if (leverage <= 0) throw std::runtime_error("invalid LEVERAGE " + std::to_string(leverage));

    json info = get_contract_info(symbol);
    double contract_size = info.is_object() ? demo_number(info, "contract_size", 0.0) : 0.0;
    // The exchange refuses an order above the contract's largest volume.
    const double max_vol = info.is_object() ? demo_number(info, "max_vol", 0.0) : 0.0;
    // A max_vol of 0, as when the contract facts lack it, means no limit is applied.
    if (max_vol > 0.0 && vol > max_vol) {
      log("[" + symbol + "] ⚠️  Demo open geweigerd: volume " + vol_text(vol) + " boven het maximum van het contract (" +
              vol_text(max_vol) + ")",
          "warning");
      return failure_result(std::string(kAboveMaxVolumeMessage) + " (" + vol_text(max_vol) + ")");
    }
    std::optional<double> order_margin;
    if (contract_size > 0.0) order_margin = bot::order_margin(vol, price, contract_size, leverage);

    return paper_account().transact([&](PaperBook& book) {
      json& account = book.state();
      // Without a contract size the notional is unknown, so the margin is a share of the balance
      // as it stands in this transaction: 1000 with MARGIN_PCT 0.05 books 50.
      if (!order_margin) order_margin = common::round_to(demo_balance(account) * e.MARGIN_PCT.get(), 4);
      json& trades = trades_of(account);

      if (add_only && !has_trade(trades, symbol)) {
        book.discard();
        log("[" + symbol + "] ⚠️  Demo DCA overgeslagen: geen open demo-positie om aan toe te voegen", "warning");
        return failure_result(kNoPositionMessage);
      }
      if (!has_trade(trades, symbol)) {
        json t = json::object();
        t["entry_price"] = price;
        t["total_vol"] = vol_json(vol);
        t["total_margin"] = *order_margin;
        t["leverage"] = leverage;
        t["opened_at"] = common::iso_local(common::clock().now());
        trades[symbol] = std::move(t);
        log("[" + symbol + "] 📄 DEMO GEOPEND | Prijs: $" + common::fixed(price, 4) + " | Vol: " + vol_text(vol),
            "info");
      } else {
        // An add changes volume, margin and entry only. The leverage and opened_at of the first
        // order stay, even when LEVERAGE has changed since, and the close values the whole
        // position at that stored leverage.
        json& t = trades[symbol];
        double old_vol = demo_number(t, "total_vol", 0.0);
        double old_margin = demo_number(t, "total_margin", 0.0);
        double old_entry = demo_number(t, "entry_price", price);
        double new_vol = old_vol + vol;
        double new_margin = common::round_to(old_margin + *order_margin, 4);
        // The entry becomes the volume-weighted average: 10 contracts at 2.0 plus 30 at 1.0 give
        // (20 + 30) / 40 = 1.25.
        double new_entry = new_vol > 0.0 ? common::round_to((old_entry * old_vol + price * vol) / new_vol, 6) : price;
        t["total_vol"] = vol_json(new_vol);
        t["total_margin"] = new_margin;
        t["entry_price"] = new_entry;
        log("[" + symbol + "] 📄 DEMO DCA | Vol: " + vol_text(new_vol) + " | Margin: $" + common::fixed(new_margin, 2) +
                " | VWAP: $" + common::fixed(new_entry, 6),
            "info");
      }
      return success_result(symbol, vol);
    });
  } catch (const std::exception& ex) {
    log("[" + symbol + "] ⚠️  Demo open fout: " + ex.what(), "warning");
    return failure_result(ex.what());
  }
}

void log_nothing_to_close(const std::string& symbol) {
  log("[" + symbol + "] ⚠️  Demo close overgeslagen: geen open demo-positie — niets geboekt", "warning");
}

// The whole short is closed whatever `vol` says; the volume only goes into the returned order id.
// A symbol without a short answers success with nothing booked.
json close_short(const std::string& symbol, double vol) {
  try {
    // Taking the figure uses it up even when no short is found below, so a later close cannot book
    // it. With a figure in hand no price is needed and the lookup is skipped.
    std::optional<double> snapshot_pnl = close_pnl_handoff().take(symbol);
    double price = 0.0;
    if (!snapshot_pnl) {
      // This early look spares the price wait when there is nothing to close. It decides nothing
      // for good: the transaction below tests the trade again.
      json account = paper_account().snapshot();
      if (!has_trade(trades_of(account), symbol)) {
        log_nothing_to_close(symbol);
        return success_result(symbol, vol);
      }
      for (int i = 0; i < kCloseTries; ++i) {
        price = price_of(*_demo_cached_prices(), symbol);
        if (price != 0.0) break;
        common::clock().sleep_seconds(kClosePriceWait);
      }
    }

    if (!snapshot_pnl && price == 0.0) {
      // An exchange refuses a close it cannot price; booking 0 would hide the real result.
      log("[" + symbol + "] ⚠️  Demo close geweigerd: geen koers bekend — positie blijft open", "warning");
      return failure_result(kNoPriceCloseMessage);
    }

    // The credit and the booking are one step for every reader of both (the cash-flow
    // detection): the books lock spans them.
    std::lock_guard books(paper_books_lock());
    // The position is valued and credited as it stands when the lock is taken, so two
    // overlapping closes of one symbol credit it once.
    double pnl = 0.0, new_balance = 0.0;
    bool unpriced = false;
    json record;
    const bool held = paper_account().transact([&](PaperBook& book) {
      json& account = book.state();
      json& trades = trades_of(account);
      if (!has_trade(trades, symbol)) {
        book.discard();
        log_nothing_to_close(symbol);
        return false;
      }
      const json trade = trades[symbol];
      double credit = 0.0;
      if (snapshot_pnl) {
        // The monitor's figure includes the funding already credited at each settlement.
        pnl = common::round_to(*snapshot_pnl, 4);
        // The history gets the full figure, the balance only what it has not had yet: a figure of
        // 5.0 with 1.2 funding already credited books 5.0 and credits 3.8.
        credit = pnl - demo_number(trade, "realised_funding", 0.0);
      } else {
        double entry = demo_number(trade, "entry_price", 0.0);
        // The fallbacks 1 for margin and 20 for leverage match those in get_all_open_positions(),
        // so a trade lacking these fields is valued alike in both places.
        double margin = demo_number(trade, "total_margin", 1.0);
        double leverage = demo_number(trade, "leverage", 20.0);
        if (entry != 0.0) {
          // A short gains when the price falls: entry 2.0, price 1.9, margin 10 and leverage 20
          // give 0.05 x 10 x 20 = 10. This holds the price move only, so there is no funding to
          // take off the credit.
          pnl = common::round_to((entry - price) / entry * margin * leverage, 4);
        } else {
          // Without an entry price the relative move cannot be computed. The short still closes
          // with a P&L of 0.0, and the flag carries the case to the error log after the
          // transaction.
          unpriced = true;
        }
        credit = pnl;
      }
      new_balance = common::round_to(demo_balance(account) + credit, 4);
      trades.erase(symbol);
      // The booking travels in the same write as the credit; the history follows.
      record = paper_books().prepare(symbol, pnl, account);
      // A value that is no array is replaced, because push_back on another JSON type such as an
      // object would throw and stop the close.
      if (!account.contains(kUnbookedClosesKey) || !account[kUnbookedClosesKey].is_array())
        account[kUnbookedClosesKey] = json::array();
      account[kUnbookedClosesKey].push_back(record);
      // Adding a missing "balance" key may move the account's members: no reference into the
      // account is used after this line.
      account["balance"] = new_balance;
      return true;
    });
    // Another close may have removed the short since the first look. The answer is still success,
    // as the position is gone either way.
    if (!held) return success_result(symbol, vol);

    if (unpriced) {
      log("[" + symbol +
              "] ⚠️  WAARSCHUWING: kon geen betrouwbare prijs ophalen bij sluiten (mogelijk netwerkprobleem) — "
              "PNL geregistreerd als 0.0, maar dit is WAARSCHIJNLIJK ONJUIST. Controleer deze trade handmatig.",
          "error");
    }
    log("[" + symbol + "] 📄 DEMO GESLOTEN | PNL: " + common::signed_fixed(pnl, 4) + " | Balance: $" +
            common::fixed(new_balance, 2),
        "info");
    // A booking that fails does not undo the close: the credit is made and the record waits in the
    // account, so the caller still gets success.
    try {
      paper_books().book(record);
    } catch (const std::exception& ex) {
      log("[" + symbol + "] ⚠️  pnl_history schrijven mislukt: " + ex.what(), "warning");
    }
    return success_result(symbol, vol);
  } catch (const std::exception& ex) {
    log("[" + symbol + "] ⚠️  Demo close fout: " + ex.what(), "warning");
    return failure_result(ex.what());
  }
}

// The guards every paper order passes first, and its log line.
void order_guards(const std::string& symbol, double vol, int side) {
  // These checks run outside the try blocks of the open and close paths, so their exceptions reach
  // the caller instead of turning into a failure result.
  require_paper_mode("KRITIEKE FOUT: Poging tot echte order in demo mode!");
  if (!E().PAPER_MODE.get()) throw std::runtime_error("GEBLOKKEERD: Halvo Demo mag NOOIT echte orders plaatsen!");
  log("[" + symbol + "] 📄 DEMO ORDER gesimuleerd: side=" + std::to_string(side) + " | vol=" + vol_text(vol) +
          " | GEEN ECHTE ORDER",
      "info");
}

}  // namespace

void ClosePnlHandoff::put(const std::string& symbol, double pnl) {
  // A second figure for the same symbol replaces the first; figures are not added up.
  pnl_.with([&](std::map<std::string, double>& m) { m[symbol] = pnl; });
}

void ClosePnlHandoff::drop(const std::string& symbol) {
  pnl_.with([&](std::map<std::string, double>& m) { m.erase(symbol); });
}

std::optional<double> ClosePnlHandoff::take(const std::string& symbol) {
  return pnl_.with([&](std::map<std::string, double>& m) -> std::optional<double> {
    auto it = m.find(symbol);
    if (it == m.end()) return std::nullopt;
    double v = it->second;
    m.erase(it);
    return v;
  });
}

bool ClosePnlHandoff::empty() const {
  return pnl_.with([](const std::map<std::string, double>& m) { return m.empty(); });
}

double order_margin(double vol, double price, double contract_size, int leverage) {
  // 100 contracts at 0.5 with contract size 10 and leverage 20 give 500 / 20 = 25. The leverage is
  // not checked here, so callers must rule out zero first.
  return common::round_to(vol * price * contract_size / leverage, 4);
}

json place_order(const std::string& symbol, double vol, int side) {
  order_guards(symbol, vol, side);
  if (side == kSideCloseShort) return close_short(symbol, vol);
  if (side == kSideOpenShort) return open_or_add(symbol, vol, false);
  // Any other side passes the guards and is logged, but changes nothing in the account.
  return success_result(symbol, vol);
}

json place_add_order(const std::string& symbol, double vol) {
  order_guards(symbol, vol, kSideOpenShort);
  return open_or_add(symbol, vol, true);
}

}  // namespace bot
