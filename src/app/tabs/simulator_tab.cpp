/*
 * Builds the simulator page, a scrolling column that turns settings and balance into a risk score,
 * a stress test, key figures, two tables, a trade journey chart and a growth forecast. Two
 * separate paths feed it: refresh() takes a snapshot that show_snapshot() spreads over the upper
 * widgets, while the forecast sliders drive _update_fc() and draw_forecast(). The figures come
 * from the appcore insight functions; the code here formats and draws them. Chart labels are
 * InsightNote items placed by chart values, so they need a new layout after the axes or plot area
 * change. Drawing and hovering share the line and note lists, which clear_journey() empties
 * together.
 */
#include "app/tabs/simulator_tab.h"

#include <QAreaSeries>
#include <QEvent>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QScrollBar>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLegendMarker>
#include <QCategoryAxis>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "appcore/constants.h"
#include "appcore/control_styles.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace app {

namespace ins = appcore::insight;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// A string_view need not end in a null character, so its length is passed along; the bytes are
// read as UTF-8.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString tq(std::string_view key, const i18n::Values& v = {}) { return q(i18n::t(key, v)); }
QString fx(double v, int d) { return q(common::fixed(v, d)); }

// The alpha runs from 0 (invisible) to 1 (opaque), so 0.08 gives a faint tint.
QColor with_alpha(std::string_view colour, double alpha) {
  QColor c(q(colour));
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// The markers %1 and %2 each occur twice in the text; arg() fills in both places from one
// argument.
const QString kTableStyle = QString("QTableWidget {background:%1; gridline-color:%2; font-size:12px;} "
                                    "QHeaderView::section {background:%1; color:%3; font-size:11px; padding:6px; "
                                    "border:none; border-bottom:1px solid %2;}")
                                .arg(q(appcore::CARD), q(appcore::BORDER), q(appcore::MUTED));

// Hands wheel events of a widget to the page's scroll area, so turning the wheel over a chart
// or slider scrolls the page and leaves the widget alone.
class ScrollForwarder : public QObject {
 public:
  // The widget becomes the parent, so the forwarder dies with it and callers need not keep the
  // pointer. The scroll area is held as a plain pointer and has to outlive the widget's events.
  ScrollForwarder(QWidget* widget, QScrollArea* scroll) : QObject(widget), scroll_(scroll) {
    widget->installEventFilter(this);
    // A chart view is a scroll area itself and gets its wheel events on its viewport, so the
    // filter has to sit there too. A slider has no viewport and skips this.
    if (auto* view = qobject_cast<QAbstractScrollArea*>(widget)) view->viewport()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    auto* w = static_cast<QWheelEvent*>(event);
    // The copy carries its own accepted flag and leaves the event being delivered untouched. Its
    // position is still in the coordinates of the original widget; scrolling works from the
    // deltas.
    QWheelEvent copy(w->position(), w->globalPosition(), w->pixelDelta(), w->angleDelta(), w->buttons(),
                     w->modifiers(), w->phase(), w->inverted());
    // sendEvent() delivers before it returns, so a copy on the stack lives long enough.
    QCoreApplication::sendEvent(scroll_->verticalScrollBar(), &copy);
    // Returning true ends the delivery here. Otherwise a slider would also change its value while
    // the page scrolls.
    return true;
  }

 private:
  QScrollArea* scroll_;
};

// The item has no owner until setItem() hands it to a table, which then deletes it when it is
// replaced or the table goes.
QTableWidgetItem* cell(const QString& text, std::string_view colour) {
  auto* it = new QTableWidgetItem(text);
  it->setForeground(QColor(q(colour)));
  it->setTextAlignment(Qt::AlignCenter);
  return it;
}

// The chart takes ownership through addSeries(). The series is not yet tied to the axes: callers
// pass it to attach(), without which it would not follow their ranges.
QLineSeries* line_series(QChart* chart, const std::vector<QPointF>& pts, std::string_view colour, double width,
                         Qt::PenStyle style, double opacity) {
  auto* s = new QLineSeries;
  for (const auto& p : pts) s->append(p);
  QPen pen(QColor(q(colour)));
  pen.setWidthF(width);
  pen.setStyle(style);
  s->setPen(pen);
  s->setOpacity(opacity);
  chart->addSeries(s);
  return s;
}

// pen() returns a copy, so the changed pen has to be set again to have an effect.
void set_width(QLineSeries* s, double w) {
  QPen p = s->pen();
  p.setWidthF(w);
  s->setPen(p);
}

// Fills between a curve and a flat line at `level`. The lower boundary repeats the x values of the
// upper one: points (0, 104) and (1, 107) with level 100 give (0, 100) and (1, 100) below them.
QAreaSeries* area(QChart* chart, const std::vector<ins::Pt>& upper, double level, QColor colour) {
  auto* up = new QLineSeries;
  auto* low = new QLineSeries;
  for (const auto& p : upper) {
    up->append(p.x, p.y);
    low->append(p.x, level);
  }
  auto* a = new QAreaSeries(up, low);
  // The area does not own its boundaries.
  up->setParent(a);
  low->setParent(a);
  a->setColor(colour);
  a->setBorderColor(Qt::transparent);
  chart->addSeries(a);
  return a;
}

void style_chart(QChart* c) {
  c->setBackgroundBrush(QColor("#0b0e11"));
  c->setPlotAreaBackgroundBrush(QColor("#0b0e11"));
  c->setPlotAreaBackgroundVisible(true);
  c->setBackgroundRoundness(0);
  c->setMargins(QMargins(8, 8, 8, 8));
  c->setTitleBrush(QColor("#9ba3ae"));
}

// Ties the series to the axes the chart has at this moment. Both the axes and the series must have
// been added to the chart before this call.
void attach(QChart* c, QAbstractSeries* s) {
  for (auto* a : c->axes()) s->attachAxis(a);
}

}  // namespace

// The chart is the parent item, so the note moves with it and is deleted with it unless deleted
// earlier. The constructor lays the note out with the scale of that moment; code that changes the
// axes afterwards has to call relayout() again.
InsightNote::InsightNote(QChart* chart, QString text, QPointF anchor, QPointF text_at, Anchor how, QColor colour,
                     QColor face, double font_pt, bool bold, bool arrow)
    : QGraphicsItem(chart),
      chart_(chart),
      text_(std::move(text)),
      anchor_(anchor),
      text_at_(text_at),
      how_(how),
      colour_(colour),
      face_(face),
      arrow_(arrow) {
  font_.setPointSizeF(font_pt);
  font_.setBold(bold);
  setZValue(20);
  relayout();
}

// Turns the two chart values, the point meant and the place of the text, into pixels and builds
// the box around the text. With no series named, the chart maps by its first series, so one must
// be present with its axes attached.
void InsightNote::relayout() {
  // The scene has to hear of the change before bounds_ is altered, or it goes on repainting and
  // searching by the old rectangle.
  prepareGeometryChange();
  const QPointF a = chart_->mapToPosition(anchor_);
  const QPointF t = chart_->mapToPosition(text_at_);
  // The text size honours line breaks and gets 8 by 4 pixels of padding: a text of 60 by 20 makes
  // a box of 68 by 24.
  const QSizeF size = QFontMetricsF(font_).size(0, text_) + QSizeF(8, 4);
  // top_left is the case without a shift. With the text point at (100, 50) and a box of 68 by 24,
  // the corner stays at (100, 50) for top_left, becomes (100, 26) for bottom_left and (66, 38) for
  // centre.
  QPointF tl = t;
  if (how_ == Anchor::bottom_left) tl = t - QPointF(0, size.height());
  if (how_ == Anchor::centre) tl = t - QPointF(size.width() / 2, size.height() / 2);
  box_ = QRectF(tl, size);
  anchor_px_ = a;
  // The bounds take in the box and the anchor, so the arrow between them is repainted as well,
  // with 4 pixels to spare for pen width. The anchor gets a size of 1 by 1 because united()
  // ignores a null rectangle.
  bounds_ = box_.united(QRectF(a, QSizeF(1, 1))).adjusted(-4, -4, 4, 4);
}

