// What the Insight tab derives from the settings: trade sizes and tables, the risk score,
// the stress test, the trade journey and its hover, and the growth forecast.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "appcore/insight_figures.h"
#include "bot/core/engine.h"
#include "common/json.h"
#include "common/numbers.h"
#include "echo_translator.h"
#include "i18n/i18n.h"

namespace {

namespace ins = appcore::insight;
using bot::DcaLevel;
using bot::TpTier;
using common::fixed;
using common::json;

// Checks the chain from settings to screen: a snapshot of the settings is taken from a config or
// an engine, derived into sizes and tables, and put into text. The risk score, stress test, trade
// journey and forecast take plain numbers, so they are tested apart from that chain. Expected
// figures are mostly compared as rounded text, and bands are tried on both sides of their edges.
// Translated texts show up as their key with the parameters in braces, which makes both visible to
// the checks. The three colours here are the ones expected for good, middling and bad figures.
constexpr std::string_view kGreen = "#00ff9f";
constexpr std::string_view kYellow = "#f0b90b";
constexpr std::string_view kRed = "#ff3b5c";

class InsightTest : public ::testing::Test {
 protected:
  // The translator is shared by the whole process, so TearDown puts the fallback back; otherwise
  // later tests would get echoed keys instead of texts.
  void SetUp() override { i18n::install(std::make_shared<appcore_test::EchoTranslator>()); }
  void TearDown() override { i18n::install(std::make_shared<i18n::I18nFallback>()); }
  bot::Engine engine;
};

// The bar characters take several bytes in UTF-8, so the std::string constructor that repeats one
// char cannot build them. A count of 0 or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(InsightTest, NoBalanceUsesTheSettingsFileAt600) {
  // margin_pct is a percentage in the settings: 0.1 % of 600 is a margin of 0.60, and at leverage
  // 20 a position of 12.00.
  const json cfg = json{{"margin_pct", 0.1}, {"leverage", 20}, {"max_dca", 10}, {"dca_multiplier", 10.0}};
  const auto s = ins::snapshot_from_config(cfg, engine, 20);
  EXPECT_EQ(s.balance, 600.0);
  const auto d = ins::derive(s);
  EXPECT_EQ(fixed(d.init_margin, 2), "0.60");
  EXPECT_EQ(fixed(d.init_position, 2), "12.00");
  EXPECT_EQ(fixed(d.first_trigger, 2), "6.00");
  // Ten DCA steps of the same size on top of the first margin make 11 x 12.00 = 132.00.
  EXPECT_EQ(fixed(d.max_pos, 2), "132.00");
  ASSERT_EQ(d.dca_rows.size(), 10u);
  struct Row {
    std::size_t i;
    const char *trigger, *step, *total, *pos, *shift;
  };
  // The shift is the part of the margin added after the entry: 0.60 / 1.20 = 50.0 % in the first
  // row and 6.00 / 6.60 = 90.9 % in the last. Triggers lie 6.00 apart, so row ten stands at 60.00.
  for (const Row& r : {Row{0, "6.00", "0.60", "1.20", "24.00", "50.0"}, Row{9, "60.00", "0.60", "6.60", "132.00", "90.9"}}) {
    const auto& row = d.dca_rows[r.i];
    EXPECT_EQ(fixed(row.trigger_at, 2), r.trigger);
    EXPECT_EQ(fixed(row.step_margin, 2), r.step);
    EXPECT_EQ(fixed(row.total_margin, 2), r.total);
    EXPECT_EQ(fixed(row.total_pos, 2), r.pos);
    EXPECT_EQ(fixed(row.be_shift, 1), r.shift);
  }
  ASSERT_EQ(d.tp_rows.size(), 10u);
  EXPECT_EQ(d.tp_rows[0].tier, 1);
  EXPECT_EQ(fixed(d.tp_rows[0].winst_usdt, 2), "0.60");
  // A bar has 20 cells in total, whatever its filled part.
  EXPECT_EQ(d.tp_rows[0].bar, repeat("█", 10) + repeat("░", 10));
  EXPECT_EQ(fixed(d.tp_rows[9].act_pct, 0), "1000");
  EXPECT_EQ(fixed(d.tp_rows[9].winst_usdt, 2), "6.00");
  EXPECT_EQ(d.tp_rows[9].bar, repeat("█", 19) + repeat("░", 1));
}

TEST_F(InsightTest, SettingsFileValuesAreClampedAsTheEngineWouldApplyThem) {
  struct Case {
    json cfg;
    // The expected value is a fraction while the config holds a percentage: 5.0 would be 0.05 and
    // is cut to 0.01, and -1.0 is raised to 0.001.
    double margin_pct;
    double leverage;
  };
  for (const auto& c : {Case{{{"margin_pct", 5.0}}, 0.01, 20}, Case{{{"margin_pct", -1.0}}, 0.001, 20},
                        Case{{{"leverage", 125}}, 0.001, 20}, Case{{{"leverage", 0}}, 0.001, 1},
                        Case{json::object(), 0.001, 20}}) {
    SCOPED_TRACE(c.cfg.dump());
    const auto s = ins::snapshot_from_config(c.cfg, engine, 20);
    EXPECT_DOUBLE_EQ(s.margin_pct, c.margin_pct);
    EXPECT_EQ(s.leverage, c.leverage);
  }
  // Out-of-range numbers are clamped, but a value of the wrong type is an error: text for the
  // leverage, or a bare number where a tier belongs.
  EXPECT_THROW(ins::snapshot_from_config(json{{"leverage", "hoog"}}, engine, 20), ins::InsightError);
  EXPECT_THROW(ins::snapshot_from_config(json{{"tp_tiers", json::array({1})}}, engine, 20), ins::InsightError);
}

