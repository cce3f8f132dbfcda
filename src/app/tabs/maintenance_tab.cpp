/*
 * Builds the maintenance page from top to bottom, one build_ method per group, and connects its
 * buttons to handlers that save through appcore or act on the engine. The dialogs, the folder
 * opener, the relaunch and the position and engine queries come in as hooks, and the handlers
 * allow for one that is not set. Slow work, meaning Telegram sends and the Windows blocker, runs
 * on the jobs_ pool and returns by a queued call, which clears the busy flag, shows the result and
 * emits job_finished(). tg_busy_ and win_busy_ allow one job of each kind at a time.
 */
#include "app/tabs/maintenance_tab.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cctype>
#include <ctime>
#include <exception>
#include <optional>

#include "app/shared_widgets.h"
#include "appcore/constants.h"
#include "appcore/maintenance_actions.h"
#include "appcore/maintenance_styles.h"
#include "appcore/onboarding_figures.h"
#include "appcore/settings_apply.h"
#include "appcore/settings_fields.h"
#include "appcore/settings_store.h"
#include "appcore/status_text.h"
#include "appcore/telegram_advice.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/exchange/active_exchange.h"
#include "bot/notify/hourly_report.h"
#include "bot/notify/telegram_credentials.h"
#include "bot/trading/account_restore.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/numbers.h"
#include "i18n/i18n.h"

