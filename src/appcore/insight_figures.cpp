/*
 * Turns trading settings into the amounts, scores, colours and texts that describe them. A
 * Snapshot comes from the running engine or the settings file; derive() expands it into trade
 * sizes and tables, and risk_inputs() combines the two for risk_score(). stress_test(),
 * build_journey() and the forecast functions take plain numbers instead, and hover_hit() searches
 * the tiers and levels a Journey holds. Results are returned by value, and inputs that cannot be
 * worked with raise InsightError. Watch the units between steps: Snapshot holds the margin as a
 * fraction of the balance, while the risk and stress functions take it in percent.
 */
#include "appcore/insight_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "appcore/constants.h"
#include "appcore/settings_fields.h"
#include "appcore/settings_store.h"
#include "bot/exchange/active_exchange.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace appcore::insight {

namespace {

using common::fixed;
using json = common::json;

// The result structs keep colours as string_view, which stays valid because these point at string
// literals.
constexpr std::string_view kRed = "#ff3b5c";
constexpr std::string_view kYellow = "#f0b90b";
constexpr std::string_view kGreen = "#00ff9f";

// A missing key and a null both give the fallback. Text or a boolean is not converted but throws,
// with the key in the message.
double number_of(const json& cfg, const char* key, double fallback) {
  auto it = cfg.find(key);
  if (it == cfg.end() || it->is_null()) return fallback;
  if (!it->is_number() || it->is_boolean()) throw InsightError(std::string(key) + ": not a number");
  const double v = it->get<double>();
  if (!std::isfinite(v)) throw InsightError(std::string(key) + ": not a number");
  return v;
}

// Entries of a pair have no fallback: null or text throws, and the message quotes the entry
// itself.
double pair_value(const json& v, const char* key) {
  if (!v.is_number()) throw InsightError(std::string(key) + ": entry " + v.dump() + " is not a pair of numbers");
  return v.get<double>();
}

void require_finite(double v, const char* what) {
  if (!std::isfinite(v)) throw InsightError(std::string(what) + " is not a finite number");
}

std::string g(double v, int decimals) { return grouped(v, decimals); }

}  // namespace

// The tier and level lists are stored as the snapshot's own vectors, so figures worked out from it
// do not shift when the engine's settings change later.
Snapshot snapshot_from_engine(const bot::Engine& e, double balance) {
  Snapshot s;
  s.balance = balance;
  s.margin_pct = e.MARGIN_PCT;
  s.leverage = static_cast<double>(e.LEVERAGE.get());
  s.max_dca = e.MAX_DCA;
  s.dca_mult = e.DCA_MULTIPLIER;
  s.tp_tiers = e.TP_TIERS.get();
  s.use_adv = e.USE_ADVANCED_DCA;
  s.dca_levels_src = e.DCA_LEVELS.get();
  s.max_trades = e.MAX_TRADES;
  s.buffer_pct = e.BUFFER_PCT;
  s.exposure = e.EXPOSURE_CAP_PCT;
  s.min_gain = e.MIN_GAIN_24H;
  return s;
}

