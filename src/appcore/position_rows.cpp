/*
 * Builds the text, colour and tooltip of the cells in an open short's row, and divides a table's
 * width among its columns. position_row takes the exchange's figures from the position record and
 * the average entry, tiers and DCA state from the trade record, falling back to the position or
 * the settings where the trade record lacks a value. Absent or null numbers get defaults, while a
 * present one that is not numeric throws, so a row is delivered whole or not at all.
 */
#include "appcore/position_rows.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "appcore/constants.h"
#include "appcore/control_styles.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace appcore {

namespace {

using common::json;

// Missing, null and not-an-object all come back as nullptr; otherwise the pointer leads into `obj`
// and lasts no longer than it.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

double as_number(const json& v, const char* key) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    if (auto d = common::parse_double(v.get<std::string>())) return *d;
  }
  throw std::runtime_error(std::string("'") + key + "' is not a number: " + v.dump());
}

// The fallback covers an absent value only; a present one that does not parse throws.
double number_or(const json& obj, const char* key, double fallback) {
  const json* v = member(obj, key);
  return v ? as_number(*v, key) : fallback;
}

long long whole(double v) { return static_cast<long long>(std::trunc(v)); }

std::string s(std::string_view v) { return std::string(v); }

std::vector<bot::TpTier> tiers_of(const json& trade, const PositionSettings& settings) {
  const json* t = member(trade, "tp_tiers");
  // A tier list in the record wins even when it is empty; the settings serve only when it is
  // absent.
  if (!t) return settings.tp_tiers;
  if (!t->is_array()) throw std::runtime_error("'tp_tiers' is not a list");
  std::vector<bot::TpTier> out;
  for (const auto& pair : *t) {
    if (!pair.is_array() || pair.size() != 2) throw std::runtime_error("a take-profit tier is not a pair");
    out.push_back({as_number(pair[0], "tp_tiers"), as_number(pair[1], "tp_tiers")});
  }
  return out;
}

}  // namespace

PositionSettings position_settings_now() {
  PositionSettings out;
  if (!bot::engine_loaded()) {
    out.tp_tiers = bot::default_tp_tiers();
    return out;
  }
  const bot::Engine& e = bot::E();
  out.tp_tiers = e.TP_TIERS.get();
  out.max_dca = e.MAX_DCA.get();
  out.dca_multiplier = e.DCA_MULTIPLIER.get();
  return out;
}

// The columns listed here are those position_row fills with an empty colour, so the two have to
// change together.
bool position_column_coloured(int column) {
  switch (column) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 10:
      return false;
    default:
      return true;
  }
}

