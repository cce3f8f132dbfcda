/*
 * Fills the statistics page: a table of five rows, an equity chart with a drawdown panel under it,
 * and a chart of daily profit and loss. An update stores its request in pending_. start_job then
 * computes a Figures object on a pool thread and posts it back to the widget's thread, where apply
 * writes the table and redraws the charts. Widgets, pending_ and busy_ have no lock, so they
 * belong to the widget's thread; the worker gets its own copies of what it needs. The constructor
 * builds the table and charts before placing them in the layout. The full curve is kept beside the
 * thinned series, so hovering reads exact points.
 */
#include "app/tabs/stats_tab.h"

#include <QAreaSeries>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFrame>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineSeries>
#include <QMetaObject>
#include <QMouseEvent>
#include <QScrollArea>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/shared_widgets.h"
#include "app/tabs/chart_items.h"
#include "appcore/constants.h"
#include "appcore/position_rows.h"
#include "appcore/wall_time.h"
#include "bot/core/log.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// Passes the length explicitly because a string_view need not end in a null byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString tq(std::string_view key, const i18n::Values& v = {}) { return q(i18n::t(key, v)); }

// Replaces five exact placeholder names and leaves every other brace alone, so ordinary style
// sheet blocks survive. A placeholder that is not in this list would stay in the text as it is.
QString fill(const char* pattern) {
  QString s = QString::fromUtf8(pattern);
  s.replace("{BLUE}", q(appcore::BLUE));
  s.replace("{CARD}", q(appcore::CARD));
  s.replace("{BORDER}", q(appcore::BORDER));
  s.replace("{MUTED}", q(appcore::MUTED));
  s.replace("{YELLOW}", q(appcore::YELLOW));
  return s;
}

constexpr const char* kPanelBg = "#0f1217";
constexpr const char* kFigureBg = "#0b0e11";
constexpr const char* kTick = "#9ba3ae";

// The time axis value of a wall-clock time: the same clock reading in local time.
double to_msecs(long long wall) {
  // Rounds the day down for times before 1970 too, since plain division would round towards zero.
  // For wall = -1 this gives (1 + 86399) / 86400 = 1, so day -1 and second 86399, the last second
  // of 31 December 1969. The seconds therefore stay within 0 to 86399, as QTime needs.
  const long long day = wall >= 0 ? wall / 86400 : -((-wall + 86399) / 86400);
  const long long sec = wall - day * 86400;
  // The date and time are read as local time because the date axis also prints in local time. The
  // label then shows the wall clock reading unchanged, whatever the machine's time zone.
  const QDateTime dt(QDate(1970, 1, 1).addDays(day), QTime(0, 0).addSecs(static_cast<int>(sec)));
  return static_cast<double>(dt.toMSecsSinceEpoch());
}

QChart* make_chart() {
  auto* c = new QChart();
  c->setBackgroundBrush(QColor(kFigureBg));
  c->setBackgroundRoundness(0);
  c->setPlotAreaBackgroundBrush(QColor(kPanelBg));
  c->setPlotAreaBackgroundVisible(true);
  c->setMargins(QMargins(4, 4, 4, 4));
  c->legend()->hide();
  return c;
}

void style_axis(QAbstractAxis* a, const char* colour, int label_px) {
  QFont f;
  f.setPixelSize(label_px);
  a->setLabelsFont(f);
  a->setLabelsColor(QColor(colour));
  a->setLinePenColor(QColor("#2b3139"));
  a->setGridLineColor(QColor("#1a1d21"));
  a->setTruncateLabels(false);  // the chart is made tall and wide enough for them
}

// The order matters: a series can be bound to an axis only after both have been added to the same
// chart. Adding the series also hands its ownership to the chart, so callers may keep plain
// pointers for later updates.
void attach(QChart* c, QAbstractSeries* s, QAbstractAxis* x, QAbstractAxis* y) {
  c->addSeries(s);
  s->attachAxis(x);
  s->attachAxis(y);
}

QLineSeries* line(const QColor& colour, qreal width, Qt::PenStyle style = Qt::SolidLine) {
  auto* s = new QLineSeries();
  QPen pen(colour, width, style);
  s->setPen(pen);
  return s;
}

// Builds a filled band between two lines. A null lower line is allowed and makes Qt fill down to
// the bottom of the plot; the upper line must not be null.
QAreaSeries* area(QLineSeries* upper, QLineSeries* lower, const QColor& colour, qreal opacity) {
  auto* a = new QAreaSeries(upper, lower);
  // The area does not own its boundary lines.
  upper->setParent(a);
  // With the area as parent, the boundary lines are deleted together with it. They are not added
  // to the chart themselves, so nothing else would free them.
  if (lower) lower->setParent(a);
  a->setPen(Qt::NoPen);
  a->setBrush(colour);
  a->setOpacity(opacity);
  return a;
}

void log_draw_failure(const std::string& what) {
  const std::string msg = "Equity curve fout: " + what;
  std::printf("  %s\n", msg.c_str());
  std::fflush(stdout);
  bot::log("⚠️  " + msg, "warning");
}

}  // namespace

// Emits the position in the view's own coordinates and then lets QChartView do its normal
// handling. Moves without a pressed button arrive because build_charts switches mouse tracking on.
void HoverChartView::mouseMoveEvent(QMouseEvent* e) {
  emit pointer_moved(e->position());
  QChartView::mouseMoveEvent(e);
}

