// The maintenance tab in the window: Telegram against the fake Bot API, the exchange save
// and its restart question, the paper-account restore, safe mode, the blocker away from
// Windows, and the fields the settings tab reads and fills.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/tabs/maintenance_tab.h"
#include "appcore/constants.h"
#include "appcore/settings_store.h"
#include "bot/core/engine.h"
#include "bot/notify/telegram.h"
#include "bot/notify/telegram_credentials.h"
#include "bot/paper/account_store.h"
#include "common/data_file.h"
#include "common/json.h"
#include "fakes/fake_exchange.h"
#include "fakes/fake_telegram.h"
#include "support/env.h"
#include "window_support.h"

namespace {

namespace fs = std::filesystem;
using common::json;
using window_test::WindowFixture;

// Tests look for the whole value and also for the part after the colon alone, so a box that
// printed only the second half would still be caught. The last four characters, sawX, are the part
// a placeholder is expected to show.
const std::string kToken = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsawX";

// The parent folder is made first because an ofstream does not create folders. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before the caller reads it
// or builds a window on it.
void write(const fs::path& p, const json& j) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << j.dump(2);
}
// When read_file gives no value, the text "null" is parsed instead, so an absent file becomes a
// JSON null and not a parse error.
json read(const fs::path& p) { return json::parse(common::read_file(p).value_or("null")); }

// Adds to the shared window fixture the loopback exchange, a recorder for opened folders and an
// adjustable monitor count. Tests that replace a service do so before make_window, so that the
// window is built with it.
class MaintenanceTabTest : public WindowFixture {
 protected:
  void SetUp() override {
    // Market reads (the hourly report, the window's own) reach the loopback exchange.
    vars.point_hosts_at(fx.base_url());
    // Runs after the hosts are redirected, so whatever the base sets up already finds the loopback
    // addresses. The two service hooks below follow it and are in place before a test makes its
    // window.
    WindowFixture::SetUp();
    // An empty return means the folder was opened. A non-empty one is the reason it could not be,
    // which the folder test at the end expects to see in an error box.
    services.open_folder = [this](const fs::path& p) {
      opened.push_back(p);
      return std::string();
    };
    // Reads the field at each call, so a test changes the answer by assigning to monitors.
    services.monitors_running = [this] { return monitors; };
  }
  // The send timeout and the rename hook are set through free functions, not through the fixture,
  // so they would outlast a test. Clearing them here also covers a test that stopped early at a
  // failed ASSERT.
  void TearDown() override {
    bot::testing::set_telegram_timeout(std::nullopt);
    common::set_rename_hook({});
    WindowFixture::TearDown();
  }
  // Clicks and waits until the job's result is shown.
  bool click_and_wait(app::MaintenanceTab* tab, QPushButton* b) {
    // The spy has to exist before the click, or a signal emitted during the click would be missed.
    // wait() is true only for a signal that arrives while it waits, so count() covers a job that
    // had finished already; that path costs the full 8 seconds and still returns true.
    QSignalSpy done(tab, &app::MaintenanceTab::job_finished);
    b->click();
    return done.wait(8000) || done.count() > 0;
  }
  // Searches the texts and the titles of the boxes gathered since the lists were last cleared, so
  // a caller that clears them per case gets an answer for that case alone.
  bool boxes_hold(const std::string& secret) const {
    for (const QString& t : asker->box_texts)
      if (t.contains(QString::fromStdString(secret))) return true;
    for (const QString& t : asker->box_titles)
      if (t.contains(QString::fromStdString(secret))) return true;
    return false;
  }

  support::ScopedEnv vars;
  fakes::FakeExchange fx;
  std::vector<fs::path> opened;
  // Zero unless a test sets it. The restore table sets 1 for its row where the scan loop is
  // stopped but a monitor is still at work.
  std::size_t monitors = 0;
};