// Moves the box alone, in pixels; the anchor stays, so an arrow still points at its value. The
// shift lasts until the next relayout(), which computes the box afresh.
void InsightNote::nudge(QPointF by) {
  prepareGeometryChange();
  box_.translate(by);
  bounds_ = box_.united(QRectF(anchor_px_, QSizeF(1, 1))).adjusted(-4, -4, 4, 4);
}

void InsightNote::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) {
  p->setRenderHint(QPainter::Antialiasing);
  // The arrow starts at the centre of the box and is drawn first, so that an opaque face painted
  // over it hides the part inside the box.
  if (arrow_) {
    p->setPen(QPen(colour_, 1.0));
    p->drawLine(box_.center(), anchor_px_);
  }
  p->setPen(QPen(colour_, 1.0));
  p->setBrush(face_);
  p->drawRoundedRect(box_, 3, 3);
  p->setFont(font_);
  p->drawText(box_, Qt::AlignCenter, text_);
}

// Reports the pointer in chart values while it is over the plot. The base class goes first, so the
// view's own mouse handling stays in force.
void JourneyView::mouseMoveEvent(QMouseEvent* event) {
  QChartView::mouseMoveEvent(event);
  // The pointer passes through three systems: view pixels, scene, then chart item, whose
  // coordinates plotArea() and mapToValue() use.
  const QPointF scene = mapToScene(event->position().toPoint());
  const QPointF pos = chart()->mapFromScene(scene);
  if (chart()->plotArea().contains(pos)) {
    inside_ = true;
    emit hovered(chart()->mapToValue(pos));
  } else if (inside_) {
    // The flag makes the exit count once: further moves over the margins around the plot emit
    // nothing.
    inside_ = false;
    emit left();
  }
}

void JourneyView::leaveEvent(QEvent* event) {
  QChartView::leaveEvent(event);
  // A fast pointer can go from the plot straight out of the widget with no move event over the
  // margin. If the margin has already reported the exit, the flag is down and nothing is sent
  // twice.
  if (inside_) {
    inside_ = false;
    emit left();
  }
}

// Makes a card with a caption above a value. The card has no parent until a layout takes it in;
// _set_kpi() and kpi_text() find the value label again by its object name, so that name must stay
// the same in all three.
QWidget* SimulatorTab::_make_kpi(const QString& label, const QString& value) {
  auto* w = new QWidget;
  w->setStyleSheet(QString("background:%1; border-radius:6px;").arg(q(appcore::CARD)));
  auto* vb = new QVBoxLayout(w);
  vb->setContentsMargins(12, 10, 12, 10);
  vb->setSpacing(3);
  auto* lbl = new QLabel(label);
  lbl->setStyleSheet(QString("color:%1; font-size:11px;").arg(q(appcore::MUTED)));
  auto* val = new QLabel(value);
  val->setObjectName("kpi_val");
  val->setStyleSheet("color:#eaecef; font-size:16px; font-weight:bold;");
  // Read with its caption: "Initial margin: $1.00".
  val->setProperty("caption", label);
  val->setAccessibleName(label + ": " + value);
  vb->addWidget(lbl);
  vb->addWidget(val);
  return w;
}

// A null card, or one without the value label, is passed over silently. The spoken name is rebuilt
// from the stored caption, so that it keeps pace with the visible text.
void SimulatorTab::_set_kpi(QWidget* widget, const QString& text, const QString& color) {
  auto* val = widget ? widget->findChild<QLabel*>("kpi_val") : nullptr;
  if (!val) return;
  val->setText(text);
  val->setAccessibleName(val->property("caption").toString() + ": " + text);
  val->setStyleSheet(QString("color:%1; font-size:16px; font-weight:bold;").arg(color));
}

// Gives an empty string for a null card or one without a value label.
QString SimulatorTab::kpi_text(QWidget* widget) {
  auto* val = widget ? widget->findChild<QLabel*>("kpi_val") : nullptr;
  return val ? val->text() : QString();
}

// Builds caption, slider and value label in one line and fills `row` with the parts needed later.
// The slider counts steps, so its value is position times step: with step 50 the range 100 to
// 20000 becomes positions 2 to 400. A value between two steps goes down, so 615 becomes position
// 12 and shows as 600.
QHBoxLayout* SimulatorTab::make_slider_row(const QString& label, double min_val, double max_val, double dflt,
                                           double step, std::function<QString(double)> fmt, SliderRow& row) {
  auto* hl = new QHBoxLayout;
  hl->setSpacing(12);
  auto* lbl = new QLabel(label);
  lbl->setStyleSheet(QString("color:%1; font-size:12px;").arg(q(appcore::MUTED)));
  lbl->setMinimumWidth(200);
  auto* slider = new QSlider(Qt::Horizontal);
  // Positions are whole numbers; the small epsilon keeps 3.0 / 0.1 from truncating to 29.
  auto pos = [step](double v) { return static_cast<int>(std::trunc(v / step + 1e-9)); };
  slider->setRange(pos(min_val), pos(max_val));
  // The range has to come first, because setValue() clamps to the range in force and a new slider
  // has 0 to 99.
  slider->setValue(pos(dflt));
  slider->setAccessibleName(label);
  // The fill runs from the minimum to the handle, at the right end in a right-to-left language.
  slider->setStyleSheet(q(appcore::styles::slider_style_for(
      "QSlider::groove:horizontal {height:6px; background:#1e2329; border-radius:3px;}"
      "QSlider::handle:horizontal {width:18px; height:18px; margin:-6px 0;"
      "background:#1e80ff; border-radius:9px; border:2px solid #0b0e11;}"
      "QSlider::sub-page:horizontal {background:#1e80ff; border-radius:3px;}",
      slider->isRightToLeft())));
  // The text is made from the slider's position and not from `dflt`, so label and slider agree
  // even when the default falls between two steps.
  auto* val = new QLabel(fmt(slider->value() * step));
  val->setStyleSheet("color:#eaecef; font-size:13px; font-weight:bold;");
  val->setMinimumWidth(100);
  val->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  hl->addWidget(lbl);
  hl->addWidget(slider, 1);
  hl->addWidget(val);
  // The formatter is moved away here, so this has to come after its use for the first label text.
  row = SliderRow{slider, val, step, std::move(fmt)};
  return hl;
}

SimulatorTab::SimulatorTab(BalanceSource balance, QWidget* parent)
    : SimulatorTab(std::move(balance), Timings{}, parent) {}

