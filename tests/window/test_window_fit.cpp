// The window on the smallest common laptop screen (1366x768) and up: every top-bar text and
// every positions-table cell shown whole, in English and in a language with longer words.
#include <QAbstractScrollArea>
#include <QChartView>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QGlyphRun>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include "app/tabs/chart_items.h"
#include "app/tabs/settings_tab.h"
#include "app/tabs/simulator_tab.h"
#include "app/tabs/stats_tab.h"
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
  // Before the start is through ("Wird gestartet…"): only the layout is brought up to date.
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(lines(cut_in_top_bar(*w)), "");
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


// ---- every tab at 1366x768 ----

QString where(const QWidget* w) {
  QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
  if (auto* l = qobject_cast<const QLabel*>(w)) name += " \"" + l->text().left(40) + "\"";
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) name += " \"" + b->text().left(40) + "\"";
  return name;
}

// Widgets of `page` that reach past the viewport they are seen through, sideways. The viewport
// is the innermost scroll area's above the widget, or the page; an area that scrolls sideways
// itself (a wide table) answers for its own contents.
QStringList past_the_viewport(QWidget* page) {
  QStringList out;
  for (QWidget* c : page->findChildren<QWidget*>()) {
    if (c->isWindow() || !c->isVisibleTo(page) || c->width() <= 0) continue;
    QWidget* view = page;
    bool own_scroll = false;
    for (QWidget* p = c->parentWidget(); p && p != page; p = p->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
      if (area && area->viewport() == p) {
        view = p;
        own_scroll = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        break;
      }
    }
    if (own_scroll) continue;
    const QRect r(c->mapTo(view, QPoint(0, 0)), c->size());
    if (r.left() < 0 || r.right() >= view->width() + 1)
      out << QString("%1 spans x %2..%3, its viewport 0..%4").arg(where(c)).arg(r.left()).arg(r.right()).arg(view->width());
  }
  return out;
}

// Labels and buttons of `page` that get less room than their text needs.
QStringList texts_cut(QWidget* page) {
  QStringList out;
  for (QLabel* l : page->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(page) || l->text().isEmpty() || l->width() <= 0) continue;
    const QSize need = l->wordWrap() ? QSize(l->minimumSizeHint().width(), l->heightForWidth(l->width()))
                                     : l->minimumSizeHint();
    if (need.width() > l->width() + 1 || need.height() > l->height() + 1)
      out << QString("%1: %2x%3, needs %4x%5").arg(where(l)).arg(l->width()).arg(l->height()).arg(need.width()).arg(need.height());
  }
  for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
    if (!b->isVisibleTo(page) || b->text().isEmpty()) continue;
    if (b->sizeHint().width() > b->width() + 1)
      out << QString("%1: %2 wide, needs %3").arg(where(b)).arg(b->width()).arg(b->sizeHint().width());
  }
  return out;
}

// Chart texts (axis labels and titles, legend entries) that the chart shortened to "..." or
// that stand outside the view.
QStringList chart_texts_cut(QWidget* page) {
  QStringList out;
  for (QChartView* v : page->findChildren<QChartView*>()) {
    if (!v->isVisibleTo(page) || !v->scene()) continue;
    const QRectF room = v->mapToScene(v->viewport()->rect()).boundingRect().adjusted(-1, -1, 1, 1);
    for (QGraphicsItem* it : v->scene()->items()) {
      QString text;
      if (auto* t = dynamic_cast<QGraphicsTextItem*>(it)) text = t->toPlainText();
      else if (auto* s = dynamic_cast<QGraphicsSimpleTextItem*>(it)) text = s->text();
      if (text.isEmpty() || !it->isVisible()) continue;
      if (text.endsWith("...") || text.endsWith(QChar(0x2026)))
        out << QString("%1: \"%2\" shortened").arg(v->accessibleName(), text);
      else if (!room.contains(it->sceneBoundingRect()))
        out << QString("%1: \"%2\" outside the chart").arg(v->accessibleName(), text);
    }
  }
  return out;
}

// Closed trades over three weeks with four-digit gains and losses: wide period-table cells and
// wide axis labels.
json wide_history() {
  json trades = json::array();
  const double pnl[] = {1234.5678, -2316.0123, 845.25, -99.5, 3120.75, -1500.125, 402.0};
  for (int d = 0; d < 21; ++d) {
    const std::string day = "2026-03-" + std::string(d + 1 < 10 ? "0" : "") + std::to_string(d + 1);
    trades.push_back({{"order_id", day}, {"symbol", "1000000MOG_USDT"}, {"pnl", pnl[d % 7]}, {"closed_at", day + "T10:30:00"}});
  }
  return {{"trades", trades}};
}


