// The dashboard, the scanner tab and the full log view on the offscreen platform, and the
// window's scan-update handler that feeds them.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "bot/exchange/contract_cache.h"
#include "app/tabs/dashboard_tab.h"
#include "app/tabs/log_tab.h"
#include "app/tabs/scanner_tab.h"
#include "bot/core/engine.h"
#include "bot/exchange/blacklist.h"
#include "common/isotime.h"
#include "window_support.h"

namespace window_test {
namespace {

using common::json;

// Symbol and size vary and the other figures are fixed, so two records for one symbol differ at
// most in holdVol. A test that needs another price overwrites the field afterwards.
json position(const std::string& sym, double vol) {
  return {{"symbol", sym},        {"holdVol", vol},       {"im", 1.0},       {"openAvgPrice", 0.5},
          {"currentPrice", 0.45}, {"unRealizedPnl", 0.1}, {"realised", 0.0}, {"liquidatePrice", 0}};
}

// The status arrives as finished text and the colour is the same for every entry, so a card
// rebuild in the sidebar test can be put down to the symbol or the status.
json entry(const std::string& sym, double gain, const std::string& status) {
  return {{"symbol", sym}, {"gain", gain}, {"price", 1.0}, {"status", status}, {"sc", "#f0b90b"}};
}

// Raw scan record, before a status has been decided. The default funding of 0.0 comes back as the
// fourth value of the force callback.
json gainer(const std::string& sym, double gain, double funding = 0.0) {
  return {{"symbol", sym}, {"gain", gain}, {"price", 1.0}, {"funding_rate", funding}};
}

// Column 12 holds the action button. The cast gives null when the cell has no widget or one of
// another kind, so a caller that clicks without checking relies on the row being there.
QPushButton* close_button(app::DashboardTab& d, int row) {
  return qobject_cast<QPushButton*>(d.pos_table->cellWidget(row, 12));
}

// The last layout item is the stretch, which has no widget, so the loop stops one short of the
// count. With just the stretch left the count is 1 and the result is empty.
std::vector<QWidget*> sidebar_cards(app::DashboardTab& d) {
  std::vector<QWidget*> out;
  for (int i = 0; i < d.scan_layout->count() - 1; ++i) out.push_back(d.scan_layout->itemAt(i)->widget());
  return out;
}

// Texts of a sidebar card's labels: pair, gain, badge.
QStringList card_texts(QWidget* card) {
  QStringList out;
  // Callers pick labels by index, with the badge at 2, so the order in which a card's labels are
  // created matters to these tests.
  for (QLabel* l : card->findChildren<QLabel*>()) out << l->text();
  return out;
}

// Hosts the dashboard tab on its own, without the main window. It takes the fixture's clock, so
// tests can set the time that log lines and profit periods are based on.
class DashboardViews : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    dash = std::make_unique<app::DashboardTab>();
    dash->set_clock(clock);
    // The toast test derives its expected position from this width.
    dash->resize(1400, 900);
    // isVisible() is false for any child of a window that was not shown, so the visibility checks
    // below depend on this call.
    dash->show();
  }
  void TearDown() override {
    // The tab goes before the base fixture is torn down, in the reverse order of SetUp.
    dash.reset();
    WindowFixture::TearDown();
  }
  std::unique_ptr<app::DashboardTab> dash;
};

