/*
 * Checks the path of a Telegram message from its template to the HTTP request. A message kind
 * carries the name of its flag and an escaped text; notify sends it only while that flag is on,
 * and send_telegram adds the exchange label, splits long texts and posts each part. The fixture
 * points the engine at a loopback server that records requests and plays scripted answers, so
 * tests compare what was received with what was logged. Plain tests cover the text templates, the
 * splitter, the secret redaction and the host setting without sending anything.
 */
#include "bot/notify/telegram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bot/core/engine.h"
#include "fakes/fake_telegram.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using bot::TgMessage;
using fakes::TgAnswer;

// The part before the colon and the part after it are searched for separately in the logs, so a
// new value here needs the same change in the checks that spell those parts out.
constexpr const char* kToken = "123456789:AAH-secret_Token";
constexpr const char* kChat = "987654321";
// Each sent part starts with this label, which follows from the broker that SetUp puts in the
// engine.
constexpr const char* kPrefix = "🏦 <b>MEXC</b>\n";

// UTF-16 units of a UTF-8 text, counted here on its own.
size_t utf16_units(const std::string& s) {
  // Message limits are counted in UTF-16 units, not bytes. "é" is two bytes but one unit, while
  // "📊" is four bytes and two units. Counting here without the sender's own helper keeps a mistake
  // there from hiding itself.
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) n += 1;  // a lead byte starts a character
    if ((c & 0xF8) == 0xF0) n += 1;  // four-byte characters take a surrogate pair
  }
  return n;
}

// The on/off test walks this list to set every flag, so a new flag has to be added both here and
// in flag() below. A flag missing here would keep its old value while the others are switched.
const char* const kFlags[] = {"TG_NOTIFY_START",     "TG_NOTIFY_TRADE_OPEN",    "TG_NOTIFY_TRADE_CLOSE",
                              "TG_NOTIFY_DCA",       "TG_NOTIFY_TIER",          "TG_NOTIFY_LIQ",
                              "TG_NOTIFY_ERROR",     "TG_NOTIFY_HOURLY_STATUS", "TG_NOTIFY_SAFE_MODE"};

// Maps a flag's name to the engine's own setting and returns a reference, so a test can assign
// through it. An unknown name throws, so a typing error in a test does not pass unnoticed.
bot::Atom<bool>& flag(const std::string& name) {
  auto& e = bot::E();
  if (name == "TG_NOTIFY_START") return e.TG_NOTIFY_START;
  if (name == "TG_NOTIFY_TRADE_OPEN") return e.TG_NOTIFY_TRADE_OPEN;
  if (name == "TG_NOTIFY_TRADE_CLOSE") return e.TG_NOTIFY_TRADE_CLOSE;
  if (name == "TG_NOTIFY_DCA") return e.TG_NOTIFY_DCA;
  if (name == "TG_NOTIFY_TIER") return e.TG_NOTIFY_TIER;
  if (name == "TG_NOTIFY_LIQ") return e.TG_NOTIFY_LIQ;
  if (name == "TG_NOTIFY_ERROR") return e.TG_NOTIFY_ERROR;
  if (name == "TG_NOTIFY_HOURLY_STATUS") return e.TG_NOTIFY_HOURLY_STATUS;
  if (name == "TG_NOTIFY_SAFE_MODE") return e.TG_NOTIFY_SAFE_MODE;
  throw std::invalid_argument(name);
}

// Gives each test an engine with credentials, a running fake server and a log capture. SetUp turns
// on the master switch but leaves the flags per message kind as the engine starts them.
class TelegramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& e = bot::E();
    e.TELEGRAM_BASE_URL = tg.base_url();
    e.TELEGRAM_ENABLED = true;
    e.TELEGRAM_TOKEN = std::string(kToken);
    e.TELEGRAM_CHAT_ID = std::string(kChat);
    e.ACTIVE_BROKER = std::string("mexc");
  }
  // The time-out is set outside the fixture's members and would carry over into the next test, so
  // it is cleared here even for tests that never set it.
  void TearDown() override { bot::testing::set_telegram_timeout(std::nullopt); }

  // No line of the log holds the token, plain or URL-encoded.
  void expect_token_nowhere() {
    // Looks for the two halves of the token on either side of the colon. Since the colon is what
    // URL encoding changes, to %3A, this finds the token in both forms.
    for (auto& l : logs.lines()) {
      EXPECT_EQ(l.find("AAH-secret_Token"), std::string::npos) << l;
      EXPECT_EQ(l.find("123456789"), std::string::npos) << l;
    }
  }

  support::EngineEnv env;
  support::LogCapture logs;
  fakes::FakeTelegram tg;
};