// Labels that paint a face of their own over the widget around them: the top row of a label
// differs from the pixel just beside it, where its parent shows. Labels styled with a
// background or a border of their own draw it on purpose.
QStringList labels_painting_over(QWidget* page) {
  QStringList out;
  const QImage shot = page->grab().toImage();
  for (QLabel* l : page->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(page) || l->width() < 6 || l->height() < 6) continue;
    const QString own = l->styleSheet();
    if ((own.contains("background") && !own.contains("background:transparent")) || own.contains("border:") ||
        own.contains("padding"))
      continue;
    QWidget* parent = l->parentWidget();
    const QPoint at = l->mapTo(parent, QPoint(0, 0));
    const QPoint beside_in_parent = at + QPoint(-2, 0);
    if (!parent->rect().contains(beside_in_parent) || parent->childAt(beside_in_parent)) continue;
    const QPoint in_page = l->mapTo(page, QPoint(0, 0));
    if (!shot.rect().contains(in_page + QPoint(2, 0))) continue;
    const QColor inside = shot.pixelColor(in_page + QPoint(2, 0));
    const QColor beside = shot.pixelColor(parent->mapTo(page, beside_in_parent));
    if (inside != beside)
      out << QString("%1: %2 over %3").arg(where(l), inside.name(), beside.name());
  }
  return out;
}

TEST_F(WindowFitLook, HelpAndMaintenanceLabelsShowTheirGroupThrough) {
  auto w = make_window();
  w->resize(1366, 720);
  for (QWidget* page : {static_cast<QWidget*>(w->tab_help), static_cast<QWidget*>(w->tab_maintenance)}) {
    w->tabs->setCurrentWidget(page);
    QTest::qWait(50);
    EXPECT_EQ(lines(labels_painting_over(page)), "") << page->metaObject()->className();
  }
}

// The statistics charts: the drawdown plot stands under the equity plot on the same time
// axis, the daily chart's ticks fall on whole days, and the legend (Equity, Peak, Under peak)
// stays in the plot's upper left corner, clear of the hover box.
TEST_F(WindowFitLook, StatisticsChartsLineUpAndTickOnWholeDays) {
  appcore::_config_save({{"starting_capital", 10000.0}});
  auto w = make_window();
  w->resize(1366, 720);
  w->tabs->setCurrentWidget(w->tab_stats);
  appcore::StatsSources src;
  src.today = [] { return std::string("2026-03-21"); };
  src.wallet = [] { return 0.0; };
  src.equity_history = [] { return std::make_shared<const appcore::SnapshotList>(); };
  src.cash_flow_events = [] { return json::array(); };
  app::StatsTab& t = *w->tab_stats;
  t.apply(app::StatsTab::compute(wide_history(), 12000.0, src));
  QTest::qWait(50);

  auto plot_in_canvas = [&](QChartView* v, QChart* c) {
    const QRectF p = c->plotArea();
    return QRectF(v->mapTo(t._canvas, v->mapFromScene(c->mapToScene(p.topLeft()))),
                  v->mapTo(t._canvas, v->mapFromScene(c->mapToScene(p.bottomRight()))));
  };
  const QRectF eq = plot_in_canvas(t.eq_view, t._ax), dd = plot_in_canvas(t.dd_view, t._ax_dd);
  const auto facts = [&](QChart* c) {
    return QString("plot %1..%2, margins %3/%4, chart %5")
        .arg(c->plotArea().left())
        .arg(c->plotArea().right())
        .arg(c->margins().left())
        .arg(c->margins().right())
        .arg(c->size().width())
        .toStdString();
  };
  EXPECT_NEAR(eq.left(), dd.left(), 1.0) << facts(t._ax) << " / " << facts(t._ax_dd);
  EXPECT_NEAR(eq.right(), dd.right(), 1.0) << facts(t._ax) << " / " << facts(t._ax_dd);

  auto* days = qobject_cast<QDateTimeAxis*>(t._exp_ax->axes(Qt::Horizontal).value(0));
  ASSERT_TRUE(days);
  const qint64 a = days->min().toMSecsSinceEpoch(), b = days->max().toMSecsSinceEpoch();
  const int n = days->tickCount();
  ASSERT_GE(n, 2);
  EXPECT_LE(n, app::StatsTab::kMaxDayTicks + 1);
  for (int k = 0; k < n; ++k) {
    const QDateTime tick = QDateTime::fromMSecsSinceEpoch(a + (b - a) * k / (n - 1));
    EXPECT_EQ(tick.time(), QTime(0, 0)) << tick.toString(Qt::ISODate).toStdString();
  }

  ASSERT_TRUE(t.legend);
  EXPECT_EQ(t.legend->texts().join(",").toStdString(), "Equity,Peak,Under peak");
  const QRectF plot = t._ax->plotArea(), box = t.legend->box_in_chart();
  EXPECT_TRUE(plot.contains(box));
  EXPECT_LT(box.left() - plot.left(), 20);
  EXPECT_LT(box.top() - plot.top(), 20);
  // The pointer over every point, the first ones under the legend included.
  int shown = 0;
  for (std::size_t i = 0; i < t._eq_x.size(); ++i) {
    const QPointF at = t._ax->mapToPosition({t._eq_x[i], t._eq_equity[i]}, t.equity_line);
    const qreal x = std::clamp(at.x(), plot.left() + 2, plot.right() - 2);
    t._on_hover(t.eq_view->mapFromScene(t._ax->mapToScene(QPointF(x, plot.top() + 4))));
    if (!t._hover_ann) continue;
    ++shown;
    EXPECT_FALSE(t._hover_ann->box_in_chart().intersects(box)) << "point " << i;
    EXPECT_TRUE(plot.contains(t._hover_ann->box_in_chart())) << "point " << i;
  }
  EXPECT_EQ(shown, static_cast<int>(t._eq_x.size()));
}