TEST_F(InsightTest, EngineSettingsWithABalanceColourTheDcaRowsByDepth) {
  // The expected 1.00, 20.00 and 220.00 rest on the engine's starting settings: 0.1 % margin,
  // leverage 20 and ten DCA steps.
  const auto d = ins::derive(ins::snapshot_from_engine(engine, 1000.0));
  EXPECT_EQ(fixed(d.init_margin, 2), "1.00");
  EXPECT_EQ(fixed(d.init_position, 2), "20.00");
  EXPECT_EQ(fixed(d.first_trigger, 2), "10.00");
  EXPECT_EQ(fixed(d.max_pos, 2), "220.00");
  ASSERT_EQ(d.dca_rows.size(), 10u);
  // Rows 1 to 3 are green, 4 to 7 yellow and 8 to 10 red.
  for (const auto& r : d.dca_rows) EXPECT_EQ(r.colour, r.nr <= 3 ? kGreen : r.nr <= 7 ? kYellow : kRed) << r.nr;
}

TEST_F(InsightTest, AdvancedAndEdgeDcaSettings) {
  auto s = ins::snapshot_from_engine(engine, 1000.0);
  s.use_adv = true;
  // Each level is a trigger in multiples of the first margin and a size in percent of it.
  s.dca_levels_src = {{5, 50}, {10, 100}, {20, 200}};
  auto d = ins::derive(s);
  ASSERT_EQ(d.dca_rows.size(), 3u);
  EXPECT_DOUBLE_EQ(d.first_trigger, 5 * d.init_margin);
  // The first margin plus 50 %, 100 % and 200 % of it: 1 + 0.5 + 1 + 2 = 4.5.
  EXPECT_DOUBLE_EQ(d.max_margin, 4.5 * d.init_margin);
  // After the first level the margin is 1.5 times the start, and 0.5 / 1.5 = 33.3 %.
  EXPECT_EQ(fixed(d.dca_rows[0].be_shift, 1), "33.3");

  s.dca_levels_src.clear();  // advanced on without levels: the simple grid
  s.max_dca = 4;
  EXPECT_EQ(ins::derive(s).dca_rows.size(), 4u);

  s.use_adv = false;
  s.max_dca = 0;
  d = ins::derive(s);
  EXPECT_TRUE(d.dca_rows.empty());
  // The first trigger is still margin times multiplier when there is no DCA row to take it from.
  EXPECT_DOUBLE_EQ(d.first_trigger, d.init_margin * s.dca_mult);
  EXPECT_DOUBLE_EQ(d.max_pos, d.init_position);

  s.max_dca = 10;
  // Zero margin makes every total 0, so the shift would be 0 / 0; it has to come out as 0.0 and
  // not as NaN.
  s.margin_pct = 0;
  d = ins::derive(s);
  for (const auto& r : d.dca_rows) {
    EXPECT_EQ(fixed(r.total_margin, 2), "0.00");
    EXPECT_EQ(fixed(r.be_shift, 1), "0.0");
  }
}

TEST_F(InsightTest, ConclusionCarriesTheFiguresAndNeedsATier) {
  auto s = ins::snapshot_from_engine(engine, 600.0);
  s.margin_pct = 0.001;
  const auto d = ins::derive(s);
  EXPECT_EQ(ins::conclusion_text(d, s), "sim.conclusion{md=10}{im=0.60}{mm=6.60}{mp=132.00}{tl=6.00}{tp1=100}{tp1u=0.60}");
  // The text quotes the first take-profit tier, so without tiers there is nothing to quote and it
  // throws.
  s.tp_tiers.clear();
  EXPECT_THROW(ins::conclusion_text(ins::derive(s), s), ins::InsightError);
}

// ---- Risk score

ins::RiskInputs base_risk() { return {20, 0.2, 10, 10, 10, 0.5, 30}; }

// Keeps the factor order: buffer, margin, leverage, grid, DCA steps, trades, minimum gain. The
// tests below address factors by this position.
std::vector<int> points(const ins::RiskResult& r) {
  std::vector<int> out;
  for (const auto& f : r.factors) out.push_back(f.points);
  return out;
}

