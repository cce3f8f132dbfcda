// The window's live refresh on the offscreen platform: the statistics update feeding the KPI
// cards, the positions table, the trade counters and the status line; the P&L and trade-state
// refresh; the liquidation watch with its throttle and tones.
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/crash_hook.h"
#include "app/tabs/dashboard_tab.h"
#include "app/tabs/log_tab.h"
#include "bot/core/engine.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/market.h"
#include "bot/paper/account_store.h"
#include "bot/paper/orders.h"
#include "bot/paper/positions.h"
#include "bot/paper/price_cache.h"
#include "bot/trading/safe_mode.h"
#include "common/isotime.h"
#include "common/data_file.h"
#include "common/json.h"
#include "support/fake_adapter.h"
#include "support/fake_beeper.h"
#include "support/tz.h"
#include "window_support.h"

namespace window_test {
namespace {

using common::json;
using namespace std::chrono_literals;

const QString GREEN = "#00ff9f", RED = "#ff3b5c", BLUE = "#1e80ff", NEUTRAL = "#eaecef";

QLabel* value_label(QWidget* card) {
  for (QLabel* l : card->findChildren<QLabel*>())
    if (l->objectName().startsWith("kpi_")) return l;
  return nullptr;
}
QString card_text(QWidget* card) { return value_label(card)->text(); }
bool card_colour_is(QWidget* card, const QString& colour) {
  return value_label(card)->styleSheet().startsWith("color:" + colour + ";");
}

json position(const std::string& sym, double unrealised, double price = 1.0, double liq = 0.0) {
  return {{"symbol", sym},      {"holdVol", 10.0},         {"im", 1.0},         {"openAvgPrice", price},
          {"currentPrice", price}, {"unRealizedPnl", unrealised}, {"realised", 0.0}, {"liquidatePrice", liq}};
}

json stats_with(json positions) {
  return {{"balance", 598.0},    {"buffer_amt", 299.0}, {"total_margin", 2.0},   {"exposure_cap", 299.0},
          {"open_count", static_cast<int>(positions.size())}, {"positions", positions}, {"auto_trade", false},
          {"max_trades", 10}};
}

// Runs the event loop until `done` holds; false after five seconds.
bool eventually(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

json closed(const std::string& id, const std::string& at, double pnl) {
  return {{"order_id", id}, {"symbol", "A_USDT"}, {"pnl", pnl}, {"closed_at", at}, {"source", "demo"}};
}

// The paper account on the engine's clock, with fixed prices and no exchange behind it.
class PaperMarket {
 public:
  PaperMarket(std::shared_ptr<common::Clock> clock, std::map<std::string, double> prices) : clock_(std::move(clock)) {
    bot::active_exchange().set_adapter(std::make_shared<support::NeutralAdapter>());
    bot::MarketOps ops;
    ops.get_current_prices = [prices] { return prices; };
    ops.get_contract_info = [](const std::string&) { return json{{"contract_size", 1.0}}; };
    bot::bind_market_ops(std::move(ops));
  }
  ~PaperMarket() { bot::bind_market_ops(bot::MarketOps{}); }

 private:
  common::ScopedClock clock_;
};

class LiveRefresh : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    beeper = std::make_shared<support::FakeBeeper>();
    services.beeper = beeper;
    services.balance = [this] {
      ++balance_reads;
      return 777.0;
    };
    app::set_crash_box([this](const std::string& text) { crashes.push_back(text); });
    // Wednesday 12 March 2025, noon local time.
    clock->set(*common::parse_iso_local("2025-03-12T12:00:00"));
  }
  void TearDown() override {
    app::set_crash_box({});
    WindowFixture::TearDown();
  }

  std::filesystem::path pnl_file() const { return env->data() / "pnl_history.json"; }
  void write_pnl(const json& records) {
    std::filesystem::create_directories(env->data());
    // In one rename: a sync may be reading the file meanwhile.
    ASSERT_FALSE(common::write_file_atomic(pnl_file(), json{{"trades", records}, {"last_sync", nullptr}}.dump(2)));
  }
  // The window's P&L view has caught up with the file.
  static void wait_for_records(app::MainWindow& w, std::size_t n) {
    ASSERT_TRUE(eventually([&] { return w._pnl_cache()["trades"].size() == n; })) << w._pnl_cache().dump();
  }

