#include "app/tabs/settings_tab.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <QFormLayout>
#include <QFrame>
#include <QMessageBox>
#include <QSignalBlocker>

#include "app/asker.h"
#include "app/shared_widgets.h"
#include "appcore/settings_apply.h"
#include "appcore/settings_store.h"
#include "appcore/settings_styles.h"
#include "bot/core/engine.h"
#include "bot/exchange/active_exchange.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace app {

namespace st = appcore::styles;
using common::json;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString tq(const char* key, const i18n::Values& v = {}) { return q(i18n::t(key, v)); }

QLabel* muted_label(const QString& text) {
  auto* lbl = new QLabel(q(st::muted_span(text.toHtmlEscaped().toStdString())));
  lbl->setTextFormat(Qt::RichText);
  return lbl;
}

QDoubleSpinBox* dspin(double lo, double hi, double step, int decimals, const char* suffix, double value) {
  auto* sb = make_scroll_safe(new QDoubleSpinBox());
  sb->setDecimals(decimals);
  sb->setRange(lo, hi);
  sb->setSingleStep(step);
  if (suffix) sb->setSuffix(QString::fromUtf8(suffix));
  sb->setValue(value);
  return sb;
}

QSpinBox* ispin(int lo, int hi, int value, bool guarded = true) {
  auto* sb = new QSpinBox();
  if (guarded) make_scroll_safe(sb);
  sb->setRange(lo, hi);
  sb->setValue(value);
  return sb;
}

// A column header as wide as the fields under it; `grow`: wider where its text needs it (the
// last column, "Delete", has a long word in some languages).
QLabel* header_label(const char* key, int width, bool grow = false) {
  auto* l = new QLabel(tq(key));
  if (grow) {
    l->setMinimumWidth(width);
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  } else {
    l->setFixedWidth(width);
  }
  l->setStyleSheet(q(st::column_header()));
  return l;
}

QHBoxLayout* button_row(QPushButton* a, QPushButton* b) {
  auto* row = new QHBoxLayout();
  row->addWidget(a);
  row->addWidget(b);
  row->addStretch(1);
  return row;
}

// The engine's settings when it is loaded, the documented defaults otherwise.
struct EngineStart {
  int leverage = 20, max_trades = 10, max_dca = 10, scan = 30, monitor = 15;
  double margin = 0.001, min_gain = 80.0, mult = 10.0, funding = 0.1;
  bool advanced = false;
  appcore::RowPairs dca, tiers;
};

EngineStart engine_start() {
  EngineStart s;
  if (!bot::engine_loaded()) {
    s.dca = appcore::default_dca_rows(s.max_dca, s.mult);
    s.tiers = appcore::default_tiers();
    return s;
  }
  auto& e = bot::E();
  s.leverage = e.LEVERAGE.get();
  s.margin = e.MARGIN_PCT.get();
  s.min_gain = e.MIN_GAIN_24H.get();
  s.max_trades = e.MAX_TRADES.get();
  s.max_dca = e.MAX_DCA.get();
  s.mult = e.DCA_MULTIPLIER.get();
  s.advanced = e.USE_ADVANCED_DCA.get();
  s.funding = e.MAX_FUNDING_RATE.get();
  s.scan = e.SCAN_INTERVAL.get();
  s.monitor = e.MONITOR_INTERVAL.get();
  for (const auto& l : e.DCA_LEVELS.get()) s.dca.push_back({l.trigger, l.size});
  for (const auto& t : e.TP_TIERS.get()) s.tiers.push_back({t.activation, t.trail});
  return s;
}

int leverage_cap() {
  const int cap = bot::active_exchange().max_leverage();
  return cap > 0 ? cap : 20;
}

using appcore::flag_or;
bool usable(const json& v) { return appcore::usable_number(v); }

double num_or(const json& cfg, const char* key, double fallback) {
  auto it = cfg.find(key);
  return (it != cfg.end() && usable(*it)) ? it->get<double>() : fallback;
}

int int_or(const json& cfg, const char* key, int fallback) {
  const double d = num_or(cfg, key, fallback);
  return static_cast<int>(std::clamp(d, -1.0e9, 1.0e9));
}

std::string config_path_text() { return appcore::config_file_path().string(); }

}  // namespace