TEST_F(MaintenanceTabTest, TestMessageAnswersGiveTheirTextsWithoutTheToken) {
  // chat_taken says whether the typed chat id should replace the one the engine holds. Only the
  // answered-ok row expects that; after a refusal or a time-out the old id must stay.
  struct Case {
    const char* name;
    fakes::TgAnswer answer;
    QString title;
    QString text_start;
    const char* detail;  // must appear in the text; "" for none
    bool chat_taken;
  };
  const Case cases[] = {
      {"ok", fakes::TgAnswer::ok, tq("maint.tg.test_title"), tq("maint.tg.test_sent"), "", true},
      {"400", fakes::TgAnswer::chat_not_found, "Telegram fout", "Telegram says: chat not found (HTTP 400).",
       "Technical details: Bad Request: chat not found", false},
      {"403", fakes::TgAnswer::bot_blocked, "Telegram fout", "Telegram says: bot is blocked (HTTP 403).",
       "Technical details: Forbidden: bot was blocked by the user", false},
      {"time-out", fakes::TgAnswer::hold, "Telegram fout", "Sending failed:\n", "timed out", false},
  };
  fakes::FakeTelegram tg;
  // The server holds its answer for 3000 ms while the client is told below to give up after 300
  // ms, so the last row ends in a time-out well before a reply could come, and well within the 8
  // second wait.
  tg.set_hold_time(std::chrono::milliseconds(3000));
  bot::E().TELEGRAM_BASE_URL = tg.base_url();
  bot::testing::set_telegram_timeout(std::chrono::milliseconds(300));
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asker->box_titles.clear();
    asker->box_texts.clear();
    // Set again for each row because the first row leaves 4242 behind. Without it the failing rows
    // could not tell a kept id from one wrongly taken over.
    bot::E().TELEGRAM_CHAT_ID = std::string("old");
    tg.answer_next(1, c.answer);
    tab->tg_token->setText(QString::fromStdString(kToken));
    // The blanks around the number are deliberate: the request and the engine must both end up
    // with "4242".
    tab->tg_chatid->setText("  4242 ");
    // Written out here and not done through click_and_wait, because the buttons have to be looked
    // at between the click and the result. The sample buttons are locked together with the simple
    // test button.
    QSignalSpy done(tab, &app::MaintenanceTab::job_finished);
    tab->btn_tg_test_simple->click();
    EXPECT_FALSE(tab->btn_tg_test_simple->isEnabled()) << "disabled while the send runs";
    EXPECT_FALSE(tab->tg_test_buttons.front()->isEnabled());
    ASSERT_TRUE(done.wait(8000));
    EXPECT_TRUE(tab->btn_tg_test_simple->isEnabled());
    ASSERT_EQ(asker->box_titles.size(), 1u);
    EXPECT_EQ(asker->box_titles[0], c.title);
    EXPECT_TRUE(asker->box_texts[0].startsWith(c.text_start)) << asker->box_texts[0].toStdString();
    // An empty detail is contained in any string, so the first row passes this check without a
    // special case.
    EXPECT_TRUE(asker->box_texts[0].contains(c.detail)) << asker->box_texts[0].toStdString();
    EXPECT_FALSE(boxes_hold(kToken));
    EXPECT_FALSE(boxes_hold("AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsawX"));
    EXPECT_EQ(bot::E().TELEGRAM_CHAT_ID.get(), c.chat_taken ? "4242" : "old");
  }
  const auto requests = tg.requests();
  // Four rows and four requests: the held request counts as well, and a failed send is not
  // repeated. Index 0 below is the row that was answered ok.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].token, kToken);
  EXPECT_EQ(requests[0].field("chat_id"), "4242");
  EXPECT_EQ(requests[0].field("text"), i18n::t("maint.tg.test_body"));
  EXPECT_EQ(requests[0].field("parse_mode"), "HTML");
}

TEST_F(MaintenanceTabTest, ASampleArrivesWithItsExactTextEvenWithNotificationsOff) {
  fakes::FakeTelegram tg;
  bot::E().TELEGRAM_BASE_URL = tg.base_url();
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  // A precondition of the test: with notifications already on, a delivered sample would prove
  // nothing about sending while they are off.
  ASSERT_FALSE(tab->tg_toggle->isChecked());
  ASSERT_EQ(tab->tg_test_buttons.size(), 8u);

  // Without a chat id nothing is sent.
  tab->tg_token->setText(QString::fromStdString(kToken));
  // No wait is needed here. The refusal comes within the click, before a job starts, so the box
  // and the zero request count can be checked at once.
  tab->tg_test_buttons[2]->click();
  ASSERT_EQ(asker->box_texts.size(), 1u);
  EXPECT_EQ(asker->box_texts[0], tq("maint.tg.enter_chatid_first"));
  EXPECT_EQ(tg.count(), 0u);

  tab->tg_chatid->setText("4242");
  ASSERT_TRUE(click_and_wait(tab, tab->tg_test_buttons[2]));
  ASSERT_EQ(tg.texts().size(), 1u);
  // Compared as a whole, with markup, signs and rounding, so any change to the sample's wording or
  // number format has to be made here too.
  EXPECT_EQ(tg.texts()[0],
            "✅ <b>Trade closed: TEST_USDT</b>\nPNL: +2.5000 USDT | Tier: T2\nPullback: 36.0% | Trail: 35%");
  EXPECT_EQ(tab->tg_test_buttons[2]->text(), tq("maint.tg.tb.close"));
  EXPECT_EQ(asker->box_texts.back(), tq("maint.tg.test_sent"));

  // The start sample names the running build.
  ASSERT_TRUE(click_and_wait(tab, tab->tg_test_buttons[0]));
  EXPECT_NE(tg.texts().back().find("Bot v" + appcore::BOT_VERSION.get() + " is active"), std::string::npos)
      << tg.texts().back();
}