// ---- each message kind: its flag, its text, its values escaped ----

struct KindCase {
  const char* name;
  TgMessage msg;
  const char* flag;
  std::string text;
};

// A symbol that holds every character the HTML parse mode reserves.
const std::string kSym = "A&B<C>_USDT";
// The ampersand in the raw symbol becomes &amp; once only. Escaping the angle brackets before the
// ampersand would turn &lt; into &amp;lt; and break this value.
const std::string kSymHtml = "A&amp;B&lt;C&gt;_USDT";

std::vector<KindCase> kind_cases() {
  namespace tg = bot::tg;
  const std::string S = kSymHtml;
  // The expected texts also fix the number formats. Entry prices have six decimals but the
  // liquidation warning has four; PNL carries a sign and four decimals; 18.25 shows as 18.2
  // because an exact half rounds to the even digit. An unknown tier shows as T?. Error texts are
  // escaped like symbols, while the hourly status arrives with its own markup and must pass
  // unchanged.
  return {
      {"bot started (console)", tg::bot_started(tg::kConsoleTitle, "6.3.68"), "TG_NOTIFY_START",
       "🤖 <b>Halvo Demo started</b>\nBot v6.3.68 is active and scanning the market."},
      {"bot started (window)", tg::bot_started(tg::kWindowTitle, "6.3.68"), "TG_NOTIFY_START",
       "🤖 <b>Halvo by Brindeck started</b>\nBot v6.3.68 is active and scanning the market."},
      {"trade opened", tg::trade_opened(kSym, 0.04713, 1.0, 20, 127.34, 0.05), "TG_NOTIFY_TRADE_OPEN",
       "🚀 <b>Trade opened: " + S + "</b>\nEntry: $0.047130 | Margin: $1.00\nLeverage: 20x | Gain: +127.34% | "
       "Funding: +0.0500%"},
      {"trade opened by hand", tg::trade_opened_manual(kSym, 0.1234, 5.0, 20, 85.0, -0.01), "TG_NOTIFY_TRADE_OPEN",
       "🚀 <b>Trade opened (manual): " + S + "</b>\nEntry: $0.123400 | Margin: $5.00\nLeverage: 20x | Gain: +85.00% "
       "| Funding: -0.0100%"},
      {"trade closed", tg::trade_closed(kSym, 2, 10, 2.5, 36.0, 35.0, 2.74, 1.2), "TG_NOTIFY_TRADE_CLOSE",
       "✅ <b>Trade closed: " + S + "</b>\nTier: T2/10 | PNL: +2.5000 USDT\nPullback: 36.0% | Trail: 35%\n"
       "Unrealized: +2.7400 USDT | Margin: $1.20"},
      {"trade closed, tier unknown", tg::trade_closed(kSym, std::nullopt, 10, 2.5, 36.0, 35.0, 2.74, 1.2),
       "TG_NOTIFY_TRADE_CLOSE",
       "✅ <b>Trade closed: " + S + "</b>\nTier: T?/10 | PNL: +2.5000 USDT\nPullback: 36.0% | Trail: 35%\n"
       "Unrealized: +2.7400 USDT | Margin: $1.20"},
      {"trade closed by hand", tg::trade_closed_manual(kSym, 2.5), "TG_NOTIFY_TRADE_CLOSE",
       "✅ <b>Trade closed (manual): " + S + "</b>\nPNL: +2.5000 USDT"},
      {"DCA step", tg::dca_step(kSym, 1, 10, -0.5, 0.15, 0.1367, 1.2), "TG_NOTIFY_DCA",
       "📥 <b>DCA #1: " + S + "</b>\nDCA: 1/10 | Loss: -0.5000 USDT\nPrice: $0.150000 | New VWAP: $0.136700\n"
       "Totaal margin: $1.20"},
      {"tier reached", tg::tier_reached(kSym, 2, 10, 200.0, 45.0, 2.74, 2.58), "TG_NOTIFY_TIER",
       "🎯 <b>Tier T2 reached: " + S + "</b>\nTier: T2/10 | Activation: +200% profit on margin\nTrail: 45% — "
       "closes if profit falls back 45%\nUnrealized: +2.7400 USDT | Total PNL: +2.5800 USDT"},
      {"liquidation warning", tg::liquidation_warning(kSym, 8.5, 0.2, 0.217, -1.2), "TG_NOTIFY_LIQ",
       "🚨 <b>LIQUIDATION WARNING: " + S + "</b>\nDistance: 8.5% | Price: $0.2000 | Liq: $0.2170\nPNL: -1.2000 USDT"},
      {"monitor crashed", tg::monitor_crashed(kSym, "bad <json> & more"), "TG_NOTIFY_ERROR",
       "🔥 <b>Monitor thread gecrasht: " + S + "</b>\nError: bad &lt;json&gt; &amp; more\nWill restart "
       "automatically, but this indicates a real bug — please forward this message + the debug log."},
      {"monitor restarted", tg::monitor_restarted(kSym), "TG_NOTIFY_ERROR",
       "⚠️ <b>Monitor restarted: " + S + "</b>\nThe monitor thread was stopped and has been restarted "
       "automatically."},
      {"DCA stuck on size", tg::dca_stuck_size(kSym, 3, -4.25), "TG_NOTIFY_ERROR",
       "⚠️ <b>DCA vastgelopen: " + S + "</b>\nDCA #3 cannot be placed — contract size too large for the DCA "
       "margin. Loss continues without DCA protection.\nUnrealized: -4.2500 USDT | Actie vereist."},
      {"DCA refused", tg::dca_stuck_failed(kSym, 3, "Contract <not> activated", -4.25), "TG_NOTIFY_ERROR",
       "⚠️ <b>DCA vastgelopen: " + S + "</b>\nDCA #3 failed: Contract &lt;not&gt; activated\nWith 'Contract not "
       "activated' this may indicate an upcoming delisting — please check this manually.\nUnrealized: -4.2500 "
       "USDT | Actie vereist."},
      {"main loop error", tg::main_loop_error("x<y & z>0"), "TG_NOTIFY_ERROR",
       "🔥 <b>Bot error in main loop</b>\nx&lt;y &amp; z&gt;0"},
      {"safe mode on", tg::safe_mode_activated(18.25, 25.0), "TG_NOTIFY_SAFE_MODE",
       "🛟 <b>SAFE MODE ACTIVATED</b>\nFree margin 18.2% below 25%.\nNo new trades · DCA off · closing all "
       "break-even/profit positions."},
      {"safe mode off", tg::safe_mode_deactivated(41.5), "TG_NOTIFY_SAFE_MODE",
       "🟢 <b>SAFE MODE DEACTIVATED</b>\nFree margin healthy again (41.5%). Normal trading resumed."},
      {"safe mode close", tg::safe_mode_closed(kSym, false, 0.125), "TG_NOTIFY_SAFE_MODE",
       "🛟 <b>SAFE MODE LEVEL 1: " + S + " closed</b>\nPNL: +0.1250 USDT"},
      {"safe mode loss close", tg::safe_mode_closed(kSym, true, -0.75), "TG_NOTIFY_SAFE_MODE",
       "🛟 <b>SAFE MODE LEVEL 2 (loss): " + S + " closed</b>\nPNL: -0.7500 USDT"},
      {"hourly status", tg::hourly_status("🕐 <b>Status update — 02-02-2026 10:00</b>"), "TG_NOTIFY_HOURLY_STATUS",
       "🕐 <b>Status update — 02-02-2026 10:00</b>"},
  };
}

