// The wizard on the offscreen platform: navigation, the exchange cards, the balance slider,
// the leverage line, the terms box and the finish button, and the first-run gate.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "appcore/onboarding_figures.h"
#include "bot/core/engine.h"
#include "bot/paper/account_store.h"
#include "onboarding/finish.h"
#include "onboarding/gate.h"
#include "onboarding/wizard.h"
#include "onboarding_support.h"
#include "support/temp_env.h"

namespace {

using namespace onboarding_test;
using onboarding::OnboardingWizard;

// The text comes back as UTF-8, so it compares byte for byte with the literals below that hold a
// dash, an arrow or an emoji.
std::string text_of(const QLabel* l) { return l->text().toStdString(); }
std::string text_of(const QAbstractButton* b) { return b->text().toStdString(); }

// Looks the card up by its exchange code. An unknown code gives null, and most callers use the
// result without checking, so a code has to match an entry of _brk_cards exactly.
QWidget* card_of(OnboardingWizard& wz, const std::string& code) {
  for (const auto& [c, card, radio] : wz._brk_cards)
    if (c == code) return card;
  return nullptr;
}

QRadioButton* radio_of(OnboardingWizard& wz, const std::string& code) {
  for (const auto& [c, card, radio] : wz._brk_cards)
    if (c == code) return radio;
  return nullptr;
}

// Searches all descendants, not just direct children, and wants the whole text to be equal. The
// null result for no match is what the tests check to prove that a text is shown at all.
QLabel* label_in(QWidget* parent, const QString& text) {
  for (auto* l : parent->findChildren<QLabel*>())
    if (l->text() == text) return l;
  return nullptr;
}

// A null point, which for QPoint is (0, 0), stands for the middle of the widget. To press near a
// corner a caller has to pass something else, such as (4, 4).
void click(QWidget* w, QPoint at = {}) {
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
}

// Presses Next until the last index is reached and stops there, so the finish itself is not
// triggered. The loop ends only if each press moves on a page: a Next button that is disabled
// earlier would make it spin forever.
void go_to_last_page(OnboardingWizard& wz) {
  while (wz.stack->currentIndex() < wz.stack->count() - 1) click(wz.btn_next);
}

// Common ground for the wizard tests. GoogleTest builds a new fixture for each test, so files,
// answered boxes and counted relaunches do not carry over from one test to another. They do carry
// over between the rounds of a loop within one test, which is why those loops clear things
// themselves.
class WizardTest : public ::testing::Test {
 protected:
  // The application must exist before the first widget is built. The engine is set to mexc while
  // the wizard starts out on okx, so a finish with the defaults counts as a change of exchange and
  // asks for a relaunch.
  void SetUp() override {
    qt_app();
    bot::E().ACTIVE_BROKER.set("mexc");
  }
  support::EngineEnv env;
  // test_services keeps references to this and a pointer to the relaunch list. As fixture members
  // they outlive the wizards, which are locals of the test bodies.
  Boxes boxes;
  std::vector<int> relaunches;
  fs::path data() const { return bot::E().BASE_DIR; }
};

TEST_F(WizardTest, StepLabelAndButtonsFollowThePage) {
  OnboardingWizard wz(test_services(boxes));
  wz.show();
  EXPECT_EQ(wz.windowTitle().toStdString(), "Halvo Demo — Welkom");
  // 660 wide, at least 560 high, and on a 768-pixel screen with its title bar and a panel.
  EXPECT_EQ(wz.width(), 660);
  EXPECT_GE(wz.height(), 560);
  EXPECT_LE(wz.height(), 680);
  // Equal minimum and maximum sizes are what a fixed size comes down to in Qt.
  EXPECT_EQ(wz.minimumSize(), wz.maximumSize()) << "fixed size";
  // A dialog with a title and no buttons of its own (the platform may add its system menu).
  EXPECT_EQ(wz.windowType(), Qt::Dialog);
  EXPECT_TRUE(wz.windowFlags().testFlag(Qt::WindowTitleHint));
  // The mask yields zero only when none of these flags is set, so one of them turning up is enough
  // to fail.
  EXPECT_FALSE(wz.windowFlags() & (Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint));
  ASSERT_EQ(wz.stack->count(), 7);
  EXPECT_EQ(text_of(wz.lbl_step), "Stap 1 van 7");
  EXPECT_FALSE(wz.btn_back->isEnabled());
  EXPECT_TRUE(wz.btn_next->isEnabled());

  click(wz.btn_back);  // nothing before the first page
  EXPECT_EQ(wz.stack->currentIndex(), 0);
  click(wz.btn_next);
  EXPECT_EQ(text_of(wz.lbl_step), "Stap 2 van 7");
  EXPECT_TRUE(wz.btn_back->isEnabled());
  click(wz.btn_back);
  EXPECT_EQ(text_of(wz.lbl_step), "Stap 1 van 7");
  EXPECT_FALSE(wz.btn_back->isEnabled());

  // Starts from the first page, so the click comes before the check: five clicks lead through
  // steps 2 to 6, and the one after the loop reaches step 7.
  for (int page = 2; page <= 6; ++page) {
    click(wz.btn_next);
    EXPECT_EQ(text_of(wz.lbl_step), "Stap " + std::to_string(page) + " van 7");
    EXPECT_EQ(text_of(wz.btn_next), "Volgende →");
    EXPECT_TRUE(wz.btn_next->isEnabled());
  }
  click(wz.btn_next);
  EXPECT_EQ(text_of(wz.lbl_step), "Stap 7 van 7");
  EXPECT_EQ(text_of(wz.btn_next), "🚀  Aan de slag!");
  EXPECT_TRUE(wz.btn_next->styleSheet().contains("#4a5568")) << "the disabled look on arrival";
  EXPECT_FALSE(wz.btn_next->styleSheet().contains("#02c076"));
  EXPECT_FALSE(wz.btn_next->isEnabled()) << "not before the terms are accepted";
  // Pressing the disabled button must neither leave index 6 nor start the finish, which the absent
  // marker and config.json show.
  click(wz.btn_next);
  EXPECT_EQ(wz.stack->currentIndex(), 6);
  EXPECT_FALSE(fs::exists(data() / ".onboarding_done"));
  EXPECT_FALSE(fs::exists(data() / "config.json"));

  // The finish button is enabled exactly while the box is ticked.
  for (bool tick : {true, false, true}) {
    wz.chk_agree->setChecked(tick);
    EXPECT_EQ(wz.btn_next->isEnabled(), tick);
    EXPECT_EQ(wz.btn_next->styleSheet().contains("#4a5568"), !tick) << "grey while not accepted";
    EXPECT_EQ(text_of(wz.btn_next), "🚀  Aan de slag!");
  }
  click(wz.btn_back);
  EXPECT_EQ(text_of(wz.btn_next), "Volgende →");
  EXPECT_TRUE(wz.btn_next->styleSheet().contains("#1e80ff"));
  EXPECT_TRUE(wz.btn_next->isEnabled());
  click(wz.btn_next);
  EXPECT_TRUE(wz.chk_agree->isChecked()) << "the box keeps its state";
  EXPECT_TRUE(wz.btn_next->isEnabled()) << "enabled on arrival when already ticked";
}

// Enter means Next wherever the focus is (also on Back), and Finish on the last page only
// once the terms are accepted; every control shows a mark of its own while it has the focus.
TEST_F(WizardTest, EnterGoesNextAndFocusedControlsAreMarked) {
  OnboardingWizard wz(test_services(boxes));
  wz.show();
  wz.activateWindow();
  // Keyboard focus is only given to widgets of the active window, so without this wait the
  // hasFocus checks could fail by timing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&wz));
  click(wz.btn_next);
  click(wz.btn_next);
  ASSERT_EQ(wz.stack->currentIndex(), 2);
  // The slider sits on index 2 and takes the wizard to 3, then Back has the focus there and Enter
  // must lead to 4, which is step 5. Had Enter pressed the focused Back button, the index would
  // have dropped to 2 instead.
  for (QWidget* focus : {static_cast<QWidget*>(wz.slider_balance), static_cast<QWidget*>(wz.btn_back)}) {
    SCOPED_TRACE(focus->metaObject()->className());
    const int page = wz.stack->currentIndex();
    focus->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focus->hasFocus());
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(wz.stack->currentIndex(), page + 1) << "Enter on page " << page + 1;
  }
  EXPECT_EQ(text_of(wz.lbl_step), "Stap 5 van 7");

