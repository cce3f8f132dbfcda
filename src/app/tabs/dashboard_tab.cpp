/*
 * Builds the trading dashboard once and afterwards refreshes it in place from JSON and ready-made
 * rows handed in by callers. The constructor creates the widgets, then the update methods turn
 * their input into texts and colours through appcore helpers and write these into the labels,
 * tables and cards. State that must outlive a refresh (stale prices, unmanaged count, button
 * state, shown sizes, last scan key) sits in members, so that a language change or a new row can
 * be drawn from it. Column widths depend on the texts, so fit_position_columns has to run after
 * rows, captions or the viewport change. The methods touch widgets directly and therefore belong
 * on the GUI thread.
 */
#include "app/tabs/dashboard_tab.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidgetItem>
#include <QTextBlock>
#include <QTextCursor>

#include "app/cell_buttons.h"
#include "appcore/constants.h"
#include "appcore/control_styles.h"
#include "appcore/log_view_lines.h"
#include "appcore/pnl_periods.h"
#include "appcore/position_rows.h"
#include "appcore/safe_banner_text.h"
#include "appcore/scan_status.h"
#include "appcore/tab_styles.h"
#include "common/isotime.h"
#include "i18n/i18n.h"

namespace app {

namespace {

using common::json;
namespace st = appcore::styles;

QString q(const std::string& s) { return QString::fromStdString(s); }
// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString tq(std::string_view key, const i18n::Values& v = {}) { return q(i18n::t(key, v)); }

// A label that shows its text as it is, never as markup.
QLabel* plain_label(const QString& text, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// The keys are looked up at the moment of the call, so calling this again after a language change
// gives the new texts.
QStringList translated(const std::vector<std::string>& keys) {
  QStringList out;
  for (const auto& k : keys) out << tq(k);
  return out;
}

// The order fixes the column numbers used below: 6 to 8 are the P&L figures, 9 the TP level, 11
// the DCA cell and 12 the caption over the close buttons. Moving a key means changing those
// numbers too. Keys are kept rather than texts so that retranslate can look them up again.
const std::vector<std::string> kPosCols = {
    "dash.col.symbol",    "dash.col.side",       "dash.col.entry",    "dash.col.vwap_be",   "dash.col.price",
    "dash.col.liq_price", "dash.col.unrealized", "dash.col.realized", "dash.col.total_pnl", "dash.col.tp_level",
    "dash.col.margin",    "dash.col.dca",        "dash.col.action"};
const std::vector<std::string> kRecCols = {"dash.rcol.symbol", "dash.rcol.closed_at", "dash.rcol.pnl_usdt",
                                           "dash.rcol.source"};

// The caller owns the new item until setItem hands it to a table. An empty colour or tooltip
// leaves the table's own default in place.
QTableWidgetItem* cell_item(const appcore::ViewCell& c, Qt::Alignment align) {
  auto* it = new QTableWidgetItem(q(c.text));
  it->setTextAlignment(align);
  if (!c.colour.empty()) it->setForeground(QColor(q(c.colour)));
  if (!c.tooltip.empty()) it->setToolTip(q(c.tooltip));
  return it;
}

// Switches painting back on however a refresh ends.
struct PaintingOff {
  QWidget* w;
  // The widget has to outlive this guard, since the destructor still uses it, also when an
  // exception ends the refresh early.
  explicit PaintingOff(QWidget* widget) : w(widget) { w->setUpdatesEnabled(false); }
  ~PaintingOff() { w->setUpdatesEnabled(true); }
};

}  // namespace

// From top to bottom the root layout holds the banner, the KPI bar and a split of sidebar and
// right panel, which takes the remaining height. Widgets get a parent here or through a layout, so
// Qt deletes them together with the tab.
DashboardTab::DashboardTab(QWidget* parent) : QWidget(parent), clock_(common::clock_ptr()) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Safe-mode banner, hidden until safe mode is active.
  safe_banner = new QFrame(this);
  safe_banner->setVisible(false);
  auto* bl = new QVBoxLayout(safe_banner);
  bl->setContentsMargins(16, 10, 16, 10);
  bl->setSpacing(4);
  safe_banner_title = plain_label(QString::fromUtf8("⚠  SAFE MODE ACTIVE"), safe_banner);
  safe_banner_title->setAlignment(Qt::AlignCenter);
  safe_banner_title->setStyleSheet(q(st::kBannerTitle));
  safe_banner_expl = plain_label(QString(), safe_banner);
  safe_banner_expl->setAlignment(Qt::AlignCenter);
  safe_banner_expl->setWordWrap(true);
  safe_banner_expl->setStyleSheet(q(st::kBannerExpl));
  safe_banner_log = new QTextEdit(safe_banner);
  safe_banner_log->setReadOnly(true);
  safe_banner_log->setFixedHeight(110);
  safe_banner_log->setStyleSheet(q(st::kBannerLog));
  bl->addWidget(safe_banner_title);
  bl->addWidget(safe_banner_expl);
  bl->addWidget(safe_banner_log);
  root->addWidget(safe_banner);