SettingsTab::SettingsTab(QWidget* parent) : QWidget(parent) {
  const EngineStart eng = engine_start();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* container = new QWidget();
  layout_ = new QVBoxLayout(container);
  layout_->setContentsMargins(20, 20, 20, 20);
  layout_->setSpacing(16);
  scroll->setWidget(container);

  const int cap = leverage_cap();

  // Trade limits. The leverage box alone follows the wheel.
  leverage = ispin(1, cap, std::min(eng.leverage, cap), false);
  margin_pct = dspin(0.1, 1.0, 0.1, 1, " %", std::min(eng.margin * 100.0, 1.0));
  min_gain = dspin(1, 500, 1.0, 2, nullptr, eng.min_gain);
  max_trades = ispin(1, 100, eng.max_trades);
  group(tq("set.grp.trade"), {{tq("set.lbl.leverage"), leverage},
                              {tq("set.lbl.margin_pct"), margin_pct},
                              {tq("set.lbl.min_gain"), min_gain},
                              {tq("set.lbl.max_trades"), max_trades}});

  // Simple DCA.
  max_dca = ispin(1, 100, eng.max_dca);
  // Rows follow the count the user finished typing, never the digits on the way.
  max_dca->setKeyboardTracking(false);
  dca_mult = dspin(0.1, 50.0, 0.1, 1, nullptr, eng.mult);
  grp_dca_simple = group(tq("set.grp.dca"), {{tq("set.lbl.max_dca"), max_dca}, {tq("set.lbl.dca_mult"), dca_mult}});
  simple_dca_toggle = new QCheckBox(tq("set.chk.simple_dca"));
  simple_dca_toggle->setStyleSheet(q(st::check_box(true)));
  static_cast<QFormLayout*>(grp_dca_simple->layout())->insertRow(0, simple_dca_toggle);

  // Advanced DCA.
  grp_dca_size = new QGroupBox(tq("set.grp.advanced_dca"));
  auto* adv = new QVBoxLayout(grp_dca_size);
  adv->setContentsMargins(16, 16, 16, 16);
  adv->setSpacing(8);
  advanced_dca_toggle = new QCheckBox(tq("set.chk.advanced_dca"));
  advanced_dca_toggle->setChecked(eng.advanced);
  advanced_dca_toggle->setStyleSheet(q(st::check_box(true)));
  adv->addWidget(advanced_dca_toggle);
  auto* dca_size_info = new QLabel(tq("set.dca_info"));
  dca_size_info->setStyleSheet(q(st::muted_small()));
  dca_size_info->setWordWrap(true);
  adv->addWidget(dca_size_info);
  _dca_status_banner = new QLabel();
  _dca_status_banner->setStyleSheet(q(st::kDcaBannerBase));
  adv->addWidget(_dca_status_banner);
  dca_table_container = new QWidget();
  auto* dca_table = new QVBoxLayout(dca_table_container);
  dca_table->setContentsMargins(0, 0, 0, 0);
  dca_table->setSpacing(8);
  auto* hdr_dca = new QHBoxLayout();
  hdr_dca->addWidget(header_label("set.col.num", 30));
  hdr_dca->addWidget(header_label("set.dca_col.trigger", 140));
  hdr_dca->addWidget(header_label("set.dca_col.size", 160));
  hdr_dca->addWidget(header_label("set.col.del", 42, true));
  hdr_dca->addStretch(1);
  dca_table->addLayout(hdr_dca);
  _dca_size_container = new QVBoxLayout();
  _dca_size_container->setSpacing(4);
  dca_table->addLayout(_dca_size_container);
  for (const auto& p : eng.dca) _add_dca_size_row(p.first, p.second);
  adv->addWidget(dca_table_container);
  btn_add_dca = new QPushButton(tq("set.btn.add_step"));
  btn_add_dca->setStyleSheet(q(st::small_button(true)));
  btn_def_dca = new QPushButton(tq("set.btn.restore_defaults"));
  btn_def_dca->setStyleSheet(q(st::small_button(false)));
  adv->addLayout(button_row(btn_add_dca, btn_def_dca));
  layout_->addWidget(grp_dca_size);
  connect(btn_add_dca, &QPushButton::clicked, this, [this] {
    const auto r = appcore::new_dca_row(_dca_size_rows.size(), dca_mult->value());
    _add_dca_size_row(r.first, r.second);
  });
  connect(btn_def_dca, &QPushButton::clicked, this, [this] { _reset_default_dca_sizes(); });

  connect(advanced_dca_toggle, &QCheckBox::toggled, this, [this](bool on) { _toggle_advanced_dca(on); });
  connect(simple_dca_toggle, &QCheckBox::toggled, this, [this](bool on) { advanced_dca_toggle->setChecked(!on); });
  _toggle_advanced_dca(advanced_dca_toggle->isChecked());
  connect(max_dca, &QSpinBox::valueChanged, this, [this](int v) { _sync_dca_rows_to_max(v); });

  // Take-profit tiers.
  auto* grp_tp = new QGroupBox(tq("set.grp.trailing"));
  auto* tp = new QVBoxLayout(grp_tp);
  tp->setContentsMargins(16, 16, 16, 16);
  tp->setSpacing(8);
  auto* hdr = new QHBoxLayout();
  hdr->addWidget(header_label("set.col.num", 30));
  hdr->addWidget(header_label("set.tp_col.activation", 220));
  hdr->addWidget(header_label("set.tp_col.trail", 110));
  hdr->addWidget(header_label("set.col.del", 42, true));
  hdr->addStretch(1);
  tp->addLayout(hdr);
  _tier_container = new QVBoxLayout();
  _tier_container->setSpacing(4);
  tp->addLayout(_tier_container);
  for (const auto& p : eng.tiers) _add_tier_row(p.first, p.second);
  btn_add = new QPushButton(tq("set.btn.add_step"));
  btn_add->setStyleSheet(q(st::small_button(true)));
  btn_def_tiers = new QPushButton(tq("set.btn.restore_defaults"));
  btn_def_tiers->setStyleSheet(q(st::small_button(false)));
  tp->addLayout(button_row(btn_add, btn_def_tiers));
  auto* be_row = new QHBoxLayout();
  auto* be_lbl = new QLabel(tq("set.breakeven"));
  be_lbl->setStyleSheet(q(st::kBreakevenLabel));
  breakeven_toggle = new QCheckBox(tq("set.chk.enabled"));
  breakeven_toggle->setStyleSheet(q(st::check_box(false)));
  breakeven_toggle->setToolTip(tq("set.breakeven_tooltip"));
  breakeven_toggle->setAccessibleName(be_lbl->text());
  be_lbl->setBuddy(breakeven_toggle);
  be_row->addWidget(be_lbl);
  be_row->addWidget(breakeven_toggle);
  be_row->addStretch(1);
  tp->addLayout(be_row);
  layout_->addWidget(grp_tp);
  connect(btn_add, &QPushButton::clicked, this, [this] {
    const auto r = appcore::new_tier_row(_read_rows_in_screen_order(_tier_rows));
    _add_tier_row(r.first, r.second);
  });
  connect(btn_def_tiers, &QPushButton::clicked, this, [this] { _reset_default_tiers(); });

  // Risk. Buffer and exposure cap are shown, never edited here.
  buffer_pct = dspin(10, 90, 5, 0, " %", 50);
  buffer_pct->setEnabled(false);
  exp_cap = dspin(1, 100, 5, 0, " %", 50);
  exp_cap->setEnabled(false);
  max_fund = dspin(0.01, 5.0, 0.01, 2, nullptr, eng.funding);
  delisting_toggle = new QCheckBox(tq("set.chk.enabled"));
  delisting_toggle->setStyleSheet(q(st::check_box(false)));
  delisting_toggle->setChecked(true);
  group(tq("set.grp.risk"), {{tq("set.lbl.buffer"), buffer_pct},
                             {tq("set.lbl.exp_cap"), exp_cap},
                             {tq("set.lbl.max_fund"), max_fund},
                             {tq("set.lbl.delisting"), delisting_toggle}});

  // Timing. The scanner size starts at 10 and is connected only afterwards.
  scan_int = ispin(5, 300, eng.scan);
  mon_int = ispin(5, 120, eng.monitor);
  scanner_count = ispin(5, 50, 10);
  group(tq("set.grp.timing"), {{tq("set.lbl.scan_int"), scan_int},
                               {tq("set.lbl.mon_int"), mon_int},
                               {tq("set.lbl.scanner_count"), scanner_count}});
  connect(scanner_count, &QSpinBox::valueChanged, this, [this](int v) { _on_scanner_count_changed(v); });

  // Volume filter.
  auto* grp_vol = new QGroupBox(tq("set.grp.volume"));
  auto* vol = new QVBoxLayout(grp_vol);
  vol->setContentsMargins(16, 12, 16, 12);
  vol->setSpacing(8);
  auto* vol_row = new QHBoxLayout();
  vol_row->setSpacing(12);
  vol_toggle = new QCheckBox(tq("set.chk.vol_filter"));
  vol_toggle->setStyleSheet(q(st::check_box(false)));
  min_volume = dspin(100000, 100000000, 100000, 0, " USDT", 500000);
  min_volume->setEnabled(false);
  min_volume->setAccessibleName(tq("set.lbl.min_volume"));
  vol_row->addWidget(vol_toggle);
  vol_row->addWidget(min_volume);
  vol_row->addStretch(1);
  vol->addLayout(vol_row);
  layout_->addWidget(grp_vol);
  connect(vol_toggle, &QCheckBox::toggled, min_volume, &QWidget::setEnabled);

  // Market-data status.
  auto* grp_scan_mode = new QGroupBox(tq("set.grp.scanmode"));
  auto* sm = new QVBoxLayout(grp_scan_mode);
  sm->setContentsMargins(16, 12, 16, 16);
  sm->setSpacing(8);
  lbl_cache_status = new QLabel(tq("set.cache_live"));
  lbl_cache_status->setStyleSheet(q(st::cache_line(false)));
  sm->addWidget(lbl_cache_status);
  layout_->addWidget(grp_scan_mode);
  _cache_timer = new QTimer(this);
  connect(_cache_timer, &QTimer::timeout, this, [this] { _update_cache_status(); });
  _cache_timer->start(10000);
  QTimer::singleShot(2000, this, [this] { _update_cache_status(); });

  // Language.
  _grp_lang = new QGroupBox(tq("settings.language_group"));
  auto* lang_form = new QFormLayout(_grp_lang);
  lang_form->setContentsMargins(16, 16, 16, 16);
  lang_combo = new QComboBox();
  for (const auto& l : i18n::available()) lang_combo->addItem(q(l.name));
  lang_combo->setCurrentText(q(i18n::code_to_name(i18n::get_language())));
  _lbl_select_lang = muted_label(tq("settings.select_language"));
  _lbl_select_lang->setBuddy(lang_combo);
  lang_combo->setAccessibleName(tq("settings.select_language"));
  // A language change restarts the window: only on an explicit choice.
  make_choice_explicit(lang_combo);
  lang_form->addRow(_lbl_select_lang, lang_combo);
  layout_->addWidget(_grp_lang);
  connect(lang_combo, &QComboBox::currentTextChanged, this, [this](const QString& n) { _on_language_changed(n); });

  // Save, load, defaults.
  auto* btn_row = new QHBoxLayout();
  btn_save = new QPushButton(tq("settings.save"));
  btn_save->setStyleSheet(q(st::kSaveButton));
  btn_load = new QPushButton(tq("settings.load"));
  btn_load->setStyleSheet(q(st::load_button()));
  btn_default = new QPushButton(tq("settings.restore_defaults"));
  btn_default->setStyleSheet(q(st::default_button()));
  btn_row->addWidget(btn_save);
  btn_row->addWidget(btn_load);
  btn_row->addWidget(btn_default);
  layout_->addLayout(btn_row);
  layout_->addStretch(1);
  connect(btn_save, &QPushButton::clicked, this, [this] { save(); });
  connect(btn_load, &QPushButton::clicked, this, [this] { load_from_file(); });
  connect(btn_default, &QPushButton::clicked, this, [this] { load_defaults(); });
  // The rows in the Tab chain where they stand, now that the controls around them exist.
  renumber(_dca_size_rows, "set.row_delete");
  renumber(_tier_rows, "set.row_delete");
}

