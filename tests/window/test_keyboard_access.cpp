// The window by keyboard and over the accessibility bus: Tab reaches the row buttons by their
// names without walking the table cells, every focused control shows a ring, the flag opens
// its menu from the keyboard, and disabled buttons look disabled.
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>

#include "app/focus_ring.h"
#include "app/tabs/scanner_tab.h"
#include "app/tabs/settings_tab.h"
#include "window_support.h"

namespace window_test {
namespace {

using common::json;

json position(const std::string& sym, double vol) {
  return {{"symbol", sym},        {"holdVol", vol},       {"im", 1.0},       {"openAvgPrice", 0.5},
          {"currentPrice", 0.45}, {"unRealizedPnl", 0.1}, {"realised", 0.0}, {"liquidatePrice", 0}};
}

json gainer(const std::string& sym, double gain) {
  return {{"symbol", sym}, {"gain", gain}, {"price", 1.0}, {"funding_rate", 0.0}};
}

QString a11y_name(QWidget* w) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
  return i ? i->text(QAccessible::Name) : QString();
}

// The ring frame shown in `window`, if any.
QWidget* ring_in(QWidget* window) {
  for (auto* f : window->findChildren<app::FocusRingFrame*>())
    if (f->isVisible()) return f;
  return nullptr;
}

bool ring_encloses(QWidget* window, QWidget* target) {
  QWidget* ring = ring_in(window);
  if (!ring) return false;
  const QRect r(target->mapTo(window, QPoint(0, 0)), target->size());
  return ring->geometry().contains(r) && ring->geometry().width() <= r.width() + 12;
}

class KeyboardAccess : public WindowFixture {
 protected:
  std::unique_ptr<app::MainWindow> active_window() {
    auto w = make_window();
    w->resize(1366, 720);
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
    return w;
  }
};

TEST_F(KeyboardAccess, TabReachesARowsCloseButtonByItsNameAndSpacePressesIt) {
  auto w = active_window();
  std::vector<std::pair<std::string, double>> closes;
  w->tab_dashboard->set_close_callback([&](const std::string& s, double v) { closes.emplace_back(s, v); });
  w->tab_dashboard->update_positions(json::array({position("AAA_USDT", 10), position("BBB_USDT", 20)}),
                                     json::object());
  w->lbl_flag->setFocus(Qt::TabFocusReason);

  QStringList walked;
  QWidget* target = nullptr;
  for (int step = 0; step < 80 && !target; ++step) {
    QWidget* f = QApplication::focusWidget();
    ASSERT_TRUE(f);
    walked << (a11y_name(f).isEmpty() ? QString(f->metaObject()->className()) : a11y_name(f));
    // Every control the walk reaches shows where the focus is.
    QTRY_VERIFY2(ring_encloses(w.get(), f), qPrintable(walked.back()));
    // Tab never stops on a table cell.
    EXPECT_FALSE(qobject_cast<QAbstractItemView*>(f)) << walked.back().toStdString();
    if (a11y_name(f) == "Close BBB_USDT") target = f;
    else QTest::keyClick(f, Qt::Key_Tab);
  }
  ASSERT_TRUE(target) << walked.join(" > ").toStdString();
  // The rows come in their order, each button named with its symbol.
  EXPECT_EQ(walked.indexOf("Close AAA_USDT"), walked.size() - 2) << walked.join(" > ").toStdString();
  QAccessibleInterface* ai = QAccessible::queryAccessibleInterface(target);
  ASSERT_TRUE(ai);
  EXPECT_EQ(ai->role(), QAccessible::Button);

  QTest::keyClick(target, Qt::Key_Space);
  EXPECT_EQ(closes, (std::vector<std::pair<std::string, double>>{{"BBB_USDT", 20.0}}));
}

// Qt's table reading lists only the model's cells: the row buttons are further children of
// the table, named with their row, and their press action works as a click (the program test
// presses them over the real bus).
TEST_F(KeyboardAccess, RowButtonsAreChildrenOfTheirTableWithAPressAction) {
  auto w = active_window();
  std::vector<std::string> closes, opens;
  w->tab_dashboard->set_close_callback([&](const std::string& s, double) { closes.push_back(s); });
  w->tab_dashboard->update_positions(json::array({position("AAA_USDT", 10), position("BBB_USDT", 20)}),
                                     json::object());
  w->tab_scanner->force_callback = [&](const std::string& s, double, double, double) { opens.push_back(s); };
  w->tab_scanner->update(json::array({gainer("CCC_USDT", 120)}), {}, 80, 0.1);

  struct Case {
    QTableWidget* table;
    QString name;
  };
  const QString blacklist = QString::fromStdString(i18n::t("scanner.blacklist_tooltip", {{"sym", "CCC_USDT"}}));
  for (const Case& c : {Case{w->tab_dashboard->pos_table, "Close BBB_USDT"},
                        Case{w->tab_scanner->table, "Open trade CCC_USDT"}, Case{w->tab_scanner->table, blacklist}}) {
    SCOPED_TRACE(c.name.toStdString());
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(c.table);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_TRUE(table->tableInterface()) << "still read as a table";
    QAccessibleInterface* found = nullptr;
    for (int i = 0; i < table->childCount() && !found; ++i)
      if (QAccessibleInterface* child = table->child(i); child && child->text(QAccessible::Name) == c.name) found = child;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->role(), QAccessible::Button);
    EXPECT_EQ(found->parent(), table);
    EXPECT_EQ(table->indexOfChild(found) >= 0, true);
    ASSERT_TRUE(found->actionInterface());
    EXPECT_TRUE(found->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  }
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(w->tab_dashboard->pos_table);
  for (int i = 0; i < table->childCount(); ++i)
    if (QAccessibleInterface* child = table->child(i); child && child->text(QAccessible::Name) == "Close AAA_USDT")
      child->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QTRY_COMPARE(closes.size(), 1u);
  EXPECT_EQ(closes, (std::vector<std::string>{"AAA_USDT"}));
  EXPECT_TRUE(opens.empty());
}

TEST_F(KeyboardAccess, FlagIsAFocusableButtonThatOpensTheLanguageMenuWithSpaceOrEnter) {
  auto w = active_window();
  QAccessibleInterface* flag = QAccessible::queryAccessibleInterface(w->lbl_flag);
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->role(), QAccessible::Button);
  EXPECT_EQ(flag->text(QAccessible::Name), "English");
  EXPECT_EQ(w->lbl_flag->focusPolicy() & Qt::TabFocus, Qt::TabFocus);