TEST_F(MaintenanceTabTest, TheHourlyTestSaysSentOnlyWhenItWasSent) {
  fakes::FakeTelegram tg;
  bot::E().TELEGRAM_BASE_URL = tg.base_url();
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  // Differs from the stored 777 used further down, which shows that the report takes its recipient
  // from the stored credentials and not from this field.
  tab->tg_chatid->setText("4242");
  // Notifications off: nothing goes out, and the box says so.
  tab->btn_hourly_test->click();
  ASSERT_EQ(asker->box_texts.size(), 1u);
  EXPECT_EQ(asker->box_texts[0], tq("maint.tg.status_not_sent"));
  EXPECT_EQ(tg.count(), 0u);

  // The stored credentials are what the report goes out with.
  ASSERT_TRUE(bot::save_telegram_credentials(kToken, "777"));
  // Turns notifications on through the settings store while the tab's own switch is left alone, so
  // the second click differs from the first in stored state only.
  appcore::_config_save({{"telegram_enabled", true}});
  ASSERT_TRUE(click_and_wait(tab, tab->btn_hourly_test));
  ASSERT_EQ(tg.requests().size(), 1u);
  EXPECT_EQ(tg.requests()[0].field("chat_id"), "777");
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
  // starts with this heading.
  EXPECT_EQ(tg.requests()[0].field("text").rfind("🏦 <b>MEXC</b>\n", 0), 0u);
  EXPECT_EQ(asker->box_texts.back(), tq("maint.tg.status_sent"));
}

TEST_F(MaintenanceTabTest, TelegramSaveStoresTheTokenSealedAndNeverBlanksIt) {
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  EXPECT_EQ(tab->tg_token->echoMode(), QLineEdit::Password);
  tab->tg_chatid->setText(" 99 ");
  tab->btn_tg_save->click();
  ASSERT_EQ(asker->box_texts.size(), 1u);
  EXPECT_EQ(asker->box_texts[0], tq("maint.tg.enter_token"));
  // With an empty token field and nothing stored there is no token to keep, so the save is refused
  // and must not leave a file holding only the chat id.
  EXPECT_FALSE(fs::exists(bot::E().TELEGRAM_FILE));

  tab->tg_token->setText(QString::fromStdString(kToken));
  tab->btn_tg_save->click();
  EXPECT_EQ(asker->box_texts.back(), tq("maint.tg.chatid_saved"));
  auto stored = bot::read_telegram_credentials();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, kToken);
  EXPECT_EQ(stored->chat_id, "99");
  // Looks through the raw file for the plain token. An unreadable file would also pass this line,
  // but the read-back above has already shown that the token is stored and can be recovered.
  EXPECT_EQ(common::read_file(bot::E().TELEGRAM_FILE).value_or("").find(kToken), std::string::npos)
      << "stored sealed";
  // After a save the field is emptied and the placeholder stands for the stored token: its first
  // ten characters, "123456789:", must not appear, while its last four may.
  EXPECT_TRUE(tab->tg_token->text().isEmpty());
  EXPECT_FALSE(tab->tg_token->placeholderText().contains(QString::fromStdString(kToken.substr(0, 10))));
  EXPECT_TRUE(tab->tg_token->placeholderText().contains("sawX"));
  EXPECT_EQ(bot::E().TELEGRAM_CHAT_ID.get(), "99");

  // A save with the token field left empty keeps the stored token.
  tab->tg_chatid->setText("100");
  // The token field is empty again, as at the first click, but now a token is stored. The same
  // input is therefore accepted, and only the chat id changes from 99 to 100.
  tab->btn_tg_save->click();
  stored = bot::read_telegram_credentials();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, kToken);
  EXPECT_EQ(stored->chat_id, "100");
}