TEST_F(InsightTest, RiskScoreWorkedExamples) {
  struct Case {
    ins::RiskInputs in;
    std::vector<int> points;
    int score;
    std::string_view label;
  };
  // The inputs stand in the order leverage, margin %, DCA steps, DCA multiplier, trades, buffer,
  // minimum gain. The score is the sum of the points, capped at 100: the first case gives 8 + 4 +
  // 4 + 3 + 8 + 5 + 4 = 36, while the third adds up to 107 and shows 100.
  const std::vector<Case> cases = {
      {base_risk(), {8, 4, 4, 3, 8, 5, 4}, 36, "sim.label.moderate"},
      {{20, 1.0, 10, 10, 10, 0.5, 20}, {34, 20, 4, 3, 8, 5, 4}, 78, "sim.label.veryhigh"},
      {{50, 2.0, 8, 5, 15, 0.5, 10}, {42, 20, 12, 10, 8, 8, 7}, 100, "sim.label.veryhigh"},
      {{10, 0.05, 2, 100, 3, 0.5, 80}, {2, 0, 1, 1, 1, 1, 0}, 6, "sim.label.low"},
  };
  for (const auto& c : cases) {
    const auto r = ins::risk_score(c.in);
    EXPECT_EQ(points(r), c.points) << c.score;
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.band.label_key, c.label);
  }
  const auto r = ins::risk_score(base_risk());
  // 0.5 / (0.002 x 11 x 2) = 11.36: the margin as a fraction, times the entry plus ten DCA steps,
  // times 2.
  EXPECT_EQ(fixed(r.n_posities, 1), "11.4");
  const std::string html = ins::risk_factor_html(r);
  // Cuts the text after the first factor. The 9 is the length of the closing tag with the two
  // spaces that separate factors.
  EXPECT_EQ(html.substr(0, html.find("</span>  ") + 9),
            "<span style=\"color:#f0b90b; font-weight:bold;\">●</span> <span style=\"color:#9ba3ae;\">"
            "sim.rf.buffer{n=11.4}{s=8}</span>  ");
  // The grid reaches 10 x 10 / 20 = 5 %, the distance is 100 / 20 = 5 %, and their ratio is 1.0.
  EXPECT_NE(html.find("sim.rf.grid{g=5}{d=5.0}{r=1.0}{s=3}"), std::string::npos) << html;
  EXPECT_NE(html.find("sim.rf.leverage{lev=20}{d=5.0}{s=4}"), std::string::npos) << html;
}

TEST_F(InsightTest, EachRiskFactorAtItsBandEdges) {
  struct Case {
    std::size_t factor;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(ins::RiskInputs&, double);
    double value;
    int points;
    std::string_view colour;
  };
  auto buffer = [](ins::RiskInputs& in, double n) {  // n_posities = buffer / (0.002 * 11 * 2)
    // The base input has margin 0.2 % and ten DCA steps, so a buffer of n x 0.044 makes the factor
    // see n positions.
    in.buffer_pct = n * 0.044;
  };
  auto margin = [](ins::RiskInputs& in, double v) { in.margin_pct = v; };
  auto lev = [](ins::RiskInputs& in, double v) { in.leverage = v; };
  auto dca = [](ins::RiskInputs& in, double v) { in.max_dca = v; };
  auto trades = [](ins::RiskInputs& in, double v) { in.max_trades = v; };
  auto gain = [](ins::RiskInputs& in, double v) { in.min_gain = v; };
  // The buffer rows stay just beside their edges, as multiplying and dividing by 0.044 could round
  // an exact edge to either side. The other rows hit the edge itself: 1.0 scores 20 and 0.99
  // scores 12. Gain runs the other way, with fewer points as it rises. The grid factor, index 3,
  // depends on several inputs and is tested below.
  const std::vector<Case> cases = {
      {0, buffer, 1.9, 42, kRed},   {0, buffer, 2.1, 34, kRed},   {0, buffer, 4.1, 18, kYellow},
      {0, buffer, 8.1, 8, kYellow}, {0, buffer, 15.1, 2, kGreen}, {0, buffer, 0, 42, kRed},
      {1, margin, 1.0, 20, kRed},   {1, margin, 0.99, 12, kRed},  {1, margin, 0.5, 12, kRed},
      {1, margin, 0.49, 4, kYellow}, {1, margin, 0.2, 4, kYellow}, {1, margin, 0.1, 1, kYellow},
      {1, margin, 0.09, 0, kGreen}, {2, lev, 50, 12, kRed},       {2, lev, 49, 8, kYellow},
      {2, lev, 30, 8, kYellow},     {2, lev, 15, 4, kYellow},     {2, lev, 14, 1, kGreen},
      {4, dca, 8, 8, kRed},         {4, dca, 7, 5, kYellow},      {4, dca, 5, 5, kYellow},
      {4, dca, 3, 2, kYellow},      {4, dca, 2, 1, kGreen},       {5, trades, 15, 8, kRed},
      {5, trades, 14, 5, kYellow},  {5, trades, 8, 5, kYellow},   {5, trades, 4, 2, kYellow},
      {5, trades, 3, 1, kGreen},    {6, gain, 19.9, 7, kRed},     {6, gain, 20, 4, kYellow},
      {6, gain, 40, 1, kYellow},    {6, gain, 69.9, 1, kYellow},  {6, gain, 70, 0, kGreen},
  };
  for (const auto& c : cases) {
    auto in = base_risk();
    c.set(in, c.value);
    const auto r = ins::risk_score(in);
    EXPECT_EQ(r.factors[c.factor].points, c.points) << "factor " << c.factor << " at " << c.value;
    EXPECT_EQ(r.factors[c.factor].colour, c.colour) << "factor " << c.factor << " at " << c.value;
  }
  // Grid ratio = max_dca * mult / lev / (100 / lev): edges 0.5, 1 and 2 by the multiplier.
  struct Grid {
    double mult;
    int points;
  };
  // Leverage cancels out and ten DCA steps leave multiplier / 10: 4.9 gives ratio 0.49 and 10
  // points, 5 gives exactly 0.5 and 6 points. A wider grid scores lower.
  for (Grid gr : {Grid{4.9, 10}, Grid{5, 6}, Grid{9.9, 6}, Grid{10, 3}, Grid{19.9, 3}, Grid{20, 1}}) {
    auto in = base_risk();
    in.dca_mult = gr.mult;
    EXPECT_EQ(ins::risk_score(in).factors[3].points, gr.points) << gr.mult;
  }
  auto in = base_risk();
  in.max_dca = 0;
  EXPECT_EQ(ins::risk_score(in).factors[3].points, 10) << "no DCA steps: grid ratio 0";
  in = base_risk();
  in.margin_pct = 0;
  // With no margin at stake the division has no divisor; the result is the lowest score of this
  // factor, whereas a buffer of 0 gives the highest.
  EXPECT_EQ(ins::risk_score(in).factors[0].points, 2);
  in = base_risk();
  in.leverage = 0;
  // Without leverage 100 / leverage has no value, and the distance is the full 100 %.
  EXPECT_DOUBLE_EQ(ins::risk_score(in).liq_dist, 100.0);
}