StatsTab::StatsTab(QWidget* parent) : QWidget(parent) {
  // One thread means jobs can't overlap or finish out of order, and the destructor has a single
  // pool to wait for.
  jobs_.setMaxThreadCount(1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(fill(
      "QScrollBar:vertical {background:#0d1117; width:8px; border:none; border-radius:4px;}\n"
      "QScrollBar::handle:vertical {background:#2a3a50; border-radius:4px; min-height:20px;}\n"
      "QScrollBar::handle:vertical:hover {background:{BLUE};}\n"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {height:0px;}\n"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background:none;}"));
  auto* content = new QWidget();
  QSizePolicy sp = content->sizePolicy();
  // This policy, with the layout's SetMinimumSize below, keeps the page from being squeezed under
  // the height its contents need. A window that is too small makes the page scroll instead.
  sp.setVerticalPolicy(QSizePolicy::MinimumExpanding);
  content->setSizePolicy(sp);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(20, 20, 20, 20);
  lay->setSpacing(16);
  lay->setSizeConstraint(QLayout::SetMinimumSize);

  auto* title = new QLabel(tq("stats.title"));
  title->setStyleSheet(fill("color:{YELLOW}; font-size:14px; font-weight:bold; letter-spacing:1px;"));
  lay->addWidget(title);
  auto* sub = new QLabel();
  sub->setStyleSheet(fill("color:{MUTED}; font-size:12px;"));
  lay->addWidget(sub);

  build_table();
  lay->addWidget(table);

  // Equity group.
  auto* eq_group = new QGroupBox(tq("stats.equity_curve_title"));
  auto* eg = new QVBoxLayout(eq_group);
  eg->setContentsMargins(8, 8, 8, 8);
  eg->setSpacing(6);
  auto* caption = new QLabel(QStringLiteral("Risk-adjusted performance (Equity + Drawdown)"));
  caption->setStyleSheet(fill("color:{MUTED}; font-size:11px; font-style:italic; padding:0 4px 4px 4px;"));
  eg->addWidget(caption);
  const QString lbl_style = fill("color:{MUTED}; font-size:12px; font-weight:bold;");
  // Labels start with a dash as value; draw_curve later replaces both their text and their style,
  // so this style shows only until the first curve is drawn.
  auto mk = [&](const QString& text) {
    auto* l = new QLabel(text);
    l->setStyleSheet(lbl_style);
    return l;
  };
  auto* row1 = new QHBoxLayout();
  row1->setSpacing(20);
  lbl_eq_current = mk("Equity: —");
  lbl_eq_peak = mk("Peak: —");
  lbl_eq_return = mk("Return: —");
  lbl_eq_period = mk("Period: —");
  lbl_eq_avgdaily = mk(tq("stats.avg_day", {{"v", std::string("—")}}));
  for (QLabel* l : {lbl_eq_current, lbl_eq_peak, lbl_eq_return, lbl_eq_period, lbl_eq_avgdaily}) row1->addWidget(l);
  row1->addStretch();
  eg->addLayout(row1);
  auto* row2 = new QHBoxLayout();
  row2->setSpacing(20);
  lbl_eq_maxdd = mk("Max DD: —");
  lbl_eq_curdd = mk("Current DD: —");
  lbl_eq_recovery = mk("Recovery: —");
  lbl_eq_recovery->setToolTip(tq("stats.recovery_tooltip"));
  for (QLabel* l : {lbl_eq_maxdd, lbl_eq_curdd, lbl_eq_recovery}) row2->addWidget(l);
  row2->addStretch();
  btn_chart_toggle = new QPushButton(tq("stats.equity_dd"));
  btn_chart_toggle->setCheckable(true);
  // Checked before the signal is connected, so _on_chart_toggle does not run here. It uses dd_view
  // and _canvas, which build_charts creates further down.
  btn_chart_toggle->setChecked(true);
  btn_chart_toggle->setStyleSheet(fill(
      "QPushButton {background:{CARD};color:#eaecef;border:1px solid {BORDER};border-radius:4px;padding:4px "
      "10px;font-size:11px;}QPushButton:checked {background:#1e80ff;color:#fff;border:1px solid "
      "#1e80ff;}QPushButton:hover {background:#2b3139;}"));
  connect(btn_chart_toggle, &QPushButton::toggled, this, &StatsTab::_on_chart_toggle);
  row2->addWidget(btn_chart_toggle);
  eg->addLayout(row2);

  // Creates _canvas and also _exp_canvas, which the daily group below puts in its layout. It must
  // run before either is added.
  build_charts();
  eg->addWidget(_canvas);
  lay->addWidget(eq_group);

  // Daily P&L group.
  auto* day_group = new QGroupBox();
  day_group->setStyleSheet(fill("QGroupBox {background:{CARD}; border:1px solid {BORDER}; border-radius:8px; margin-top:0px;}"));
  auto* dg = new QVBoxLayout(day_group);
  dg->setContentsMargins(0, 0, 0, 0);
  dg->setSpacing(0);
  auto* strip = new QWidget();
  strip->setFixedHeight(38);
  strip->setStyleSheet(fill("background:#131920; border-bottom:1px solid {BORDER}; border-radius:8px 8px 0 0;"));
  auto* sl = new QHBoxLayout(strip);
  sl->setContentsMargins(16, 0, 16, 0);
  sl->setSpacing(8);
  sl->addWidget(new QLabel(QStringLiteral("📊")));
  auto* day_title = new QLabel(tq("stats.daily_pnl"));
  day_title->setStyleSheet("color:#eaecef; font-size:11px; font-weight:700; letter-spacing:2px;");
  sl->addWidget(day_title);
  sl->addStretch();
  dg->addWidget(strip);
  auto* body = new QWidget();
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(16, 12, 16, 12);
  bl->addWidget(_exp_canvas);
  dg->addWidget(body);
  lay->addWidget(day_group);
  lay->addStretch();
}

// A running job holds a pointer to this widget to post its result, so the widget must outlive it.
// A result still queued after the wait is dropped by Qt along with the destroyed receiver.
StatsTab::~StatsTab() { jobs_.waitForDone(); }

void StatsTab::build_table() {
  // The 5 rows and 15 columns are repeated as limits in apply, and the number of header keys has
  // to match the columns. Change them together.
  table = new QTableWidget(5, 15);
  QStringList headers;
  for (auto key : appcore::STATS_COLUMN_KEYS) headers << tq(key);
  table->setHorizontalHeaderLabels(headers);
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  // One stop of the Tab chain as a whole; the arrow keys move inside.
  table->setTabKeyNavigation(false);
  // Columns sized to their texts; headers wrap where a column needs the room.
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->horizontalHeader()->setMinimumSectionSize(24);
  table->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter) | Qt::Alignment(Qt::TextWordWrap));
  // The widths depend on the viewport, not on the table's outer size, so the filter watches the
  // viewport for resizes.
  table->viewport()->installEventFilter(this);
  table->setStyleSheet(fill(
      "QTableWidget {background:{CARD};color:#eaecef;gridline-color:{BORDER};\n"
      "border:1px solid {BORDER};border-radius:6px;font-size:13px;}\n"
      "QHeaderView::section {background:#0f1217;color:{MUTED};border:none;\n"
      "border-bottom:1px solid {BORDER};padding:10px 8px;\n"
      "font-size:12px;font-weight:bold;}\n"
      "QTableWidget::item {padding:10px 8px;border-bottom:1px solid {BORDER};}"));
  // Has to hold the rows set in apply: 4 x 44 + 48 = 224 pixels, which leaves 66 for the header
  // and the frame. Taller rows or a header with more lines need a larger value here.
  table->setFixedHeight(290);
  table->setAccessibleName(tq("stats.title"));
}