// Builds the whole page from top to bottom: the order of the additions to _layout is the order on
// screen. The data widgets show dashes or stay empty until the timers at the end bring the first
// fill.
SimulatorTab::SimulatorTab(BalanceSource balance, Timings timings, QWidget* parent)
    : QWidget(parent), balance_(std::move(balance)), uniform_(ins::default_uniform()) {
  const QString muted = q(appcore::MUTED);
  const QString yellow = q(appcore::YELLOW);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _scroll_area = new QScrollArea(this);
  // The container follows the width of the area, so long labels wrap to it and the horizontal bar
  // can stay off.
  _scroll_area->setWidgetResizable(true);
  _scroll_area->setFrameShape(QFrame::NoFrame);
  _scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(_scroll_area);
  auto* container = new QWidget;
  container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
  _layout = new QVBoxLayout(container);
  _layout->setContentsMargins(20, 20, 20, 20);
  _layout->setSpacing(16);
  // Keeps the container at least as large as its contents need; the page then scrolls instead of
  // squeezing its groups together.
  _layout->setSizeConstraint(QLayout::SetMinimumSize);
  _scroll_area->setWidget(container);

  auto* hdr = new QLabel(tq("sim.title"));
  hdr->setStyleSheet(QString("color:%1; font-size:14px; font-weight:bold; letter-spacing:1px;").arg(yellow));
  _layout->addWidget(hdr);
  auto* sub = new QLabel(tq("sim.sub"));
  sub->setStyleSheet(QString("color:%1; font-size:12px;").arg(muted));
  sub->setWordWrap(true);
  _layout->addWidget(sub);

  // Risk score.
  auto* grp_risk = new QGroupBox(tq("sim.risk_score"));
  auto* risk_layout = new QVBoxLayout(grp_risk);
  risk_layout->setContentsMargins(16, 12, 16, 16);
  risk_layout->setSpacing(10);
  auto* score_row = new QHBoxLayout;
  score_row->setSpacing(12);
  auto* score_left = new QVBoxLayout;
  lbl_score_num = new QLabel("—");
  lbl_score_num->setStyleSheet("font-family:monospace; font-size:28px; font-weight:bold; color:#eaecef; min-width:60px;");
  lbl_score_label = new QLabel("—");
  lbl_score_label->setStyleSheet("font-size:15px; font-weight:bold;");
  score_left->addWidget(lbl_score_num);
  score_left->addWidget(lbl_score_label);
  risk_bar = new QProgressBar;
  risk_bar->setRange(0, 100);
  risk_bar->setValue(0);
  risk_bar->setTextVisible(false);
  risk_bar->setFixedHeight(22);
  risk_bar->setAccessibleName(tq("sim.risk_score"));
  risk_bar->setStyleSheet(
      "QProgressBar { background:#1e2329; border-radius:11px; border:none; }"
      "QProgressBar::chunk { border-radius:11px; background: qlineargradient(x1:0,y1:0,x2:1,y2:0,"
      "stop:0 #00ff9f, stop:0.45 #f0b90b, stop:1 #ff3b5c); }");
  score_row->addLayout(score_left);
  score_row->addWidget(risk_bar, 1);
  risk_layout->addLayout(score_row);
  lbl_risk_factors = new QLabel;
  lbl_risk_factors->setWordWrap(true);
  // risk_factor_html() supplies markup, so the format is fixed and not left to Qt's guess from the
  // text.
  lbl_risk_factors->setTextFormat(Qt::RichText);
  lbl_risk_factors->setStyleSheet(QString("color:%1; font-size:11px; line-height:1.6;").arg(muted));
  risk_layout->addWidget(lbl_risk_factors);
  lbl_risk_advice = new QLabel;
  lbl_risk_advice->setWordWrap(true);
  lbl_risk_advice->setStyleSheet("font-size:12px; padding:8px 10px; border-radius:6px;");
  risk_layout->addWidget(lbl_risk_advice);
  _layout->addWidget(grp_risk);

  // Stress test.
  auto* grp_stress = new QGroupBox(tq("sim.stress_title"));
  auto* stress_layout = new QVBoxLayout(grp_stress);
  stress_layout->setContentsMargins(16, 12, 16, 16);
  stress_layout->setSpacing(8);
  auto* stress_intro = new QLabel(tq("sim.stress_intro"));
  stress_intro->setWordWrap(true);
  stress_intro->setStyleSheet(QString("color:%1; font-size:11px;").arg(muted));
  stress_layout->addWidget(stress_intro);
  lbl_stress_result = new QLabel;
  lbl_stress_result->setWordWrap(true);
  lbl_stress_result->setStyleSheet("font-size:12px; padding:8px 10px; border-radius:6px; font-family:Consolas;");
  stress_layout->addWidget(lbl_stress_result);
  _layout->addWidget(grp_stress);

  // Trade sizes.
  auto* kpi_row = new QHBoxLayout;
  kpi_row->setSpacing(10);
  kpi_margin = _make_kpi(tq("sim.kpi.init_margin"), "—");
  kpi_pos = _make_kpi(tq("sim.kpi.pos_size"), "—");
  kpi_trigger = _make_kpi(tq("sim.kpi.dca_trigger"), "—");
  kpi_maxpos = _make_kpi(tq("sim.kpi.max_pos"), "—");
  for (auto* w : {kpi_margin, kpi_pos, kpi_trigger, kpi_maxpos}) kpi_row->addWidget(w);
  _layout->addLayout(kpi_row);

  // Adds a titled group with an empty table to the page. `table` is a reference to the member
  // pointer, so the member is set as soon as the lambda returns. The columns come from the keys
  // given here, and the column numbers in fill_tables() have to match their order.
  auto make_table = [&](const char* title_key, std::initializer_list<const char*> cols, QTableWidget*& table) {
    auto* grp = new QGroupBox(tq(title_key));
    auto* gl = new QVBoxLayout(grp);
    gl->setContentsMargins(12, 12, 12, 12);
    table = new QTableWidget(0, static_cast<int>(cols.size()));
    QStringList labels;
    for (const char* k : cols) labels << tq(k);
    table->setHorizontalHeaderLabels(labels);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // One stop of the Tab chain as a whole; the arrow keys move inside.
    table->setTabKeyNavigation(false);
    table->setStyleSheet(kTableStyle);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setAccessibleName(tq(title_key));
    gl->addWidget(table);
    _layout->addWidget(grp);
  };
  make_table("sim.dca_levels_title",
             {"sim.dca_col.num", "sim.dca_col.loss_trigger", "sim.dca_col.extra_margin", "sim.dca_col.total_margin",
              "sim.dca_col.pos_size", "sim.dca_col.be_shift"},
             dca_table);
  // This table keeps one height and scrolls inside it when there are many levels. The tier table
  // below has no scroll bar and is instead resized to its rows in fill_tables().
  dca_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  dca_table->setFixedHeight(360);
  make_table("sim.tp_tiers_title",
             {"sim.tp_col.tier", "sim.tp_col.gain_margin", "sim.tp_col.gain_usdt", "sim.tp_col.trail",
              "sim.tp_col.tightness"},
             tp_table);
  tp_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  // Trade journey.
  auto* grp_chart = new QGroupBox(tq("sim.journey_title"));
  auto* chart_layout = new QVBoxLayout(grp_chart);
  chart_layout->setContentsMargins(12, 12, 12, 12);
  _chart = new QChart;
  style_chart(_chart);
  _canvas = new JourneyView(_chart);
  _canvas->setRenderHint(QPainter::Antialiasing);
  _canvas->setMinimumHeight(420);
  // Lets move events arrive with no button held down, which hovering depends on.
  _canvas->setMouseTracking(true);
  _canvas->setAccessibleName(tq("sim.journey_title"));
  chart_layout->addWidget(_canvas);
  _layout->addWidget(grp_chart);
  // The result is not kept because the canvas owns the forwarder.
  new ScrollForwarder(_canvas, _scroll_area);
  connect(_canvas, &JourneyView::hovered, this, &SimulatorTab::_on_chart_hover);
  connect(_canvas, &JourneyView::left, this, &SimulatorTab::_on_chart_leave);
  // A resize leaves the chart values alone but moves their pixels, so the notes are laid out
  // again. That also undoes the shifts of the tier labels, hence spread_tp_notes() straight after
  // it.
  connect(_chart, &QChart::plotAreaChanged, this, [this] {
    for (auto* n : notes_) n->relayout();
    spread_tp_notes();
  });

  lbl_conclusie = new QLabel;
  lbl_conclusie->setWordWrap(true);
  lbl_conclusie->setStyleSheet(
      QString("color:%1; font-size:12px; background:%2; border-radius:6px; padding:12px; border-left:3px solid %3;")
          .arg(muted, q(appcore::CARD), yellow));
  _layout->addWidget(lbl_conclusie);

  // Growth forecast.
  auto* sep_widget = new QWidget;
  sep_widget->setFixedHeight(3);
  sep_widget->setStyleSheet(QString("background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 transparent, stop:0.3 "
                                    "%1, stop:0.7 %1, stop:1 transparent);")
                                .arg(yellow));
  _layout->addWidget(sep_widget);
  auto* free_hdr_box = new QWidget;
  // The name ties the gradient to this box. A plain rule without a selector would be inherited by
  // the labels inside as well.
  free_hdr_box->setObjectName("free_hdr_box");
  free_hdr_box->setStyleSheet(
      "QWidget#free_hdr_box { background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #1a1500, stop:1 transparent); "
      "border-radius:8px; }");
  auto* free_hdr_layout = new QVBoxLayout(free_hdr_box);
  free_hdr_layout->setContentsMargins(16, 14, 16, 14);
  free_hdr_layout->setSpacing(4);
  auto* free_hdr_title = new QLabel(tq("sim.freedom_title"));
  free_hdr_title->setStyleSheet(
      QString("color:%1; font-size:16px; font-weight:bold; letter-spacing:1px; background:transparent;").arg(yellow));
  auto* free_hdr_sub = new QLabel(tq("sim.freedom_sub"));
  free_hdr_sub->setStyleSheet(QString("color:%1; font-size:11px; background:transparent;").arg(muted));
  free_hdr_sub->setWordWrap(true);
  free_hdr_layout->addWidget(free_hdr_title);
  free_hdr_layout->addWidget(free_hdr_sub);
  _layout->addWidget(free_hdr_box);

  auto* grp_free = new QGroupBox;
  auto* free_layout = new QVBoxLayout(grp_free);
  free_layout->setContentsMargins(16, 14, 16, 16);
  free_layout->setSpacing(14);
  auto per_month = [](double v) {
    return tq("sim.fmt.eur_month", {{"v", ins::grouped(v, 0)}});
  };
  free_layout->addLayout(make_slider_row(
      tq("sim.slider.start"), 100, 20000, 615, 50, [](double v) { return q("$" + ins::grouped(v, 0)); }, fc_start));
  free_layout->addLayout(make_slider_row(
      tq("sim.slider.rate"), 0.1, 3.0, 0.5, 0.1,
      [](double v) { return tq("sim.fmt.per_day", {{"v", common::fixed(v, 1)}}); }, fc_rate));
  // A withdrawal of 0 shows the reinvest text instead of an amount. per_month is captured by value
  // because the row keeps this formatter after the constructor has returned.
  free_layout->addLayout(make_slider_row(
      tq("sim.slider.withdraw"), 0, 10000, 3000, 100,
      [per_month](double v) { return v > 0 ? per_month(v) : tq("sim.reinvest_all_eur"); }, fc_exp));
  free_layout->addLayout(make_slider_row(tq("sim.slider.deposit"), 0, 2000, 0, 50, per_month, fc_extra));

  auto* fc_kpi_row = new QHBoxLayout;
  fc_kpi_row->setSpacing(10);
  fc_kpi_y1 = _make_kpi(tq("sim.kpi.after1y"), "—");
  fc_kpi_y3 = _make_kpi(tq("sim.kpi.after3y"), "—");
  fc_kpi_y5 = _make_kpi(tq("sim.kpi.after5y"), "—");
  fc_kpi_needed = _make_kpi(tq("sim.kpi.target_capital"), "—");
  auto* kpi_sub = new QLabel("—");
  // _update_fc() looks this label up by its name inside the card.
  kpi_sub->setObjectName("kpi_sub");
  kpi_sub->setStyleSheet(QString("color:%1; font-size:9px; font-style:italic;").arg(muted));
  kpi_sub->setWordWrap(true);
  fc_kpi_needed->layout()->addWidget(kpi_sub);
  for (auto* w : {fc_kpi_y1, fc_kpi_y3, fc_kpi_y5, fc_kpi_needed}) fc_kpi_row->addWidget(w);
  free_layout->addLayout(fc_kpi_row);

  auto* milestones_row = new QHBoxLayout;
  milestones_row->setSpacing(0);
  fc_milestones = new QLabel;
  fc_milestones->setTextFormat(Qt::RichText);
  // Both wrap: on a narrow screen the row is wider than the page.
  fc_milestones->setWordWrap(true);
  fc_milestones->setStyleSheet("font-size:11px;");
  fc_milestones_right = new QLabel;
  fc_milestones_right->setTextFormat(Qt::RichText);
  fc_milestones_right->setWordWrap(true);
  fc_milestones_right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  fc_milestones_right->setStyleSheet("font-size:11px;");
  milestones_row->addWidget(fc_milestones, 1);
  milestones_row->addWidget(fc_milestones_right);
  free_layout->addLayout(milestones_row);

  _fc_chart = new QChart;
  style_chart(_fc_chart);
  _fc_canvas = new QChartView(_fc_chart);
  _fc_canvas->setRenderHint(QPainter::Antialiasing);
  _fc_canvas->setMinimumHeight(260);
  _fc_canvas->setAccessibleName(tq("sim.freedom_title"));
  // The cast holds because draw_forecast() puts nothing but InsightNote objects into fc_items_.
  connect(_fc_chart, &QChart::plotAreaChanged, this, [this] {
    for (auto* it : fc_items_) static_cast<InsightNote*>(it)->relayout();
  });
  free_layout->addWidget(_fc_canvas);
  _layout->addWidget(grp_free);

  // Connected after the rows have received their defaults, so setting those does not start a
  // forecast on a half-built page.
  for (SliderRow* r : {&fc_start, &fc_rate, &fc_exp, &fc_extra}) {
    connect(r->slider, &QSlider::valueChanged, this, &SimulatorTab::_on_fc_slider);
    new ScrollForwarder(r->slider, _scroll_area);
  }
  new ScrollForwarder(_fc_canvas, _scroll_area);
  _layout->addStretch(1);

  _timer = new QTimer(this);
  _timer->setInterval(timings.refresh_ms);
  connect(_timer, &QTimer::timeout, this, &SimulatorTab::_refresh_if_visible);
  _timer->start();
  // The first fill counts from the first turn of the event loop, not from here: a window slow to
  // build would otherwise have it fall in the same turn as its first paint.
  QTimer::singleShot(0, this, [this, fill = timings.first_fill_ms, forecast = timings.first_forecast_ms] {
    // With `this` as context, a pending call is dropped if the tab is destroyed first.
    QTimer::singleShot(fill, this, &SimulatorTab::refresh);
    QTimer::singleShot(forecast, this, &SimulatorTab::_update_fc);
  });
}