TEST_F(InsightTest, ScoreBands) {
  struct Case {
    int score;
    std::string_view label, colour, background, advice;
  };
  // Each band includes its upper edge: 20, 40 and 65 still belong to the lower one. Moderate and
  // high share the same yellow, so only the background tells them apart by colour.
  for (const auto& c : {Case{0, "sim.label.low", kGreen, "#0a1f12", "sim.advice.low"},
                        Case{20, "sim.label.low", kGreen, "#0a1f12", "sim.advice.low"},
                        Case{21, "sim.label.moderate", kYellow, "#1a1500", "sim.advice.moderate"},
                        Case{40, "sim.label.moderate", kYellow, "#1a1500", "sim.advice.moderate"},
                        Case{41, "sim.label.high", kYellow, "#1a0e00", "sim.advice.high"},
                        Case{65, "sim.label.high", kYellow, "#1a0e00", "sim.advice.high"},
                        Case{66, "sim.label.veryhigh", kRed, "#1a0008", "sim.advice.veryhigh"},
                        Case{100, "sim.label.veryhigh", kRed, "#1a0008", "sim.advice.veryhigh"}}) {
    const auto b = ins::score_band(c.score);
    EXPECT_EQ(b.label_key, c.label) << c.score;
    EXPECT_EQ(b.colour, c.colour) << c.score;
    EXPECT_EQ(b.background, c.background) << c.score;
    EXPECT_EQ(b.advice_key, c.advice) << c.score;
  }
}

// ---- Stress test

TEST_F(InsightTest, StressRowsAndVerdict) {
  // The arguments are balance, margin %, DCA steps, buffer share and trading share.
  const auto r = ins::stress_test(600, 0.5, 10, 0.5, 0.5);
  EXPECT_EQ(fixed(r.trading_cap, 2), "150.00");
  EXPECT_EQ(fixed(r.buffer_amount, 2), "300.00");
  // 300 / 150 = 2.0 full losses use up the buffer. The position count below is a separate figure:
  // 0.5 / (0.005 x 11 x 2) = 4.5.
  EXPECT_EQ(fixed(r.n_kritiek, 1), "2.0");
  EXPECT_EQ(fixed(r.n_posities, 1), "4.5");
  EXPECT_EQ(r.verdict_key, "sim.stress.moderate");
  EXPECT_EQ(r.colour, kYellow);
  EXPECT_EQ(r.background, "#1a1500");
  // The rows are for 1, 2, 3 and 5 losses. Two losses take 300 of 300, and exactly 100 % already
  // counts as burned.
  EXPECT_EQ(ins::stress_text(r),
            "sim.stress.summary{cap=150.00}{buf=300.00}{nk=2.0}{np=4.5}"
            "sim.stress.row{n=1}{loss=150.00}{pct=50}{status=sim.stress.intact}\n"
            "sim.stress.row{n=2}{loss=300.00}{pct=100}{status=sim.stress.burned}\n"
            "sim.stress.row{n=3}{loss=450.00}{pct=150}{status=sim.stress.burned}\n"
            "sim.stress.row{n=5}{loss=750.00}{pct=250}{status=sim.stress.burned}\n\n"
            "sim.stress.moderate{n=4.5}");
  // Thousands separators in the amounts.
  EXPECT_NE(ins::stress_text(ins::stress_test(10000, 0.5, 10, 0.5, 0.5)).find("{loss=12,500.00}"), std::string::npos);
}