TEST_F(MaintenanceTabTest, SwitchesAutosaveButFillingFromTheSettingsWritesNothing) {
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  const fs::path cfg = bot::E().CONFIG_FILE;
  const std::string before = common::read_file(cfg).value_or("<none>");
  // Filling sets the widgets from code, which could set off the same change signals as a user's
  // click. The file must be unchanged afterwards, or loading the settings would save them.
  tab->fill_maintenance({{"telegram_enabled", true}, {"tg_notify_dca", false}, {"safe_mode_level", 2},
                         {"safe_mode_act_pct", 30}, {"safe_mode_l2_mode", "single"}});
  EXPECT_EQ(common::read_file(cfg).value_or("<none>"), before);
  EXPECT_TRUE(tab->tg_toggle->isChecked());
  EXPECT_TRUE(tab->safe_l2_pct->isEnabled()) << "level 2 enables its widgets";
  const json shown = tab->read_maintenance();
  EXPECT_EQ(shown["tg_notify_dca"], false);
  EXPECT_EQ(shown["safe_mode_level"], 2);
  EXPECT_EQ(shown["safe_mode_act_pct"], 30.0);
  EXPECT_EQ(shown["safe_mode_l2_mode"], "single");
  // The settings tab reads these very fields.
  EXPECT_EQ(w->tab_settings->_read_fields()["safe_mode_act_pct"], 30.0);

  tab->tg_notify_safe_mode->setChecked(false);
  EXPECT_EQ(common::read_file(cfg).value_or("<none>"), before) << "the safe-mode switch saves with the settings tab";
  // Filling had switched this on, so turning it off is a real change and triggers the autosave.
  tab->tg_toggle->setChecked(false);
  const json stored = read(cfg);
  EXPECT_EQ(stored["telegram_enabled"], false);
  // The autosave stores the neighbouring notification switch as well, with the value it was filled
  // with, although only the main switch was touched. The safe-mode switch stays out of the file
  // even though it was changed just before.
  EXPECT_EQ(stored["tg_notify_dca"], false);
  EXPECT_FALSE(stored.contains("tg_notify_safe_mode"));
  EXPECT_FALSE(bot::E().TELEGRAM_ENABLED.get());
}

TEST_F(MaintenanceTabTest, SafeModeSaveShowsWhatTheEngineTook) {
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  EXPECT_EQ(tab->safe_live_lbl->text(), QString::fromUtf8("—"));
  EXPECT_FALSE(tab->safe_l2_pct->isEnabled());
  EXPECT_FALSE(tab->safe_l2_single->isEnabled());
  EXPECT_EQ(tab->safe_act->accessibleName(), tq("maint.safe.act"));
  tab->safe_act->setValue(20);
  // Switching off at 25 with switching on at 20 is not taken as typed: the engine settles on 30.
  // The spin box, the status text and the file must then agree on 30, so the user sees the value
  // in force.
  tab->safe_deact->setValue(25);
  tab->safe_save_btn->click();
  EXPECT_EQ(tab->safe_deact->value(), 30);
  EXPECT_TRUE(tab->safe_save_status->text().contains("20")) << tab->safe_save_status->text().toStdString();
  EXPECT_TRUE(tab->safe_save_status->text().contains("30"));
  EXPECT_EQ(read(bot::E().CONFIG_FILE)["safe_mode_deact_pct"], 30.0);

  // A folder where the file belongs cannot be read: nothing is written, the status is red.
  fs::remove(bot::E().CONFIG_FILE);
  // The file is removed first because a folder cannot be created where a file of that name exists.
  fs::create_directories(bot::E().CONFIG_FILE);
  tab->safe_save_btn->click();
  EXPECT_TRUE(tab->safe_save_status->styleSheet().contains("#ff3b5c"));
  EXPECT_TRUE(tab->safe_save_status->text().contains("config.json cannot be read"));
}