TEST_F(DashboardViews, CloseButtonsKeepTheirIdentityWhileTheSymbolsStay) {
  std::vector<std::pair<std::string, double>> closes;
  // Before a callback is registered a click goes nowhere.
  dash->update_positions(json::array({position("A_USDT", 10)}), json::object());
  close_button(*dash, 0)->click();
  dash->set_close_callback([&](const std::string& s, double v) { closes.emplace_back(s, v); });

  // B's trade record says 25 while its position says 20, so the click below can tell which of the
  // two the button reports. A has no record and falls back to holdVol.
  const json state = {{"trades", {{"B_USDT", {{"total_vol", 25.0}, {"dca_count", 1}}}}}};
  dash->update_positions(json::array({position("A_USDT", 10), position("B_USDT", 20)}), state);
  // A QPointer turns null when its object is destroyed, which lets the test tell a reused button
  // from a new one without touching freed memory.
  QPointer<QPushButton> a = close_button(*dash, 0), b = close_button(*dash, 1);
  ASSERT_TRUE(a && b);
  // Column 2 keeps its text in the next update, so comparing item pointers shows whether unchanged
  // cells are left alone.
  QTableWidgetItem* entry_item = dash->pos_table->item(0, 2);

  // Same symbols, same order: a DCA step changed only volumes and prices.
  json moved = json::array({position("A_USDT", 30), position("B_USDT", 20)});
  // 0.44 has to appear as "$0.4400", which proves that the kept row is still refreshed.
  moved[0]["currentPrice"] = 0.44;
  dash->update_positions(moved, state);
  EXPECT_EQ(close_button(*dash, 0), a.data());
  EXPECT_EQ(close_button(*dash, 1), b.data());
  EXPECT_EQ(dash->pos_table->item(0, 2), entry_item);  // uncoloured cell with the same text kept
  EXPECT_EQ(dash->pos_table->item(0, 4)->text(), "$0.4400");
  a->click();
  b->click();
  // Each button passes the size shown at the click, not the one it was made with; the trade
  // record's volume wins over holdVol.
  EXPECT_EQ(closes, (std::vector<std::pair<std::string, double>>{{"A_USDT", 30.0}, {"B_USDT", 25.0}}));

  // A closed position in the middle, then a new order: every button is made again.
  dash->update_positions(json::array({position("B_USDT", 20)}), state);
  // Widgets given to deleteLater live until their DeferredDelete event is handled. Without this
  // flush the two pointers could still be set although the buttons were replaced.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  ASSERT_EQ(dash->pos_table->rowCount(), 1);
  closes.clear();
  close_button(*dash, 0)->click();
  EXPECT_EQ(closes, (std::vector<std::pair<std::string, double>>{{"B_USDT", 25.0}}));

  // An empty list removes the rows; the next update has to build a button again from nothing.
  dash->update_positions(json::array(), state);
  EXPECT_EQ(dash->pos_table->rowCount(), 0);
  dash->update_positions(json::array({position("C_USDT", 5)}), json::object());
  ASSERT_TRUE(close_button(*dash, 0));
  EXPECT_EQ(dash->pos_table->item(0, 1)->foreground().color().name(), "#ff3b5c");
  EXPECT_TRUE(dash->pos_table->updatesEnabled());

  // A row that cannot be read reaches the caller; painting is on again all the same.
  json broken = json::array({position("C_USDT", 5)});
  // Text where a number is expected makes the row unreadable. The update must switch painting back
  // on while the exception passes through, or the table would stay frozen.
  broken[0]["currentPrice"] = "n/a";
  EXPECT_THROW(dash->update_positions(broken, json::object()), std::runtime_error);
  EXPECT_TRUE(dash->pos_table->updatesEnabled());
}

TEST_F(DashboardViews, SidebarRewritesOnlyTheGainWhileCoinsAndStatusesStay) {
  dash->update_scanner_sidebar(json::array());
  // The key is set even for an empty list, which keeps "an empty scan was shown" apart from
  // "nothing was shown yet".
  ASSERT_TRUE(dash->_last_scan_key.has_value());
  EXPECT_TRUE(sidebar_cards(*dash).empty());

  json list = json::array();
  // Gains run from 100 to 113 over 14 coins, two more than the sidebar has cards for.
  for (int i = 0; i < 14; ++i) list.push_back(entry("C" + std::to_string(i) + "_USDT", 100 + i, "🔥 Candidate"));
  dash->update_scanner_sidebar(list);
  auto cards = sidebar_cards(*dash);
  ASSERT_EQ(cards.size(), 12u);
  EXPECT_EQ(card_texts(cards[0]), (QStringList{"C0/USDT", "+100.0%", QString::fromUtf8("🔥 Candidate")}));
  // Guarded pointers serve both halves of the test: they must match the cards after a gain change
  // and be null after a status change.
  std::vector<QPointer<QWidget>> kept(cards.begin(), cards.end());

  // New gains, new prices, a changed 13th entry: the same cards, new gain texts only.
  for (auto& e : list) {
    e["gain"] = e["gain"].get<double>() + 0.55;
    e["price"] = 9.0;
  }
  // Index 12 is the first entry beyond the twelve cards, so its status must not count as a change.
  list[12]["status"] = "🚫 API lock";
  dash->update_scanner_sidebar(list);
  cards = sidebar_cards(*dash);
  ASSERT_EQ(cards.size(), 12u);
  for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(cards[i], kept[i].data()) << i;
  // C3 went from 103.0 to 103.55. The nearest double lies just below that value, so one decimal
  // gives 103.5 and not 103.6.
  EXPECT_EQ(card_texts(cards[3]), (QStringList{"C3/USDT", "+103.5%", QString::fromUtf8("🔥 Candidate")}));

  // One coin changes its status: every card is built again.
  list[2]["status"] = "👁 Volgen";
  // A single changed status among the shown coins is enough to discard the twelve cards, not just
  // the card at index 2.
  dash->update_scanner_sidebar(list);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (auto& k : kept) EXPECT_FALSE(k);
  cards = sidebar_cards(*dash);
  ASSERT_EQ(cards.size(), 12u);
  EXPECT_EQ(card_texts(cards[2])[2], QString::fromUtf8("👁 Volgen"));

  dash->update_scanner_sidebar(json::array());
  EXPECT_TRUE(sidebar_cards(*dash).empty());
  EXPECT_EQ(dash->scan_layout->count(), 1);  // the stretch stays
}