// Brings the figures up to date when the program shows the tab, such as on a tab switch.
// Spontaneous events come from the window system, for example when a minimised window is restored,
// and are left to the timer.
void SimulatorTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) refresh();
}

// A hidden tab skips the periodic work; showEvent() catches up when it is shown again.
void SimulatorTab::_refresh_if_visible() {
  if (isVisible()) refresh();
}

// Gathers the inputs and passes them to show_snapshot(). A missing or throwing balance source
// counts as a balance of 0, so the settings are still shown.
void SimulatorTab::refresh() {
  double balance = 0;
  if (balance_) {
    try {
      balance = balance_();
    } catch (...) {
      balance = 0;
    }
  }
  ins::Snapshot s;
  try {
    s = ins::current_snapshot(balance);
  } catch (const std::exception&) {
    return;  // an unreadable settings file changes nothing
  }
  show_snapshot(s);
}

// Derives the numbers once and gives the same set to each part of the upper page. If a step
// throws, the widgets already filled keep the new figures, the later ones keep the old, and the
// conclusion label shows the error text.
void SimulatorTab::show_snapshot(const ins::Snapshot& s) {
  try {
    const ins::Derived d = ins::derive(s);
    _calc_risk_score(ins::risk_inputs(s, d));
    _calc_stress_test(s, d);
    _set_kpi(kpi_margin, "$" + fx(d.init_margin, 2));
    _set_kpi(kpi_pos, "$" + fx(d.init_position, 2));
    _set_kpi(kpi_trigger, "-$" + fx(d.first_trigger, 2), q(appcore::RED));
    _set_kpi(kpi_maxpos, "$" + fx(d.max_pos, 2), q(appcore::YELLOW));
    fill_tables(d);
    _draw_chart(d, s);
    // Filled last, so a pass that succeeds also replaces an error message from an earlier one.
    lbl_conclusie->setText(q(ins::conclusion_text(d, s)));
  } catch (const std::exception& e) {
    lbl_conclusie->setText(tq("sim.load_msg", {{"e", std::string(e.what())}}));
  }
}

