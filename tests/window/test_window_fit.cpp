// The window on the smallest common laptop screen (1366x768) and up: every top-bar text and
// every positions-table cell shown whole, in English and in a language with longer words.
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QGlyphRun>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include "appcore/constants.h"
#include "appcore/position_rows.h"
#include "appcore/settings_store.h"
#include "window_support.h"

namespace window_test {
namespace {

using common::json;

// A position with wide figures: a long symbol, four-digit prices, a loss in the thousands, a
// liquidation price, a deep DCA level and a reached tier.
json wide_position(const std::string& sym) {
  return {{"symbol", sym},           {"holdVol", 123456},         {"im", 1234.56},
          {"openAvgPrice", 1234.5678}, {"currentPrice", 2345.6789}, {"unRealizedPnl", -1234.5678},
          {"realised", 234.5678},    {"liquidatePrice", 2580.1234}};
}

json wide_state(const std::vector<std::string>& syms) {
  json trades = json::object();
  for (const auto& s : syms)
    trades[s] = {{"dca_count", 10}, {"max_dca", 10}, {"peak_tier_idx", 9}, {"vwap_entry", 1200.1234}};
  return {{"trades", trades}};
}

std::string lines(const QStringList& l) { return l.join("\n").toStdString(); }

QString describe(const QWidget* w, const QString& text) {
  return QString("%1 \"%2\" (%3x%4 wide, needs %5)")
      .arg(w->metaObject()->className(), text)
      .arg(w->width())
      .arg(w->height())
      .arg(w->sizeHint().width());
}

// Top-bar texts that do not get the room they need, or that lie outside the window.
QStringList cut_in_top_bar(app::MainWindow& w) {
  QStringList cut;
  auto* bar = w.findChild<QWidget*>("topbar");
  if (!bar) return {"no top bar"};
  for (QWidget* c : bar->findChildren<QWidget*>()) {
    if (!c->isVisibleTo(&w)) continue;
    const QRect in_window(c->mapTo(&w, QPoint(0, 0)), c->size());
    if (!w.rect().contains(in_window)) cut << describe(c, "outside the window");
    if (auto* b = qobject_cast<QPushButton*>(c)) {
      // The style's own measure: text lines, padding and border.
      if (b->width() < b->sizeHint().width() || b->height() < b->sizeHint().height()) cut << describe(b, b->text());
      const QFontMetrics fm(b->font());
      for (const QString& line : b->text().split('\n'))
        if (fm.horizontalAdvance(line) > b->contentsRect().width()) cut << describe(b, line);
    } else if (auto* l = qobject_cast<QLabel*>(c)) {
      if (l->text().isEmpty()) continue;
      const QFontMetrics fm(l->font());
      const bool fits = l->wordWrap() ? l->heightForWidth(l->width()) <= l->height()
                                      : fm.horizontalAdvance(l->text()) <= l->contentsRect().width();
      if (!fits) cut << describe(l, l->text());
    }
  }
  return cut;
}

// Positions-table cells, headers and row buttons whose text the table would elide.
QStringList cut_in_table(QTableWidget& t) {
  QStringList cut;
  const int viewport = t.viewport()->width();
  QHeaderView* h = t.horizontalHeader();
  for (int c = 0; c < t.columnCount(); ++c) {
    const QString head = t.horizontalHeaderItem(c) ? t.horizontalHeaderItem(c)->text() : QString();
    if (h->sectionViewportPosition(c) + h->sectionSize(c) > viewport)
      cut << QString("column %1 \"%2\" beyond the table's right edge").arg(c).arg(head);
    // A header may wrap: its text within the section less the section's padding.
    const QFontMetrics fm(h->font());
    const int pad = h->sectionSizeHint(c) - fm.horizontalAdvance(head);
    const QRect room(0, 0, h->sectionSize(c) - pad, h->height() - 14);
    const QRect need = fm.boundingRect(room, Qt::TextWordWrap, head);
    if (need.width() > room.width() || need.height() > room.height())
      cut << QString("header \"%1\": room %2x%3, needs %4x%5")
                 .arg(head)
                 .arg(room.width())
                 .arg(room.height())
                 .arg(need.width())
                 .arg(need.height());
  }
  const int margin = t.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &t) + 1;
  for (int r = 0; r < t.rowCount(); ++r) {
    for (int c = 0; c < t.columnCount(); ++c) {
      if (auto* b = qobject_cast<QPushButton*>(t.cellWidget(r, c))) {
        if (b->width() < b->sizeHint().width()) cut << describe(b, b->text());
        continue;
      }
      QTableWidgetItem* it = t.item(r, c);
      if (!it || it->text().isEmpty()) continue;
      QStyleOptionViewItem opt;
      opt.initFrom(&t);
      opt.rect = t.visualItemRect(it);
      opt.text = it->text();
      opt.font = it->data(Qt::FontRole).isValid() ? it->font() : t.font();
      opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::WrapText;
      opt.displayAlignment = Qt::Alignment(it->textAlignment());
      const QRect room =
          t.style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, &t).adjusted(margin, 0, -margin, 0);
      const QRect need = QFontMetrics(opt.font).boundingRect(room, Qt::TextWordWrap | opt.displayAlignment, it->text());
      if (need.width() > room.width() || need.height() > room.height())
        cut << QString("cell %1,%2 \"%3\": room %4x%5, needs %6x%7")
                   .arg(r)
                   .arg(c)
                   .arg(it->text())
                   .arg(room.width())
                   .arg(room.height())
                   .arg(need.width())
                   .arg(need.height());
    }
  }
  return cut;
}