TEST_F(MaintenanceTabTest, ExchangeSaveWritesTheChoiceThenOffersTheRestart) {
  // Written once, before both passes. Leverage 25 is above the 10 shown for Kraken, so the save
  // has to lower it to 10; region and language are there to show that unrelated keys survive.
  write(bot::E().CONFIG_FILE, {{"leverage", 25}, {"okx_region", "global"}, {"language", "en"}});
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    relaunches = 0;
    relaunch_ok = true;
    asker->box_titles.clear();
    // The returned value is the button the box is answered with. The choice is stored under either
    // answer; only Yes leads to a relaunch.
    asker->on_box = [yes](QMessageBox&) { return int(yes ? QMessageBox::Yes : QMessageBox::No); };
    auto w = make_window();
    app::MaintenanceTab* tab = w->tab_maintenance;
    // Expected in both passes, although the second one starts with kraken already stored by the
    // first.
    EXPECT_TRUE(tab->rb_mexc->isChecked());
    EXPECT_TRUE(tab->_okx_region_row->isHidden());
    tab->rb_okx->setChecked(true);
    EXPECT_FALSE(tab->_okx_region_row->isHidden());
    EXPECT_TRUE(tab->rb_okx_gl->isChecked()) << "the stored region";
    EXPECT_TRUE(tab->lbl_broker_maxlev->text().contains("OKX"));
    tab->rb_kraken->setChecked(true);
    EXPECT_TRUE(tab->_okx_region_row->isHidden());
    EXPECT_TRUE(tab->lbl_broker_maxlev->text().contains("KRAKEN"));
    EXPECT_TRUE(tab->lbl_broker_maxlev->text().contains("10"));
    EXPECT_FALSE(tab->api_key_input->isEnabled()) << "this edition stores no keys";
    tab->btn_save_api->click();
    const json stored = read(bot::E().CONFIG_FILE);
    EXPECT_EQ(stored["broker"], "kraken");
    EXPECT_EQ(stored["leverage"], 10);
    EXPECT_EQ(stored["okx_region"], "global");
    EXPECT_EQ(stored["language"], "en");
    ASSERT_EQ(asker->box_titles.size(), 1u);
    EXPECT_EQ(asker->box_titles[0], tq("maint.saved_title"));
    EXPECT_EQ(asker->box_texts[0], QString::fromStdString(i18n::t("maint.broker_saved_restart", {{"n", "KRAKEN"}})));
    EXPECT_EQ(relaunches, yes ? 1 : 0);
  }
}

