#pragma once
// Buttons placed in table cells (a row's Close, a scanner row's Open and Blacklist). Qt's table
// accessibility lists only the model's cells, so a screen reader would read those cells as
// empty and never reach the buttons. The table given here lists each of its cell buttons as
// an accessible child of its own, by the button's accessible name and with a press action,
// and keeps the row of a focused cell button in view.
#include <QList>

class QAbstractButton;
class QTableWidget;

namespace app {

void expose_cell_buttons(QTableWidget* table);

// The buttons in the cells of `table`, row by row, left to right.
QList<QAbstractButton*> cell_buttons(const QTableWidget* table);

}  // namespace app