// Refits the columns when the table's viewport changes size, then passes the event on so that the
// table still handles it.
bool StatsTab::eventFilter(QObject* watched, QEvent* event) {
  if (table && watched == table->viewport() && event->type() == QEvent::Resize) fit_columns();
  return QWidget::eventFilter(watched, event);
}

// Works out two widths per column, the wanted one with its header on one line and the least one
// with its header wrapped, and lets appcore::fit_column_widths divide the viewport between them.
// The header height then follows from the widths chosen.
void StatsTab::fit_columns() {
  // Fonts and padding come from the style sheet, so it must be applied to the table and header
  // before anything is measured.
  table->ensurePolished();
  QHeaderView* h = table->horizontalHeader();
  h->ensurePolished();
  const QFontMetrics head_fm(h->font());
  const int grid = table->showGrid() ? 1 : 0;
  const int n = table->columnCount();
  std::vector<int> need(static_cast<std::size_t>(n)), least(static_cast<std::size_t>(n));
  int lines = 1;
  for (int c = 0; c < n; ++c) {
    // Two pixels over the header's own hint: its text's ink may reach past its advance.
    int want = h->sectionSizeHint(c) + 2, low = want;
    // The least width swaps the header's one-line text width for its wrapped width and keeps the
    // padding. With a wanted width of 92, a text of 70 and a wrapped width of 40, it becomes 92 -
    // 70 + 40 = 62.
    if (const QTableWidgetItem* head = table->horizontalHeaderItem(c))
      low = want - head_fm.horizontalAdvance(head->text()) + narrowest_wrap_width(head_fm, head->text(), 2);
    // Figures stay on one line.
    for (int r = 0; r < table->rowCount(); ++r) {
      const QTableWidgetItem* it = table->item(r, c);
      if (!it || it->text().isEmpty()) continue;
      // The item's size hint leaves out the grid line that is drawn inside the column, so one
      // pixel is added when the grid shows.
      const int one_line = table->sizeHintForIndex(table->model()->index(r, c)).width() + grid;
      want = std::max(want, one_line);
      low = std::max(low, one_line);
    }
    need[static_cast<std::size_t>(c)] = want;
    least[static_cast<std::size_t>(c)] = low;
  }
  const std::vector<int> widths = appcore::fit_column_widths(need, least, table->viewport()->width());
  for (int c = 0; c < n; ++c) {
    const int w = widths[static_cast<std::size_t>(c)];
    if (h->sectionSize(c) != w) h->resizeSection(c, w);
    if (const QTableWidgetItem* head = table->horizontalHeaderItem(c)) {
      // What the size hint holds beyond the text itself, mainly padding. It is subtracted from the
      // column width to find the room in which the header text really wraps.
      const int pad = h->sectionSizeHint(c) - head_fm.horizontalAdvance(head->text());
      const QRect b = head_fm.boundingRect(QRect(0, 0, std::max(1, w - pad), 1000), Qt::TextWordWrap, head->text());
      // Divides rounding up, so a partly used line counts as a whole one. At a line spacing of 15,
      // a height of 30 gives 2 lines and a height of 31 gives 3.
      lines = std::max(lines, (b.height() + head_fm.lineSpacing() - 1) / head_fm.lineSpacing());
    }
  }
  // The header grows by the lines its widest-wrapped text takes (padding 10 above and below).
  const int head_h = lines * head_fm.lineSpacing() + 22;
  // A new header height can resize the viewport, which leads back here through eventFilter.
  // Skipping an equal height lets that settle.
  if (h->height() != head_h) h->setFixedHeight(head_h);
}