TEST_F(InsightTest, StressEdges) {
  auto r = ins::stress_test(600, 0.5, 10, 0.0, 0.5);
  // With no buffer the percentage has no divisor: 999 stands in for it and no row counts as
  // intact.
  for (const auto& row : r.rows) {
    EXPECT_EQ(row.pct_buf, 999.0);
    EXPECT_FALSE(row.intact);
  }
  EXPECT_EQ(r.n_posities, 0.0);
  EXPECT_EQ(r.n_kritiek, 0.0);
  EXPECT_EQ(r.verdict_key, "sim.stress.vulnerable");

  r = ins::stress_test(600, 0.5, 10, 0.5, 0.0);
  for (const auto& row : r.rows) {
    EXPECT_TRUE(row.intact);
    EXPECT_EQ(fixed(row.pct_buf, 0), "0");
  }
  // A trading share of 0 does not divide by zero: the result equals the buffer share 0.5 over
  // 1e-9, large but finite.
  EXPECT_DOUBLE_EQ(r.n_kritiek, 0.5e9);
  // Zero margin falls in the best band instead of failing on the division.
  EXPECT_EQ(ins::stress_test(600, 0.0, 10, 0.5, 0.5).verdict_key, "sim.stress.ample");

  // The bands: below 2, below 4, below 8, the rest. Exactly at a threshold falls into the next
  // band up (max_dca 0: n = buffer / (2 m)); half-way points sit inside each band.
  struct Edge {
    double margin, buffer;
    std::string_view key;
  };
  // 12.5 % is 0.125, so n = 0.5 / 0.25 = 2; 6.25 % gives 4 and 3.125 % gives 8. These fractions
  // are exact in binary, so the thresholds are really hit. With margin 1.0 n is buffer / 0.02:
  // 0.03 gives 1.5 and 0.17 gives 8.5.
  for (Edge e : {Edge{12.5, 0.5, "sim.stress.risky"}, Edge{6.25, 0.5, "sim.stress.moderate"},
                 Edge{3.125, 0.5, "sim.stress.ample"}, Edge{13, 0.5, "sim.stress.vulnerable"},
                 Edge{1.0, 0.03, "sim.stress.vulnerable"}, Edge{1.0, 0.05, "sim.stress.risky"},
                 Edge{1.0, 0.07, "sim.stress.risky"}, Edge{1.0, 0.09, "sim.stress.moderate"},
                 Edge{1.0, 0.15, "sim.stress.moderate"}, Edge{1.0, 0.17, "sim.stress.ample"}}) {
    const auto v = ins::stress_test(600, e.margin, 0, e.buffer, 0.5);
    EXPECT_EQ(v.verdict_key, e.key) << e.margin << " " << e.buffer << ": n " << v.n_posities;
  }
}

// ---- Trade journey

ins::Uniform fixed_draw(double where) {  // 0: no noise; else the draw at `where` of [lo, hi]
  // At 0 the result is 0.0 and not lo, which switches the noise off. The low end of the range
  // therefore cannot be asked for, while 1 gives hi.
  return [where](double lo, double hi) { return where == 0 ? 0.0 : lo + (hi - lo) * where; };
}

TEST_F(InsightTest, NoiseFreeJourney) {
  // A trigger of 6.00 on a position of 0.6 x 20 = 12 is a move of 50 %, so from entry 100 the DCA
  // levels lie 50 apart. The price climbs through them and the take-profit lines lie below the
  // average.
  const auto j = ins::build_journey(0.6, 20, 6.0, 10, bot::default_tp_tiers(), {}, fixed_draw(0));
  // Eight points per DCA level, plus 31 that are there without any level.
  ASSERT_EQ(j.ys.size(), 8u * 10 + 31);
  ASSERT_EQ(j.levels.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_DOUBLE_EQ(j.levels[i].price, 150.0 + 50.0 * static_cast<double>(i));
    EXPECT_EQ(j.levels[i].x, 8 * static_cast<int>(i + 1));
    EXPECT_EQ(j.levels[i].colour, i < 3 ? kGreen : i < 7 ? kYellow : kRed);
  }
  EXPECT_EQ(fixed(j.levels[0].trigger_usdt, 2), "6.00");
  EXPECT_EQ(fixed(j.levels[9].margin, 2), "6.60");
  // Entry and steps have equal size, so this is the plain average of 100, 150, ... 600: 3850 / 11
  // = 350.
  EXPECT_EQ(fixed(j.vwap, 2), "350.00");
  EXPECT_EQ(j.peak_x, 80);
  ASSERT_EQ(j.tiers.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const double k = static_cast<double>(i);
    // A tier at 100 % on margin needs 100 / 20 = 5 % of price, and 5 % of 350 is 17.5. The first
    // line is therefore at 332.5 and each next one 17.5 lower.
    EXPECT_NEAR(j.tiers[i].price, 332.5 - 17.5 * k, 1e-9);
    EXPECT_NEAR(j.tiers[i].label_x, 83 + 2.55 * k, 1e-9);
    // Lines fade by 0.07 per tier down to a floor of 0.3: the tenth would get 0.27 and is held at
    // 0.3.
    EXPECT_NEAR(j.tiers[i].alpha, std::max(0.3, 0.9 - 0.07 * k), 1e-12);
    EXPECT_EQ(fixed(j.tiers[i].winst_usdt, 2), fixed(0.6 * (k + 1), 2));
  }
  // The total equals the profit of the last tier, 10 x 0.60. Adding up all tiers would give 33.00.
  EXPECT_EQ(fixed(j.total_winst, 2), "6.00");
  EXPECT_EQ(j.title, "Trade Journey — Entry $100 | 10 DCA levels | 10 TP tiers | Margin $0.60");
  EXPECT_NEAR(j.ys.back(), 82.0, 1e-9);
}

TEST_F(InsightTest, JourneyNoiseComesFromTheInjectedSource) {
  // Highest draws: climb noise 0.12, reversal noise 0.06, each times pct_per_tick (50).
  const auto j = ins::build_journey(0.6, 20, 6.0, 2, bot::default_tp_tiers(), {}, fixed_draw(1.0));
  // Eight ticks per level make a step of 50 / 8 = 6.25, and the noise adds 0.12 x 50 = 6.
  EXPECT_NEAR(j.ys[1], 100 + 50.0 / 8 + 6.0, 1e-9);
  EXPECT_NEAR(j.ys[8], 150 + 6.0, 1e-9);
  // The end point is 82 here as in the ten-level journey, plus noise of 0.06 x 50 = 3.
  EXPECT_NEAR(j.ys.back(), 82 + 3.0, 1e-9);
  // The VWAP follows the noisy marker prices.
  EXPECT_NEAR(j.vwap, (100 + 156 + 206) / 3.0, 1e-9);
}

