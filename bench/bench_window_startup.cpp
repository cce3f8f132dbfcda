// Start-up of the window on the offscreen platform: from process start to the first painted
// frame of the main window, then the longest event-loop stall after Start while the
// loopback exchange holds back every market-data reply.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "app/services.h"
#include "bot/core/engine.h"
#include "bot/engine_load.h"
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
  app::MainWindow window(app::default_services());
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
  window.close();
  return 0;
}