// Score, label and advice take their colour from the same band, so they cannot disagree.
void SimulatorTab::_calc_risk_score(const ins::RiskInputs& in) {
  const auto r = ins::risk_score(in);
  const QString colour = q(r.band.colour);
  // The bar runs from 0 to 100 and ignores a value outside that range.
  risk_bar->setValue(r.score);
  lbl_score_num->setText(QString::number(r.score));
  lbl_score_num->setStyleSheet(
      QString("font-family:monospace; font-size:28px; font-weight:bold; color:%1; min-width:60px;").arg(colour));
  // The label of the band is translated first and then put into the translated sentence.
  lbl_score_label->setText(tq("sim.score_suffix", {{"label", i18n::t(r.band.label_key)}}));
  lbl_score_label->setStyleSheet(QString("font-size:15px; font-weight:bold; color:%1;").arg(colour));
  lbl_risk_factors->setText(q(ins::risk_factor_html(r)));
  lbl_risk_advice->setText(tq(r.band.advice_key));
  lbl_risk_advice->setStyleSheet(
      QString("font-size:12px; padding:8px 10px; border-radius:6px; color:%1; background:%2; border-left:3px solid %1;")
          .arg(colour, q(r.band.background)));
}

void SimulatorTab::_calc_stress_test(const ins::Snapshot& s, const ins::Derived& d) {
  // The snapshot holds the margin as a fraction and the test takes a percentage: 0.05 goes in as
  // 5.
  const auto r = ins::stress_test(s.balance, s.margin_pct * 100.0, d.max_dca, s.buffer_pct, s.exposure);
  lbl_stress_result->setText(q(ins::stress_text(r)));
  lbl_stress_result->setStyleSheet(QString("font-size:12px; padding:8px 10px; border-radius:6px; font-family:Consolas; "
                                           "color:%1; background:%2; border:1px solid %1;")
                                       .arg(q(r.colour), q(r.background)));
}

// Safe to repeat with other row counts, since setItem() replaces and deletes the item that was in
// the cell. The signs and units are added as text around the formatted number.
void SimulatorTab::fill_tables(const ins::Derived& d) {
  // The count comes first because setItem() has no effect on a row that does not exist yet.
  dca_table->setRowCount(static_cast<int>(d.dca_rows.size()));
  int row = 0;
  for (const auto& r : d.dca_rows) {
    dca_table->setItem(row, 0, cell("DCA " + QString::number(r.nr), r.colour));
    dca_table->setItem(row, 1, cell("-$" + fx(r.trigger_at, 2), appcore::RED));
    dca_table->setItem(row, 2, cell("$" + fx(r.step_margin, 2), appcore::MUTED));
    dca_table->setItem(row, 3, cell("$" + fx(r.total_margin, 2), "#eaecef"));
    dca_table->setItem(row, 4, cell("$" + fx(r.total_pos, 2), "#eaecef"));
    dca_table->setItem(row, 5, cell("-" + fx(r.be_shift, 1) + "% entry", appcore::MUTED));
    // The increment sits in the last use of `row`, so it moves on after all the cells and the
    // height are set.
    dca_table->setRowHeight(row++, 32);
  }
  const int tiers = static_cast<int>(d.tp_rows.size());
  tp_table->setRowCount(tiers);
  // Each tier takes 32 pixels and 40 remain for the header and frame: four tiers give 168. Without
  // a scroll bar, a row beyond this height would be out of sight.
  tp_table->setFixedHeight(32 * tiers + 40);
  row = 0;
  for (const auto& r : d.tp_rows) {
    tp_table->setItem(row, 0, cell("T" + QString::number(r.tier), "#1e80ff"));
    tp_table->setItem(row, 1, cell("+" + fx(r.act_pct, 0) + "%", appcore::GREEN));
    tp_table->setItem(row, 2, cell("+$" + fx(r.winst_usdt, 2), appcore::GREEN));
    tp_table->setItem(row, 3, cell(fx(r.trail_pct, 0) + "%", appcore::YELLOW));
    tp_table->setItem(row, 4, cell(q(r.bar), "#1e80ff"));
    tp_table->setRowHeight(row++, 32);
  }
}

// Empties the journey chart for a new drawing. Notes are not series, so removeAllSeries() leaves
// them and they are deleted by hand. The line lists go as well, because they point at notes and
// series that no longer exist after this.
void SimulatorTab::clear_journey() {
  for (auto* n : notes_) delete n;
  notes_.clear();
  // The hover notes are in notes_ too and have just been deleted, so their pointers are cleared
  // and not deleted again.
  _tp_hover_ann = nullptr;
  _dca_hover_ann = nullptr;
  _tp_lines.clear();
  _dca_lines.clear();
  _chart->removeAllSeries();
  for (auto* a : _chart->axes()) {
    // removeAxis() hands ownership back to the caller, so the axis must be deleted here. axes()
    // returned a separate list, which this loop does not disturb.
    _chart->removeAxis(a);
    delete a;
  }
}

