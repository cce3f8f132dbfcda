/*
 * Adjusts stock Qt widgets from outside, mostly with event filters, so that values change only on
 * purpose. The filters and the arrow overlay are children of the widget they serve and die with
 * it, so callers keep nothing. The yes/no question builds its box here but leaves the showing to
 * the Asker. The rest are a cell delegate for right-to-left layouts, a painted icon and a text
 * measure.
 */
#include "app/shared_widgets.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include "app/asker.h"
#include "appcore/constants.h"
#include "appcore/control_styles.h"
#include "i18n/i18n.h"

namespace app {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Drops wheel events so they reach the parent; the value never changes by the wheel.
class WheelBlocker : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Wheel) {
      // Both steps are needed: true keeps the event from the spin box, and ignore() leaves it
      // unaccepted, so Qt offers it to the parent.
      e->ignore();
      return true;
    }
    return false;
  }
};

// While the list is closed: the wheel goes to the page, a typed letter does nothing and the
// arrow keys open the list, so the value changes only by a choice in the list.
class ChoiceOnly : public QObject {
 public:
  // The box is parent and target at once, so box_ stays valid as long as the filter lives.
  explicit ChoiceOnly(QComboBox* box) : QObject(box), box_(box) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Wheel) {
      e->ignore();
      return true;
    }
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    switch (k->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Home:
      case Qt::Key_End:
        box_->showPopup();
        return true;
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
      // Space is printable, so without its own case the default branch would swallow it and it
      // could no longer open the list.
      case Qt::Key_Space:
      case Qt::Key_F4:
        return false;
      default:
        // Printable text would start the closed box's search by letter and change the value. Keys
        // without it, such as Escape or Enter, pass through.
        if (!k->text().isEmpty() && k->text().at(0).isPrint()) return true;
        return false;
    }
  }

 private:
  QComboBox* box_;
};

}  // namespace

void make_choice_explicit(QComboBox* box) { box->installEventFilter(new ChoiceOnly(box)); }

void set_yes_no_captions(QMessageBox& box) {
  // English stands when the language lookup throws.
  std::string code = "en";
  try {
    code = i18n::get_language();
  } catch (...) {
  }
  auto [yes, no] = appcore::yes_no_labels(code);
  // button() gives null for a button the box lacks, so a box with only one of the two works as
  // well.
  if (auto* b = box.button(QMessageBox::Yes)) b->setText(qs(yes));
  if (auto* b = box.button(QMessageBox::No)) b->setText(qs(no));
}

int _ask_yesno(Asker& asker, QWidget* parent, const QString& title, const QString& question, bool default_no) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Question);
  box.setWindowTitle(title);
  box.setText(question);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  // Must follow setStandardButtons: the captions go onto buttons that already exist.
  set_yes_no_captions(box);
  box.setDefaultButton(default_no ? QMessageBox::No : QMessageBox::Yes);
  return asker.ask(box);
}

SpinBoxArrowOverlay::SpinBoxArrowOverlay(QAbstractSpinBox* sb) : QObject(sb), spinbox(sb) {
  sb->setButtonSymbols(QAbstractSpinBox::NoButtons);
  sb->setStyleSheet(qs(appcore::styles::kSpinBox));
  btn_up = new QPushButton(QString::fromUtf8("▲"), sb);
  btn_down = new QPushButton(QString::fromUtf8("▼"), sb);
  const QString style = qs(appcore::styles::kSpinArrows);
  for (QPushButton* b : {btn_up, btn_down}) {
    b->setStyleSheet(style);
    b->setCursor(Qt::PointingHandCursor);
    // A click on an arrow leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(false);
  }
  // Read by their use, not as the arrow characters they show.
  btn_up->setAccessibleName(qs(i18n::t("common.spin_up")));
  btn_down->setAccessibleName(qs(i18n::t("common.spin_down")));
  connect(btn_up, &QPushButton::clicked, sb, &QAbstractSpinBox::stepUp);
  connect(btn_down, &QPushButton::clicked, sb, &QAbstractSpinBox::stepDown);
  // Without the filter the buttons would stay in place when the box changes its size.
  sb->installEventFilter(this);
  _reposition();
}

