/*
 * Derives three balances from a snapshot of the paper account and the list of open positions. The
 * raw balance is the base: get_balance adds unrealised P&L to it, while get_wallet_balance starts
 * from it only when the caller supplies no balance. Read errors are logged and replaced by a
 * fallback value, so a returned number alone does not prove the read succeeded.
 */
#include "bot/paper/balance.h"

#include <stdexcept>
#include <string>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/paper/account_store.h"
#include "bot/paper/positions.h"
#include "common/json.h"
#include "common/numbers.h"

namespace bot {

namespace {

// A position's number under `key`, 0 when absent; anything but a number throws.
double position_number(const json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end()) return 0.0;
  // A key that is present but null also throws; only an absent key counts as 0.
  if (!it->is_number()) throw std::invalid_argument(std::string(key) + " is not a number: " + it->dump());
  double d = it->get<double>();
  if (!common::is_usable_number(d)) throw std::invalid_argument(std::string(key) + " is out of range: " + it->dump());
  return d;
}

}  // namespace

double get_raw_available_balance() {
  // Kept outside the try, so the mode error reaches the caller instead of turning into the start
  // balance.
  require_paper_mode("KRITIEKE FOUT: get_raw_available_balance aangeroepen buiten demo mode!");
  try {
    return demo_balance(paper_account().snapshot());
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Demo balance laden mislukt: ") + ex.what(), "warning");
    return kDemoStartBalance;
  }
}

double get_balance() {
  require_paper_mode("KRITIEKE FOUT: get_balance aangeroepen buiten demo mode!");
  double raw = get_raw_available_balance();
  double unrealised = 0.0;
  try {
    for (const auto& p : get_all_open_positions()) unrealised += position_number(p, "unRealizedPnl");
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Demo unrealized PNL ophalen mislukt: ") + ex.what(), "warning");
    // Drops the partial sum of positions added before the one that threw.
    unrealised = 0.0;
  }
  return common::round_to(raw + unrealised, 4);
}

double get_wallet_balance(std::optional<double> known_balance, const std::optional<std::vector<json>>& known_positions) {
  try {
    std::vector<json> positions = known_positions ? *known_positions : get_all_open_positions();
    double raw = 0.0;
    if (known_balance) {
      raw = *known_balance;
      // A known balance of 1050 with +50 unrealised gives 1000.
      for (const auto& p : positions) raw -= common::json_amount(p, "unRealizedPnl");
    } else {
      // Throws outside paper mode, which the catch below turns into 0.0.
      raw = get_raw_available_balance();
    }
    if (!E().PAPER_MODE.get()) {
      for (const auto& p : positions) raw += common::json_amount(p, "im");
    }
    return common::round_to(raw, 4);
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Failed to fetch wallet balance: ") + ex.what(), "warning");
    return 0.0;
  }
}

}  // namespace bot