TEST_F(DashboardViews, LiveLogStaysBetweenSixtyAndSixtyFiveLines) {
  // A block is one paragraph, however many screen lines it wraps to, so the limit is counted in
  // messages and not in visible lines.
  auto blocks = [&] { return dash->lbl_log->document()->blockCount(); };
  for (int i = 1; i <= 65; ++i) dash->add_log_line(QString("line %1").arg(i));
  EXPECT_EQ(blocks(), 65);
  dash->add_log_line("line 66");
  EXPECT_EQ(blocks(), 60);
  EXPECT_TRUE(dash->lbl_log->document()->firstBlock().text().endsWith("line 7"));
  int lo = 60, hi = 60;
  for (int i = 67; i <= 300; ++i) {
    dash->add_log_line(QString("line %1 with some more words so that the view has to wrap it at least once, maybe "
                               "twice, when the pane is narrow")
                           .arg(i));
    lo = std::min(lo, blocks());
    hi = std::max(hi, blocks());
  }
  EXPECT_EQ(lo, 60);
  EXPECT_EQ(hi, 65);

  // A message is text, never markup; the time comes from the window's clock.
  clock->set(*common::parse_iso_local("2025-01-01T08:09:10"));
  dash->add_log_line("<b>bold?</b> &amp;", "#00ff9f");
  const QString last = dash->lbl_log->document()->lastBlock().text();
  // A no-break space separates time and message, and the tags and the entity stay as typed. An
  // ordinary space in the expected text would fail the comparison.
  EXPECT_EQ(last, QString::fromUtf8("08:09:10\u00a0<b>bold?</b> &amp;"));
}

TEST_F(DashboardViews, ToastShowsAtTheTopRightAndHidesAfterTheLatestCall) {
  // Shortened so the test can outlast it; the two waits of 100 ms are each below it and together
  // above it.
  dash->toast_ms = 150;
  dash->show_toast("first", "body one");
  ASSERT_TRUE(dash->_toast->isVisible());
  // The toast is 300 wide with a margin of 16, so at width 1400 its left edge is at 1084.
  EXPECT_EQ(dash->_toast->pos(), QPoint(dash->width() - 300 - 16, 8));
  EXPECT_TRUE(dash->_toast->styleSheet().contains("#00ff9f"));
  QTest::qWait(100);
  dash->show_toast("second", "<i>body</i>", "#ff3b5c");
  EXPECT_EQ(dash->_toast_title->text(), "second");
  EXPECT_EQ(dash->_toast_body->textFormat(), Qt::PlainText);
  EXPECT_TRUE(dash->_toast->styleSheet().contains("#ff3b5c"));
  QTest::qWait(100);  // 200 ms after the first call, 100 after the second
  // Had the first call's 150 ms still counted, the toast would be gone by now, so the second call
  // must have restarted the wait.
  EXPECT_TRUE(dash->_toast->isVisible());
  // Resizing while the toast is visible moves it along with the right edge, here to x = 684.
  dash->resize(1000, 800);
  EXPECT_EQ(dash->_toast->pos(), QPoint(1000 - 300 - 16, 8));
  QTRY_VERIFY_WITH_TIMEOUT(!dash->_toast->isVisible(), 1000);
  dash->resize(1200, 800);
  EXPECT_EQ(dash->_toast->pos(), QPoint(1000 - 300 - 16, 8));  // a hidden toast is not moved
}

