// The seven pages of the first-run wizard.
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include "appcore/control_styles.h"
#include "appcore/onboarding_figures.h"
#include "appcore/wizard_styles.h"
#include "onboarding/wizard.h"
#include "onboarding/wizard_texts.h"

namespace onboarding {

namespace w = appcore::wizard;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// An exchange card: a press anywhere on it (its labels pass theirs on) picks its exchange.
class BrokerCard : public QWidget {
 public:
  // A plain QWidget subclass paints no style sheet background by itself; without this attribute
  // the style set in _restyle_broker_cards would show no fill or border.
  explicit BrokerCard(QWidget* parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_StyledBackground, true); }
  QRadioButton* radio = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Checking the radio goes through the button group, which unchecks the previous one, and the
    // toggled signals do the rest. A press on the card already chosen changes no state, so no
    // handler runs.
    if (radio) radio->setChecked(true);
    event->accept();
  }
};

}  // namespace

// ---- welcome and exchange ----

QWidget* OnboardingWizard::_page_welcome() {
  // _page hands back the page and the layout of its content area. Widgets added to that layout get
  // their parent from it, so the parentless ones made here end up owned by the page.
  auto [page, content] = _page(texts::kWelcomeTitle, QStringLiteral("🎉"));
  content->addWidget(_text(texts::kWelcomeIntro, 14));
  content->addWidget(_divider());
  for (const auto& card : texts::kWelcomeCards) content->addWidget(_card(card.title, card.body));
  content->addStretch();
  return page;
}

QWidget* OnboardingWizard::_page_broker() {
  auto [page, content] = _page(texts::kBrokerTitle, QStringLiteral("🔀"));
  content->addWidget(_text(texts::kBrokerIntro, 13));
  // The radios sit in separate card widgets, and Qt's own exclusivity covers only siblings, so
  // this group is what keeps a single exchange chosen. It must exist before _mkopt adds to it.
  _brk_group = new QButtonGroup(this);
  _brk_cards.clear();
  for (const auto& opt : texts::kBrokerOptions) content->addWidget(_mkopt(opt.code, opt.title, opt.desc, _broker == opt.code));
  // _mkopt connects its handler after checking the start radio, so no signal styles the cards;
  // this call gives them their first look.
  _restyle_broker_cards();
  content->addStretch();
  return page;
}

QWidget* OnboardingWizard::_mkopt(const std::string& code, const QString& title, const QString& desc, bool checked) {
  const char* accent = w::exchange_accent(code);
  auto* card = new BrokerCard;
  card->setObjectName(q("brkcard_" + code));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);

  auto* radio = new QRadioButton(card);
  radio->setChecked(checked);
  radio->setStyleSheet(q(w::broker_radio_style(accent)));
  radio->setAccessibleName(title);
  _brk_group->addButton(radio);
  card->radio = radio;

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* tl = new QLabel(title, card);
  tl->setStyleSheet(q(w::label_style(w::WHITE, 14, 700)));
  auto* dl = new QLabel(desc, card);
  dl->setStyleSheet(q(w::label_style(w::MUTED, 12)));
  dl->setWordWrap(true);
  column->addWidget(tl);
  column->addWidget(dl);
  row->addWidget(radio);
  row->addLayout(column, 1);

  // Connected after the start state is set, so building the page runs no handler.
  connect(radio, &QRadioButton::toggled, this, [this, code](bool on) { _on_broker_toggled(code, on); });
  _brk_cards.emplace_back(code, card, radio);
  return card;
}

void OnboardingWizard::_on_broker_toggled(const std::string& code, bool on) {
  // Switching from one exchange to another toggles two radios. The one going off must not touch
  // _broker; only the one coming on stores its code. Both calls restyle the cards.
  if (on) _set_broker(code);
  _restyle_broker_cards();
}

void OnboardingWizard::_set_broker(const std::string& code) {
  _broker = code;
  if (code == "okx") _okx_region = "eea";
  _refresh_leverage_row();
}

void OnboardingWizard::_restyle_broker_cards() {
  for (const auto& [code, card, radio] : _brk_cards) {
    // Selection is read from the radios, not from _broker, and all cards are redone because a
    // switch changes two of them.
    std::string name = card->objectName().toStdString();
    if (name.empty()) name = "brkcard";
    card->setStyleSheet(q(w::broker_card_style(name, radio->isChecked(), w::exchange_accent(code))));
  }
}