  _safe_blink_on = false;
  _safe_blink_timer = new QTimer(this);
  _safe_blink_timer->setInterval(600);
  connect(_safe_blink_timer, &QTimer::timeout, this, &DashboardTab::_safe_blink);
  // The timer runs for the life of the tab; _safe_blink returns at once while the banner is
  // hidden.
  _safe_blink_timer->start();

  // KPI bar: five of the seventeen cards are shown.
  auto* kpi_bar = new QWidget(this);
  kpi_bar->setFixedHeight(80);
  kpi_bar->setStyleSheet(q(st::kpi_bar()));
  kpi_row = new QHBoxLayout(kpi_bar);
  kpi_row->setContentsMargins(12, 8, 12, 8);
  kpi_row->setSpacing(8);
  // These colours hold until the first _upd of a card, which sets a new style with the colour it
  // is given.
  const QString y = q(appcore::YELLOW), m = q(appcore::MUTED), b = q(appcore::BLUE), g = q(appcore::GREEN),
                grey = QStringLiteral("#eaecef");
  kpi_balance = kpi_widget("dash.kpi.free_margin", "kpi_balance", "$0.00", y);
  kpi_wallet = kpi_widget("dash.kpi.wallet_balance", "kpi_wallet", "$0.00", m);
  kpi_unreal = kpi_widget("dash.kpi.unrealized_pnl", "kpi_unreal", "$0.0000", m);
  kpi_trades = kpi_widget("dash.kpi.open_trades", "kpi_trades", "0 / 10", b);
  kpi_today = kpi_widget("dash.kpi.today_pnl", "kpi_today", "+$0.00", g);
  kpi_equity = kpi_widget("dash.kpi.equity", "kpi_equity", "$0.00", grey);
  kpi_margin = kpi_widget("dash.kpi.margin", "kpi_margin", "$0.00", grey);
  kpi_buffer = kpi_widget("dash.kpi.buffer_trading", "kpi_buffer", "$0/$0", grey);
  kpi_week = kpi_widget("dash.kpi.week", "kpi_week", "+0.0000", g);
  kpi_month = kpi_widget("dash.kpi.month", "kpi_month", "+0.0000", g);
  kpi_year = kpi_widget("dash.kpi.year", "kpi_year", "+0.0000", g);
  kpi_overall = kpi_widget("dash.kpi.overall", "kpi_overall", "+0.0000", g);
  kpi_t_today = kpi_widget("dash.kpi.trades_today", "kpi_t_today", "0", grey);
  kpi_t_week = kpi_widget("dash.kpi.trades_week", "kpi_t_week", "0", grey);
  kpi_t_month = kpi_widget("dash.kpi.trades_month", "kpi_t_month", "0", grey);
  kpi_t_year = kpi_widget("dash.kpi.trades_year", "kpi_t_year", "0", grey);
  kpi_t_overall = kpi_widget("dash.kpi.trades_overall", "kpi_t_overall", "0", grey);
  // The other cards exist as hidden children of the tab, so update_pnl can write to week, month,
  // year and overall without asking whether they are on show.
  for (QWidget* w : {kpi_balance, kpi_wallet, kpi_unreal, kpi_trades, kpi_today}) {
    kpi_row->addWidget(w);
    w->setVisible(true);
  }
  root->addWidget(kpi_bar);

  auto* split = new QHBoxLayout();
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);

  // Scanner sidebar.
  left_panel = new QWidget(this);
  left_panel->setFixedWidth(kSidebarWide);
  left_panel->setStyleSheet(q(st::scan_panel()));
  auto* lv = new QVBoxLayout(left_panel);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(0);
  auto* scan_hdr = new QWidget(left_panel);
  scan_hdr->setFixedHeight(36);
  scan_hdr->setStyleSheet(q(st::scan_header()));
  auto* sh = new QHBoxLayout(scan_hdr);
  sh->setContentsMargins(12, 0, 12, 0);
  auto* dot = plain_label(QString::fromUtf8("●"), scan_hdr);
  dot->setStyleSheet(q(st::scan_dot()));
  _hdr_scan = plain_label(tq("dash.live_scanner"), scan_hdr);
  _hdr_scan->setStyleSheet(q(st::section_header()));
  lbl_scan_timer = plain_label(tq("dash.scan_in", {{"sec", 30}}), scan_hdr);
  lbl_scan_timer->setStyleSheet(q(st::scan_timer()));
  // A long translation takes a second line rather than losing its end on the narrow sidebar.
  lbl_scan_timer->setWordWrap(true);
  sh->addWidget(dot);
  sh->addWidget(_hdr_scan);
  sh->addStretch();
  sh->addWidget(lbl_scan_timer);
  lv->addWidget(scan_hdr);
  auto* scan_scroll = new QScrollArea(left_panel);
  // The inner widget follows the viewport's width, which the switched-off horizontal bar relies
  // on: cards are squeezed to the sidebar rather than running out of reach.
  scan_scroll->setWidgetResizable(true);
  scan_scroll->setFrameShape(QFrame::NoFrame);
  scan_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scan_scroll->setStyleSheet(q(st::kScanScroll));
  auto* scan_inner = new QWidget();
  scan_inner->setStyleSheet(q(st::kTransparent));
  scan_layout = new QVBoxLayout(scan_inner);
  scan_layout->setContentsMargins(8, 8, 8, 8);
  scan_layout->setSpacing(4);
  // This stretch stays the last item of scan_layout and pushes the cards to the top.
  // update_scanner_sidebar inserts in front of it and spares it when clearing.
  scan_layout->addStretch();
  scan_scroll->setWidget(scan_inner);
  lv->addWidget(scan_scroll);
  split->addWidget(left_panel);