TEST_F(DashboardViews, KpiCardsAndPnlPeriods) {
  // Seventeen captions exist although the row shows five cards. The other cards are still created
  // and updated, which is why hidden ones can be read below.
  EXPECT_EQ(dash->_kpi_hdrs.size(), 17u);
  ASSERT_EQ(dash->kpi_row->count(), 5);
  // The array order is the expected order from left to right.
  QWidget* bar[] = {dash->kpi_balance, dash->kpi_wallet, dash->kpi_unreal, dash->kpi_trades, dash->kpi_today};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dash->kpi_row->itemAt(i)->widget(), bar[i]);
    EXPECT_TRUE(bar[i]->isVisible());
  }
  for (QWidget* hidden : {dash->kpi_equity, dash->kpi_week, dash->kpi_t_overall}) EXPECT_FALSE(hidden->isVisible());
  // Label order within a card matters: index 0 is the caption, index 1 the value, which is then
  // looked up by its own object name.
  auto value = [](QWidget* card) { return card->findChild<QLabel*>(card->findChildren<QLabel*>()[1]->objectName()); };
  EXPECT_EQ(value(dash->kpi_trades)->text(), "0 / 10");
  // Screen readers read the value with its caption.
  EXPECT_EQ(value(dash->kpi_trades)->accessibleName(), tq("dash.kpi.open_trades") + ": 0 / 10");

  dash->_upd(dash->kpi_trades, "3 / 10", "#1e80ff");
  // Without a colour the value returns to the default #eaecef instead of keeping the blue of the
  // call before; the style check below relies on this.
  dash->_upd(dash->kpi_trades, "4 / 10");
  EXPECT_EQ(value(dash->kpi_trades)->text(), "4 / 10");
  EXPECT_EQ(value(dash->kpi_trades)->accessibleName(), tq("dash.kpi.open_trades") + ": 4 / 10");
  dash->_upd(dash->kpi_balance, "$1000.00");
  EXPECT_EQ(value(dash->kpi_balance)->accessibleName(), tq("dash.kpi.free_margin") + ": $1000.00");
  EXPECT_TRUE(value(dash->kpi_trades)->styleSheet().startsWith("color:#eaecef;"));
  EXPECT_EQ(dash->kpi_trades->findChildren<QLabel*>()[0]->text(), tq("dash.kpi.open_trades"));
  // A widget that is not a card has no value label inside, and the update must leave it alone.
  QLabel plain("untouched");
  dash->_upd(&plain, "x");
  EXPECT_EQ(plain.text(), "untouched");

  // Wednesday 1 January: the week began in December.
  clock->set(*common::parse_iso_local("2025-01-01T12:00:00"));
  // The week starts on Monday 30 December, so it adds 1.5 - 2.0 + 0.25 = -0.25. Month and year
  // start on 1 January and hold 0.25. The overall figure is the second argument, not a sum of the
  // days.
  dash->update_pnl({{"2024-12-30", 1.5}, {"2024-12-31", -2.0}, {"2025-01-01", 0.25}}, 12.3456);
  EXPECT_EQ(value(dash->kpi_today)->text(), "+0.2500");
  EXPECT_EQ(value(dash->kpi_week)->text(), "-0.2500");
  EXPECT_TRUE(value(dash->kpi_week)->styleSheet().startsWith("color:#ff3b5c;"));
  EXPECT_EQ(value(dash->kpi_month)->text(), "+0.2500");
  EXPECT_EQ(value(dash->kpi_year)->text(), "+0.2500");
  EXPECT_EQ(value(dash->kpi_overall)->text(), "+12.3456");
  // Days without an entry count as zero. Zero carries a plus sign but takes the neutral colour,
  // not the one for a gain or a loss.
  dash->update_pnl(json::object(), 0.0);
  EXPECT_EQ(value(dash->kpi_today)->text(), "+0.0000");
  EXPECT_TRUE(value(dash->kpi_today)->styleSheet().startsWith("color:#eaecef;"));
}

TEST_F(DashboardViews, RecentTradesAndRetranslation) {
  json closed = json::array();
  for (int i = 0; i < 12; ++i)
    closed.push_back({{"symbol", "S" + std::to_string(i)},
                      {"closed_at", "2025-01-01T10:" + std::to_string(10 + i) + ":00"},
                      {"pnl", 1.0},
                      {"source", "demo"}});
  // The twelve records are in ascending time, from 10:10 to 10:21. The table keeps the ten latest
  // with the newest on top, so S11 is in row 0 and S0 and S1 are left out.
  dash->update_recent_trades({{"trades", closed}});
  ASSERT_EQ(dash->recent_table->rowCount(), 10);
  EXPECT_EQ(dash->recent_table->item(0, 0)->text(), "S11");
  EXPECT_EQ(dash->recent_table->item(0, 1)->text(), "2025-01-01 10:21");
  EXPECT_EQ(dash->recent_table->rowHeight(0), 28);
  // An object without a trades list is read as no trades and clears the table.
  dash->update_recent_trades(json::object());
  EXPECT_EQ(dash->recent_table->rowCount(), 0);

  dash->_upd(dash->kpi_balance, "$5.00", "#f0b90b");
  i18n::set_language("nl");
  dash->retranslate();
  // Index 16 is the last of the 17 captions, so a loop that ends early would show here.
  EXPECT_EQ(dash->_kpi_hdrs[16].first->text(), tq("dash.kpi.trades_overall"));
  EXPECT_EQ(dash->_hdr_rec->text(), tq("dash.recent_closed_trades"));
  EXPECT_EQ(dash->pos_table->horizontalHeaderItem(12)->text(), tq("dash.col.action"));
  EXPECT_EQ(dash->recent_table->horizontalHeaderItem(3)->text(), tq("dash.rcol.source"));
  // Guards the comparisons above: if the lookup gave back the bare key, both sides could match
  // without any translation.
  EXPECT_NE(tq("dash.col.action"), QString("dash.col.action"));
  EXPECT_EQ(dash->kpi_balance->findChildren<QLabel*>()[1]->text(), "$5.00");  // values wait for their refresh
  // The language is set outside the tab, so it has to be put back or later tests would run in
  // Dutch.
  i18n::set_language("en");
}