// Take-profit labels on the journey chart stand apart, however close the tiers' prices.
TEST_F(WindowFitLook, JourneyTakeProfitLabelsDoNotOverlap) {
  auto w = make_window();
  w->resize(1366, 720);
  w->tabs->setCurrentWidget(w->tab_simulator);
  w->tab_simulator->refresh();
  QTest::qWait(50);
  const auto& tiers = w->tab_simulator->_tp_lines;
  ASSERT_GE(tiers.size(), 3u);
  for (std::size_t i = 0; i < tiers.size(); ++i)
    for (std::size_t j = i + 1; j < tiers.size(); ++j)
      EXPECT_FALSE(tiers[i].ann->box().intersects(tiers[j].ann->box()))
          << tiers[i].ann->text().toStdString() << " / " << tiers[j].ann->text().toStdString();
}

// The "Delete" column of the DCA and tier rows is as wide as its header in every language.
TEST_F(WindowFitLook, DeleteColumnFitsItsHeaderInEveryLanguage) {
  const QString style = QString::fromStdString(appcore::STYLE);
  for (const auto& lang : i18n::available()) {
    const std::string code(lang.code);
    i18n::set_language(code);
    QWidget host;
    host.setStyleSheet(style);
    auto* tab = new app::SettingsTab(&host);
    tab->resize(1366, 700);
    host.resize(1366, 700);
    host.show();
    QTest::qWait(10);
    const QString del = tq("set.col.del");
    int seen = 0;
    for (QLabel* l : tab->findChildren<QLabel*>()) {
      if (l->text() != del || !l->isVisibleTo(tab)) continue;
      ++seen;
      EXPECT_GE(l->width(), QFontMetrics(l->font()).horizontalAdvance(del)) << code << ": " << del.toStdString();
    }
    EXPECT_GE(seen, 1) << code;
  }
  i18n::set_language("en");
}

