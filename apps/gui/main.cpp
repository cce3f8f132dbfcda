// The window program: translation layer, engine, single-instance lock, crash hook, the
// Qt application, the first-run gate and the main window, in that order.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include "app/crash_hook.h"
#include "app/main_window.h"
#include "app/onboarding_gate.h"
#include "app/services.h"
#include "appcore/constants.h"
#include "bot/core/engine.h"
#include "bot/engine_load.h"
#include "brokers/factory.h"
#include "bot/core/log.h"
#include "common/threads.h"
#include "platform/heap.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/update_blocker.h"
#include "i18n/i18n.h"

namespace fs = std::filesystem;

namespace {

bool display_available() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && std::string(qpa) == "offscreen") return false;
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

// setup.ico, then halvo.ico, in the executable's folder, then argv[0]'s folder.
fs::path find_icon(const char* argv0) {
  std::vector<fs::path> dirs;
  try {
    dirs.push_back(platform::program_dir());
  } catch (...) {
  }
  try {
    if (argv0 && *argv0) dirs.push_back(fs::absolute(argv0).parent_path());
  } catch (...) {
  }
  for (const auto& d : dirs)
    for (const char* name : {"setup.ico", "halvo.ico"}) {
      std::error_code ec;
      if (fs::exists(d / name, ec)) return d / name;
    }
  return {};
}

int run(int argc, char** argv) {
  platform::share_one_heap_between_threads();  // before the first thread
  // Started elevated by the maintenance tab's Windows group: run its commands and end, before
  // any window, lock or data folder.
  if (std::optional<int> helper = platform::run_update_helper(platform::own_command_line())) return *helper;
  i18n::setup();
  fs::create_directories(platform::data_folder());

  // The lock comes before the engine touches the data folder: a relaunched instance waits
  // here until the old one, perhaps still closing positions, has gone.
  platform::LockResult lock = platform::hold_instance_lock_for_process(platform::default_lock_options());
  if (lock.status == platform::LockResult::Status::already_running) {
    platform::show_already_running(lock.holder_pid);
    if (display_available()) {
      QApplication box_app(argc, argv);
      QMessageBox::warning(nullptr, platform::kAlreadyRunningCaption,
                           QString::fromStdString(platform::already_running_text(lock.holder_pid)));
    }
    return 1;
  }
  try {
    brokers::register_adapters();  // an OKX or Kraken choice needs its adapter at the load
    bot::load_engine();
    appcore::BOT_VERSION.set(bot::E().version);
  } catch (...) {
  }

  app::install_crash_hook();
  try {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    app::HalvoApplication application(argc, argv);
    application.setFont(QFont("Segoe UI", 13));
    application.setStyleSheet(application.styleSheet() +
                              "QToolTip { background-color: #1e2329; color: #eaecef; border: 1px solid #3a4150; "
                              "border-radius: 4px; padding: 6px 9px; font-size: 12px; }");
    QIcon icon;
    const fs::path ico = find_icon(argc > 0 ? argv[0] : nullptr);
    if (!ico.empty()) {
      icon = QIcon(QString::fromStdString(ico.string()));
      application.setWindowIcon(icon);
    }

    onboarding::GateResult gate = onboarding::GateResult::go_on;
    try {
      gate = app::run_onboarding();
    } catch (const std::exception& e) {
      std::cout << "Onboarding fout: " << e.what() << std::endl;
    } catch (...) {
      std::cout << "Onboarding fout: unknown error" << std::endl;
    }
    // A relaunch returns through here too, so the lock and the log are released as at any end.
    if (auto status = onboarding::exit_status_after(gate)) return *status;

    app::WindowServices services = app::default_services();
    app::MainWindow window(std::move(services));
    if (!icon.isNull()) {
      window.setWindowIcon(icon);
      auto reapply = [&window, &application, icon] {
        window.setWindowIcon(icon);
        application.setWindowIcon(icon);
      };
      QTimer::singleShot(500, &window, reapply);
      QTimer::singleShot(1500, &window, reapply);
    }
    // From here a stop signal (SIGTERM at a session's end, SIGINT from a terminal) closes the
    // window the user's way: threads stopped and joined, the account's last write, and the
    // lock released at exit. Before this the lock's own handler ends the process at once.
    std::unique_ptr<QSocketNotifier> stop_watch;
    if (const int stop_fd = platform::defer_stop_signals(); stop_fd >= 0) {
      stop_watch = std::make_unique<QSocketNotifier>(stop_fd, QSocketNotifier::Read);
      QObject::connect(stop_watch.get(), &QSocketNotifier::activated, &window, [&window] {
        platform::drain_stop_signals();
        window.close_on_request();
      });
    }
    window.showMaximized();
    return application.exec();
  } catch (...) {
    app::_handle_exception(std::current_exception());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (...) {
    // Before the hook exists (data folder, lock): the engine's crash log takes the record.
    const std::string report = common::describe_exception(std::current_exception());
    try {
      if (bot::engine_loaded()) bot::log_crash(report);
    } catch (...) {
    }
    std::fprintf(stderr, "%s\n", report.c_str());
    return 1;
  }
}