Snapshot snapshot_from_config(const json& cfg, const bot::Engine& e, int max_leverage) {
  Snapshot s = snapshot_from_engine(e, kNoBalance);
  if (!cfg.is_object()) throw InsightError("config.json: not a settings map");
  // The engine takes each number as its settings field would hold it.
  json fitted = cfg;
  // Works on a copy: the plain numbers below come from `fitted`, while the lists and the advanced
  // switch are read from the untouched `cfg`.
  clamp_to_field_ranges(fitted);
  // The file holds percent, the snapshot a fraction: 0.1 becomes 0.001, and 5 would become 0.05
  // and is cut to 0.01.
  s.margin_pct = std::clamp(number_of(fitted, "margin_pct", 0.1) / 100.0, 0.0, 0.01);
  // The inner max keeps the upper bound from falling below 1, since std::clamp requires low <=
  // high.
  s.leverage = std::clamp(number_of(fitted, "leverage", 20.0), 1.0, static_cast<double>(std::max(1, max_leverage)));
  const double max_dca = number_of(fitted, "max_dca", 10.0);
  // Limited while still a double, because casting a double beyond the range of int is undefined.
  // The cast drops a fraction, so 7.9 gives 7.
  s.max_dca = std::clamp(static_cast<int>(std::clamp(max_dca, 0.0, 1000.0)), 0, 1000);
  s.dca_mult = number_of(fitted, "dca_multiplier", 10.0);
  // Without this key, or with null, the engine's tiers stay in place. An empty list does replace
  // them, and conclusion_text() and build_journey() then throw.
  if (auto it = cfg.find("tp_tiers"); it != cfg.end() && !it->is_null()) {
    if (!it->is_array()) throw InsightError("tp_tiers: not a list of pairs");
    s.tp_tiers.clear();
    for (const auto& t : *it) {
      if (!t.is_array() || t.size() != 2) throw InsightError("tp_tiers: entry " + t.dump() + " is not a pair");
      s.tp_tiers.push_back({pair_value(t[0], "tp_tiers"), pair_value(t[1], "tp_tiers")});
    }
  }
  // Unlike the numbers above, a missing or non-boolean value does not throw; it switches the
  // advanced levels off, whatever the engine has.
  s.use_adv = false;
  if (auto it = cfg.find("use_advanced_dca"); it != cfg.end() && it->is_boolean()) s.use_adv = it->get<bool>();
  // Cleared up front, so the engine's levels never survive here. With no sizes in the file,
  // derive() uses the simple spacing even if use_adv is true.
  s.dca_levels_src.clear();
  if (auto it = cfg.find("dca_sizes"); it != cfg.end() && !it->is_null()) {
    if (!it->is_array()) throw InsightError("dca_sizes: not a list");
    // Counts pairs as well as plain numbers, so a plain size takes its trigger from its place in
    // the list. With dca_mult 10, [100, [25, 80], 150] gives triggers 10, 25 and 30.
    double pos = 1.0;
    for (const auto& lv : *it) {
      // A plain number is a size at the simple spacing, as the engine reads it.
      if (lv.is_number())
        s.dca_levels_src.push_back({s.dca_mult * pos, lv.get<double>()});
      else if (lv.is_array() && lv.size() == 2)
        s.dca_levels_src.push_back({pair_value(lv[0], "dca_sizes"), pair_value(lv[1], "dca_sizes")});
      else
        throw InsightError("dca_sizes: entry " + lv.dump() + " is not a pair");
      pos += 1.0;
    }
  }
  return s;
}

Snapshot current_snapshot(double balance) {
  // Static, so the reference taken below stays valid and the default engine is built only once.
  static const bot::Engine stand_in;
  const bot::Engine& e = bot::engine_loaded() ? bot::E() : stand_in;
  // Zero, negative, NaN and infinite balances all count as unknown and lead to the settings file.
  if (std::isfinite(balance) && balance > 0) return snapshot_from_engine(e, balance);
  ConfigRead read;
  if (bot::engine_loaded())
    read = _config_read();
  else
    read.map = _config_defaults();
  if (read.status == common::ReadStatus::unreadable) throw InsightError("config.json: " + read.error);
  // The exchange is asked for its limit only when an engine is loaded; otherwise 20 is the cap.
  const int cap = bot::engine_loaded() ? bot::active_exchange().max_leverage() : 20;
  return snapshot_from_config(read.map, e, cap);
}

std::string tightness_bar(double strak) {
  std::string out;
  // The two parts are truncated separately, so they need not add up to 20 cells: 95 gives 19 full
  // and 1 empty, 97 gives 19 full and none empty.
  const double full = std::trunc(strak / 5.0);
  const double empty = std::trunc((100.0 - strak) / 5.0);
  // Clamped before the cast, so a value outside 0 to 100 cannot give a negative or huge count: -50
  // draws no full cells and 30 empty ones.
  for (int i = 0; i < static_cast<int>(std::clamp(full, 0.0, 100.0)); ++i) out += "█";
  for (int i = 0; i < static_cast<int>(std::clamp(empty, 0.0, 100.0)); ++i) out += "░";
  return out;
}