// In a right-to-left language a slider's minimum stands at the right end, and its fill runs
// from there to the handle: near the minimum, the left part of the groove shows no fill.
TEST_F(WindowFitLook, RightToLeftSlidersFillFromTheirMinimum) {
  const QColor fill("#1e80ff");
  for (Qt::LayoutDirection dir : {Qt::LeftToRight, Qt::RightToLeft}) {
    qApp->setLayoutDirection(dir);
    app::SimulatorTab tab([] { return 0.0; });
    tab.resize(1200, 900);
    tab.show();
    QSlider* s = tab.fc_rate.slider;
    s->setValue(s->minimum() + (s->maximum() - s->minimum()) / 5);
    QTest::qWait(20);
    ASSERT_EQ(s->isRightToLeft(), dir == Qt::RightToLeft);
    const QImage img = s->grab().toImage();
    const int y = img.height() / 2;
    // A fifth of the way from the minimum, and the far side near the maximum.
    const int near_min = dir == Qt::RightToLeft ? img.width() * 95 / 100 : img.width() * 5 / 100;
    const int near_max = dir == Qt::RightToLeft ? img.width() * 5 / 100 : img.width() * 95 / 100;
    EXPECT_EQ(img.pixelColor(near_min, y).name().toStdString(), fill.name().toStdString()) << dir;
    EXPECT_NE(img.pixelColor(near_max, y).name().toStdString(), fill.name().toStdString()) << dir;
  }
  qApp->setLayoutDirection(Qt::LeftToRight);
}

// Arabic, Urdu and Hindi texts get no letter spacing, also from the window-wide sheet; other
// languages keep it.
TEST_F(WindowFitLook, JoiningScriptsGetNoLetterSpacing) {
  for (const std::string lang : {"en", "ar", "hi"}) {
    appcore::_config_save({{"language", lang}});
    auto w = make_window();
    w->tabs->setCurrentWidget(w->tab_stats);
    QTest::qWait(20);
    QLabel* title = nullptr;
    for (QLabel* l : w->tab_stats->findChildren<QLabel*>())
      if (l->text() == tq("stats.title")) title = l;
    ASSERT_TRUE(title) << lang;
    auto* group = w->tab_stats->findChild<QGroupBox*>();
    ASSERT_TRUE(group);
    const double spacing = lang == "en" ? 1.0 : 0.0;
    EXPECT_EQ(title->font().letterSpacing(), spacing) << lang;
    EXPECT_EQ(group->font().letterSpacing(), spacing) << lang;
  }
}

class TabFit : public WindowFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(TabFit, EveryTabFitsTheScreenSidewaysWithChartLabelsWhole) {
  const std::string lang = GetParam();
  appcore::_config_save({{"language", lang}, {"starting_capital", 10000.0}});
  auto w = make_window();
  ASSERT_EQ(i18n::get_language(), lang);
  w->resize(1366, 720);
  QTest::qWait(20);

  appcore::StatsSources src;
  src.today = [] { return std::string("2026-03-21"); };
  src.wallet = [] { return 0.0; };
  src.equity_history = [] { return std::make_shared<const appcore::SnapshotList>(); };
  src.cash_flow_events = [] { return json::array(); };
  w->tab_stats->apply(app::StatsTab::compute(wide_history(), 12000.0, src));
  w->tab_simulator->refresh();
  w->tab_simulator->_update_fc();
  // The insight page at its first sliders: the milestone row lists every milestone.
  w->tabs->setCurrentWidget(w->tab_simulator);
  QTest::qWait(30);
  EXPECT_EQ(lines(past_the_viewport(w->tab_simulator)), "") << lang << " insight at its first sliders";
  EXPECT_EQ(lines(texts_cut(w->tab_simulator)), "") << lang << " insight at its first sliders";
  // High growth: a forecast into the billions.
  w->tab_simulator->fc_start.slider->setValue(w->tab_simulator->fc_start.slider->maximum());
  w->tab_simulator->fc_rate.slider->setValue(w->tab_simulator->fc_rate.slider->maximum());
  w->tab_simulator->fc_exp.slider->setValue(0);

  for (int i = 0; i < w->tabs->count(); ++i) {
    w->tabs->setCurrentIndex(i);
    QWidget* page = w->tabs->widget(i);
    QTest::qWait(30);
    QCoreApplication::processEvents();
    SCOPED_TRACE(lang + ": tab " + w->tabs->tabText(i).toStdString());
    EXPECT_EQ(lines(past_the_viewport(page)), "");
    EXPECT_EQ(lines(texts_cut(page)), "");
    EXPECT_EQ(lines(chart_texts_cut(page)), "");
  }
  // The period table shows every header and figure whole.
  EXPECT_EQ(lines(cut_in_table(*w->tab_stats->table)), "");
}

std::string language_name(const ::testing::TestParamInfo<const char*>& param) { return param.param; }

INSTANTIATE_TEST_SUITE_P(Languages, TabFit, ::testing::Values("en", "ar", "nl"), language_name);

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