TEST_F(TelegramTest, EachKindIsSentWithItsTextOnlyWhileItsFlagIsOn) {
  for (const auto& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    // Compares the characters, since two equal string literals need not share an address.
    EXPECT_STREQ(c.msg.flag, c.flag);

    // Only this kind's flag on: the message arrives as the template with escaped values.
    for (auto* f : kFlags) flag(f) = std::string(f) == c.flag;
    // Forgets the requests of the previous step, so the counts below belong to this message alone.
    tg.clear();
    bot::notify(c.msg);
    auto texts = tg.texts();
    ASSERT_EQ(texts.size(), 1u);
    // Comparing the entire text also catches a value that was escaped twice or a label that was
    // left out.
    EXPECT_EQ(texts[0], kPrefix + c.text);
    EXPECT_EQ(texts[0].find(kSym), std::string::npos);  // never raw

    // Every flag on but this one: nothing goes out.
    for (auto* f : kFlags) flag(f) = std::string(f) != c.flag;
    tg.clear();
    bot::notify(c.msg);
    // Together with the step above, this shows that the kind listens to its own flag and to no
    // other: it is sent with only that flag on, and held back with only that flag off.
    EXPECT_EQ(tg.count(), 0u);
  }
  // A message held back by its flag is normal operation and leaves no trace in the log.
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TelegramTest, UnknownFlagNameReadsAsOff) {
  // SetUp does not touch this flag, so the line also shows that it is on in a fresh engine.
  EXPECT_TRUE(bot::_tg("TG_NOTIFY_DCA"));
  EXPECT_FALSE(bot::_tg("TG_NOTIFY_NOPE"));
  EXPECT_FALSE(bot::_tg(""));
  // The kind's flag is looked up by name at the time of sending, so a misspelt name means silence,
  // not a message that cannot be switched off.
  bot::notify(TgMessage{"TG_NOTIFY_NOPE", "x"});
  EXPECT_EQ(tg.count(), 0u);
}