// Example with balance 600, margin 0.001, leverage 20, multiplier 10 and 10 simple steps: the
// first margin is 0.6 and its position 12, the first trigger is a loss of 6, and with all steps
// filled the margin is 6.6 and the position 132.
Derived derive(const Snapshot& s) {
  Derived d;
  // The switch alone is not enough; with an empty level list the simple steps are used.
  const bool adv = s.use_adv && !s.dca_levels_src.empty();
  d.max_dca = adv ? static_cast<int>(s.dca_levels_src.size()) : std::max(0, s.max_dca);
  d.init_margin = s.balance * s.margin_pct;
  d.init_position = d.init_margin * s.leverage;
  d.trigger_loss = d.init_margin * s.dca_mult;
  // A trigger is a loss in multiples of the first margin, a size is a percentage of that margin.
  // Simple step k triggers at k times dca_mult and adds 100 %.
  for (int i = 0; i < d.max_dca; ++i) {
    if (adv)
      d.steps.push_back(s.dca_levels_src[static_cast<std::size_t>(i)]);
    else
      d.steps.push_back({s.dca_mult * (i + 1), 100.0});
  }
  d.first_trigger = d.steps.empty() ? d.init_margin * s.dca_mult : d.init_margin * d.steps.front().trigger;
  d.max_margin = d.init_margin;
  for (const auto& st : d.steps) d.max_margin += d.init_margin * st.size / 100.0;
  d.max_pos = d.max_margin * s.leverage;
  // Checked before the tables are built, so an overflow ends in an InsightError instead of rows
  // showing inf.
  for (double v : {d.init_margin, d.init_position, d.trigger_loss, d.first_trigger, d.max_margin, d.max_pos})
    require_finite(v, "a trade amount");

  double total_margin = d.init_margin;
  double total_pos = d.init_position;
  for (int i = 1; i <= d.max_dca; ++i) {
    const auto& st = d.steps[static_cast<std::size_t>(i - 1)];
    DcaRow r;
    r.nr = i;
    r.trigger_at = d.init_margin * st.trigger;
    r.step_margin = d.init_margin * st.size / 100.0;
    total_margin += r.step_margin;
    total_pos += r.step_margin * s.leverage;
    r.total_margin = total_margin;
    r.total_pos = total_pos;
    // The share of the margin that came from DCA steps. With 100 % steps it is 50 after the first
    // and 75 after the third. A margin of 0 would otherwise divide by zero.
    r.be_shift = total_margin != 0.0 ? (total_margin - d.init_margin) / total_margin * 100.0 : 0.0;
    r.colour = i <= 3 ? kGreen : i <= 7 ? kYellow : kRed;
    d.dca_rows.push_back(r);
  }
  int i = 0;
  for (const auto& t : s.tp_tiers) {
    TpRow r;
    r.tier = ++i;
    r.act_pct = t.activation;
    r.trail_pct = t.trail;
    // Activation is a percentage of the first margin, not of the balance or the position: 50 on a
    // margin of 0.6 is 0.30.
    r.winst_usdt = d.init_margin * t.activation / 100.0;
    // A narrow trail counts as tight, so a smaller trail fills more of the bar.
    r.bar = tightness_bar(100.0 - t.trail);
    d.tp_rows.push_back(r);
  }
  return d;
}

std::string conclusion_text(const Derived& d, const Snapshot& s) {
  // Must come before front(), which is undefined on an empty list.
  if (s.tp_tiers.empty()) throw InsightError("no take-profit tiers");
  const double tp1 = s.tp_tiers.front().activation;
  return i18n::t("sim.conclusion", {{"md", d.max_dca},
                                    {"im", fixed(d.init_margin, 2)},
                                    {"mm", fixed(d.max_margin, 2)},
                                    {"mp", fixed(d.max_pos, 2)},
                                    {"tl", fixed(d.first_trigger, 2)},
                                    {"tp1", fixed(tp1, 0)},
                                    {"tp1u", fixed(d.init_margin * tp1 / 100.0, 2)}});
}

// ---- Risk score

RiskInputs risk_inputs(const Snapshot& s, const Derived& d) {
  // Converts the margin to percent but leaves the buffer a fraction. The DCA count comes from `d`,
  // so it is the number of advanced levels when those are in use.
  return {s.leverage, s.margin_pct * 100.0,   static_cast<double>(d.max_dca), s.dca_mult,
          static_cast<double>(s.max_trades), s.buffer_pct, s.min_gain};
}

namespace {

struct Step {
  double edge;
  int points;
  std::string_view colour;
};

// First band whose test holds: value below the edge (`below`) or at least the edge.
const Step& pick(double v, const std::vector<Step>& steps, bool below) {
  // The last entry is never tested, only returned when nothing else matched, so its edge has no
  // effect. With edges 2, 4, 8 and `below` set, a value of 4 fails the first two tests and lands
  // in the band of 8.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i)
    if (below ? v < steps[i].edge : v >= steps[i].edge) return steps[i];
  // The reference points into `steps`. The tables written inside the add() calls last until the
  // end of that statement, and add() copies what it keeps.
  return steps.back();
}

// A whole count as given ("10"), or its shortest text when not whole.
std::string plain(double v) {
  if (common::is_whole(v)) return std::to_string(static_cast<long long>(v));
  return common::num_text(v);
}

}  // namespace

// Upper edges are inclusive: 20 is still low, 21 is moderate.
Band score_band(int score) {
  if (score <= 20) return {"sim.label.low", kGreen, "#0a1f12", "sim.advice.low"};
  if (score <= 40) return {"sim.label.moderate", kYellow, "#1a1500", "sim.advice.moderate"};
  if (score <= 65) return {"sim.label.high", kYellow, "#1a0e00", "sim.advice.high"};
  return {"sim.label.veryhigh", kRed, "#1a0008", "sim.advice.veryhigh"};
}