  int opened = 0;
  asker->on_menu = [&](QMenu& m) {
    ++opened;
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(&m);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
    EXPECT_EQ(menu->text(QAccessible::Name), tq("settings.select_language"));
    EXPECT_EQ(menu->childCount(), 20);
    EXPECT_EQ(m.actions().size(), 20);
  };
  w->lbl_flag->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(w->lbl_flag->hasFocus());
  QTest::keyClick(w->lbl_flag, Qt::Key_Space);
  EXPECT_EQ(opened, 1);
  QTest::keyClick(w->lbl_flag, Qt::Key_Return);
  EXPECT_EQ(opened, 2);
  QTest::keyClick(w->lbl_flag, Qt::Key_Enter);
  EXPECT_EQ(opened, 3);
  // Other keys do nothing.
  QTest::keyClick(w->lbl_flag, Qt::Key_A);
  EXPECT_EQ(opened, 3);
}

// In the flag's menu the arrow keys mark the entry they are on, plainly: its row is drawn in
// another colour than the others, so Enter never switches to a language the user did not see.
TEST_F(KeyboardAccess, ArrowKeysInTheLanguageMenuMarkTheirEntry) {
  auto w = active_window();
  int checked = 0;
  asker->on_menu = [&](QMenu& m) {
    m.popup(w->lbl_flag->mapToGlobal(QPoint(0, w->lbl_flag->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m));
    QTest::keyClick(&m, Qt::Key_Down);
    QTest::keyClick(&m, Qt::Key_Down);
    QAction* marked = m.activeAction();
    ASSERT_TRUE(marked);
    const QImage shot = m.grab().toImage();
    // A point at the entry's right end (no text, no flag there), and the same in another entry.
    const QRect on = m.actionGeometry(marked);
    QRect off;
    for (QAction* a : m.actions())
      if (a != marked && a->isEnabled()) off = m.actionGeometry(a);
    ASSERT_TRUE(off.isValid());
    const QColor a = shot.pixelColor(on.right() - 4, on.center().y());
    const QColor b = shot.pixelColor(off.right() - 4, off.center().y());
    const int distance = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    EXPECT_GT(distance, 120) << a.name().toStdString() << " vs " << b.name().toStdString();
    ++checked;
    m.close();
  };
  w->lbl_flag->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w->lbl_flag, Qt::Key_Space);
  EXPECT_EQ(checked, 1);
}