TEST_F(InsightTest, JourneyEdges) {
  auto j = ins::build_journey(0.6, 20, 6.0, 0, bot::default_tp_tiers(), {}, fixed_draw(0));
  // Only the fixed 31 points are left, and with nothing added the average is the entry price.
  EXPECT_EQ(j.ys.size(), 31u);
  EXPECT_TRUE(j.levels.empty());
  EXPECT_EQ(j.peak_x, 0);
  EXPECT_EQ(fixed(j.vwap, 2), "100.00");
  EXPECT_NE(j.title.find("| 0 DCA levels |"), std::string::npos);

  struct Colours {
    int max_dca;
    std::vector<std::string_view> expected;
  };
  // With ten levels yellow covers the fourth to the seventh; with four or five there is no yellow
  // and red follows green directly.
  for (const auto& c : {Colours{5, {kGreen, kGreen, kGreen, kRed, kRed}}, Colours{4, {kGreen, kGreen, kGreen, kRed}}}) {
    j = ins::build_journey(0.6, 20, 6.0, c.max_dca, bot::default_tp_tiers(), {}, fixed_draw(0));
    std::vector<std::string_view> got;
    for (const auto& l : j.levels) got.push_back(l.colour);
    EXPECT_EQ(got, c.expected) << c.max_dca;
  }
  // Longer level lists are cut to max_dca.
  j = ins::build_journey(0.6, 20, 6.0, 2, bot::default_tp_tiers(), {{5, 50}, {10, 100}, {20, 200}}, fixed_draw(0));
  ASSERT_EQ(j.levels.size(), 2u);
  // The second level triggers at 10 x 0.6 = 6 USDT, 50 % of the position of 12, hence 150. The
  // margin below is 0.6 x (1 + 0.5 + 1) = 1.50.
  EXPECT_DOUBLE_EQ(j.levels[1].price, 150.0);
  EXPECT_EQ(fixed(j.levels[1].margin, 2), "1.50");

  // A tier above the peak is left out; the others keep their own position.
  j = ins::build_journey(0.6, 20, 6.0, 10, {{-5000, 60}, {100, 50}}, {}, fixed_draw(0));
  ASSERT_EQ(j.tiers.size(), 1u);
  EXPECT_EQ(j.tiers[0].tier, 2);
  EXPECT_NEAR(j.tiers[0].alpha, 0.83, 1e-12);
  EXPECT_EQ(j.tier_count, 2);

  // A zero margin, a zero leverage and an empty tier list each throw, so a caller has to handle
  // InsightError before drawing.
  EXPECT_THROW(ins::build_journey(0.0, 20, 0.0, 10, bot::default_tp_tiers(), {}, fixed_draw(0)), ins::InsightError);
  EXPECT_THROW(ins::build_journey(0.6, 0, 6.0, 10, bot::default_tp_tiers(), {}, fixed_draw(0)), ins::InsightError);
  EXPECT_THROW(ins::build_journey(0.6, 20, 6.0, 10, {}, {}, fixed_draw(0)), ins::InsightError);
}

TEST_F(InsightTest, TwoDefaultDrawsDiffer) {
  // One source is used for both journeys, so it has to move on between calls. The title carries no
  // noise and stays the same.
  const auto u = ins::default_uniform();
  const auto a = ins::build_journey(0.6, 20, 6.0, 10, bot::default_tp_tiers(), {}, u);
  const auto b = ins::build_journey(0.6, 20, 6.0, 10, bot::default_tp_tiers(), {}, u);
  EXPECT_NE(a.ys, b.ys);
  EXPECT_EQ(a.title, b.title);
}

TEST_F(InsightTest, FillBoundaryCutsAtTheCrossings) {
  using P = ins::Pt;
  const std::vector<P> curve = {{0, 100}, {1, 110}, {2, 90}, {3, 95}};
  // Points on the other side are moved onto the level, and a point is added where the curve
  // crosses it: from 110 at x = 1 to 90 at x = 2 it meets 100 at x = 1.5. Without that point the
  // fill would slope past the curve.
  EXPECT_EQ(ins::fill_boundary(curve, 100, true), (std::vector<P>{{0, 100}, {1, 110}, {1.5, 100}, {2, 100}, {3, 100}}));
  EXPECT_EQ(ins::fill_boundary(curve, 100, false), (std::vector<P>{{0, 100}, {1, 100}, {1.5, 100}, {2, 90}, {3, 95}}));
}

// ---- Hover

std::vector<ins::JourneyTier> tiers_at(std::vector<double> prices) {
  std::vector<ins::JourneyTier> out;
  int n = 0;
  // Tier numbers start at 1, but a hit is reported as an index from 0, so the second tier is hit
  // 1.
  for (double p : prices) out.push_back({++n, 100.0 * n, 50.0, 0.6 * n, p, 0.9, 0});
  return out;
}