RiskResult risk_score(const RiskInputs& in) {
  RiskResult r;
  const double mpct = in.margin_pct / 100.0;
  const double max_trade_pct = mpct * (in.max_dca + 1);
  // How many full trades the buffer covers when each costs twice its total margin, counting each
  // DCA step as 100 % of the first margin. A buffer of 0.5, margin 0.1 % and 10 steps give 0.5 /
  // 0.022 = 22.7. The floor avoids dividing by zero at a margin of 0.
  r.n_posities = in.buffer_pct / std::max(1e-9, max_trade_pct * 2.0);
  // Leverage below 1 counts as 1 in the divisions, while the leverage factor further down is
  // scored on the value as given.
  const double lev = std::max(1.0, in.leverage);
  r.liq_dist = 100.0 / lev;
  r.grid_range = in.max_dca * in.dca_mult / lev;
  r.grid_ratio = r.grid_range / std::max(0.01, r.liq_dist);

  // Appends the points as value "s" to each factor, so the texts can show them without the calls
  // below repeating them.
  auto add = [&](const Step& st, std::string key, i18n::Values values) {
    values.push_back({"s", st.points});
    r.factors.push_back({st.points, st.colour, std::move(key), std::move(values)});
  };
  // pick() returns the first match, so tables tested with `below` list their edges rising and the
  // others falling. Reordering a table changes the score.
  add(pick(r.n_posities, {{2, 42, kRed}, {4, 34, kRed}, {8, 18, kYellow}, {15, 8, kYellow}, {0, 2, kGreen}}, true),
      "sim.rf.buffer", {{"n", fixed(r.n_posities, 1)}});
  add(pick(in.margin_pct, {{1.0, 20, kRed}, {0.5, 12, kRed}, {0.2, 4, kYellow}, {0.1, 1, kYellow}, {0, 0, kGreen}},
           false),
      "sim.rf.margin", {{"m", fixed(in.margin_pct, 2)}});
  add(pick(in.leverage, {{50, 12, kRed}, {30, 8, kYellow}, {15, 4, kYellow}, {0, 1, kGreen}}, false),
      "sim.rf.leverage", {{"lev", plain(in.leverage)}, {"d", fixed(r.liq_dist, 1)}});
  add(pick(r.grid_ratio, {{0.5, 10, kRed}, {1.0, 6, kYellow}, {2.0, 3, kYellow}, {0, 1, kGreen}}, true),
      "sim.rf.grid", {{"g", fixed(r.grid_range, 0)}, {"d", fixed(r.liq_dist, 1)}, {"r", fixed(r.grid_ratio, 1)}});
  add(pick(in.max_dca, {{8, 8, kRed}, {5, 5, kYellow}, {3, 2, kYellow}, {0, 1, kGreen}}, false), "sim.rf.maxdca",
      {{"n", plain(in.max_dca)}});
  add(pick(in.max_trades, {{15, 8, kRed}, {8, 5, kYellow}, {4, 2, kYellow}, {0, 1, kGreen}}, false),
      "sim.rf.maxtrades", {{"n", plain(in.max_trades)}});
  add(pick(in.min_gain, {{20, 7, kRed}, {40, 4, kYellow}, {70, 1, kYellow}, {0, 0, kGreen}}, true), "sim.rf.mingain",
      {{"n", fixed(in.min_gain, 0)}});

  int sum = 0;
  for (const auto& f : r.factors) sum += f.points;
  // The worst bands add up to 107, hence the upper clamp; the mildest add up to 6.
  r.score = std::clamp(sum, 0, 100);
  r.band = score_band(r.score);
  return r;
}

std::string risk_factor_html(const RiskResult& r) {
  std::string out;
  for (const auto& f : r.factors) {
    if (!out.empty()) out += "  ";
    out += "<span style=\"color:" + std::string(f.colour) + "; font-weight:bold;\">●</span> <span style=\"color:#9ba3ae;\">" +
           i18n::t(f.key, f.values) + "</span>";
  }
  return out;
}

// ---- Stress test