// Paper positions opened on the running exchange have no price on another one (nor on the
// other OKX site): the switch is refused while any is open, naming them and what to do, and
// the stored choice stays as it was.
TEST_F(MaintenanceTabTest, AnExchangeSwitchWaitsUntilThePaperPositionsAreClosed) {
  struct Case {
    const char* name;
    // The part before the underscore is the exchange, the part after it the OKX site.
    const char* choice;  // "kraken", "okx_global", "okx_eea" or "mexc"
    bool positions_open;
    bool refused;
  };
  const Case cases[] = {
      {"kraken_with_positions", "kraken", true, true},
      {"okx_with_positions", "okx_global", true, true},
      {"same_exchange_with_positions", "mexc", true, false},
      {"kraken_without_positions", "kraken", false, false},
  };
  const json stored_before = {{"broker", "mexc"}, {"leverage", 20}, {"language", "en"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each row, so a choice stored by an earlier row cannot pass for the result of
    // this one.
    write(bot::E().CONFIG_FILE, stored_before);
    trades = c.positions_open ? json{{"NEBU_USDT", {{"symbol", "NEBU_USDT"}}}, {"KIMO_USDT", {{"symbol", "KIMO_USDT"}}}}
                              : json::object();
    relaunches = 0;
    relaunch_ok = true;
    asker->box_titles.clear();
    asker->box_texts.clear();
    asker->on_box = [](QMessageBox&) { return int(QMessageBox::No); };
    auto w = make_window();
    // The open positions reach the window with its state. Loading it now, and not at the next
    // refresh, makes sure the save below already knows of them.
    ASSERT_TRUE(window_test::load_state_now(*w));
    app::MaintenanceTab* tab = w->tab_maintenance;
    const std::string choice = c.choice;
    if (choice == "kraken") tab->rb_kraken->setChecked(true);
    if (choice == "mexc") tab->rb_mexc->setChecked(true);
    // The site button is pressed after the exchange button, since the site row is hidden until OKX
    // is chosen.
    if (choice.rfind("okx", 0) == 0) {
      tab->rb_okx->setChecked(true);
      (choice == "okx_global" ? tab->rb_okx_gl : tab->rb_okx_eu)->setChecked(true);
    }
    tab->btn_save_api->click();

    // Each row gives exactly one box: the refusal takes the place of the restart question and is
    // not shown before it. That question is answered No here, so no row relaunches.
    ASSERT_EQ(asker->box_titles.size(), 1u);
    EXPECT_EQ(relaunches, 0);
    if (c.refused) {
      const json stored = read(bot::E().CONFIG_FILE);
      EXPECT_EQ(stored["broker"], "mexc") << "the choice is not stored";
      EXPECT_EQ(stored["leverage"], 20);
      EXPECT_EQ(asker->box_titles[0], tq("common.error"));
      const QString text = asker->box_texts[0];
      EXPECT_TRUE(text.contains("NEBU_USDT") && text.contains("KIMO_USDT")) << text.toStdString();
      EXPECT_TRUE(text.contains("MEXC")) << text.toStdString();
      EXPECT_TRUE(text.contains("Force Close All")) << "says what to do: " << text.toStdString();
    } else {
      // "kraken" has no underscore, so find gives npos and substr returns the whole word; a choice
      // such as "okx_global" would be cut to "okx".
      EXPECT_EQ(read(bot::E().CONFIG_FILE)["broker"], choice.substr(0, choice.find('_')));
      EXPECT_EQ(asker->box_titles[0], tq("maint.saved_title"));
    }
  }
}

// Dots in the secret field stand for a secret the engine holds, never for none.
TEST_F(MaintenanceTabTest, TheSecretFieldShowsDotsOnlyForAStoredSecret) {
  bot::E().API_KEYS = bot::ApiKeyPair{"", ""};
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  EXPECT_EQ(tab->api_secret_input->text(), QString());
  EXPECT_EQ(tab->api_secret_input->placeholderText(), tq("maint.lbl.api_secret"));

  // The keys change while the window is open, so the field catches up only when an exchange button
  // is pressed. Going to OKX and back to MEXC refreshes it twice.
  bot::E().API_KEYS = bot::ApiKeyPair{"key", "secret"};
  tab->rb_okx->setChecked(true);
  EXPECT_EQ(tab->api_secret_input->text(), QString()) << "no OKX secret is held";
  tab->rb_mexc->setChecked(true);
  // 32 dots for a secret of six letters: the number of dots is fixed and does not give the length
  // away.
  EXPECT_EQ(tab->api_secret_input->text(), QString(32, QChar(0x2022)));
}

// Each row builds an account of 1200 and a backup, presses restore, then checks the boxes, the
// account file, the copy made beforehand and the dashboard card. Refusals come before any
// question, and a failed or declined restore must leave the 1200 in place.
TEST_F(MaintenanceTabTest, RestoreTable) {
  enum class Engine { stopped, scanning, monitoring };
  struct Case {
    const char* name;
    Engine engine;
    bool backup_older_than_last_close;
    bool write_fails;
    bool answer_yes;
    QString final_text;  // the last box
    bool warned_of_closes;
    double balance_after;
    // The default keeps the other rows short; only the row whose backup equals the account sets
    // it.
    bool backup_is_current = false;
  };
  const Case cases[] = {
      {"scan loop runs", Engine::scanning, false, false, true, "", false, 1200.0},
      {"a monitor runs", Engine::monitoring, false, false, true, "", false, 1200.0},
      {"the backup is the account", Engine::stopped, false, false, true, "", false, 1200.0, true},
      {"older than the last close", Engine::stopped, true, false, true, tq("maint.demo_restore.ok"), true, 1003.0},
      {"newer than the last close", Engine::stopped, false, false, true, tq("maint.demo_restore.ok"), false, 1003.0},
      {"write fails", Engine::stopped, false, true, true,
       QString::fromStdString(i18n::t("maint.demo_restore.failed", {{"e", "demo_state.json could not be written"}})),
       false, 1200.0},
      {"answered no", Engine::stopped, false, false, false, "", false, 1200.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old environment must be gone before the new one is built. Assigning directly would
    // construct the new one first and run the old one's destructor after it.
    env.reset();
    env = std::make_unique<support::EngineEnv>();
    const bot::Engine& e = bot::E();
    write(e.DEMO_FILE, {{"balance", 1200.0}, {"trades", json::object()}});
    // The backup agrees with the booked closes (1000 + 3), so it is the one offered.
    write(e.DEMO_BACKUP_DIR / "demo_state_20260302_140500.json",
          c.backup_is_current
              ? json{{"balance", 1200.0}, {"trades", json::object()}}
              : json{{"balance", 1003.0}, {"trades", {{"AAA_USDT", {{"vol", 5}}}, {"BBB_USDT", {{"vol", 1}}}}}});
    // Both lists add up to 3, as 1 + 2 or as a single 3, so the backup's 1003 fits either way.
    // Only the time differs: a close at 16:00 on 2 March is later than the 14:05 backup and gives
    // the warning with n = 1, while one on 1 March gives none.
    const json closes =
        c.backup_older_than_last_close
            ? json::array({{{"source", "demo"}, {"pnl", 1.0}, {"closed_at", "2026-03-01T09:00:00"}},
                           {{"source", "demo"}, {"pnl", 2.0}, {"closed_at", "2026-03-02T16:00:00"}}})
            : json::array({{{"source", "demo"}, {"pnl", 3.0}, {"closed_at", "2026-03-01T09:00:00"}}});
    write(e.PNL_HISTORY_FILE, {{"trades", closes}});
    common::set_rename_hook({});
    if (c.write_fails)
      common::set_rename_hook([](const fs::path& from, const fs::path& to) -> std::error_code {
        if (to.filename() == "demo_state.json") return std::make_error_code(std::errc::no_space_on_device);
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
      });
    monitors = c.engine == Engine::monitoring ? 1 : 0;
    asker->box_titles.clear();
    asker->box_texts.clear();
    asker->on_box = [&c](QMessageBox&) { return int(c.answer_yes ? QMessageBox::Yes : QMessageBox::No); };
    // The dashboard's figures come from the paper account itself.
    services.account_stats = [](bool) -> std::optional<json> {
      return window_test::worker_stats(bot::demo_balance(bot::paper_account().snapshot()));
    };
    auto w = make_window();
    if (c.engine == Engine::scanning) w->_start_bot();
    QLabel* balance_card = nullptr;
    for (QLabel* l : w->tab_dashboard->kpi_balance->findChildren<QLabel*>())
      if (l->objectName().startsWith("kpi_")) balance_card = l;
    ASSERT_TRUE(balance_card);
    // Waits until the old balance is on the card, so that a later 1003 can only come from the
    // restore and not from a late first load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return balance_card->text() == "$1200.00"; }, 5000));
    // Drops boxes that building the window or starting the bot may have raised, so index 0 below
    // is the first box of the restore.
    asker->box_titles.clear();
    asker->box_texts.clear();

    w->tab_maintenance->btn_demo_restore->click();
    // The hook can go right after the click because the restore, with its questions, runs to its
    // end inside it. The checks below rely on that too and read the boxes without waiting.
    common::set_rename_hook({});

    if (c.engine != Engine::stopped) {
      // Stopped with monitors still at work, the user is told what ends their watch.
      const char* key = c.engine == Engine::scanning ? "maint.demo_restore.stop_first" : "maint.demo_restore.still_watched";
      ASSERT_EQ(asker->box_texts.size(), 1u) << "refused before any question";
      EXPECT_EQ(asker->box_texts[0], QString::fromStdString(i18n::t(key, {{"n", static_cast<long long>(monitors)}})));
    } else if (c.backup_is_current) {
      ASSERT_EQ(asker->box_texts.size(), 1u) << "nothing to ask";
      EXPECT_EQ(asker->box_texts[0], tq("maint.demo_restore.same"));
    } else {
      ASSERT_GE(asker->box_texts.size(), 1u);
      const QString question = asker->box_texts[0];
      // The time comes from the backup's file name, 20260302_140500, and the 2 is the number of
      // trades in it.
      const std::string shown = i18n::t("maint.demo_restore.confirm",
                                        {{"when", "2026-03-02 14:05:00"}, {"balance", "1003.00"}, {"n", 2LL}});
      EXPECT_TRUE(question.startsWith(QString::fromStdString(shown))) << question.toStdString();
      const QString warning = QString::fromStdString(i18n::t("maint.demo_restore.later_closes", {{"n", 1LL}}));
      EXPECT_EQ(question.contains(warning), c.warned_of_closes);
      // An empty final text means the user answered No: the question is then the only box, with no
      // message after it.
      if (c.final_text.isEmpty()) {
        EXPECT_EQ(asker->box_texts.size(), 1u);
      } else {
        ASSERT_EQ(asker->box_texts.size(), 2u);
        EXPECT_EQ(asker->box_texts[1], c.final_text);
      }
    }
    EXPECT_EQ(read(e.DEMO_FILE)["balance"], c.balance_after);
    const bool restored = c.balance_after == 1003.0;
    bool kept_copy = false;
    for (const auto& entry : fs::directory_iterator(e.DEMO_BACKUP_DIR))
      if (entry.path().filename().string().rfind("pre_restore_demo_state_", 0) == 0) kept_copy = true;
    // On a failed write the copy exists although the account is unchanged. After a refusal or a No
    // there must be none, since nothing was about to be replaced.
    EXPECT_EQ(kept_copy, restored || c.write_fails) << "the copy is made before the account is replaced";
    // Stopped, the dashboard shows the restored account at once, not at the next Start.
    if (restored) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return balance_card->text() == "$1003.00"; }, 5000));
    }
    EXPECT_EQ(balance_card->text(), restored ? "$1003.00" : "$1200.00");
    w.reset();
  }
}