TEST_F(KeyboardAccess, ScannerRowButtonsAreNamedAndARebuiltRowKeepsTheFocus) {
  app::ScannerTab tab;
  tab.resize(1366, 600);
  tab.show();
  tab.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
  const json list = json::array({gainer("AAA_USDT", 120), gainer("BBB_USDT", 110)});
  tab.update(list, {}, 80, 0.1);
  auto named = [&](const QString& name) -> QPushButton* {
    for (auto* b : tab.table->findChildren<QPushButton*>())
      if (a11y_name(b) == name && b->isVisible()) return b;
    return nullptr;
  };
  QPushButton* open_b = named("Open trade BBB_USDT");
  ASSERT_TRUE(open_b);
  ASSERT_TRUE(named(QString::fromStdString(i18n::t("scanner.blacklist_tooltip", {{"sym", "AAA_USDT"}}))));
  EXPECT_TRUE(QString::fromStdString(i18n::t("scanner.blacklist_tooltip", {{"sym", "AAA_USDT"}})).contains("AAA_USDT"));

  // The next scan rebuilds the rows: the focus goes to the new button of the same coin.
  open_b->setFocus(Qt::TabFocusReason);
  json moved = list;
  moved[0]["gain"] = 90;
  moved[1]["gain"] = 130;
  std::swap(moved[0], moved[1]);
  tab.update(moved, {}, 80, 0.1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QWidget* f = QApplication::focusWidget();
  ASSERT_TRUE(f);
  EXPECT_EQ(a11y_name(f), "Open trade BBB_USDT");
  EXPECT_TRUE(f->isVisible());

  // The coin left the list: the focus stays in the table on the first row's button.
  tab.update(json::array({gainer("CCC_USDT", 150)}), {}, 80, 0.1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  f = QApplication::focusWidget();
  ASSERT_TRUE(f);
  EXPECT_EQ(a11y_name(f), "Open trade CCC_USDT");
}

// A row button that gets the focus below the table's visible rows brings its row into view.
TEST_F(KeyboardAccess, TheScannerTableScrollsToAFocusedRowButton) {
  auto w = active_window();
  w->tabs->setCurrentWidget(w->tab_scanner);
  w->tab_scanner->_max_rows = 40;
  json list = json::array();
  for (int i = 0; i < 30; ++i) list.push_back(gainer("C" + std::to_string(10 + i) + "_USDT", 150 - i));
  w->tab_scanner->update(list, {}, 80, 0.1);
  QCoreApplication::processEvents();
  QTableWidget* table = w->tab_scanner->table;
  ASSERT_EQ(table->rowCount(), 30);
  ASSERT_GT(table->verticalScrollBar()->maximum(), 0) << "the rows must not all fit";
  auto* last = table->cellWidget(29, 5)->findChild<QPushButton*>("open_trade_btn");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->visibleRegion().isEmpty());
  last->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(last->hasFocus());
  QCoreApplication::processEvents();
  EXPECT_GT(table->verticalScrollBar()->value(), 0);
  EXPECT_FALSE(last->visibleRegion().isEmpty());
  EXPECT_TRUE(ring_encloses(w.get(), last));
}

// The ring of a focused control that the page has scrolled half away is cut at the page's
// edge: it never lies over the tab bar or the top bar above the page.
TEST_F(KeyboardAccess, TheRingStaysInsideThePageWhenItsControlIsScrolledHalfAway) {
  auto w = active_window();
  w->resize(1366, 768);
  w->tabs->setCurrentWidget(w->tab_settings);
  QCoreApplication::processEvents();
  QWidget* field = w->tab_settings->leverage;
  field->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(field->hasFocus());
  QScrollArea* page = w->tab_settings->scroll;
  const int top = field->mapTo(page->widget(), QPoint(0, 0)).y();
  page->verticalScrollBar()->setValue(top + field->height() / 2);
  ASSERT_EQ(page->verticalScrollBar()->value(), top + field->height() / 2) << "the page cannot scroll that far";
  const QRect viewport(page->viewport()->mapTo(w.get(), QPoint(0, 0)), page->viewport()->size());
  QTRY_VERIFY(ring_in(w.get()) && ring_in(w.get())->geometry().bottom() < viewport.top() + field->height());
  QWidget* ring = ring_in(w.get());
  const QRegion drawn = (ring->mask().isEmpty() ? QRegion(ring->rect()) : ring->mask()).translated(ring->pos());
  EXPECT_FALSE(drawn.isEmpty());
  EXPECT_TRUE(drawn.subtracted(viewport).isEmpty()) << "the ring reaches out of the page";
}

TEST_F(KeyboardAccess, DisabledButtonsLookDisabled) {
  auto w = active_window();
  w->tab_dashboard->update_positions(json::array({position("AAA_USDT", 10)}), json::object());
  w->tab_scanner->update(json::array({gainer("AAA_USDT", 120)}), {}, 80, 0.1);
  auto* close_b = qobject_cast<QPushButton*>(w->tab_dashboard->pos_table->cellWidget(0, 12));
  auto* open_b = w->tab_scanner->table->cellWidget(0, 5)->findChild<QPushButton*>("open_trade_btn");
  ASSERT_TRUE(close_b && open_b);
  QWidget* buttons[] = {w->btn_force_close, close_b, open_b};
  std::vector<QImage> enabled;
  for (QWidget* b : buttons) enabled.push_back(b->grab().toImage());
  // A trade action runs: these buttons are off and must look it.
  w->_set_actions_busy(true);
  for (std::size_t i = 0; i < std::size(buttons); ++i) {
    ASSERT_FALSE(buttons[i]->isEnabled());
    EXPECT_NE(buttons[i]->grab().toImage(), enabled[i]) << buttons[i]->objectName().toStdString() << " " << i;
  }
  w->_set_actions_busy(false);
  for (std::size_t i = 0; i < std::size(buttons); ++i) EXPECT_EQ(buttons[i]->grab().toImage(), enabled[i]) << i;
}

// The controls of `page` that Tab stops on, in the order of the focus chain.
QList<QWidget*> tab_stops(QWidget* page) {
  QList<QWidget*> out;
  QWidget* w = page;
  do {
    w = w->nextInFocusChain();
    if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisibleTo(page) &&
        w->isEnabled() && !w->focusProxy() && !out.contains(w))
      out << w;
  } while (w != page);
  return out;
}