QGroupBox* SettingsTab::group(const QString& title, const std::vector<std::pair<QString, QWidget*>>& fields) {
  auto* box = new QGroupBox(title);
  auto* form = new QFormLayout(box);
  form->setContentsMargins(16, 16, 16, 16);
  form->setSpacing(10);
  for (const auto& [label, widget] : fields) {
    auto* lbl = muted_label(label);
    lbl->setBuddy(widget);
    // A rich-text label does not name its field on the accessibility bus.
    widget->setAccessibleName(label);
    form->addRow(lbl, widget);
  }
  layout_->addWidget(box);
  return box;
}

// ---- rows ----

SettingsTab::RowPtr SettingsTab::make_row(std::vector<RowPtr>& rows, QVBoxLayout* container, const char* del_key,
                                          double a, double b, bool tier) {
  auto entry = std::make_shared<Row>();
  entry->row = new QHBoxLayout();
  entry->row->setSpacing(6);
  entry->idx_lbl = new QLabel();
  entry->idx_lbl->setFixedWidth(30);
  entry->idx_lbl->setStyleSheet(q(st::row_number()));
  if (tier) {
    entry->first = dspin(1, 9999, 50, 0, " %", a);
    entry->first->setFixedWidth(220);
    entry->second = dspin(1, 99, 5, 0, " %", b);
    entry->second->setFixedWidth(110);
  } else {
    entry->first = dspin(0.1, 500, 1, 1, " x", a);
    entry->first->setFixedWidth(140);
    entry->second = dspin(1, 500, 10, 0, " %", b);
    entry->second->setFixedWidth(160);
  }
  entry->btn_del = new QPushButton();
  entry->btn_del->setFixedWidth(36);
  entry->btn_del->setIcon(_make_trash_icon());
  entry->btn_del->setIconSize(QSize(16, 16));
  entry->btn_del->setStyleSheet(q(st::kRowDelete));
  rows.push_back(entry);
  std::weak_ptr<Row> weak = entry;
  connect(entry->btn_del, &QPushButton::clicked, this, [this, weak, tier] {
    if (auto e = weak.lock()) tier ? _remove_tier_row(e) : _remove_dca_size_row(e);
  });
  entry->row->addWidget(entry->idx_lbl);
  entry->row->addWidget(entry->first);
  entry->row->addWidget(entry->second);
  entry->row->addWidget(entry->btn_del);
  entry->row->addStretch(1);
  container->addLayout(entry->row);
  renumber(rows, del_key);
  return entry;
}