TEST(TelegramTexts, ErrorTextsAreCutByCharactersBeforeEscaping) {
  std::string long_error;
  for (int i = 0; i < 400; ++i) long_error += "é";  // two bytes each
  auto crashed = bot::tg::monitor_crashed("X_USDT", long_error);
  std::string cut;
  // The limit is 300 characters, which is 600 bytes here. A cut at 300 bytes would leave only 150
  // of them, and an odd byte limit would split one in half.
  for (int i = 0; i < 300; ++i) cut += "é";
  EXPECT_NE(crashed.text.find("\nError: " + cut + "\nWill restart"), std::string::npos);

  // The cut counts the raw text; the escape comes after and may make it longer.
  std::string lt(250, '<');
  auto loop = bot::tg::main_loop_error(lt);
  std::string expected;
  // The main loop's limit is 200 raw characters, which become 800 after escaping. Escaping first
  // and cutting at 200 would leave only 50 signs, and with other input could end in the middle of
  // an entity.
  for (int i = 0; i < 200; ++i) expected += "&lt;";
  EXPECT_EQ(loop.text, "🔥 <b>Bot error in main loop</b>\n" + expected);
}

// ---- the request ----

TEST_F(TelegramTest, RequestIsOneFormPostToTheTokensPath) {
  bot::send_telegram("hello <b>you</b> & me");
  auto reqs = tg.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  // The token is part of the path, which is why any error text that quotes the request can contain
  // it.
  EXPECT_EQ(r.path, std::string("/bot") + kToken + "/sendMessage");
  EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
  // The whole list is compared, so an extra field or a different order fails as well.
  EXPECT_EQ(r.field_names(), (std::vector<std::string>{"chat_id", "text", "parse_mode"}));
  EXPECT_EQ(r.field("chat_id"), kChat);
  EXPECT_EQ(r.field("parse_mode"), "HTML");
  // The caller's own markup goes out as given.
  EXPECT_EQ(r.field("text"), std::string(kPrefix) + "hello <b>you</b> & me");
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TelegramTest, LabelNamesTheActiveExchange) {
  // A lower-case name is written in capitals, but "Kraken" keeps its own spelling. For "a<b" the
  // capitals come before the escaping; the other way round the label would hold "&LT;" instead of
  // "&lt;".
  const std::pair<const char*, const char*> cases[] = {
      {"mexc", "MEXC"}, {"okx", "OKX"}, {"Kraken", "Kraken"}, {"bybit", "BYBIT"}, {"", "?"}, {"a<b", "A&lt;B"},
  };
  for (auto& [broker, label] : cases) {
    SCOPED_TRACE(broker);
    bot::E().ACTIVE_BROKER = std::string(broker);
    tg.clear();
    bot::send_telegram("x");
    auto texts = tg.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string("🏦 <b>") + label + "</b>\nx");
  }
}