StressResult stress_test(double balance, double margin_pct, double max_dca, double buffer_pct, double exposure) {
  // margin_pct is in percent here, buffer_pct and exposure are fractions. With balance 600, buffer
  // 0.5 and exposure 0.5 the trading cap is 600 * 0.25 = 150 and the buffer 300.
  StressResult r;
  // The floor keeps the division for n_kritiek defined when the buffer is 1 or the exposure 0.
  const double trading_cap_pct = std::max(1e-9, (1.0 - buffer_pct) * exposure);
  r.trading_cap = balance * trading_cap_pct;
  r.buffer_amount = balance * buffer_pct;
  const double max_trade_pct = margin_pct / 100.0 * (max_dca + 1);
  // Same formula as in risk_score(), and the verdict edges 2, 4 and 8 below match its first three;
  // change them together.
  r.n_posities = buffer_pct / std::max(1e-9, max_trade_pct * 2.0);
  r.n_kritiek = buffer_pct / trading_cap_pct;
  for (int n : {1, 2, 3, 5}) {
    StressRow row;
    row.n = n;
    row.loss = r.trading_cap * n;
    // 999 fills in when there is no buffer to divide by.
    row.pct_buf = r.buffer_amount > 0 ? row.loss / r.buffer_amount * 100.0 : 999.0;
    // A loss equal to the buffer counts as burned: with cap 150 and buffer 300, n = 1 is intact
    // and n = 2 is not.
    row.intact = row.loss < r.buffer_amount;
    r.rows.push_back(row);
  }
  if (r.n_posities < 2) {
    r.verdict_key = "sim.stress.vulnerable";
    r.colour = kRed;
    r.background = "#1a0008";
  } else if (r.n_posities < 4) {
    r.verdict_key = "sim.stress.risky";
    r.colour = kRed;
    r.background = "#1a0008";
  } else if (r.n_posities < 8) {
    r.verdict_key = "sim.stress.moderate";
    r.colour = kYellow;
    r.background = "#1a1500";
  } else {
    r.verdict_key = "sim.stress.ample";
    r.colour = kGreen;
    r.background = "#0a1f12";
  }
  return r;
}

std::string stress_text(const StressResult& r) {
  std::string text = i18n::t("sim.stress.summary", {{"cap", g(r.trading_cap, 2)},
                                                    {"buf", g(r.buffer_amount, 2)},
                                                    {"nk", fixed(r.n_kritiek, 1)},
                                                    {"np", fixed(r.n_posities, 1)}});
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    const auto& row = r.rows[i];
    if (i > 0) text += "\n";
    // The status is translated first and then placed as a value inside the translated row.
    text += i18n::t("sim.stress.row", {{"n", row.n},
                                       {"loss", g(row.loss, 2)},
                                       {"pct", fixed(row.pct_buf, 0)},
                                       {"status", i18n::t(row.intact ? "sim.stress.intact" : "sim.stress.burned")}});
  }
  text += "\n\n" + i18n::t(r.verdict_key, {{"n", fixed(r.n_posities, 1)}});
  return text;
}

// ---- Trade journey

Uniform default_uniform() {
  // Held by shared_ptr so that copies of the returned function continue one sequence instead of
  // repeating it. Calls are not locked, so copies must not draw from several threads at once.
  auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [gen](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(*gen); };
}