PositionRow position_row(const json& p, const json& trade, const PositionSettings& settings) {
  static const json empty = json::object();
  const json& tr = trade.is_object() ? trade : empty;
  PositionRow row;

  const json* sym = member(p, "symbol");
  row.symbol = sym ? (sym->is_string() ? sym->get<std::string>() : sym->dump()) : "?";
  const double entry = number_or(p, "openAvgPrice", 0.0);
  double vwap = number_or(tr, "vwap_entry", 0.0);
  if (vwap == 0.0) vwap = entry;
  double price = 0.0;
  if (const json* v = member(p, "currentPrice")) {
    price = as_number(*v, "currentPrice");
  } else if (const json* h = member(p, "holdAvgPrice")) {
    price = as_number(*h, "holdAvgPrice");
  }
  const double unreal = number_or(p, "unRealizedPnl", 0.0);
  const double real = number_or(p, "realised", 0.0);
  const double total_pnl = unreal + real;
  const double margin = number_or(p, "im", 0.0);
  const long long dca = whole(number_or(tr, "dca_count", 0.0));
  if (const json* tv = member(tr, "total_vol")) {
    row.total_vol = as_number(*tv, "total_vol");
  } else {
    row.total_vol = number_or(p, "holdVol", 0.0);
  }
  // A short gains as the price falls, so the sign is positive below the average: 2.00 against a
  // price of 1.90 gives +5.0%.
  const double be = (vwap > 0 && price > 0) ? (vwap - price) / vwap * 100.0 : 0.0;
  const double liq_price = number_or(p, "liquidatePrice", 0.0);

  const std::vector<bot::TpTier> tiers = tiers_of(tr, settings);
  const long long n_tiers = static_cast<long long>(tiers.size());
  long long current_tier = 0;
  double current_trail = 0.0;
  if (const json* idx = member(tr, "peak_tier_idx")) {
    const long long i = whole(as_number(*idx, "peak_tier_idx"));
    // The index counts from 0 and the display from 1: index 1 of 3 tiers shows T2/3. An index
    // outside the list, such as -1, leaves current_tier at 0, meaning no tier to show.
    if (i >= 0 && i < n_tiers) {
      current_tier = i + 1;
      current_trail = tiers[static_cast<std::size_t>(i)].trail;
    }
  }
  const double init_margin = number_or(tr, "initial_margin", margin);
  const long long max_dca = whole(number_or(tr, "max_dca", settings.max_dca));
  // The limit is raised to the count already made, so 12 DCAs against a limit of 10 show 12/12 and
  // 100%, and the tooltip has 12 rows.
  const long long eff_max_dca = std::max(max_dca, dca);
  const double trigger_step = init_margin * settings.dca_multiplier;
  const long long dca_pct =
      eff_max_dca > 0 ? whole(static_cast<double>(dca) / static_cast<double>(eff_max_dca) * 100.0) : 0;

  auto& c = row.cells;
  c[0] = {row.symbol, "", ""};
  c[1] = {"SHORT", s(RED), ""};
  c[2] = {"$" + common::fixed(entry, 4), "", ""};
  c[3] = {"$" + common::fixed(vwap, 4) + " (" + common::signed_fixed(be, 1) + "%)", "", ""};
  // A price nobody knows is shown as such, never as the entry it was valued at.
  const json* known = member(p, "priceKnown");
  const bool price_known = !(known && known->is_boolean() && !known->get<bool>());
  c[4] = {price_known ? "$" + common::fixed(price, 4) : std::string("--"), "", ""};
  if (liq_price > 0 && price > 0) {
    // Room left before liquidation, which for a short lies above the price: 2.30 against 2.00 is
    // +15.0% and yellow.
    const double dist = (liq_price - price) / price * 100.0;
    const std::string_view colour = dist < 10 ? RED : dist < 20 ? YELLOW : MUTED;
    c[5] = {"$" + common::fixed(liq_price, 4) + " (" + common::signed_fixed(dist, 1) + "%)", s(colour), ""};
  } else {
    c[5] = {"--", s(MUTED), ""};
  }
  c[6] = {common::signed_fixed(unreal, 4), s(styles::pnl_color(unreal)), ""};
  c[7] = {common::signed_fixed(real, 4), s(styles::pnl_color(real)), ""};
  c[8] = {common::signed_fixed(total_pnl, 4), s(styles::pnl_color(total_pnl)), ""};

  std::string tip;
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    if (i) tip += '\n';
    tip += fmt::format("Tier {}: +{}% | {}% trail", i + 1, common::fixed(tiers[i].activation, 0),
                       common::fixed(tiers[i].trail, 0));
  }
  if (current_tier > 0) {
    c[9] = {fmt::format("T{}/{} · {}% trail", current_tier, n_tiers, common::fixed(current_trail, 0)), s(GREEN), tip};
  } else if (!tiers.empty()) {
    c[9] = {i18n::t("dash.tp.waiting", {{"pct", common::fixed(tiers.front().activation, 0)}}), s(MUTED), tip};
  } else {
    c[9] = {"--", s(MUTED), tip};
  }

  c[10] = {"$" + common::fixed(margin, 2), "", ""};

  std::string dca_tip;
  // Row n shows n times the step: an initial margin of 5 with a multiplier of 10 gives 50.00,
  // 100.00, 150.00.
  for (long long n = 1; n <= eff_max_dca; ++n) {
    if (n > 1) dca_tip += '\n';
    dca_tip +=
        i18n::t("dash.dca.tooltip_row", {{"n", n}, {"val", common::fixed(trigger_step * static_cast<double>(n), 2)}});
  }
  // The half is whole-number division: with a limit of 5 it is 2, so 2 DCAs are yellow and 3 are
  // red.
  const std::string_view dca_colour = dca == 0 ? GREEN : dca <= eff_max_dca / 2 ? YELLOW : RED;
  c[11] = {fmt::format("DCA {}/{}  ·  {}%", dca, eff_max_dca, dca_pct), s(dca_colour), dca_tip};
  return row;
}

bool position_column_wraps(int column) { return column == 3 || column == 5 || column == 9 || column == 11; }

std::vector<int> fit_column_widths(const std::vector<int>& need, const std::vector<int>& least, int room) {
  const std::size_t n = need.size();
  std::vector<int> out(n);
  if (n == 0) return out;
  std::vector<int> lo(n);
  long long sum_need = 0, sum_lo = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // `least` is capped at `need`, and a column without an entry there gives up nothing.
    lo[i] = std::min(i < least.size() ? least[i] : need[i], need[i]);
    sum_need += need[i];
    sum_lo += lo[i];
  }
  if (sum_need <= room) {
    // Spare room shared evenly, the remainder from the left.
    const long long spare = room - sum_need;
    // Needs of 10, 10, 10 in a room of 35 leave 5 spare and become 12, 12, 11.
    for (std::size_t i = 0; i < n; ++i)
      out[i] = need[i] + static_cast<int>(spare / static_cast<long long>(n)) +
               (static_cast<long long>(i) < spare % static_cast<long long>(n) ? 1 : 0);
    return out;
  }
  // Past this point sum_lo < room < sum_need, so the slack exceeds the cut and cannot be zero as a
  // divisor.
  if (sum_lo >= room) return lo;
  // Short by `cut`: each wrapping column gives in proportion to its slack (need - least).
  const long long slack = sum_need - sum_lo;
  const long long cut = sum_need - room;
  long long given = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Rounding up makes the shares reach the whole cut, and the cap at `cut - given` stops them
    // going past it. Needs of 10, 10, 10 with least 5, 5, 5 in a room of 26 have to lose 4: the
    // shares are 2, 2, 0 and the widths 8, 8, 10.
    const long long give = (static_cast<long long>(need[i] - lo[i]) * cut + slack - 1) / slack;  // rounded up
    const long long g = std::min<long long>({give, need[i] - lo[i], cut - given});
    out[i] = need[i] - static_cast<int>(g);
    given += g;
  }
  return out;
}

}  // namespace appcore
