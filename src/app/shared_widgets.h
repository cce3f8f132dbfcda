#pragma once
// Small widgets several tabs share: the yes/no question in the user's language, scroll-safe
// spin boxes with their own arrow buttons, the painted trash icon, and a measure for texts
// that wrap.
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QStyledItemDelegate>

namespace app {

class Asker;

// Question box with Yes/No captions of the active language; returns the button that closed
// it (compare with QMessageBox::Yes).
int _ask_yesno(Asker& asker, QWidget* parent, const QString& title, const QString& question, bool default_no = false);
// Sets the Yes/No captions of `box` for the active language (English for a language the
// table lacks).
void set_yes_no_captions(QMessageBox& box);

// Replaces the native arrows of a spin box by two buttons and keeps the wheel from
// changing it.
class SpinBoxArrowOverlay : public QObject {
  Q_OBJECT
 public:
  explicit SpinBoxArrowOverlay(QAbstractSpinBox* spinbox);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void _reposition();

  QAbstractSpinBox* spinbox;
  QPushButton* btn_up;
  QPushButton* btn_down;
};

// The same spin box, treated: strong focus, wheel ignored (the page under it scrolls),
// arrow overlay attached as its child.
QAbstractSpinBox* _make_spinbox_scroll_safe(QAbstractSpinBox* spinbox);
template <class Box>
Box* make_scroll_safe(Box* box) {
  _make_spinbox_scroll_safe(box);
  return box;
}

// A combo box that changes only by an explicit choice in its list (a click, or Enter on an
// item): never by the wheel, a typed letter or an arrow key while the list is closed.
void make_choice_explicit(QComboBox* box);

// In a right-to-left language a table cell lays a figure out right to left, so "-33.0000"
// reads "33.0000-" while a card shows "-33.0000". This delegate keeps the sign in front in
// every cell that starts with a figure, as the cards do.
class FigureCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override;
};

QIcon _make_trash_icon(const QString& colour = "#ffffff", int size = 18);

// The narrowest width at which `text` wraps onto `lines` lines at most.
int narrowest_wrap_width(const QFontMetrics& fm, const QString& text, int lines);

}  // namespace app