Journey build_journey(double init_margin, double leverage, double trigger_loss, int max_dca,
                      const std::vector<bot::TpTier>& tp_tiers, const std::vector<bot::DcaLevel>& dca_steps,
                      const Uniform& uniform) {
  // Checked first: a zero here would turn every price below into inf or NaN.
  if (!(init_margin > 0)) throw InsightError("the margin per trade is 0");
  if (!(leverage > 0)) throw InsightError("the leverage is 0");
  if (tp_tiers.empty()) throw InsightError("no take-profit tiers");
  max_dca = std::max(0, max_dca);
  // The price rise in percent at which the first position alone loses trigger_loss: 6 / (0.6 * 20)
  // gives 50. It only scales the noise.
  const double pct_per_tick = trigger_loss / (init_margin * leverage) * 100.0;

  std::vector<bot::DcaLevel> steps;
  if (!dca_steps.empty()) {
    // A longer list is cut to max_dca; a shorter one would make the copy below run past its end.
    if (dca_steps.size() < static_cast<std::size_t>(max_dca)) throw InsightError("fewer DCA levels than steps");
    steps.assign(dca_steps.begin(), dca_steps.begin() + max_dca);
  } else {
    // Recovers the multiplier from the two amounts, giving the same simple steps as derive(): 6 /
    // 0.6 = 10.
    const double mult = trigger_loss / init_margin;
    for (int k = 1; k <= max_dca; ++k) steps.push_back({mult * k, 100.0});
  }

  Journey j;
  j.ys.push_back(kEntryPrice);
  std::vector<double> dca_y;
  for (int i = 1; i <= max_dca; ++i) {
    // A short loses when the price rises, so the levels lie above the entry. Trigger 10 at
    // leverage 20 is a rise of 50 %, from 100 to 150.
    const double target = kEntryPrice * (1.0 + steps[static_cast<std::size_t>(i - 1)].trigger / leverage);
    const double prev_y = j.ys.back();
    // Eight points lead from the last drawn point to the target. Noise is added to each point but
    // not carried along within the climb.
    for (int k = 1; k <= 8; ++k) {
      const double noise = uniform(-0.08, 0.12) * pct_per_tick / 100.0 * kEntryPrice;
      j.ys.push_back(prev_y + (target - prev_y) * k / 8.0 + noise);
    }
    // Keeps the height as drawn, noise included, so markers and average price agree with the
    // curve.
    dca_y.push_back(j.ys.back());
  }
  // The peak is the last point of the climb, not a searched maximum. Without DCA steps it is the
  // entry itself.
  j.peak_x = static_cast<int>(j.ys.size()) - 1;
  j.peak_y = j.ys.back();

  double total_margin = init_margin;
  double total_cost = init_margin * leverage * kEntryPrice;
  // `steps` and `dca_y` both hold max_dca entries here, which makes the shared index valid.
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double step_margin = init_margin * (steps[k].size / 100.0);
    total_margin += step_margin;
    total_cost += step_margin * leverage * dca_y[k];
  }
  // Average entry price weighted by size: a first margin at 100 and one 100 % step at 150 give
  // 125.
  j.vwap = total_cost / (total_margin * leverage);

  // The fall ends 18 % below the entry, at 82 plus noise.
  const double target = kEntryPrice * 0.82;
  for (int i = 1; i <= 30; ++i) {
    const double noise = uniform(-0.08, 0.06) * pct_per_tick / 100.0 * kEntryPrice;
    // The exponent below 1 makes the drop steep at first: halfway through the points about 62 % of
    // the distance is covered.
    j.ys.push_back(j.peak_y + (target - j.peak_y) * std::pow(i / 30.0, 0.7) + noise);
  }

  // With 12 levels this is 8: 1 to 3 are green, 4 to 8 yellow, the rest red. With 4 levels it is
  // 2, so no level is yellow and level 4 is red.
  const int yellow_to = static_cast<int>(max_dca * 0.7);
  double cum = init_margin;
  for (int i = 1; i <= max_dca; ++i) {
    const auto& st = steps[static_cast<std::size_t>(i - 1)];
    JourneyLevel l;
    l.dca_nr = i;
    l.colour = i <= 3 ? kGreen : i <= yellow_to ? kYellow : kRed;
    cum += init_margin * (st.size / 100.0);
    l.margin = cum;
    l.trigger_usdt = init_margin * st.trigger;
    l.price = dca_y[static_cast<std::size_t>(i - 1)];
    // Index 0 is the entry and each level takes 8 points, so this is the index of the point stored
    // in `dca_y`. It must follow the point count of the climb.
    l.x = 8 * i;
    j.levels.push_back(l);
  }

  const double lowest = *std::min_element(j.ys.begin(), j.ys.end());
  const double x_range = static_cast<double>(j.ys.size() - 1 - static_cast<std::size_t>(j.peak_x));
  for (std::size_t i = 0; i < tp_tiers.size(); ++i) {
    const auto& t = tp_tiers[i];
    // A short gains as the price falls. An activation of 50 % of margin at leverage 20 needs 2.5
    // %, so an average of 125 puts the tier at 121.875.
    const double price = j.vwap * (1.0 - t.activation / 100.0 / leverage);
    // Skipped tiers leave gaps in the numbering, because the tier number comes from the list
    // position.
    if (price < 0.95 * lowest || price > j.peak_y) continue;
    JourneyTier jt;
    jt.tier = static_cast<int>(i) + 1;
    jt.act_pct = t.activation;
    jt.trail_pct = t.trail;
    jt.winst_usdt = init_margin * (t.activation / 100.0);
    jt.price = price;
    // Later tiers fade by 0.07 each, reaching the floor of 0.3 at the tenth.
    jt.alpha = std::max(0.3, 0.9 - 0.07 * static_cast<double>(i));
    // Labels are staggered to the right: over the 30 points of the fall the first sits 3 past the
    // peak, the second 5.55.
    jt.label_x = j.peak_x + x_range * (0.1 + 0.085 * static_cast<double>(i));
    j.tiers.push_back(jt);
  }
  // Counts the full list, including tiers skipped above, and the total gain is that of the list's
  // last tier.
  j.tier_count = static_cast<int>(tp_tiers.size());
  j.total_winst = init_margin * (tp_tiers.back().activation / 100.0);
  j.title = "Trade Journey — Entry $" + fixed(kEntryPrice, 0) + " | " + std::to_string(max_dca) + " DCA levels | " +
            std::to_string(j.tier_count) + " TP tiers | Margin $" + fixed(init_margin, 2);
  return j;
}

