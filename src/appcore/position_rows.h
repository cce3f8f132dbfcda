#pragma once
// The dashboard's open-positions table, one row per open short: the position as the
// exchange reports it joined with the engine's trade record of the same symbol.
#include <array>
#include <string>
#include <vector>

#include "appcore/view_cell.h"
#include "bot/core/engine.h"
#include "common/json.h"

namespace appcore {

// The engine settings a row reads; taken afresh for every refresh.
struct PositionSettings {
  std::vector<bot::TpTier> tp_tiers;
  int max_dca = 10;
  double dca_multiplier = 10.0;
};
// The loaded engine's values, the defaults without an engine.
PositionSettings position_settings_now();

inline constexpr int kPositionColumns = 13;
inline constexpr int kCloseColumn = 12;

struct PositionRow {
  std::string symbol;      // "?" without one
  double total_vol = 0.0;  // what the close button hands on
  // Columns 0 to 11; column 12 holds the close button.
  std::array<ViewCell, 12> cells;
};

// True for the columns whose cell has a colour of its own (they are rewritten every refresh).
bool position_column_coloured(int column);

// `position`: a position record. `trade`: the symbol's trade record, or null/empty. Throws
// std::runtime_error when a value that must be a number is not one or a tier is not a pair.
PositionRow position_row(const common::json& position, const common::json& trade, const PositionSettings& settings);

// True for the columns whose text may wrap onto a second line (prices with their distance,
// the tier and DCA texts); the symbol and the single figures never wrap.
bool position_column_wraps(int column);

// Widths for table columns in `room` pixels. Column i wants `need[i]` (its widest text on one
// line) and can do with `least[i]` (its widest word, for a column whose text may wrap; equal to
// need otherwise). Spare room is shared out evenly; when room is short the wrapping columns give
// it up in proportion to what each can give. When even the least widths do not fit, those are
// returned (the table then scrolls).
std::vector<int> fit_column_widths(const std::vector<int>& need, const std::vector<int>& least, int room);

}  // namespace appcore
