/*
 * Builds the first-run dialog, moves through its steps and hands the result over. The constructor
 * fills a stack with the pages, whose handlers write the balance, exchange and region into shared
 * members, and then adds the navigation bar. Next and Back change the stack index, after which
 * _update_nav derives the bar from it. On the last page Next leads to _finish, which passes the
 * choices to finish_onboarding and either closes the dialog with a code or shows the error and
 * stays open.
 */
#include "onboarding/wizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include "appcore/onboarding_figures.h"
#include "appcore/settings_store.h"
#include "appcore/wizard_styles.h"
#include "onboarding/wizard_texts.h"
#include "platform/paths.h"

namespace onboarding {

namespace fs = std::filesystem;
namespace w = appcore::wizard;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// C++ division rounds toward zero; this rounds down, so -5 by 2 gives -3 rather than -2.
int floor_div(int a, int b) {
  int d = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --d;
  return d;
}

}  // namespace

fs::path find_wizard_icon(const std::vector<fs::path>& dirs) {
  // Directory order wins over name order: all four names are tried in one directory before the
  // next. With the error code form, a path that cannot be examined counts as absent instead of
  // throwing.
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    for (const char* name : {"setup.ico", "halvo.ico", "halvo_small.png", "brindeck_logo_topbar.png"}) {
      std::error_code ec;
      if (fs::is_regular_file(dir / name, ec)) return dir / name;
    }
  }
  return {};
}

// A 660 by 560 window in a 1920 by 1040 area at 0, 0 goes to 630, 240. When the area is too small
// the offset turns negative: a height of 555 gives -3, so both edges overhang.
std::pair<int, int> centred_corner(int left, int top, int avail_w, int avail_h, int w, int h) {
  return {left + floor_div(avail_w - w, 2), top + floor_div(avail_h - h, 2)};
}

WizardServices default_wizard_services() {
  WizardServices s;
  s.ask = [](QMessageBox& box) { return box.exec(); };
  s.settings_defaults = appcore::_config_defaults();
  try {
    s.icon_dirs.push_back(platform::program_dir());
  } catch (...) {
  }
  // Each lookup has its own try, so a failure costs only that directory. Here canonical throws
  // when argv0, taken against the working directory, names no existing path.
  try {
    const QString argv0 = QCoreApplication::arguments().value(0);
    if (!argv0.isEmpty()) s.icon_dirs.push_back(fs::canonical(fs::absolute(argv0.toStdString())).parent_path());
  } catch (...) {
  }
  try {
    const QString installed = QCoreApplication::applicationDirPath();
    if (!installed.isEmpty()) s.icon_dirs.push_back(fs::path(installed.toStdString()));
  } catch (...) {
  }
  return s;
}

OnboardingWizard::OnboardingWizard(WizardServices services) : QDialog(nullptr), services_(std::move(services)) {
  // Calling an empty std::function throws, and _finish calls ask without testing it.
  if (!services_.ask) services_.ask = [](QMessageBox& box) { return box.exec(); };
  setObjectName("onboarding_wizard");
  setWindowTitle(texts::kTitle);

  const fs::path icon_file = find_wizard_icon(services_.icon_dirs);
  if (!icon_file.empty()) _icon = QIcon(q(icon_file.string()));
  if (!_icon.isNull()) {
    setWindowIcon(_icon);
    if (qApp) QApplication::setWindowIcon(_icon);
  }

  setFixedSize(660, 560);
  setStyleSheet(q(w::dialog_style("onboarding_wizard")));
  // Naming the hints replaces Qt's default set, leaving a title bar with no close or system-menu
  // hint.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const auto [x, y] = centred_corner(area.left(), area.top(), area.width(), area.height(), width(), height());
    move(x, y);
  }

  // These come before the pages: _page_broker checks the card that equals _broker, and
  // _page_settings computes its rows from it.
  _start_balance = 1000.0;
  _broker = "okx";
  _okx_region = "eea";

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  stack = new QStackedWidget(this);
  root->addWidget(stack, 1);
  // A braced list is evaluated left to right, so the pages are built in step order. The last one
  // must stay the terms page, since _update_nav ties Finish to its checkbox.
  for (QWidget* page : {_page_welcome(), _page_broker(), _page_balance(), _page_settings(), _page_safety(),
                        _page_help(), _page_terms()})
    stack->addWidget(page);
  stack->setCurrentIndex(0);

  auto* nav = new QWidget(this);
  nav->setObjectName("wizard_nav");
  nav->setAttribute(Qt::WA_StyledBackground, true);
  nav->setStyleSheet(q(w::nav_bar_style("wizard_nav")));
  auto* bar = new QHBoxLayout(nav);
  bar->setContentsMargins(24, 16, 24, 16);
  lbl_step = new QLabel(nav);
  lbl_step->setStyleSheet(q(w::step_label_style()));
  // The stack is already filled, so this reads "Stap 1 van 7". _update_nav does not run during
  // construction, so the first page's label and buttons are set by hand.
  lbl_step->setText(QStringLiteral("Stap 1 van %1").arg(stack->count()));
  btn_back = new QPushButton(texts::kBack, nav);
  btn_back->setStyleSheet(q(w::back_button_style()));
  btn_back->setEnabled(false);
  btn_next = new QPushButton(texts::kNext, nav);
  btn_next->setStyleSheet(q(w::next_button_style()));
  btn_next->setEnabled(true);
  // Enter means Next (Finish on the last page, when enabled), wherever the focus is; Back
  // is pressed by its own click or Space.
  btn_back->setAutoDefault(false);
  btn_next->setAutoDefault(false);
  btn_next->setDefault(true);
  bar->addWidget(lbl_step);
  bar->addStretch();
  bar->addWidget(btn_back);
  bar->addSpacing(8);
  bar->addWidget(btn_next);
  root->addWidget(nav);

  // Pages whose wrapped texts need more than the frame's height make the frame taller.
  ensurePolished();  // the labels' own fonts, before they are measured
  // Measured for the fixed width, so wrapped labels count at their real height. The frame only
  // grows: a need of 610 gives 660 by 610, and in a 1040 high area the top moves from 240 to 215.
  const int need = root->totalHeightForWidth(width());
  if (need > height()) {
    setFixedSize(width(), need);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      const auto [x, y] = centred_corner(area.left(), area.top(), area.width(), area.height(), width(), height());
      move(x, y);
    }
  }

  connect(btn_back, &QPushButton::clicked, this, [this] { _go_back(); });
  connect(btn_next, &QPushButton::clicked, this, [this] { _go_next(); });
}

