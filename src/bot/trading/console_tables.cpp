/*
 * Prints the two console tables: the gainers of a scan with their status, and the DCA grid with
 * the trailing tiers of a proposed trade. Both are built in a local string stream from current
 * engine settings and then written and flushed in one go. Columns are lined up by the align
 * functions, which share one padding rule.
 */
#include "bot/trading/console_tables.h"

#include <sstream>

#include "bot/core/engine.h"
#include "bot/trading/dca.h"
#include "bot/trading/opening.h"
#include "common/numbers.h"

namespace bot {

namespace {

using common::fixed;
using common::signed_fixed;

const std::string kRule(68, '=');
const std::string kDashes(68, '-');

// Counts code points and not bytes, so a dash such as "—" takes one column although UTF-8 stores
// it in three bytes. Text that is too long gets no padding and is not cut; the comparison also
// prevents width - n from wrapping around.
std::string padding(std::string_view text, std::size_t width) {
  std::size_t n = code_points(text);
  return n < width ? std::string(width - n, ' ') : std::string();
}

// The order of the tests matters: an open symbol shows OPEN whatever its numbers are. With a
// maximum of 0.05, funding of -0.05 still passes and -0.10 gives FUNDING, as does unknown funding
// on a coin with enough gain.
std::string status_of(const Gainer& g, const std::set<std::string>& open_symbols, double min_gain,
                      double max_funding) {
  if (open_symbols.count(g.symbol)) return "🔓 OPEN";
  if (g.gain >= min_gain && g.funding_known && g.funding_rate >= -max_funding) return "🔥 CANDIDATE";
  if (g.gain >= min_gain) return "🚫 FUNDING";
  return "";
}

}  // namespace

std::string align_left(std::string_view text, std::size_t width) {
  return std::string(text) + padding(text, width);
}

std::string align_right(std::string_view text, std::size_t width) {
  return padding(text, width) + std::string(text);
}

void print_top10(const std::vector<Gainer>& gainers, const std::set<std::string>& open_symbols, std::ostream& out) {
  const Engine& e = E();
  double min_gain = e.MIN_GAIN_24H.get();
  double max_funding = e.MAX_FUNDING_RATE.get();

  std::ostringstream t;
  t << "\n" << kRule << "\n";
  t << "  📈  TOP 10 STIJGERS — 24H GAIN\n";
  t << kRule << "\n";
  t << "  " << align_left("#", 3) << " " << align_left("SYMBOL", 16) << " " << align_right("24H", 8) << " "
    << align_right("FUNDING", 9) << " " << align_right("PRICE", 11) << "  STATUS\n";
  t << kDashes << "\n";
  int nr = 0;
  for (const auto& g : gainers) {
    // Unknown funding prints "?" so that it cannot be mistaken for a real rate of zero.
    std::string fr_str = g.funding_known ? signed_fixed(g.funding_rate, 4) + "%" : "?";
    std::string warn = g.funding_known && g.funding_rate < -max_funding ? " ⚠️" : "";
    t << "  " << align_left(std::to_string(++nr), 3) << " " << align_left(g.symbol, 16) << " "
      << align_right(signed_fixed(g.gain, 2), 7) << "% " << align_right(fr_str, 9) << align_left(warn, 2) << " $"
      << align_right(fixed(g.price, 4), 9) << "  " << status_of(g, open_symbols, min_gain, max_funding) << "\n";
  }
  t << kRule << "\n";
  out << t.str() << std::flush;
}

void print_dca_grid(double margin, double amount, std::ostream& out) {
  const Engine& e = E();
  // The grid the trade's monitor will follow: advanced levels when they are on.
  const DcaGrid grid = engine_grid();
  const int max_dca = max_dca_at_open(RunStyle::console);

  std::ostringstream t;
  t << "\n  📐 DCA GRID (trigger every $" << fixed(grid.trigger(margin, 1), 2) << " loss):\n";
  t << "  " << align_left("LEVEL", 8) << " " << align_right("TRIGGER", 10) << " " << align_right("BIJKOOP", 10) << " "
    << align_right("TOT VOL", 10) << " " << align_right("TOT MARGIN", 12) << "\n";
  t << "  " << std::string(54, '-') << "\n";

  double total_vol = amount;
  double total_margin = margin;
  // Captures the running totals by reference and must therefore be called after they are updated
  // for the row.
  auto totals = [&](double added) {
    return align_right(fixed(added, 2), 10) + " " + align_right(fixed(total_vol, 2), 10) + " " +
           align_right(fixed(total_margin, 2), 12);
  };
  t << "  " << align_left("Start", 8) << " " << align_right("—", 10) << " " << totals(amount) << "\n";
  for (int i = 1; i <= max_dca; ++i) {
    // The grid gives the loss as a positive amount; the sign is turned so the table shows it as
    // negative PnL.
    double trigger = -grid.trigger(margin, i);
    // Each step is a percentage of the opening order, not of the total so far. With 10 contracts,
    // a margin of 20 and two steps of 50%, every step adds 5 contracts and 10 USDT, so the totals
    // go to 15 and 30, then 20 and 40.
    const double added = amount * grid.size_pct(i) / 100.0;
    total_vol += added;
    total_margin += margin * grid.size_pct(i) / 100.0;
    // "DCA i" fills the 8-wide level column as a whole, so the rows line up with the header.
    t << "  " << align_left("DCA " + std::to_string(i), 8) << " " << align_right(signed_fixed(trigger, 2), 9) << "  "
      << totals(added) << "\n";
  }

  t << "\n  🎯 TRAILING STOP TIERS:\n";
  // A tier's activation is profit on the trade's margin as it stands; at the open that is the
  // opening order's margin, as the proposal's trailing line says.
  for (const auto& tier : e.TP_TIERS.get()) {
    // A margin of 40 with an activation of 25 gives +$10.00.
    double trigger_usdt = margin * tier.activation / 100.0;
    t << "     From +" << fixed(tier.activation, 0) << "% profit (+$" << fixed(trigger_usdt, 2)
      << "): trail " << fixed(tier.trail, 0) << "% pullback\n";
  }
  t << "\n";
  out << t.str() << std::flush;
}

}  // namespace bot
