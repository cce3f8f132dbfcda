#pragma once
// The settings tab's view of the config dict: the keys it writes, the values its fields
// would show for a dict, and the row lists of its DCA and take-profit editors. Plain
// functions, so the conversions are tested without widgets.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace appcore {

// The 36 keys the settings tab writes, in the order it writes them.
const std::vector<std::string>& settings_tab_keys();
// The 16 of them that the maintenance tab edits (Telegram and safe mode), in the same order.
const std::vector<std::string>& maintenance_keys();

// The 16 maintenance values as that tab's fields hold them once filled from `cfg`: an absent
// or unusable key gets its field's start value, percentages are clamped to the fields' ranges
// and shown without decimals, the level is 1 or 2, the mode "single" or "until_safe".
common::json maintenance_values(const common::json& cfg);

// A stored value a number field can take: a finite number.
bool usable_number(const common::json& v);
// A stored switch: a boolean, or a usable number (non-zero is on); `fallback` otherwise.
bool flag_or(const common::json& cfg, const char* key, bool fallback);

// A percent field saved as a fraction: 50 -> 0.5, rounded to 4 decimals.
double percent_to_fraction(double pct);

// One row of the DCA table (trigger x, size %) or of the tier table (activation %, trail %).
struct RowPair {
  double first = 0.0;
  double second = 0.0;
  bool operator==(const RowPair&) const = default;
};
using RowPairs = std::vector<RowPair>;

// "dca_sizes" as rows: a pair gives (trigger, size); a bare number is a size on the simple
// grid, its trigger (position + 1) x `multiplier`. Throws std::runtime_error (nothing parsed
// is used) for an element that is neither, or for an empty result.
RowPairs parse_dca_sizes(const common::json& value, double multiplier);
// The row the add button and a raised maximum append after `count` rows.
RowPair new_dca_row(std::size_t count, double multiplier);
// `count` rows (i x multiplier, 100).
RowPairs default_dca_rows(int count, double multiplier);

// The ten default tiers, (100, 50) to (1000, 5).
const RowPairs& default_tiers();
// Stable sort by activation: equal activations keep their order.
RowPairs sorted_tiers(RowPairs rows);
// The row the add button appends: above the last tier (its activation + 100, trail 10), so
// a save never sorts it to the front; (100, 10) when there is no row.
RowPair new_tier_row(const RowPairs& rows);

// The first key of the settings tab whose value in `cfg` is of a kind its field cannot take
// (a text where a number belongs, a tier that is not a pair of numbers, ...); nullopt when
// every present key fits. Absent keys are fine.
std::optional<std::string> mistyped_setting(const common::json& cfg);

// The range of a number field of the settings tab, by its key (the leverage's top is the
// exchange's cap, applied with the leverage itself).
struct FieldRange {
  const char* key;
  double lo, hi;
};
const std::vector<FieldRange>& field_ranges();
// Sets each number of `cfg` that lies outside its field's range to the nearest end, as the
// field would show it; returns one line per changed key ("margin_pct -5 -> 0.1").
std::vector<std::string> clamp_to_field_ranges(common::json& cfg);

}  // namespace appcore
