// A long-running user's history in the window on the offscreen platform: 50,000 closed trades
// and 100,000 equity snapshots in the data folder, the window started, the Statistics and
// History tabs opened and two P&L refreshes run, with a close booked before the second. It
// prints the longest gap between ticks of a 10 ms timer on the window's thread for each step
// and overall, and the peak resident memory of the process. With HALVO_BENCH_TRACE=1 it also
// prints every gap over 20 ms and every event the window's thread took over 8 ms to handle, with
// its receiver, to find what a long gap was made of.
#include <QApplication>
#include <QElapsedTimer>
#include <QDate>
#include <QTime>
#include <QThread>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/services.h"
#include "app/tabs/history_tab.h"
#include "app/tabs/stats_tab.h"
#include "appcore/settings_store.h"
#include "bot/core/engine.h"
#include "bot/core/pnl_files.h"
#include "bot/core/pnl_writer.h"
#include "bot/engine_load.h"
#include "bot/paper/bookings.h"
#include "brokers/factory.h"
#include "common/data_file.h"
#include "common/json.h"
#include "i18n/i18n.h"
#include "platform/heap.h"
#include "support/temp_env.h"

namespace {

using common::json;

// Peak and current resident memory in MB, from the kernel's own counters.
std::pair<double, double> memory_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double hwm = 0, rss = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024.0;
  }
  return {hwm, rss};
}

std::string stamp(const QDateTime& t) { return t.toString("yyyy-MM-ddTHH:mm:ss").toStdString(); }

// 50,000 closes over the last 700 days, as the paper exchange books them (written as text:
// a document built in this process would count in its peak memory).
std::string history(int n, const QDateTime& now) {
  std::string out = "{\n  \"trades\": [";
  const QDateTime first = now.addDays(-700);
  const qint64 step = first.secsTo(now) / std::max(n, 1);
  char buf[320];
  for (int i = 0; i < n; ++i) {
    const std::string at = stamp(first.addSecs(step * i)) + ".123456";
    std::snprintf(buf, sizeof buf,
                  "%s\n    {\n      \"order_id\": \"demo_AAA_USDT_%lld\",\n      \"symbol\": \"%s\",\n"
                  "      \"pnl\": %s,\n      \"closed_at\": \"%s\",\n      \"source\": \"demo\"\n    }",
                  i ? "," : "", 1700000000000LL + i, i % 2 ? "AAA_USDT" : "BBB_USDT", i % 3 == 0 ? "-1.2345" : "0.8125",
                  at.c_str());
    out += buf;
  }
  out += "\n  ],\n  \"last_sync\": \"" + stamp(now) + "\",\n  \"excluded_order_ids\": []\n}";
  return out;
}

// 100,000 snapshots in the equity loop's tiers: hourly, then 5-minute, then every 30 seconds.
std::string snapshots(int n, const QDateTime& now) {
  std::string out = "[";
  const int raw = std::min(n, 5760), medium = std::min(n - raw, 8064), hourly = n - raw - medium;
  int i = 0;
  char buf[200];
  auto add = [&](const QDateTime& t) {
    const double eq = 1000.0 + 80.0 * std::sin(i / 900.0) + 0.002 * i - (i == n / 3 ? 150.0 : 0.0);
    std::snprintf(buf, sizeof buf, "%s{\"ts\":\"%s.250000\",\"balance\":%.4f,\"unrealized\":1.5,\"equity\":%.4f}",
                  i ? "," : "", stamp(t).c_str(), eq - 5.0, eq);
    out += buf;
    ++i;
  };
  for (int k = hourly; k > 0; --k) add(now.addSecs(-30LL * 86400 - 3600LL * k));
  for (int k = medium; k > 0; --k) add(now.addSecs(-2LL * 86400 - 300LL * k));
  for (int k = raw; k > 0; --k) add(now.addSecs(-30LL * k));
  return out + "]";
}

const bool trace = std::getenv("HALVO_BENCH_TRACE") != nullptr;

// Times each event the window's thread hands out (not the nested ones: they count in theirs).
struct TracingApplication : QApplication {
  using QApplication::QApplication;
  QElapsedTimer since;
  bool inside = false;
  bool notify(QObject* o, QEvent* e) override {
    if (!trace || inside || QThread::currentThread() != thread()) return QApplication::notify(o, e);
    inside = true;
    // Named before: the event may delete its receiver.
    const std::string receiver = std::string(o->metaObject()->className()) + " in " +
                                 (o->parent() ? o->parent()->metaObject()->className() : "-");
    const int type = e->type();
    QElapsedTimer t;
    t.start();
    const bool handled = QApplication::notify(o, e);
    if (t.elapsed() > 8)
      std::printf("  event %d to %s took %lld ms, ended at %lld ms\n", type, receiver.c_str(),
                  static_cast<long long>(t.elapsed()), static_cast<long long>(since.elapsed()));
    inside = false;
    return handled;
  }
};