  // Positions, live log and recent trades.
  auto* right_panel = new QWidget(this);
  right_panel->setStyleSheet(q(st::kRightPanel));
  auto* right_vbox = new QVBoxLayout(right_panel);
  right_vbox->setContentsMargins(8, 12, 8, 12);
  right_vbox->setSpacing(10);
  _hdr_pos = plain_label(tq("dash.open_positions"), right_panel);
  _hdr_pos->setStyleSheet(q(st::section_header()));
  right_vbox->addWidget(_hdr_pos);
  lbl_unmanaged = plain_label(QString(), right_panel);
  lbl_unmanaged->setStyleSheet(q("color:" + std::string(appcore::YELLOW) + "; font-weight:bold;"));
  lbl_unmanaged->setWordWrap(true);
  lbl_unmanaged->hide();
  right_vbox->addWidget(lbl_unmanaged);
  pos_table = new QTableWidget(0, appcore::kPositionColumns, right_panel);
  _pos_cols = kPosCols;
  pos_table->setHorizontalHeaderLabels(translated(_pos_cols));
  // Widths follow the texts (fit_position_columns), not equal shares that cut long figures.
  pos_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  pos_table->horizontalHeader()->setMinimumSectionSize(24);
  pos_table->setWordWrap(true);
  // The wrap flag travels inside the alignment value because QHeaderView has no word-wrap setting
  // of its own. fit_position_columns counts on captions breaking onto two lines.
  pos_table->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter) | Qt::Alignment(Qt::TextWordWrap));
  pos_table->setTextElideMode(Qt::ElideRight);
  pos_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  pos_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  pos_table->setSelectionMode(QAbstractItemView::NoSelection);
  pos_table->verticalHeader()->setVisible(false);
  pos_table->verticalHeader()->setDefaultSectionSize(48);
  pos_table->setMaximumHeight(400);
  // The table grows with its rows up to the maximum height of 400 pixels and scrolls from there
  // on.
  pos_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  pos_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Only when even the narrowest columns do not fit (a very narrow window).
  pos_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  pos_table->setStyleSheet(q(st::dash_table()));
  // The viewport is watched rather than the table: a vertical scroll bar that appears narrows the
  // viewport while the table keeps its size, and the columns must be fitted again.
  pos_table->viewport()->installEventFilter(this);
  // Tab goes from one row button to the next instead of through every cell.
  pos_table->setFocusPolicy(Qt::NoFocus);
  pos_table->setTabKeyNavigation(false);
  expose_cell_buttons(pos_table);
  right_vbox->addWidget(pos_table);

  auto* bottom_split = new QHBoxLayout();
  bottom_split->setSpacing(10);
  auto* log_widget = new QWidget(right_panel);
  log_widget->setStyleSheet(q(st::kLogPane));
  auto* lw = new QVBoxLayout(log_widget);
  lw->setContentsMargins(10, 8, 10, 8);
  lw->setSpacing(4);
  _hdr_log = plain_label(tq("dash.live_log"), log_widget);
  _hdr_log->setStyleSheet(q(st::section_header()));
  lbl_log = new QTextEdit(log_widget);
  lbl_log->setReadOnly(true);
  lbl_log->setMinimumHeight(180);
  lbl_log->setStyleSheet(q(st::live_log()));
  lbl_log->setTabChangesFocus(true);
  lw->addWidget(_hdr_log);
  lw->addWidget(lbl_log);
  // Stretch 3 here against 2 for the recent trades: of 1000 pixels, 10 go to the gap, 594 to the
  // log and 396 to the trades, as long as the minimum sizes allow it.
  bottom_split->addWidget(log_widget, 3);

  auto* rec_container = new QWidget(right_panel);
  rec_container->setStyleSheet(q(st::kTransparent));
  auto* rc = new QVBoxLayout(rec_container);
  rc->setContentsMargins(0, 0, 0, 0);
  rc->setSpacing(6);
  _hdr_rec = plain_label(tq("dash.recent_closed_trades"), rec_container);
  _hdr_rec->setStyleSheet(q(st::section_header()));
  recent_table = new QTableWidget(0, 4, rec_container);
  _rec_cols = kRecCols;
  recent_table->setHorizontalHeaderLabels(translated(_rec_cols));
  recent_table->verticalHeader()->setVisible(false);
  recent_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  recent_table->setSelectionMode(QAbstractItemView::NoSelection);
  recent_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  recent_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  recent_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  recent_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  recent_table->setStyleSheet(q(st::dash_table()));
  recent_table->setFocusPolicy(Qt::NoFocus);
  recent_table->setTabKeyNavigation(false);
  rc->addWidget(_hdr_rec);
  rc->addWidget(recent_table);
  bottom_split->addWidget(rec_container, 2);
  right_vbox->addLayout(bottom_split);
  split->addWidget(right_panel, 1);

  auto* split_widget = new QWidget(this);
  split_widget->setLayout(split);
  root->addWidget(split_widget, 1);

  // Toast: floats over the tab, in no layout.
  _toast = new QFrame(this);
  // The fixed width makes a long body wrap and grow downwards, and lets place_toast work out the
  // left edge.
  _toast->setFixedWidth(300);
  _toast->setStyleSheet(q(st::toast_frame(appcore::GREEN)));
  auto* tl = new QVBoxLayout(_toast);
  tl->setContentsMargins(14, 10, 14, 10);
  tl->setSpacing(4);
  _toast_title = plain_label(QString(), _toast);
  _toast_title->setStyleSheet(q(st::toast_title(appcore::GREEN)));
  _toast_body = plain_label(QString(), _toast);
  _toast_body->setWordWrap(true);
  _toast_body->setStyleSheet(q(st::toast_body()));
  tl->addWidget(_toast_title);
  tl->addWidget(_toast_body);
  _toast->hide();
  _toast_timer = new QTimer(this);
  _toast_timer->setSingleShot(true);
  connect(_toast_timer, &QTimer::timeout, _toast, &QWidget::hide);
}