// Rebuilds the whole journey chart. The path is computed before the old drawing is cleared, so an
// exception from build_journey() leaves the earlier chart standing.
void SimulatorTab::_draw_chart(const ins::Derived& d, const ins::Snapshot& s) {
  const ins::Journey j =
      ins::build_journey(d.init_margin, s.leverage, d.trigger_loss, d.max_dca, s.tp_tiers, d.steps, uniform_);
  clear_journey();
  // The x value of a point is its index in the path. The path must hold at least one price, as the
  // smallest and largest are read below.
  const int last_x = static_cast<int>(j.ys.size()) - 1;
  auto* ax = new QValueAxis;
  auto* ay = new QValueAxis;
  // One unit is left free before the path and three after it, room for the labels and for the
  // horizontal lines that run the full width.
  ax->setRange(-1, last_x + 3);
  ax->setLabelsVisible(false);
  ax->setGridLineVisible(false);
  ax->setLineVisible(false);
  ax->setTickCount(2);
  const auto [lo, hi] = std::minmax_element(j.ys.begin(), j.ys.end());
  // The margin is 5% of the price span but at least 1, so a flat path still gets some height.
  // Prices from 90 to 104 give a margin of 1 and an axis from 89 to 107: one margin below and
  // three above for labels. The min and max with 100 keep the entry line in view.
  const double pad = std::max(1.0, (*hi - *lo) * 0.05);
  ay->setRange(std::min(*lo, 100.0) - pad, std::max(*hi, 100.0) + pad * 3);
  ay->setLabelsColor(QColor("#4a5568"));
  QFont tick_font;
  tick_font.setPointSizeF(8);
  ay->setLabelsFont(tick_font);
  ay->setGridLineColor(with_alpha("#1e2329", 0.6));
  ay->setLinePenColor(QColor("#1e2329"));
  ay->setTitleText(tq("sim.jc.ylabel"));
  ay->setTitleBrush(QColor("#4a5568"));
  ay->setLabelFormat("%.0f");
  // The axes go in before the first series because attach() uses the axes it finds on the chart.
  _chart->addAxis(ax, Qt::AlignBottom);
  _chart->addAxis(ay, Qt::AlignLeft);

  std::vector<ins::Pt> climb, fall;
  // The peak belongs to both halves, so the two lines meet there without a gap: with the peak at 3
  // and the end at 5, the climb runs from 0 to 3 and the fall from 3 to 5.
  for (int x = 0; x <= last_x; ++x) {
    const ins::Pt p{static_cast<double>(x), j.ys[static_cast<std::size_t>(x)]};
    if (x <= j.peak_x) climb.push_back(p);
    if (x >= j.peak_x) fall.push_back(p);
  }
  attach(_chart, area(_chart, ins::fill_boundary(climb, 100, true), 100, with_alpha("#ff3b5c", 0.08)));
  attach(_chart, area(_chart, ins::fill_boundary(fall, 100, false), 100, with_alpha("#00ff9f", 0.1)));
  auto pts = [](const std::vector<ins::Pt>& v) {
    std::vector<QPointF> out;
    for (const auto& p : v) out.emplace_back(p.x, p.y);
    return out;
  };
  auto* up = line_series(_chart, pts(climb), "#ff3b5c", 2.2, Qt::SolidLine, 1.0);
  up->setName(tq("sim.jc.price_up"));
  auto* down = line_series(_chart, pts(fall), "#00ff9f", 2.2, Qt::SolidLine, 1.0);
  down->setName(tq("sim.jc.price_down"));
  attach(_chart, up);
  attach(_chart, down);
  attach(_chart, line_series(_chart, {{-1, 100}, {last_x + 3.0, 100}}, "#1e80ff", 1.5, Qt::DashLine, 0.9));
  // Notes made here are entered in notes_, through which they are laid out again and finally
  // deleted.
  auto note = [this](QString text, QPointF anchor, QPointF at, InsightNote::Anchor how, std::string_view colour,
                     QColor face, double pt, bool bold, bool arrow) {
    auto* n = new InsightNote(_chart, std::move(text), anchor, at, how, QColor(q(colour)), face, pt, bold, arrow);
    notes_.push_back(n);
    return n;
  };
  const QColor none(Qt::transparent);
  note("Entry  $" + fx(ins::kEntryPrice, 0), {1, 100.15}, {1, 100.15}, InsightNote::Anchor::bottom_left, "#1e80ff", none,
       8, true, false);

  // Each level gets a dotted line from the left edge of the path, a dot where the path reaches it,
  // and a label. The record keeps these together with the level's data in the order of j.levels,
  // so that a hover hit can address them by index.
  for (const auto& l : j.levels) {
    DcaLine e;
    e.info = l;
    e.line = line_series(_chart, {{0, l.price}, {static_cast<double>(l.x), l.price}}, l.colour, 0.8, Qt::DotLine, 0.5);
    attach(_chart, e.line);
    e.dot = new QScatterSeries;
    e.dot->append(l.x, l.price);
    e.dot->setMarkerSize(9);
    e.dot->setColor(QColor(q(l.colour)));
    e.dot->setBorderColor(QColor("#0b0e11"));
    _chart->addSeries(e.dot);
    attach(_chart, e.dot);
    e.ann = note("DCA " + QString::number(l.dca_nr) + "\n-$" + fx(l.trigger_usdt, 2) + "\nmargin $" + fx(l.margin, 2),
                 {static_cast<double>(l.x), l.price}, {l.x + 0.5, l.price + 0.25}, InsightNote::Anchor::bottom_left,
                 l.colour, QColor("#0b0e11"), 6.5, false, false);
    e.ann->setOpacity(0.8);
    _dca_lines.push_back(e);
  }
  attach(_chart, line_series(_chart, {{-1, j.vwap}, {last_x + 3.0, j.vwap}}, "#f0b90b", 1.8, Qt::DashDotLine, 0.85));
  note("VWAP  $" + fx(j.vwap, 2) + "  (break-even)", {j.peak_x + 1.0, j.vwap + 0.15}, {j.peak_x + 1.0, j.vwap + 0.15},
       InsightNote::Anchor::bottom_left, "#f0b90b", none, 8, true, false);
  // The tier lines start at the peak, since the tiers lie on the way back down. Their labels hang
  // below the price with an arrow to it, so a label moved by spread_tp_notes() can still be
  // matched to its line.
  for (const auto& t : j.tiers) {
    TpLine e;
    e.info = t;
    e.line = line_series(_chart, {{static_cast<double>(j.peak_x), t.price}, {static_cast<double>(last_x), t.price}},
                         "#00ff9f", 0.9, Qt::DashLine, t.alpha);
    attach(_chart, e.line);
    e.ann = note("T" + QString::number(t.tier) + "  +" + fx(t.act_pct, 0) + "%\n+$" + fx(t.winst_usdt, 2) + "\ntrail " +
                     fx(t.trail_pct, 0) + "%",
                 {t.label_x, t.price}, {t.label_x + 0.5, t.price - 0.35}, InsightNote::Anchor::top_left, "#00ff9f",
                 QColor("#0b0e11"), 6.5, false, true);
    e.ann->setOpacity(0.8);
    _tp_lines.push_back(e);
  }
  note(tq("sim.jc.maxprofit", {{"w", common::fixed(j.total_winst, 2)}, {"n", j.tier_count}}),
       {static_cast<double>(last_x), j.ys.back()}, {last_x - 4.0, j.ys.back() - 1.5}, InsightNote::Anchor::centre,
       "#00ff9f", QColor("#0a1f12"), 8, true, true);

  _chart->setTitle(q(j.title));
  QFont title_font;
  title_font.setPointSizeF(9.5);
  _chart->setTitleFont(title_font);
  _chart->legend()->setVisible(true);
  _chart->legend()->setAlignment(Qt::AlignTop);
  _chart->legend()->setLabelColor(QColor("#9ba3ae"));
  // Each series brings its own legend marker. Hiding has to wait until the last one is added, and
  // leaves the two named price lines.
  for (auto* m : _chart->legend()->markers())
    m->setVisible(m->series() == up || m->series() == down);
  // The notes were placed while the chart was still growing. Title and legend take room from the
  // plot, so the positions are computed again before the tier labels are spread.
  for (auto* n : notes_) n->relayout();
  spread_tp_notes();
}

void SimulatorTab::spread_tp_notes() {
  // Tiers close in price would stack their labels into one block: a label that would cover
  // one above it moves down below it, and the whole column moves up where it leaves the plot.
  std::vector<InsightNote*> col;
  // The boxes are taken as relayout() has just left them.
  for (auto& e : _tp_lines)
    if (e.ann) col.push_back(e.ann);
  // Working from the top down means a label has to give way only to those already placed.
  std::sort(col.begin(), col.end(), [](auto* a, auto* b) { return a->box().top() < b->box().top(); });
  std::vector<QRectF> placed;
  qreal bottom = 0;
  for (InsightNote* n : col) {
    QRectF b = n->box();
    // Moving clear of one label can bring the box onto another, so the check repeats until a pass
    // moves nothing. It ends because each move goes further down.
    for (bool moved = true; moved;) {
      moved = false;
      for (const QRectF& p : placed)
        if (b.intersects(p.adjusted(-1, -1, 1, 1))) {
          // The gap of 2 is wider than the margin of 1 in the test, so this pair no longer
          // touches. A box from 110 to 140 that meets one from 100 to 130 moves to 132 to 162.
          b.moveTop(p.bottom() + 2);
          moved = true;
        }
    }
    placed.push_back(b);
    bottom = std::max(bottom, b.bottom());
  }
  // If the lowest label ends at 418 and the plot at 400, the column goes up by 18; if it fits, the
  // shift is 0.
  const qreal up = std::max<qreal>(0, bottom - _chart->plotArea().bottom());
  // nudge() takes a distance, so the present corner is subtracted from the wanted one. Giving all
  // labels the same upward shift keeps the gaps between them.
  for (std::size_t i = 0; i < col.size(); ++i)
    col[i]->nudge(placed[i].topLeft() - col[i]->box().topLeft() - QPointF(0, up));
}

// Gives the visible ranges for the hover test, or default limits when nothing has been drawn yet.
// The casts rely on _draw_chart() adding value axes on both sides.
ins::ViewLimits SimulatorTab::journey_view() const {
  auto axes_x = _chart->axes(Qt::Horizontal);
  auto axes_y = _chart->axes(Qt::Vertical);
  if (axes_x.isEmpty() || axes_y.isEmpty()) return {};
  auto* ax = static_cast<QValueAxis*>(axes_x.front());
  auto* ay = static_cast<QValueAxis*>(axes_y.front());
  return {ax->min(), ax->max(), ay->min(), ay->max()};
}