namespace app {

namespace {

namespace ms = appcore::styles::maint;
using common::json;

QString q(const std::string& s) { return QString::fromStdString(s); }
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString tq(std::string_view key, const i18n::Values& v = {}) { return q(i18n::t(key, v)); }
// The style text carries a %1 where the colour goes.
QString coloured(std::string_view style, std::string_view colour) { return qs(style).arg(qs(colour)); }

constexpr const char* kTelegramErrorTitle = "Telegram fout";

// The cast to unsigned char matters: toupper is undefined for the negative values a plain char can
// have, as in UTF-8 text.
std::string upper_code(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower_text(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether saving `code` would move the engine to another market than the one it runs on:
// another exchange, or the other OKX site (its contracts differ).
bool switches_market(const std::string& code, bool okx_global) {
  // Compares with what the engine runs on now, not with what the file says. An empty broker counts
  // as mexc and a missing region as eea. So with okx running and no region stored, choosing okx
  // with the global site returns true, and okx with the European site returns false.
  std::string running = lower_text(bot::E().ACTIVE_BROKER.get());
  if (running.empty()) running = "mexc";
  if (code != running) return true;
  // Only OKX has a second site to compare; for the others the same code means the same market.
  if (code != "okx") return false;
  std::string region;
  const json& cfg = bot::active_exchange().config();
  if (auto it = cfg.find("okx_region"); cfg.is_object() && it != cfg.end() && it->is_string())
    region = lower_text(it->get<std::string>());
  if (region.empty()) region = "eea";
  return region != (okx_global ? "global" : "eea");
}

QLabel* styled_label(const QString& text, std::string_view style, QWidget* parent, bool wrap = false) {
  auto* l = new QLabel(text, parent);
  l->setStyleSheet(qs(style));
  l->setWordWrap(wrap);
  return l;
}

QCheckBox* switch_box(const char* key, QWidget* parent) {
  auto* c = new QCheckBox(tq(key), parent);
  c->setStyleSheet(qs(ms::kCheck));
  return c;
}

// A percent spin box: whole numbers, suffix " %", the wheel leaves it alone.
QDoubleSpinBox* percent_box(double lo, double hi, double value, QWidget* parent) {
  auto* b = make_scroll_safe(new QDoubleSpinBox(parent));
  // Without decimals value() yields whole numbers, so the percentages that are read and saved have
  // no fraction.
  b->setDecimals(0);
  // The range goes in before the value, because a spin box clamps a value to the range it has at
  // that moment.
  b->setRange(lo, hi);
  b->setSuffix(" %");
  b->setValue(value);
  return b;
}

// A form row whose field carries its label's text for screen readers.
void form_row(QFormLayout* form, const QString& label, QWidget* field, std::string_view label_style, QWidget* parent) {
  auto* l = styled_label(label, label_style, parent);
  l->setBuddy(field);
  field->setAccessibleName(label);
  form->addRow(l, field);
}

std::string hms_now() { return common::format_local(common::clock().now(), "%H:%M:%S"); }

}  // namespace

// ---- frame ----

MaintenanceTab::MaintenanceTab(MaintenanceHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  // Two threads let a Telegram send and a Windows blocker run go on side by side; the busy flags
  // keep each kind to one job.
  jobs_.setMaxThreadCount(2);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(qs(ms::kScroll));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  auto* column_widget = new QWidget(scroll);
  auto* column = new QVBoxLayout(column_widget);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  // Keeps the column at least as tall as its contents need, so a small window scrolls instead of
  // squeezing the groups.
  column->setSizeConstraint(QLayout::SetMinimumSize);
  scroll->setWidget(column_widget);

  column->addWidget(styled_label(tq("maint.title"), ms::kTitle, column_widget));
  build_safe_mode(column);
  build_exchange(column);
  build_restore(column);
  build_telegram(column);
  build_windows(column);
  build_logs(column);
  column->addStretch(1);
}

// The pool's jobs use `this` to post their results, so closing the tab waits until the running
// ones have ended.
MaintenanceTab::~MaintenanceTab() { jobs_.waitForDone(); }

// The safe-mode, exchange and restore groups cast this box's layout back to QVBoxLayout without a
// check, so the layout type must not change here alone.
QGroupBox* MaintenanceTab::plain_group(const char* border) {
  auto* box = new QGroupBox(this);
  box->setStyleSheet(coloured(ms::kGroup, border));
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(16, 12, 16, 16);
  l->setSpacing(8);
  return box;
}

// `body` is handed back empty and without a layout; the caller has to give it one. The outer
// margins are zero so that the header bar runs from edge to edge.
QGroupBox* MaintenanceTab::header_group(const char* border, const QString& emoji, const QString& title,
                                        QWidget** body) {
  auto* box = new QGroupBox(this);
  box->setStyleSheet(coloured(ms::kGroup, border));
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  auto* header = new QWidget(box);
  header->setObjectName("maintHeader");
  header->setAttribute(Qt::WA_StyledBackground, true);
  header->setFixedHeight(38);
  header->setStyleSheet(qs(ms::kHeader));
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(16, 0, 16, 0);
  hl->setSpacing(8);
  hl->addWidget(new QLabel(emoji, header));
  hl->addWidget(styled_label(title, ms::kHeaderTitle, header));
  hl->addStretch(1);
  l->addWidget(header);
  *body = new QWidget(box);
  l->addWidget(*body);
  return box;
}

// Without an asker the message is dropped silently and the caller carries on as if it had been
// shown.
void MaintenanceTab::inform(const QString& title, const QString& text, bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok, this);
  if (hooks_.asker) hooks_.asker->ask(box);
}

// ---- fields shared with the settings tab ----

json MaintenanceTab::read_maintenance() const {
  // Collects what the fields show, saved or not. Greyed level 2 fields are read as well, so their
  // values survive while level 2 is off.
  json out = json::object();
  out["telegram_enabled"] = tg_toggle->isChecked();
  out["tg_notify_start"] = tg_notify_start->isChecked();
  out["tg_notify_open"] = tg_notify_open->isChecked();
  out["tg_notify_close"] = tg_notify_close->isChecked();
  out["tg_notify_dca"] = tg_notify_dca->isChecked();
  out["tg_notify_tier"] = tg_notify_tier->isChecked();
  out["tg_notify_liq"] = tg_notify_liq->isChecked();
  out["tg_notify_error"] = tg_notify_error->isChecked();
  out["tg_notify_hourly"] = tg_notify_hourly->isChecked();
  out["tg_notify_safe_mode"] = tg_notify_safe_mode->isChecked();
  out["safe_mode_enabled"] = safe_toggle->isChecked();
  // The checkbox stands for a number: ticked is level 2, unticked is level 1, whether or not safe
  // mode itself is on.
  out["safe_mode_level"] = safe_level2->isChecked() ? 2 : 1;
  out["safe_mode_act_pct"] = safe_act->value();
  out["safe_mode_deact_pct"] = safe_deact->value();
  out["safe_mode_l2_pct"] = safe_l2_pct->value();
  out["safe_mode_l2_mode"] = safe_l2_single->isChecked() ? "single" : "until_safe";
  return out;
}

void MaintenanceTab::fill_maintenance(const json& cfg) {
  // maintenance_values has already filled the gaps in `cfg`. The fallbacks below repeat the
  // fields' start values from the build methods, so a changed start value has to change in both
  // places.
  const json v = appcore::maintenance_values(cfg);
  // Filling is no change of the user's: the switches must not save the file on their own.
  std::vector<QCheckBox*> blocked = autosaved_switches();
  for (QCheckBox* c : blocked) c->blockSignals(true);
  tg_toggle->setChecked(v.value("telegram_enabled", false));
  tg_notify_start->setChecked(v.value("tg_notify_start", true));
  tg_notify_open->setChecked(v.value("tg_notify_open", true));
  tg_notify_close->setChecked(v.value("tg_notify_close", true));
  tg_notify_dca->setChecked(v.value("tg_notify_dca", true));
  tg_notify_tier->setChecked(v.value("tg_notify_tier", true));
  tg_notify_liq->setChecked(v.value("tg_notify_liq", true));
  tg_notify_error->setChecked(v.value("tg_notify_error", true));
  tg_notify_hourly->setChecked(v.value("tg_notify_hourly", false));
  // This switch is not in the blocked list because it has no autosave connected; it is stored with
  // the other settings through read_maintenance.
  tg_notify_safe_mode->setChecked(v.value("tg_notify_safe_mode", true));
  // Released before the safe-mode fields are filled. They have no autosave, and safe_level2 must
  // be able to signal so that _sync_l2 greys or frees its fields.
  for (QCheckBox* c : blocked) c->blockSignals(false);

  safe_toggle->setChecked(v.value("safe_mode_enabled", false));
  safe_act->setValue(v.value("safe_mode_act_pct", 25.0));
  safe_deact->setValue(v.value("safe_mode_deact_pct", 40.0));
  safe_l2_pct->setValue(v.value("safe_mode_l2_pct", 12.0));
  // Any level from 2 upwards ticks the box, and 1 leaves it clear.
  safe_level2->setChecked(v.value("safe_mode_level", 1) >= 2);
  // Any text other than "single" selects the until-safe mode, which is also the start choice.
  if (v.value("safe_mode_l2_mode", std::string()) == "single")
    safe_l2_single->setChecked(true);
  else
    safe_l2_until->setChecked(true);
}

// ---- safe mode ----

void MaintenanceTab::build_safe_mode(QVBoxLayout* column) {
  QGroupBox* box = plain_group(appcore::RED.data());
  auto* l = static_cast<QVBoxLayout*>(box->layout());
  l->addWidget(styled_label(tq("maint.safe.title"), ms::kSafeCaption, box));
  l->addWidget(styled_label(tq("maint.safe.expl"), ms::kExplain, box, true));
  safe_toggle = switch_box("maint.safe.enable", box);
  l->addWidget(safe_toggle);

  auto* form1 = new QFormLayout();
  form1->setSpacing(6);
  // The limits are the form's own: activation 5 to 60, deactivation 15 to 70. A stored value
  // outside them is clamped when it is filled in, so 80 for activation would show as 60.
  safe_act = percent_box(5, 60, 25, box);
  safe_deact = percent_box(15, 70, 40, box);
  form_row(form1, tq("maint.safe.act"), safe_act, ms::kRowLabel, box);
  form_row(form1, tq("maint.safe.deact"), safe_deact, ms::kRowLabel, box);
  l->addLayout(form1);

  safe_live_lbl = styled_label(QString::fromUtf8("—"), ms::kSmallMuted, box);
  l->addWidget(safe_live_lbl);
  safe_level2 = switch_box("maint.safe.level2", box);
  l->addWidget(safe_level2);

  auto* form2 = new QFormLayout();
  form2->setSpacing(6);
  safe_l2_pct = percent_box(2, 30, 12, box);
  form_row(form2, tq("maint.safe.l2_pct"), safe_l2_pct, ms::kRowLabel, box);
  l->addLayout(form2);

  safe_l2_single = new QRadioButton(tq("maint.safe.l2_single"), box);
  safe_l2_until = new QRadioButton(tq("maint.safe.l2_until"), box);
  safe_l2_single->setStyleSheet(qs(ms::kRadio));
  safe_l2_until->setStyleSheet(qs(ms::kRadio));
  safe_l2_until->setChecked(true);
  _safe_l2_bg = new QButtonGroup(this);
  _safe_l2_bg->setExclusive(true);
  _safe_l2_bg->addButton(safe_l2_single);
  _safe_l2_bg->addButton(safe_l2_until);
  l->addWidget(safe_l2_single);
  l->addWidget(safe_l2_until);
  l->addWidget(styled_label(tq("maint.safe.note"), ms::kNote, box, true));

  auto* row = new QHBoxLayout();
  safe_save_btn = new QPushButton(tq("maint.safe.save"), box);
  safe_save_btn->setStyleSheet(qs(ms::kSafeSave));
  safe_save_status = new QLabel(box);
  safe_save_status->setStyleSheet(coloured(ms::kStatus, appcore::GREEN));
  row->addWidget(safe_save_btn);
  row->addWidget(safe_save_status);
  row->addStretch(1);
  l->addLayout(row);
  l->addWidget(styled_label(tq("maint.safe.save_hint"), ms::kSmallMuted, box, true));
  connect(safe_save_btn, &QPushButton::clicked, this, &MaintenanceTab::_save_safe_mode);
  connect(safe_level2, &QCheckBox::toggled, this, [this] { _sync_l2(); });
  // The box starts unticked and has sent no signal yet, so the level 2 fields are greyed by hand
  // this first time.
  _sync_l2();
  column->addWidget(box);
}

// Greying leaves the values alone: ticking level 2 again brings back what was there.
void MaintenanceTab::_sync_l2() {
  const bool on = safe_level2->isChecked();
  safe_l2_pct->setEnabled(on);
  safe_l2_single->setEnabled(on);
  safe_l2_until->setEnabled(on);
}

// The save reports two things apart: `applied`, whether the engine took the values, and `ok`,
// whether the whole save worked. Applied without ok therefore updates the fields and still ends
// with the red message.
void MaintenanceTab::_save_safe_mode() {
  appcore::SafeModeFields f;
  f.enabled = safe_toggle->isChecked();
  f.level2 = safe_level2->isChecked();
  f.act = safe_act->value();
  f.deact = safe_deact->value();
  f.l2 = safe_l2_pct->value();
  f.single = safe_l2_single->isChecked();
  const appcore::SafeModeSaved s = appcore::save_safe_mode(f);
  if (s.applied) {
    // The values the engine took, also when only the file write failed.
    safe_act->setValue(s.act);
    safe_deact->setValue(s.deact);
    safe_l2_pct->setValue(s.l2);
  }
  // The failure path returns before the green text and the log line, so neither can claim a save
  // that did not complete.
  if (!s.ok) {
    safe_save_status->setStyleSheet(coloured(ms::kStatus, appcore::RED));
    safe_save_status->setText(tq("maint.save_failed_e", {{"e", s.error}}));
    return;
  }
  // The colour is set again on success because an earlier failure may have left the label red.
  safe_save_status->setStyleSheet(coloured(ms::kStatus, appcore::GREEN));
  safe_save_status->setText(tq("maint.safe.saved", {{"act", common::fixed(s.act, 0)},
                                                     {"deact", common::fixed(s.deact, 0)},
                                                     {"t", hms_now()}}));
  // The save is done by now; a log line that fails must not turn it into an error.
  try {
    bot::log(appcore::safe_mode_saved_line(s), "info");
  } catch (...) {
  }
}

// ---- exchange choice ----

void MaintenanceTab::build_exchange(QVBoxLayout* column) {
  // The marked exchange comes from the running engine, while the OKX site below comes from the
  // stored settings. If the engine cannot be read, the choice falls back to mexc.
  std::string cur_broker = "mexc";
  try {
    cur_broker = bot::E().ACTIVE_BROKER.get();
    for (char& c : cur_broker) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } catch (...) {
  }
  std::string cur_region = "eea";
  try {
    const json cfg = appcore::_config_load();
    auto it = cfg.find("okx_region");
    // An empty or non-text region is treated as missing and leaves the eea start value.
    if (it != cfg.end() && it->is_string() && !it->get<std::string>().empty()) {
      cur_region = it->get<std::string>();
      for (char& c : cur_region) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  } catch (...) {
    cur_region = "eea";
  }

  QGroupBox* box = plain_group(appcore::YELLOW.data());
  auto* l = static_cast<QVBoxLayout*>(box->layout());
  l->addWidget(styled_label(tq("maint.broker_hdr"), ms::kCaption, box));
  l->addWidget(styled_label(tq("maint.broker_expl"), ms::kExplain, box, true));

  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  auto* choose = styled_label(tq("maint.broker_choose"), ms::kRowLabel, box);
  row->addWidget(choose);
  rb_mexc = new QRadioButton("MEXC", box);
  rb_okx = new QRadioButton("OKX", box);
  rb_kraken = new QRadioButton("Kraken", box);
  rb_mexc->setStyleSheet(coloured(ms::kExchange, appcore::BLUE));
  rb_okx->setStyleSheet(coloured(ms::kExchange, appcore::GREEN));
  rb_kraken->setStyleSheet(coloured(ms::kExchange, appcore::PURPLE));
  // The exchanges and the OKX sites get a button group each, so choosing a site never unticks the
  // exchange.
  _brk_group = new QButtonGroup(this);
  for (QRadioButton* b : {rb_mexc, rb_okx, rb_kraken}) {
    _brk_group->addButton(b);
    row->addWidget(b);
  }
  row->addStretch(1);
  l->addLayout(row);
  // Any code that is neither okx nor kraken ends up on MEXC, the same fallback chosen_broker()
  // has.
  if (cur_broker == "okx")
    rb_okx->setChecked(true);
  else if (cur_broker == "kraken")
    rb_kraken->setChecked(true);
  else
    rb_mexc->setChecked(true);

  // The site choice sits in a widget of its own so that _refresh_broker_fields can hide the label
  // and both buttons in one call.
  _okx_region_row = new QWidget(box);
  auto* rl = new QHBoxLayout(_okx_region_row);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(10);
  rl->addWidget(styled_label(tq("maint.okx_region"), ms::kRowLabel, _okx_region_row));
  rb_okx_eu = new QRadioButton(tq("maint.okx_region_eu"), _okx_region_row);
  rb_okx_gl = new QRadioButton(tq("maint.okx_region_global"), _okx_region_row);
  _okx_region_group = new QButtonGroup(this);
  for (QRadioButton* b : {rb_okx_eu, rb_okx_gl}) {
    b->setStyleSheet(qs(ms::kRegion));
    _okx_region_group->addButton(b);
    rl->addWidget(b);
  }
  rl->addStretch(1);
  (cur_region == "global" ? rb_okx_gl : rb_okx_eu)->setChecked(true);
  l->addWidget(_okx_region_row);

  // This edition reads public market data only: the key fields are shown, never used.
  auto* form = new QFormLayout();
  form->setSpacing(6);
  api_key_input = new QLineEdit(box);
  api_key_input->setPlaceholderText(tq("maint.lbl.api_key"));
  api_secret_input = new QLineEdit(box);
  api_secret_input->setPlaceholderText(tq("maint.lbl.api_secret"));
  api_secret_input->setEchoMode(QLineEdit::Password);
  api_pass_input = new QLineEdit(box);
  api_pass_input->setPlaceholderText(tq("maint.ph.passphrase"));
  api_pass_input->setEchoMode(QLineEdit::Password);
  form_row(form, tq("maint.lbl.api_key"), api_key_input, ms::kRowLabel, box);
  form_row(form, tq("maint.lbl.api_secret"), api_secret_input, ms::kRowLabel, box);
  // Built by hand instead of with form_row, because the label is hidden and shown together with
  // its field and so has to be kept in a member.
  _lbl_api_pass = styled_label(tq("maint.lbl.passphrase"), ms::kRowLabel, box);
  _lbl_api_pass->setBuddy(api_pass_input);
  api_pass_input->setAccessibleName(tq("maint.lbl.passphrase"));
  form->addRow(_lbl_api_pass, api_pass_input);
  chk_api_show = new QCheckBox(tq("maint.show_secret"), box);
  form->addRow(QString(), chk_api_show);
  l->addLayout(form);

  lbl_broker_maxlev = styled_label(QString(), ms::kSmallMuted, box);
  api_status_label = styled_label(QString(), ms::kSmallMuted, box);
  l->addWidget(lbl_broker_maxlev);
  l->addWidget(api_status_label);
  auto* brow = new QHBoxLayout();
  btn_save_api = new QPushButton(tq("maint.broker_save"), box);
  btn_save_api->setStyleSheet(qs(ms::kSaveExchange));
  brow->addWidget(btn_save_api);
  brow->addStretch(1);
  l->addLayout(brow);

  connect(chk_api_show, &QCheckBox::toggled, this, [this](bool on) {
    api_secret_input->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    api_pass_input->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  // Changing the exchange signals twice, once for the button left and once for the one taken. The
  // refresh reads just the current state, so the second run gives the same result.
  for (QRadioButton* b : {rb_mexc, rb_okx, rb_kraken})
    connect(b, &QRadioButton::toggled, this, [this](bool) { _refresh_broker_fields(); });
  connect(btn_save_api, &QPushButton::clicked, this, &MaintenanceTab::_save_api_credentials);

  // Disabling the show box as well means its handler above cannot be triggered by a click.
  for (QWidget* w : std::initializer_list<QWidget*>{api_key_input, api_secret_input, api_pass_input, chk_api_show})
    w->setEnabled(false);
  api_key_input->setText(tq("maint.beta.api_unavailable"));
  api_key_input->setReadOnly(true);
  api_key_input->setStyleSheet(qs(ms::kKeyUnavailable));
  api_secret_input->setReadOnly(true);
  api_pass_input->setReadOnly(true);
  api_status_label->setText(tq("maint.beta.api_note"));

  // The buttons were ticked before their signals were connected, so the first refresh is called
  // here; without it the OKX rows would show for every exchange.
  _refresh_broker_fields();
  column->addWidget(box);
}

// Never empty: with neither OKX nor Kraken ticked the answer is mexc. The lower-case code is what
// the save, the leverage cap and the market comparison all take.
std::string MaintenanceTab::chosen_broker() const {
  if (rb_okx->isChecked()) return "okx";
  if (rb_kraken->isChecked()) return "kraken";
  return "mexc";
}

// Fits the group to the ticked exchange: the site choice and the passphrase belong to OKX, and the
// leverage line is worked out anew. For "okx" the line names "OKX" and gives leverage_cap("okx").
void MaintenanceTab::_refresh_broker_fields() {
  const bool is_okx = rb_okx->isChecked();
  _okx_region_row->setVisible(is_okx);
  _lbl_api_pass->setVisible(is_okx);
  api_pass_input->setVisible(is_okx);
  const std::string code = chosen_broker();
  std::string upper = code;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  lbl_broker_maxlev->setText(
      tq("maint.broker_maxlev", {{"n", upper}, {"x", static_cast<long long>(appcore::leverage_cap(code))}}));
  // Dots stand for a secret the engine holds; without one the field shows its placeholder.
  bool secret_stored = false;
  try {
    // The order of the tests matters: engine_loaded() comes before the engine is asked for its
    // keys. Just MEXC can show dots, and an exception counts as no secret.
    secret_stored = code == "mexc" && bot::engine_loaded() && !bot::E().API_KEYS.get().secret.empty();
  } catch (...) {
  }
  // A fixed 32 dots, whatever the secret's length, so the field gives away neither its text nor
  // its size.
  api_secret_input->setText(secret_stored ? QString(32, QChar(0x2022)) : QString());
  // The status line keeps the edition's notice: no key is ever shown here.
}

// Stores the exchange and the OKX site; the key fields are not read here. A refused or failed save
// returns before the restart question, and a successful one stands whatever the answer to it.
void MaintenanceTab::_save_api_credentials() {
  const std::string code = chosen_broker();
  // Positions opened here have no price on another exchange (or OKX site): they could not be
  // valued or closed after the restart, so the switch waits until they are closed.
  if (const std::vector<std::string> open = hooks_.open_positions ? hooks_.open_positions() : std::vector<std::string>{};
      !open.empty() && switches_market(code, rb_okx_gl->isChecked())) {
    // The message names the exchange to go back to, since that is where the listed positions have
    // to be closed. The ticked button is left as the user set it.
    const std::string running = appcore::_broker_label();
    inform(tq("common.error"),
           tq("maint.broker_open_positions", {{"n", upper_code(code)},
                                              {"count", static_cast<long long>(open.size())},
                                              {"cur", running},
                                              {"syms", appcore::open_trades_preview(open)}}),
           true);
    return;
  }
  // The OKX site goes along whichever exchange is chosen, so the hidden site buttons still count
  // when MEXC or Kraken is saved.
  const appcore::SaveOutcome out = appcore::save_exchange_choice(code, rb_okx_gl->isChecked());
  if (!out.ok) {
    inform(tq("common.error"), tq("maint.save_failed_e", {{"e", out.error}}), true);
    return;
  }
  _refresh_broker_fields();
  std::string upper = code;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Without an asker the choice is saved but no restart is offered.
  if (!hooks_.asker) return;
  const int answer =
      _ask_yesno(*hooks_.asker, this, tq("maint.saved_title"), tq("maint.broker_saved_restart", {{"n", upper}}));
  // Kept as the last step, because a relaunch may end this window. A relaunch needs a clear Yes.
  if (answer == QMessageBox::Yes && hooks_.relaunch) hooks_.relaunch();
}

// ---- restore ----

void MaintenanceTab::build_restore(QVBoxLayout* column) {
  QGroupBox* box = plain_group(appcore::BLUE.data());
  auto* l = static_cast<QVBoxLayout*>(box->layout());
  l->addWidget(styled_label(tq("maint.demo_restore.hdr"), ms::kCaption, box));
  l->addWidget(styled_label(tq("maint.demo_restore.expl"), ms::kExplain, box, true));
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  btn_demo_restore = new QPushButton(tq("maint.demo_restore.btn"), box);
  btn_demo_open = new QPushButton(tq("maint.demo_restore.open_folder"), box);
  btn_demo_restore->setStyleSheet(qs(ms::kButton));
  btn_demo_open->setStyleSheet(qs(ms::kButton));
  row->addWidget(btn_demo_restore);
  row->addWidget(btn_demo_open);
  row->addStretch(1);
  l->addLayout(row);
  connect(btn_demo_restore, &QPushButton::clicked, this, &MaintenanceTab::_do_demo_restore);
  connect(btn_demo_open, &QPushButton::clicked, this, &MaintenanceTab::_open_demo_backups);
  column->addWidget(box);
}

// Passes four gates before anything is changed: the engine is stopped, no monitor is left, a
// backup is on offer and the user says Yes. Each refusal returns with the account untouched, and
// all but the last explain themselves in a message.
void MaintenanceTab::_do_demo_restore() {
  // The scan loop and the monitors act on the account: a restore under them would be undone
  // or booked twice.
  const bool running = hooks_.engine_running && hooks_.engine_running();
  // Counted before the engine test because the message about stopping first also gives this
  // number.
  std::size_t monitors = 0;
  try {
    monitors = hooks_.monitors_running ? hooks_.monitors_running() : 0;
  } catch (...) {
  }
  if (running) {
    inform(tq("common.error"), tq("maint.demo_restore.stop_first", {{"n", static_cast<long long>(monitors)}}), true);
    return;
  }
  // Stopped, yet monitors go on watching their positions until those close.
  if (monitors > 0) {
    inform(tq("common.error"), tq("maint.demo_restore.still_watched", {{"n", static_cast<long long>(monitors)}}), true);
    return;
  }
  bot::AccountRestoreOffer offer;
  try {
    offer = bot::offer_account_restore();
  } catch (...) {
  }
  const std::optional<bot::AccountRestorePlan>& plan = offer.plan;
  if (!plan) {
    // No plan has two causes, told apart for the user: the newest backup equals the present
    // account, or there is none to offer.
    inform(tq("common.error"), tq(offer.newest_equals_current ? "maint.demo_restore.same" : "maint.demo_restore.none"),
           true);
    return;
  }
  QString question = tq("maint.demo_restore.confirm", {{"when", plan->when},
                                                        {"balance", common::fixed(plan->balance, 2)},
                                                        {"n", static_cast<long long>(plan->open_positions)}});
  // Trades closed after the backup are mentioned only when there are some, so the usual question
  // stays short.
  if (plan->later_closes > 0)
    question += "\n\n" + tq("maint.demo_restore.later_closes", {{"n", static_cast<long long>(plan->later_closes)}});
  // A missing asker counts as No, and No is also the preselected button: pressing Enter out of
  // habit does not replace the account.
  if (!hooks_.asker ||
      _ask_yesno(*hooks_.asker, this, tq("maint.demo_restore.hdr"), question, /*default_no=*/true) != QMessageBox::Yes)
    return;

  bot::AccountRestoreResult r;
  try {
    r = bot::restore_account(*plan);
  } catch (const std::exception& ex) {
    // An exception takes the same path as a refused restore: its text is shown and account_changed
    // is not called.
    r.error = ex.what();
  }
  if (!r.restored) {
    inform(tq("common.error"), tq("maint.demo_restore.failed", {{"e", r.error}}), true);
    return;
  }
  // The window is told before the message opens, so the figures behind the dialog can already be
  // the restored ones.
  if (hooks_.account_changed) hooks_.account_changed();
  inform(tq("maint.saved_title"), tq("maint.demo_restore.ok"), false);
}

// Quiet by design of its catch: an error here shows no message, unlike in _open_logs.
void MaintenanceTab::_open_demo_backups() {
  try {
    const std::filesystem::path dir = bot::E().DEMO_BACKUP_DIR;
    // With an error code create_directories does not throw when the folder cannot be made; the
    // opener is called all the same.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (hooks_.open_folder) (void)hooks_.open_folder(dir);
  } catch (...) {
  }
}

// ---- Telegram ----

std::vector<QCheckBox*> MaintenanceTab::autosaved_switches() const {
  // Used in two places that must agree: build_telegram connects these switches to the autosave and
  // fill_maintenance blocks them. A switch that was connected but not blocked would write the file
  // during a fill. tg_notify_safe_mode is left out of both.
  return {tg_toggle,     tg_notify_start, tg_notify_open,  tg_notify_close, tg_notify_dca,
          tg_notify_tier, tg_notify_liq,  tg_notify_error, tg_notify_hourly};
}

// Pairs the translation key of a button's caption with the message it sends. The messages
// themselves are fixed English with Telegram's HTML bold tags; the version goes into the first one
// alone.
std::vector<std::pair<std::string, std::string>> MaintenanceTab::sample_messages(const std::string& version) {
  return {
      {"maint.tg.tb.start", "🤖 <b>Bot started</b>\nTest — Bot v" + version + " is active and scanning the market."},
      {"maint.tg.tb.open",
       "🚀 <b>Trade opened: TEST_USDT</b>\nEntry: $0.1234 | Margin: $5.00\nLeverage: 20x | Gain: +85.00% | Funding: "
       "+0.0100%"},
      {"maint.tg.tb.close", "✅ <b>Trade closed: TEST_USDT</b>\nPNL: +2.5000 USDT | Tier: T2\nPullback: 36.0% | Trail: 35%"},
      {"maint.tg.tb.dca",
       "📥 <b>DCA #1: TEST_USDT</b>\nLoss: -0.5000 USDT | Price: $0.1500\nNew VWAP: $0.1367 | Total margin: $1.20"},
      {"maint.tg.tb.tier",
       "🎯 <b>New TP tier reached: TEST_USDT</b>\nTier: T2 of 10 | Activation: +200% profit on margin\nTrail: 45% — "
       "closes if profit falls back 45%\nUnrealized: +2.7400 USDT | Total PNL: +2.5800 USDT"},
      {"maint.tg.tb.liq",
       "🚨 <b>LIQUIDATION WARNING: TEST_USDT</b>\nDistance: 8.5% | Price: $0.2000 | Liq: $0.2170\nPNL: -1.2000 USDT"},
      {"maint.tg.tb.error", "💥 <b>Bot error in main loop</b>\nTest error message — everything works correctly."},
  };
}

void MaintenanceTab::build_telegram(QVBoxLayout* column) {
  QWidget* body = nullptr;
  QGroupBox* grp = header_group(appcore::BLUE.data(), QString::fromUtf8("📱"), tq("maint.tg.group_title"), &body);
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(0, 0, 0, 0);

  auto* cfg_box = new QGroupBox(body);
  auto* cl = new QVBoxLayout(cfg_box);
  cl->setContentsMargins(16, 12, 16, 16);
  cl->setSpacing(8);
  cl->addWidget(styled_label(tq("maint.tg.cfg_expl"), ms::kExplain, cfg_box, true));
  auto* form = new QFormLayout();
  form->setSpacing(6);
  tg_token = new QLineEdit(cfg_box);
  // The token is masked while it is typed; a stored one is never written into this field.
  tg_token->setEchoMode(QLineEdit::Password);
  tg_token->setStyleSheet(qs(ms::kTokenField));
  tg_chatid = new QLineEdit(cfg_box);
  tg_chatid->setPlaceholderText(tq("maint.tg.ph_chatid"));
  form_row(form, tq("maint.tg.bot_label"), tg_token, ms::kRowLabelMuted, cfg_box);
  form_row(form, tq("maint.tg.your_chat_id"), tg_chatid, ms::kRowLabel, cfg_box);
  cl->addLayout(form);
  auto* brow = new QHBoxLayout();
  brow->setSpacing(8);
  btn_tg_save = new QPushButton(tq("maint.tg.save"), cfg_box);
  btn_tg_test_simple = new QPushButton(tq("maint.tg.send_test"), cfg_box);
  btn_tg_save->setStyleSheet(qs(ms::kButton));
  btn_tg_test_simple->setStyleSheet(qs(ms::kButton));
  brow->addWidget(btn_tg_save);
  brow->addWidget(btn_tg_test_simple);
  brow->addStretch(1);
  cl->addLayout(brow);
  tg_save_status = styled_label(QString(), ms::kSmallMuted, cfg_box, true);
  cl->addWidget(tg_save_status);

  tg_toggle = switch_box("maint.tg.enable", cfg_box);
  cl->addWidget(tg_toggle);
  auto* cap = styled_label(tq("maint.tg.notify_on"), ms::kSmallMuted, cfg_box);
  cap->setContentsMargins(0, 4, 0, 0);
  cl->addWidget(cap);
  tg_notify_start = switch_box("maint.tg.notif.start", cfg_box);
  tg_notify_open = switch_box("maint.tg.notif.open", cfg_box);
  tg_notify_close = switch_box("maint.tg.notif.close", cfg_box);
  tg_notify_dca = switch_box("maint.tg.notif.dca", cfg_box);
  tg_notify_tier = switch_box("maint.tg.notif.tier", cfg_box);
  tg_notify_tier->setToolTip(tq("maint.tg.notif.tier_tip"));
  tg_notify_liq = switch_box("maint.tg.notif.liq", cfg_box);
  tg_notify_error = switch_box("maint.tg.notif.error", cfg_box);
  tg_notify_hourly = switch_box("maint.tg.notif.hourly", cfg_box);
  tg_notify_hourly->setToolTip(tq("maint.tg.notif.hourly_tip"));
  tg_notify_safe_mode = switch_box("maint.tg.notif.safe_mode", cfg_box);
  for (QCheckBox* c : {tg_notify_start, tg_notify_open, tg_notify_close, tg_notify_dca, tg_notify_tier, tg_notify_liq,
                       tg_notify_error, tg_notify_hourly, tg_notify_safe_mode}) {
    c->setChecked(true);
    cl->addWidget(c);
  }
  // The hourly report is the one kind that starts off. These start values match the fallbacks in
  // fill_maintenance.
  tg_notify_hourly->setChecked(false);
  bl->addWidget(cfg_box);

  auto* test_box = new QGroupBox(body);
  auto* tl = new QVBoxLayout(test_box);
  tl->setContentsMargins(16, 12, 16, 16);
  tl->setSpacing(8);
  tl->addWidget(styled_label(tq("maint.tg.test_expl"), ms::kExplain, test_box, true));
  auto* trow = new QHBoxLayout();
  trow->setSpacing(8);
  for (const auto& [key, text] : sample_messages(appcore::BOT_VERSION.get())) {
    auto* b = new QPushButton(tq(key), test_box);
    b->setStyleSheet(qs(ms::kSampleButton));
    // A plain copy, because the pair belongs to a temporary list that is gone when the button is
    // clicked, and a C++17 lambda cannot capture a structured binding.
    const std::string message = text;
    connect(b, &QPushButton::clicked, this, [this, message](bool) { _send_tg_test(message); });
    tg_test_buttons.push_back(b);
    trow->addWidget(b);
  }
  btn_hourly_test = new QPushButton(tq("maint.tg.hourly_btn"), test_box);
  btn_hourly_test->setToolTip(tq("maint.tg.hourly_tip"));
  btn_hourly_test->setStyleSheet(qs(ms::kSampleButton));
  // The hourly button joins the sample buttons so that set_tg_busy greys it with them; it gets its
  // own handler because its text is built at the moment of sending.
  tg_test_buttons.push_back(btn_hourly_test);
  trow->addWidget(btn_hourly_test);
  trow->addStretch(1);
  tl->addLayout(trow);
  bl->addWidget(test_box);

  connect(btn_tg_save, &QPushButton::clicked, this, &MaintenanceTab::_save_telegram_credentials);
  connect(btn_tg_test_simple, &QPushButton::clicked, this, &MaintenanceTab::_test_telegram_credentials);
  connect(btn_hourly_test, &QPushButton::clicked, this, &MaintenanceTab::_send_hourly_status_test);
  // Connected after the start values are set, so building the page does not save anything.
  for (QCheckBox* c : autosaved_switches())
    connect(c, &QCheckBox::toggled, this, [this](bool) { _autosave_tg_settings(); });

  // The stored chat id; the stored token stays out of the field and is only announced.
  try {
    // Loading puts the stored credentials into the engine, and the chat id is then read from
    // there. If that throws, the field stays empty and the page is still built.
    bot::load_telegram_credentials();
    tg_chatid->setText(q(bot::E().TELEGRAM_CHAT_ID.get()));
  } catch (...) {
  }
  show_token_placeholder();
  column->addWidget(grp);
}

// Runs on each toggle of a connected switch and stores all nine together. Success is silent and
// clears an older error, so a message in the status label refers to the latest attempt.
void MaintenanceTab::_autosave_tg_settings() {
  appcore::TelegramSwitches s;
  s.enabled = tg_toggle->isChecked();
  s.start = tg_notify_start->isChecked();
  s.open = tg_notify_open->isChecked();
  s.close = tg_notify_close->isChecked();
  s.dca = tg_notify_dca->isChecked();
  s.tier = tg_notify_tier->isChecked();
  s.liq = tg_notify_liq->isChecked();
  s.error = tg_notify_error->isChecked();
  s.hourly = tg_notify_hourly->isChecked();
  const appcore::SaveOutcome out = appcore::autosave_telegram(s);
  if (out.ok) {
    tg_save_status->clear();
    return;
  }
  tg_save_status->setStyleSheet(coloured(ms::kStateLabel, appcore::RED));
  tg_save_status->setText(tq("maint.save_failed_e", {{"e", out.error}}));
}

// Shows that a token is stored by its masked form. A failed read looks the same as no stored token
// and gives the plain prompt.
void MaintenanceTab::show_token_placeholder() {
  std::optional<bot::TelegramCredentials> stored;
  try {
    stored = bot::read_telegram_credentials();
  } catch (...) {
  }
  if (stored && !stored->token.empty())
    tg_token->setPlaceholderText(tq("maint.tg.ph_token_stored", {{"m", appcore::masked_secret(stored->token)}}));
  else
    tg_token->setPlaceholderText(tq("maint.tg.ph_token"));
}

// The typed token wins over the stored one. The result is empty when there is neither, and the
// callers then ask for one and stop. Blanks around a pasted token are trimmed, and a field of
// blanks counts as empty.
std::string MaintenanceTab::telegram_token() const {
  std::string token = tg_token->text().trimmed().toStdString();
  if (!token.empty()) return token;
  if (auto stored = bot::read_telegram_credentials()) return stored->token;
  return {};
}

// The order keeps the file and the engine in step: both values are checked, the file is written,
// and only after that do they go into the engine. A failed write leaves the engine's credentials
// and the typed token as they were, so the user can try again.
void MaintenanceTab::_save_telegram_credentials() {
  const std::string chat = tg_chatid->text().trimmed().toStdString();
  if (chat.empty()) {
    inform(tq("maint.tg.title"), tq("maint.tg.enter_chatid"), true);
    return;
  }
  // An empty field keeps the stored token: a save never blanks it.
  const std::string token = telegram_token();
  if (token.empty()) {
    inform(tq("maint.tg.title"), tq("maint.tg.enter_token"), true);
    return;
  }
  if (!bot::save_telegram_credentials(token, chat)) {
    inform(tq("common.error"), tq("maint.save_failed_e", {{"e", std::string("telegram.json")}}), true);
    return;
  }
  bot::E().TELEGRAM_TOKEN = token;
  bot::E().TELEGRAM_CHAT_ID = chat;
  // The token leaves the field once it is stored; from here telegram_token() finds it in the
  // store, and the placeholder is renewed to say so.
  tg_token->clear();
  show_token_placeholder();
  inform(tq("maint.saved_title"), tq("maint.tg.chatid_saved"), false);
}

// The flag stops the handlers and the greyed buttons show it. Both change here, so they cannot
// drift apart.
void MaintenanceTab::set_tg_busy(bool busy) {
  tg_busy_ = busy;
  btn_tg_test_simple->setEnabled(!busy);
  for (QPushButton* b : tg_test_buttons) b->setEnabled(!busy);
}

// Sends on a pool thread and runs `done` on the window's thread, where it may touch widgets.
// `done` is called for failures too, with the reason in the result. Callers check tg_busy_ first,
// because this method starts a send without asking.
void MaintenanceTab::send_async(std::string token, std::string chat, std::string text,
                                std::function<void(const bot::TelegramSendResult&)> done) {
  set_tg_busy(true);
  // The sender is copied out of the hooks so that the pool thread does not read hooks_. With no
  // hook set, the real sender is used.
  auto send = hooks_.telegram_send;
  if (!send) send = [](const std::string& t, const std::string& c, const std::string& m) {
    return bot::send_telegram_checked(t, c, m);
  };
  (void)QtConcurrent::run(&jobs_, [this, send, token = std::move(token), chat = std::move(chat),
                                   text = std::move(text), done = std::move(done)] {
    bot::TelegramSendResult r;
    try {
      r = send(token, chat, text);
    } catch (const std::exception& ex) {
      // An exception is turned into a result, so the queued call below still comes and the buttons
      // are freed.
      r.error = ex.what();
    } catch (...) {
      r.error = "unknown error";
    }
    QMetaObject::invokeMethod(
        this,
        [this, r, done] {
          // Freed before `done`, which usually opens a dialog: the buttons are usable again by the
          // time the user answers it.
          set_tg_busy(false);
          done(r);
          emit job_finished();
        },
        Qt::QueuedConnection);
  });
}

namespace {
// The friendly text of a send that was not accepted as an error (no answer, or an HTTP error).
QString friendly(const bot::TelegramSendResult& r) {
  appcore::TelegramFailure f;
  // The status is passed on only if it is an error itself. A 401 goes along; a 200 with an
  // unreadable body is left out, so the text does not blame a status that was fine.
  if (r.http_status && (*r.http_status < 200 || *r.http_status >= 300)) f.http_status = r.http_status;
  f.body = r.body;
  f.message = r.error;
  return q(appcore::friendly_telegram_error(f));
}
// An error means that no proper answer came: no status, one outside 200 to 299, or a body that is
// not JSON. A 200 with valid JSON that was still not sent is a refusal by Telegram, and the
// callers then show the body.
bool is_error(const bot::TelegramSendResult& r) {
  return !r.http_status || *r.http_status < 200 || *r.http_status >= 300 || !common::parse_json(r.body);
}
}  // namespace

// Tries the credentials as typed, with the stored token if the field is empty, and writes nothing
// to the file.
void MaintenanceTab::_test_telegram_credentials() {
  if (tg_busy_) return;
  const std::string chat = tg_chatid->text().trimmed().toStdString();
  if (chat.empty()) {
    inform(tq("maint.tg.title"), tq("maint.tg.enter_chatid_first"), true);
    return;
  }
  const std::string token = telegram_token();
  if (token.empty()) {
    inform(tq("maint.tg.title"), tq("maint.tg.enter_token"), true);
    return;
  }
  // Chat and token are captured as they were sent; the user can edit the fields while the send
  // runs, and the engine must get the pair that worked.
  send_async(token, chat, i18n::t("maint.tg.test_body"), [this, token, chat](const bot::TelegramSendResult& r) {
    if (r.sent) {
      // For this run only: the stored credentials come back at the next settings apply.
      bot::E().TELEGRAM_TOKEN = token;
      bot::E().TELEGRAM_CHAT_ID = chat;
      inform(tq("maint.tg.test_title"), tq("maint.tg.test_sent"), false);
    } else if (is_error(r)) {
      inform(kTelegramErrorTitle, friendly(r), true);
    } else {
      inform(tq("maint.tg.error_title"), tq("maint.tg.chatid_error", {{"r", r.body}}), true);
    }
  });
}

// Uses the same fields and checks as the plain test, but a success here does not put the
// credentials into the engine.
void MaintenanceTab::_send_tg_test(const std::string& message) {
  if (tg_busy_) return;
  const std::string chat = tg_chatid->text().trimmed().toStdString();
  if (chat.empty()) {
    inform(tq("maint.tg.title"), tq("maint.tg.enter_chatid_first"), true);
    return;
  }
  const std::string token = telegram_token();
  if (token.empty()) {
    inform(tq("maint.tg.title"), tq("maint.tg.enter_token"), true);
    return;
  }
  send_async(token, chat, message, [this](const bot::TelegramSendResult& r) {
    if (r.sent)
      inform(tq("maint.tg.title"), tq("maint.tg.test_sent"), false);
    else if (is_error(r))
      inform(kTelegramErrorTitle, friendly(r), true);
    else
      inform(kTelegramErrorTitle, q(r.body), true);
  });
}

// Goes by the engine's settings instead of the typed fields, so it shows whether the real hourly
// report would arrive. It does not use send_async because the message is built on the pool thread
// and an error text has to be cleaned of the token.
void MaintenanceTab::_send_hourly_status_test() {
  if (tg_busy_) return;
  try {
    // The engine's own settings and stored credentials, as the hourly report uses them.
    appcore::ConfigRead cfg = appcore::_config_read();
    // Applying the stored settings comes before the engine is read below, so credentials put there
    // by an earlier test do not count. Settings that are not an object are replaced by the
    // defaults.
    appcore::_config_apply(cfg.map.is_object() ? cfg.map : appcore::_config_defaults());
  } catch (const std::exception& ex) {
    inform(kTelegramErrorTitle, q(ex.what()), true);
    return;
  }
  // The field is tested only for being empty; the message goes to the engine's chat id, which can
  // differ from an unsaved one typed here.
  if (tg_chatid->text().trimmed().isEmpty()) {
    inform(tq("maint.tg.title"), tq("maint.tg.enter_chatid_first"), true);
    return;
  }
  const bot::Engine& e = bot::E();
  const std::string token = e.TELEGRAM_TOKEN.get();
  const std::string chat = e.TELEGRAM_CHAT_ID.get();
  // Telegram being switched off stops this test, while the other test buttons send regardless of
  // the switch.
  if (!e.TELEGRAM_ENABLED.get() || token.empty() || chat.empty()) {
    inform(tq("maint.tg.title"), tq("maint.tg.status_not_sent"), true);
    return;
  }
  // The label is escaped because the message is HTML, where a stray & or < would break the markup.
  const std::string prefix = "🏦 <b>" + bot::html_escape(bot::exchange_label(e.ACTIVE_BROKER.get())) + "</b>\n";
  set_tg_busy(true);
  auto send = hooks_.telegram_send;
  if (!send) send = [](const std::string& t, const std::string& c, const std::string& m) {
    return bot::send_telegram_checked(t, c, m);
  };
  // The report reads prices: built off the window's thread, with the send.
  (void)QtConcurrent::run(&jobs_, [this, send, token, chat, prefix] {
    bot::TelegramSendResult r;
    try {
      // The message is built inside the try, so a failure to build it is shown just like a failed
      // send.
      r = send(token, chat, prefix + bot::_build_hourly_status_message());
    } catch (const std::exception& ex) {
      // An exception's text can contain the request address with the token in it, and this text
      // ends up in a dialog.
      r.error = bot::redact_secret(ex.what(), token);
    } catch (...) {
      r.error = "unknown error";
    }
    QMetaObject::invokeMethod(
        this,
        [this, r] {
          set_tg_busy(false);
          if (r.sent)
            inform(tq("maint.tg.title"), tq("maint.tg.status_sent"), false);
          else if (is_error(r))
            inform(kTelegramErrorTitle, friendly(r), true);
          else
            inform(kTelegramErrorTitle, q(r.body), true);
          emit job_finished();
        },
        Qt::QueuedConnection);
  });
}

// ---- Windows update and reboot blocker ----

void MaintenanceTab::build_windows(QVBoxLayout* column) {
  QWidget* body = nullptr;
  QGroupBox* grp = header_group(appcore::BLUE.data(), QString::fromUtf8("🪟"), tq("maint.win_hdr"), &body);
  auto* wl = new QVBoxLayout(body);
  wl->setContentsMargins(16, 14, 16, 16);
  wl->setSpacing(12);
  win_info = styled_label(tq("maint.win_info"), ms::kExplain, body, true);
  wl->addWidget(win_info);
  auto* row1 = new QHBoxLayout();
  row1->setSpacing(10);
  btn_block_updates = new QPushButton(tq("maint.block_updates"), body);
  btn_restore_updates = new QPushButton(tq("maint.restore_updates"), body);
  row1->addWidget(btn_block_updates);
  row1->addWidget(btn_restore_updates);
  row1->addStretch(1);
  wl->addLayout(row1);
  lbl_update_status = new QLabel(tq("maint.status_unknown"), body);
  wl->addWidget(lbl_update_status);
  auto* row2 = new QHBoxLayout();
  row2->setSpacing(10);
  btn_block_reboot = new QPushButton(tq("maint.block_restart"), body);
  btn_restore_reboot = new QPushButton(tq("maint.restore_restart"), body);
  row2->addWidget(btn_block_reboot);
  row2->addWidget(btn_restore_reboot);
  row2->addStretch(1);
  wl->addLayout(row2);
  lbl_reboot_status = new QLabel(tq("maint.status_unknown"), body);
  wl->addWidget(lbl_reboot_status);
  for (QPushButton* b : {btn_block_updates, btn_block_reboot}) b->setStyleSheet(qs(ms::kWinBlock));
  for (QPushButton* b : {btn_restore_updates, btn_restore_reboot}) b->setStyleSheet(qs(ms::kWinRestore));
  for (QLabel* l : {lbl_update_status, lbl_reboot_status}) l->setStyleSheet(coloured(ms::kStateLabel, appcore::MUTED));

  connect(btn_block_updates, &QPushButton::clicked, this, [this] { _run_blocker(platform::UpdateAction::block_updates); });
  connect(btn_restore_updates, &QPushButton::clicked, this,
          [this] { _run_blocker(platform::UpdateAction::restore_updates); });
  connect(btn_block_reboot, &QPushButton::clicked, this, [this] { _run_blocker(platform::UpdateAction::block_restart); });
  connect(btn_restore_reboot, &QPushButton::clicked, this,
          [this] { _run_blocker(platform::UpdateAction::restore_restart); });

  // Asked once for the layout of the page: unavailable greys the buttons for good, available
  // starts a first status read in the background while the labels still say unknown.
  const bool available = hooks_.update_blocker && hooks_.update_blocker->available();
  if (!available) {
    // Said plainly, and nothing to press: no process is ever started here.
    const QString why = tq("maint.win_unavailable");
    for (QPushButton* b : {btn_block_updates, btn_restore_updates, btn_block_reboot, btn_restore_reboot})
      b->setEnabled(false);
    lbl_update_status->setText(why);
    lbl_reboot_status->setText(why);
  } else {
    _check_windows_status();
  }
  column->addWidget(grp);
}

// Each half is optional: one that is not set could not be determined and leaves its label as it
// is. With updates_blocked true and restart_blocked unset, the update label turns green and the
// restart label keeps its text.
void MaintenanceTab::show_blocker_status(const platform::UpdateStatus& s) {
  if (s.updates_blocked) {
    lbl_update_status->setText(tq(*s.updates_blocked ? "win.updates_blocked" : "win.updates_active"));
    lbl_update_status->setStyleSheet(coloured(ms::kStateLabel, *s.updates_blocked ? appcore::GREEN : appcore::MUTED));
  }
  if (s.restart_blocked) {
    lbl_reboot_status->setText(tq(*s.restart_blocked ? "win.reboot_blocked" : "win.reboot_active"));
    lbl_reboot_status->setStyleSheet(coloured(ms::kStateLabel, *s.restart_blocked ? appcore::GREEN : appcore::MUTED));
  }
}

void MaintenanceTab::set_win_busy(bool busy) {
  win_busy_ = busy;
  // Availability is asked again, so the end of a job cannot enable buttons on a system without the
  // blocker.
  const bool usable = !busy && hooks_.update_blocker && hooks_.update_blocker->available();
  for (QPushButton* b : {btn_block_updates, btn_restore_updates, btn_block_reboot, btn_restore_reboot})
    b->setEnabled(usable);
}

// Does nothing while another blocker job runs, since that one reads the status itself once it has
// succeeded.
void MaintenanceTab::_check_windows_status() {
  auto blocker = hooks_.update_blocker;
  if (!blocker || !blocker->available() || win_busy_) return;
  set_win_busy(true);
  // The service and registry reads may take seconds.
  (void)QtConcurrent::run(&jobs_, [this, blocker] {
    // A failed read still delivers the status as constructed, so the buttons are freed in that
    // case too.
    platform::UpdateStatus s;
    try {
      s = blocker->status();
    } catch (...) {
    }
    QMetaObject::invokeMethod(
        this,
        [this, s] {
          set_win_busy(false);
          show_blocker_status(s);
          emit job_finished();
        },
        Qt::QueuedConnection);
  });
}

// Runs one action and reports on the label it belongs to. The label shows the busy text at once
// and is overwritten by the result; the other label changes only through the status read
// afterwards.
void MaintenanceTab::_run_blocker(platform::UpdateAction action) {
  auto blocker = hooks_.update_blocker;
  if (!blocker || !blocker->available() || win_busy_) return;
  // Blocking updates is the one action that asks first, with No preselected; undoing it and both
  // restart actions start directly.
  const bool blocks = action == platform::UpdateAction::block_updates;
  if (blocks && hooks_.asker &&
      _ask_yesno(*hooks_.asker, this, tq("maint.win_hdr"), tq("maint.win_confirm_block"), true) != QMessageBox::Yes)
    return;
  const bool updates = action == platform::UpdateAction::block_updates || action == platform::UpdateAction::restore_updates;
  QLabel* label = updates ? lbl_update_status : lbl_reboot_status;
  // The last branch stands for restore_restart. A new action would fall into it and get that text,
  // so it needs a line of its own here.
  const char* done_key = action == platform::UpdateAction::block_updates     ? "maint.updates_blocked"
                         : action == platform::UpdateAction::restore_updates ? "maint.updates_restored"
                         : action == platform::UpdateAction::block_restart   ? "maint.restart_blocked"
                                                                             : "maint.restart_restored";
  // Set after the question, so answering No leaves the label as it was.
  label->setText(tq("maint.busy_admin"));
  label->setStyleSheet(coloured(ms::kStateLabel, appcore::YELLOW));
  // Translated here, on the window's thread, so the job carries a finished text.
  const QString done_text = tq(done_key);
  set_win_busy(true);
  // Becomes null if the label is deleted before the result arrives, and the result then skips the
  // label.
  QPointer<QLabel> target(label);
  (void)QtConcurrent::run(&jobs_, [this, blocker, action, target, done_text] {
    platform::UpdateRunResult r;
    platform::UpdateStatus s;
    try {
      r = blocker->run(action);
      // The status is read only after a success; otherwise the error on the label is all there is
      // to show.
      if (r.ok) s = blocker->status();
    } catch (const std::exception& ex) {
      r.ok = false;
      r.error = ex.what();
    }
    QMetaObject::invokeMethod(
        this,
        [this, r, s, target, done_text] {
          set_win_busy(false);
          if (target) {
            if (r.ok) {
              target->setText(done_text);
              target->setStyleSheet(coloured(ms::kStateLabel, appcore::GREEN));
            } else {
              std::string why = r.error;
              // A negative exit code means that no command reported one, and the plain error text
              // stands. Otherwise the text is rebuilt: a command X ending with 5 and one leftover
              // Y gives "X: ", the shell message with 5, then "; Y".
              if (r.exit_code >= 0) {
                // The command that failed and its exit code; then whatever could not be put back.
                why = i18n::t("maint.shell_failed", {{"ret", static_cast<long long>(r.exit_code)}});
                if (!r.failed_command.empty()) why = r.failed_command + ": " + why;
                for (const auto& w : r.not_put_back) why += "; " + w;
              }
              target->setText(tq("maint.error_e", {{"e", why}}));
              target->setStyleSheet(coloured(ms::kStateLabel, appcore::RED));
            }
          }
          // Comes after the done text and may replace it: what the system reports as its state has
          // the last word on both labels.
          if (r.ok) show_blocker_status(s);
          emit job_finished();
        },
        Qt::QueuedConnection);
  });
}

// ---- logs ----

void MaintenanceTab::build_logs(QVBoxLayout* column) {
  QWidget* body = nullptr;
  QGroupBox* grp = header_group(appcore::BLUE.data(), QString::fromUtf8("🐛"), tq("maint.debug_hdr"), &body);
  auto* l = new QVBoxLayout(body);
  l->setContentsMargins(16, 12, 16, 16);
  l->setSpacing(10);
  auto* row = new QHBoxLayout();
  btn_open_logs = new QPushButton(tq("maint.open_logs"), body);
  btn_open_logs->setFixedWidth(180);
  btn_open_logs->setStyleSheet(qs(ms::kLogsButton));
  row->addWidget(btn_open_logs);
  row->addStretch(1);
  l->addLayout(row);
  auto* live = styled_label(tq("maint.live_debug"), ms::kLiveDebug, body);
  l->addWidget(live);
  debug_log = new QTextEdit(body);
  debug_log->setReadOnly(true);
  debug_log->setFixedHeight(220);
  debug_log->setStyleSheet(qs(ms::kDebugView));
  // The caption above the view serves as its name for screen readers, since a text box has none of
  // its own.
  debug_log->setAccessibleName(live->text());
  l->addWidget(debug_log);
  connect(btn_open_logs, &QPushButton::clicked, this, &MaintenanceTab::_open_logs);
  column->addWidget(grp);
}

// Collects any failure in `error` and shows it in one place at the end; an empty text means the
// folder was opened.
void MaintenanceTab::_open_logs() {
  std::string error;
  try {
    const std::filesystem::path dir = bot::E().LOG_DIR;
    // The throwing form is used on purpose of the catch below: a folder that cannot be made ends
    // up as a message instead of an attempt to open it.
    std::filesystem::create_directories(dir);
    error = hooks_.open_folder ? hooks_.open_folder(dir) : std::string("no file manager");
  } catch (const std::exception& ex) {
    error = ex.what();
  }
  if (!error.empty()) inform(tq("common.error"), tq("maint.cant_open_logs", {{"ex", error}}), true);
}

}  // namespace app