TEST_F(DashboardViews, SafeBannerShowsWhileActiveAndBlinksOnlyWhenSeen) {
  // The blink step is called directly, so the phase checks do not depend on the timer's rhythm.
  dash->_safe_blink();
  EXPECT_FALSE(dash->_safe_blink_on);  // hidden: no phase change
  EXPECT_EQ(dash->_safe_blink_timer->interval(), 600);
  EXPECT_TRUE(dash->_safe_blink_timer->isActive());

  json evs = json::array();
  // The seconds are not padded, so the sixth event reads "10:00:6". Of 45 events the banner keeps
  // the last 40, which makes that one the first.
  for (int i = 1; i <= 45; ++i) evs.push_back({{"ts", "10:00:" + std::to_string(i)}, {"kind", "disabled"}});
  dash->update_safe_banner({{"active", true}, {"level", 2}, {"act_pct", 30.0}, {"deact_pct", 45.0}}, evs);
  EXPECT_TRUE(dash->safe_banner->isVisible());
  EXPECT_EQ(dash->safe_banner_title->text(), tq("dash.safe.title").replace("{level}", "2"));
  EXPECT_EQ(dash->safe_banner_log->document()->blockCount(), 40);
  EXPECT_TRUE(dash->safe_banner_log->document()->firstBlock().text().startsWith("[10:00:6] "));
  // Two steps show both background colours, the lighter one first since the phase started as off.
  dash->_safe_blink();
  EXPECT_TRUE(dash->safe_banner->styleSheet().contains("#c0182b"));
  dash->_safe_blink();
  EXPECT_TRUE(dash->safe_banner->styleSheet().contains("#7b0000"));

  const QString title = dash->safe_banner_title->text();
  // The level differs from the one shown, so an unchanged title proves that an inactive update
  // does not rewrite it.
  dash->update_safe_banner({{"active", false}, {"level", 1}}, json::array());
  EXPECT_FALSE(dash->safe_banner->isVisible());
  EXPECT_EQ(dash->safe_banner_title->text(), title);  // kept while hidden
  const bool phase = dash->_safe_blink_on;
  dash->_safe_blink();
  EXPECT_EQ(dash->_safe_blink_on, phase);
}

// ---- scanner tab ----

class ScannerView : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    tab = std::make_unique<app::ScannerTab>();
    // Message boxes go through the asker, so a test can answer and record them instead of blocking
    // on a modal dialog.
    tab->set_asker(asker);
  }
  void TearDown() override {
    tab.reset();
    WindowFixture::TearDown();
  }
  // Index 0 opens a trade and index 1 puts the symbol on the blacklist. Null means that the row
  // has no buttons or no button at that index, which is how an open trade looks.
  QPushButton* button(int row, int which) {
    QWidget* cell = tab->table->cellWidget(row, 5);
    if (!cell) return nullptr;
    auto buttons = cell->findChildren<QPushButton*>();
    return which < buttons.size() ? buttons[which] : nullptr;
  }
  std::unique_ptr<app::ScannerTab> tab;
};

TEST_F(ScannerView, RowsFollowTheRowLimitAndOpenTradesLoseTheirButtons) {
  json ten = json::array();
  for (int i = 0; i < 10; ++i) ten.push_back(gainer("C" + std::to_string(i) + "_USDT", 100 - i));
  // The limit is below the ten gainers, so the update has to cut the list at five rows.
  tab->_max_rows = 5;
  tab->update(ten, {"C1_USDT"}, 80.0, 0.1, {}, {"C1_USDT"});
  ASSERT_EQ(tab->table->rowCount(), 5);
  EXPECT_EQ(tab->table->item(4, 0)->text(), "5");
  EXPECT_EQ(tab->table->item(0, 1)->text(), "C0/USDT");
  EXPECT_EQ(tab->table->item(1, 4)->text(), tq("scanner.status.open"));
  EXPECT_EQ(tab->table->cellWidget(1, 5), nullptr);
  ASSERT_TRUE(button(0, 1));
  EXPECT_EQ(button(0, 1)->accessibleName(), button(0, 1)->toolTip());

  std::vector<std::tuple<std::string, double, double, double>> forced;
  button(0, 0)->click();  // no callback yet: nothing
  tab->force_callback = [&](const std::string& s, double g, double p, double f) { forced.emplace_back(s, g, p, f); };
  button(2, 0)->click();
  // C2's gain is 100 - 2 = 98; price and funding are the defaults of the record helper. The
  // earlier click on row 0 left no trace.
  EXPECT_EQ(forced, (std::vector<std::tuple<std::string, double, double, double>>{{"C2_USDT", 98.0, 1.0, 0.0}}));

  // The trade closed: its row gets its buttons back. Fewer gainers leave no old rows.
  tab->_max_rows = 10;
  tab->update(json::array({ten[0], ten[1], ten[2]}), {}, 80.0, 0.1);
  EXPECT_EQ(tab->table->rowCount(), 3);
  EXPECT_TRUE(button(1, 0));

  // A record without a price ends the update at its row; earlier rows are written.
  json broken = json::array({gainer("X_USDT", 1), {{"symbol", "Y_USDT"}, {"gain", 1}, {"funding_rate", 0}}});
  // Y_USDT has no price. The exception reaches the caller, and the row written before it stays.
  EXPECT_THROW(tab->update(broken, {}, 80.0, 0.1), std::runtime_error);
  EXPECT_EQ(tab->table->item(0, 1)->text(), "X/USDT");
  tab->update(json::array(), {}, 80.0, 0.1);
  EXPECT_EQ(tab->table->rowCount(), 0);
}

