/*
 * Shows profit and loss per day in two tables that refresh at different speeds. Both update()
 * overloads store the day maps and go through refresh(), which redraws the day list at once and
 * leaves a request in pending_ for the calendar. start_job() works that request out on a pool
 * thread and posts the rows back to the window's thread, where apply_calendar() places them. busy_
 * and pending_ are touched on the window's thread alone, so they need no lock. _row_meta mirrors
 * the day list row for row and tells a click or key press which month it hit.
 */
#include "app/tabs/history_tab.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QScrollArea>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <memory>

#include "appcore/constants.h"
#include "bot/core/log.h"
#include "i18n/i18n.h"

namespace app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString tq(std::string_view key) { return q(i18n::t(key)); }

const char* kTableStyle =
    "QTableWidget { border: none; outline: none; }\n"
    "QTableWidget::item { border: none; outline: none; }\n"
    "QTableWidget::item:selected { background: transparent; border: none; }\n"
    "QTableWidget::item:focus { background: #2b3139; }\n"
    "QHeaderView::section { background:#161b22; color:#5a6478; border:none; border-bottom:1px solid #21262d; "
    "font-size:11px; padding:4px; }";

// Enter or Space on a month's row folds it, as a click does.
class FoldKeys : public QObject {
 public:
  FoldKeys(QTableWidget* table, std::function<void(int)> fold) : QObject(table), table_(table), fold_(std::move(fold)) {}
  // Returning true consumes the fold keys even when no row is current; any other key returns false
  // and reaches the table, so the arrow keys still move through the rows.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
    if (table_->currentRow() >= 0) fold_(table_->currentRow());
    return true;
  }

 private:
  QTableWidget* table_;
  std::function<void(int)> fold_;
};

// The item has no owner until the caller hands it to a table with setItem, which then deletes it.
QTableWidgetItem* cell_item(const appcore::ViewCell& c, Qt::Alignment align) {
  auto* it = new QTableWidgetItem(q(c.text));
  it->setForeground(QColor(q(c.colour)));
  it->setTextAlignment(align);
  return it;
}

}  // namespace

