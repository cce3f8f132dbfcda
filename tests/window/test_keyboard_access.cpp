// The window by keyboard and over the accessibility bus: Tab reaches the row buttons by their
// names without walking the table cells, every focused control shows a ring, the flag opens
// its menu from the keyboard, and disabled buttons look disabled.
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/focus_ring.h"
#include "app/tabs/scanner_tab.h"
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

}  // namespace
}  // namespace window_test