TEST_F(TelegramTest, SwitchedOffOrWithoutCredentialsNothingHappens) {
  struct Case {
    const char* name;
    bool enabled;
    const char* token;
    const char* chat;
  } cases[] = {
      {"master switch off", false, kToken, kChat},
      {"no token", true, "", kChat},
      {"no chat id", true, kToken, ""},
  };
  // Both ways in are tried for each case, the direct send and the one behind a flag. A bot without
  // Telegram settings is a normal setup, so it gives no warning either.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bot::E().TELEGRAM_ENABLED = c.enabled;
    bot::E().TELEGRAM_TOKEN = std::string(c.token);
    bot::E().TELEGRAM_CHAT_ID = std::string(c.chat);
    bot::send_telegram("x");
    bot::notify(bot::tg::monitor_restarted("X_USDT"));
  }
  EXPECT_EQ(tg.count(), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(TelegramHost, EnvironmentOverridesTheBotApiHost) {
  ::unsetenv("HALVO_TELEGRAM_BASE_URL");
  {
    // The variable is cleared before this engine is made, so a value in the environment of the
    // test run cannot change the default.
    support::EngineEnv env;
    EXPECT_EQ(bot::E().TELEGRAM_BASE_URL.get(), "https://api.telegram.org");
  }
  ::setenv("HALVO_TELEGRAM_BASE_URL", "http://127.0.0.1:9/", 1);
  {
    // A second environment is needed because the setting is read when the engine is set up. The
    // slash at the end is removed, so that appending the "/bot..." path does not give a double
    // slash.
    support::EngineEnv env;
    EXPECT_EQ(bot::E().TELEGRAM_BASE_URL.get(), "http://127.0.0.1:9");
  }
  ::unsetenv("HALVO_TELEGRAM_BASE_URL");
}

// ---- failures: one warning, no retry, never the token ----

TEST_F(TelegramTest, RefusedAnswerGivesOneWarningWithoutTheToken) {
  struct Case {
    TgAnswer answer;
    const char* expected;  // the whole warning, or its start for the page
  } cases[] = {
      {TgAnswer::cant_parse,
       "Telegram error: HTTP 400: Bad Request: can't parse entities: Unsupported start tag \"br\" at byte offset 40"},
      {TgAnswer::chat_not_found, "Telegram error: HTTP 400: Bad Request: chat not found"},
      {TgAnswer::unauthorized, "Telegram error: HTTP 401: Unauthorized"},
      {TgAnswer::bot_blocked, "Telegram error: HTTP 403: Forbidden: bot was blocked by the user"},
      {TgAnswer::too_many_requests, "Telegram error: HTTP 429: Too Many Requests: retry after 7"},
      // A proxy page that quotes the request line: the token is cut out of it.
      {TgAnswer::error_page, "Telegram error: HTTP 502: <html>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // A capture of its own for each case lets the test demand exactly one line, without the
    // warnings of earlier cases.
    support::LogCapture one;
    tg.clear();
    tg.answer_next(1, c.answer);
    bot::send_telegram("x");
    EXPECT_EQ(tg.count(), 1u);  // no retry
    auto lines = one.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Compares only the start, because the error page's warning goes on after the quoted text.
    EXPECT_EQ(lines[0].rfind(std::string("WARNING|") + c.expected, 0), 0u) << lines[0];
    // This wording belongs to certificate failures. An HTTP answer means the connection itself
    // worked.
    EXPECT_EQ(lines[0].find("SSL connection blocked"), std::string::npos);
    if (c.answer == TgAnswer::error_page) {
      // The page's text is kept for diagnosis with only the token replaced, so the rest of the
      // quoted path is still readable.
      EXPECT_NE(lines[0].find("POST /bot***/sendMessage"), std::string::npos);
    }
    for (auto& l : lines) EXPECT_EQ(l.find("AAH-secret_Token"), std::string::npos) << l;
  }
  // The next message is sent as usual.
  tg.clear();
  // No refusal leaves a lasting effect. Even the 429 with its "retry after 7" does not hold back
  // later messages.
  bot::send_telegram("after");
  EXPECT_EQ(tg.texts(), std::vector<std::string>{std::string(kPrefix) + "after"});
}

TEST_F(TelegramTest, SilentServerTimesOutOnce) {
  // Room for a slow connect on a loaded machine; the hold is far longer than the time-out.
  bot::testing::set_telegram_timeout(1000ms);
  // The three times must stay in this order: the 1 second time-out, the 5 second bound below and
  // the 8 second hold. Only then does a return within the bound prove that the time-out ended the
  // wait and not the server's answer.
  tg.set_hold_time(8000ms);
  tg.answer_next(1, TgAnswer::hold);
  auto t0 = std::chrono::steady_clock::now();
  bot::send_telegram("x");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 5000ms);
  // Several tries of one second would fit within the bound above, so the count is what shows that
  // there was no second one.
  EXPECT_EQ(tg.count(), 1u);
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].rfind("WARNING|Telegram error: ", 0), 0u) << logs.lines()[0];
  EXPECT_TRUE(logs.contains("timed out"));
  expect_token_nowhere();
}