QString label_of(QWidget* w) {
  return QString("%1 '%2'").arg(w->metaObject()->className(), a11y_name(w));
}

// From the first control of a page Tab reaches its last one, each once, in view and ringed
// (the ring never over the top bar), and the next Tab leaves the page; Shift+Tab the same way
// back. The tables of figures are one stop each: Tab and Ctrl+Tab leave them.
TEST_F(KeyboardAccess, TabWalksTheStatisticsAndInsightPagesThroughAndOut) {
  auto w = active_window();
  w->resize(1366, 768);
  QWidget* bar = w->findChild<QWidget*>("topbar");
  ASSERT_TRUE(bar);
  struct Case {
    QWidget* page;
    QList<QTableWidget*> tables;
  };
  const Case cases[] = {
      {w->tab_stats, {w->tab_stats->table}},
      {w->tab_simulator, {w->tab_simulator->findChildren<QTableWidget*>()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page->metaObject()->className());
    w->tabs->setCurrentWidget(c.page);
    QCoreApplication::processEvents();
    const QList<QWidget*> stops = tab_stops(c.page);
    ASSERT_GE(stops.size(), 2);
    for (QTableWidget* t : c.tables) EXPECT_TRUE(stops.contains(t)) << a11y_name(t).toStdString();

    for (const bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
      QWidget* from = forward ? stops.first() : stops.last();
      from->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      QList<QWidget*> walked;
      for (int n = 0; n < 3 * stops.size() + 10; ++n) {
        QWidget* f = QApplication::focusWidget();
        ASSERT_TRUE(f);
        if (!c.page->isAncestorOf(f)) break;
        ASSERT_FALSE(walked.contains(f)) << "came back to " << label_of(f).toStdString();
        walked << f;
        // In view, and its ring is not drawn over the top bar.
        EXPECT_FALSE(f->visibleRegion().isEmpty()) << label_of(f).toStdString();
        if (QWidget* ring = ring_in(w.get())) {
          const QRegion drawn = (ring->mask().isEmpty() ? QRegion(ring->rect()) : ring->mask()).translated(ring->pos());
          EXPECT_TRUE(drawn.intersected(QRect(bar->mapTo(w.get(), QPoint(0, 0)), bar->size())).isEmpty())
              << label_of(f).toStdString();
        }
        QTest::keyClick(f, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
      }
      ASSERT_FALSE(walked.isEmpty());
      EXPECT_FALSE(c.page->isAncestorOf(QApplication::focusWidget())) << "the focus never left the page";
      EXPECT_EQ(walked.last(), forward ? stops.last() : stops.first()) << label_of(walked.last()).toStdString();
      for (QWidget* stop : stops) EXPECT_TRUE(walked.contains(stop)) << label_of(stop).toStdString();
    }
    // Ctrl+Tab in a table of figures goes to the next tab.
    for (QTableWidget* t : c.tables) {
      w->tabs->setCurrentWidget(c.page);
      t->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(t->hasFocus());
      QTest::keyClick(t, Qt::Key_Tab, Qt::ControlModifier);
      EXPECT_NE(w->tabs->currentWidget(), c.page) << a11y_name(t).toStdString();
    }
  }
}

}  // namespace
}  // namespace window_test