TEST_F(ScannerView, BlacklistButtonWritesThroughTheEngine) {
  tab->update(json::array({gainer("PEPE_USDT", 100)}), {}, 80.0, 0.1);
  const auto file = bot::E().BLACKLIST_FILE;

  // Answering No must leave the disk untouched, not even creating an empty list.
  asker->on_box = [](QMessageBox&) { return int(QMessageBox::No); };
  button(0, 1)->click();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(asker->box_titles.size(), 1u);  // the question only

  // The question gets Yes and any other box Ok, so one handler serves both the confirmation and
  // the message that follows it.
  asker->on_box = [](QMessageBox& b) {
    return b.icon() == QMessageBox::Question ? int(QMessageBox::Yes) : int(QMessageBox::Ok);
  };
  button(0, 1)->click();
  EXPECT_EQ(bot::load_blacklist(), (std::set<std::string>{"PEPE_USDT"}));
  // One box from the declined click, then a question and a result from this one.
  ASSERT_EQ(asker->box_titles.size(), 3u);
  EXPECT_EQ(asker->box_titles[2], tq("scanner.blacklist_title"));
  EXPECT_TRUE(asker->box_texts[2].contains("PEPE_USDT"));

  // A damaged file is not replaced; the user is told.
  std::ofstream(file, std::ios::trunc) << "{\"symbols\": [";
  button(0, 1)->click();
  // Again a question and a result, now at indexes 3 and 4. The result must be the error, since the
  // damaged file could not be extended.
  ASSERT_EQ(asker->box_titles.size(), 5u);
  EXPECT_EQ(asker->box_titles[4], tq("common.error"));
  std::ifstream in(file);
  // The exact content is compared because a rewrite with a fresh, valid list would lose what the
  // user could still recover.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"symbols\": [");
}

// ---- full log view ----

TEST_F(DashboardViews, FullLogKeepsTheNewestHundredLines) {
  app::LogTab log;
  log.set_clock(clock);
  // One line more than the limit, so L1 is dropped and L2 leads. The open tag in each line must
  // survive as plain text.
  for (int i = 1; i <= 101; ++i) log.append(QString("[L%1] CLOSED <b>").arg(i));
  QTextDocument* doc = log.log_view->document();
  EXPECT_EQ(doc->blockCount(), 100);
  EXPECT_TRUE(doc->firstBlock().text().endsWith("[L2] CLOSED <b>")) << doc->firstBlock().text().toStdString();
  EXPECT_TRUE(doc->lastBlock().text().endsWith("[L101] CLOSED <b>"));
  log.btn_clear->click();
  log.append("after");
  // An empty document still has one block, so the first line after clearing must fill that block
  // instead of adding a second.
  EXPECT_EQ(doc->blockCount(), 1);
  EXPECT_TRUE(doc->firstBlock().text().endsWith("] after"));
}

// ---- the window's scan-update handler ----

class ScanHandler : public WindowFixture {};