struct Gaps {
  const QElapsedTimer& since;
  QElapsedTimer gap, total;
  qint64 worst = 0, step_worst = 0;
  QTimer tick;
  explicit Gaps(const QElapsedTimer& clock) : since(clock) {
    QObject::connect(&tick, &QTimer::timeout, [this] {
      const qint64 g = gap.restart();
      worst = std::max(worst, g);
      step_worst = std::max(step_worst, g);
      if (trace && g > 20)
        std::printf("  gap %lld ms, ended at %lld ms\n", static_cast<long long>(g), static_cast<long long>(since.elapsed()));
    });
    gap.start();
    total.start();
    tick.start(10);
  }
  // Runs the event loop until `done` (at most `limit_ms`); prints the step's longest gap.
  void run(const char* name, const std::function<bool()>& done, int limit_ms = 120000) {
    step_worst = 0;
    gap.restart();  // what the bench itself did before is not the window's
    QElapsedTimer step;
    step.start();
    while (!done() && step.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const bool ok = done();
    // A little more of the loop, for anything queued behind the result.
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const auto [hwm, rss] = memory_mb();
    std::printf("%-46s %6lld ms, longest gap %4lld ms, resident %6.1f MB (peak %6.1f MB)%s\n", name,
                static_cast<long long>(step.elapsed()), static_cast<long long>(step_worst), rss, hwm,
                ok ? "" : "  [did not finish]");
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Optional: other sizes, to see what the window costs apart from the history.
  const int n_trades = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int n_snapshots = argc > 2 ? std::atoi(argv[2]) : 100000;
  platform::share_one_heap_between_threads();  // as the window program does
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  support::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  ::setenv("HOME", tmp.path().c_str(), 1);
  ::setenv("HALVO_PROTECT_KEY_FILE", (tmp.path() / "user.key").c_str(), 1);
  // No exchange: every request fails at once on a closed loopback port.
  for (const char* v : {"HALVO_MEXC_BASE_URL", "HALVO_OKX_BASE_URL", "HALVO_OKX_EEA_BASE_URL", "HALVO_KRAKEN_BASE_URL",
                        "HALVO_TELEGRAM_BASE_URL"})
    ::setenv(v, "http://127.0.0.1:9", 1);

  i18n::setup();
  brokers::register_adapters();
  bot::load_engine();
  TracingApplication application(argc, argv);
  application.since.start();
  {
    const QDateTime now = QDateTime::currentDateTime();
    std::filesystem::create_directories(bot::E().BASE_DIR);
    // Written as the store writes it: the older records move into the archive files.
    std::error_code ec;
    {
      std::lock_guard lock(bot::pnl_history_writer_lock());
      ec = bot::write_pnl_history(json::parse(history(n_trades, now)));
    }
    if (ec || common::write_file_atomic(bot::E().EQUITY_HISTORY_FILE, snapshots(n_snapshots, now))) {
      std::printf("could not write the data files\n");
      return 1;
    }
    std::printf("history: %zu archive files beside pnl_history.json\n", bot::pnl_archive_files().size());
    appcore::_config_save({{"starting_capital", 1000.0}});
  }
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak counts from here
  const auto [start_hwm, start_rss] = memory_mb();
  std::printf("before the window: resident %.1f MB (peak %.1f MB, the data files written)\n", start_rss, start_hwm);

  Gaps gaps(application.since);
  app::WindowServices services = app::default_services();
  auto window = std::make_unique<app::MainWindow>(services);
  if (trace) std::printf("  window built at %lld ms\n", static_cast<long long>(application.since.elapsed()));
  window->showMaximized();
  int stats_done = 0, history_done = 0;
  QObject::connect(window->tab_stats, &app::StatsTab::refreshed, [&] { ++stats_done; });
  QObject::connect(window->tab_history, &app::HistoryTab::calendar_refreshed, [&] { ++history_done; });
  gaps.run("start: history read, first refresh placed", [&] { return stats_done >= 1 && history_done >= 1; });

  window->tabs->setCurrentWidget(window->tab_stats);
  gaps.run("Statistics tab opened", [] { return true; });
  window->tabs->setCurrentWidget(window->tab_history);
  gaps.run("History tab opened", [] { return true; });

  int s0 = stats_done, h0 = history_done;
  window->_refresh();
  gaps.run("refresh 1 (history unchanged)", [&] { return stats_done > s0 && history_done > h0; });

  // A close booked between the refreshes as the paper exchange books one: the recent part of
  // the history is rewritten.
  bot::book_demo_close("CCC_USDT", -3.5);
  window->tabs->setCurrentWidget(window->tab_stats);
  s0 = stats_done;
  h0 = history_done;
  window->_refresh();
  gaps.run("refresh 2 (a close booked before it)", [&] {
    return stats_done > s0 && history_done > h0 && window->pnl_book_ && window->pnl_book_->raw_count == static_cast<size_t>(n_trades) + 1;
  });
  // A third with nothing changed, for the memory after settling.
  s0 = stats_done;
  window->_refresh();
  gaps.run("refresh 3 (nothing changed)", [&] { return stats_done > s0; });

  const auto [hwm, rss] = memory_mb();
  std::printf("longest gap between 10 ms timer ticks, whole run: %lld ms\n", static_cast<long long>(gaps.worst));
  std::printf("peak resident memory: %.1f MB (now %.1f MB)\n", hwm, rss);
  std::printf("points drawn: equity %d, drawdown %d (plot %d px across); trades in the table: %s\n",
              static_cast<int>(window->tab_stats->equity_line->count()),
              static_cast<int>(window->tab_stats->dd_line->count()), window->tab_stats->plot_columns(),
              window->tab_stats->table->item(4, 3) ? window->tab_stats->table->item(4, 3)->text().toUtf8().constData()
                                                   : "-");
  window->close();
  window.reset();
  return 0;
}