// Creates the charts with empty series, fixed colours and axes once; later refreshes replace only
// points, ranges and notes. Series are drawn in the order they are attached, so the filled areas
// come first and the equity line lies on top.
void StatsTab::build_charts() {
  // Equity panel.
  _ax = make_chart();
  ax_x = new QDateTimeAxis();
  // The drawdown panel below carries the time labels for both, since draw_curve gives the two time
  // axes the same range.
  ax_x->setLabelsVisible(false);
  ax_y = new QValueAxis();
  QFont tf;
  tf.setPixelSize(11);
  ax_y->setTitleText(QStringLiteral("Equity (USDT)"));
  ax_y->setTitleFont(tf);
  ax_y->setTitleBrush(QColor(kTick));
  style_axis(ax_x, kTick, 11);
  style_axis(ax_y, kTick, 11);
  _ax->addAxis(ax_x, Qt::AlignBottom);
  _ax->addAxis(ax_y, Qt::AlignLeft);

  // Kept as a field because it is the floor of the green area, which draw_curve moves with the
  // lowest equity.
  area_low = new QLineSeries();
  area_under = area(new QLineSeries(), area_low, QColor("#00ff9f"), 0.12);
  area_under->setName(QStringLiteral("area"));
  attach(_ax, area_under, ax_x, ax_y);
  under_water = area(new QLineSeries(), new QLineSeries(), QColor("#f6465d"), 0.25);
  under_water->setName(QStringLiteral("Under peak"));
  attach(_ax, under_water, ax_x, ax_y);
  start_line = line(QColor(kTick), 0.8, Qt::DotLine);
  start_line->setOpacity(0.5);
  attach(_ax, start_line, ax_x, ax_y);
  peak_line = line(QColor("#f5c842"), 1, Qt::DashLine);
  peak_line->setOpacity(0.6);
  peak_line->setName(QStringLiteral("Peak"));
  attach(_ax, peak_line, ax_x, ax_y);
  equity_line = line(QColor("#00ff9f"), 2);
  equity_line->setName(QStringLiteral("Equity"));
  attach(_ax, equity_line, ax_x, ax_y);

  // Legend: Equity, Peak, Under peak, in the plot's upper left corner.
  QPen peak_pen(QColor("#f5c842"), 1, Qt::DashLine);
  QColor peak_col("#f5c842");
  // A legend swatch has no series opacity of its own, so the colour carries it: 0.6 as for
  // peak_line and, below, 0.25 as for under_water. Change them in pairs.
  peak_col.setAlphaF(0.6f);
  peak_pen.setColor(peak_col);
  QColor under("#f6465d");
  under.setAlphaF(0.25f);
  legend = new ChartLegend(_ax,
                           {{QStringLiteral("Equity"), QPen(QColor("#00ff9f"), 2), {}},
                            {QStringLiteral("Peak"), peak_pen, {}},
                            {QStringLiteral("Under peak"), QPen(Qt::NoPen), QBrush(under)}},
                           9);

  // Drawdown panel.
  _ax_dd = make_chart();
  dd_x = new QDateTimeAxis();
  dd_x->setLabelsAngle(-30);
  dd_y = new QValueAxis();
  dd_y->setTitleText(QStringLiteral("Drawdown %"));
  dd_y->setTitleFont(tf);
  dd_y->setTitleBrush(QColor(kTick));
  style_axis(dd_x, kTick, 11);
  style_axis(dd_y, kTick, 11);
  _ax_dd->addAxis(dd_x, Qt::AlignBottom);
  _ax_dd->addAxis(dd_y, Qt::AlignLeft);
  // The upper edge holds zeros and the lower edge the drawdown values, so the red area hangs down
  // from the zero line.
  dd_upper = new QLineSeries();
  dd_area = area(dd_upper, new QLineSeries(), QColor("#f6465d"), 0.5);
  attach(_ax_dd, dd_area, dd_x, dd_y);
  dd_zero = line(QColor("#2b3139"), 0.8);
  attach(_ax_dd, dd_zero, dd_x, dd_y);
  dd_line = line(QColor("#f6465d"), 1);
  attach(_ax_dd, dd_line, dd_x, dd_y);

  eq_view = new HoverChartView(_ax);
  dd_view = new HoverChartView(_ax_dd);
  for (QChartView* v : {static_cast<QChartView*>(eq_view), static_cast<QChartView*>(dd_view)}) {
    v->setRenderHint(QPainter::Antialiasing);
    v->setMouseTracking(true);
    v->setStyleSheet(QStringLiteral("background:%1; border:none;").arg(kFigureBg));
  }
  // Tall enough for every axis label and title whole; the page scrolls.
  eq_view->setMinimumHeight(300);
  dd_view->setMinimumHeight(190);
  QSizePolicy keep = dd_view->sizePolicy();
  keep.setRetainSizeWhenHidden(true);  // hiding the drawdown panel leaves its half empty
  dd_view->setSizePolicy(keep);
  _canvas = new QWidget();
  auto* cl = new QVBoxLayout(_canvas);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(6);
  cl->addWidget(eq_view, 1);
  cl->addWidget(dd_view, 1);
  // The two minimum heights plus the spacing between them, 496 in total. It has to follow any
  // change of those three values.
  _canvas->setMinimumHeight(300 + 6 + 190);
  _canvas->setStyleSheet(QStringLiteral("background:%1;").arg(kFigureBg));
  // Only the equity view is connected, so moving over the drawdown panel brings up no hover box.
  connect(eq_view, &HoverChartView::pointer_moved, this, &StatsTab::_on_hover);

  // A child of the chart item, so it is placed in chart coordinates and deleted with the chart.
  not_enough = new QGraphicsSimpleTextItem(_ax);
  QFont nf;
  nf.setPixelSize(15);
  not_enough->setFont(nf);
  not_enough->setBrush(QColor(kTick));
  not_enough->setVisible(false);

  // Daily P&L panel.
  _exp_ax = make_chart();
  exp_x = new QDateTimeAxis();
  exp_x->setFormat(QStringLiteral("dd-MM"));
  exp_x->setLabelsAngle(-30);
  exp_y = new QValueAxis();
  exp_y->setTitleText(QStringLiteral("PNL ($)"));
  QFont ef;
  ef.setPixelSize(12);
  exp_y->setTitleFont(ef);
  exp_y->setTitleBrush(QColor("#4a6080"));
  style_axis(exp_x, "#4a6080", 11);
  style_axis(exp_y, "#4a6080", 11);
  _exp_ax->addAxis(exp_x, Qt::AlignBottom);
  _exp_ax->addAxis(exp_y, Qt::AlignLeft);
  win_bars = area(new QLineSeries(), new QLineSeries(), QColor("#00ff9f"), 0.8);
  loss_bars = area(new QLineSeries(), new QLineSeries(), QColor("#f6465d"), 0.8);
  attach(_exp_ax, win_bars, exp_x, exp_y);
  attach(_exp_ax, loss_bars, exp_x, exp_y);
  bars_zero_line = line(QColor("#2a3a50"), 0.8);
  attach(_exp_ax, bars_zero_line, exp_x, exp_y);
  _exp_canvas = new QChartView(_exp_ax);
  _exp_canvas->setRenderHint(QPainter::Antialiasing);
  _exp_canvas->setMinimumHeight(260);

  // Notes are placed at pixel positions worked out from data points, so they must be placed again
  // whenever the plot area moves. The notes vector holds those of both panels, hence the test on
  // the parent. The new area may also have put the two plots out of line.
  connect(_ax, &QChart::plotAreaChanged, this, [this](const QRectF& r) {
    for (ChartNote* n : notes)
      if (n->parentItem() == _ax) n->reposition();
    legend->reposition();
    if (_hover_ann) _hover_ann->reposition();
    not_enough->setPos(r.center() - not_enough->boundingRect().center());
    line_up_soon();
  });
  connect(_ax_dd, &QChart::plotAreaChanged, this, [this] {
    for (ChartNote* n : notes)
      if (n->parentItem() == _ax_dd) n->reposition();
    line_up_soon();
  });
}