TEST_F(ScanHandler, FeedsScannerAndSidebarAndRestartsTheCountdown) {
  // Atomic because the facts are fetched on another thread while the test reads the count.
  std::atomic<int> fetches{0};
  services.contract_info = [&](const std::string& s) {
    ++fetches;
    return s == "LOCK_USDT" ? json{{"api_allowed", false}} : json{{"api_allowed", true}};
  };
  // With an empty cache the first scan has no facts to decide from and must ask for them.
  services.cached_contract_info = [](const std::string&) -> std::optional<json> { return std::nullopt; };
  auto w = make_window();
  bot::E().SCAN_INTERVAL = 45;
  // One less than the number of gainers, so CAND_USDT gets no scanner row.
  bot::E().MAX_SCANNER_COUNT = 3;
  trades = {{"OPEN_USDT", json::object()}};
  ASSERT_TRUE(load_state_now(*w));
  const double now = clock->epoch();
  // Blocked for a day from the test clock's now, so the block is still in force during both scans.
  bot::contract_cache().block("DAY_USDT", now + 86400);
  const json gainers = {gainer("OPEN_USDT", 200), gainer("DAY_USDT", 150), gainer("LOCK_USDT", 120),
                        gainer("CAND_USDT", 100)};

  w->_bot_start_time = now;  // the engine runs: a countdown to its next scan
  // Differs from the interval of 45, so the restart can be seen.
  w->_scan_cd = 3;
  w->_on_scan(gainers);
  EXPECT_EQ(w->_scan_cd, 45);
  EXPECT_EQ(w->tab_dashboard->lbl_scan_timer->text(), tq("dash.scan_in").replace("{sec}", "45"));
  EXPECT_EQ(w->tab_scanner->_max_rows, 3);
  ASSERT_EQ(w->tab_scanner->table->rowCount(), 3);
  EXPECT_EQ(w->tab_scanner->table->item(1, 4)->text(), tq("scanner.status.delisting"));
  // Facts not cached yet: watching for now, fetched off the window's thread.
  EXPECT_EQ(w->tab_scanner->table->item(2, 4)->text(), tq("scanner.status.candidate"));
  // The index is not checked, so the card must exist before this is called.
  auto badge = [&](int i) { return card_texts(sidebar_cards(*w->tab_dashboard)[static_cast<std::size_t>(i)])[2]; };
  EXPECT_EQ(badge(0), tq("dash.status.in_trade"));
  EXPECT_EQ(badge(1), tq("dash.status.delisting"));
  EXPECT_EQ(badge(2), tq("dash.status.candidate"));
  // The wait keeps the event loop turning, which the fetched facts need to arrive. The two are
  // LOCK_USDT and CAND_USDT, so a gainer beyond the row limit is looked up as well.
  QTRY_COMPARE_WITH_TIMEOUT(w->_scan_facts.size(), std::size_t(2), 2000);
  EXPECT_EQ(fetches.load(), 2);  // open and blocked symbols need no facts

  // The next scan decides from the fetched facts.
  w->_on_scan(gainers);
  EXPECT_EQ(w->tab_scanner->table->item(2, 4)->text(), tq("scanner.status.api_blocked"));
  EXPECT_EQ(badge(2), tq("dash.status.api_lock"));
  // Facts already held are used again, so a repeated scan costs no further requests.
  EXPECT_EQ(fetches.load(), 2);

  // A gainer without a symbol: nothing changes, the full log says why.
  QStringList log;
  QObject::connect(w->tab_log, &app::LogTab::appended, [&](const QString& s) { log << s; });
  w->_scan_cd = 7;
  // The first record is valid and the second has no symbol. Neither view may take NEW_USDT, so the
  // list has to be accepted or refused as a whole.
  w->_on_scan(json::array({gainer("NEW_USDT", 300), {{"gain", 1.0}}}));
  EXPECT_EQ(w->_scan_cd, 7);
  EXPECT_EQ(badge(0), tq("dash.status.in_trade"));
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith(QString::fromUtf8("⚠️  Scanner update fout: "))) << log[0].toStdString();
  EXPECT_TRUE(log[0].contains('\n'));

  // An empty scan is a valid result, unlike the broken one: it clears both views and restarts the
  // countdown.
  w->_on_scan(json::array());
  EXPECT_EQ(w->tab_scanner->table->rowCount(), 0);
  EXPECT_TRUE(sidebar_cards(*w->tab_dashboard).empty());
  EXPECT_EQ(w->_scan_cd, 45);

  // Put on the blacklist since the scan: both views say so, and no open is offered.
  bot::add_to_blacklist("CAND_USDT");
  w->_on_scan(json::array({gainer("CAND_USDT", 100)}));
  EXPECT_EQ(w->tab_scanner->table->item(0, 4)->text(), tq("scanner.status.blacklisted"));
  EXPECT_EQ(w->tab_scanner->table->cellWidget(0, 5), nullptr);
  EXPECT_EQ(badge(0), tq("dash.status.blacklisted"));
}

// ---- figures that follow the account at once ----

class TrueFigures : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // The position thread's reads fail, so only the rows a test hands in are shown.
    services.trade_ops = app::default_trade_ops();
    services.trade_ops.positions = []() -> std::vector<json> { throw std::runtime_error("no read here"); };
  }
};

// After a DCA step grew the position, the Close question names the size it has now.
TEST_F(TrueFigures, TheCloseQuestionNamesTheSizeAfterADcaStep) {
  auto w = make_window();
  w->_on_positions_loaded(json::array({position("A_USDT", 4)}));
  // The same symbol with size 6 instead of 4 leaves the button in place, which is the case where a
  // size stored at its creation would be stale.
  w->_on_positions_loaded(json::array({position("A_USDT", 6)}));
  // The spy exists before the click, so an action that ends at once is still counted.
  QSignalSpy done(w->_actions, &app::TradeActions::finished);
  close_button(*w->tab_dashboard, 0)->click();
  // wait() reacts to signals still to come, so the count is checked first for one that was already
  // sent.
  ASSERT_TRUE(done.count() > 0 || done.wait(5000));
  ASSERT_FALSE(asker->box_texts.empty());
  EXPECT_EQ(asker->box_texts.front(), tq("cp.confirm").replace("{s}", "A_USDT").replace("{vol}", "6.00"));
}

// An open or a close shows in the scanner and the sidebar at once, without waiting for a scan.
TEST_F(TrueFigures, ScannerBadgesFollowTheOpenPositions) {
  auto w = make_window();
  w->_on_scan(json::array({gainer("A_USDT", 150), gainer("B_USDT", 120)}));
  auto has_buttons = [&](int row) { return w->tab_scanner->table->cellWidget(row, 5) != nullptr; };
  auto badge = [&](int i) { return card_texts(sidebar_cards(*w->tab_dashboard)[static_cast<std::size_t>(i)])[2]; };
  ASSERT_TRUE(has_buttons(0));
  EXPECT_NE(badge(0), tq("dash.status.in_trade"));

  // Just the positions change here; the gainers of the last scan are kept and judged again.
  w->_on_positions_loaded(json::array({position("A_USDT", 4)}));
  EXPECT_FALSE(has_buttons(0));  // no "Open trade" on a symbol just opened
  EXPECT_EQ(badge(0), tq("dash.status.in_trade"));
  // B_USDT is not open, so the refresh must not take its buttons away.
  EXPECT_TRUE(has_buttons(1));

  w->_on_positions_loaded(json::array());
  EXPECT_TRUE(has_buttons(0));
  EXPECT_NE(badge(0), tq("dash.status.in_trade"));
}