// Makes a card of caption and value. `val_attr` becomes the value label's object name and must
// begin with "kpi_", because _upd and retranslate tell the value from the caption by that prefix.
QWidget* DashboardTab::kpi_widget(const std::string& key, const char* val_attr, const QString& val_init,
                                  const QString& colour) {
  auto* w = new QWidget(this);
  w->setStyleSheet(q(st::kpi_card()));
  auto* vb = new QVBoxLayout(w);
  vb->setContentsMargins(14, 10, 14, 10);
  vb->setSpacing(3);
  auto* l = plain_label(tq(key), w);
  l->setStyleSheet(q(st::section_header()));
  // The caption is stored with its key so that retranslate can look it up again and _upd can find
  // the caption that belongs to a card.
  _kpi_hdrs.emplace_back(l, key);
  auto* v = plain_label(val_init, w);
  v->setStyleSheet(q(st::kpi_value(colour.toStdString())));
  v->setObjectName(val_attr);
  // Screen readers read the value with its caption: "FREE MARGIN: $0.00".
  v->setAccessibleName(l->text() + ": " + val_init);
  vb->addWidget(l);
  vb->addWidget(v);
  // Hidden until placed in the bar; cards 6 to 17 never are.
  w->hide();
  return w;
}

// Without a callback a click on the close button does nothing.
void DashboardTab::_close_position_requested(const std::string& symbol, double vol) {
  if (_close_cb) _close_cb(symbol, vol);
}

// Gives 0.0 for a symbol that the last update_positions did not list.
double DashboardTab::shown_vol(const std::string& symbol) const {
  auto it = shown_vol_.find(symbol);
  return it == shown_vol_.end() ? 0.0 : it->second;
}

void DashboardTab::set_prices_stale(bool stale) {
  if (prices_stale_ == stale) return;
  prices_stale_ = stale;
  show_positions_header();
}

void DashboardTab::show_positions_header() {
  if (!_hdr_pos) return;
  // The text is built from the keys and the stored flag, so the same call serves a change of price
  // state and a change of language.
  _hdr_pos->setText(prices_stale_ ? tq("dash.open_positions") + "  " + tq("dash.stale_prices")
                                  : tq("dash.open_positions"));
}

void DashboardTab::set_unmanaged(int n) {
  if (!lbl_unmanaged) return;
  // The count is kept so that retranslate can write the sentence again in the new language. At
  // zero or below the label is hidden and its old text stays unseen.
  unmanaged_ = n;
  if (n > 0) lbl_unmanaged->setText(tq("dash.unmanaged", {{"n", static_cast<long long>(n)}}));
  lbl_unmanaged->setVisible(n > 0);
}