std::vector<Pt> fill_boundary(const std::vector<Pt>& curve, double level, bool above) {
  auto keep = [&](double y) { return above ? y >= level : y <= level; };
  std::vector<Pt> out;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const Pt& p = curve[i];
    if (i > 0) {
      const Pt& q = curve[i - 1];
      // Insert the crossing between two points on opposite sides of the level.
      if ((q.y - level) * (p.y - level) < 0) {
        // Linear interpolation: from (0, 2) to (1, 6) with level 3, f is 0.25. With `above` the
        // result is (0, 3), (0.25, 3), (1, 6).
        const double f = (level - q.y) / (p.y - q.y);
        out.push_back({q.x + (p.x - q.x) * f, level});
      }
    }
    out.push_back({p.x, keep(p.y) ? p.y : level});
  }
  return out;
}

// ---- Hover

HoverHit hover_hit(const std::vector<JourneyTier>& tiers, const std::vector<JourneyLevel>& levels,
                   const ViewLimits& view, double x, double y) {
  HoverHit hit;
  // Thresholds follow the visible range, so the hit area keeps its share of the view when zoomed:
  // prices 0 to 100 give 2.
  const double y_thresh = (view.y1 - view.y0) * 0.02;
  const double x_thresh = (view.x1 - view.x0) * 0.05;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    if (tiers[i].price <= 0) continue;
    const double dist = std::abs(y - tiers[i].price);
    if (dist < best) {
      best = dist;
      hit.tp = static_cast<int>(i);
    }
  }
  // The nearest line is found first and dropped if it is too far. `best` is then reset, as the DCA
  // search measures in another unit.
  if (hit.tp >= 0 && !(best < y_thresh)) hit.tp = -1;
  best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i].price <= 0) continue;
    // Adds both distances, each counted in thresholds. With thresholds 2 and 2.5, a cursor 1 off
    // in price and 2.5 off in x scores 0.5 + 1 = 1.5, a hit. The floors avoid dividing by zero in
    // a flat view.
    const double score = std::abs(y - levels[i].price) / std::max(y_thresh, 0.001) +
                         std::abs(x - levels[i].x) / std::max(x_thresh, 0.001);
    if (score < best) {
      best = score;
      hit.dca = static_cast<int>(i);
    }
  }
  if (hit.dca >= 0 && !(best < 2.0)) hit.dca = -1;
  return hit;
}

std::string tp_hover_text(const JourneyTier& t) {
  return "T" + std::to_string(t.tier) + "  |  +" + fixed(t.act_pct, 0) + "% op margin  |  +$" + fixed(t.winst_usdt, 2) +
         " USDT  |  trail " + fixed(t.trail_pct, 0) + "%";
}

std::string dca_hover_text(const JourneyLevel& l, int index) {
  // Counts each level as large as the first margin: index 0 gives 50 %, index 2 gives 75 %, as
  // derive() does for 100 % steps.
  const double be_shift = (index + 1.0) / (index + 2.0) * 100.0;
  return "DCA " + std::to_string(l.dca_nr) + "  |  trigger -" + fixed(l.trigger_usdt, 2) + " USDT  |  margin $" +
         fixed(l.margin, 2) + "  |  BE shift -" + fixed(be_shift, 0) + "%";
}

// ---- Growth forecast

double needed_capital(const ForecastInputs& in) {
  // Simple, not compounded, monthly return: 0.5 % a day is 15.22 % a month, so expenses of 3000
  // need about 19,711. Without a positive rate or expenses the result is 0.
  const double monthly_r = in.rate_pct / 100.0 * kDaysPerMonth;
  return monthly_r > 0 && in.expenses > 0 ? in.expenses / monthly_r : 0.0;
}

double day_step(double b, const ForecastInputs& in, double needed) {
  // Tested on the balance before the day's growth. When `needed` is 0 but there are expenses,
  // withdrawals start on the first day.
  const double withdrawal = b >= needed && in.expenses > 0 ? in.expenses / kDaysPerMonth : 0.0;
  return b * (1.0 + in.rate_pct / 100.0) + in.extra / kDaysPerMonth - withdrawal;
}

double grow(const ForecastInputs& in, int days) {
  const double needed = needed_capital(in);
  double b = in.start;
  for (int d = 0; d < days; ++d) {
    b = day_step(b, in, needed);
    // Running out is final here: later deposits do not revive the balance.
    if (b <= 0) return 0.0;
  }
  return b;
}