void StatsTab::line_up_soon() {
  // Once both panels have laid themselves out; a change of margins lays them out again and
  // comes back here until they agree.
  if (line_up_pending_) return;
  line_up_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the work starts, so a plot area change caused by line_up_plots itself can
        // queue another run.
        line_up_pending_ = false;
        line_up_plots();
      },
      Qt::QueuedConnection);
}

void StatsTab::line_up_plots() {
  // The panels share the time axis: both plots start and end at the same x, whatever room
  // each one's axis labels take beside it.
  auto side = [](QChart* c, bool left) {
    const QRectF p = c->plotArea();
    return left ? p.left() - c->margins().left() : c->size().width() - p.right() - c->margins().right();
  };
  // Each pass reads both panels freshly laid out; a margin change takes a pass to show.
  for (int pass = 0; pass < 4; ++pass) {
    // Forces the layout now; otherwise plotArea would still report the state before the last
    // margin change. The limit of four passes ends the loop even if the two layouts keep answering
    // each other.
    for (QChart* c : {_ax, _ax_dd})
      if (c->layout()) c->layout()->activate();
    const qreal left = std::max(side(_ax, true), side(_ax_dd, true));
    const qreal right = std::max(side(_ax, false), side(_ax_dd, false));
    bool changed = false;
    for (QChart* c : {_ax, _ax_dd}) {
      // The panel with narrower labels gets the difference as extra margin. If the labels take 60
      // pixels in one panel and 40 in the other, the margins become 4 and 24, and both plots start
      // at 64.
      const QMargins m(4 + static_cast<int>(std::lround(left - side(c, true))), 4,
                       4 + static_cast<int>(std::lround(right - side(c, false))), 4);
      if (c->margins() == m) continue;
      c->setMargins(m);
      changed = true;
    }
    if (!changed) break;
  }
}

// ---- refresh ----

StatsTab::Figures StatsTab::compute(const common::json& cache, double balance, const appcore::StatsSources& src,
                                    int columns) {
  appcore::RecordList trades;
  if (cache.is_object())
    if (auto it = cache.find("trades"); it != cache.end()) trades = appcore::RecordList(*it);
  return compute(trades, balance, src, columns);
}