  go_to_last_page(wz);
  wz.chk_agree->setFocus(Qt::TabFocusReason);
  QTest::keyClick(wz.chk_agree, Qt::Key_Return);
  // A dialog's result is 0 until it is ended, so this shows that Enter did not close the wizard.
  EXPECT_EQ(wz.result(), 0) << "Finish is off until the terms are accepted";
  EXPECT_FALSE(fs::exists(data() / ".onboarding_done"));
  // Space is the key that toggles a focused check box. Enter is kept for Next and Finish, so the
  // two keys have to be sent separately.
  QTest::keyClick(wz.chk_agree, Qt::Key_Space);
  ASSERT_TRUE(wz.chk_agree->isChecked());
  QTest::keyClick(wz.chk_agree, Qt::Key_Return);
  EXPECT_TRUE(fs::exists(data() / ".onboarding_done")) << "Enter finished once enabled";

  // The focus marks: each control looks different with the focus than without.
  OnboardingWizard again(test_services(boxes));
  again.show();
  again.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&again));
  click(again.btn_next);
  click(again.btn_next);
  for (QWidget* w : {static_cast<QWidget*>(again.slider_balance), static_cast<QWidget*>(again.btn_back),
                     static_cast<QWidget*>(again.btn_next)}) {
    // Parks the focus on a label, so that the first picture shows the control without it. The
    // second picture is then compared pixel by pixel, and any visible difference counts as a mark.
    again.lbl_step->setFocus();
    const QImage plain = w->grab().toImage();
    // The Tab reason imitates reaching the control by keyboard, the case in which a focus mark
    // matters.
    w->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(w->hasFocus());
    EXPECT_NE(w->grab().toImage(), plain) << w->metaObject()->className() << " shows no focus";
  }
}