  std::shared_ptr<support::FakeBeeper> beeper;
  std::vector<std::string> crashes;
  std::atomic<int> balance_reads{0};
};

// ---- statistics update ----

TEST_F(LiveRefresh, StatisticsFillTheCardsTheTableAndTheStatusLine) {
  trades = {{"A_USDT", {{"total_vol", 10.0}, {"dca_count", 2}, {"max_dca", 10}}}};
  auto w = make_window();
  auto* d = w->tab_dashboard;
  json stats = stats_with(json::array({position("A_USDT", 1.5), position("B_USDT", -3.0)}));
  stats["equity"] = 596.5;
  stats["open_count"] = 2;
  stats["auto_trade"] = true;
  w->_bot_start_time = clock->epoch();  // the engine runs: the line counts down to its next scan
  w->_scan_cd = 17;

  w->_on_stats(stats);

  EXPECT_DOUBLE_EQ(w->_last_balance, 598.0);
  struct Card {
    QWidget* card;
    QString text;
    QString colour;
  };
  for (const auto& c : std::vector<Card>{{d->kpi_equity, "$596.50", NEUTRAL},
                                         {d->kpi_wallet, "$599.50", NEUTRAL},  // 598 less the unrealised -1.5
                                         {d->kpi_balance, "$598.00", NEUTRAL},
                                         {d->kpi_margin, "$2.00 / $299.00", NEUTRAL},
                                         {d->kpi_buffer, "buf $299  |  cap $299", NEUTRAL},
                                         {d->kpi_trades, "2 / 10", BLUE},
                                         {d->kpi_unreal, "-1.5000", RED},
                                         {d->kpi_t_today, "0", NEUTRAL}}) {
    EXPECT_EQ(card_text(c.card), c.text) << c.card->objectName().toStdString();
    EXPECT_TRUE(card_colour_is(c.card, c.colour)) << value_label(c.card)->styleSheet().toStdString();
  }
  EXPECT_EQ(w->statusBar()->currentMessage(),
            "Balance $598.00 | Buffer $299.00 | Margin $2.00 / cap $299.00 | Trades 2/10 | Auto ON | Next scan in 17s");
  // The table follows once the trade state has been reloaded off the window's thread.
  EXPECT_TRUE(eventually([&] { return d->pos_table->rowCount() == 2; }));
  EXPECT_EQ(w->_state["trades"], trades);
  EXPECT_TRUE(crashes.empty());

  // The worker's per-scan dict: no equity, no buffer; auto off.
  json per_scan = stats_with(json::array());
  per_scan.erase("buffer_amt");
  w->_scan_cd = 23;  // the one-second countdown may have moved it meanwhile
  w->_on_stats(per_scan);
  EXPECT_EQ(card_text(d->kpi_equity), "$598.00");
  EXPECT_EQ(card_text(d->kpi_buffer), "buf $299  |  cap $299");
  EXPECT_EQ(card_text(d->kpi_unreal), "+0.0000");
  EXPECT_TRUE(card_colour_is(d->kpi_unreal, NEUTRAL));
  EXPECT_TRUE(w->statusBar()->currentMessage().endsWith("Auto OFF | Next scan in 23s"));
  EXPECT_TRUE(eventually([&] { return d->pos_table->rowCount() == 0; }));
}

TEST_F(LiveRefresh, SafeModeBannerFollowsTheEngine) {
  auto w = make_window();
  bot::testing::set_safe_mode_active(true);
  bot::safe_mode_state().enter_level2();
  w->_on_stats(stats_with(json::array()));
  EXPECT_FALSE(w->tab_dashboard->safe_banner->isHidden());
  EXPECT_EQ(w->tab_dashboard->safe_banner_title->text().toStdString(), i18n::t("dash.safe.title", {{"level", 2}}));
  bot::testing::set_safe_mode_active(false);
  w->_on_stats(stats_with(json::array()));
  EXPECT_TRUE(w->tab_dashboard->safe_banner->isHidden());
}

TEST_F(LiveRefresh, AStatisticsUpdateWithoutARequiredValueStopsThereAndIsReported) {
  auto w = make_window();
  w->_on_stats(stats_with(json::array({position("A_USDT", 1.0)})));
  ASSERT_EQ(card_text(w->tab_dashboard->kpi_unreal), "+1.0000");
  const QString line = w->statusBar()->currentMessage();

  json broken = stats_with(json::array());
  broken["balance"] = 12.0;
  broken.erase("exposure_cap");
  w->_on_stats(broken);
  // Balance and margin were read before the cap: the balance is kept, no card changed.
  EXPECT_DOUBLE_EQ(w->_last_balance, 12.0);
  EXPECT_EQ(card_text(w->tab_dashboard->kpi_balance), "$598.00");
  EXPECT_EQ(card_text(w->tab_dashboard->kpi_unreal), "+1.0000");
  EXPECT_EQ(w->statusBar()->currentMessage(), line);
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_NE(crashes[0].find("exposure_cap"), std::string::npos) << crashes[0];
}

// ---- P&L and trade-state refresh ----

TEST_F(LiveRefresh, TradeCountersAndPnlCardsFollowTheHistoryFile) {
  write_pnl(json::array({closed("1", "2025-03-09T10:00:00", 1.0), closed("2", "2025-03-10T10:00:00", 2.0),
                         closed("3", "2025-03-12T09:00:00", -0.5), closed("4", "2025-03-12T11:00:00", 0.25),
                         closed("5", "2025-02-28T10:00:00", 4.0), closed("6", "2024-12-31T10:00:00", 5.0),
                         closed("7", "", 100.0)}));
  auto w = make_window();
  QSignalSpy log(w->tab_log, &app::LogTab::appended);
  auto* d = w->tab_dashboard;
  wait_for_records(*w, 7);
  // Loading the history at start reports nothing new.
  EXPECT_EQ(log.count(), 0);
  const std::pair<QWidget*, QString> counters[] = {{d->kpi_t_today, "2"}, {d->kpi_t_week, "3"},
                                                   {d->kpi_t_month, "4"}, {d->kpi_t_year, "5"},
                                                   {d->kpi_t_overall, "6"}};
  for (const auto& [card, text] : counters) EXPECT_EQ(card_text(card), text) << card->objectName().toStdString();
  EXPECT_EQ(card_text(d->kpi_today), "-0.2500");
  EXPECT_EQ(card_text(d->kpi_week), "+1.7500");
  EXPECT_EQ(card_text(d->kpi_overall), "+11.7500");
  EXPECT_EQ(d->recent_table->rowCount(), 7);
  // The balance is read once, while the window has none.
  EXPECT_EQ(balance_reads, 1);
  EXPECT_DOUBLE_EQ(w->_last_balance, 777.0);

  // A statistics update shows the same counters from the same function.
  w->_on_stats(stats_with(json::array()));
  for (const auto& [card, text] : counters) EXPECT_EQ(card_text(card), text);

  // Three more closes: one line, the counters follow.
  json more = w->_pnl_cache()["trades"];
  for (const char* id : {"8", "9", "10"}) more.push_back(closed(id, "2025-03-12T11:30:00", 1.0));
  write_pnl(more);
  w->_last_balance = 598.0;
  w->_refresh();
  wait_for_records(*w, 10);
  ASSERT_EQ(log.count(), 1);
  EXPECT_EQ(log[0][0].toString(), "PNL sync: 3 new trade(s) added to cache");
  EXPECT_EQ(card_text(d->kpi_t_today), "5");
  EXPECT_EQ(card_text(d->kpi_t_overall), "9");
  EXPECT_EQ(balance_reads, 1);
  EXPECT_DOUBLE_EQ(w->_last_balance, 598.0);

  // Fewer records: replaced without a line.
  write_pnl(json::array({closed("1", "2025-03-12T08:00:00", 1.0)}));
  w->_refresh();
  wait_for_records(*w, 1);
  EXPECT_EQ(log.count(), 1);
  EXPECT_EQ(card_text(d->kpi_t_overall), "1");

  // Into next week (Monday 17 March): this week's count starts again.
  clock->set(*common::parse_iso_local("2025-03-17T08:00:00"));
  w->_refresh();
  EXPECT_TRUE(eventually([&] { return card_text(d->kpi_t_week) == QString("0"); }));
  EXPECT_EQ(card_text(d->kpi_t_month), "1");
}

TEST_F(LiveRefresh, TheMinuteTimerRefreshesHistoryAndTradeState) {
  {
    auto w = make_window();
    ASSERT_NE(w->timer, nullptr);
    EXPECT_EQ(w->timer->interval(), 60000);
    EXPECT_TRUE(w->timer->isActive());
  }
  // The trade store as the loads off the window's thread see it.
  std::mutex mu;
  json store = json::object();
  services.load_trades = [&] {
    std::lock_guard lk(mu);
    return store;
  };
  auto set_store = [&](json v) {
    std::lock_guard lk(mu);
    store = std::move(v);
  };
  auto timings = fast();
  timings.refresh_ms = 30;
  auto w = make_window(timings);
  wait_for_records(*w, 0);
  const json trades_now = {{"B_USDT", {{"total_vol", 5.0}}}};
  set_store(trades_now);
  write_pnl(json::array({closed("1", "2025-03-12T08:00:00", 1.0)}));
  EXPECT_TRUE(eventually([&] { return w->_pnl_cache()["trades"].size() == std::size_t{1}; }));
  EXPECT_TRUE(eventually([&] { return w->_state["trades"] == trades_now; }));
  EXPECT_EQ(card_text(w->tab_dashboard->kpi_t_today), "1");

  // A trade state that is no map leaves the one the window has.
  set_store(json::array());
  QTest::qWait(100);
  EXPECT_EQ(w->_state["trades"], trades_now);
}

TEST_F(LiveRefresh, PaperClosesAreBookedInLocalTimeAndCountToday) {
  // A zone far from UTC: a UTC stamp would land on another day.
  support::ScopedTz tz("Pacific/Kiritimati");  // UTC+14
  clock->set(*common::parse_iso_local("2025-03-12T06:30:00"));
  PaperMarket market(clock, {{"A_USDT", 2.0}});

  auto w = make_window();
  wait_for_records(*w, 0);
  ASSERT_TRUE(bot::place_order("A_USDT", 10, 3).value("success", false));
  ASSERT_TRUE(bot::place_order("A_USDT", 10, 2).value("success", false));
  w->_refresh();
  wait_for_records(*w, 1);
  EXPECT_EQ(w->_pnl_cache()["trades"][0]["closed_at"], "2025-03-12T06:30:00");
  EXPECT_EQ(card_text(w->tab_dashboard->kpi_t_today), "1");
}

// A close credited before a crash but not yet booked is booked when the window loads the
// account, not at the first Start: the history shows what the balance holds.
TEST_F(LiveRefresh, ACloseCreditedButNotBookedIsBookedWhenTheAccountIsLoaded) {
  const json leftover = {{"order_id", "demo_A_USDT_1741760000000"}, {"symbol", "A_USDT"}, {"pnl", 12.5},
                         {"closed_at", "2025-03-12T06:30:00"}, {"source", "demo"}};
  write_pnl(json::array({closed("1", "2025-03-12T05:00:00", 1.0)}));
  std::filesystem::create_directories(env->data());
  ASSERT_FALSE(common::write_file_atomic(
      env->data() / "demo_state.json",
      json{{"balance", 1013.5}, {"trades", json::object()}, {bot::kUnbookedClosesKey, json::array({leftover})}}.dump(2)));

  auto w = make_window();  // never started
  wait_for_records(*w, 2);
  EXPECT_EQ(w->_pnl_cache()["trades"][1], leftover);
  EXPECT_EQ(workers->made, 0);
  const json file = common::read_json_file(pnl_file()).value;
  ASSERT_EQ(file["trades"].size(), 2u);
  EXPECT_EQ(file["trades"][1], leftover);
  EXPECT_FALSE(common::read_json_file(env->data() / "demo_state.json").value.contains(bot::kUnbookedClosesKey))
      << "booked once: the account's list is done";
}

// ---- liquidation watch ----

class LiquidationWatch : public LiveRefresh {
 protected:
  void SetUp() override {
    LiveRefresh::SetUp();
    w = make_window();
    QObject::connect(w->tab_log, &app::LogTab::appended, [this](const QString& s) { log << s; });
    asker->on_box = [](QMessageBox&) { return int(QMessageBox::Ok); };
  }
  void TearDown() override {
    w.reset();
    LiveRefresh::TearDown();
  }
  void feed(json positions) { w->_on_stats(stats_with(std::move(positions))); }

