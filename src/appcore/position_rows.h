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

}  // namespace appcore
