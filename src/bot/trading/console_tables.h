#pragma once
// The two plain-text tables of the console run: the scan table of the top gainers with each
// symbol's status, and the DCA grid with the take-profit tiers that the console trade
// proposal shows. Both write whole lines to a stream (standard output by default), never to
// the log, and change no state.
#include <cstddef>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot/exchange/market.h"
#include "common/utf8.h"

namespace bot {

// The scan table. Every gainer passed is listed, whatever the heading says; the status
// column applies only the gain and funding rules (MIN_GAIN_24H, MAX_FUNDING_RATE).
void print_top10(const std::vector<Gainer>& gainers, const std::set<std::string>& open_symbols,
                 std::ostream& out = std::cout);

// The DCA grid a console trade opened now follows, for an opening order of `margin` USDT and
// `amount` contracts: equal steps every margin × DCA_MULTIPLIER of loss (MAX_DCA of them), or
// the DCA levels when advanced DCA is on. Then the TP_TIERS profit amounts on the opening margin.
void print_dca_grid(double margin, double amount, std::ostream& out = std::cout);

// Column padding by code points, so a symbol or mark with multi-byte characters keeps its
// column. A text longer than the field is kept whole.
using common::code_points;
std::string align_left(std::string_view text, std::size_t width);
std::string align_right(std::string_view text, std::size_t width);

}  // namespace bot
