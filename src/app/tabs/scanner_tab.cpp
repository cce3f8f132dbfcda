#include "app/tabs/scanner_tab.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/asker.h"
#include "app/cell_buttons.h"
#include "app/shared_widgets.h"
#include "appcore/scan_status.h"
#include "appcore/tab_styles.h"
#include "bot/exchange/blacklist.h"
#include "i18n/i18n.h"

namespace app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString tq(std::string_view key, const i18n::Values& v = {}) { return q(i18n::t(key, v)); }

const char* const kHeaderKeys[] = {"scanner.col.rank",    "scanner.col.symbol", "scanner.col.gain",
                                   "scanner.col.funding", "scanner.col.status", "scanner.col.action"};


}  // namespace

ScannerTab::ScannerTab(QWidget* parent) : QWidget(parent), asker_(std::make_shared<Asker>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(8);
  auto* header = new QLabel(tq("scanner.header"), this);
  header->setStyleSheet(q(appcore::styles::scanner_header()));
  layout->addWidget(header);

  table = new QTableWidget(0, appcore::kScannerColumns, this);
  QStringList labels;
  for (const char* k : kHeaderKeys) labels << tq(k);
  table->setHorizontalHeaderLabels(labels);
  QHeaderView* h = table->horizontalHeader();
  h->setSectionResizeMode(0, QHeaderView::Fixed);
  table->setColumnWidth(0, 52);
  for (int c = 1; c <= 4; ++c) h->setSectionResizeMode(c, QHeaderView::Stretch);
  h->setSectionResizeMode(5, QHeaderView::Fixed);
  table->setColumnWidth(5, 240);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  // Tab goes from one row button to the next instead of through every cell.
  table->setFocusPolicy(Qt::NoFocus);
  table->setTabKeyNavigation(false);
  expose_cell_buttons(table);
  table->verticalHeader()->setVisible(false);
  table->verticalHeader()->setDefaultSectionSize(48);
  layout->addWidget(table);
}

void ScannerTab::update(const common::json& gainers, const SymbolSet& open_symbols, double min_gain,
                        double max_funding, const SymbolSet& not_tradeable, const SymbolSet& delisting,
                        const SymbolSet& blacklisted) {
  // A rebuilt row replaces its buttons: the focus moves to the same button of the same coin.
  QString focus_sym, focus_kind;
  if (QWidget* f = QApplication::focusWidget(); f && table->isAncestorOf(f)) {
    focus_sym = f->property("symbol").toString();
    focus_kind = f->objectName();
  }
  const std::size_t total = gainers.is_array() ? gainers.size() : 0;
  const std::size_t kept = std::min<std::size_t>(total, static_cast<std::size_t>(std::max(_max_rows, 0)));
  table->setRowCount(static_cast<int>(kept));
  const std::string quote = appcore::default_quote_now();
  for (std::size_t i = 0; i < kept; ++i) {
    const int r = static_cast<int>(i);
    const appcore::ScannerRow row =
        appcore::scanner_row(gainers[i], i, open_symbols, min_gain, max_funding, not_tradeable, delisting, quote,
                             blacklisted);
    for (int c = 0; c < 5; ++c) {
      const auto& cell = row.cells[static_cast<std::size_t>(c)];
      auto* item = new QTableWidgetItem(q(cell.text));
      item->setForeground(QColor(q(cell.colour)));
      item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      table->setItem(r, c, item);
    }
    if (!row.buttons) {
      table->removeCellWidget(r, 5);
      continue;
    }
    auto* cell = new QWidget();
    auto* hl = new QHBoxLayout(cell);
    hl->setContentsMargins(2, 2, 2, 2);
    hl->setSpacing(3);
    auto* open_btn = new QPushButton(tq("scanner.open_trade"), cell);
    open_btn->setFixedHeight(28);
    open_btn->setStyleSheet(q(appcore::styles::kOpenTradeButton));
    open_btn->setObjectName("open_trade_btn");
    open_btn->setEnabled(open_enabled_);
    auto* bl_btn = new QPushButton(QString::fromUtf8("🚫"), cell);
    bl_btn->setObjectName("blacklist_btn");
    bl_btn->setFixedSize(28, 28);
    const QString tip = tq("scanner.blacklist_tooltip", {{"sym", row.symbol}});
    bl_btn->setToolTip(tip);
    bl_btn->setAccessibleName(tip);
    bl_btn->setStyleSheet(q(appcore::styles::kBlacklistButton));
    hl->addWidget(open_btn);
    hl->addWidget(bl_btn);
    const std::string sym = row.symbol;
    // Screen readers name the row: "Open trade AAA_USDT".
    open_btn->setAccessibleName(open_btn->text() + " " + q(sym));
    for (QPushButton* b : {open_btn, bl_btn}) b->setProperty("symbol", q(sym));
    const double gain = row.gain, price = row.price, funding = row.funding_rate;
    connect(open_btn, &QPushButton::clicked, this,
            [this, sym, gain, price, funding] { _force_trade(sym, gain, price, funding); });
    connect(bl_btn, &QPushButton::clicked, this, [this, sym] { _blacklist_coin(sym); });
    table->setCellWidget(r, 5, cell);
  }
  if (focus_kind.isEmpty()) return;
  // Only the rows' present buttons: the replaced ones are deleted later.
  QPushButton* again = nullptr;
  QPushButton* first = nullptr;
  for (int r = 0; r < table->rowCount() && !again; ++r) {
    QWidget* cell = table->cellWidget(r, 5);
    auto* b = cell ? cell->findChild<QPushButton*>(focus_kind) : nullptr;
    if (!b || !b->isEnabled()) continue;
    if (!first) first = b;
    if (b->property("symbol").toString() == focus_sym) again = b;
  }
  // The coin left the list: the first row's button of the same kind, else the focus leaves
  // the table in the usual order.
  if (!again) again = first;
  if (again) {
    again->setFocus(Qt::OtherFocusReason);
  } else {
    focusNextChild();
  }
}

void ScannerTab::_force_trade(const std::string& symbol, double gain, double price, double funding_rate) {
  if (force_callback) force_callback(symbol, gain, price, funding_rate);
}

void ScannerTab::set_open_enabled(bool on) {
  open_enabled_ = on;
  for (auto* b : table->findChildren<QPushButton*>("open_trade_btn")) b->setEnabled(on);
}

void ScannerTab::_blacklist_coin(const std::string& symbol) {
  const QString title = tq("scanner.blacklist_title");
  if (_ask_yesno(*asker_, this, title, tq("scanner.blacklist_confirm", {{"symbol", symbol}})) != QMessageBox::Yes)
    return;
  // The engine's own write, under its lock, so a click and an engine write never lose
  // each other's symbol. The file is small: a read and a rename.
  const std::string error = bot::add_to_blacklist_checked(symbol);
  if (!error.empty()) {
    QMessageBox box(QMessageBox::Warning, tq("common.error"), q(error), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    asker_->ask(box);
    return;
  }
  QMessageBox box(QMessageBox::Information, title, tq("scanner.blacklist_added", {{"symbol", symbol}}),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  asker_->ask(box);
}

}  // namespace app