HistoryTab::HistoryTab(QWidget* parent) : QWidget(parent) {
  jobs_.setMaxThreadCount(1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget();
  _layout = new QVBoxLayout(content);
  _layout->setContentsMargins(20, 20, 20, 20);
  _layout->setSpacing(16);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  const QString title_style =
      QStringLiteral("color:%1; font-size:11px; letter-spacing:2px; padding:4px 0;").arg(q(appcore::MUTED));

  auto* cal_title = new QLabel(tq("hist.calendar_title"));
  cal_title->setStyleSheet(title_style);
  cal_table = new QTableWidget(0, 14);
  QStringList heads{tq("hist.calcol.year")};
  for (int m = 1; m <= 12; ++m) heads << q(i18n::t("hist.mon." + std::to_string(m)));
  heads << tq("hist.calcol.total");
  cal_table->setHorizontalHeaderLabels(heads);
  cal_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  cal_table->setColumnWidth(0, 70);
  for (int c = 1; c <= 12; ++c) cal_table->setColumnWidth(c, 96);
  cal_table->setColumnWidth(13, 100);
  cal_table->verticalHeader()->hide();
  cal_table->verticalHeader()->setDefaultSectionSize(60);
  cal_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A starting height for the empty table; apply_calendar sets the real one from the number of
  // years.
  cal_table->setFixedHeight(88);
  cal_table->setShowGrid(false);
  cal_table->setSelectionMode(QAbstractItemView::NoSelection);
  cal_table->setFocusPolicy(Qt::NoFocus);
  cal_table->setStyleSheet(kTableStyle);
  cal_table->setAccessibleName(cal_title->text());

  auto* day_title = new QLabel(tq("hist.daylist_title"));
  day_title->setStyleSheet(title_style);
  day_table = new QTableWidget(0, 3);
  day_table->setHorizontalHeaderLabels({tq("hist.col.date"), tq("hist.col.trades"), tq("hist.col.pnl")});
  auto* hh = day_table->horizontalHeader();
  hh->setSectionResizeMode(0, QHeaderView::Fixed);
  day_table->setColumnWidth(0, 180);
  hh->setSectionResizeMode(1, QHeaderView::Fixed);
  day_table->setColumnWidth(1, 120);
  hh->setSectionResizeMode(2, QHeaderView::Stretch);
  day_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  day_table->verticalHeader()->hide();
  day_table->verticalHeader()->setDefaultSectionSize(36);
  day_table->setSelectionMode(QAbstractItemView::NoSelection);
  // One stop of the Tab chain: the arrow keys go through the rows, Enter or Space folds a month.
  day_table->setFocusPolicy(Qt::StrongFocus);
  // Tab leaves the table instead of stepping from cell to cell, which makes the whole list a
  // single stop.
  day_table->setTabKeyNavigation(false);
  day_table->setStyleSheet(kTableStyle);
  day_table->setAccessibleName(day_title->text());
  connect(day_table, &QTableWidget::cellClicked, this, &HistoryTab::_on_cell_clicked);
  day_table->installEventFilter(new FoldKeys(day_table, [this](int row) {
    // The month is copied before the fold, because _on_cell_clicked rebuilds _row_meta and a
    // reference into it would dangle.
    const std::string month =
        row < static_cast<int>(_row_meta.size()) ? _row_meta[static_cast<size_t>(row)].month : std::string();
    _on_cell_clicked(row, 0);
    // The rows are built anew: the keyboard stays on the same month's row.
    for (size_t i = 0; i < _row_meta.size(); ++i)
      if (_row_meta[i].header && _row_meta[i].month == month) day_table->setCurrentCell(static_cast<int>(i), 0);
  }));

  _layout->addWidget(cal_title);
  _layout->addWidget(cal_table);
  _layout->addWidget(day_title);
  _layout->addWidget(day_table);
}

// A running job posts its result through `this`, so the tab must outlive it. The wait blocks the
// window's thread until the job has ended.
HistoryTab::~HistoryTab() { jobs_.waitForDone(); }

QTableWidgetItem* HistoryTab::_cal_item(const std::optional<appcore::CalValue>& v, bool bold) {
  const appcore::ViewCell c = appcore::cal_cell(v);
  auto* it = cell_item(c, Qt::AlignCenter);
  // The total is bold only where there is a value; an empty cell keeps the normal font.
  if (bold && v) {
    QFont f = it->font();
    f.setBold(true);
    it->setFont(f);
  }
  return it;
}

void HistoryTab::update(const common::json& daily_pnl, const common::json& trades_per_day, double cur_bal,
                        std::function<double()> wallet) {
  _daily_pnl = appcore::day_map(daily_pnl);
  _trades_per_day = appcore::count_map(trades_per_day);
  refresh(cur_bal, std::move(wallet), true);
}

// A null book leaves both tables and any waiting request as they are.
void HistoryTab::update(const appcore::PnlBookPtr& book, double cur_bal, std::function<double()> wallet) {
  if (!book) return;
  _daily_pnl = book->daily;
  _trades_per_day = book->counts;
  refresh(cur_bal, std::move(wallet), book->read);
}

void HistoryTab::refresh(double cur_bal, std::function<double()> wallet, bool history_read) {
  // The default folding must be settled before the day list is drawn, since the drawing reads
  // _month_collapsed.
  appcore::apply_default_collapse(_month_collapsed, _daily_pnl);
  _render_day_table();
  // This replaces a request still waiting, so only the newest figures are computed: three
  // refreshes during one job lead to one more job, not three. A balance of -3 or 0 is passed on as
  // 0, meaning none is known.
  pending_ = Pending{_daily_pnl, cur_bal > 0 ? cur_bal : 0.0, std::move(wallet), history_read};
  if (!busy_) start_job();
}

void HistoryTab::start_job() {
  if (!pending_) return;
  Pending p = std::move(*pending_);
  // A moved-from optional still counts as holding a value. Without the reset, the completion call
  // would find a request again and start jobs endlessly.
  pending_.reset();
  busy_ = true;
  appcore::StatsSources src = sources_;
  // `src` is a copy, so a wallet given with this refresh replaces the tab's own source for this
  // job only.
  if (p.wallet) src.wallet = std::move(p.wallet);
  // Both the tab's sources and this request must say that the history was read; either one can
  // veto it.
  src.history_read = src.history_read && p.history_read;
  (void)QtConcurrent::run(&jobs_, [this, p = std::move(p), src = std::move(src)]() {
    auto rows = std::make_shared<std::vector<appcore::CalendarRow>>();
    auto error = std::make_shared<std::string>();
    try {
      *rows = appcore::calendar_rows(p.daily, appcore::calendar_context(p.daily, src), p.cur_bal);
    } catch (const std::exception& ex) {
      *error = ex.what();
    }
    QMetaObject::invokeMethod(
        this,
        [this, rows, error] {
          // Cleared before the next job may start, because start_job sets it again. A failed job
          // ends here too: it is logged, the old calendar stays and a waiting request still gets
          // its turn.
          busy_ = false;
          if (error->empty())
            apply_calendar(*rows);
          else
            bot::log("⚠️  History calendar not refreshed: " + *error, "warning");
          if (pending_) start_job();
          // Emitted after each finished job, failed ones included; busy() can already be true
          // again if a waiting request was started just above.
          emit calendar_refreshed();
        },
        Qt::QueuedConnection);
  });
}

void HistoryTab::apply_calendar(const std::vector<appcore::CalendarRow>& rows) {
  const int n = static_cast<int>(rows.size());
  cal_table->setRowCount(n);
  // The table grows with its rows instead of scrolling inside the page: 3 years give 64 * 3 + 30 =
  // 222 pixels, no years leave 30 for the header.
  cal_table->setFixedHeight(64 * n + 30);
  for (int r = 0; r < n; ++r) {
    const auto& row = rows[static_cast<size_t>(r)];
    cal_table->setRowHeight(r, 60);
    auto* year = new QTableWidgetItem(QString::number(row.year));
    year->setForeground(QColor("#eaecef"));
    year->setTextAlignment(Qt::AlignCenter);
    QFont f = year->font();
    f.setBold(true);
    year->setFont(f);
    cal_table->setItem(r, 0, year);
    for (int m = 0; m < 12; ++m) cal_table->setItem(r, m + 1, _cal_item(row.months[static_cast<size_t>(m)]));
    cal_table->setItem(r, 13, _cal_item(row.total, true));
  }
}

void HistoryTab::_render_day_table() {
  std::array<std::string, 12> months;
  for (int m = 1; m <= 12; ++m) months[static_cast<size_t>(m - 1)] = i18n::t("hist.monthfull." + std::to_string(m));
  std::array<std::string, 7> days;
  for (int d = 0; d < 7; ++d) days[static_cast<size_t>(d)] = i18n::t("hist.day." + std::to_string(d));
  const auto rows = appcore::day_list_rows(_daily_pnl, _trades_per_day, _month_collapsed,
                                           sources_.today ? sources_.today() : appcore::local_today(), months, days);
  // Emptied and refilled together with the table, so that index i means the same row in both.
  _row_meta.clear();
  day_table->setRowCount(static_cast<int>(rows.size()));
  const Qt::Alignment left = Qt::AlignVCenter | Qt::AlignLeft, centre = Qt::AlignVCenter | Qt::AlignCenter;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const int row = static_cast<int>(i);
    _row_meta.push_back({r.header, r.month, r.day});
    auto* c0 = cell_item(r.cells[0], left);
    auto* c1 = cell_item(r.cells[1], centre);
    auto* c2 = cell_item(r.cells[2], left);
    if (r.header) {
      const QColor bg("#1a1f26");
      for (auto* c : {c0, c1, c2}) c->setBackground(bg);
      QFont f0 = c0->font();
      f0.setBold(true);
      f0.setPointSize(10);
      c0->setFont(f0);
      QFont f2 = c2->font();
      f2.setBold(true);
      c2->setFont(f2);
    }
    day_table->setItem(row, 0, c0);
    day_table->setItem(row, 1, c1);
    day_table->setItem(row, 2, c2);
    day_table->setRowHeight(row, r.header ? 30 : 34);
  }
}

void HistoryTab::_on_cell_clicked(int row, int) {
  if (row < 0 || static_cast<size_t>(row) >= _row_meta.size()) return;
  const RowMeta& m = _row_meta[static_cast<size_t>(row)];
  if (!m.header) return;
  auto it = _month_collapsed.find(m.month);
  // A month without an entry counts as open, so its first click stores true and shuts it; the next
  // click stores false.
  const bool shut = it != _month_collapsed.end() && it->second;
  _month_collapsed[m.month] = !shut;
  // This must stay the last step: it clears _row_meta, and `m` refers to an entry in it.
  _render_day_table();
}

}  // namespace app