TEST_F(TelegramTest, ClosedPortGivesThePlainWarning) {
  std::string dead;
  {
    // The server is started only to obtain a port and is gone at the end of the block, so the URL
    // points to a port where nothing listens any more.
    fakes::FakeTelegram gone;
    dead = gone.base_url();
  }
  bot::E().TELEGRAM_BASE_URL = dead;
  bot::send_telegram("x");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].rfind("WARNING|Telegram error: ", 0), 0u);
  // A refused connection must not be blamed on a certificate, as that would send the user to the
  // wrong cause.
  EXPECT_FALSE(logs.contains("SSL connection blocked"));
  expect_token_nowhere();
}

TEST_F(TelegramTest, UntrustedCertificateGivesTheSslWording) {
  // A second server, with a self-signed certificate, next to the fixture's plain one. The engine
  // is pointed at it for this test only.
  fakes::FakeTelegram tls(fakes::FakeTelegram::Tls::self_signed);
  bot::E().TELEGRAM_BASE_URL = tls.base_url();
  // A handshake under a thread checker on a busy machine can outlast the usual five seconds.
  bot::testing::set_telegram_timeout(30000ms);
  bot::send_telegram("x");
  EXPECT_EQ(tls.count(), 0u);  // refused before any request went out
  ASSERT_EQ(logs.lines().size(), 1u);
  // What follows the dash is the error text of the TLS layer, so only the fixed beginning is
  // compared.
  EXPECT_EQ(logs.lines()[0].rfind("WARNING|Telegram error: SSL connection blocked by antivirus/network security "
                                  "(not a Halvo bug) — ",
                                  0),
            0u)
      << logs.lines()[0];
  expect_token_nowhere();
}

TEST(TelegramRedact, SecretIsCutInPlainAndEncodedForm) {
  // The colon of the token becomes %3A in an encoded URL, so a search for the plain form alone
  // would miss the second one. The word "bot" is not part of the secret and stays.
  EXPECT_EQ(bot::redact_secret("POST /bot1:AB/x and /bot1%3AAB/x", "1:AB"), "POST /bot***/x and /bot***/x");
  EXPECT_EQ(bot::redact_secret("nothing here", ""), "nothing here");
}

// ---- long messages ----