void DashboardTab::set_close_enabled(bool on) {
  // Remembered as well as applied, because update_positions makes new buttons later and gives them
  // this state.
  close_enabled_ = on;
  for (int r = 0; r < pos_table->rowCount(); ++r)
    if (auto* w = pos_table->cellWidget(r, appcore::kCloseColumn)) w->setEnabled(on);
}

// Captions come first, since the accessible names are put together from them, and the column fit
// comes last, since it measures the new header texts.
void DashboardTab::retranslate() {
  for (auto& [label, key] : _kpi_hdrs) {
    label->setText(tq(key));
    // Value labels carry their caption for screen readers.
    for (QLabel* v : label->parentWidget()->findChildren<QLabel*>())
      if (v->objectName().startsWith("kpi_")) v->setAccessibleName(label->text() + ": " + v->text());
  }
  const std::pair<QLabel*, const char*> headers[] = {{_hdr_scan, "dash.live_scanner"},
                                                     {_hdr_pos, "dash.open_positions"},
                                                     {_hdr_log, "dash.live_log"},
                                                     {_hdr_rec, "dash.recent_closed_trades"}};
  for (auto [label, key] : headers)
    if (label) label->setText(tq(key));
  // The loop above wrote the bare caption; this puts the stale-price mark back if it is due.
  show_positions_header();
  set_unmanaged(unmanaged_);
  if (pos_table) pos_table->setHorizontalHeaderLabels(translated(_pos_cols));
  if (recent_table) recent_table->setHorizontalHeaderLabels(translated(_rec_cols));
  fit_position_columns();
}

bool DashboardTab::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: the base class gets it next, and the viewport still handles its
  // own resize.
  if (pos_table && watched == pos_table->viewport() && event->type() == QEvent::Resize) fit_position_columns();
  return QWidget::eventFilter(watched, event);
}

namespace {
// The narrowest width at which `text` wraps onto two lines at most.
int two_line_width(const QFontMetrics& fm, const QString& text) {
  // Binary search between 1 and one pixel more than the whole text on one line, a width taken to
  // fit. A text 99 pixels wide starts with hi = 100 and tries 50; if that fits, hi becomes 50,
  // otherwise lo becomes 51. An empty text gives 1 without a pass through the loop.
  int lo = 1, hi = fm.horizontalAdvance(text) + 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const QRect b = fm.boundingRect(QRect(0, 0, mid, 1000), Qt::TextWordWrap, text);
    // The width is tested as well as the height because word wrap does not break inside a word: a
    // long word in a narrow column would stick out at the side while still counting as one line.
    if (b.width() <= mid && b.height() <= 2 * fm.lineSpacing()) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}
}  // namespace

// Measures two widths per column: `need` shows its content on one line, `least` is the narrowest
// that still shows it, wrapped where the column may wrap. appcore::fit_column_widths then settles
// the widths from both and the room in the viewport.
void DashboardTab::fit_position_columns() {
  if (!pos_table) return;
  // Fonts from a style sheet apply once a widget is polished; measuring before that would use the
  // wrong font.
  pos_table->ensurePolished();
  QHeaderView* h = pos_table->horizontalHeader();
  h->ensurePolished();
  const QFontMetrics head_fm(h->font());
  // Headers take two lines when their column needs the room.
  h->setMinimumHeight(2 * head_fm.lineSpacing() + 16);
  const int n = pos_table->columnCount();
  const int grid = pos_table->showGrid() ? 1 : 0;
  // A cell's padding, read off the first row's symbol cell (its hint less its text).
  int item_pad = 0;
  if (const QTableWidgetItem* first = pos_table->rowCount() > 0 ? pos_table->item(0, 0) : nullptr)
    item_pad = pos_table->sizeHintForIndex(pos_table->model()->index(0, 0)).width() -
               QFontMetrics(pos_table->font()).horizontalAdvance(first->text());
  std::vector<int> need(static_cast<std::size_t>(n)), least(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    int want = h->sectionSizeHint(c), low = want;
    if (const QTableWidgetItem* head = pos_table->horizontalHeaderItem(c)) {
      const int text_w = head_fm.horizontalAdvance(head->text());
      // Swaps the one-line text width for the two-line one and keeps the header's padding: a hint
      // of 120 with a text of 100 that wraps at 55 gives 75.
      low = want - text_w + two_line_width(head_fm, head->text());
    }
    for (int r = 0; r < pos_table->rowCount(); ++r) {
      if (QWidget* w = pos_table->cellWidget(r, c)) {
        // The table places a cell's widget inside the item padding: what it took off the
        // section once the widget is placed, an estimate before.
        const int taken = w->width() > 0 && w->isVisible() ? h->sectionSize(c) - grid - w->width() : item_pad;
        const int room_w = w->sizeHint().width() + std::max(0, taken) + grid;
        // A button does not wrap, so its room raises the narrowest width as much as the wanted
        // one.
        want = std::max(want, room_w);
        low = std::max(low, room_w);
        continue;
      }
      const QTableWidgetItem* it = pos_table->item(r, c);
      if (!it || it->text().isEmpty()) continue;
      const int one_line = pos_table->sizeHintForIndex(pos_table->model()->index(r, c)).width() + grid;
      want = std::max(want, one_line);
      if (!appcore::position_column_wraps(c)) {
        low = std::max(low, one_line);
        continue;
      }
      // Wrapped onto two lines at most (the row's height), with the same padding.
      const QFontMetrics fm(it->data(Qt::FontRole).isValid() ? it->font() : pos_table->font());
      low = std::max(low, one_line - fm.horizontalAdvance(it->text()) + two_line_width(fm, it->text()));
    }
    need[static_cast<std::size_t>(c)] = want;
    least[static_cast<std::size_t>(c)] = low;
  }
  const std::vector<int> widths = appcore::fit_column_widths(need, least, pos_table->viewport()->width());
  // Sections that already have the right width are left alone, so a call from the viewport's
  // resize event that finds nothing new sets off no further layout work.
  for (int c = 0; c < n; ++c)
    if (h->sectionSize(c) != widths[static_cast<std::size_t>(c)]) h->resizeSection(c, widths[static_cast<std::size_t>(c)]);
}

