#pragma once
// The handler of errors that escape: appends a record to "crash.log" and shows the
// "Halvo Crash" box on the window's thread. Never throws.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>

namespace app {

// The entries of the formatted error: call trace entries (outermost first), then the
// error's type and message; each ends in a line feed.
std::vector<std::string> format_error(std::exception_ptr e);

// Shows the box; replaced by tests.
using CrashBox = std::function<void(const std::string& text)>;
void set_crash_box(CrashBox box);

void _handle_exception(std::exception_ptr e) noexcept;

// std::terminate and engine-thread reports reach _handle_exception from now on.
void install_crash_hook();

// An application whose event handlers hand escaping errors to the hook; the loop goes on.
class HalvoApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace app
