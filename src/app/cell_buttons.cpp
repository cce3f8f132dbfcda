#include "app/cell_buttons.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>

namespace app {

namespace {

constexpr const char* kExposed = "halvo_cell_buttons";  // on the table
constexpr const char* kInTable = "halvo_cell_table";    // on each of its buttons: the table

// Set while the factory asks Qt for the table's own interface.
bool g_asking_qt = false;

QTableWidget* table_of_button(QObject* o) {
  const QVariant v = o->property(kInTable);
  return v.isValid() ? qobject_cast<QTableWidget*>(v.value<QObject*>()) : nullptr;
}

// A cell button: Qt's button reading, with the table as its parent and a press that returns
// at once (the question it may open runs its own loop; the bus call must not wait for it).
class CellButtonAccessible : public QAccessibleWidget {
 public:
  CellButtonAccessible(QAbstractButton* b, QTableWidget* table)
      : QAccessibleWidget(b, QAccessible::Button), button_(b), table_(table) {}

  QAccessibleInterface* parent() const override {
    if (table_) return QAccessible::queryAccessibleInterface(table_.data());
    return QAccessibleWidget::parent();
  }
  QString text(QAccessible::Text t) const override {
    if (!button_) return {};
    if (t == QAccessible::Name) return button_->accessibleName().isEmpty() ? button_->text() : button_->accessibleName();
    if (t == QAccessible::Description) return button_->toolTip();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (button_ && button_->isEnabled()) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& action) override {
    if (action != pressAction()) {
      QAccessibleWidget::doAction(action);
      return;
    }
    if (button_ && button_->isEnabled()) QTimer::singleShot(0, button_.data(), &QAbstractButton::click);
  }

 private:
  QPointer<QAbstractButton> button_;
  QPointer<QTableWidget> table_;
};

// The table as Qt reads it (rows, columns, cells), with its cell buttons as further children.
class TableWithButtons : public QAccessibleInterface {
 public:
  TableWithButtons(QTableWidget* table, QAccessibleInterface* qt)
      : table_(table), qt_(qt), qt_id_(QAccessible::uniqueId(qt)) {}
  ~TableWithButtons() override {
    // Qt's reading is kept in Qt's cache under an id of its own: give that back as well,
    // unless the cache has let it go already (at the program's end).
    if (QAccessible::accessibleInterface(qt_id_) == qt_) QAccessible::deleteAccessibleInterface(qt_id_);
  }

  bool isValid() const override { return table_ && qt_->isValid(); }
  QObject* object() const override { return table_.data(); }
  QWindow* window() const override { return qt_->window(); }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
    return qt_->relations(match);
  }
  QAccessibleInterface* focusChild() const override {
    for (QAbstractButton* b : buttons())
      if (b->hasFocus()) return QAccessible::queryAccessibleInterface(b);
    return qt_->focusChild();
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (QAbstractButton* b : buttons())
      if (b->isVisible() && QRect(b->mapToGlobal(QPoint(0, 0)), b->size()).contains(x, y))
        return QAccessible::queryAccessibleInterface(b);
    return qt_->childAt(x, y);
  }
  QAccessibleInterface* parent() const override { return qt_->parent(); }
  QAccessibleInterface* child(int index) const override {
    const int own = qt_->childCount();
    if (index < own) return qt_->child(index);
    const QList<QAbstractButton*> list = buttons();
    index -= own;
    return index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
  }
  int childCount() const override { return qt_->childCount() + static_cast<int>(buttons().size()); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child) {
      const qsizetype at = buttons().indexOf(qobject_cast<QAbstractButton*>(child->object()));
      if (at >= 0) return qt_->childCount() + static_cast<int>(at);
    }
    return qt_->indexOfChild(child);
  }
  QString text(QAccessible::Text t) const override { return qt_->text(t); }
  void setText(QAccessible::Text t, const QString& text) override { qt_->setText(t, text); }
  QRect rect() const override { return qt_->rect(); }
  QAccessible::Role role() const override { return qt_->role(); }
  QAccessible::State state() const override { return qt_->state(); }
  void* interface_cast(QAccessible::InterfaceType type) override { return qt_->interface_cast(type); }

 private:
  QList<QAbstractButton*> buttons() const { return table_ ? cell_buttons(table_.data()) : QList<QAbstractButton*>(); }

  QPointer<QTableWidget> table_;
  QAccessibleInterface* qt_;
  QAccessible::Id qt_id_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
  if (g_asking_qt || !object) return nullptr;
  if (auto* table = qobject_cast<QTableWidget*>(object); table && table->property(kExposed).toBool()) {
    // Qt's own reading of the table, made once and wrapped.
    g_asking_qt = true;
    QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(table);
    g_asking_qt = false;
    return qt ? new TableWithButtons(table, qt) : nullptr;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(object))
    if (QTableWidget* table = table_of_button(button)) return new CellButtonAccessible(button, table);
  return nullptr;
}

// Drops a reading made before the table or button was marked, so the next one is ours.
template <class Ours>
void forget_plain_reading(QObject* o) {
  QAccessibleInterface* now = QAccessible::queryAccessibleInterface(o);
  if (now && !dynamic_cast<Ours*>(now)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(now));
}

}  // namespace

QList<QAbstractButton*> cell_buttons(const QTableWidget* table) {
  QList<QAbstractButton*> out;
  for (int r = 0; r < table->rowCount(); ++r)
    for (int c = 0; c < table->columnCount(); ++c) {
      QWidget* w = table->cellWidget(r, c);
      if (!w) continue;
      if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        out << b;
        continue;
      }
      for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (!b->isWindow()) out << b;
    }
  return out;
}

void expose_cell_buttons(QTableWidget* table) {
  static const bool installed = [] {
    QAccessible::installFactory(&factory);
    return true;
  }();
  (void)installed;
  if (table->property(kExposed).toBool()) return;
  table->setProperty(kExposed, true);
  // Qt makes a reading at the first change event (a name set), also with no reader listening.
  forget_plain_reading<TableWithButtons>(table);

  // Each button placed later is marked with its table as it arrives in the viewport.
  class Marker : public QObject {
   public:
    explicit Marker(QTableWidget* t) : QObject(t), table_(t) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
      if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildPolished) {
        for (QAbstractButton* b : watched->findChildren<QAbstractButton*>()) {
          if (b->property(kInTable).isValid()) continue;
          b->setProperty(kInTable, QVariant::fromValue<QObject*>(table_));
          forget_plain_reading<CellButtonAccessible>(b);
        }
      }
      return false;
    }

   private:
    QTableWidget* table_;
  };
  table->viewport()->installEventFilter(new Marker(table));
}

}  // namespace app