StatsTab::Figures StatsTab::compute(const appcore::RecordList& trades, double balance,
                                    const appcore::StatsSources& src, int columns) {
  // Each part fails on its own: an error in the rows is kept as text, and an error in the bars
  // clears bars_ok. An exception from building the curve is not caught here and goes to start_job,
  // which then delivers empty figures with the error text.
  Figures f;
  try {
    f.rows = appcore::_calc_stats(trades, balance, src);
  } catch (const std::exception& ex) {
    f.rows_error = ex.what();
  }
  const common::json empty = common::json::array();
  appcore::EquityList snaps;
  try {
    // A missing or throwing history source counts as no snapshots; the curve is then built from an
    // empty array and the trades.
    snaps = src.equity_history ? src.equity_history() : nullptr;
  } catch (...) {
    snaps = nullptr;
  }
  f.curve = appcore::build_equity_curve(snaps ? *snaps : empty, trades, balance);
  if (f.curve.source == appcore::CurveSource::curve) {
    const appcore::EquityCurve& c = f.curve.curve;
    f.headline = appcore::curve_headline(c);
    f.xs.resize(c.t.size());
    for (size_t i = 0; i < c.t.size(); ++i) f.xs[i] = to_msecs(c.t[i]);
    // Two points (lowest, highest) per column pair: no more points than pixels across.
    const size_t pairs = static_cast<size_t>(std::max(columns, 4) - 2) / 2;
    f.eq_idx = appcore::thin_by_column(c.t, c.equity, pairs);
    // Equity and drawdown reach their extremes at different points, so each is thinned by its own
    // values and has its own index list.
    f.dd_idx = appcore::thin_by_column(c.t, c.dd_pct, pairs);
  }
  try {
    f.bars = appcore::daily_bars(trades);
    f.bars_ok = true;
  } catch (...) {
    f.bars_ok = false;
  }
  return f;
}

// Keeps just the newest request. Updates that arrive while a job runs overwrite each other in
// pending_, so a burst costs at most one further job. A null book is ignored and leaves a waiting
// request in place.
void StatsTab::update(appcore::PnlBookPtr book, double balance, std::function<double()> wallet) {
  if (!book) return;
  pending_ = Pending{std::move(book), balance, std::move(wallet)};
  if (!busy_) start_job();
}

void StatsTab::update(const common::json& cache, double balance, std::function<double()> wallet) {
  update(appcore::make_pnl_book(cache, true), balance, std::move(wallet));
}

int StatsTab::plot_columns() const {
  // A tenth to spare: the value axis takes its labels' width only once the range is set.
  const int w = static_cast<int>(_ax->plotArea().width()) * 9 / 10;
  return w >= 50 ? w : 1200;
}

void StatsTab::start_job() {
  if (!pending_) return;
  // Moving from an optional does not empty it, so the reset is needed. Without it the finished job
  // would find pending_ still set and start again.
  Pending p = std::move(*pending_);
  pending_.reset();
  busy_ = true;
  // The worker gets its own copy, in which the wallet of this request replaces the default one if
  // it was given. sources_ itself stays unchanged.
  appcore::StatsSources src = sources_;
  if (p.wallet) src.wallet = std::move(p.wallet);
  src.history_read = src.history_read && p.book->read;
  // Read here and not in the job, because the chart may be used only on the widget's thread.
  const int columns = plot_columns();
  (void)QtConcurrent::run(&jobs_, [this, p = std::move(p), src = std::move(src), columns]() {
    auto f = std::make_shared<Figures>();
    try {
      *f = compute(p.book->trades(), p.balance, src, columns);
    } catch (const std::exception& ex) {
      f->rows_error = ex.what();
    } catch (...) {
      f->rows_error = "unknown error";
    }
    // Runs apply on the widget's thread. busy_ is cleared first, a request that came in meanwhile
    // is started next, and refreshed is emitted after each applied result, even when another job
    // has just begun.
    QMetaObject::invokeMethod(
        this,
        [this, f] {
          busy_ = false;
          apply(*f);
          if (pending_) start_job();
          emit refreshed();
        },
        Qt::QueuedConnection);
  });
}

void StatsTab::apply(const Figures& f) {
  if (!f.rows_error.empty()) bot::log("⚠️  Statistics refresh failed: " + f.rows_error, "warning");
  // If the rows failed the vector is empty, so the table keeps its previous figures.
  for (size_t i = 0; i < f.rows.size() && i < 5; ++i) {
    const int r = static_cast<int>(i);
    static const char* kRowBg[5] = {"#1a1f2e", "#151a27", "#1a1f2e", "#151a27", "#12172a"};
    const auto cells = appcore::stats_row_cells(f.rows[i], r);
    for (int j = 0; j < 15; ++j) {
      auto* item = new QTableWidgetItem(q(cells[static_cast<size_t>(j)].text));
      item->setForeground(QColor(q(cells[static_cast<size_t>(j)].colour)));
      item->setBackground(QColor(kRowBg[i]));
      item->setTextAlignment(Qt::AlignCenter);
      if (r == 4) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
      }
      // The table takes ownership of the new item and deletes the one it replaces.
      table->setItem(r, j, item);
    }
    table->setRowHeight(r, r == 4 ? 48 : 44);
  }
  try {
    draw_curve(f);
  } catch (const std::exception& ex) {
    log_draw_failure(ex.what());
    // After an exception from draw_curve the bars are not redrawn either. Its ordinary early
    // returns do not stop them.
    return;
  }
  try {
    draw_bars(f);
  } catch (...) {
  }
}

void StatsTab::clear_notes() {
  // Deleting a note also takes it out of its chart's scene. The vector must be emptied as well,
  // because the plotAreaChanged handlers walk through it.
  for (ChartNote* n : notes) delete n;
  notes.clear();
}