// ---- navigation ----

void OnboardingWizard::_go_next() {
  const int index = stack->currentIndex();
  // With seven pages, indexes 0 to 5 move on and 6 finishes. The agreement is not tested here: it
  // rests on btn_next being disabled, and so sending no click, until the box is ticked.
  if (index < stack->count() - 1) {
    stack->setCurrentIndex(index + 1);
    _update_nav();
  } else {
    _finish();
  }
}

void OnboardingWizard::_go_back() {
  const int index = stack->currentIndex();
  if (index > 0) {
    stack->setCurrentIndex(index - 1);
    _update_nav();
  }
}

void OnboardingWizard::_update_nav() {
  const int index = stack->currentIndex();
  const int count = stack->count();
  _refresh_leverage_row();
  lbl_step->setText(QStringLiteral("Stap %1 van %2").arg(index + 1).arg(count));
  btn_back->setEnabled(index > 0);
  if (index == count - 1) {
    const bool agreed = chk_agree && chk_agree->isChecked();
    btn_next->setText(texts::kFinish);
    btn_next->setStyleSheet(q(agreed ? w::finish_button_style() : w::finish_disabled_style()));
    btn_next->setEnabled(agreed);
  } else {
    btn_next->setText(texts::kNext);
    // Restores what the last page changed; going back from it would otherwise leave the Finish
    // look and a possibly disabled button.
    btn_next->setStyleSheet(q(w::next_button_style()));
    btn_next->setEnabled(true);
  }
}

// ---- icon ----

void OnboardingWizard::_apply_icon() {
  try {
    setWindowIcon(_icon);
    if (qApp) QApplication::setWindowIcon(_icon);
  } catch (...) {
  }
}

void OnboardingWizard::showEvent(QShowEvent* event) {
  try {
    QDialog::showEvent(event);
  } catch (...) {
  }
  if (_icon.isNull()) return;
  // The taskbar takes the icon at the first show and keeps it: set it again afterwards.
  QTimer::singleShot(60, this, [this] { _apply_icon(); });
  // With the dialog as context, Qt drops a pending call when the dialog is destroyed first.
  QTimer::singleShot(400, this, [this] { _apply_icon(); });
}

// ---- finish ----