// Returns false in every case, so the spin box still handles the event itself.
bool SpinBoxArrowOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == spinbox && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) _reposition();
  return false;
}

// Splits the height between the buttons and leaves 2 px free at the right and 1 px at the top and
// bottom. With h = 25, half_h is 12: the upper button covers y 1 to 12, the lower one 12 to 24.
// The minimum of 1 keeps the upper height from going negative.
void SpinBoxArrowOverlay::_reposition() {
  const int w = spinbox->width(), h = spinbox->height();
  const int btn_w = 18;
  const int half_h = std::max(h / 2, 1);
  btn_up->setGeometry(w - 20, 1, btn_w, half_h - 1);
  btn_down->setGeometry(w - 20, half_h, btn_w, h - half_h - 1);
  btn_up->raise();
  btn_down->raise();
}

QAbstractSpinBox* _make_spinbox_scroll_safe(QAbstractSpinBox* sb) {
  // Strong focus takes Tab and clicks but not the wheel, so scrolling past the box does not move
  // the focus into it.
  sb->setFocusPolicy(Qt::StrongFocus);
  sb->installEventFilter(new WheelBlocker(sb));
  auto* overlay = new SpinBoxArrowOverlay(sb);
  sb->setProperty("_arrow_overlay", QVariant::fromValue(static_cast<QObject*>(overlay)));
  return sb;
}

// Changes only the displayed text; the value in the model stays without the mark.
QString FigureCellDelegate::displayText(const QVariant& value, const QLocale& locale) const {
  QString text = QStyledItemDelegate::displayText(value, locale);
  if (QGuiApplication::layoutDirection() != Qt::RightToLeft || text.isEmpty()) return text;
  const QChar first = text.at(0);
  // A left-to-right mark: the sign and the digits after it stay one left-to-right run.
  if (first.isDigit() || first == '-' || first == '+' || first == QChar(0x2212) || first == '$')
    text.prepend(QChar(0x200E));
  return text;
}

QIcon _make_trash_icon(const QString& colour, int size) {
  try {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen{QColor(colour)};
    pen.setWidthF(1.5);
    p.setPen(pen);
    // Turns a fraction of the icon's side into whole pixels, cutting off the rest: at size 18,
    // 0.18 gives 3 and 0.82 gives 14.
    auto c = [size](double f) { return static_cast<int>(size * f); };
    // Strokes as x1, y1, x2, y2: the lid, three for its handle, two sides, the bottom and three
    // ribs.
    static constexpr double lines[10][4] = {
        {0.18, 0.30, 0.82, 0.30}, {0.40, 0.30, 0.42, 0.19}, {0.42, 0.19, 0.58, 0.19}, {0.58, 0.19, 0.60, 0.30},
        {0.26, 0.34, 0.31, 0.84}, {0.74, 0.34, 0.69, 0.84}, {0.31, 0.84, 0.69, 0.84}, {0.42, 0.42, 0.43, 0.76},
        {0.50, 0.42, 0.50, 0.76}, {0.58, 0.42, 0.57, 0.76}};
    for (const auto& l : lines) p.drawLine(c(l[0]), c(l[1]), c(l[2]), c(l[3]));
    p.end();
    return QIcon(pm);
  } catch (...) {
    return QIcon();
  }
}

// Binary search that presumes a wider text never needs more lines. The starting hi, the unwrapped
// width plus 1, is taken as fitting without a test; empty text gives 1.
int narrowest_wrap_width(const QFontMetrics& fm, const QString& text, int lines) {
  int lo = 1, hi = fm.horizontalAdvance(text) + 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const QRect b = fm.boundingRect(QRect(0, 0, mid, 10000), Qt::TextWordWrap, text);
    // The width test matters for a word longer than mid: it cannot wrap, so its rectangle comes
    // out wider than asked and mid is rejected.
    if (b.width() <= mid && b.height() <= lines * fm.lineSpacing()) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

}  // namespace app