// ---- positions ----

void DashboardTab::update_positions(const json& positions, const json& state) {
  PaintingOff off(pos_table);
  // Anything but an array counts as no positions. The empty array has a name because `list` is a
  // reference and needs something that lives to the end of the method.
  const json empty_list = json::array();
  const json& list = positions.is_array() ? positions : empty_list;

  std::vector<QString> old_syms;
  for (int r = 0; r < pos_table->rowCount(); ++r)
    if (auto* it = pos_table->item(r, 0)) old_syms.push_back(it->text());
  std::vector<QString> new_syms;
  for (const auto& p : list) {
    // A missing or null symbol becomes "?", and one that is not a string is shown as its JSON
    // text, so 42 gives "42".
    std::string sym = "?";
    if (p.is_object())
      if (auto s = p.find("symbol"); s != p.end() && !s->is_null())
        sym = s->is_string() ? s->get<std::string>() : s->dump();
    new_syms.push_back(q(sym));
  }
  // A button keeps the symbol it was made for. When the symbols or their order change, the buttons
  // must go, or the loop below would keep one that closes another row's position.
  if (old_syms != new_syms)
    for (int r = 0; r < pos_table->rowCount(); ++r) pos_table->removeCellWidget(r, appcore::kCloseColumn);

  pos_table->setRowCount(static_cast<int>(list.size()));
  // Emptied first so that shown_vol gives no size for a position that has left the list.
  shown_vol_.clear();
  const appcore::PositionSettings settings = appcore::position_settings_now();
  const json* trades = nullptr;
  if (state.is_object())
    if (auto t = state.find("trades"); t != state.end() && t->is_object()) trades = &*t;

  QFont pnl_font("Segoe UI", 13);
  pnl_font.setBold(true);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const int r = static_cast<int>(i);
    const json& p = list[i];
    // A position without an entry under state's trades is drawn with an empty object.
    json trade = json::object();
    if (trades) {
      const std::string sym = new_syms[i].toStdString();
      if (auto t = trades->find(sym); t != trades->end()) trade = *t;
    }
    const appcore::PositionRow row = appcore::position_row(p, trade, settings);
    shown_vol_[row.symbol] = row.total_vol;
    // Columns 9 and 11 are centred and set after this loop. A coloured column is written even when
    // its text is the same, since its colour may have changed.
    for (int c = 0; c <= 10; ++c) {
      if (c == 9) continue;
      const auto& cell = row.cells[static_cast<std::size_t>(c)];
      const bool coloured = appcore::position_column_coloured(c);
      if (!coloured)
        if (auto* old = pos_table->item(r, c); old && old->text() == q(cell.text)) continue;
      auto* item = cell_item(cell, Qt::AlignLeft | Qt::AlignVCenter);
      if (c >= 6 && c <= 8) item->setFont(pnl_font);
      pos_table->setItem(r, c, item);
    }
    pos_table->setItem(r, 11, cell_item(row.cells[11], Qt::AlignCenter));
    pos_table->setItem(r, 9, cell_item(row.cells[9], Qt::AlignCenter));
    if (!pos_table->cellWidget(r, appcore::kCloseColumn)) {
      auto* btn = new QPushButton(tq("dash.close_btn"));
      btn->setStyleSheet(q(appcore::styles::kCloseButton));
      btn->setEnabled(close_enabled_);
      // A copy for the lambda, since `row` is gone by the time of a click.
      const std::string sym = row.symbol;
      // Screen readers name the row: "Close AAA_USDT".
      btn->setAccessibleName(btn->text() + " " + q(sym));
      // The size at the click, not at the button's making: a DCA step may have grown it since.
      connect(btn, &QPushButton::clicked, this, [this, sym] { _close_position_requested(sym, shown_vol(sym)); });
      pos_table->setCellWidget(r, appcore::kCloseColumn, btn);
    }
  }
  // Comes after the buttons are in place, because their size hints count towards the widths.
  fit_position_columns();
}