// ---- starting balance and settings ----

QWidget* OnboardingWizard::_page_balance() {
  auto [page, content] = _page(texts::kBalanceTitle, QStringLiteral("💰"));
  content->addWidget(_text(texts::kBalanceIntro, 13));

  lbl_balance = new QLabel(q(appcore::onboarding_balance_text(appcore::kBalanceSliderStart)));
  lbl_balance->setStyleSheet(q(w::label_style(w::YELLOW, 36, 800)));
  lbl_balance->setAlignment(Qt::AlignCenter);

  slider_balance = new QSlider(Qt::Horizontal);
  // Range first: a slider clamps its value to the range in force, and Qt's default ends at 99.
  slider_balance->setRange(appcore::kBalanceSliderMin, appcore::kBalanceSliderMax);
  slider_balance->setValue(appcore::kBalanceSliderStart);
  slider_balance->setStyleSheet(
      q(appcore::styles::slider_style_for(w::balance_slider_style(), slider_balance->isRightToLeft())));
  slider_balance->setAccessibleName(texts::kBalanceTitle);
  // Connected after setValue, so building the page leaves _start_balance at the constructor's
  // 1000.0 until the slider moves.
  connect(slider_balance, &QSlider::valueChanged, this, [this](int val) { _on_balance_change(val); });

  auto* range = new QWidget;
  auto* rl = new QHBoxLayout(range);
  rl->setContentsMargins(0, 0, 0, 0);
  auto* lo = new QLabel(texts::kBalanceMin, range);
  lo->setStyleSheet(q(w::label_style(w::MUTED, 11)));
  auto* hi = new QLabel(texts::kBalanceMax, range);
  hi->setStyleSheet(q(w::label_style(w::MUTED, 11)));
  rl->addWidget(lo);
  rl->addStretch();
  rl->addWidget(hi);

  content->addSpacing(8);
  content->addWidget(lbl_balance);
  content->addWidget(slider_balance);
  content->addWidget(range);
  content->addSpacing(8);
  content->addWidget(_text(texts::kBalanceTip, 12, w::MUTED));
  content->addStretch();
  return page;
}

void OnboardingWizard::_on_balance_change(int val) {
  _start_balance = appcore::onboarding_balance(val);
  lbl_balance->setText(q(appcore::onboarding_balance_text(val)));
}

QWidget* OnboardingWizard::_page_settings() {
  auto [page, content] = _page(texts::kSettingsTitle, QStringLiteral("⚙️"));
  content->addWidget(_text(texts::kSettingsIntro, 13));
  content->addWidget(_divider());
  // The rows are computed once, for the exchange selected while the wizard is built. Later changes
  // reach only the first value label, through _refresh_leverage_row.
  const auto rows = appcore::onboarding_settings_rows(_broker, services_.settings_defaults);
  for (size_t i = 0; i < rows.size(); ++i) {
    auto* line = new QWidget;
    auto* hl = new QHBoxLayout(line);
    hl->setContentsMargins(0, 4, 0, 4);
    auto* name = new QLabel(q(rows[i].name), line);
    name->setStyleSheet(q(w::label_style(w::MUTED, 12)));
    // Each line has a layout of its own, so the fixed widths are what lines the columns up under
    // each other; the description takes the rest.
    name->setFixedWidth(140);
    auto* value = new QLabel(q(rows[i].value), line);
    value->setStyleSheet(q(w::label_style(w::WHITE, 12, 600)));
    value->setFixedWidth(140);
    auto* desc = new QLabel(q(rows[i].description), line);
    desc->setStyleSheet(q(w::label_style(w::MUTED, 11)));
    desc->setWordWrap(false);
    hl->addWidget(name);
    hl->addWidget(value);
    hl->addWidget(desc, 1);
    if (i == 0) _lbl_lev_val = value;  // the leverage line follows the exchange choice
    content->addWidget(line);
  }
  _refresh_leverage_row();
  content->addStretch();
  return page;
}

void OnboardingWizard::_refresh_leverage_row() {
  // _set_broker and _update_nav both come through here. With no label yet there is nothing to
  // update, and the settings page calls again once it has one.
  if (!_lbl_lev_val) return;
  _lbl_lev_val->setText(q(appcore::leverage_row_text(_broker, services_.settings_defaults)));
}

// ---- safety, help and terms ----