class WindowFitLook : public WindowFixture {};

class WindowFit : public WindowFixture,
                  public ::testing::WithParamInterface<std::tuple<const char*, int, int>> {};

TEST_P(WindowFit, TopBarAndPositionsShowEveryTextWhole) {
  const auto [lang, width, height] = GetParam();
  // The window takes its language from the settings file.
  appcore::_config_save({{"language", lang}});
  auto w = make_window();
  ASSERT_EQ(i18n::get_language(), lang);
  const std::vector<std::string> syms = {"1000000MOG_USDT", "BANANAS31_USDT", "ZEREBRO_USDT"};
  json positions = json::array();
  for (const auto& s : syms) positions.push_back(wide_position(s));
  w->tab_dashboard->update_positions(positions, wide_state(syms));
  // The window fits the screen: its minimum leaves room for a panel on a 768-pixel screen.
  EXPECT_LE(w->minimumSizeHint().width(), 1366);
  EXPECT_LE(std::max(w->minimumSize().height(), w->minimumSizeHint().height()), 720);
  w->resize(width, height);
  QCoreApplication::processEvents();
  QTest::qWait(50);
  EXPECT_EQ(w->width(), width);
  EXPECT_EQ(w->height(), height);
  EXPECT_EQ(lines(cut_in_top_bar(*w)), "");
  EXPECT_EQ(lines(cut_in_table(*w->tab_dashboard->pos_table)), "");

  // The other run states' texts fit as well: running with auto-trading on, then paused.
  w->_toggle_auto();
  w->_start_bot();
  w->_toggle_pause();
  w->_update_uptime();
  QTest::qWait(50);
  EXPECT_EQ(lines(cut_in_top_bar(*w)), "");
}

// The top bar's style belongs to the bar: its labels draw no line of their own under them
// (the slogan looked struck through) and no box of the window's colour around them.
TEST_F(WindowFitLook, TopBarLabelsShowTheBarThrough) {
  auto w = make_window();
  w->resize(1366, 720);
  QTest::qWait(50);
  const QImage shot = w->grab().toImage();
  const QColor card(QString::fromUtf8(appcore::CARD.data(), static_cast<qsizetype>(appcore::CARD.size())));
  const QColor line(QString::fromUtf8(appcore::BORDER.data(), static_cast<qsizetype>(appcore::BORDER.size())));
  auto* bar = w->findChild<QWidget*>("topbar");
  ASSERT_TRUE(bar);
  int labels = 0;
  for (QLabel* l : bar->findChildren<QLabel*>()) {
    // The exchange badge draws its own frame on purpose.
    if (!l->isVisible() || l->width() < 8 || l->height() < 8 || l->styleSheet().contains("border")) continue;
    ++labels;
    const QPoint at = l->mapTo(w.get(), QPoint(0, 0));
    // The top-left corner shows the bar's colour, not the window's.
    EXPECT_EQ(shot.pixelColor(at + QPoint(1, 1)).name().toStdString(), card.name().toStdString()) << l->text().toStdString();
    int line_pixels = 0;
    for (int x = 0; x < l->width(); ++x)
      if (shot.pixelColor(at + QPoint(x, l->height() - 1)) == line) ++line_pixels;
    EXPECT_LT(line_pixels, l->width() / 2) << l->text().toStdString();
  }
  EXPECT_GE(labels, 5);
}

// Characters of `text` that the window would draw as empty boxes: the fonts the program
// finds (with their fallbacks) have no glyph for them.
QStringList boxes_in(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList missing;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const auto glyphs = run.glyphIndexes();
    for (quint32 g : glyphs)
      if (g == 0) missing << run.rawFont().familyName();
  }
  return missing;
}

TEST(WindowScripts, EveryLanguageRendersWithRealGlyphs) {
  qt_app();
  i18n::use_folders(i18n::lang_dir(), i18n::flag_dir());
  const QFont font("Segoe UI", 13);
  for (const auto& lang : i18n::available()) {
    const std::string code(lang.code);
    i18n::set_language(code);
    // The language's own name and a few of its window texts.
    const QString text = QString::fromUtf8(lang.name.data(), static_cast<qsizetype>(lang.name.size())) + " " +
                         QString::fromStdString(i18n::t("tab.settings") + " " + i18n::t("topbar.force_close") + " " +
                                                i18n::t("dash.col.unrealized"));
    EXPECT_EQ(lines(boxes_in(text, font)), "") << code << ": " << text.toStdString();
  }
  i18n::set_language("en");
  // The check itself sees a box: a private-use character no font has.
  EXPECT_FALSE(boxes_in(QString(QChar(0xE83A)), font).isEmpty());
}

std::string screen_name(const ::testing::TestParamInfo<std::tuple<const char*, int, int>>& info) {
  return std::string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param)) + "x" +
         std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFit,
                         ::testing::Values(std::tuple{"en", 1366, 720}, std::tuple{"de", 1366, 720},
                                           std::tuple{"en", 1600, 860}, std::tuple{"de", 1920, 1040}),
                         screen_name);

}  // namespace
}  // namespace window_test