  std::unique_ptr<app::MainWindow> w;
  QStringList log;
};

TEST_F(LiquidationWatch, DistancesThresholdsAndTheFiveMinuteThrottle) {
  struct Case {
    const char* name;
    double liq;  // price 100
    const char* alarm;  // nullptr: none
  };
  const std::vector<Case> cases = {{"9.9 %", 109.9, "CRITICAL ALARM"},
                                   {"10 %", 110.0, "WARNING"},
                                   {"19.9 %", 119.9, "WARNING"},
                                   {"20 %", 120.0, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    asker->box_titles.clear();
    const std::size_t tones_before = beeper->count();
    // A symbol per case, so the cases' throttles stay apart.
    const std::string sym = std::string("L") + std::to_string(static_cast<int>(c.liq * 10)) + "_USDT";
    const json positions = json::array({position(sym, 0.0, 100.0, c.liq)});
    feed(positions);
    if (!c.alarm) {
      EXPECT_TRUE(log.isEmpty());
      QTest::qWait(20);
      EXPECT_EQ(beeper->count(), tones_before);
      continue;
    }
    const bool critical = std::string(c.alarm) == "CRITICAL ALARM";
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QString::fromStdString("[" + sym + "] " + c.alarm + ": "))) << log[0].toStdString();
    const std::size_t tones = critical ? 10 : 1;
    EXPECT_TRUE(eventually([&] { return beeper->count() == tones_before + tones; }));
    if (critical) {
      ASSERT_EQ(asker->box_titles.size(), 1u);
      EXPECT_EQ(asker->box_titles[0].toStdString(), "ALARM - " + sym);
    } else {
      EXPECT_TRUE(asker->box_titles.empty());
      EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), i18n::t("sb.liq_warning", {{"symbol", sym}}));
    }

    // Still in danger: nothing at all for 300 seconds, then the alarm again.
    clock->advance(299s);
    feed(positions);
    EXPECT_EQ(log.size(), 1);
    clock->advance(1s);
    feed(positions);
    EXPECT_EQ(log.size(), 2);
    EXPECT_TRUE(eventually([&] { return beeper->count() == tones_before + 2 * tones; }));
    EXPECT_EQ(asker->box_titles.size(), critical ? 2u : 0u);
  }
}