QWidget* OnboardingWizard::_page_safety() {
  auto [page, content] = _page(texts::kSafetyTitle, QStringLiteral("🔒"));
  // This stretch and the one at the end share the spare height, which centres the icon and the box
  // vertically.
  content->addStretch();
  auto* icon = new QLabel(QStringLiteral("⛔"));
  icon->setStyleSheet(q(w::label_style(w::WHITE, 64)));
  icon->setAlignment(Qt::AlignCenter);
  content->addWidget(icon);
  content->addSpacing(8);

  auto* box = new QWidget;
  box->setObjectName("wizard_safety_box");
  box->setAttribute(Qt::WA_StyledBackground, true);
  box->setStyleSheet(q(w::box_style("wizard_safety_box", "#1a0008", std::string("border: 2px solid ") + w::RED, 12)));
  auto* bl = new QVBoxLayout(box);
  bl->setContentsMargins(28, 24, 28, 24);
  bl->setSpacing(12);
  auto* headline = new QLabel(texts::kSafetyHeadline, box);
  headline->setStyleSheet(q(w::label_style(w::RED, 18, 800, "letter-spacing: 0.5px;")));
  headline->setAlignment(Qt::AlignCenter);
  headline->setWordWrap(true);
  auto* body = new QLabel(texts::kSafetyBody, box);
  // Plain text keeps Qt from guessing at markup, so the wording appears as written.
  body->setTextFormat(Qt::PlainText);
  body->setStyleSheet(q(w::label_style(w::WHITE, 13, 0, "line-height: 1.6;")));
  body->setAlignment(Qt::AlignCenter);
  body->setWordWrap(true);
  bl->addWidget(headline);
  bl->addWidget(body);
  content->addWidget(box);
  content->addStretch();
  return page;
}

QWidget* OnboardingWizard::_page_help() {
  auto [page, content] = _page(texts::kHelpTitle, QStringLiteral("📖"));
  content->addWidget(_text(texts::kHelpIntro, 13));
  content->addWidget(_divider());
  for (const auto& card : texts::kHelpCards) content->addWidget(_card(card.title, card.body));
  content->addStretch();
  return page;
}

QWidget* OnboardingWizard::_page_terms() {
  auto [page, content] = _page(texts::kTermsTitle, QStringLiteral("📋"));
  content->addWidget(_text(texts::kTermsIntro, 13));

  auto* box = new QWidget;
  box->setObjectName("wizard_terms_box");
  box->setAttribute(Qt::WA_StyledBackground, true);
  box->setStyleSheet(q(w::box_style("wizard_terms_box", w::CARD, std::string("border: 1px solid ") + w::BORDER, 8)));
  auto* bl = new QVBoxLayout(box);
  bl->setContentsMargins(20, 16, 20, 16);
  auto* terms = new QLabel(texts::kTerms, box);
  terms->setObjectName("wizard_terms_text");
  terms->setTextFormat(Qt::PlainText);
  terms->setStyleSheet(q(w::label_style(w::MUTED, 11, 0, "line-height: 1.5;")));
  terms->setWordWrap(true);
  bl->addWidget(terms);

  auto* scroll = new QScrollArea;
  // The scroll area takes ownership of the box. Being resizable, it fits the box to the viewport's
  // width, so the terms wrap instead of running on sideways; the fixed 280 keeps their length out
  // of the height the constructor measures.
  scroll->setWidget(box);
  scroll->setWidgetResizable(true);
  scroll->setFixedHeight(280);
  scroll->setStyleSheet(q(w::terms_scroll_style()));
  content->addWidget(scroll);

  chk_agree = new QCheckBox(texts::kAgree);
  chk_agree->setStyleSheet(q(w::agree_box_style()));
  // btn_next does not exist yet, as the constructor builds the pages before the navigation bar.
  // The handler must therefore not run while this page is built, so the box may not be ticked
  // here.
  connect(chk_agree, &QCheckBox::stateChanged, this, [this](int state) { _on_agree_change(state); });
  content->addWidget(chk_agree);
  content->addStretch();
  return page;
}

void OnboardingWizard::_on_agree_change(int state) {
  // The box is on the last page, where btn_next means Finish, so the button can be changed
  // directly. _update_nav applies the same rule from isChecked when the page is reached again, so
  // a tick survives going back.
  const bool agreed = state == Qt::Checked;
  btn_next->setEnabled(agreed);
  btn_next->setStyleSheet(q(agreed ? w::finish_button_style() : w::finish_disabled_style()));
}

}  // namespace onboarding