// Highlights the tier or level near the pointer and dims the others. The data is copied in list
// order, so the indices in the result fit _tp_lines and _dca_lines directly; a negative index
// means no hit. Tiers and levels are handled separately, so both may be lit at once.
void SimulatorTab::_on_chart_hover(QPointF value) {
  std::vector<ins::JourneyTier> tiers;
  for (const auto& e : _tp_lines) tiers.push_back(e.info);
  std::vector<ins::JourneyLevel> levels;
  for (const auto& e : _dca_lines) levels.push_back(e.info);
  const auto hit = ins::hover_hit(tiers, levels, journey_view(), value.x(), value.y());
  // The note has to leave notes_ before it is deleted, or the next relayout or clear would use a
  // dead pointer. The reference parameter resets the member itself.
  auto drop = [this](InsightNote*& n) {
    if (!n) return;
    notes_.erase(std::remove(notes_.begin(), notes_.end(), n), notes_.end());
    delete n;
    n = nullptr;
  };
  const bool tp_active = hit.tp >= 0;
  for (std::size_t i = 0; i < _tp_lines.size(); ++i) {
    auto& e = _tp_lines[i];
    if (tp_active && static_cast<int>(i) == hit.tp) {
      set_width(e.line, 2.5);
      e.line->setOpacity(1.0);
      // The fixed label gives way to the fuller hover text, which would otherwise overlap it.
      e.ann->setVisible(false);
      drop(_tp_hover_ann);
      // Made anew on each move because the note follows the pointer along the line; its height
      // stays at the price of the tier. The axes are already final, so the layout done by the
      // constructor is enough.
      _tp_hover_ann = new InsightNote(_chart, q(ins::tp_hover_text(e.info)), {value.x(), e.info.price},
                                    {value.x() + 1, e.info.price + 0.4}, InsightNote::Anchor::bottom_left,
                                    QColor("#00ff9f"), QColor("#0a1f12"), 9, true, false);
      notes_.push_back(_tp_hover_ann);
    } else {
      set_width(e.line, 0.7);
      // Lines that are not hit fade to 0.2 while another tier is lit and stand at 0.5 when none
      // is.
      e.line->setOpacity(tp_active ? 0.2 : 0.5);
      e.ann->setVisible(true);
      e.ann->setOpacity(tp_active ? 0.3 : 0.8);
    }
  }
  const bool dca_active = hit.dca >= 0;
  for (std::size_t i = 0; i < _dca_lines.size(); ++i) {
    auto& e = _dca_lines[i];
    if (dca_active && static_cast<int>(i) == hit.dca) {
      set_width(e.line, 2.0);
      e.line->setOpacity(1.0);
      e.dot->setMarkerSize(13);
      e.ann->setVisible(false);
      drop(_dca_hover_ann);
      const QColor col(q(e.info.colour));
      // Unlike the tier note, this one is tied to the dot of the level and not to the pointer,
      // with an arrow back to it.
      _dca_hover_ann = new InsightNote(_chart, q(ins::dca_hover_text(e.info, static_cast<int>(i))),
                                     {static_cast<double>(e.info.x), e.info.price}, {e.info.x - 2.0, e.info.price + 0.5},
                                     InsightNote::Anchor::bottom_left, col, QColor("#0b0e11"), 9, true, true);
      notes_.push_back(_dca_hover_ann);
    } else {
      set_width(e.line, 0.8);
      e.line->setOpacity(dca_active ? 0.3 : 0.5);
      e.dot->setMarkerSize(dca_active ? 7 : 9);
      e.ann->setVisible(true);
      e.ann->setOpacity(dca_active ? 0.3 : 0.8);
    }
  }
  _chart->update();
}

// Puts lines, dots and fixed labels back to their resting look and removes both hover notes.
// JourneyView sends this once per exit from the plot.
void SimulatorTab::_on_chart_leave() {
  auto drop = [this](InsightNote*& n) {
    if (!n) return;
    notes_.erase(std::remove(notes_.begin(), notes_.end(), n), notes_.end());
    delete n;
    n = nullptr;
  };
  for (auto& e : _tp_lines) {
    set_width(e.line, 0.9);
    e.line->setOpacity(0.5);
    e.ann->setVisible(true);
    e.ann->setOpacity(0.8);
  }
  drop(_tp_hover_ann);
  for (auto& e : _dca_lines) {
    set_width(e.line, 0.8);
    e.line->setOpacity(0.5);
    e.dot->setMarkerSize(9);
    e.ann->setVisible(true);
    e.ann->setOpacity(0.8);
  }
  drop(_dca_hover_ann);
  _chart->update();
}

// Both texts are empty while there is no hover note.
QString SimulatorTab::tp_hover_text() const { return _tp_hover_ann ? _tp_hover_ann->text() : QString(); }
QString SimulatorTab::dca_hover_text() const { return _dca_hover_ann ? _dca_hover_ann->text() : QString(); }

// ---- Growth forecast

void SimulatorTab::_on_fc_slider() {
  // The four labels are all rewritten whichever slider moved, so this needs no knowledge of the
  // sender.
  for (SliderRow* r : {&fc_start, &fc_rate, &fc_exp, &fc_extra}) r->label->setText(r->fmt(r->value()));
  _update_fc();
}

// Reads the sliders, runs one forecast and fills cards, milestone lines and chart from that same
// result. It is called by slider moves and once by the start-up timer.
void SimulatorTab::_update_fc() {
  const ins::ForecastInputs in{fc_start.value(), fc_rate.value(), fc_exp.value(), fc_extra.value()};
  const ins::Forecast f = ins::forecast(in);
  const QString green = q(appcore::GREEN);
  const QString yellow = q(appcore::YELLOW);
  const QString muted = q(appcore::MUTED);
  _set_kpi(fc_kpi_y1, q(ins::money_text(f.y1)), green);
  _set_kpi(fc_kpi_y3, q(ins::money_text(f.y3)), green);
  _set_kpi(fc_kpi_y5, q(ins::money_text(f.y5)), green);
  // The exact comparison with 0 works because the value is a whole position times the step, and
  // position 0 gives exactly 0.
  _set_kpi(fc_kpi_needed, in.expenses == 0 ? tq("sim.reinvest_all") : q(ins::money_text(f.needed)), yellow);
  if (auto* sub = fc_kpi_needed->findChild<QLabel*>("kpi_sub"))
    sub->setText(in.expenses == 0 ? tq("sim.needed_sub")
                                  : tq("sim.needed_for", {{"e", ins::grouped(in.expenses, 0)},
                                                          {"r", common::fixed(in.rate_pct, 1)}}));

  // Wraps text in a coloured span. It is escaped because the labels read rich text, where a "<" or
  // "&" in a translation would count as markup. The three arguments are filled in together, so a
  // "%1" inside the text is left as it is.
  auto run = [](const QString& text, const QString& colour, bool bold = false) {
    return QString("<span style=\"color:%1;%2\">%3</span>")
        .arg(colour, bold ? " font-weight:bold;" : "", text.toHtmlEscaped());
  };
  std::vector<const ins::Milestone*> main;
  // The income milestone has its own label on the right. The others are collected as pointers into
  // `f`, which stays unchanged for the rest of the method, and the stable sort keeps equal targets
  // in their given order.
  for (std::size_t i = 0; i < f.milestones.size(); ++i)
    if (i != ins::kIncomeMilestone) main.push_back(&f.milestones[i]);
  std::stable_sort(main.begin(), main.end(), [](auto* a, auto* b) { return a->target < b->target; });
  QString left;
  // Rich text folds ordinary spaces into one, so the gap is made of non-breaking ones.
  const QString gap = "&nbsp;&nbsp;&nbsp;";
  for (const auto* m : main) {
    const QString name = tq(m->key);
    const QString col = q(m->colour);
    if (m->reached)
      left += run("●", col, true) + " " + run(name, "#eaecef") + " " + run(tq("sim.word.in"), muted) +
              run(q(ins::time_text(m->day)), col, true) + " " + run("→ " + q(ins::money_text(m->balance)), muted) + gap;
    else
      left += run("● " + name + " → " + tq("sim.gt20y"), "#334155") + gap;
  }
  fc_milestones->setText(left);
  // The forecast must hold an entry at this index; the access is not checked.
  const auto& inc = f.milestones[ins::kIncomeMilestone];
  const QString amount = "● $" + q(ins::grouped(in.expenses, 0)) + tq("sim.income_suffix");
  const QString col = q(inc.colour);
  if (inc.reached)
    fc_milestones_right->setText(run(amount, col, true) + " " + run(tq("sim.is_possible_in"), muted) +
                                 run(q(ins::time_text(inc.day)), col, true) + " " + run(tq("sim.with"), muted) +
                                 run(q(ins::money_text(inc.balance)), col, true) + run(tq("sim.capital"), muted));
  else
    fc_milestones_right->setText(run(amount + " → " + tq("sim.gt20y"), "#334155"));
  draw_forecast(f, in);
}