// Every text of every page shown whole: wrapped texts get the height their lines need.
TEST_F(WizardTest, EveryPageShowsItsTextsWhole) {
  OnboardingWizard wz(test_services(boxes));
  wz.show();
  for (int page = 0; page < wz.stack->count(); ++page) {
    // Sets the page directly on the stack, so this test does not depend on the navigation buttons.
    wz.stack->setCurrentIndex(page);
    // Lets the event loop run so the layout of the new page is settled before sizes are read.
    QTest::qWait(20);
    QWidget* shown = wz.stack->currentWidget();
    for (QLabel* l : shown->findChildren<QLabel*>()) {
      if (!l->isVisibleTo(&wz) || l->text().isEmpty()) continue;
      // The terms text scrolls in its own area.
      if (l->objectName() == "wizard_terms_text") continue;
      // A wrapped label needs the height its text takes at its present width. A label that does
      // not wrap is measured by its minimum size hint, and for it the width is checked as well,
      // since a text too long for its line would be cut off.
      const int need_h = l->wordWrap() ? l->heightForWidth(l->width()) : l->minimumSizeHint().height();
      EXPECT_LE(need_h, l->height()) << "page " << page << ": " << text_of(l);
      if (!l->wordWrap()) {
        EXPECT_LE(l->minimumSizeHint().width(), l->width()) << "page " << page << ": " << text_of(l);
      }
    }
  }
}