void SettingsTab::drop_row_widgets(const RowPtr& entry) {
  // The delete button may be the sender of the running slot: hide now, free later.
  for (QWidget* w : std::initializer_list<QWidget*>{entry->first, entry->second, entry->btn_del, entry->idx_lbl}) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
}

void SettingsTab::renumber(std::vector<RowPtr>& rows, const char* del_key) {
  const bool tier = &rows == &_tier_rows;
  const QString first = tq(tier ? "set.tp_col.activation" : "set.dca_col.trigger");
  const QString second = tq(tier ? "set.tp_col.trail" : "set.dca_col.size");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const QString n = q(common::num_text(static_cast<long long>(i + 1)));
    rows[i]->idx_lbl->setText(n);
    rows[i]->first->setAccessibleName(first + ' ' + n);
    rows[i]->second->setAccessibleName(second + ' ' + n);
    const QString del = q(i18n::t(del_key, {{"n", static_cast<long long>(i + 1)}}));
    rows[i]->btn_del->setAccessibleName(del);
    rows[i]->btn_del->setToolTip(del);
  }
  // A row made later joins the Tab chain at its end (after Save and Load): put the rows in
  // the chain where they stand on the page, after the last control above them.
  QWidget* prev = tier ? static_cast<QWidget*>(btn_def_dca) : static_cast<QWidget*>(advanced_dca_toggle);
  if (!prev) return;
  for (const auto& r : rows)
    for (QWidget* w : std::initializer_list<QWidget*>{r->first, r->second, r->btn_del}) {
      if (w->window() != prev->window()) return;
      QWidget::setTabOrder(prev, w);
      prev = w;
    }
}