TEST_F(MaintenanceTabTest, FoldersOpenThroughTheDesktopService) {
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  tab->btn_open_logs->click();
  tab->btn_demo_open->click();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], bot::E().LOG_DIR);
  EXPECT_EQ(opened[1], bot::E().DEMO_BACKUP_DIR);
  EXPECT_TRUE(fs::is_directory(bot::E().DEMO_BACKUP_DIR)) << "made when missing";
  EXPECT_TRUE(asker->box_texts.empty());

  // The first window is closed before the service is exchanged, and the second is built with the
  // failing one.
  w.reset();
  services.open_folder = [](const fs::path&) { return std::string("no file manager here"); };
  w = make_window();
  w->tab_maintenance->btn_open_logs->click();
  ASSERT_EQ(asker->box_texts.size(), 1u);
  EXPECT_EQ(asker->box_texts[0],
            QString::fromStdString(i18n::t("maint.cant_open_logs", {{"ex", "no file manager here"}})));
}

TEST_F(MaintenanceTabTest, TheBlockerSaysItIsNotAvailableAndOffersNothingToPress) {
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  for (QPushButton* b : {tab->btn_block_updates, tab->btn_restore_updates, tab->btn_block_reboot,
                         tab->btn_restore_reboot})
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  EXPECT_EQ(tab->lbl_update_status->text(), tq("maint.win_unavailable"));
  EXPECT_EQ(tab->lbl_reboot_status->text(), tq("maint.win_unavailable"));
  // Calls the action directly, past the disabled buttons. Even then no job may start and no box
  // may appear.
  tab->_run_blocker(platform::UpdateAction::block_updates);
  EXPECT_FALSE(tab->blocker_busy());
  EXPECT_TRUE(asker->box_titles.empty());
}