// A symbol the latest scan found not tradeable is refused at the click, without asking the
// exchange or starting an action.
TEST_F(TrueFigures, AForcedOpenOfANotTradeableSymbolIsRefusedAtOnce) {
  // The cache answers at once, so the first scan already knows that LOCK_USDT is not tradeable.
  services.cached_contract_info = [](const std::string& s) -> std::optional<json> {
    return json{{"api_allowed", s != "LOCK_USDT"}};
  };
  auto w = make_window();
  w->_on_scan(json::array({gainer("LOCK_USDT", 150)}));
  QSignalSpy busy(w->_actions, &app::TradeActions::busy_changed);
  w->tab_scanner->_force_trade("LOCK_USDT", 150, 1.0, 0.0);
  // Exactly one box: the refusal comes instead of the usual question, not after it.
  ASSERT_EQ(asker->box_titles, (std::vector<QString>{tq("main.force_refused_title")}));
  EXPECT_EQ(asker->box_texts.front(), tq("main.force_untradeable").replace("{s}", "LOCK_USDT"));
  // The busy state never changed, so no action was started.
  EXPECT_EQ(busy.count(), 0);
}

// The status line's countdown ticks with the sidebar's; another message is not overwritten.
TEST_F(TrueFigures, StatusLineAndSidebarCountDownTogether) {
  auto w = make_window();
  bot::E().SCAN_INTERVAL = 30;
  w->_bot_start_time = clock->epoch();  // the engine runs
  // Three ticks take it through 19, 18 and 17.
  w->_scan_cd = 20;
  w->_on_stats(worker_stats());
  for (int i = 0; i < 3; ++i) {
    w->_tick_scan_cd();
    // Read after the tick, so both texts are compared with the value the tick left behind.
    const QString sec = QString::number(w->_scan_cd);
    EXPECT_EQ(w->tab_dashboard->lbl_scan_timer->text(), tq("dash.scan_in").replace("{sec}", sec));
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith("Next scan in " + sec + "s"))
        << w->statusBar()->currentMessage().toStdString();
  }
  // This message carries no countdown, so the tick must leave it standing.
  w->statusBar()->showMessage(tq("sb.bot_stopped"));
  w->_tick_scan_cd();
  EXPECT_EQ(w->statusBar()->currentMessage(), tq("sb.bot_stopped"));
}

// A statistics update that carries nothing (a failed snapshot) leaves every figure as it was.
TEST_F(TrueFigures, AnEmptyStatisticsUpdateKeepsTheLastFigures) {
  auto w = make_window();
  json stats = worker_stats(598.0);
  stats["open_count"] = 2;
  stats["positions"] = json::array({position("A_USDT", 4), position("B_USDT", 6)});
  w->_on_stats(stats);
  const QString trades_card = w->tab_dashboard->kpi_trades->findChildren<QLabel*>()[1]->text();
  ASSERT_EQ(trades_card, "2 / 10");
  // Missing fields must not be read as zeros, or the card would drop to "0 / 10" and the balance
  // to nothing.
  w->_on_stats(json::object());
  EXPECT_EQ(w->tab_dashboard->kpi_trades->findChildren<QLabel*>()[1]->text(), trades_card);
  EXPECT_EQ(w->_last_positions.size(), 2u);
  EXPECT_DOUBLE_EQ(w->_last_balance, 598.0);
}

// Open trades without a monitor are named on the dashboard until their monitors run.
TEST_F(TrueFigures, UnwatchedTradesAreShownUntilTheirMonitorsRun) {
  bool watching = false;
  // Captured by reference, so setting the flag later changes the answer without touching the
  // window again.
  services.monitor_alive = [&](const std::string&) { return watching; };
  trades = {{"A_USDT", {{"total_vol", 4}}}, {"B_USDT", {{"total_vol", 6}}}};
  auto w = make_window();
  ASSERT_TRUE(load_state_now(*w));
  // isHidden() reports whether the label itself was hidden, so the check also holds when its
  // window or tab is not on screen.
  EXPECT_FALSE(w->tab_dashboard->lbl_unmanaged->isHidden());
  EXPECT_EQ(w->tab_dashboard->lbl_unmanaged->text(), tq("dash.unmanaged").replace("{n}", "2"));
  watching = true;
  // The one-second tick looks at the monitors again, so the notice goes away without the state
  // being loaded a second time.
  w->_tick_scan_cd();
  EXPECT_TRUE(w->tab_dashboard->lbl_unmanaged->isHidden());
}

}  // namespace
}  // namespace window_test