// The wizard's label colours stay on its pages: the boxes it opens show dark text on their
// light face, readable.
TEST_F(WizardTest, MessageBoxesKeepReadableColours) {
  // Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. Black
  // gives 0 and white gives 1, so black on white has a contrast of (1 + 0.05) / (0 + 0.05) = 21.
  auto luminance = [](const QColor& c) {
    auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
  };
  std::vector<double> contrasts;
  auto s = test_services(boxes, &relaunches);
  // Takes the place of the scripted answer so that the box can be inspected. It is really shown
  // for a moment, because the colours in use are settled once the widget is polished for display.
  s.ask = [&](QMessageBox& box) {
    box.show();
    QTest::qWait(10);
    // The object name Qt itself gives to the text label of a QMessageBox.
    auto* text = box.findChild<QLabel*>("qt_msgbox_label");
    EXPECT_TRUE(text);
    if (text) {
      const double a = luminance(text->palette().color(text->foregroundRole()));
      const double b = luminance(box.palette().color(box.backgroundRole()));
      // The lighter of the two goes on top, so the ratio is at least 1 whichever way round text
      // and face are.
      contrasts.push_back((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
    }
    box.hide();
    // No keeps the existing account, and the finish goes on to the settings, where the second box
    // comes from.
    return int(QMessageBox::No);
  };
  // The existing-account question, then the finish error.
  write_text(data() / "demo_state.json", json{{"balance", 432.5}, {"trades", json::object()}}.dump());
  // Drops the account held in memory, so that the file just written is the one the finish finds.
  bot::paper_account().unload();
  bot::E().ACTIVE_BROKER.set("okx");
  // Stays in force until the end of the test. The account question comes before config.json is
  // stored, so both boxes appear in a single finish.
  RefuseRenameOnto refuse("config.json");
  OnboardingWizard wz(s);
  wz.show();
  go_to_last_page(wz);
  wz.chk_agree->setChecked(true);
  click(wz.btn_next);
  // Without this count the loop below would pass on an empty list, or with one of the boxes never
  // opened.
  ASSERT_EQ(contrasts.size(), 2u);
  // 4.5 is the WCAG AA minimum for text of normal size.
  for (double c : contrasts) EXPECT_GE(c, 4.5) << "text to face contrast";
}

// A press anywhere on an exchange card picks it; the card's look and the settings page's
// leverage line follow at once.
TEST_F(WizardTest, ExchangeCardsSelectByAClickAnywhere) {
  OnboardingWizard wz(test_services(boxes));
  wz.show();
  click(wz.btn_next);
  ASSERT_EQ(wz._brk_cards.size(), 3u);
  EXPECT_EQ(wz.broker(), "okx");
  EXPECT_TRUE(radio_of(wz, "okx")->isChecked());
  EXPECT_TRUE(card_of(wz, "okx")->styleSheet().contains("2px solid #02c076"));
  EXPECT_EQ(text_of(wz._lbl_lev_val), "10x  (OKX-max)");

  // One card to press, with the look and the leverage text expected afterwards. The targets differ
  // on purpose: a title label, the widget around a title and a description label, since a press on
  // a child has to reach the card too.
  struct Pick {
    const char* code;
    std::function<QWidget*(OnboardingWizard&)> target;  // where the click lands
    const char* accent;
    const char* leverage;
  };
  const std::vector<Pick> picks = {
      {"kraken", [](OnboardingWizard& w) { return label_in(card_of(w, "kraken"), "Kraken  (EU)"); }, "#a855f7",
       "10x  (Kraken-max)"},
      {"mexc", [](OnboardingWizard& w) { return label_in(card_of(w, "mexc"), "MEXC")->parentWidget(); }, "#1e80ff",
       "20x"},
      {"okx",
       [](OnboardingWizard& w) {
         for (auto* l : card_of(w, "okx")->findChildren<QLabel*>())
           if (l->text().startsWith("X-Perps")) return static_cast<QWidget*>(l);
         return static_cast<QWidget*>(nullptr);
       },
       "#02c076", "10x  (OKX-max)"},
  };
  // The order matters: okx is chosen at the start, so kraken, mexc and then okx each make a real
  // change, and the list ends on okx for the radio check below.
  for (const Pick& p : picks) {
    SCOPED_TRACE(p.code);
    QWidget* target = p.target(wz);
    ASSERT_NE(target, nullptr);
    // The widget around the title may be the card itself. In that case the press goes near its
    // corner, otherwise the null point makes click use the middle of the target.
    click(target, target == card_of(wz, p.code) ? QPoint(4, 4) : QPoint());
    EXPECT_EQ(wz.broker(), p.code);
    EXPECT_EQ(wz.okx_region(), "eea");
    EXPECT_EQ(text_of(wz._lbl_lev_val), p.leverage) << "before any page change";
    // Looks at the other cards too, so a former choice that keeps its thick border or its
    // background is noticed.
    for (const auto& [code, card, radio] : wz._brk_cards) {
      const bool chosen = code == p.code;
      EXPECT_EQ(radio->isChecked(), chosen) << code;
      EXPECT_EQ(card->styleSheet().contains("2px solid"), chosen) << code;
      EXPECT_EQ(card->styleSheet().contains("#111a24"), chosen) << code;
    }
    EXPECT_TRUE(card_of(wz, p.code)->styleSheet().contains(p.accent));
  }
  // A click on the chosen card's radio keeps it chosen: never none.
  click(radio_of(wz, "okx"));
  EXPECT_TRUE(radio_of(wz, "okx")->isChecked());
  EXPECT_EQ(wz.broker(), "okx");
}

// One slider position stands for 100 in the balance: position 125 gives 12500.0, shown as "$
// 12,500", and the range 1 to 200 spans 100 to 20,000.
TEST_F(WizardTest, BalanceSliderSetsTheAmountAndItsText) {
  OnboardingWizard wz(test_services(boxes));
  EXPECT_EQ(text_of(wz.lbl_balance), "$ 1,000");
  EXPECT_EQ(wz.start_balance(), 1000.0);
  EXPECT_EQ(wz.slider_balance->value(), 10);
  EXPECT_EQ(wz.slider_balance->minimum(), 1);
  EXPECT_EQ(wz.slider_balance->maximum(), 200);

  struct Step {
    int pos;
    const char* text;
    double amount;
  };
  // The last step returns to position 10, so the End key below has a distance to travel and its
  // effect can be seen.
  for (const Step& s : {Step{1, "$ 100", 100.0}, Step{125, "$ 12,500", 12500.0}, Step{200, "$ 20,000", 20000.0},
                        Step{10, "$ 1,000", 1000.0}}) {
    wz.slider_balance->setValue(s.pos);
    EXPECT_EQ(text_of(wz.lbl_balance), s.text);
    EXPECT_EQ(wz.start_balance(), s.amount);
  }
  QTest::keyClick(wz.slider_balance, Qt::Key_End);
  EXPECT_EQ(text_of(wz.lbl_balance), "$ 20,000");
  EXPECT_EQ(wz.start_balance(), 20000.0);
}

// The settings page shows the defaults it is given, not texts of its own.
TEST_F(WizardTest, SettingsPageShowsTheDefaults) {
  auto services = test_services(boxes);
  // These values go in before the wizard is built, as its constructor is what receives the
  // services.
  services.settings_defaults["min_gain"] = 60.0;
  services.settings_defaults["max_trades"] = 7;
  OnboardingWizard wz(services);
  QWidget* page = wz.stack->widget(3);
  // The expected rows are computed for okx, the exchange a new wizard starts with, because the
  // leverage line depends on that choice.
  for (const auto& row : appcore::onboarding_settings_rows("okx", services.settings_defaults)) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(label_in(page, QString::fromStdString(row.name)), nullptr);
    EXPECT_NE(label_in(page, QString::fromStdString(row.value)), nullptr);
    EXPECT_NE(label_in(page, QString::fromStdString(row.description)), nullptr);
  }
  // The loop alone would still pass if the rows ignored the values they are given, as both sides
  // come from the same function. These fixed texts tie the page to 60 and 7.
  EXPECT_NE(label_in(page, "Coin moet 60% gestegen zijn in 24u"), nullptr);
  EXPECT_NE(label_in(page, "Maximaal 7 gelijktijdige posities"), nullptr);
}

TEST_F(WizardTest, TermsScrollAsPlainText) {
  OnboardingWizard wz(test_services(boxes));
  auto* terms = wz.stack->widget(6)->findChild<QLabel*>("wizard_terms_text");
  ASSERT_NE(terms, nullptr);
  // With plain text Qt does not interpret anything in the terms as markup, and the line breaks
  // stay as they are.
  EXPECT_EQ(terms->textFormat(), Qt::PlainText);
  const std::string t = text_of(terms);
  // Counts the line breaks and adds one for the last line, so 31 lines means 30 breaks. The
  // leading break in two of the parts below pins those headings to the start of a line.
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n') + 1, 31);
  for (const char* part : {"HALVO BETA", "BRINDECK", "\n2. PAPER TRADING", "\n9. TOEPASSELIJK RECHT"})
    EXPECT_NE(t.find(part), std::string::npos) << part;
  EXPECT_FALSE(wz.chk_agree->isChecked());
}

// Finishing from the last page: the defaults while the engine runs MEXC write the files and
// end the wizard with the relaunch result; a relaunch that does not start accepts it.
TEST_F(WizardTest, FinishButtonWritesAndEnds) {
  // Both rounds share one data folder. The second finds the paper account of the first, and the
  // default answer No keeps it. Its balance is 1000.0 either way, so the last check holds for both
  // rounds.
  for (bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "relaunch starts" : "relaunch fails");
    std::error_code ec;
    // Removed so that the marker checked below was written by this round and not by the one
    // before.
    fs::remove(data() / ".onboarding_done", ec);
    relaunches.clear();
    OnboardingWizard wz(test_services(boxes, &relaunches, starts));
    wz.show();
    go_to_last_page(wz);
    wz.chk_agree->setChecked(true);
    click(wz.btn_next);
    EXPECT_EQ(relaunches.size(), 1u);
    // The wizard ends with a result of its own after a relaunch, which lets its caller tell it
    // from a plain Accepted, where this process carries on.
    EXPECT_EQ(wz.result(), starts ? OnboardingWizard::kRelaunched : int(QDialog::Accepted));
    EXPECT_EQ(support::slurp(data() / ".onboarding_done"), "done");
    EXPECT_EQ(read_json(data() / "config.json").value("broker", ""), "okx");
    EXPECT_EQ(read_json(data() / "demo_state.json").value("balance", 0.0), 1000.0);
  }
}

