// The window with the real engine, paper account and monitors while the loopback exchange
// holds every request for 10 s: Stop and close never wait on it, open positions and their
// count stay shown, and the user's questions appear at once.
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>

#include "app/engine_worker.h"
#include "appcore/position_rows.h"
#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/paper/orders.h"
#include "bot/trading/monitor.h"
#include "bot/trading/opening.h"
#include "common/threads.h"
#include "fakes/fake_exchange.h"
#include "support/env.h"
#include "window_support.h"
#include "worker/bot_worker.h"

namespace window_test {
namespace {

using common::json;
using namespace std::chrono_literals;

class HangingExchange : public WindowFixture {
 protected:
  void SetUp() override {
    vars.point_hosts_at(fx.base_url());
    WindowFixture::SetUp();
    worker::testing::reset_process_state();
    const app::WindowServices real = app::default_services();
    services.make_worker = app::engine_worker_factory();
    services.connection = real.connection;
    services.load_trades = real.load_trades;
    services.contract_info = real.contract_info;
    services.account_stats = real.account_stats;
    services.monitor_alive = real.monitor_alive;
    services.stop_engine = real.stop_engine;
    services.trade_ops = app::default_trade_ops();
    services.shutdown_engine = [real] {
      real.shutdown_engine();
      worker::testing::reset_process_state();
    };
  }
  void TearDown() override {
    fx.clear_faults();
    bot::monitor_threads().stop_and_join();
    common::background_threads().stop_and_join();
    bot::wait_for_auto_backups();
    worker::testing::reset_process_state();
    WindowFixture::TearDown();
  }

  // A paper short of 10 contracts with its record and monitor, opened while the exchange answers.
  void open_short(const std::string& symbol) {
    auto sm = std::make_shared<bot::StateManager>();
    const json r = bot::place_order(symbol, 10, bot::kSideOpenShort);
    ASSERT_TRUE(r.value("success", false)) << r.dump();
    bot::register_opened_trade(symbol,
                               bot::opened_trade_record({symbol, 90.0, 0.05, 0.0}, 1.0, 10, r["data"].get<std::string>()),
                               sm, services.trade_ops.monitors);
  }
  // From now on every request is held for 10 s; the prices held become stale meanwhile.
  void hang_everything() {
    fx.set_hold_time(10s);
    fx.fail_all("*", fakes::Fault::timeout);
    QTest::qWait(2600);  // past the price cache's freshness
  }
  static QString card_value(QWidget* card) { return card->findChildren<QLabel*>()[1]->text(); }

  support::ScopedEnv vars;
  fakes::FakeExchange fx;
};

TEST_F(HangingExchange, StopEndsTheWorkerWithinASecondWithoutBlockingTheWindow) {
  auto w = make_window(app::MainWindow::Timings{});
  fx.set_hold_time(10s);
  fx.fail_all("*", fakes::Fault::timeout);
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(fx.total() > 0, 5000);  // a request is held
  QTest::qWait(300);

  QElapsedTimer t;
  t.start();
  QTest::mouseClick(w->btn_stop, Qt::LeftButton);
  EXPECT_LT(t.elapsed(), 100);  // the window's thread only asked
  QTRY_VERIFY_WITH_TIMEOUT(!w->bot_worker()->isRunning(), 1500);
  EXPECT_LT(t.elapsed(), 1500);
}

TEST_F(HangingExchange, CloseEndsEveryThreadWithinFiveSeconds) {
  open_short("NEBU_USDT");
  open_short("GRAVA_USDT");
  auto w = make_window(app::MainWindow::Timings{});
  asker->on_box = [](QMessageBox&) { return int(QMessageBox::Yes); };  // close with open trades: Yes
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(worker::BotWorker::process_store() != nullptr, 15000);
  hang_everything();
  ASSERT_GT(bot::monitor_threads().alive_count(), 0u);

  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(w->close());
  w.reset();
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_EQ(bot::monitor_threads().alive_count(), 0u);
  EXPECT_EQ(common::background_threads().alive_count(), 0u);
}

TEST_F(HangingExchange, PositionsAndTheirCountStayShownAndQuestionsComeAtOnce) {
  open_short("NEBU_USDT");
  open_short("GRAVA_USDT");
  auto w = make_window(app::MainWindow::Timings{});
  // Right after start, before any Start: the account's figures.
  QTRY_COMPARE_WITH_TIMEOUT(w->tab_dashboard->pos_table->rowCount(), 2, 10000);
  QTRY_COMPARE_WITH_TIMEOUT(card_value(w->tab_dashboard->kpi_trades), QString("2 / 10"), 10000);
  ASSERT_TRUE(load_state_now(*w));
  hang_everything();

  // Reads and statistics keep being asked for while every request hangs.
  QElapsedTimer t;
  t.start();
  int fewer = 0;
  while (t.elapsed() < 3000) {
    w->_refresh_positions_fast();
    w->_refresh_account_stats();
    QTest::qWait(100);
    if (w->tab_dashboard->pos_table->rowCount() != 2) ++fewer;
    if (card_value(w->tab_dashboard->kpi_trades) != "2 / 10") ++fewer;
  }
  EXPECT_EQ(fewer, 0);

  // A row's Close and Force Close All: each question within a second (answered No).
  struct Way {
    const char* name;
    std::function<void()> click;
    QString title;
  };
  const std::vector<Way> ways = {
      {"close", [&] {
         auto* b = qobject_cast<QPushButton*>(w->tab_dashboard->pos_table->cellWidget(0, appcore::kCloseColumn));
         ASSERT_NE(b, nullptr);
         b->click();
       }, tq("cp.title")},
      {"force close all", [&] { w->btn_force_close->click(); }, QString::fromUtf8("🚨 FORCE CLOSE ALL")},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    asker->box_titles.clear();
    QSignalSpy done(w->_actions, &app::TradeActions::finished);
    QElapsedTimer asked;
    asked.start();
    way.click();
    QTRY_VERIFY_WITH_TIMEOUT(!asker->box_titles.empty(), 1000);
    EXPECT_LT(asked.elapsed(), 1000);
    EXPECT_EQ(asker->box_titles.front(), way.title);
    ASSERT_TRUE(done.count() > 0 || done.wait(2000));
    EXPECT_TRUE(w->btn_force_close->isEnabled());  // the buttons come back
  }
  EXPECT_EQ(w->tab_dashboard->pos_table->rowCount(), 2);
}

}  // namespace
}  // namespace window_test