void SettingsTab::replace_rows(std::vector<RowPtr>& rows, const appcore::RowPairs& pairs, bool tier) {
  for (const auto& e : rows) {
    drop_row_widgets(e);
    (tier ? _tier_container : _dca_size_container)->removeItem(e->row);
    delete e->row;
  }
  rows.clear();
  for (const auto& p : pairs) tier ? _add_tier_row(p.first, p.second) : _add_dca_size_row(p.first, p.second);
}

void SettingsTab::_add_dca_size_row(double trig_x, double size_pct) {
  make_row(_dca_size_rows, _dca_size_container, "set.row_delete", trig_x, size_pct, false);
}

void SettingsTab::_remove_dca_size_row(const RowPtr& entry) {
  if (_dca_size_rows.size() <= 1) {
    inform(tq("set.min1_title"), tq("set.min1_msg"), true);
    return;
  }
  auto it = std::find(_dca_size_rows.begin(), _dca_size_rows.end(), entry);
  if (it == _dca_size_rows.end()) return;
  _dca_size_rows.erase(it);
  drop_row_widgets(entry);
  _dca_size_container->removeItem(entry->row);
  delete entry->row;
  renumber(_dca_size_rows, "set.row_delete");
}

void SettingsTab::_reset_default_dca_sizes() {
  if (_ask_yesno(*asker_or_default(), this, tq("set.default_dca_title"), tq("set.default_dca_msg")) != QMessageBox::Yes)
    return;
  const int count = bot::engine_loaded() ? bot::E().MAX_DCA.get() : 10;
  replace_rows(_dca_size_rows, appcore::default_dca_rows(count, dca_mult->value()), false);
}

appcore::RowPairs SettingsTab::_read_dca_sizes() const { return _read_rows_in_screen_order(_dca_size_rows); }

appcore::RowPairs SettingsTab::_read_rows_in_screen_order(const std::vector<RowPtr>& rows) {
  appcore::RowPairs out;
  for (const auto& r : rows) out.push_back({r->first->value(), r->second->value()});
  return out;
}