TEST_F(InsightTest, HoverPicksTheNearestTakeProfitLineByHeight) {
  const ins::ViewLimits view{0, 100, 0, 100};  // y tolerance 2, x tolerance 5
  struct Case {
    std::vector<double> prices;
    double x, y;
    int expected;
  };
  // The tolerance itself is outside: 52.0 is 2 away from 50 and misses. Of two equally near lines
  // the earlier is kept.
  const std::vector<Case> cases = {
      {{50, 60}, 10, 52.0, -1},     // exactly the tolerance away
      {{50, 60}, 10, 51.99, 0},     // just inside
      {{50, 60}, 99, 58.5, 1},      // far right: only the height counts
      {{50, 50}, 10, 50.5, 0},      // same price: the first wins
      {{0, -5, 50}, 10, 0.5, -1},   // lines at or below 0 are never hit
      {{}, 10, 50, -1},
  };
  // No DCA levels are passed, so only the tp side of the hit is of interest; -1 means no line.
  for (const auto& c : cases) EXPECT_EQ(ins::hover_hit(tiers_at(c.prices), {}, view, c.x, c.y).tp, c.expected) << c.y;
}

TEST_F(InsightTest, HoverPicksTheNearestDcaMarkerInItsDiamond) {
  const ins::ViewLimits view{0, 100, 0, 100};
  std::vector<ins::JourneyLevel> levels = {{1, 6, 1.2, 40, kGreen, 20}, {2, 12, 1.8, 60, kGreen, 40}};
  struct Case {
    double x, y;
    int expected;
  };
  // The horizontal and vertical distances, each divided by its tolerance, must add up to less than
  // 2. At (25, 42) that is 5/5 + 2/2 = 2, a miss; at (24.9, 42) it is 1.98, a hit. Straight
  // sideways the reach is 10 and straight up it is 4.
  for (const auto& c : {Case{29, 40, 0}, Case{31, 40, -1}, Case{20, 43.9, 0}, Case{20, 44, -1}, Case{25, 42, -1},
                        Case{24.9, 42, 0}, Case{39, 59, 1}, Case{30, 50, -1}}) {
    EXPECT_EQ(ins::hover_hit({}, levels, view, c.x, c.y).dca, c.expected) << c.x << "," << c.y;
  }
  // Both kinds at once, independently.
  const auto hit = ins::hover_hit(tiers_at({40.5}), levels, view, 20, 40);
  EXPECT_EQ(hit, (ins::HoverHit{0, 0}));
}

TEST_F(InsightTest, HoverTexts) {
  EXPECT_EQ(ins::tp_hover_text({3, 300, 40, 4.11, 10, 0.76, 0}), "T3  |  +300% op margin  |  +$4.11 USDT  |  trail 40%");
  const ins::JourneyLevel l{1, 6.0, 1.2, 150, kGreen, 8};
  // The shift comes from the index, not from the margin: index 0 gives 1/2 = 50 %, and index 6
  // gives 7/8 = 87.5 %, shown as 88 %, with the same level passed in.
  EXPECT_EQ(ins::dca_hover_text(l, 0), "DCA 1  |  trigger -6.00 USDT  |  margin $1.20  |  BE shift -50%");
  EXPECT_NE(ins::dca_hover_text(l, 6).find("BE shift -88%"), std::string::npos);
}

// ---- Growth forecast

TEST_F(InsightTest, ForecastWorkedExample) {
  const ins::ForecastInputs in{600, 0.5, 3000, 0};
  const auto f = ins::forecast(in);
  // The capital whose daily return covers the withdrawal: 3000 a month over 30.44 days is 98.55 a
  // day, and 98.55 / 0.005 is about 19,711.
  EXPECT_EQ(fixed(f.needed, 1), "19710.9");
  EXPECT_EQ(ins::money_text(f.needed), "$19,711");
  // 600 x 1.005^365 is about 3,705, so nothing is withdrawn in the first year. Withdrawals set in
  // once the needed capital is reached, around day 701, which is why year three stands at 20,313
  // and not above 140,000.
  EXPECT_EQ(ins::money_text(f.y1), "$3,705");
  EXPECT_EQ(ins::money_text(f.y3), "$20,313");
  EXPECT_EQ(ins::money_text(f.y5), "$42,651");
  struct M {
    std::string_view key;
    const char* when;
  };
  for (M m : {M{"sim.ms.first10k", "1j 6m"}, M{"sim.ms.income", "1j 11m"}, M{"sim.ms.first25k", "4j 2m"},
              M{"sim.ms.first50k", "5j 1m"}, M{"sim.ms.first100k", "5j 8m"}, M{"sim.ms.first500k", "6j 8m"},
              M{"sim.ms.millionaire", "7j 0m"}}) {
    // Looked up by key; without this flag a milestone missing from the list would pass unnoticed.
    bool seen = false;
    for (const auto& ms : f.milestones) {
      if (ms.key != m.key) continue;
      seen = true;
      EXPECT_TRUE(ms.reached) << m.key;
      EXPECT_EQ(ins::time_text(ms.day), m.when) << m.key;
    }
    EXPECT_TRUE(seen) << m.key;
  }
  // The balance on the first day at or above the target, not the target itself, hence a little
  // over 10,000.
  EXPECT_EQ(ins::money_text(f.milestones[0].balance), "$10,046");
  EXPECT_EQ(ins::money_text(f.milestones[ins::kIncomeMilestone].balance), "$19,795");
  EXPECT_EQ(ins::money_text(f.milestones[6].balance), "$1.00M");
  // The points are 30 days apart, so index i is day 1 + 30 x i and the last of the 122 falls on
  // day 3631.
  ASSERT_EQ(f.chart.size(), 122u);
  EXPECT_DOUBLE_EQ(f.chart[0], ins::grow(in, 1)) << "the first point is the balance after one day";
  EXPECT_DOUBLE_EQ(f.chart[1], ins::grow(in, 31));
}