void StatsTab::draw_curve(const Figures& f) {
  using appcore::CurveSource;
  // With nothing to draw, or a failed curve, the chart keeps what it showed before. Only
  // not_enough_data empties it and shows the message.
  if (f.curve.source == CurveSource::nothing) return;
  if (f.curve.source == CurveSource::failed) {
    log_draw_failure(f.curve.error);
    return;
  }
  if (f.curve.source == CurveSource::not_enough_data) {
    for (QLineSeries* s : {equity_line, peak_line, start_line, dd_line, dd_zero, area_low, dd_upper}) s->clear();
    for (QAreaSeries* a : {area_under, under_water, dd_area}) {
      a->upperSeries()->clear();
      if (a->lowerSeries()) a->lowerSeries()->clear();
    }
    clear_notes();
    delete _hover_ann;
    _hover_ann = nullptr;
    _eq_x.clear();  // the pointer shows nothing over the message
    not_enough->setText(tq("stats.not_enough_trades"));
    not_enough->setPos(_ax->plotArea().center() - not_enough->boundingRect().center());
    not_enough->setVisible(true);
    eq_view->repaint();
    return;
  }
  const appcore::EquityCurve& c = f.curve.curve;
  const appcore::CurveHeadline& h = f.headline;
  const std::vector<double>& xs = f.xs;
  // Checked before any member changes, so a mismatch leaves the old curve and its hover data
  // intact. It also guards the front, back and minimum reads below, which need at least one point.
  if (xs.size() != c.equity.size() || xs.empty()) throw std::runtime_error("curve without time axis");
  // These four lists share one index: _on_hover finds a point in _eq_x and reads the same position
  // in the others. They must be replaced together.
  _eq_x = xs;
  _eq_dates = c.t;
  _eq_equity = c.equity;
  _eq_dd_pct = c.dd_pct;
  delete _hover_ann;
  _hover_ann = nullptr;
  not_enough->setVisible(false);

  const auto faces = appcore::headline_faces(c, h);
  auto set = [](QLabel* l, const appcore::LabelFace& face) {
    l->setText(q(face.text));
    l->setStyleSheet(q(face.style));
  };
  set(lbl_eq_current, faces.current);
  set(lbl_eq_peak, faces.peak);
  set(lbl_eq_return, faces.ret);
  set(lbl_eq_period, faces.period);
  set(lbl_eq_avgdaily, faces.avgdaily);
  set(lbl_eq_maxdd, faces.maxdd);
  set(lbl_eq_curdd, faces.curdd);
  set(lbl_eq_recovery, faces.recovery);

  // Thinned series: every point stays in the model above.
  const auto& eq_idx = f.eq_idx;
  const auto& dd_idx = f.dd_idx;
  // Taken from the whole curve and not from the thinned points, so the range does not depend on
  // the chart's width.
  const double lo = *std::min_element(c.equity.begin(), c.equity.end());
  const double hi = *std::max_element(c.peaks.begin(), c.peaks.end());
  QList<QPointF> eq, pk, low;
  eq.reserve(static_cast<qsizetype>(eq_idx.size()));
  for (size_t i : eq_idx) {
    eq.append({xs[i], c.equity[i]});
    pk.append({xs[i], c.peaks[i]});
    low.append({xs[i], lo * 0.998});
  }
  equity_line->replace(eq);
  peak_line->replace(pk);
  area_under->upperSeries()->replace(eq);
  area_low->replace(low);
  // Peak and equity use the same indices, so the two edges have matching x values. The area has no
  // height where equity is at its peak.
  under_water->upperSeries()->replace(pk);
  under_water->lowerSeries()->replace(eq);
  start_line->replace(QList<QPointF>{{xs.front(), c.start_bal}, {xs.back(), c.start_bal}});
  QList<QPointF> dd, zero;
  for (size_t i : dd_idx) {
    dd.append({xs[i], c.dd_pct[i]});
    zero.append({xs[i], 0.0});
  }
  dd_line->replace(dd);
  dd_upper->replace(zero);
  dd_area->lowerSeries()->replace(dd);
  dd_zero->replace(QList<QPointF>{{xs.front(), 0.0}, {xs.back(), 0.0}});

  const QDateTime x0 = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(xs.front()));
  QDateTime x1 = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(xs.back()));
  // A curve with a single point, or with all points at one time, would give an axis of zero
  // length. It gets one minute instead.
  if (x1 <= x0) x1 = x0.addSecs(60);
  for (QDateTimeAxis* a : {ax_x, dd_x}) a->setRange(x0, x1);
  dd_x->setFormat(h.multi_day ? QStringLiteral("dd-MM") : QStringLiteral("HH:mm"));
  // Includes the starting balance so that its dotted line is always in view. With a low of 1000, a
  // high of 1100 and a start of 1000, the limits are 998 and 1100, the padding is 5.1 and the axis
  // runs from 992.9 to 1105.1. The minimum of 0.01 covers a flat curve.
  const double y_lo = std::min({lo * 0.998, c.start_bal}), y_hi = std::max(hi, c.start_bal);
  const double pad = std::max((y_hi - y_lo) * 0.05, 0.01);
  ax_y->setRange(y_lo - pad, y_hi + pad);
  // A curve without drawdown still gets a range of -0.11 to 0.5. A worst value of -8 gives -8.8 to
  // 0.5, which leaves the zero line just under the top edge.
  const double dd_lo = std::min(*std::min_element(c.dd_pct.begin(), c.dd_pct.end()), -0.1);
  dd_y->setRange(dd_lo * 1.1, 0.5);

  clear_notes();
  const QColor muted(kTick), green("#00ff9f"), red("#f6465d");
  notes.push_back(new ChartNote(_ax, equity_line, {xs.front(), c.start_bal},
                                "Start $" + q(common::fixed(c.start_bal, 0)), {5, 5}, muted, 9, false, false, 0.7));
  notes.push_back(new ChartNote(_ax, equity_line, {xs.back(), h.last_eq}, "$" + q(common::fixed(h.last_eq, 2)),
                                {-55, 8}, green, 12, true, true));
  // Drawdowns of 0.1 percent or less get no label. dd_idx counts in the full curve, so it indexes
  // xs and not the thinned list.
  if (h.max_dd_pct < -0.1)
    notes.push_back(new ChartNote(_ax_dd, dd_line, {xs[h.dd_idx], h.max_dd_pct},
                                  q(common::fixed(h.max_dd_pct, 1)) + "%", {5, -12}, red, 9, true, true));
  eq_view->repaint();
  dd_view->repaint();
}