void SettingsTab::_toggle_advanced_dca(bool checked) {
  dca_mult->setEnabled(!checked);
  dca_table_container->setEnabled(checked);
  simple_dca_toggle->setChecked(!checked);
  dca_table_container->setStyleSheet(q(st::dca_table(checked)));
  _dca_status_banner->setText(tq(checked ? "set.dca_banner_on" : "set.dca_banner_off"));
  _dca_status_banner->setStyleSheet(q(st::dca_banner(checked)));
  grp_dca_size->setStyleSheet(q(st::dca_group_frame(checked)));
  grp_dca_simple->setStyleSheet(q(st::dca_group_frame(!checked)));
}

void SettingsTab::_sync_dca_rows_to_max(int new_max) {
  if (new_max < 1) return;
  const auto target = static_cast<std::size_t>(new_max);
  // Rows the user edited stay; only the missing ones get the default, only the extra ones go.
  while (_dca_size_rows.size() < target) {
    const auto r = appcore::new_dca_row(_dca_size_rows.size(), dca_mult->value());
    _add_dca_size_row(r.first, r.second);
  }
  while (_dca_size_rows.size() > target && _dca_size_rows.size() > 1) _remove_dca_size_row(_dca_size_rows.back());
}

void SettingsTab::_add_tier_row(double act, double trail) {
  make_row(_tier_rows, _tier_container, "set.row_delete", act, trail, true);
}

void SettingsTab::_remove_tier_row(const RowPtr& entry) {
  if (_tier_rows.size() <= 1) {
    inform(tq("tier.min_title"), tq("tier.min_msg"), true);
    return;
  }
  auto it = std::find(_tier_rows.begin(), _tier_rows.end(), entry);
  if (it == _tier_rows.end()) return;
  _tier_rows.erase(it);
  drop_row_widgets(entry);
  _tier_container->removeItem(entry->row);
  delete entry->row;
  renumber(_tier_rows, "set.row_delete");
}

void SettingsTab::_reset_default_tiers() {
  if (_ask_yesno(*asker_or_default(), this, tq("set.default_tiers_title"), tq("set.default_tiers_msg")) !=
      QMessageBox::Yes)
    return;
  replace_rows(_tier_rows, appcore::default_tiers(), true);
}

appcore::RowPairs SettingsTab::_read_tiers() const {
  return appcore::sorted_tiers(_read_rows_in_screen_order(_tier_rows));
}

// ---- round trip ----

MaintenanceFields& SettingsTab::maintenance() const {
  if (maintenance_) return *maintenance_;
  if (!stored_maintenance_) stored_maintenance_ = std::make_unique<StoredMaintenanceFields>();
  return *stored_maintenance_;
}

std::shared_ptr<Asker> SettingsTab::asker_or_default() {
  if (!asker_) asker_ = std::make_shared<Asker>();
  return asker_;
}

json SettingsTab::_read_fields() const {
  const json maint = maintenance().read_maintenance();
  auto pairs = [](const appcore::RowPairs& rows) {
    json out = json::array();
    for (const auto& r : rows) out.push_back(json::array({r.first, r.second}));
    return out;
  };
  json own = {
      {"leverage", leverage->value()},
      {"margin_pct", margin_pct->value()},
      {"min_gain", min_gain->value()},
      {"max_trades", max_trades->value()},
      {"max_dca", max_dca->value()},
      {"dca_multiplier", dca_mult->value()},
      {"breakeven_stop", breakeven_toggle->isChecked()},
      {"buffer_pct", appcore::percent_to_fraction(buffer_pct->value())},
      {"exposure_cap", appcore::percent_to_fraction(exp_cap->value())},
      {"max_funding", max_fund->value()},
      {"scan_interval", scan_int->value()},
      {"monitor_interval", mon_int->value()},
      {"delisting", delisting_toggle->isChecked()},
      {"scanner_count", scanner_count->value()},
      {"tp_tiers", pairs(_read_tiers())},
      {"dca_sizes", pairs(_read_dca_sizes())},
      {"use_advanced_dca", advanced_dca_toggle->isChecked()},
      {"vol_filter_enabled", vol_toggle->isChecked()},
      {"min_volume", min_volume->value()},
      {"language", i18n::name_to_code(lang_combo->currentText().toStdString())},
  };
  json cfg = json::object();
  for (const auto& key : appcore::settings_tab_keys()) {
    auto m = maint.find(key);
    cfg[key] = m != maint.end() ? *m : own.at(key);
  }
  return cfg;
}