Forecast forecast(const ForecastInputs& in) {
  Forecast f;
  f.needed = needed_capital(in);
  f.y1 = grow(in, 365);
  f.y3 = grow(in, 1095);
  f.y5 = grow(in, 1825);
  // The income milestone must stay at index kIncomeMilestone, although its target varies and the
  // list is not sorted by target.
  f.milestones = {{"sim.ms.first10k", 10000, "#1e80ff"},  {"sim.ms.first25k", 25000, "#00c853"},
                  {"sim.ms.first50k", 50000, kGreen},     {"sim.ms.first100k", 100000, kYellow},
                  {"sim.ms.first500k", 500000, kYellow},  {"sim.ms.income", f.needed, kYellow},
                  {"sim.ms.millionaire", 1000000, kRed}};
  double b = in.start;
  std::size_t found = 0;
  // Day 1 is the earliest possible, even for a target below the starting balance. The loop ends
  // early once all are reached.
  for (int d = 1; d <= kForecastDays && found < f.milestones.size(); ++d) {
    b = day_step(b, in, f.needed);
    if (b <= 0) break;
    // Checks the whole list daily, since one day's growth can pass several targets.
    for (auto& m : f.milestones) {
      if (!m.reached && m.target <= b) {
        m.reached = true;
        m.day = d;
        m.balance = b;
        ++found;
      }
    }
  }
  b = in.start;
  for (int d = 0; d <= kChartDays; ++d) {
    b = day_step(b, in, f.needed);
    // Unlike grow(), this goes on from 0, so the chart always has 122 points and deposits can lift
    // it again.
    if (b <= 0) b = 0;
    if (d % 30 == 0) f.chart.push_back(b);
  }
  return f;
}

std::string grouped(double v, int decimals) {
  if (!std::isfinite(v)) return "—";
  // For 2 decimals this builds ",.2f".
  const std::string format = "," + std::string(".") + std::to_string(decimals) + "f";
  return i18n::format_value(i18n::Value(v), format).value_or("—");
}

std::string money_text(double v) {
  if (!std::isfinite(v)) return "—";
  // The bands compare the unrounded value, and negative amounts fall through to the last,
  // ungrouped form.
  if (v >= 1000000.0) return "$" + fixed(v / 1000000.0, 2) + "M";
  if (v >= 1000.0) return "$" + grouped(v, 0);
  return "$" + fixed(v, 0);
}

std::string compact_money(double v) {
  if (!std::isfinite(v)) return "—";
  // Must stay in falling order, as the first unit that fits is used.
  static constexpr std::pair<double, const char*> kUnits[] = {{1e12, "T"}, {1e9, "B"}, {1e6, "M"}, {1e3, "K"}};
  for (const auto& [unit, suffix] : kUnits) {
    // Compares the magnitude, so negative amounts are shortened too.
    if (std::fabs(v) < unit) continue;
    std::string t = fixed(v / unit, 1);
    // Drops a trailing ".0": 1000 becomes "1.0" and then "$1K", while 2,500,000 keeps "$2.5M".
    if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
    return "$" + t + suffix;
  }
  return "$" + fixed(v, 0);
}

std::string time_text(int day) {
  // Uses years of 365 and months of 30 days and drops the rest: day 545 is 1 year and 180 days, so
  // "1j 6m".
  const int years = day / 365;
  const int months = (day % 365) / 30;
  if (years > 0) return std::to_string(years) + "j " + std::to_string(months) + "m";
  return std::to_string(months) + " mnd";
}

std::string short_label(const std::string& name) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // Splits on runs of whitespace. The casts to unsigned char are needed because std::isspace is
  // undefined for negative values, which UTF-8 bytes can be as plain char.
  while (i < name.size()) {
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
    std::size_t j = i;
    while (j < name.size() && !std::isspace(static_cast<unsigned char>(name[j]))) ++j;
    // Empty only when trailing whitespace was skipped up to the end.
    if (j > i) words.push_back(name.substr(i, j - i));
    i = j;
  }
  return words.size() > 1 ? words[1] : name;
}

int first_index_at_or_above(const std::vector<double>& ys, double target) {
  // A plain scan, since a balance curve may fall as well as rise and a binary search needs sorted
  // values.
  for (std::size_t i = 0; i < ys.size(); ++i)
    if (ys[i] >= target) return static_cast<int>(i);
  return -1;
}

// NaN and both infinities become the largest double, not the floor.
double log_safe(double v, double floor) { return std::isfinite(v) ? std::max(v, floor) : std::numeric_limits<double>::max(); }

}  // namespace appcore::insight