// A finish that cannot store the settings shows an error box and leaves the wizard open on
// its last page; pressing again once the cause is gone finishes.
TEST_F(WizardTest, FailedFinishShowsAnErrorAndStaysOpen) {
  const fs::path cfg = data() / "config.json";
  // A folder under the file's name makes the path exist while there is no settings file to read,
  // which the finish must refuse.
  fs::create_directories(cfg);
  OnboardingWizard wz(test_services(boxes, &relaunches));
  wz.show();
  go_to_last_page(wz);
  wz.chk_agree->setChecked(true);
  click(wz.btn_next);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("config.json"), std::string::npos) << boxes.texts[0];
  EXPECT_TRUE(wz.isVisible());
  EXPECT_EQ(wz.stack->currentIndex(), 6);
  EXPECT_FALSE(fs::exists(data() / ".onboarding_done"));
  EXPECT_TRUE(relaunches.empty());

  // The same wizard is used again, without a new one being built: the failed attempt must leave
  // its page, its ticked box and its button ready for a second press.
  fs::remove_all(cfg);
  click(wz.btn_next);
  EXPECT_EQ(wz.result(), OnboardingWizard::kRelaunched);
  EXPECT_TRUE(fs::exists(data() / ".onboarding_done"));
}

// An existing paper account is only replaced when the user says so; the question names both
// balances and Escape keeps the account.
TEST_F(WizardTest, ExistingAccountIsKeptUnlessTheUserStartsFresh) {
  const json old = json{{"balance", 432.5}, {"trades", json::object()}};
  // Each round writes the old account afresh, so the answers do not affect one another. Escape has
  // to behave like No.
  for (auto answer : {QMessageBox::No, QMessageBox::Escape, QMessageBox::Yes}) {
    SCOPED_TRACE(answer);
    std::error_code ec;
    fs::remove(data() / ".onboarding_done", ec);
    bot::E().ACTIVE_BROKER.set("okx");  // no relaunch
    write_text(data() / "demo_state.json", old.dump());
    bot::paper_account().unload();
    boxes.texts.clear();
    boxes.answer = answer;
    OnboardingWizard wz(test_services(boxes, &relaunches));
    // Position 25 is a balance of 2500, clearly different from the stored 432.5, so the file shows
    // which of the two accounts survived.
    wz.slider_balance->setValue(25);
    go_to_last_page(wz);
    wz.chk_agree->setChecked(true);
    click(wz.btn_next);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("$ 432.50"), std::string::npos) << boxes.texts[0];
    EXPECT_NE(boxes.texts[0].find("$ 2,500"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(wz.result(), int(QDialog::Accepted));
    const double balance = read_json(data() / "demo_state.json").value("balance", 0.0);
    EXPECT_EQ(balance, answer == QMessageBox::Yes ? 2500.0 : 432.5);
  }
}

// Runs the gate over the states of the marker and the ways a user can leave the wizard, and checks
// the exit status that follows. No value means the program goes on starting, while 0 means this
// process ends normally, after a cancel as well as after a relaunch.
TEST_F(WizardTest, GateShowsTheWizardOnlyWithoutTheMarker) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<int(OnboardingWizard&)> user;  // what the user does in the wizard
    bool wizard_shown;
    onboarding::GateResult result;
    std::optional<int> exit_status;
  };
  const fs::path marker = data() / ".onboarding_done";
  // The first three cases have no user step, since the wizard must not open there. Calling an
  // empty std::function throws, so an unexpected wizard fails the test at once. They also show
  // that the marker counts by being there, whether it is a filled file, an empty file or a folder.
  const std::vector<Case> cases = {
      {"marker file", [&] { write_text(marker, "done"); }, nullptr, false, onboarding::GateResult::go_on,
       std::nullopt},
      {"empty marker", [&] { write_text(marker, ""); }, nullptr, false, onboarding::GateResult::go_on, std::nullopt},
      {"marker folder", [&] { fs::create_directories(marker); }, nullptr, false, onboarding::GateResult::go_on,
       std::nullopt},
      {"closed", [] {}, [](OnboardingWizard& wz) { wz.reject(); return wz.result(); }, true,
       onboarding::GateResult::cancelled, 0},
      {"closed after ticking the terms", [] {},
       [](OnboardingWizard& wz) {
         go_to_last_page(wz);
         wz.chk_agree->setChecked(true);
         wz.reject();
         return wz.result();
       },
       true, onboarding::GateResult::cancelled, 0},
      {"finished, relaunched", [] {},
       [](OnboardingWizard& wz) {
         go_to_last_page(wz);
         wz.chk_agree->setChecked(true);
         click(wz.btn_next);
         return wz.result();
       },
       true, onboarding::GateResult::relaunched, 0},
      {"finished on the running exchange", [] { bot::E().ACTIVE_BROKER.set("okx"); },
       [](OnboardingWizard& wz) {
         go_to_last_page(wz);
         wz.chk_agree->setChecked(true);
         click(wz.btn_next);
         return wz.result();
       },
       true, onboarding::GateResult::go_on, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The marker can be a folder left by an earlier case, and remove_all takes either kind.
    fs::remove_all(marker, ec);
    fs::remove(data() / "config.json", ec);
    // Has to come before prepare, because the last case sets the engine to okx there and a later
    // reset would undo it.
    bot::E().ACTIVE_BROKER.set("mexc");
    c.prepare();
    bool shown = false;
    // The callback takes the place of running the dialog modally: it plays the user on the wizard
    // it is handed and returns the dialog's result, which the gate turns into its own.
    const auto result = onboarding::run_onboarding(test_services(boxes, &relaunches), [&](QDialog& d) {
      shown = true;
      return c.user(static_cast<OnboardingWizard&>(d));
    });
    EXPECT_EQ(shown, c.wizard_shown);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(onboarding::exit_status_after(result), c.exit_status);
    if (c.result == onboarding::GateResult::cancelled) {
      EXPECT_FALSE(fs::exists(marker)) << "a closed wizard writes nothing";
      EXPECT_FALSE(fs::exists(data() / "config.json"));
    }
  }
}