std::optional<std::string> SettingsTab::_apply_fields(const json& cfg_in) {
  const json& cfg = cfg_in.is_object() ? cfg_in : json::object();

  // 1. Language, without the live switch.
  try {
    std::string code = i18n::get_language();
    if (auto it = cfg.find("language"); it != cfg.end() && it->is_string()) code = it->get<std::string>();
    {
      QSignalBlocker block(lang_combo);
      lang_combo->setCurrentText(q(i18n::code_to_name(code)));
    }
    i18n::set_language(code);
  } catch (...) {
  }

  // 2-4. Plain fields.
  leverage->setValue(int_or(cfg, "leverage", 20));
  margin_pct->setValue(num_or(cfg, "margin_pct", 0.1));
  min_gain->setValue(num_or(cfg, "min_gain", 80.0));
  max_trades->setValue(int_or(cfg, "max_trades", 10));
  {
    QSignalBlocker block(max_dca);
    max_dca->setValue(int_or(cfg, "max_dca", 10));
  }
  dca_mult->setValue(num_or(cfg, "dca_multiplier", 10.0));
  breakeven_toggle->setChecked(flag_or(cfg, "breakeven_stop", false));
  buffer_pct->setValue(50);
  exp_cap->setValue(50);
  max_fund->setValue(num_or(cfg, "max_funding", 0.1));
  scan_int->setValue(int_or(cfg, "scan_interval", 30));
  mon_int->setValue(int_or(cfg, "monitor_interval", 15));
  delisting_toggle->setChecked(flag_or(cfg, "delisting", true));
  scanner_count->setValue(int_or(cfg, "scanner_count", 10));

  // 5. Tier rows, in the stored order; a list holding anything but number pairs is left out.
  if (auto it = cfg.find("tp_tiers"); it != cfg.end() && it->is_array()) {
    appcore::RowPairs tiers;
    bool ok = true;
    for (const json& e : *it) {
      if (!e.is_array() || e.size() != 2 || !usable(e[0]) || !usable(e[1])) {
        ok = false;
        break;
      }
      tiers.push_back({e[0].get<double>(), e[1].get<double>()});
    }
    if (ok) replace_rows(_tier_rows, tiers, true);
  }

  // 6. DCA rows: parsed first, so a value that does not parse leaves them as they were.
  if (auto it = cfg.find("dca_sizes"); it != cfg.end() && !it->is_null() && !it->empty()) {
    try {
      replace_rows(_dca_size_rows, appcore::parse_dca_sizes(*it, dca_mult->value()), false);
    } catch (const std::exception& ex) {
      std::printf("DCA levels failed to load (%s) — keeping default values\n", ex.what());
      std::fflush(stdout);
    }
  }

  // 7-9.
  advanced_dca_toggle->setChecked(flag_or(cfg, "use_advanced_dca", false));
  maintenance().fill_maintenance(cfg);
  const bool vol_on = flag_or(cfg, "vol_filter_enabled", false);
  vol_toggle->setChecked(vol_on);
  min_volume->setEnabled(vol_on);
  min_volume->setValue(num_or(cfg, "min_volume", 500000));

  // 10. The engine.
  std::optional<std::string> error;
  try {
    const std::vector<std::string> skipped = appcore::_config_apply(cfg_in);
    if (!skipped.empty()) {
      std::string keys;
      for (const auto& k : skipped) keys += (keys.empty() ? "" : ", ") + k;
      error = keys;
    }
  } catch (const std::exception& ex) {
    error = ex.what();
  } catch (...) {
    error = "unknown error";
  }

  // 11. The scanner tab's row limit.
  try {
    // As the field took it: a stored 12.5 shows 12 rows, not a fallback.
    if (hooks_.scanner_rows) hooks_.scanner_rows(scanner_count->value());
  } catch (const std::exception& ex) {
    std::printf("Failed to apply scanner count: %s\n", ex.what());
    std::fflush(stdout);
  }
  return error;
}

void SettingsTab::inform(const QString& title, const QString& text, bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok, this);
  asker_or_default()->ask(box);
}

void SettingsTab::save() {
  const json cfg = _read_fields();
  if (cfg.at("tp_tiers").empty()) {
    inform(tq("set.no_tiers_title"), tq("set.no_tiers_msg"), true);
    return;
  }
  // Written first: a settings file that cannot be written leaves the engine as it was.
  const std::string path = config_path_text();
  const appcore::ConfigSaved saved = appcore::_config_save_checked(cfg);
  switch (saved.status) {
    case appcore::ConfigSaveStatus::saved:
      break;
    case appcore::ConfigSaveStatus::damaged:
      inform(tq("set.save_failed_title"), tq("set.save_damaged_msg", {{"path", path}}), true);
      return;
    case appcore::ConfigSaveStatus::read_only:
      inform(tq("set.save_failed_title"), tq("set.save_readonly_msg", {{"path", path}}), true);
      return;
    case appcore::ConfigSaveStatus::unreadable:
    case appcore::ConfigSaveStatus::write_failed:
      inform(tq("set.save_failed_title"), tq("set.save_failed_msg"), true);
      return;
  }
  if (auto err = _apply_fields(cfg)) {
    inform(tq("set.apply_failed_title"), tq("set.saved_not_applied_msg", {{"path", path}, {"error", *err}}), true);
    return;
  }
  inform(tq("set.saved_title"), tq("set.saved_msg", {{"path", path}}), false);
}