TEST_F(LiquidationWatch, AWarningThenACriticalAlarmOfTheSameSymbolBothGoOff) {
  feed(json::array({position("A_USDT", 0.0, 100.0, 115.0)}));
  clock->advance(10s);
  feed(json::array({position("A_USDT", 0.0, 100.0, 105.0)}));
  ASSERT_EQ(log.size(), 2);
  EXPECT_TRUE(log[0].startsWith("[A_USDT] WARNING: "));
  EXPECT_TRUE(log[1].startsWith("[A_USDT] CRITICAL ALARM: "));
  // The log line holds the first line of the message; the box all of it.
  const std::string message = i18n::t("liq.crit_body", {{"sym", "A_USDT"}, {"price", "100.0000"},
                                                         {"liq", "105.0000"}, {"dist", "+5.0"}});
  ASSERT_NE(message.find('\n'), std::string::npos);
  EXPECT_EQ(log[1].toStdString(), "[A_USDT] CRITICAL ALARM: " + message.substr(0, message.find('\n')));
  ASSERT_EQ(asker->box_texts.size(), 1u);
  EXPECT_EQ(asker->box_texts[0].toStdString(), message);
}

TEST_F(LiquidationWatch, NoAlarmOnThePaperAccount) {
  PaperMarket market(clock, {{"A_USDT", 2.0}, {"B_USDT", 0.5}});
  // The window's first price fetch went to the exchange of before the market was set: a read
  // that waits for it gets its nothing, the next one the market's prices.
  ASSERT_TRUE(eventually([] { return !bot::_demo_cached_prices()->empty(); }));
  ASSERT_TRUE(bot::place_order("A_USDT", 10, 3).value("success", false));
  ASSERT_TRUE(bot::place_order("B_USDT", 40, 3).value("success", false));
  const json positions = bot::get_all_open_positions();
  ASSERT_EQ(positions.size(), 2u);
  for (int i = 0; i < 3; ++i) {
    feed(positions);
    clock->advance(301s);
  }
  QTest::qWait(20);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(beeper->count(), 0u);
  EXPECT_TRUE(asker->box_titles.empty());
}

TEST_F(LiquidationWatch, WithoutSoundTheAlarmStillShows) {
  beeper->fail = true;
  feed(json::array({position("A_USDT", 0.0, 100.0, 104.0)}));
  EXPECT_EQ(log.size(), 1);
  EXPECT_EQ(asker->box_titles.size(), 1u);
  // The failed tone drops that alarm's other nine; the next alarm sounds again.
  ASSERT_TRUE(eventually([&] { return beeper->attempts == 1; }));
  beeper->fail = false;
  feed(json::array({position("B_USDT", 0.0, 100.0, 115.0)}));
  EXPECT_TRUE(eventually([&] { return beeper->count() == std::size_t{1}; }));
  EXPECT_EQ(beeper->tones(), (std::vector<platform::Tone>{{800, 500}}));
  EXPECT_EQ(beeper->attempts, 2);
}

}  // namespace
}  // namespace window_test
