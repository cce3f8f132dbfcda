// Figures of the live refresh worked out without widgets: the KPI cards and status line of a
// statistics update, the trade counters, the liquidation watch and the P&L sync.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/liquidation_watch.h"
#include "appcore/pnl_periods.h"
#include "appcore/pnl_refresh.h"
#include "appcore/stats_figures.h"
#include "appcore_test_util.h"
#include "common/data_file.h"
#include "bot/core/engine.h"
#include "echo_translator.h"
#include "i18n/i18n.h"
#include "support/temp_env.h"

namespace {

using common::json;
using appcore::CardText;

const std::string GREEN = "#00ff9f", RED = "#ff3b5c", BLUE = "#1e80ff", NEUTRAL = "#eaecef";

class LiveFigures : public ::testing::Test {
 protected:
  void SetUp() override { i18n::install(std::make_shared<appcore_test::EchoTranslator>()); }
  void TearDown() override { i18n::use_folders(i18n::lang_dir(), i18n::flag_dir()); }
};

json pos(const std::string& sym, json unrealised) {
  json p = {{"symbol", sym}, {"holdVol", 10}, {"im", 1.0}, {"liquidatePrice", 0}};
  if (!unrealised.is_null()) p["unRealizedPnl"] = unrealised;
  return p;
}

// ---- statistics update: the cards ----

TEST_F(LiveFigures, KpiCardsOfAStatisticsUpdate) {
  struct Case {
    const char* name;
    json stats;
    CardText equity, balance, margin, buffer, trades, unreal;
  };
  const std::vector<Case> cases = {
      {"monitor's dict with equity and buffer",
       {{"balance", 598.0}, {"total_margin", 1.5}, {"exposure_cap", 299.0}, {"equity", 600.126},
        {"buffer_amt", 298.5}, {"open_count", 2}, {"max_trades", 12},
        {"positions", {pos("A_USDT", 1.5), pos("B_USDT", -3.0)}}},
       {"$600.13"}, {"$598.00"}, {"$1.50 / $299.00"}, {"buf $298  |  cap $299"}, {"2 / 12", BLUE},
       {"-1.5000", RED}},
      {"worker's dict: no equity, no buffer, no positions",
       {{"balance", 598.0}, {"total_margin", 0.0}, {"exposure_cap", 1234.5}, {"positions", json::array()}},
       {"$598.00"}, {"$598.00"}, {"$0.00 / $1234.50"}, {"buf $299  |  cap $1234"}, {"0 / 10", BLUE},
       {"+0.0000", NEUTRAL}},
      {"equity that is no number, numeric texts, a position without P&L",
       {{"balance", "12.5"}, {"total_margin", 3}, {"exposure_cap", 6.25}, {"equity", "n/a"},
        {"open_count", 1}, {"positions", {pos("A_USDT", "0.25"), pos("B_USDT", nullptr)}}},
       {"$12.50"}, {"$12.50"}, {"$3.00 / $6.25"}, {"buf $6  |  cap $6"}, {"1 / 10", BLUE}, {"+0.2500", GREEN}},
      {"negative balance",
       {{"balance", -3.5}, {"total_margin", 0}, {"exposure_cap", 0}, {"equity", -3.5}, {"positions", json::array()}},
       {"$-3.50"}, {"$-3.50"}, {"$0.00 / $0.00"}, {"buf $-2  |  cap $0"}, {"0 / 10", BLUE}, {"+0.0000", NEUTRAL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double balance = appcore::stats_amount(c.stats, "balance");
    const double margin = appcore::stats_amount(c.stats, "total_margin");
    const double cap = appcore::stats_amount(c.stats, "exposure_cap");
    EXPECT_EQ(appcore::equity_card(c.stats, balance), c.equity);
    EXPECT_EQ(appcore::balance_card(balance), c.balance);
    EXPECT_EQ(appcore::margin_card(margin, cap), c.margin);
    EXPECT_EQ(appcore::buffer_card(appcore::stats_buffer(c.stats, balance), cap), c.buffer);
    EXPECT_EQ(appcore::trades_card(c.stats), c.trades);
    EXPECT_EQ(appcore::unrealised_card(appcore::unrealised_sum(appcore::stats_positions(c.stats))), c.unreal);
  }
  EXPECT_EQ(appcore::wallet_card(597.99995), CardText{"$598.00"});
  EXPECT_EQ(appcore::wallet_card(0.0), CardText{"$0.00"});
}

TEST_F(LiveFigures, StatisticsWithoutTheirRequiredValuesAreRefused) {
  const json ok = {{"balance", 1.0}, {"total_margin", 0.0}, {"exposure_cap", 1.0}, {"positions", json::array()}};
  EXPECT_THROW(appcore::stats_amount(json::object(), "balance"), appcore::StatsError);
  EXPECT_THROW(appcore::stats_amount(json{{"balance", "lots"}}, "balance"), appcore::StatsError);
  EXPECT_THROW(appcore::stats_amount(json{{"balance", nullptr}}, "balance"), appcore::StatsError);
  EXPECT_THROW(appcore::stats_amount(json::array(), "balance"), appcore::StatsError);
  EXPECT_THROW(appcore::stats_positions(json{{"balance", 1.0}}), appcore::StatsError);
  EXPECT_THROW(appcore::stats_positions(json{{"positions", json::object()}}), appcore::StatsError);
  EXPECT_THROW(appcore::stats_buffer(json{{"buffer_amt", "half"}}, 10.0), appcore::StatsError);
  EXPECT_THROW(appcore::unrealised_sum(std::vector<json>{pos("A_USDT", "lots")}), std::invalid_argument);
  EXPECT_EQ(appcore::stats_positions(ok).size(), 0u);
}

TEST_F(LiveFigures, FreeMarginFigure) {
  struct Case {
    double balance, margin;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{{0, 0, "100.0"}, {300, 100, "75.0"}, {-5, 5, "100.0"}, {1, 2, "33.3"},
                                         {50, 0, "100.0"}})
    EXPECT_EQ(appcore::free_margin_text(c.balance, c.margin), c.text) << c.balance << " " << c.margin;
}

TEST_F(LiveFigures, StatusLine) {
  const json base = {{"balance", 598.0}, {"total_margin", 1.5},  {"exposure_cap", 299.0}, {"open_count", 3},
                     {"max_trades", 7},  {"auto_trade", true}, {"positions", json::array()}};
  EXPECT_EQ(appcore::status_line(base, 598.0, 299.0, 1.5, 299.0, 17),
            "sb.status_line{bal=598.00}{buf=299.00}{margin=1.50}{cap=299.00}{open=3}{max=7}{auto=sb.on}{sec=17}");
  json worker = base;
  worker.erase("max_trades");
  worker["auto_trade"] = false;
  EXPECT_EQ(appcore::status_line(worker, 0.125, 0.0625, 0.0, 1234.5, 30),
            "sb.status_line{bal=0.12}{buf=0.06}{margin=0.00}{cap=1234.50}{open=3}{max=10}{auto=sb.off}{sec=30}");
  // Nothing scans while the engine is stopped: the line names no next scan.
  EXPECT_EQ(appcore::status_line(base, 598.0, 299.0, 1.5, 299.0, std::nullopt),
            "sb.status_line_stopped{bal=598.00}{buf=299.00}{margin=1.50}{cap=299.00}{open=3}{max=7}{auto=sb.on}");
  json no_open = base;
  no_open.erase("open_count");
  EXPECT_THROW(appcore::status_line(no_open, 1, 1, 1, 1, 1), appcore::StatsError);
  json no_auto = base;
  no_auto.erase("auto_trade");
  EXPECT_THROW(appcore::status_line(no_auto, 1, 1, 1, 1, 1), appcore::StatsError);
}

// ---- trade counters ----

TEST(TradeCounts, AcrossWeekMonthAndYearBoundaries) {
  struct Case {
    const char* today;
    json per_day;
    appcore::TradeCounts want;
  };
  const std::vector<Case> cases = {
      // Wednesday; the week starts on Monday the 10th, the Sunday before does not count.
      {"2025-03-12",
       {{"2025-03-09", 2}, {"2025-03-10", 1}, {"2025-03-12", 3}, {"2025-02-28", 4}, {"2024-12-31", 5}},
       {3, 4, 6, 10, 15}},
      // Tuesday 1 April: Monday 31 March counts in the week, not in the month.
      {"2025-04-01", {{"2025-03-30", 4}, {"2025-03-31", 2}, {"2025-04-01", 1}}, {1, 3, 1, 7, 7}},
      // Wednesday 1 January: Monday and Tuesday of December count in the week only.
      {"2025-01-01", {{"2024-12-29", 5}, {"2024-12-30", 1}, {"2024-12-31", 2}, {"2025-01-01", 3}}, {3, 6, 3, 3, 11}},
      // A Monday; a day after today (a clock set back) counts in week, month and year.
      {"2025-03-10", {{"2025-03-09", 1}, {"2025-03-10", 1}, {"2025-03-14", 2}}, {1, 3, 4, 4, 4}},
      // Sunday 2 March: the week began in February.
      {"2025-03-02", {{"2025-02-24", 1}, {"2025-02-23", 1}, {"2025-03-02", 1}}, {1, 2, 1, 3, 3}},
      {"2025-03-12", json::object(), {0, 0, 0, 0, 0}},
      {"2025-03-12", json::array({1, 2}), {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.today) + " " + c.per_day.dump());
    const auto got = appcore::trade_counts(c.per_day, c.today);
    EXPECT_EQ(got.today, c.want.today);
    EXPECT_EQ(got.week, c.want.week);
    EXPECT_EQ(got.month, c.want.month);
    EXPECT_EQ(got.year, c.want.year);
    EXPECT_EQ(got.overall, c.want.overall);
  }
}

// ---- liquidation watch ----

json short_at(const std::string& sym, json price, json liq) {
  json p = {{"symbol", sym}, {"holdVol", 10}};
  if (!price.is_null()) p["currentPrice"] = price;
  if (!liq.is_null()) p["liquidatePrice"] = liq;
  return p;
}

TEST_F(LiveFigures, LiquidationDistances) {
  struct Case {
    const char* name;
    json position;
    const char* level;  // nullptr: no alarm
    const char* message;
  };
  const std::vector<Case> cases = {
      {"9.9 % critical", short_at("A_USDT", 100, 109.9), "CRITICAL",
       "liq.crit_body{sym=A_USDT}{price=100.0000}{liq=109.9000}{dist=+9.9}"},
      {"10 % warning", short_at("A_USDT", 100, 110), "WARNING",
       "liq.warn_body{sym=A_USDT}{price=100.0000}{liq=110.0000}{dist=+10.0}"},
      {"19.9 % warning", short_at("A_USDT", 100, 119.9), "WARNING",
       "liq.warn_body{sym=A_USDT}{price=100.0000}{liq=119.9000}{dist=+19.9}"},
      {"20 % nothing", short_at("A_USDT", 100, 120), nullptr, ""},
      {"past the liquidation price", short_at("B_USDT", 0.5, 0.494), "CRITICAL",
       "liq.crit_body{sym=B_USDT}{price=0.5000}{liq=0.4940}{dist=-1.2}"},
      {"paper position: liquidation price 0", short_at("A_USDT", 100, 0), nullptr, ""},
      {"no liquidation price", short_at("A_USDT", 100, nullptr), nullptr, ""},
      {"price 0", short_at("A_USDT", 0, 105), nullptr, ""},
      {"liquidation price that is no number", short_at("A_USDT", 100, "soon"), nullptr, ""},
      {"entry price stands in for a missing current price",
       json{{"symbol", "C_USDT"}, {"holdAvgPrice", "2"}, {"liquidatePrice", "2.1"}}, "CRITICAL",
       "liq.crit_body{sym=C_USDT}{price=2.0000}{liq=2.1000}{dist=+5.0}"},
      {"current price first", json{{"symbol", "C_USDT"}, {"currentPrice", 2}, {"holdAvgPrice", 1}, {"liquidatePrice", 2.3}},
       "WARNING", "liq.warn_body{sym=C_USDT}{price=2.0000}{liq=2.3000}{dist=+15.0}"},
      {"no symbol", json{{"currentPrice", 1}, {"liquidatePrice", 1.05}}, "CRITICAL",
       "liq.crit_body{sym=?}{price=1.0000}{liq=1.0500}{dist=+5.0}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto risks = appcore::liquidation_risks(json::array({c.position}));
    if (!c.level) {
      EXPECT_TRUE(risks.empty());
      continue;
    }
    ASSERT_EQ(risks.size(), 1u);
    EXPECT_EQ(risks[0].level(), c.level);
    EXPECT_EQ(risks[0].critical, std::string(c.level) == "CRITICAL");
    EXPECT_EQ(appcore::liq_message(risks[0]), c.message);
  }
  // List order, one entry per record in danger.
  const auto risks = appcore::liquidation_risks(
      json::array({short_at("A_USDT", 100, 105), short_at("B_USDT", 100, 150), short_at("C_USDT", 100, 115)}));
  ASSERT_EQ(risks.size(), 2u);
  EXPECT_EQ(risks[0].symbol, "A_USDT");
  EXPECT_EQ(risks[1].symbol, "C_USDT");
}

TEST(LiqAlarm, ThrottlePerSymbolAndLevel) {
  appcore::LiqAlarmThrottle throttle;
  const double t0 = 1770024600.0;
  EXPECT_TRUE(throttle.admit("A_USDT", "WARNING", t0));
  EXPECT_FALSE(throttle.admit("A_USDT", "WARNING", t0 + 299.9));
  EXPECT_TRUE(throttle.admit("A_USDT", "CRITICAL", t0 + 10));  // another level, another key
  EXPECT_TRUE(throttle.admit("B_USDT", "WARNING", t0 + 10));
  EXPECT_TRUE(throttle.admit("A_USDT", "WARNING", t0 + 300));
  EXPECT_FALSE(throttle.admit("A_USDT", "WARNING", t0 + 599));
  EXPECT_FALSE(throttle.admit("A_USDT", "CRITICAL", t0 + 309));
  EXPECT_TRUE(throttle.admit("A_USDT", "CRITICAL", t0 + 310));
}

TEST(LiqAlarm, LogLineAndTones) {
  EXPECT_EQ(appcore::liq_log_line("A_USDT", true, "first line\nsecond\nthird"), "[A_USDT] CRITICAL ALARM: first line");
  EXPECT_EQ(appcore::liq_log_line("A_USDT", false, "one line"), "[A_USDT] WARNING: one line");
  EXPECT_EQ(appcore::liq_tones(false), (std::vector<platform::Tone>{{800, 500}}));
  const auto crit = appcore::liq_tones(true);
  ASSERT_EQ(crit.size(), 10u);
  int total = 0;
  for (std::size_t i = 0; i < crit.size(); ++i) {
    EXPECT_EQ(crit[i], (platform::Tone{i % 2 ? 500 : 1000, 300})) << i;
    total += crit[i].ms;
  }
  EXPECT_EQ(total, 3000);
}

// ---- P&L sync ----

TEST(PnlSync, RecordsAddedByAReread) {
  const json two = {{"trades", json::array({1, 2})}};
  const json five = {{"trades", json::array({1, 2, 3, 4, 5})}};
  EXPECT_EQ(appcore::pnl_records_added(two, five), 3);
  EXPECT_EQ(appcore::pnl_records_added(five, two), 0);
  EXPECT_EQ(appcore::pnl_records_added(json::object(), two), 2);
  EXPECT_EQ(appcore::pnl_records_added(two, json{{"trades", "x"}}), 0);
}

TEST(PnlSync, PaperRereadsTheFileAndReadsTheBalanceOnlyWhenAsked) {
  support::EngineEnv env;
  const auto file = bot::E().BASE_DIR / "pnl_history.json";
  const json stored = {{"trades", json::array({{{"order_id", "demo_A_USDT_1"},
                                                {"symbol", "A_USDT"},
                                                {"pnl", 1.25},
                                                {"closed_at", "2025-03-12T10:00:00"},
                                                {"source", "demo"}}})},
                       {"last_sync", "2025-03-12T10:00:00"}};
  appcore_test::write_text(file, stored.dump(2));
  int balance_reads = 0;
  auto balance = [&] {
    ++balance_reads;
    return 987.5;
  };

  // The book held is not what a paper sync of a changed file returns.
  const appcore::PnlBookPtr held = appcore::make_pnl_book(json{{"trades", json::array()}}, true);
  auto r = appcore::pnl_sync(true, held, balance);
  ASSERT_TRUE(r.book);
  EXPECT_EQ(r.book->cache, stored);
  EXPECT_TRUE(r.book->read);
  EXPECT_FALSE(r.added);
  ASSERT_TRUE(r.balance);
  EXPECT_DOUBLE_EQ(*r.balance, 987.5);

  // An unchanged file is not read again: the same book.
  const appcore::PnlBookPtr first = r.book;
  r = appcore::pnl_sync(false, first, balance);
  EXPECT_FALSE(r.balance);
  EXPECT_EQ(balance_reads, 1);
  EXPECT_EQ(r.book, first);

  r = appcore::pnl_sync(true, nullptr, [] () -> double { throw std::runtime_error("no prices"); });
  EXPECT_FALSE(r.balance);
  ASSERT_TRUE(r.book);

  // A history damaged while the program runs is set aside and written again from what this
  // run read of it: the sync never shows, nor lets anyone book onto, an empty history.
  appcore_test::write_text(file, "{not json");
  r = appcore::pnl_sync(false, first, balance);
  ASSERT_TRUE(r.book);
  EXPECT_EQ(r.book->whole_cache()["trades"], stored["trades"]);
  EXPECT_EQ(common::read_json_file(file).value["trades"], stored["trades"]);
}

}  // namespace