void SettingsTab::load_from_file() {
  const std::string path = config_path_text();
  const appcore::ConfigRead r = appcore::_config_read();
  switch (r.status) {
    case common::ReadStatus::missing:
      inform(tq("set.notfound_title"), tq("set.notfound_msg", {{"path", path}}), true);
      return;
    case common::ReadStatus::unreadable:
      inform(tq("set.load_failed_title"), tq("set.load_unreadable_msg", {{"path", path}, {"error", r.error}}), true);
      return;
    case common::ReadStatus::invalid:
      inform(tq("set.load_failed_title"), tq("set.load_invalid_msg", {{"path", path}}), true);
      return;
    case common::ReadStatus::ok:
      break;
  }
  if (auto key = appcore::mistyped_setting(r.map)) {
    inform(tq("set.load_failed_title"), tq("set.load_bad_key_msg", {{"key", *key}}), true);
    return;
  }
  // As Save refuses them: without tiers no trade could take profit.
  if (auto it = r.map.find("tp_tiers"); it != r.map.end() && it->is_array() && it->empty()) {
    inform(tq("set.no_tiers_title"), tq("set.load_no_tiers_msg", {{"path", path}}), true);
    return;
  }
  if (auto err = _apply_fields(r.map)) {
    inform(tq("set.apply_failed_title"), tq("set.apply_failed_msg", {{"error", *err}}), true);
    return;
  }
  inform(tq("set.loaded_title"), tq("set.loaded_msg", {{"path", path}}), false);
}

void SettingsTab::load_defaults() {
  if (_ask_yesno(*asker_or_default(), this, tq("set.btn.restore_defaults"), tq("set.restore_msg")) != QMessageBox::Yes)
    return;
  if (auto err = _apply_fields(appcore::_config_defaults())) {
    inform(tq("set.apply_failed_title"), tq("set.apply_failed_msg", {{"error", *err}}), true);
    return;
  }
  inform(tq("set.restored_title"), tq("set.restored_msg"), false);
}

// ---- live reactions ----

void SettingsTab::_on_language_changed(const QString& name) {
  try {
    const std::string code = i18n::name_to_code(name.toStdString());
    const std::string before = i18n::get_language();
    if (code == before) return;
    i18n::set_language(code);
    _retranslate();
    if (hooks_.retranslate_shell) hooks_.retranslate_shell();
    if (!hooks_.language_fullswitch || hooks_.language_fullswitch(code)) return;
    // Declined or refused: the window stays in the language it runs in.
    i18n::set_language(before);
    {
      const QSignalBlocker quiet(lang_combo);
      lang_combo->setCurrentText(q(i18n::code_to_name(before)));
    }
    _retranslate();
    if (hooks_.retranslate_shell) hooks_.retranslate_shell();
  } catch (...) {
  }
}

void SettingsTab::_on_scanner_count_changed(int value) {
  try {
    if (bot::engine_loaded()) bot::E().MAX_SCANNER_COUNT = value;
    if (hooks_.scanner_rows) hooks_.scanner_rows(value);
  } catch (...) {
  }
}

void SettingsTab::_update_cache_status() {
  try {
    const std::size_t n = cache_count ? cache_count() : 0;
    // No candle cache means live data, not a cache still being built.
    if (n == 0) {
      lbl_cache_status->setText(tq("set.cache_live"));
    } else {
      lbl_cache_status->setText(tq("set.cache_count", {{"n", static_cast<long long>(n)}}));
    }
    lbl_cache_status->setStyleSheet(q(st::cache_line(n > 0)));
  } catch (...) {
  }
}

void SettingsTab::_retranslate() {
  try {
    _grp_lang->setTitle(tq("settings.language_group"));
    _lbl_select_lang->setText(q(st::muted_span(tq("settings.select_language").toHtmlEscaped().toStdString())));
    lang_combo->setAccessibleName(tq("settings.select_language"));
    btn_save->setText(tq("settings.save"));
    btn_load->setText(tq("settings.load"));
    btn_default->setText(tq("settings.restore_defaults"));
  } catch (...) {
  }
}

}  // namespace app