void OnboardingWizard::_finish() {
  FinishHooks hooks;
  hooks.existing_account = [this](double stored_balance, double new_balance) {
    QMessageBox box(QMessageBox::Question, texts::kAccountQuestionTitle,
                    q("Er bestaat al een demo account met een saldo van " + appcore::dollar_text(stored_balance) +
                      ".\n\nWil je dat account behouden, of opnieuw beginnen met " + appcore::dollar_text(new_balance) +
                      "? Bij opnieuw beginnen wordt het oude account eerst in de backups bewaard."),
                    QMessageBox::Yes | QMessageBox::No, this);
    // The standard buttons only get new labels: Yes stands for starting fresh and No for keeping,
    // which the comparison below relies on.
    box.button(QMessageBox::Yes)->setText(texts::kFreshAccount);
    box.button(QMessageBox::No)->setText(texts::kKeepAccount);
    // Only an explicit choice starts over; Escape and Enter keep the account.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return services_.ask(box) == QMessageBox::Yes ? AccountChoice::start_fresh : AccountChoice::keep;
  };
  hooks.relaunch = services_.relaunch;

  // Filled by position in the order of WizardChoice; the two strings would swap without a compiler
  // error.
  const FinishResult result = finish_onboarding({_start_balance, _broker, _okx_region}, hooks);
  switch (result.status) {
    case FinishResult::Status::relaunched:
      done(kRelaunched);
      return;
    case FinishResult::Status::accepted:
      accept();
      return;
    case FinishResult::Status::failed: {
      // The dialog stays open with its choices, so Finish can be pressed again. Steps already
      // stored are not undone: a retry can find the account the first attempt wrote and ask about
      // it.
      QMessageBox box(QMessageBox::Critical, texts::kFinishErrorTitle, q(result.error), QMessageBox::Ok, this);
      services_.ask(box);
      return;
    }
  }
}

// ---- page kit ----

std::pair<QWidget*, QVBoxLayout*> OnboardingWizard::_page(const QString& title, const QString& icon) {
  // No parent yet: the stack takes the page over in the constructor. The returned layout belongs
  // to the content area below the fixed header.
  auto* page = new QWidget;
  page->setObjectName("wizard_page");
  page->setAttribute(Qt::WA_StyledBackground, true);
  page->setStyleSheet(q(w::box_style("wizard_page", w::DARK, "", 0)));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(page);
  header->setObjectName("wizard_header");
  header->setAttribute(Qt::WA_StyledBackground, true);
  header->setStyleSheet(q(w::box_style("wizard_header", w::CARD, std::string("border-bottom: 1px solid ") + w::BORDER, 0)));
  header->setFixedHeight(80);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(32, 0, 32, 0);
  hl->setSpacing(0);
  if (!icon.isEmpty()) {
    auto* ic = new QLabel(icon, header);
    ic->setObjectName("wizard_header_icon");
    ic->setStyleSheet(q(w::label_style(w::WHITE, 28)));
    hl->addWidget(ic);
    hl->addSpacing(12);
  }
  auto* tl = new QLabel(title, header);
  tl->setObjectName("wizard_header_title");
  tl->setStyleSheet(q(w::label_style(w::WHITE, 20, 700)));
  tl->setWordWrap(false);
  hl->addWidget(tl);
  hl->addStretch();
  layout->addWidget(header);

  auto* content = new QWidget(page);
  content->setObjectName("wizard_content");
  content->setAttribute(Qt::WA_StyledBackground, true);
  content->setStyleSheet(q(w::box_style("wizard_content", w::DARK, "", 0)));
  auto* cl = new QVBoxLayout(content);
  cl->setContentsMargins(32, 28, 32, 28);
  cl->setSpacing(16);
  layout->addWidget(content, 1);
  return {page, cl};
}

QLabel* OnboardingWizard::_text(const QString& txt, int size, const char* color) {
  auto* label = new QLabel(txt);
  label->setTextFormat(Qt::AutoText);
  label->setWordWrap(true);
  // Wrapping makes the label's height depend on its width, which the constructor's measurement
  // takes into account. A null color falls back to white.
  label->setStyleSheet(q(w::label_style(color ? color : w::WHITE, size)));
  return label;
}

QWidget* OnboardingWizard::_divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet(q(std::string("color: ") + w::BORDER + ";"));
  line->setFixedHeight(1);
  return line;
}

QWidget* OnboardingWizard::_card(const QString& title, const QString& body) {
  auto* card = new QWidget;
  card->setObjectName("wizard_card");
  card->setAttribute(Qt::WA_StyledBackground, true);
  card->setStyleSheet(q(w::box_style("wizard_card", w::CARD, std::string("border: 1px solid ") + w::BORDER, 8)));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(4);
  auto* tl = new QLabel(title, card);
  tl->setStyleSheet(q(w::label_style(w::WHITE, 13, 600)));
  tl->setWordWrap(false);
  auto* bl = new QLabel(body, card);
  bl->setTextFormat(Qt::AutoText);
  bl->setStyleSheet(q(w::label_style(w::MUTED, 12)));
  bl->setWordWrap(true);
  layout->addWidget(tl);
  layout->addWidget(bl);
  return card;
}

}  // namespace onboarding