// Clears the forecast chart and draws it again in full, in the same order as the journey: notes,
// series and axes out, new axes in, then the series attached to them.
void SimulatorTab::draw_forecast(const ins::Forecast& f, const ins::ForecastInputs& in) {
  for (auto* it : fc_items_) delete it;
  fc_items_.clear();
  _fc_chart->removeAllSeries();
  for (auto* a : _fc_chart->axes()) {
    _fc_chart->removeAxis(a);
    delete a;
  }
  _fc_chart->legend()->setVisible(false);
  auto* ax = new QValueAxis;
  // The balance axis is logarithmic: the chart plots log10 of each balance on a linear axis
  // whose labels at the powers of ten are short money texts ("$10K", "$1B").
  auto* ay = new QCategoryAxis;
  QFont small;
  small.setPointSizeF(8);
  ax->setLabelsColor(QColor("#4a5568"));
  ax->setLabelsFont(small);
  ax->setTitleText(tq("sim.chart.months"));
  ax->setTitleBrush(QColor("#4a5568"));
  ax->setGridLineColor(with_alpha("#1e2329", 0.4));
  ax->setLabelFormat("%.0f");
  ay->setLabelsColor(QColor("#4a5568"));
  ay->setLabelsFont(small);
  ay->setTitleText(tq("sim.chart.balance"));
  ay->setTitleBrush(QColor("#4a5568"));
  ay->setGridLineColor(with_alpha("#1e2329", 0.6));
  // By default a category label stands in the middle of its interval; here it has to stand at the
  // power of ten itself.
  ay->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  ax->setTruncateLabels(false);
  ay->setTruncateLabels(false);
  _fc_chart->addAxis(ax, Qt::AlignBottom);
  _fc_chart->addAxis(ay, Qt::AlignLeft);
  // Defined for values above 0. On this scale 1000 lies at 3 and 10000 at 4.
  auto ly = [](double v) { return std::log10(v); };

  // The logarithmic axis takes only values above 0.
  const double floor = ins::log_safe(in.start * 0.5);
  // The curve holds one point for each entry of f.chart, so an index into one fits the other. Its
  // y values are logarithms, while `top` and `floor` stay in money.
  std::vector<ins::Pt> curve;
  double top = floor;
  for (std::size_t i = 0; i < f.chart.size(); ++i) {
    const double y = ins::log_safe(f.chart[i]);
    // Entry i lies 30 times i days from the start, which the division turns into months.
    curve.push_back({static_cast<double>(i) * 30.0 / ins::kDaysPerMonth, ly(y)});
    top = std::max(top, y);
  }
  // A needed capital of 0 or less means there is no target, and no line for it is drawn.
  const double needed = f.needed > 0 ? f.needed : 0.0;
  // Below the needed capital in blue, from it up in green; the two meet at the crossings.
  if (needed > floor) {
    std::vector<ins::Pt> below;
    // The curve is cut off at the target: with 100000 needed, which lies at 5, a point at 5.3 is
    // lowered to 5 and one at 4.2 stays.
    for (const auto& p : curve) below.push_back({p.x, std::min(p.y, ly(needed))});
    attach(_fc_chart, area(_fc_chart, below, ly(floor), with_alpha("#1e80ff", 0.06)));
    std::vector<ins::Pt> upper;
    for (const auto& p : ins::fill_boundary(curve, ly(needed), true)) upper.push_back(p);
    attach(_fc_chart, area(_fc_chart, upper, ly(needed), with_alpha("#00ff9f", 0.1)));
  } else {
    // The target lies at or below the bottom of the chart, so the whole area counts as above it.
    attach(_fc_chart, area(_fc_chart, curve, ly(floor), with_alpha("#00ff9f", 0.1)));
  }
  std::vector<QPointF> line;
  for (const auto& p : curve) line.emplace_back(p.x, p.y);
  attach(_fc_chart, line_series(_fc_chart, line, "#1e80ff", 2.5, Qt::SolidLine, 1.0));
  // An empty curve still gets an axis with some width.
  const double last_x = curve.empty() ? 1 : curve.back().x;
  // A target far above the curve is left out instead of stretching the axis. With a top of 100000
  // the line lies below 150000 and its label starts below 225000, both within an axis that reaches
  // at least 300000.
  if (needed > 0 && needed < 1.5 * top) {
    attach(_fc_chart, line_series(_fc_chart, {{0, ly(needed)}, {last_x, ly(needed)}}, "#f0b90b", 1.5, Qt::DashLine, 0.8));
    auto* n = new InsightNote(_fc_chart, tq("sim.freedom_line", {{"v", ins::money_text(needed)}}),
                              {0.5, ly(needed * 1.5)}, {0.5, ly(needed * 1.5)}, InsightNote::Anchor::bottom_left,
                              QColor("#f0b90b"), Qt::transparent, 8, false, false);
    fc_items_.push_back(n);
  }
  for (const auto& m : f.milestones) {
    // Written as a negation so that a target that is not a number is skipped too.
    if (!m.reached || !(m.target > 0)) continue;
    const int idx = ins::first_index_at_or_above(f.chart, m.target);
    // The chart holds points 30 days apart, and a target that none of them attains gets no dot.
    if (idx < 0) continue;
    const auto& p = curve[static_cast<std::size_t>(idx)];
    auto* dot = new QScatterSeries;
    dot->append(p.x, p.y);
    dot->setMarkerSize(8);
    dot->setColor(QColor(q(m.colour)));
    dot->setBorderColor(QColor("#0b0e11"));
    _fc_chart->addSeries(dot);
    attach(_fc_chart, dot);
    // Adding a fixed amount to a logarithm multiplies the balance, so the label keeps the same
    // distance above its dot at any height.
    const double label_y = p.y + std::log10(2.0);  // twice the balance
    auto* n = new InsightNote(_fc_chart, q(ins::short_label(i18n::t(m.key))), {p.x + 1, label_y}, {p.x + 1, label_y},
                              InsightNote::Anchor::bottom_left, QColor(q(m.colour)), Qt::transparent, 7, false, false);
    n->setOpacity(0.8);
    fc_items_.push_back(n);
  }
  ax->setRange(0, last_x);
  // With a floor of 300 and a top of 50000 the axis runs from about 2.48 to 5.18 and is labelled
  // at 3, 4 and 5. The floor times 10 guarantees a span of at least one power of ten, so there is
  // a label even when the curve is flat.
  const double y_lo = ly(floor), y_hi = ly(std::max(top * 3, floor * 10));
  ay->setStartValue(y_lo);
  for (double e = std::ceil(y_lo); e <= y_hi; e += 1) ay->append(q(ins::compact_money(std::pow(10.0, e))), e);
  ay->setRange(y_lo, y_hi);
  _fc_chart->setTitle(tq("sim.chart.compound_title", {{"r", common::fixed(in.rate_pct, 1)},
                                                      {"s", ins::grouped(in.start, 0)},
                                                      {"e", common::fixed(in.extra, 0)}}));
  QFont title_font;
  title_font.setPointSizeF(9);
  _fc_chart->setTitleFont(title_font);
  // The notes were created before the ranges and the title were set, so their first positions no
  // longer hold.
  for (auto* it : fc_items_) static_cast<InsightNote*>(it)->relayout();
}

}  // namespace app
