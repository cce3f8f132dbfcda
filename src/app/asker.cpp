/*
 * Forwards each question to Qt's own exec, which blocks in a nested event loop.
 */
#include "app/asker.h"

#include <QDialog>
#include <QMenu>
#include <QMessageBox>

namespace app {

int Asker::ask(QMessageBox& box) { return box.exec(); }
int Asker::run(QDialog& dialog) { return dialog.exec(); }
void Asker::pop_up(QMenu& menu, const QPoint& at) { menu.exec(at); }

}  // namespace app
