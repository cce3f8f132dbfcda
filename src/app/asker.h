#pragma once
// Every modal question the window asks goes through one Asker, so tests answer them
// without running a nested event loop.
#include <QPoint>

class QDialog;
class QMenu;
class QMessageBox;

namespace app {

class Asker {
 public:
  virtual ~Asker() = default;
  // Runs the box and returns the standard button that closed it.
  virtual int ask(QMessageBox& box);
  // Runs the dialog and returns its result code.
  virtual int run(QDialog& dialog);
  // Shows the menu at `at` and returns when it closes.
  virtual void pop_up(QMenu& menu, const QPoint& at);
};

}  // namespace app
