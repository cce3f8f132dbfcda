#pragma once
// Figures of the Insight tab: what the trading settings in force mean for one trade, how
// risky they are, how much floating loss the buffer absorbs, the illustrated journey of one
// short through its DCA levels and take-profit tiers, and a compound-growth forecast.
// Everything here is plain computation; the tab only places the results.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bot/core/engine.h"
#include "common/json.h"
#include "i18n/fields.h"

namespace appcore::insight {

// Figures that cannot be worked out from the inputs (a margin or leverage of 0, no tiers);
// the tab shows the message in its load line.
class InsightError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The settings under analysis and the balance they are applied to.
struct Snapshot {
  double balance = 0.0;
  double margin_pct = 0.001;  // fraction of the balance
  double leverage = 20.0;
  int max_dca = 10;
  double dca_mult = 10.0;
  std::vector<bot::TpTier> tp_tiers;
  bool use_adv = false;
  std::vector<bot::DcaLevel> dca_levels_src;
  // Read from the engine in both cases.
  int max_trades = 10;
  double buffer_pct = 0.5;  // fraction
  double exposure = 0.5;    // fraction
  double min_gain = 80.0;   // percent
};

// Balance used when no account balance is known.
inline constexpr double kNoBalance = 600.0;

// The engine's settings applied to `balance` (above 0).
Snapshot snapshot_from_engine(const bot::Engine& e, double balance);
// The settings file's values with balance 600, clamped as the engine would apply them
// (margin at most 1 %, leverage within 1 and `max_leverage`). The buffer, cap, trade limit
// and entry threshold still come from `e`. Throws InsightError for a value that is not a number.
Snapshot snapshot_from_config(const common::json& cfg, const bot::Engine& e, int max_leverage);
// The snapshot the tab analyses: the running engine's settings when `balance` is above 0,
// else "config.json" (defaults when it is missing or damaged). Throws InsightError when the
// file cannot be read or holds a value that is not a number; a default engine stands in
// when none is loaded.
Snapshot current_snapshot(double balance);

// One DCA table row.
struct DcaRow {
  int nr = 0;
  double trigger_at = 0;
  double step_margin = 0;
  double total_margin = 0;
  double total_pos = 0;
  double be_shift = 0;
  std::string_view colour;
};

// One take-profit table row.
struct TpRow {
  int tier = 0;
  double act_pct = 0;
  double trail_pct = 0;
  double winst_usdt = 0;
  std::string bar;
};

struct Derived {
  int max_dca = 0;  // the number of advanced levels when those are in use
  std::vector<bot::DcaLevel> steps;
  double init_margin = 0;
  double init_position = 0;
  double trigger_loss = 0;
  double first_trigger = 0;
  double max_margin = 0;
  double max_pos = 0;
  std::vector<DcaRow> dca_rows;
  std::vector<TpRow> tp_rows;
};

// Works out trade sizes and both tables. Throws InsightError when a figure is not finite.
Derived derive(const Snapshot& s);
// "█" for each 5 % of tightness, "░" for the rest.
std::string tightness_bar(double strak);

// The conclusion line in the active language; throws InsightError without a tier.
std::string conclusion_text(const Derived& d, const Snapshot& s);

// ---- Risk score

struct RiskInputs {
  double leverage = 0;
  double margin_pct = 0;  // percent of the balance
  double max_dca = 0;
  double dca_mult = 0;
  double max_trades = 0;
  double buffer_pct = 0;  // fraction
  double min_gain = 0;    // percent
};
RiskInputs risk_inputs(const Snapshot& s, const Derived& d);

struct RiskFactor {
  int points = 0;
  std::string_view colour;
  std::string key;
  i18n::Values values;
};

struct Band {
  std::string_view label_key;
  std::string_view colour;
  std::string_view background;
  std::string_view advice_key;
};

struct RiskResult {
  double n_posities = 0;
  double liq_dist = 0;
  double grid_range = 0;
  double grid_ratio = 0;
  std::vector<RiskFactor> factors;
  int score = 0;
  Band band;
};
RiskResult risk_score(const RiskInputs& in);
Band score_band(int score);
// The factor lines as rich text, in the active language, joined by two spaces.
std::string risk_factor_html(const RiskResult& r);

// ---- Stress test

struct StressRow {
  int n = 0;
  double loss = 0;
  double pct_buf = 0;
  bool intact = false;
};

struct StressResult {
  double trading_cap = 0;
  double buffer_amount = 0;
  double n_posities = 0;
  double n_kritiek = 0;
  std::vector<StressRow> rows;
  std::string_view verdict_key;
  std::string_view colour;
  std::string_view background;
};
StressResult stress_test(double balance, double margin_pct, double max_dca, double buffer_pct, double exposure);
// The panel's text in the active language.
std::string stress_text(const StressResult& r);

// ---- Trade journey

// Uniform draw in [lo, hi).
using Uniform = std::function<double(double lo, double hi)>;
// Draws from a generator seeded from the system, different in every process.
Uniform default_uniform();

struct JourneyLevel {
  int dca_nr = 0;
  double trigger_usdt = 0;
  double margin = 0;  // cumulative after this level
  double price = 0;
  std::string_view colour;
  int x = 0;
};

struct JourneyTier {
  int tier = 0;  // position in the tier list, from 1
  double act_pct = 0;
  double trail_pct = 0;
  double winst_usdt = 0;
  double price = 0;
  double alpha = 0;
  double label_x = 0;
};

struct Journey {
  std::vector<double> ys;  // x is the index
  int peak_x = 0;
  double peak_y = 100.0;
  double vwap = 100.0;
  std::vector<JourneyLevel> levels;
  std::vector<JourneyTier> tiers;  // only those inside the drawn range
  int tier_count = 0;
  double total_winst = 0;
  std::string title;
};

inline constexpr double kEntryPrice = 100.0;

// The path of one simulated short. Throws InsightError when the margin or leverage is not
// above 0 or there is no tier.
Journey build_journey(double init_margin, double leverage, double trigger_loss, int max_dca,
                      const std::vector<bot::TpTier>& tp_tiers, const std::vector<bot::DcaLevel>& dca_steps,
                      const Uniform& uniform);

// A point of a polyline.
struct Pt {
  double x = 0;
  double y = 0;
  bool operator==(const Pt&) const = default;
};
// The boundary of the area between `level` and the curve where the curve is on the kept side
// (at or above `level` when `above`, else at or below): the curve's points on that side, the
// level elsewhere, with the crossings inserted so the area ends exactly there.
std::vector<Pt> fill_boundary(const std::vector<Pt>& curve, double level, bool above);

// ---- Hover

struct ViewLimits {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
};
struct HoverHit {
  int tp = -1;   // index into the tiers, -1: none
  int dca = -1;  // index into the levels, -1: none
  bool operator==(const HoverHit&) const = default;
};
// Nearest take-profit line by height alone within 2 % of the visible price range, and nearest
// DCA marker in the diamond of 2 x 2 % of the prices and 2 x 5 % of the x range.
HoverHit hover_hit(const std::vector<JourneyTier>& tiers, const std::vector<JourneyLevel>& levels,
                   const ViewLimits& view, double x, double y);
std::string tp_hover_text(const JourneyTier& t);
// `index`: the level's position in the list, from 0.
std::string dca_hover_text(const JourneyLevel& l, int index);

// ---- Growth forecast

struct ForecastInputs {
  double start = 600;
  double rate_pct = 0.5;
  double expenses = 3000;
  double extra = 0;
};

struct Milestone {
  std::string_view key;
  double target = 0;
  std::string_view colour;
  bool reached = false;
  int day = 0;
  double balance = 0;
};

struct Forecast {
  double needed = 0;
  double y1 = 0, y3 = 0, y5 = 0;
  std::vector<Milestone> milestones;  // in list order; the income milestone is the sixth
  std::vector<double> chart;          // balance after d + 1 days, d = 0, 30, ..., 3630
};

inline constexpr double kDaysPerMonth = 30.44;
inline constexpr int kForecastDays = 7300;
inline constexpr int kChartDays = 3650;
inline constexpr std::size_t kIncomeMilestone = 5;

double needed_capital(const ForecastInputs& in);
// One day of compounding, deposit and (from `needed` up) withdrawal.
double day_step(double b, const ForecastInputs& in, double needed);
double grow(const ForecastInputs& in, int days);
Forecast forecast(const ForecastInputs& in);

// "$742", "$12,345", "$1.23M"; "—" for a value that is not finite.
std::string money_text(double v);
// Short money text for an axis: "$500", "$1K", "$2.5M", "$10B".
std::string compact_money(double v);
// "7 mnd", "1j 6m".
std::string time_text(int day);
// Whole number with "," between groups of three digits; "—" when not finite.
std::string grouped(double v, int decimals = 0);
// The short chart label of a milestone name: its second word, or the whole name.
std::string short_label(const std::string& name);
// The first chart point at or above `target`, -1 when none.
int first_index_at_or_above(const std::vector<double>& ys, double target);
// A value the logarithmic axis can take: at least `floor` (> 0).
double log_safe(double v, double floor = 0.01);

}  // namespace appcore::insight