void StatsTab::draw_bars(const Figures& f) {
  if (!f.bars_ok || f.bars.empty()) return;
  QList<QPointF> up_w, up_l;
  // Each bar reaches 0.3 day, or 7.2 hours, to either side of its midnight. It is 14.4 hours wide,
  // centred on its day's tick, with 9.6 hours free before the next day.
  const double half = 0.3 * 86400000.0;
  // Starting both at zero keeps the zero line in range when all days are wins or all are losses.
  double lo = 0, hi = 0;
  for (const auto& b : f.bars) {
    const double x = to_msecs(b.day * 86400);
    // All wins form one outline and all losses another. Four points go from zero to the value,
    // across and back to zero, so the stretch between bars runs along zero and shows no fill. A
    // day of exactly zero counts as a win.
    auto& pts = b.pnl >= 0 ? up_w : up_l;
    pts.append({x - half, 0});
    pts.append({x - half, b.pnl});
    pts.append({x + half, b.pnl});
    pts.append({x + half, 0});
    lo = std::min(lo, b.pnl);
    hi = std::max(hi, b.pnl);
  }
  // A day of room on either side, widened so that the ticks fall on whole days.
  const long long first = f.bars.front().day - 1;
  const long long span = f.bars.back().day + 1 - first;
  // Both divisions round up, first the step and then the length to a multiple of it. If
  // kMaxDayTicks were 11, bars over 30 days would give a span of 31, a step of 40 / 10 = 4, a
  // length of 32 days and 32 / 4 + 1 = 9 ticks.
  const long long step = std::max<long long>(1, (span + kMaxDayTicks - 2) / (kMaxDayTicks - 1));
  const long long days = (span + step - 1) / step * step;
  const double x0 = to_msecs(first * 86400);
  const double x1 = to_msecs((first + days) * 86400);
  exp_x->setTickCount(static_cast<int>(days / step) + 1);
  // The other edge of the area: a flat line at zero from the first bar to the last. Without bars
  // of that kind it stays empty, which clears what an earlier refresh drew.
  auto base = [&](const QList<QPointF>& pts) {
    return pts.isEmpty() ? QList<QPointF>{} : QList<QPointF>{{pts.front().x(), 0}, {pts.back().x(), 0}};
  };
  win_bars->upperSeries()->replace(up_w);
  win_bars->lowerSeries()->replace(base(up_w));
  loss_bars->upperSeries()->replace(up_l);
  loss_bars->lowerSeries()->replace(base(up_l));
  bars_zero_line->replace(QList<QPointF>{{x0, 0}, {x1, 0}});
  exp_x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x0)),
                  QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x1)));
  const double pad = std::max((hi - lo) * 0.08, 0.01);
  exp_y->setRange(lo - pad, hi + pad);
  _exp_canvas->repaint();
}

// Hides or shows the drawdown panel. The panel's size policy keeps its space when hidden, so the
// equity chart hardly changes height.
void StatsTab::_on_chart_toggle(bool checked) {
  btn_chart_toggle->setText(tq(checked ? "stats.equity_dd" : "stats.equity_only"));
  dd_view->setVisible(checked);
  if (auto* l = _canvas->layout()) l->setSpacing(checked ? 6 : 0);
  _canvas->repaint();
}

void StatsTab::_on_hover(QPointF pos) {
  try {
    // Empty before the first curve and while the not-enough-data message shows.
    if (_eq_x.empty()) return;
    // The pointer goes from view to scene to chart coordinates and then to axis values, because
    // the plot area and the data are each known in a different system.
    const QPointF scene = eq_view->mapToScene(pos.toPoint());
    const QPointF in_chart = _ax->mapFromScene(scene);
    if (!_ax->plotArea().contains(in_chart)) return;
    const double x = _ax->mapToValue(in_chart, equity_line).x();
    // Searches the full curve, so the box shows a real recorded point even if thinning left it out
    // of the drawn line.
    const size_t i = appcore::nearest_point(_eq_x, x);
    delete _hover_ann;
    _hover_ann = new HoverBox(_ax, equity_line, {_eq_x[i], _eq_equity[i]},
                              q(appcore::hover_text(_eq_dates[i], _eq_equity[i], _eq_dd_pct[i])), legend);
    eq_view->viewport()->update();  // one deferred repaint for a burst of moves
  } catch (...) {
  }
}

}  // namespace app
