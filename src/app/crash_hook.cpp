#include "app/crash_hook.h"

#include <execinfo.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "appcore/crash_record.h"
#include "common/threads.h"

namespace app {

namespace {

std::mutex box_mu;
CrashBox crash_box;

void show_box(const std::string& text) {
  CrashBox box;
  {
    std::lock_guard lk(box_mu);
    box = crash_box;
  }
  if (box) {
    box(text);
    return;
  }
  QMessageBox::critical(nullptr, "Halvo Crash", QString::fromStdString(text));
}

// Shows the box on the window's thread; from another thread it is handed over queued.
void show_on_gui_thread(const std::string& text) {
  QCoreApplication* a = QCoreApplication::instance();
  if (!a) return;
  if (QThread::currentThread() == a->thread()) {
    show_box(text);
  } else {
    QMetaObject::invokeMethod(a, [text] { show_box(text); }, Qt::QueuedConnection);
  }
}

}  // namespace

std::vector<std::string> format_error(std::exception_ptr e) {
  std::vector<std::string> entries;
  void* frames[64];
  int n = backtrace(frames, 64);
  if (char** names = backtrace_symbols(frames, n)) {
    // Outermost call first, as a traceback reads; this frame and the hook's are left out.
    for (int i = n - 1; i >= 2; --i) entries.push_back(std::string("  at ") + names[i] + "\n");
    std::free(names);
  }
  entries.push_back(common::describe_exception(e) + "\n");
  return entries;
}

void set_crash_box(CrashBox box) {
  std::lock_guard lk(box_mu);
  crash_box = std::move(box);
}

void _handle_exception(std::exception_ptr e) noexcept {
  std::vector<std::string> entries;
  try {
    entries = format_error(e);
  } catch (...) {
  }
  try {
    appcore::append_crash_record(entries);
  } catch (...) {
  }
  try {
    show_on_gui_thread(appcore::crash_box_text(entries));
  } catch (...) {
  }
}

void install_crash_hook() {
  std::set_terminate([] {
    _handle_exception(std::current_exception());
    std::abort();
  });
  // An error at the top of an engine thread: a record, and the box on the window's thread.
  common::set_crash_reporter([](const std::string& report) {
    std::vector<std::string> entries{report + "\n"};
    appcore::append_crash_record(entries);
    try {
      show_on_gui_thread(appcore::crash_box_text(entries));
    } catch (...) {
    }
  });
}

bool HalvoApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    _handle_exception(std::current_exception());
    return false;
  }
}

}  // namespace app
