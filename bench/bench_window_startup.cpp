// Start-up of the window on the offscreen platform: from process start to the first painted
// frame of the main window, then the longest event-loop stall after Start while the
// loopback exchange holds back every market-data reply, how long Stop takes then, and, while
// it holds back every request for 10 s, a manual close, a close of all positions and the
// close of the window with the worker and the monitors running.
#include <QApplication>
#include <QElapsedTimer>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "app/services.h"
#include "app/trade_actions.h"
#include "bot/core/engine.h"
#include "bot/engine_load.h"
#include "bot/paper/orders.h"
#include "bot/trading/opening.h"
#include "brokers/factory.h"
#include "fakes/fake_exchange.h"
#include "i18n/i18n.h"
#include "support/temp_env.h"

namespace {

// Milliseconds since the kernel started this process (10 ms resolution).
double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  std::ifstream up("/proc/uptime");
  double uptime = 0;
  up >> uptime;
  return (uptime - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

// Answers every question Yes and closes every box at once, without a modal loop.
class AnswerYes : public app::Asker {
 public:
  QElapsedTimer* clock = nullptr;  // when set, each box is printed with its time on it
  int ask(QMessageBox& box) override {
    if (clock)
      std::printf("  box at %lld ms: %s\n", static_cast<long long>(clock->elapsed()), box.windowTitle().toUtf8().constData());
    return (box.standardButtons() & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
  }
  int run(QDialog&) override { return QDialog::Rejected; }
  void pop_up(QMenu&, const QPoint&) override {}
};

// Runs the event loop until `action` has finished (at most `limit_ms`), measuring the longest
// gap between ticks of a 10 ms timer; prints it with the action's duration.
void measure_action(const char* name, app::MainWindow& window, AnswerYes* asker, const std::function<void()>& action,
                    int limit_ms) {
  bool finished = false;
  auto conn = QObject::connect(window._actions, &app::TradeActions::finished, [&] { finished = true; });
  QElapsedTimer gap, total;
  qint64 worst = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 g = gap.restart();
    worst = std::max(worst, g);
    if (g > 50) std::printf("  stall of %lld ms ending at %lld ms\n", static_cast<long long>(g), static_cast<long long>(total.elapsed()));
  });
  gap.start();
  total.start();
  tick.start(10);
  if (asker) asker->clock = &total;
  action();
  while (!finished && total.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QObject::disconnect(conn);
  if (asker) asker->clock = nullptr;
  std::printf("longest event-loop stall during %s, exchange hanging 10 s: %lld ms (action %s after %lld ms)\n", name,
              static_cast<long long>(worst), finished ? "ended" : "still running", static_cast<long long>(total.elapsed()));
}

class FirstPaint : public QObject {
 public:
  double at_ms = -1;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && at_ms < 0) at_ms = ms_since_process_start();
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  support::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  ::setenv("HOME", tmp.path().c_str(), 1);
  ::setenv("HALVO_PROTECT_KEY_FILE", (tmp.path() / "user.key").c_str(), 1);
  fakes::FakeExchange fx;
  fx.set_hold_time(std::chrono::milliseconds(4000));
  for (const char* v : {"HALVO_MEXC_BASE_URL", "HALVO_OKX_BASE_URL", "HALVO_OKX_EEA_BASE_URL", "HALVO_KRAKEN_BASE_URL",
                        "HALVO_TELEGRAM_BASE_URL"})
    ::setenv(v, fx.base_url().c_str(), 1);
  for (const char* p : {"/api/v1/contract/ticker", "/api/v1/contract/detail", "/api/v1/contract/ping",
                        "/api/v1/contract/funding_rate", "/api/v1/contract/kline"})
    fx.fail_all(p, fakes::Fault::timeout);

  // The program's own order of steps (lock and crash hook aside).
  i18n::setup();
  brokers::register_adapters();
  bot::load_engine();
  QApplication application(argc, argv);
  app::WindowServices services = app::default_services();
  auto asker = std::make_shared<AnswerYes>();
  services.asker = asker;
  auto window_owner = std::make_unique<app::MainWindow>(services);
  app::MainWindow& window = *window_owner;
  FirstPaint paint;
  window.installEventFilter(&paint);
  window.showMaximized();
  while (paint.at_ms < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::printf("process start -> first painted frame: %.0f ms\n", paint.at_ms);

  // Start with every market-data request hanging: the window's thread must keep turning.
  QElapsedTimer gap, total;
  qint64 worst = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { worst = std::max(worst, gap.restart()); });
  gap.start();
  total.start();
  tick.start(10);
  window.btn_start->click();
  while (total.elapsed() < 6000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  std::printf("longest event-loop stall in 6 s after Start, exchange hanging: %lld ms (timer period 10 ms)\n",
              static_cast<long long>(worst));

  // Stop while the worker's requests are held: the click only asks, the thread ends on its own.
  QElapsedTimer stop_clock;
  stop_clock.start();
  window.btn_stop->click();
  const qint64 stop_click = stop_clock.elapsed();
  while (window.bot_worker()->isRunning() && stop_clock.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  std::printf("Stop, exchange hanging: the click took %lld ms, the worker thread ended after %lld ms\n",
              static_cast<long long>(stop_click), static_cast<long long>(stop_clock.elapsed()));

  // The trade actions with every request hanging for 10 s: two shorts opened while the
  // exchange still answered, then a manual close of one and a close of all.
  fx.clear_faults();
  auto store = std::make_shared<bot::StateManager>();
  const app::TradeOps ops = app::default_trade_ops();
  for (const char* symbol : {"NEBU_USDT", "GRAVA_USDT"}) {
    const auto r = bot::place_order(symbol, 10, bot::kSideOpenShort);
    if (!r.value("success", false)) {
      std::printf("could not open %s: %s\n", symbol, r.dump().c_str());
      continue;
    }
    bot::register_opened_trade(symbol, bot::opened_trade_record({symbol, 90.0, 0.05, 0.0}, 1.0, 10, r["data"].get<std::string>()),
                               store, ops.monitors);
  }
  fx.set_hold_time(std::chrono::milliseconds(10000));
  fx.fail_all("*", fakes::Fault::timeout);
  for (const char* p : {"/api/v1/contract/ticker", "/api/v1/contract/detail", "/api/v1/contract/ping",
                        "/api/v1/contract/funding_rate", "/api/v1/contract/kline"})
    fx.fail_all(p, fakes::Fault::timeout);
  measure_action("a manual close", window, asker.get(), [&] { window._close_position("NEBU_USDT", 10); }, 180000);
  measure_action("a close of all positions", window, asker.get(), [&] { window._force_close_all(); }, 180000);

  // Closing the window while the worker and the monitors wait on the hanging exchange.
  window.btn_start->click();
  QElapsedTimer running;
  running.start();
  while (running.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QElapsedTimer close_clock;
  close_clock.start();
  window.close();
  const qint64 close_ms = close_clock.elapsed();
  window_owner.reset();
  std::printf("close of the window, exchange hanging 10 s: close %lld ms, every thread joined after %lld ms\n",
              static_cast<long long>(close_ms), static_cast<long long>(close_clock.elapsed()));
  return 0;
}
