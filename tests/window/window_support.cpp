/*
 * Builds the surroundings a window test runs in: one offscreen application, a temporary engine
 * environment and services backed by the fixture. SetUp fills the services and make_window hands
 * them to a new window. What the window then asks for lands in counters and lists that the test
 * reads.
 */
#include "window_support.h"

#include <algorithm>
#include <cstdlib>

#include <QTest>

namespace window_test {

namespace {
// QApplication refers to argc and argv for its whole life, so they cannot be locals.
int argc = 1;
char arg0[] = "test_window";
char* argv[] = {arg0, nullptr};
}  // namespace

QApplication& qt_app() {
  // The platform variable must be set before the constructor reads it; the instance is never
  // deleted.
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A balance of 100 gives 50 for both buffer_amt and exposure_cap.
common::json worker_stats(double balance) {
  return {{"balance", balance},      {"buffer_amt", balance * 0.5}, {"total_margin", 0.0},
          {"exposure_cap", balance * 0.5}, {"open_count", 0},          {"positions", common::json::array()},
          {"auto_trade", false},     {"max_trades", 10}};
}

bool load_state_now(app::MainWindow& w) {
  bool done = false;
  w._load_state([&] { done = true; });
  // Waiting processes events, so a queued completion can arrive; false means none came within 5000
  // ms.
  return QTest::qWaitFor([&] { return done; }, 5000);
}

bool WorkerRecord::count(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }

void WindowFixture::SetUp() {
  qt_app();
  env = std::make_unique<support::EngineEnv>();
  i18n::use_folders(i18n::lang_dir(), i18n::flag_dir());
  i18n::set_language("en");
  clock = std::make_shared<common::FakeClock>();
  asker = std::make_shared<ScriptedAsker>();
  workers = std::make_shared<WorkerRecord>();
  services.clock = clock;
  services.asker = asker;
  // The factory shares ownership of the record instead of reaching it through the fixture.
  auto rec = workers;
  services.make_worker = [rec](bool auto_trade) -> std::unique_ptr<app::EngineWorker> {
    ++rec->made;
    return std::make_unique<FakeWorker>(rec, auto_trade);
  };
  // Reads the field at call time, so a test can change it after the window exists.
  services.connection = [this] { return connection; };
  services.backup = [this](const std::string& t) { backups.push_back(t); };
  services.relaunch = [this] {
    ++relaunches;
    return relaunch_ok;
  };
  services.contract_info = [](const std::string&) { return common::json{{"contract_size", 1}}; };
  services.load_trades = [this] { return trades; };
  services.shutdown_engine = [this] { ++shutdowns; };
}

void WindowFixture::TearDown() { env.reset(); }

std::unique_ptr<app::MainWindow> WindowFixture::make_window(app::MainWindow::Timings timings) {
  auto w = std::make_unique<app::MainWindow>(services, timings);
  w->show();
  return w;
}

}  // namespace window_test

// Fontconfig keeps its caches until exit on purpose; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
