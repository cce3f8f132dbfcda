/*
 * Decides whether a proposed trade is opened, and holds the window's hooks and the console streams
 * that decision depends on. confirm_trade tries three routes in a fixed order: auto-trade, then
 * the window's callback, then ask_on_console with the current stream pair. The hooks live in one
 * process-wide GuiHooks object, while the stream pair sits behind a mutex and is swapped by
 * ScopedConsole.
 */
#include "bot/trading/confirmation.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/trading/console_tables.h"
#include "bot/trading/dca.h"
#include "bot/trading/opening.h"
#include "common/numbers.h"

namespace bot {

namespace {

using common::fixed;

std::mutex g_console_mu;
std::istream* g_in = &std::cin;
std::ostream* g_out = &std::cout;

// Strips both ends and lowers the case, so " X \r" becomes "x". The unsigned char parameters
// matter: passing a negative char to isspace or tolower is undefined.
std::string trimmed_lower(std::string s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), space).base(), s.end());
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

common::json TradeProposal::to_json() const {
  common::json j = common::json::object();
  j["symbol"] = symbol;
  j["gain"] = gain;
  j["balance"] = balance;
  j["margin"] = margin;
  j["amount"] = amount;
  j["funding_rate"] = funding_rate;
  j["exposure_used"] = exposure_used;
  j["exposure_cap"] = exposure_cap;
  return j;
}

common::json window_proposal(const TradeProposal& p) {
  common::json j = p.to_json();
  j["price"] = p.price;
  j["contracts"] = p.contracts;
  return j;
}

void GuiHooks::set(ConfirmCallback confirm, bool auto_trade, StatsCallback stats) {
  confirm_ = std::move(confirm);
  auto_trade_ = auto_trade;
  stats_ = std::move(stats);
}

GuiHooks& gui_hooks() {
  // Never destroyed: a monitor still running at exit may push statistics.
  static auto* hooks = new GuiHooks();
  return *hooks;
}

void set_gui_callbacks(ConfirmCallback confirm_cb, bool auto_trade, StatsCallback stats_cb) {
  gui_hooks().set(std::move(confirm_cb), auto_trade, std::move(stats_cb));
}

bool confirm_trade(const std::string& symbol, double gain, double balance, double margin, double amount,
                   double funding_rate, double exposure_used, double exposure_cap) {
  // The final 0.0 is the price, and contracts keeps its default. Neither the callback's JSON nor
  // the console question uses these two.
  return confirm_trade(
      TradeProposal{symbol, gain, balance, margin, amount, funding_rate, exposure_used, exposure_cap, 0.0});
}

bool confirm_trade(const TradeProposal& p) {
  const Engine& e = E();
  if (gui_hooks().auto_trade() || e.AUTO_TRADE.get()) {
    log("[" + p.symbol + "] ⚡ AUTO TRADE — opening immediately", "info");
    return true;
  }
  // Holding the shared_ptr keeps this callback alive while it runs, even if set() replaces it from
  // another thread meanwhile.
  auto callback = gui_hooks().confirm();
  if (*callback) return (*callback)(p.to_json());

  std::istream* in;
  std::ostream* out;
  {
    // Only the pointers are copied under the lock; waiting for an answer while holding it would
    // block every ScopedConsole.
    std::lock_guard lk(g_console_mu);
    in = g_in;
    out = g_out;
  }
  return ask_on_console(p, *in, *out);
}

bool ask_on_console(const TradeProposal& p, std::istream& in, std::ostream& out) {
  const Engine& e = E();
  const std::string rule(68, '=');
  std::ostringstream t;
  t << "\n" << rule << "\n";
  t << "  🚨  TRADE PROPOSAL\n";
  t << rule << "\n";
  t << "  Coin:              " << p.symbol << "\n";
  t << "  24h stijging:      +" << fixed(p.gain, 2) << "%\n";
  t << "  Funding rate:      " << common::signed_fixed(p.funding_rate, 4) << "% per 8u\n";
  t << "  Richting:          SHORT\n";
  t << "  Leverage:          " << e.LEVERAGE.get() << "x  (cross margin)\n";
  t << "  Margin:            $" << fixed(p.margin, 2) << " USDT\n";
  t << "  Balance:           $" << fixed(p.balance, 2) << " USDT\n";
  // The first step of the grid the trade will follow, and the most steps its record allows.
  t << "  DCA step:          every -$" << fixed(engine_grid().trigger(p.margin, 1), 2) << " USDT loss\n";
  t << "  Max DCA:           " << max_dca_at_open(RunStyle::console) << "x\n";
  auto tiers = e.TP_TIERS.ptr();
  if (!tiers->empty()) {
    // Without tiers there is no trailing stop to announce.
    double activation = tiers->front().activation;
    // With a margin of 50 and an activation of 20 this prints +$10.00 (20% profit on margin).
    t << "  Trailing active at: +$" << fixed(p.margin * activation / 100.0, 2) << " USDT (" << fixed(activation, 0)
      << "% profit on margin)\n";
  }
  // exposure_used excludes this trade, so its margin is added: 120 in use plus 30 shows $150.00.
  t << "  Exposure after trade: $" << fixed(p.exposure_used + p.margin, 2) << " / $" << fixed(p.exposure_cap, 2)
    << " USDT\n";
  out << t.str();
  print_dca_grid(p.margin, p.amount, out);
  out << rule << "\n";
  out << "  ✅ ENTER = open trade   |   x + ENTER = cancel\n";
  out << "  > " << std::flush;

  std::string answer;
  if (!std::getline(in, answer)) {
    // Nobody can answer (input closed or broken): opening a trade unasked is not an answer.
    out << "\n" << std::flush;
    // Clears the end-of-file or error state, so a later proposal can try to read this stream
    // again.
    in.clear();
    return false;
  }
  // Only a lone "x" cancels; an empty line opens, and so does "no".
  return trimmed_lower(answer) != "x";
}

ScopedConsole::ScopedConsole(std::istream& in, std::ostream& out) {
  // Nested objects must end in reverse order, since each restores the pair it found. Both streams
  // must outlive the object.
  std::lock_guard lk(g_console_mu);
  prev_in_ = std::exchange(g_in, &in);
  prev_out_ = std::exchange(g_out, &out);
}

ScopedConsole::~ScopedConsole() {
  std::lock_guard lk(g_console_mu);
  g_in = prev_in_;
  g_out = prev_out_;
}

}  // namespace bot