// The folder order comes first: with b ahead of c the icon is from b, and with c ahead of b it is
// from c. Within b the .ico is preferred to the .png. An empty folder is passed over, an empty
// path too, and when nothing is found the answer is an empty path.
TEST(WizardFrame, IconIsTheFirstCandidateInTheFirstFolderHoldingOne) {
  support::TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / "c";
  for (const auto& d : {a, b, c}) fs::create_directories(d);
  write_text(b / "brindeck_logo_topbar.png", "x");
  write_text(b / "halvo.ico", "x");
  write_text(c / "setup.ico", "x");
  EXPECT_EQ(onboarding::find_wizard_icon({a, b, c}), b / "halvo.ico");
  EXPECT_EQ(onboarding::find_wizard_icon({a, c, b}), c / "setup.ico");
  EXPECT_EQ(onboarding::find_wizard_icon({a, fs::path()}), fs::path());
  fs::create_directories(a / "setup.ico");  // a folder of that name is no icon
  EXPECT_EQ(onboarding::find_wizard_icon({a, b}), b / "halvo.ico");
}

// The icon found is the wizard's and the application's; without one the wizard sets none.
TEST_F(WizardTest, WindowIconFromTheProgramFolders) {
  support::TempDir tmp;
  {
    OnboardingWizard wz(test_services(boxes));
    EXPECT_TRUE(wz.icon().isNull());
  }
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::yellow);
  // A real picture is needed here, unlike in the search test above, because the icon is loaded and
  // must not be null.
  ASSERT_TRUE(image.save(QString::fromStdString((tmp.path() / "halvo_small.png").string())));
  auto services = test_services(boxes);
  // The first folder does not exist, so the search has to get past it to the second.
  services.icon_dirs = {tmp.path() / "none", tmp.path()};
  OnboardingWizard wz(services);
  EXPECT_FALSE(wz.icon().isNull());
  // Equal cache keys mean the icons share the same data, which is stronger than both merely being
  // set.
  EXPECT_EQ(wz.windowIcon().cacheKey(), wz.icon().cacheKey());
  EXPECT_EQ(QApplication::windowIcon().cacheKey(), wz.icon().cacheKey());
}

// The corner is the area's left or top plus half the space left over, rounded down. For a width of
// 1281 at left 100 that is 100 + floor(621 / 2) = 410. On an area smaller than the wizard the
// space is negative: a height of 499 leaves -61, and half of it floors to -31, where plain integer
// division in C++ would give -30.
TEST(WizardFrame, CentringFloorsLikeTheScreenMath) {
  struct Case {
    int left, top, w, h;
    std::pair<int, int> corner;
  };
  for (const Case& c : {Case{0, 0, 1920, 1040, {630, 240}}, Case{100, 20, 1281, 721, {410, 100}},
                        Case{0, 0, 600, 500, {-30, -30}}, Case{0, 0, 601, 499, {-30, -31}}}) {
    EXPECT_EQ(onboarding::centred_corner(c.left, c.top, c.w, c.h, 660, 560), c.corner) << c.w << "x" << c.h;
  }
}

}  // namespace