// ---- scanner sidebar ----

QWidget* DashboardTab::sidebar_card(const json& entry, const std::string& quote) {
  const appcore::SidebarCard c = appcore::sidebar_card(entry, quote);
  auto* row = new QWidget();
  row->setStyleSheet(q(st::kSidebarCard));
  auto* row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(10, 7, 10, 7);
  row_layout->setSpacing(6);
  auto* left = new QVBoxLayout();
  left->setSpacing(1);
  auto* sym_lbl = plain_label(q(c.pair), row);
  sym_lbl->setStyleSheet(q(st::kSidebarSymbol));
  left->addWidget(sym_lbl);
  auto* right = new QVBoxLayout();
  right->setSpacing(2);
  right->setAlignment(Qt::AlignRight);
  auto* gain_lbl = plain_label(q(c.gain), row);
  gain_lbl->setStyleSheet(q(st::kSidebarGain));
  gain_lbl->setAlignment(Qt::AlignRight);
  auto* badge = plain_label(q(c.badge), row);
  badge->setStyleSheet(q(st::sidebar_badge(c.badge_colour)));
  badge->setAlignment(Qt::AlignRight);
  right->addWidget(gain_lbl);
  right->addWidget(badge);
  row_layout->addLayout(left);
  row_layout->addStretch();
  row_layout->addLayout(right);
  return row;
}

// Shows the first 12 entries at most. While their symbols and statuses stay the same and in the
// same order, it rewrites just the gain texts; otherwise it builds the cards anew. `shown` points
// into scanner_data and is used within this call.
void DashboardTab::update_scanner_sidebar(const json& scanner_data) {
  std::vector<const json*> shown;
  if (scanner_data.is_array())
    for (const auto& e : scanner_data) {
      if (shown.size() == 12) break;
      shown.push_back(&e);
    }
  json key = json::array();
  for (const json* e : shown) {
    auto get = [&](const char* k) -> json {
      // An entry that is not an object, or lacks the field, counts as null, so odd input still
      // gives a key that can be compared.
      if (!e->is_object()) return nullptr;
      auto it = e->find(k);
      return it == e->end() ? json(nullptr) : *it;
    };
    key.push_back(json::array({get("symbol"), get("status")}));
  }

  // Equal keys mean equally many cards in the same order, so layout item i belongs to shown[i]. On
  // the first call there is no key yet, and the cards are built.
  if (_last_scan_key && *_last_scan_key == key) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // An entry whose gain cannot be formatted keeps its old text, and the cards after it are
      // still updated.
      try {
        QLayoutItem* item = scan_layout->itemAt(static_cast<int>(i));
        if (!item || !item->widget()) continue;
        QLayout* row_layout = item->widget()->layout();
        QLayoutItem* right = row_layout ? row_layout->itemAt(2) : nullptr;
        QLayoutItem* first = right && right->layout() ? right->layout()->itemAt(0) : nullptr;
        auto* gain_lbl = first ? qobject_cast<QLabel*>(first->widget()) : nullptr;
        if (gain_lbl) gain_lbl->setText(q(appcore::sidebar_gain_text(*shown[i])));
      } catch (...) {
      }
    }
    return;
  }

  _last_scan_key = key;
  // Stops at one item, the stretch at the end.
  while (scan_layout->count() > 1) {
    QLayoutItem* item = scan_layout->takeAt(0);
    if (QWidget* w = item->widget()) {
      // Without a parent the card leaves the sidebar at once, while deleteLater frees it when
      // control is back in the event loop. The layout item belongs to the caller after takeAt and
      // is deleted separately.
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  const std::string quote = appcore::default_quote_now();
  // The index just before the stretch keeps the entries in order: with three cards in place the
  // count is 4 and the next goes in at 3.
  for (const json* e : shown) scan_layout->insertWidget(scan_layout->count() - 1, sidebar_card(*e, quote));
}

// ---- KPI cards and P&L periods ----

void DashboardTab::_upd(QWidget* card, const QString& text, const QString& colour) {
  if (!card) return;
  for (QLabel* l : card->findChildren<QLabel*>()) {
    if (!l->objectName().startsWith("kpi_")) continue;
    l->setText(text);
    for (auto& [caption, key] : _kpi_hdrs)
      if (caption->parentWidget() == card) l->setAccessibleName(caption->text() + ": " + text);
    l->setStyleSheet(q(st::kpi_value(colour.toStdString())));
    return;
  }
}

void DashboardTab::update_pnl(const json& daily_pnl, double overall) {
  // The day comes from clock_ in local time, so "today" changes at local midnight.
  const std::string today = common::local_date(clock_->now());
  const appcore::PnlPeriods p = appcore::pnl_periods(daily_pnl, overall, today);
  const std::pair<QWidget*, double> cards[] = {
      {kpi_today, p.today}, {kpi_week, p.week}, {kpi_month, p.month}, {kpi_year, p.year}, {kpi_overall, p.overall}};
  for (auto [card, v] : cards) _upd(card, q(appcore::pnl_text(v)), q(appcore::styles::pnl_color(v)));
}

// ---- live log, toast, recent trades ----

void DashboardTab::add_log_line(const QString& msg, const QString& colour) {
  const std::string ts = common::format_local(clock_->now(), "%H:%M:%S");
  lbl_log->append(q(appcore::live_log_html(ts, msg.toStdString(), colour.toStdString())));
  QTextDocument* doc = lbl_log->document();
  if (doc->blockCount() > appcore::kLiveLogMax) {
    QTextCursor cur(doc);
    cur.movePosition(QTextCursor::Start);
    // Selects the oldest lines from the start of the document up to the first one to keep. If the
    // limit were 300 and the number kept 200, the 301st line would move the cursor 101 blocks and
    // leave 200.
    cur.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, doc->blockCount() - appcore::kLiveLogKeep);
    cur.removeSelectedText();
  }
  // Scrolls after the trimming, which changes the maximum.
  lbl_log->verticalScrollBar()->setValue(lbl_log->verticalScrollBar()->maximum());
  // Listeners get the message as it came in, without time or HTML.
  emit log_line_added(msg, colour);
}