// The forecast axis labels stay short however far the balance grows.
TEST(InsightAxis, CompactMoneyKeepsAxisLabelsShort) {
  // One decimal is kept only when it is not zero: 2500 becomes 2.5K, while 1000 becomes 1K.
  const std::pair<double, const char*> cases[] = {{50, "$50"},         {999, "$999"},     {1000, "$1K"},
                                                  {2500, "$2.5K"},     {100000, "$100K"}, {1e6, "$1M"},
                                                  {12345678, "$12.3M"}, {1e9, "$1B"},      {3e13, "$30T"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(ins::compact_money(v), text) << v;
  EXPECT_EQ(ins::compact_money(std::nan("")), "—");
}

TEST_F(InsightTest, ForecastWithoutWithdrawalAndAboveTheNeededCapital) {
  auto f = ins::forecast({600, 0.5, 0, 0});
  EXPECT_EQ(f.needed, 0.0);
  const auto& income = f.milestones[ins::kIncomeMilestone];
  // With no withdrawal the needed capital is 0, so the income milestone is met on the first day
  // counted, day 1.
  EXPECT_TRUE(income.reached);
  EXPECT_EQ(income.day, 1);
  EXPECT_EQ(ins::time_text(income.day), "0 mnd");
  EXPECT_DOUBLE_EQ(ins::grow({600, 0.5, 0, 0}, 1), 603.0);

  // Starting at the needed capital, the return pays the withdrawal from day 1.
  const ins::ForecastInputs at{ins::needed_capital({0, 0.5, 3000, 0}), 0.5, 3000, 0};
  f = ins::forecast(at);
  EXPECT_EQ(f.milestones[ins::kIncomeMilestone].day, 1);
  // Return and withdrawal cancel out every day, so a year later the balance is unchanged apart
  // from floating-point rounding.
  EXPECT_NEAR(ins::grow(at, 365), at.start, 1e-6);

  // A milestone never reached stays open after twenty years.
  f = ins::forecast({100, 0.1, 10000, 0});
  // 100 x 1.001^7300 is about 147,000 even without a withdrawal, far from the million at index 6.
  EXPECT_FALSE(f.milestones[6].reached);
}

TEST_F(InsightTest, MoneyAndTimeTexts) {
  struct Money {
    double v;
    const char* text;
  };
  // The format is chosen before rounding: 999.6 gets no separator and shows $1000, and 999999.6
  // shows $1,000,000 instead of $1.00M. Ties go to the even number, so 2.5 shows $2. Infinity and
  // NaN show a dash.
  for (Money m : {Money{999.4, "$999"}, Money{999.6, "$1000"}, Money{1000, "$1,000"}, Money{999999.6, "$1,000,000"},
                  Money{1000000, "$1.00M"}, Money{2.5, "$2"}, Money{1234567, "$1.23M"}, Money{12345, "$12,345"},
                  Money{INFINITY, "—"}, Money{NAN, "—"}}) {
    EXPECT_EQ(ins::money_text(m.v), m.text) << m.v;
  }
  // Twenty years at the highest rate stays a finite, if long, figure.
  const auto big = ins::forecast({20000, 3.0, 0, 2000});
  EXPECT_TRUE(std::isfinite(big.y5));
  EXPECT_EQ(ins::money_text(big.y5).find("inf"), std::string::npos);
  // Millions are the largest unit of this text, unlike the compact axis labels, which go on to B
  // and T.
  EXPECT_EQ(ins::money_text(big.y5).back(), 'M');

  struct When {
    int day;
    const char* text;
  };
  // Months are 30 days and years 365, both rounded down, so the days left after whole years can
  // fill twelve months: 729 = 365 + 364, and 364 / 30 gives 12. That is why 1j 12m appears just
  // before two years.
  for (When w : {When{29, "0 mnd"}, When{30, "1 mnd"}, When{364, "12 mnd"}, When{365, "1j 0m"}, When{729, "1j 12m"},
                 When{7300, "20j 0m"}}) {
    EXPECT_EQ(ins::time_text(w.day), w.text) << w.day;
  }
  // A label of two words keeps only the second, and a single word stays whole.
  EXPECT_EQ(ins::short_label("Eerste 10k"), "10k");
  EXPECT_EQ(ins::short_label("Millionair"), "Millionair");
  // An equal value counts as reached, and -1 means that no value is high enough, so check the
  // result before using it as an index.
  EXPECT_EQ(ins::first_index_at_or_above({1, 5, 9}, 5), 1);
  EXPECT_EQ(ins::first_index_at_or_above({1, 5, 9}, 10), -1);
  // A logarithm needs a positive value, so zero and negative balances are raised to 0.01 and
  // others pass through unchanged.
  EXPECT_EQ(ins::log_safe(0.0), 0.01);
  EXPECT_EQ(ins::log_safe(-3.0), 0.01);
  EXPECT_EQ(ins::log_safe(42.0), 42.0);
}

}  // namespace
