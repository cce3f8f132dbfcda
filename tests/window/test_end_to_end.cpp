// The window with the real engine worker against the loopback exchange: Start reaches the
// running look from the worker's first statistics, Stop and close end the worker, and the
// window's thread keeps turning while every exchange request hangs.
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

#include "app/engine_worker.h"
#include "common/threads.h"
#include "fakes/fake_exchange.h"
#include "support/env.h"
#include "window_support.h"
#include "worker/bot_worker.h"

namespace window_test {
namespace {

class EndToEnd : public WindowFixture {
 protected:
  void SetUp() override {
    vars.point_hosts_at(fx.base_url());
    WindowFixture::SetUp();
    const app::WindowServices real = app::default_services();
    services.make_worker = app::engine_worker_factory();
    services.connection = real.connection;
    services.load_trades = real.load_trades;
    services.contract_info = real.contract_info;
    services.shutdown_engine = [real] {
      real.shutdown_engine();
      worker::testing::reset_process_state();
    };
  }

  // Longest gap between ticks of a 10 ms timer while `until` is false.
  static qint64 longest_stall(const std::function<bool()>& until, int timeout_ms) {
    QElapsedTimer total, gap;
    total.start();
    gap.start();
    qint64 worst = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      worst = std::max(worst, gap.restart());
    });
    tick.start(10);
    while (!until() && total.elapsed() < timeout_ms) QTest::qWait(5);
    return worst;
  }

  support::ScopedEnv vars;
  fakes::FakeExchange fx;
};

TEST_F(EndToEnd, StartRunsTheWorkerAndCloseEndsIt) {
  auto w = make_window(app::MainWindow::Timings{});
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  ASSERT_NE(w->bot_worker(), nullptr);
  EXPECT_TRUE(w->bot_worker()->isRunning());
  // First statistics from the worker, then the running look two seconds later.
  QTRY_COMPARE_WITH_TIMEOUT(w->lbl_status->text(), tq("status.running"), 15000);
  EXPECT_GT(fx.count("/api/v1/contract/ticker"), 0u);

  QTest::mouseClick(w->btn_stop, Qt::LeftButton);
  // Stop only asks; the thread ends on its own within moments.
  QTRY_VERIFY_WITH_TIMEOUT(!w->bot_worker()->isRunning(), 1000);
  EXPECT_TRUE(w->close());
  EXPECT_EQ(common::background_threads().alive_count(), 0u);
}

TEST_F(EndToEnd, WindowKeepsTurningWhileTheExchangeHangs) {
  fx.set_hold_time(std::chrono::milliseconds(1500));
  for (const char* p : {"/api/v1/contract/ticker", "/api/v1/contract/detail", "/api/v1/contract/ping",
                        "/api/v1/contract/funding_rate", "/api/v1/contract/kline"})
    fx.fail_all(p, fakes::Fault::timeout);
  auto w = make_window(app::MainWindow::Timings{});
  QElapsedTimer since;
  since.start();
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  const qint64 worst = longest_stall([] { return false; }, 3000);
  RecordProperty("longest_stall_ms", static_cast<int>(worst));
  std::printf("longest event-loop stall with a hanging exchange: %lld ms\n", static_cast<long long>(worst));
  // Waiting on one held request would stall for its full 1.5 s; a loaded machine running
  // sanitizer builds can delay the loop by a few hundred milliseconds without any wait.
  EXPECT_LT(worst, 1000);
  EXPECT_TRUE(w->close());
}

}  // namespace
}  // namespace window_test