// A blocker that is there and answers each run with a given result.
class ScriptedBlocker final : public platform::UpdateBlocker {
 public:
  explicit ScriptedBlocker(platform::UpdateRunResult r) : result_(std::move(r)) {}
  bool available() const override { return true; }
  std::string unavailable_reason() const override { return {}; }
  // Neither flag is set, which the tab shows as restarts being active and not blocked.
  platform::UpdateStatus status() override { return {false, false}; }
  // The requested action is ignored: whichever button is pressed, the scripted result comes back.
  platform::UpdateRunResult run(platform::UpdateAction) override { return result_; }

 private:
  platform::UpdateRunResult result_;
};

TEST_F(MaintenanceTabTest, AFailedRunNamesTheCommandItsExitCodeAndWhatStayedChanged) {
  platform::UpdateRunResult failed;
  failed.exit_code = 5;
  failed.failed_command = "sc.exe config UsoSvc start= disabled";
  failed.error = "sc.exe config UsoSvc start= disabled: exit code 5; not put back: sc.exe start wuauserv: exit code 1058";
  failed.not_put_back = {"sc.exe start wuauserv: exit code 1058"};
  // Has to be set before make_window, so that the tab is built with an available blocker.
  services.update_blocker = std::make_shared<ScriptedBlocker>(failed);
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  // The buttons stay disabled until the tab has read the blocker's status once; a click before
  // that would do nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab->btn_block_reboot->isEnabled(); }, 8000)) << "the first status read";
  EXPECT_EQ(tab->lbl_reboot_status->text(), tq("win.reboot_active"));
  ASSERT_TRUE(click_and_wait(tab, tab->btn_block_reboot));
  // The label is put together from the failed command, its exit code 5 in the user's language, and
  // the entries in not_put_back after a semicolon. The ready-made error text is not shown as it
  // stands: it would give the exit code untranslated.
  const std::string e = "sc.exe config UsoSvc start= disabled: " + i18n::t("maint.shell_failed", {{"ret", 5}}) +
                        "; sc.exe start wuauserv: exit code 1058";
  EXPECT_EQ(tab->lbl_reboot_status->text().toStdString(), i18n::t("maint.error_e", {{"e", e}}));
}

TEST_F(MaintenanceTabTest, EveryInputFieldIsNamedByItsLabel) {
  auto w = make_window();
  app::MaintenanceTab* tab = w->tab_maintenance;
  // Counted from zero, so this is the seventh tab. Inserting a tab before it breaks this check.
  EXPECT_EQ(w->tabs->indexOf(tab), 6);
  EXPECT_EQ(tab->safe_deact->accessibleName(), tq("maint.safe.deact"));
  EXPECT_EQ(tab->safe_l2_pct->accessibleName(), tq("maint.safe.l2_pct"));
  EXPECT_EQ(tab->tg_token->accessibleName(), tq("maint.tg.bot_label"));
  EXPECT_EQ(tab->tg_chatid->accessibleName(), tq("maint.tg.your_chat_id"));
  EXPECT_EQ(tab->api_key_input->accessibleName(), tq("maint.lbl.api_key"));
  EXPECT_EQ(tab->api_pass_input->accessibleName(), tq("maint.lbl.passphrase"));
  EXPECT_FALSE(tab->debug_log->accessibleName().isEmpty());
}

}  // namespace