TEST_F(TelegramTest, LongMessageGoesOutInPartsSplitOnLines) {
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) {
    std::string l = "<b>line " + std::to_string(i) + "</b> ";
    for (int k = 0; k < 250; ++k) l += (i % 2) ? "📊" : "a&amp;";  // emoji take two units each
    lines.push_back(l);
  }
  std::string message;
  for (auto& l : lines) message += (message.empty() ? "" : "\n") + l;
  // Guards the test itself: should the limit ever be raised above this message, the test stops
  // here instead of passing without a split.
  ASSERT_GT(utf16_units(message), bot::kTelegramTextLimit);

  bot::send_telegram(message);
  auto texts = tg.texts();
  ASSERT_GE(texts.size(), 2u) << ::testing::PrintToString(logs.lines());
  std::string rejoined;
  for (auto& t : texts) {
    // Measured with the label included, so the splitter has to leave room for it in each part.
    EXPECT_LE(utf16_units(t), bot::kTelegramTextLimit);
    ASSERT_EQ(t.rfind(kPrefix, 0), 0u);
    // The newline at a split is dropped from the parts, so joining them with one newline each must
    // give the original message again.
    rejoined += (rejoined.empty() ? "" : "\n") + t.substr(std::string(kPrefix).size());
  }
  EXPECT_EQ(rejoined, message);  // whole lines only: nothing lost, nothing cut
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TelegramTest, FailedPartDropsTheRest) {
  // Two of these lines together do not fit in one message, so each one would become a part of its
  // own.
  std::string message = std::string(3000, 'a') + "\n" + std::string(3000, 'b') + "\n" + std::string(3000, 'c');
  tg.answer_next(1, TgAnswer::chat_not_found);
  bot::send_telegram(message);
  auto texts = tg.texts();
  // The fake server records refused requests as well, so the one text here is the failed first
  // part.
  ASSERT_EQ(texts.size(), 1u);  // the parts after the refused one are dropped
  EXPECT_EQ(texts[0], kPrefix + std::string(3000, 'a'));
  // The dropped parts get no warning of their own; the log shows only the refusal.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"WARNING|Telegram error: HTTP 400: Bad Request: chat not found"});
}

TEST(TelegramSplit, ShortTextStaysWhole) {
  // The limit is inclusive: a text of exactly three units stays whole. In the next case "aaa\nbbb"
  // is exactly seven with its newline, so the third line starts a new part.
  EXPECT_EQ(bot::split_message("a\nb", 3), std::vector<std::string>{"a\nb"});
  EXPECT_EQ(bot::split_message("aaa\nbbb\nccc", 7), (std::vector<std::string>{"aaa\nbbb", "ccc"}));
}

TEST(TelegramSplit, OverlongLineIsCutBetweenEntitiesAndKeepsTagsBalanced) {
  // The line is 3 + 40 x 6 + 4 = 247 units against a limit of 40. Each part spends 7 of those on
  // its own opening and closing tag, which leaves 33 for text and makes at least eight parts.
  std::string line = "<b>";
  for (int i = 0; i < 40; ++i) line += "x&amp;";
  line += "</b>";
  auto parts = bot::split_message(line, 40);
  ASSERT_GE(parts.size(), 2u);
  std::string text_only;
  for (auto& p : parts) {
    // The limit covers the tags that the splitter adds, not just the text between them.
    EXPECT_LE(utf16_units(p), 40u) << p;
    EXPECT_EQ(p.rfind("<b>", 0), 0u) << p;  // reopened
    EXPECT_EQ(p.substr(p.size() - 4), "</b>") << p;
    for (size_t i = p.find('&'); i != std::string::npos; i = p.find('&', i + 1))
      EXPECT_EQ(p.compare(i, 5, "&amp;"), 0) << p;  // never a broken entity
    // Drops the three characters of the opening tag and the four of the closing one, leaving the
    // bare text of the part.
    text_only += p.substr(3, p.size() - 7);
  }
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "x&amp;";
  // Once the repeated tags are gone, the pieces must add up to the original text, without loss or
  // repetition at the cuts.
  EXPECT_EQ(text_only, expected);
}

TEST_F(TelegramTest, SendsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread gets its own copy of i, as the loop variable goes on changing while the threads
  // start.
  for (int i = 0; i < 8; ++i) threads.emplace_back([i] { bot::send_telegram("msg " + std::to_string(i)); });
  for (auto& t : threads) t.join();
  // The order of arrival is not fixed, so only the number is checked. The empty log shows that
  // none of the sends failed.
  EXPECT_EQ(tg.texts().size(), 8u);
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