// Sets the toast 16 pixels from the right edge and 8 from the top: in a tab 1200 wide its left
// edge is at 884.
void DashboardTab::place_toast() { _toast->move(width() - _toast->width() - 16, 8); }

void DashboardTab::show_toast(const QString& title, const QString& body, const QString& colour) {
  // An empty colour means green for the frame and the title; the signal below still passes the
  // empty value on.
  const std::string c = colour.isEmpty() ? std::string(appcore::GREEN) : colour.toStdString();
  _toast_title->setText(title);
  _toast_title->setStyleSheet(q(st::toast_title(c)));
  _toast_body->setText(body);
  _toast->setStyleSheet(q(st::toast_frame(c)));
  // The height has to follow the new body text before the toast is placed and shown.
  _toast->adjustSize();
  place_toast();
  _toast->show();
  _toast->raise();
  // Starting a running timer begins it afresh, so a second toast gets its full time and is not
  // hidden by the first one's timeout.
  _toast_timer->start(toast_ms);
  emit toast_shown(title, body, colour);
}

void DashboardTab::resizeEvent(QResizeEvent* event) {
  // On a laptop screen the sidebar gives the positions table the room its figures need.
  if (left_panel) left_panel->setFixedWidth(event->size().width() >= kSidebarWideFrom ? kSidebarWide : kSidebarNarrow);
  QWidget::resizeEvent(event);
  // A hidden toast needs no move here, as show_toast places it anyway.
  if (_toast && _toast->isVisible()) place_toast();
}

void DashboardTab::update_recent_trades(const json& cache) { update_recent_rows(appcore::recent_trade_rows(cache)); }

void DashboardTab::update_recent_rows(const std::vector<std::array<appcore::ViewCell, 4>>& rows) {
  // Surplus rows are dropped here with their items; in the rows that stay, setItem replaces and
  // deletes the old item.
  recent_table->setRowCount(static_cast<int>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      recent_table->setItem(static_cast<int>(r), static_cast<int>(c),
                            cell_item(rows[r][c], Qt::AlignVCenter | Qt::AlignCenter));
    recent_table->setRowHeight(static_cast<int>(r), 28);
  }
}

// ---- safe-mode banner ----

void DashboardTab::update_safe_banner(const json& status, const json& events) {
  const bool active = appcore::safe_mode_active(status);
  safe_banner->setVisible(active);
  // While safe mode is off the texts are left as they were; they are written again before they
  // matter, on the next active status.
  if (!active) return;
  const appcore::SafeBannerText text = appcore::safe_banner_text(status, events);
  safe_banner_title->setText(q(text.title));
  safe_banner_expl->setText(q(text.expl));
  safe_banner_log->setPlainText(q(text.log));
  // New text puts the view back at the top, so it is moved down to the last line.
  safe_banner_log->verticalScrollBar()->setValue(safe_banner_log->verticalScrollBar()->maximum());
}

void DashboardTab::_safe_blink() {
  // isVisible is also false while the tab itself is not on show, so no style is set then.
  // Otherwise the frame changes every 600 ms, a full cycle taking 1.2 seconds.
  if (!safe_banner->isVisible()) return;
  _safe_blink_on = !_safe_blink_on;
  safe_banner->setStyleSheet(q(st::banner_frame(_safe_blink_on)));
}

}  // namespace app
