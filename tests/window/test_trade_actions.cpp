// The user's trade actions and the position thread. The scripts' roads are driven through a
// recording stand-in for the window with scripted engine operations; the whole actions run in
// the window against the loopback exchange and the real paper account, monitors and worker.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/engine_worker.h"
#include "app/trade_actions.h"
#include "appcore/constants.h"
#include "appcore/pnl_history.h"
#include "appcore/trade_proposal.h"
#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/state_manager.h"
#include "bot/exchange/blacklist.h"
#include "bot/exchange/market.h"
#include "bot/paper/balance.h"
#include "bot/paper/orders.h"
#include "bot/paper/positions.h"
#include "bot/trading/dca.h"
#include "bot/trading/monitor.h"
#include "bot/trading/opening.h"
#include "bot/core/log.h"
#include "common/data_file.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/threads.h"
#include "fakes/fake_exchange.h"
#include "bot/paper/account_store.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_env.h"
#include "window_support.h"
#include "worker/bot_worker.h"

namespace window_test {
namespace {

using common::json;
namespace fs = std::filesystem;

// ---- the scripts' roads, with a recording window -----------------------------------------

// Answers every question with `yes`; records every step in order as "ask:<title>",
// "box:<title>|<text>", "log:<line>" and "window".
class RecordingUi : public app::ActionUi {
 public:
  // The answer is read at the moment of each question. A test that sets it on a fresh recorder
  // therefore decides the whole run that follows.
  bool yes = true;
  // One list for questions, boxes, log lines and window jumps, so a comparison with the full list
  // checks their order too, not just their presence.
  std::vector<std::string> steps;
  std::vector<std::string> questions;  // their texts

  // A question whose default button is No gets the suffix " (no)", so a test on the exact steps
  // also notices a changed default. The text goes to the separate list, which keeps the steps
  // short.
  bool ask_yes(const std::string& title, const std::string& text, bool default_no) override {
    steps.push_back("ask:" + title + (default_no ? " (no)" : ""));
    questions.push_back(text);
    return yes;
  }
  // The prefix tells the two kinds apart: "warn:" for a warning, "box:" for a plain notice. A
  // refusal shown as a plain notice would therefore fail the step checks.
  void inform(bool warning, const std::string& title, const std::string& text) override {
    steps.push_back(std::string(warning ? "warn:" : "box:") + title + "|" + text);
  }
  void log_view(const std::string& line) override { steps.push_back("log:" + line); }
  // Runs the function at once on the calling thread, so whatever it reports lands in the list
  // right after "window". The scripts can then be tested without an event loop.
  void on_window(std::function<void()> fn) override {
    steps.push_back("window");
    fn();
  }
  // Matches from the first character only, because rfind with position 0 cannot find the prefix
  // further on. Tests can leave off a varying tail: "box:" finds a notice of whatever title.
  bool has(const std::string& prefix) const {
    return std::any_of(steps.begin(), steps.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }
};

// Fixture for the script functions called directly, with no window. The operations are lambdas
// that record what they get and answer from the members below. A test steers a run by changing
// those members or by replacing one operation.
class ScriptRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    i18n::use_folders(i18n::lang_dir(), i18n::flag_dir());
    i18n::set_language("en");
    // The lambdas capture the fixture, not its values, so a change to open, order_reply, store or
    // book_ok after set-up counts from the next call.
    ops.positions = [this] { return open; };
    ops.order = [this](const std::string& s, double vol, int side) {
      // An order is kept as symbol:volume:side with the volume in number form, so 42 contracts
      // read "42.0". The expectations below have side 3 for a forced open and side 2 for a close.
      orders.push_back(s + ":" + common::num_text(vol) + ":" + std::to_string(side));
      return order_reply;
    };
    ops.balance = [] { return 1000.0; };
    // Whole contracts of 10 coins, rounded down. For 20 USDT at 0.04713 one contract costs 0.4713,
    // 20 / 0.4713 is 42.4, so the result is 42.
    ops.contracts = [](const std::string&, double usdt, double price) { return std::floor(usdt / (price * 10)); };
    ops.contract_size = [](const std::string&) { return 10.0; };
    ops.notify = [this](const bot::TgMessage& m) { sent.push_back(m.text); };
    ops.worker_store = [this] { return store; };
    ops.fresh_store = [this] { return store; };
    // No monitor ever counts as running here, so a start is simply noted by symbol and no thread
    // comes up.
    ops.monitors.alive = [](const std::string&) { return false; };
    ops.monitors.start = [this](const std::string& s, std::shared_ptr<bot::StateManager>) {
      started.push_back(s);
      return true;
    };
    ops.log = [this](const std::string& m, const std::string&) { engine_log.push_back(m); };
    // Keeps the PNL with a sign and four decimals. The return value tells the script whether the
    // booking was taken; false plays the order id that is already in the books.
    ops.book = [this](const std::string& id, const std::string& s, double pnl, const std::string&) {
      booked.push_back(id + ":" + s + ":" + common::signed_fixed(pnl, 4));
      return book_ok;
    };
    // Without a wait between the checks after an order, the road that checks three times ends at
    // once.
    ops.verify_wait = 0.0;
    // Both hooks raise the same counter, so a test sees how often an action asked for a refresh,
    // whichever action it was.
    hooks.after_close = [this] { ++refreshes; };
    hooks.after_close_all = [this] { ++refreshes; };
  }
  static QString tq(const char* key, const i18n::Values& v = {}) { return QString::fromStdString(i18n::t(key, v)); }
  static std::string t(const char* key, const i18n::Values& v = {}) { return i18n::t(key, v); }

  // Must stay above store: members are built in the order of declaration and destroyed in reverse,
  // so the state manager is made inside this environment and is gone before it ends.
  support::EngineEnv env;
  RecordingUi ui;
  app::TradeOps ops;
  app::ActionHooks hooks;
  // The two figures add up to the PNL of the close texts below: 0.5 unrealised and -0.25 realised
  // give +0.2500.
  std::vector<json> open = {json{{"symbol", "NEBU_USDT"}, {"holdVol", 42}, {"unRealizedPnl", 0.5}, {"realised", -0.25}}};
  json order_reply = json{{"success", true}, {"demo", true}, {"data", "DEMO-NEBU_USDT-42"}};
  // Serves as the worker's store and as the fresh one, unless a test replaces one of the two
  // operations.
  std::shared_ptr<bot::StateManager> store = std::make_shared<bot::StateManager>();
  std::vector<std::string> orders, sent, engine_log, booked, started;
  bool book_ok = true;
  int refreshes = 0;
};

// Runs the manual close once for each way it can end, and checks the steps, the trade record, the
// monitor and the message sent. The cases differ in the answer, the order reply and what the
// position reads return.
TEST_F(ScriptRoads, ManualCloseEndsOnEachOfItsRoads) {
  const std::string sym = "NEBU_USDT";
  const json still_there = open[0];
  struct Case {
    const char* name;
    bool answer;
    bool listed;        // among the open positions before the order
    json reply;         // order result
    bool stays_open;    // still listed at every check
    // Compared by their start with has(), so they show that a step came or stayed away, but not in
    // which order.
    std::vector<std::string> expect_prefixes;
    std::vector<std::string> absent_prefixes;
    int orders;
  };
  const json ok = {{"success", true}, {"demo", true}, {"data", "DEMO-NEBU_USDT-42"}};
  // In the last case the position is gone at the first check, so no verification line may appear.
  // In the case before it the position stays listed, and the count has to run up to 3/3.
  const std::vector<Case> cases = {
      {"declined", false, true, ok, false, {"ask:" + t("cp.title")}, {"box:", "log:"}, 0},
      {"already closed", true, false, ok, false, {"box:" + t("main.already_closed_title")}, {"log:"}, 0},
      {"order refused", true, true, json{{"success", false}, {"message", "geen koers"}}, false,
       {"log:[NEBU_USDT] Close failed: geen koers", "warn:" + t("common.error") + "|" + t("main.close_failed", {{"m", "geen koers"}})},
       {"box:"}, 1},
      {"still open", true, true, ok, true,
       {"log:[NEBU_USDT] ⏳ Verification 1/3", "log:[NEBU_USDT] ⏳ Verification 3/3",
        "log:[NEBU_USDT] ⚠️  Close appeared accepted (order DEMO-NEBU_USDT-42)", "warn:" + t("cp.notconf_title")},
       {"box:", "log:[NEBU_USDT] ✅"}, 1},
      {"closed", true, true, ok, false,
       {"log:[NEBU_USDT] ✅ Manually closed (confirmed on MEXC) | Order ID: DEMO-NEBU_USDT-42 | PNL: +0.2500 USDT",
        "window", "box:" + t("main.closed_title") + "|" + t("main.closed_msg", {{"s", sym}, {"pnl", "+0.2500"}})},
       {"log:[NEBU_USDT] ⏳", "warn:"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder drops the steps of the previous case; otherwise its lines would satisfy or
    // break the prefix checks of this one.
    ui = RecordingUi{};
    ui.yes = c.answer;
    orders.clear();
    started.clear();
    sent.clear();
    // Put back for every case, so that an empty result afterwards can only come from this run's
    // own removal.
    store->upsert_trade(sym, json{{"total_margin", 1.0}});
    int reads = 0;
    // The first read is the script's look before the order, and later reads are its checks after
    // it. The lambda refers to the loop's own variables, so it has to be set again in each round.
    ops.positions = [&]() -> std::vector<json> {
      ++reads;
      if (reads == 1) return c.listed ? std::vector<json>{still_there} : std::vector<json>{};
      return c.stays_open ? std::vector<json>{still_there} : std::vector<json>{};
    };
    order_reply = c.reply;
    app::manual_close_script(sym, 42, ui, ops, hooks, {});
    // The first two roads end before an order goes out; the other three send exactly one, also
    // when the close is never confirmed.
    EXPECT_EQ(static_cast<int>(orders.size()), c.orders);
    for (const auto& p : c.expect_prefixes) EXPECT_TRUE(ui.has(p)) << p;
    for (const auto& p : c.absent_prefixes) EXPECT_FALSE(ui.has(p)) << p;
    const bool closed = std::string(c.name) == "closed";
    // The record leaves only with a confirmed close; otherwise the monitor is started again.
    EXPECT_EQ(store->get_trade(sym).empty(), closed);
    // Only these two roads sent an order without ending in a confirmed close, so the trade must be
    // watched again. A declined question or a position already gone starts no monitor.
    const bool resumed = std::string(c.name) == "order refused" || std::string(c.name) == "still open";
    EXPECT_EQ(started.size(), resumed ? 1u : 0u);
    EXPECT_EQ(sent.size(), closed ? 1u : 0u);
  }
  EXPECT_TRUE(booked.empty());  // the paper account books its own closes
}

// Covers a close whose reply lacks the "demo" mark: the script then books it itself under the
// order id. The numeric id 1234 becomes the text "1234" in the booking.
TEST_F(ScriptRoads, ManualCloseOfAnOrderThePaperAccountDidNotBookIsBookedOnce) {
  order_reply = json{{"success", true}, {"data", 1234}};  // no "demo": nobody booked it yet
  int reads = 0;
  ops.positions = [&]() -> std::vector<json> { return ++reads == 1 ? open : std::vector<json>{}; };
  app::manual_close_script("NEBU_USDT", 42, ui, ops, hooks, {});
  EXPECT_EQ(booked, (std::vector<std::string>{"1234:NEBU_USDT:+0.2500"}));
  EXPECT_TRUE(ui.has("box:" + t("main.closed_title")));

  // The same order id a second time: the double booking is refused and nothing is reported.
  ui = RecordingUi{};
  // Counting starts again, so the first read lists the position once more. Without this the script
  // would find nothing open and end on the already closed road, before any booking.
  reads = 0;
  // From here the booking is refused. The script must then log the double order and stop, with no
  // closing box and no message sent.
  book_ok = false;
  sent.clear();
  app::manual_close_script("NEBU_USDT", 42, ui, ops, hooks, {});
  EXPECT_TRUE(ui.has("log:[NEBU_USDT] ⚠️  Order 1234 was al geboekt — dubbele boeking voorkomen."));
  EXPECT_FALSE(ui.has("box:"));
  EXPECT_TRUE(sent.empty());
}

// A reply without "data" has no order id, so both the line in the log view and the line in the
// engine's log carry MANUAL in its place.
TEST_F(ScriptRoads, ManualCloseWithoutOrderIdUsesManual) {
  order_reply = json{{"success", true}, {"demo", true}};
  int reads = 0;
  ops.positions = [&]() -> std::vector<json> { return ++reads == 1 ? open : std::vector<json>{}; };
  app::manual_close_script("NEBU_USDT", 42, ui, ops, hooks, {});
  EXPECT_TRUE(ui.has("log:[NEBU_USDT] ✅ Manually closed (confirmed on MEXC) | Order ID: MANUAL |"));
  // The engine's log gets its own wording, apart from the line for the view. It is the last line
  // the script writes there.
  EXPECT_EQ(engine_log.back(), "[NEBU_USDT] 🖐️ HANDMATIG GESLOTEN door gebruiker | PNL: +0.2500 | Order: MANUAL");
}

// Follows a forced open from the sizing to the record and the monitor. The figures in the question
// must be those of the whole contracts ordered, not those of the plan.
TEST_F(ScriptRoads, ForcedOpenSizesAsksOrdersAndRegisters) {
  bot::E().MARGIN_PCT = 0.001;
  bot::E().LEVERAGE = 20;
  bot::E().MAX_DCA = 7;
  bot::E().USE_ADVANCED_DCA = true;
  // Two levels against a MAX_DCA of 7, so the check on max_dca below can tell which of the two
  // ends up in the record.
  bot::E().DCA_LEVELS = std::vector<bot::DcaLevel>{{5.0, 100.0}, {10.0, 100.0}};
  order_reply = json{{"success", true}, {"demo", true}, {"data", "DEMO-NEBU_USDT-42"}};
  app::forced_open_script("NEBU_USDT", 85.0, 0.04713, 0.0, ui, ops);
  // 1000 x 0.001 = 1.00 margin planned, 20.00 notional: 42 whole contracts of 10 coins at
  // 0.04713 make 19.79, on a margin of 0.99. The question says what is booked.
  EXPECT_EQ(orders, (std::vector<std::string>{"NEBU_USDT:42.0:3"}));
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0], t("main.force_trade_msg", {{"s", "NEBU_USDT"},
                                                        {"g", "85.00"},
                                                        {"p", "0.047130"},
                                                        {"f", "+0.0000"},
                                                        {"m", "0.99"},
                                                        {"pos", "19.79"},
                                                        {"lev", 20LL},
                                                        {"c", "42"}}));
  // Stops here when steps are missing, since the lines below index the list directly.
  ASSERT_GE(ui.steps.size(), 5u);
  EXPECT_EQ(ui.steps[0], "ask:" + t("main.force_trade_title"));
  EXPECT_EQ(ui.steps[1], "log:[NEBU_USDT] FORCED TRADE | 42 contracts | Margin: $0.99");
  EXPECT_EQ(ui.steps[2], "log:[NEBU_USDT] Force placed | ID: DEMO-NEBU_USDT-42");
  // The trade is registered and its monitor started before the box appears, so a box left open
  // does not hold up the watching.
  EXPECT_EQ(ui.steps[3], "log:[NEBU_USDT] 📊 Monitor started for forced trade");
  EXPECT_EQ(ui.steps[4], "box:" + t("main.placed_title") + "|" + t("main.placed_msg", {{"s", "NEBU_USDT"}}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("Gain: +85.00% | Funding: +0.0000%"), std::string::npos) << sent[0];
  const json rec = store->get_trade("NEBU_USDT");
  EXPECT_EQ(rec.value("max_dca", 0), 7);  // always MAX_DCA, whatever the levels
  EXPECT_EQ(rec.value("vwap_entry", 0.0), 0.04713);
  // The margin belongs to the 42 contracts: 42 x 10 x 0.04713 is 19.7946, divided by the leverage
  // of 20 that is 0.98973, kept as 0.9897. The question shows the same figure as 0.99.
  EXPECT_EQ(rec.value("initial_margin", 0.0), 0.9897);
  EXPECT_EQ(rec.value("order_id", std::string()), "DEMO-NEBU_USDT-42");
  EXPECT_EQ(rec.size(), 16u);  // fifteen keys and updated_at
  EXPECT_EQ(started, (std::vector<std::string>{"NEBU_USDT"}));
}

// Covers the roads of a forced open that end without a watched trade. The steps are compared as
// full lists, so an extra question, box or log line fails as well.
TEST_F(ScriptRoads, ForcedOpenEndsEarlyOnEachOfItsRoads) {
  struct Case {
    const char* name;
    double contracts;
    bool answer;
    json reply;
    bool worker;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"no size", 0, true, json(), true,
       {"warn:" + t("common.error") + "|" + t("main.vol_calc_failed", {{"s", "NEBU_USDT"}})}},
      {"declined", 42, false, json(), true, {"ask:" + t("main.force_trade_title")}},
      {"refused", 42, true, json{{"success", false}, {"message", "geen koers"}}, true,
       {"ask:" + t("main.force_trade_title"), "log:[NEBU_USDT] FORCED TRADE | 42 contracts | Margin: $0.99",
        "log:[NEBU_USDT] Force failed: geen koers",
        "warn:" + t("common.error") + "|" + t("main.trade_failed", {{"m", "geen koers"}})}},
      {"no worker store", 42, true, json{{"success", true}, {"demo", true}, {"data", "X"}}, false,
       {"ask:" + t("main.force_trade_title"), "log:[NEBU_USDT] FORCED TRADE | 42 contracts | Margin: $0.99",
        "log:[NEBU_USDT] Force placed | ID: X",
        "log:[NEBU_USDT] ⚠️  state_manager not available — trade NOT registered, restart the bot to start "
        "monitoring after all",
        "box:" + t("main.placed_title") + "|" + t("main.placed_msg", {{"s", "NEBU_USDT"}})}},
  };
  bot::E().MARGIN_PCT = 0.001;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui = RecordingUi{};
    ui.yes = c.answer;
    orders.clear();
    started.clear();
    order_reply = c.reply;
    const double n = c.contracts;
    // The size comes straight from the case; 0 stands for an amount too small for one contract,
    // which must end in a warning before the question.
    ops.contracts = [n](const std::string&, double, double) { return n; };
    // A null store plays a window whose worker does not run. The order still goes out and the
    // placed box still comes, but nothing is registered or watched.
    ops.worker_store = [&]() { return c.worker ? store : nullptr; };
    app::forced_open_script("NEBU_USDT", 85.0, 0.04713, 0.0, ui, ops);
    EXPECT_EQ(ui.steps, c.steps);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(store->get_trades().empty());
  }
}

// Mixes the forms a volume can have: a whole number, a text, none at all and a decimal. One
// refused order in the middle must not stop the closes after it.
TEST_F(ScriptRoads, CloseAllCountsEachCloseAndListsEveryPosition) {
  open = {json{{"symbol", "A_USDT"}, {"holdVol", 3}},
          json{{"symbol", "B_USDT"}, {"holdVol", "2.5"}},
          json{{"symbol", "C_USDT"}},  // no volume: listed, never ordered
          json{{"symbol", "D_USDT"}, {"holdVol", 1.0}}};
  // C_USDT gets no record, because it is never ordered and so has no record or monitor to settle.
  for (const char* s : {"A_USDT", "B_USDT", "D_USDT"}) store->upsert_trade(s, json{{"total_margin", 1.0}});
  // Only B_USDT is refused, so its record must survive between two closes that succeed.
  ops.order = [this](const std::string& s, double vol, int side) {
    orders.push_back(s + ":" + common::num_text(vol) + ":" + std::to_string(side));
    return s == "B_USDT" ? json{{"success", false}, {"message", "geen koers"}} : json{{"success", true}};
  };
  app::close_all_script(ui, ops, hooks, {});
  EXPECT_EQ(orders, (std::vector<std::string>{"A_USDT:3.0:2", "B_USDT:2.5:2", "D_USDT:1.0:2"}));
  // The question shows each volume as it came in, so 3 stays "3" and a missing one reads "null",
  // while the orders carry numbers: "3.0", "2.5" and "1.0".
  const std::string syms = "  • A_USDT | Vol: 3\n  • B_USDT | Vol: 2.5\n  • C_USDT | Vol: null\n  • D_USDT | Vol: 1.0";
  // The exact order matters here: one question for all, then a line for each order, then the
  // result. The result counts 2 closed and 1 failed; C_USDT is in neither count, as no order was
  // sent for it.
  EXPECT_EQ(ui.steps, (std::vector<std::string>{
                          "ask:🚨 FORCE CLOSE ALL (no)",
                          "log:🚨 [A_USDT] Force closed",
                          "log:❌ [B_USDT] Failed: geen koers",
                          "log:🚨 [D_USDT] Force closed",
                          "window",
                          "box:" + t("main.force_close_title") + "|" +
                              t("main.force_close_result", {{"c", 2LL}, {"f", 1LL}}),
                      }));
  EXPECT_TRUE(store->get_trade("A_USDT").empty());
  EXPECT_FALSE(store->get_trade("B_USDT").empty());  // a refused close keeps its record and its monitor
  EXPECT_EQ(started, (std::vector<std::string>{"B_USDT"}));
  // One refresh for the whole action, not one for each position.
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(ui.questions, (std::vector<std::string>{t("fc.confirm", {{"n", 4LL}, {"syms", syms}})}));
}

// Both roads end with a single box and no question: a plain notice when nothing is open, a warning
// when the read throws. The exception's own text ends up in that warning, and the exception does
// not leave the script.
TEST_F(ScriptRoads, CloseAllWithNothingOpenOrAReadFailureAsksNothing) {
  open.clear();
  app::close_all_script(ui, ops, hooks, {});
  EXPECT_EQ(ui.steps, (std::vector<std::string>{"box:Force Close All|" + t("fc.none")}));

  ui = RecordingUi{};
  ops.positions = []() -> std::vector<json> { throw std::runtime_error("KRITIEKE FOUT"); };
  app::close_all_script(ui, ops, hooks, {});
  EXPECT_EQ(ui.steps, (std::vector<std::string>{"warn:" + t("common.error") + "|" +
                                                t("main.fetch_pos_failed", {{"e", "KRITIEKE FOUT"}})}));
  EXPECT_TRUE(orders.empty());
}

// A forced open is refused, before any question or order, wherever the symbol is held open.
TEST_F(ScriptRoads, ForcedOpenOfAHeldOrBlacklistedSymbolIsRefused) {
  // Each case puts the symbol in one place through its hold function, so a refusal can only come
  // from the check on that place.
  struct Case {
    const char* name;
    std::function<void()> hold;
    const char* why;
  };
  // A second store, apart from the one fresh_store returns, so the first two cases prove that the
  // script looks in both.
  auto worker_store = std::make_shared<bot::StateManager>();
  const std::vector<Case> cases = {
      {"in the worker's store", [&] { worker_store->upsert_trade("NEBU_USDT", json{{"total_margin", 1.0}}); },
       "main.force_already_open"},
      {"in state.json", [&] { store->upsert_trade("NEBU_USDT", json{{"total_margin", 1.0}}); },
       "main.force_already_open"},
      {"in the paper account",
       [&] { bot::paper_account().replace(json{{"balance", 1000.0}, {"trades", {{"NEBU_USDT", {{"total_vol", 4}}}}}}); },
       "main.force_already_open"},
      // Last: the list only grows.
      {"blacklisted", [&] { ASSERT_TRUE(bot::add_to_blacklist_checked("NEBU_USDT").empty()); }, "main.force_blacklisted"},
  };
  // Held nowhere: asked as usual.
  ui.yes = false;
  // The control run, before anything is held: the question appears, so the refusals below come
  // from the hold and not from the set-up. Answering No keeps it from placing an order.
  app::forced_open_script("NEBU_USDT", 85.0, 0.04713, 0.0, ui, ops);
  EXPECT_EQ(ui.steps, (std::vector<std::string>{"ask:" + t("main.force_trade_title")}));

  ops.worker_store = [&] { return worker_store; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui = RecordingUi{};
    orders.clear();
    c.hold();
    const std::string why = t(c.why, {{"s", "NEBU_USDT"}});
    app::forced_open_script("NEBU_USDT", 85.0, 0.04713, 0.0, ui, ops);
    // A log line and one warning with the same reason, and no "ask:" step: the user is not asked
    // about a trade that cannot be placed.
    EXPECT_EQ(ui.steps, (std::vector<std::string>{"log:[NEBU_USDT] ⏭ Forced open refused: " + why,
                                                  "warn:" + t("main.force_refused_title") + "|" + why}));
    EXPECT_TRUE(orders.empty());
    // Undone for the next case.
    worker_store->remove_trade("NEBU_USDT");
    // Both stores and the paper account are emptied, whichever the case used. A hold left behind
    // would refuse the next case for the wrong reason.
    store->remove_trade("NEBU_USDT");
    bot::paper_account().replace(json{{"balance", 1000.0}, {"trades", json::object()}});
  }
}

// With the window's list the question comes first, with no read; after Yes the account is read
// afresh, so a position a DCA step grew meanwhile is closed whole.
TEST_F(ScriptRoads, CloseAllAsksFromTheShownListAndClosesWhatIsOpenNow) {
  // The list on screen says 4 and the account says 6, so the order's volume shows which of the two
  // was used.
  const std::vector<json> shown = {json{{"symbol", "A_USDT"}, {"holdVol", 4}}};
  std::vector<std::string> calls;
  ops.positions = [&]() -> std::vector<json> {
    // Nothing recorded yet means that the question has not been put, so each read notes on which
    // side of the question it happened.
    calls.push_back(ui.steps.empty() ? "read before asking" : "read after asking");
    return {json{{"symbol", "A_USDT"}, {"holdVol", 6}}};
  };
  ui.yes = false;
  app::close_all_script(ui, ops, hooks, {}, shown);
  // After No there is no read at all: the question was built from the list passed in.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(ui.questions, (std::vector<std::string>{t("fc.confirm", {{"n", 1LL}, {"syms", "  • A_USDT | Vol: 4"}})}));

  ui = RecordingUi{};
  app::close_all_script(ui, ops, hooks, {}, shown);
  EXPECT_EQ(calls, (std::vector<std::string>{"read after asking"}));
  // Six contracts, from the read after the answer. An order for the 4 on screen would have left 2
  // open.
  EXPECT_EQ(orders, (std::vector<std::string>{"A_USDT:6.0:2"}));
}

// ---- the window against the loopback exchange ---------------------------------------------

class ActionWindow : public WindowFixture {
 protected:
  // Sets the window up with the real trade operations against the fake exchange. The hosts are
  // redirected first, so that all that is set up afterwards already sees the loopback address.
  void SetUp() override {
    vars.point_hosts_at(fx.base_url());
    WindowFixture::SetUp();
    worker::testing::reset_process_state();
    // Only the loading of trades, the trade operations and the engine shutdown come from the real
    // services; the others stay as the base fixture set them.
    const app::WindowServices real = app::default_services();
    services.load_trades = real.load_trades;
    services.trade_ops = app::default_trade_ops();
    services.trade_ops.verify_wait = 0.05;
    // Holds its own copy of the real services, since it is called long after this function has
    // returned. The process state is reset after the shutdown, so a later window in the same
    // process starts clean of it.
    services.shutdown_engine = [real] {
      real.shutdown_engine();
      worker::testing::reset_process_state();
    };
    // Questions are answered Yes, boxes closed.
    asker->on_box = [](QMessageBox& b) {
      // A box that offers Yes gets Yes, and one without it gets Ok, so an action runs through to
      // its result unless a test sets another answer.
      return int((b.standardButtons() & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
    };
  }
  // The order matters: monitors are joined first, because they may still be working on the trades,
  // then running backups are awaited, and only then are the process state and the base fixture
  // taken down.
  void TearDown() override {
    bot::monitor_threads().stop_and_join();
    bot::wait_for_auto_backups();
    worker::testing::reset_process_state();
    WindowFixture::TearDown();
  }

  // A paper short of 10 contracts, registered and watched as the engine's own opens are.
  void open_short(const std::string& symbol, const std::shared_ptr<bot::StateManager>& sm) {
    // Goes through the same order function as a real paper open. A failed ASSERT here leaves only
    // this helper and not the test that called it, so later failures in that test can stem from
    // this line.
    const json r = bot::place_order(symbol, 10, bot::kSideOpenShort);
    ASSERT_TRUE(r.value("success", false)) << r.dump();
    const bot::Gainer g{symbol, 90.0, 0.05, 0.0};
    bot::register_opened_trade(symbol, bot::opened_trade_record(g, 1.0, 10, r["data"].get<std::string>()), sm,
                               services.trade_ops.monitors);
    // Callers rely on a live monitor, because several of them check that a close has ended it.
    ASSERT_TRUE(bot::monitor_alive(symbol));
  }
  // Loads the history again at each call and returns the records of one symbol. The size of the
  // result is the number of times its close was booked: 1 is right, 2 is a double booking.
  static std::vector<json> booked_for(const std::string& symbol) {
    std::vector<json> out;
    const json cache = appcore::_pnl_cache_load();
    for (const auto& rec : cache["trades"])
      if (rec.value("symbol", std::string()) == symbol) out.push_back(rec);
    return out;
  }
  static double paper_balance() { return bot::paper_account().snapshot().value("balance", 0.0); }
  static bool wait_done(QSignalSpy& spy, int ms = 20000) {
    // The count is looked at first, because spy.wait() only sees a signal that comes after the
    // call. Without it an action that had already finished would cost the full timeout and count
    // as a failure.
    return spy.count() > 0 || spy.wait(ms);
  }
  // Every line appended to the full log view so far, as appended (the view itself collapses spaces).
  QString log_text(app::MainWindow& w) {
    // The first call makes the connection, and lines appended before it are not in the text. Only
    // the window of that first call is followed.
    if (!log_watched_) {
      log_watched_ = true;
      QObject::connect(w.tab_log, &app::LogTab::appended, [this](const QString& line) { log_ += line + "\n"; });
    }
    return log_;
  }
  // Connects the log right after the window is made, before the test starts an action, so that no
  // line of the action is missed.
  std::unique_ptr<app::MainWindow> make_logged_window() {
    auto w = make_window();
    log_text(*w);
    return w;
  }

  support::ScopedEnv vars;
  fakes::FakeExchange fx;
  bool log_watched_ = false;
  QString log_;
};

// Drives a manual close from the dashboard's signal to the files, and tries to start a second
// action at every box on the way.
TEST_F(ActionWindow, ManualCloseBooksOnceCreditsOnceAndEndsTheTrade) {
  auto sm = std::make_shared<bot::StateManager>();
  open_short("NEBU_USDT", sm);
  // Taken after the short was opened, so whatever the opening did to the balance is already in it
  // and the difference is the close alone.
  const double before = paper_balance();
  auto w = make_logged_window();
  std::vector<bool> emergency_enabled;
  // Keeps the fixture's Yes or Ok handler, which the new one calls after its own checks. It has to
  // be copied before on_box is replaced.
  auto answer = asker->on_box;
  asker->on_box = [&, answer](QMessageBox& b) {
    emergency_enabled.push_back(w->btn_force_close->isEnabled());
    // If this second action did run, it would add its own title to box_titles or a second finished
    // signal; both are checked below.
    w->_force_close_all();  // a second action while one runs does nothing
    return answer(b);
  };
  QSignalSpy done(w->_actions, &app::TradeActions::finished);
  w->tab_dashboard->_close_position_requested("NEBU_USDT", 10);
  ASSERT_TRUE(wait_done(done));
  // Gives a stray second finished signal time to arrive before the count is compared with 1.
  QTest::qWait(50);

  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(asker->box_titles, (std::vector<QString>{tq("cp.title"), tq("main.closed_title")}));
  // One entry for each box, the question and the result: the emergency button is off during both
  // and comes back only when the action has ended.
  EXPECT_EQ(emergency_enabled, (std::vector<bool>{false, false}));
  EXPECT_TRUE(w->btn_force_close->isEnabled());
  const auto booked = booked_for("NEBU_USDT");
  ASSERT_EQ(booked.size(), 1u);
  // The balance must move by exactly the booked PNL, rounded to four decimals, which rules out a
  // credit that came twice or not at all.
  EXPECT_DOUBLE_EQ(paper_balance(), common::round_to(before + booked[0]["pnl"].get<double>(), 4));
  // Asked of a newly made state manager and not of sm, which was there before the close.
  EXPECT_TRUE(bot::StateManager().get_trade("NEBU_USDT").empty());
  EXPECT_FALSE(bot::monitor_alive("NEBU_USDT"));
  EXPECT_TRUE(bot::get_all_open_positions().empty());
  EXPECT_TRUE(log_text(*w).contains("[NEBU_USDT] ✅ Manually closed (confirmed on MEXC) | Order ID: DEMO-NEBU_USDT-10"));
}

// Closes three watched shorts with the emergency button and checks every place that knows about
// them: the account, the records, the file, the monitors and the history.
TEST_F(ActionWindow, CloseAllWithThreePositionsLeavesNothingOpen) {
  auto sm = std::make_shared<bot::StateManager>();
  const std::vector<std::string> symbols = {"NEBU_USDT", "GRAVA_USDT", "KIMO_USDT"};
  for (const auto& s : symbols) open_short(s, sm);
  auto w = make_logged_window();
  QSignalSpy done(w->_actions, &app::TradeActions::finished);
  QTest::mouseClick(w->btn_force_close, Qt::LeftButton);
  ASSERT_TRUE(wait_done(done));

  EXPECT_EQ(asker->box_titles, (std::vector<QString>{"🚨 FORCE CLOSE ALL", tq("main.force_close_title")}));
  EXPECT_EQ(asker->box_texts.back().toStdString(), i18n::t("main.force_close_result", {{"c", 3LL}, {"f", 0LL}}));
  EXPECT_TRUE(bot::get_all_open_positions().empty());
  EXPECT_TRUE(bot::StateManager().get_trades().empty());
  // Reads the file itself, so the removals are known to be on disk and not only in memory.
  const json file = json::parse(support::slurp(env->data() / "state.json"));
  EXPECT_TRUE(file["trades"].empty());
  for (const auto& s : symbols) {
    EXPECT_FALSE(bot::monitor_alive(s)) << s;
    EXPECT_EQ(booked_for(s).size(), 1u) << s;
    EXPECT_TRUE(log_text(*w).contains(QString::fromStdString("🚨 [" + s + "] Force closed")));
  }
  // The window reads the trade state again off its thread once the action finished.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->_state["trades"].empty(); }, 10000));
}

// Holds the first write of one file whose "trades" come out empty (the last write of a close)
// until released, as a slow disk would; the window may be closed meanwhile.
class HeldWrite {
 public:
  // The hook runs on the thread that writes and blocks it there. It gets the temporary file,
  // already filled, and the target, so it can judge the new content before it takes the old one's
  // place.
  explicit HeldWrite(std::string file) : file_(std::move(file)) {
    common::set_write_hook([this](const fs::path& temp, const fs::path& target) {
      if (target.filename() != file_) return;
      const auto j = common::parse_json(common::read_file(temp).value_or(""));
      // Lets through whatever cannot be read as an object with "trades", and each write that still
      // holds a trade. With two positions the write after the first close passes, and the one
      // after the second is held.
      if (!j || !j->is_object() || !j->contains("trades") || !(*j)["trades"].empty()) return;
      std::unique_lock lk(mu_);
      // Only one write is held. The flag stays set after the release, so later writes go straight
      // on.
      if (held_) return;
      held_ = true;
      cv_.notify_all();
      // The wait gives up the mutex, so held() and release() can be called meanwhile. If the
      // release came earlier, the condition is already true and the write does not stop.
      cv_.wait(lk, [this] { return released_; });
    });
  }
  // The blocked writer is let go first and the hook removed after that. The other way round could
  // leave a thread waiting on members that are about to be destroyed.
  ~HeldWrite() {
    release();
    common::set_write_hook({});
  }
  // Meant for polling: the test thread has to keep its event loop running until the write is
  // reached, so it cannot simply wait here.
  bool held() {
    std::lock_guard lk(mu_);
    return held_;
  }
  // May be called more than once. The test releases from its own thread, and the destructor does
  // it again for a test that stops early.
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string file_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Both are read and written under mu_ and only ever go from false to true.
  bool held_ = false, released_ = false;
};

struct HeldCloseCase {
  const char* name;
  bool close_all;
  // Compared with the bare file name of the write's target, so it carries no folder.
  const char* held_file;
  // The shorts opened before the close. A manual close acts on NEBU_USDT, so such a case lists
  // just that one; with a second symbol the trades would not become empty and no write would be
  // held.
  std::vector<std::string> symbols;
};

class HeldClose : public ActionWindow, public ::testing::WithParamInterface<HeldCloseCase> {};

// The window closed (as by SIGTERM) while the last write of a close is held: the close
// finishes, its result goes to the log and never to a box, and the files agree.
TEST_P(HeldClose, ClosingTheWindowDuringTheLastWriteShowsNothingAndTheFilesAgree) {
  const HeldCloseCase& c = GetParam();
  auto sm = std::make_shared<bot::StateManager>();
  // Opened before the hook is set, so no write of the opening can be taken for the last write of
  // the close.
  for (const auto& s : c.symbols) open_short(s, sm);
  const double before = paper_balance();
  auto w = make_logged_window();
  {
    HeldWrite hold(c.held_file);
    if (c.close_all)
      QTest::mouseClick(w->btn_force_close, Qt::LeftButton);
    else
      w->tab_dashboard->_close_position_requested("NEBU_USDT", 10);
    QElapsedTimer t;
    t.start();
    while (!hold.held() && t.elapsed() < 20000) QTest::qWait(10);
    // Checked before the releaser thread exists, because leaving the test with a thread that is
    // not joined would end the program.
    ASSERT_TRUE(hold.held());
    // The release has to come from another thread, as this one is blocked inside close_on_request.
    // The 300 ms let the closing begin while the write is still held.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      hold.release();
    });
    w->close_on_request();  // waits for the close's thread, which waits for the write
    releaser.join();
    EXPECT_FALSE(w->isVisible());
    QTest::qWait(100);  // whatever the close handed over meanwhile
  }
  const std::vector<QString> asked = {c.close_all ? QString("🚨 FORCE CLOSE ALL") : tq("cp.title")};
  EXPECT_EQ(asker->box_titles, asked) << "no result box once the window began to close";
  // The window is gone before the files are read, so nothing it still had to do can change them
  // during the checks.
  w.reset();

  // The PNL is not known here, so "?" fills its place. Only the part up to the first line break is
  // compared with the log.
  const std::string message =
      c.close_all ? i18n::t("main.force_close_result", {{"c", 2LL}, {"f", 0LL}})
                  : i18n::t("main.closed_msg", {{"s", "NEBU_USDT"}, {"pnl", "?"}});
  const std::string logged = i18n::t(c.close_all ? "main.force_close_title" : "main.closed_title") + ": " +
                             message.substr(0, message.find('\n'));
  const std::string log = support::slurp(bot::logger().file());
  EXPECT_NE(log.find(logged), std::string::npos) << "the result is logged: " << logged;

  // The account, the trade records and the history tell the same story.
  const json state = json::parse(support::slurp(env->data() / "state.json"));
  const json account = json::parse(support::slurp(env->data() / "demo_state.json"));
  EXPECT_TRUE(state["trades"].empty()) << state.dump();
  EXPECT_TRUE(account["trades"].empty()) << account.dump();
  // Adds up the PNL of each symbol's single record, for the comparison with the account's balance.
  double booked = 0;
  for (const auto& s : c.symbols) {
    const auto records = booked_for(s);
    ASSERT_EQ(records.size(), 1u) << s;
    booked += records[0]["pnl"].get<double>();
  }
  // The tolerance takes up the rounding of the balance and the separate records; a lost or doubled
  // booking would show as a larger gap.
  EXPECT_NEAR(account["balance"].get<double>(), before + booked, 1e-4);
}

// The write is held once in the trade records and twice in the account, for a single close and for
// a close of all. Each case's name becomes part of the test's name, where only letters, digits and
// underscores are allowed.
INSTANTIATE_TEST_SUITE_P(
    LastWrite, HeldClose,
    ::testing::Values(HeldCloseCase{"manual_close_trade_record", false, "state.json", {"NEBU_USDT"}},
                      HeldCloseCase{"manual_close_account", false, "demo_state.json", {"NEBU_USDT"}},
                      HeldCloseCase{"close_all_account", true, "demo_state.json", {"NEBU_USDT", "GRAVA_USDT"}}),
    [](const ::testing::TestParamInfo<HeldCloseCase>& p) { return std::string(p.param.name); });

// The worker is never started, so there is no store to register in. The short then exists in the
// paper account alone, with neither a record nor a monitor, and the log must say so.
TEST_F(ActionWindow, ForcedOpenWithoutAWorkerPlacesTheShortUnregistered) {
  auto w = make_logged_window();
  QSignalSpy done(w->_actions, &app::TradeActions::finished);
  w->tab_scanner->_force_trade("NEBU_USDT", 85.0, 0.04713, 0.0);
  ASSERT_TRUE(wait_done(done));

  EXPECT_EQ(asker->box_titles, (std::vector<QString>{tq("main.force_trade_title"), tq("main.placed_title")}));
  EXPECT_TRUE(log_text(*w).contains("[NEBU_USDT] ⚠️  state_manager not available — trade NOT registered"));
  const auto positions = bot::get_all_open_positions();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["symbol"], "NEBU_USDT");
  EXPECT_TRUE(bot::StateManager().get_trade("NEBU_USDT").empty());
  EXPECT_FALSE(bot::monitor_alive("NEBU_USDT"));
}

TEST_F(ActionWindow, ForcedOpenWithTheWorkerRunningIsItsOneWatchedTrade) {
  // Has to be in place before the window is made, as Start then builds its worker from it.
  services.make_worker = app::engine_worker_factory();
  auto w = make_logged_window();
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  bot::E().SCAN_INTERVAL = 1;  // after Start, which applies the stored settings
  // The store appears only once the worker is under way. A forced open before that moment would
  // end on the road without registration.
  QTRY_VERIFY_WITH_TIMEOUT(worker::BotWorker::process_store() != nullptr, 15000);

  QSignalSpy done(w->_actions, &app::TradeActions::finished);
  w->tab_scanner->_force_trade("NEBU_USDT", 85.0, 0.04713, 0.0);
  ASSERT_TRUE(wait_done(done));
  EXPECT_TRUE(log_text(*w).contains("[NEBU_USDT] 📊 Monitor started for forced trade"));
  const json rec = worker::BotWorker::process_store()->get_trade("NEBU_USDT");
  EXPECT_EQ(rec.size(), 16u) << rec.dump();
  EXPECT_TRUE(bot::monitor_alive("NEBU_USDT"));

  // Two more cycles of the worker: it counts the forced trade's monitor as the symbol's own.
  const qsizetype cycles = log_text(*w).count("💰 Balance");
  // Each cycle is recognised by its balance line. Two more of them mean that the worker has gone
  // past the new trade without taking its monitor for missing or stopped.
  QTRY_VERIFY_WITH_TIMEOUT(log_text(*w).count("💰 Balance") >= cycles + 2, 15000);
  EXPECT_FALSE(log_text(*w).contains("[NEBU_USDT] ⚠️  Open position without active monitor found"));
  EXPECT_FALSE(log_text(*w).contains("[NEBU_USDT] ⚠️  Monitor thread stopped unexpectedly"));
  EXPECT_TRUE(bot::monitor_alive("NEBU_USDT"));
  bool backed_up = false;
  // The backups lie in a folder for each day with one entry for each run below it, and the run's
  // name tells what caused it.
  for (const auto& day : std::filesystem::directory_iterator(env->data() / "_auto_backup"))
    for (const auto& run : std::filesystem::directory_iterator(day.path()))
      backed_up = backed_up || run.path().filename().string().find("trade_open_NEBU") != std::string::npos;
  EXPECT_TRUE(backed_up);
  QTest::mouseClick(w->btn_stop, Qt::LeftButton);
}

// Every question states the trade that is then booked: the contracts, the margin and the
// position size the paper account holds, and the first DCA trigger the trade's monitor follows.
// The symbols are sized so that whole contracts fall well short of the planned notional.
TEST_F(ActionWindow, EachQuestionStatesTheTradeThatIsBooked) {
  support::LogCapture logs;
  // A reference to the one shared engine, so the settings below hold for the script, the proposal
  // and the monitor alike.
  bot::Engine& e = bot::E();
  e.MARGIN_PCT = 0.001;
  e.LEVERAGE = 20;
  e.DCA_MULTIPLIER = 10.0;
  e.MAX_DCA = 10;
  e.DCA_LEVELS = std::vector<bot::DcaLevel>{{5.0, 100.0}, {15.0, 200.0}};
  auto sm = std::make_shared<bot::StateManager>();
  app::TradeOps ops = services.trade_ops;
  // Gives the scanner's road the same store as the engine's road without starting a worker, so
  // both can be checked through sm.
  ops.worker_store = [sm] { return sm; };
  const auto prices = bot::get_current_prices();
  auto facts = [](const std::string& s) { return bot::get_contract_info(s); };

  struct Case {
    const char* symbol;
    bool advanced;
    bool scanner;  // the scanner's "Open trade"; else the engine's own proposal
    // The first trigger as a multiple of the booked margin: 10 with the plain grid, 5 with the
    // advanced levels. For BTC_USDT a position of 19.44 at leverage 20 has a margin of about 0.97,
    // so its trigger lies near 9.72.
    double first_multiple;
  };
  const Case cases[] = {
      {"LUNAX_USDT", false, false, 10.0},  // 1 contract of 11.87 where 20 USDT were planned
      {"FALLA_USDT", true, false, 5.0},    // 3 of 5.52
      {"BTC_USDT", false, true, 10.0},     // 2 of 9.72
      {"KIMO_USDT", true, true, 5.0},      // 16 of 1.23
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    e.USE_ADVANCED_DCA = c.advanced;
    const double price = prices.at(c.symbol);
    std::string question;
    std::vector<appcore::ProposalRow> rows;
    if (c.scanner) {
      RecordingUi ui;
      // The last figure is the funding, which the expected question shows as +0.0100. The recorder
      // answers Yes, so the order follows at once.
      app::forced_open_script(c.symbol, 90.0, price, 0.01, ui, ops);
      ASSERT_EQ(ui.questions.size(), 1u);
      question = ui.questions[0];
    } else {
      bot::OpenContext ctx;
      ctx.style = bot::RunStyle::window;
      ctx.sm = sm;
      ctx.monitors = ops.monitors;
      std::stop_source no_pause;  // the pause after an open ends at once
      no_pause.request_stop();
      ctx.st = no_pause.get_token();
      // Builds the rows the window would show at the moment the engine asks, before the order, and
      // agrees. The booked trade is compared with these rows afterwards.
      ctx.confirm = [&](const bot::TradeProposal& p) {
        rows = appcore::proposal_rows(bot::window_proposal(p), bot::engine_grid(), e.TP_TIERS.get(), facts);
        return true;
      };
      bot::open_trade(bot::Gainer{c.symbol, 90.0, price, 0.01}, ctx);
      // Also catches a confirm that was never called, which would leave the rows empty and make
      // the indexing below invalid.
      ASSERT_EQ(rows.size(), 9u);
    }

    // The booked trade: the paper account's short, the trade record and its monitor.
    const json paper = bot::paper_account().snapshot()["trades"][c.symbol];
    ASSERT_TRUE(paper.is_object()) << "not booked";
    const double contracts = paper["total_vol"].get<double>();
    const double margin = paper["total_margin"].get<double>();
    const double cs = bot::get_contract_info(c.symbol)["contract_size"].get<double>();
    // Worked out from the booked trade and not from the plan: contracts x entry price x contract
    // size. For FALLA_USDT that is 3 x 5.52, so 16.56 where 20 was planned.
    const double position = contracts * paper["entry_price"].get<double>() * cs;
    const json rec = sm->get_trade(c.symbol);
    EXPECT_EQ(rec["total_vol"].get<double>(), contracts);
    EXPECT_EQ(rec["initial_margin"].get<double>(), margin);
    const std::string started = "[" + std::string(c.symbol) + "] 📊 Monitor started | Margin: $";
    // The monitor writes this line from its own thread, so it is polled for up to 200 x 25 ms,
    // five seconds.
    for (int i = 0; i < 200 && !logs.contains(started); ++i) QTest::qWait(25);
    std::string grid;
    for (const auto& l : logs.lines())
      if (auto at = l.find(started); at != std::string::npos) grid = l.substr(l.find("Grid: -$") + 8);
    ASSERT_FALSE(grid.empty()) << "the monitor did not start";
    EXPECT_EQ(grid, common::fixed(margin * c.first_multiple, 2));

    if (c.scanner) {
      EXPECT_EQ(question, i18n::t("main.force_trade_msg", {{"s", c.symbol},
                                                     {"g", "90.00"},
                                                     {"p", common::fixed(price, 6)},
                                                     {"f", "+0.0100"},
                                                     {"m", common::fixed(margin, 2)},
                                                     {"pos", common::fixed(position, 2)},
                                                     {"lev", 20LL},
                                                     {"c", common::volume_text(contracts)}}));
    } else {
      EXPECT_EQ(rows[2].value, common::fixed(position, 2) + " USDT (margin x leverage)");
      // The space after the number belongs to the check: without it, 1 contract would also match a
      // row that starts with 16.
      EXPECT_EQ(rows[3].value.rfind(common::volume_text(contracts) + " ", 0), 0u) << rows[3].value;
      EXPECT_EQ(rows[4].value, common::fixed(margin, 2) + " USDT");
      // Uses the amount from the monitor's log line, so the trigger in the question is tied to the
      // running monitor and not to a second calculation.
      EXPECT_EQ(rows[6].value,
                i18n::t("main.val.dca_step", {{"v", grid}, {"m", common::num_text(c.first_multiple)}}));
    }
  }
}

// A refusal must leave no trace: the record, the position and the number of submitted orders are
// compared with what they were before.
TEST_F(ActionWindow, ForcedOpenOfAnOpenSymbolLeavesTheTradeAsItWas) {
  auto sm = std::make_shared<bot::StateManager>();
  open_short("NEBU_USDT", sm);
  const json record = sm->get_trade("NEBU_USDT");
  const json position = bot::paper_account().snapshot()["trades"]["NEBU_USDT"];
  auto w = make_logged_window();
  QSignalSpy done(w->_actions, &app::TradeActions::finished);
  const size_t orders_before = fx.count("/api/v1/private/order/submit");
  w->tab_scanner->_force_trade("NEBU_USDT", 85.0, 0.04713, 0.0);
  ASSERT_TRUE(wait_done(done));

  // The refusal is the only box, so the open was not even asked about. The action still ends with
  // its finished signal, which the wait above depends on.
  EXPECT_EQ(asker->box_titles, (std::vector<QString>{tq("main.force_refused_title")}));
  EXPECT_EQ(sm->get_trade("NEBU_USDT"), record);
  EXPECT_EQ(bot::paper_account().snapshot()["trades"]["NEBU_USDT"], position);
  EXPECT_EQ(fx.count("/api/v1/private/order/submit"), orders_before);
  EXPECT_TRUE(w->btn_force_close->isEnabled());  // the buttons come back
}

// ---- the position thread ------------------------------------------------------------------

class PositionThread : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    services.trade_ops = app::default_trade_ops();
    // A read that can be blocked, made to fail and counted. It is counted as inside before it
    // waits, so a second read that started meanwhile would show up as 2 even while both are
    // blocked.
    services.trade_ops.positions = [this]() -> std::vector<json> {
      int now = ++inside;
      max_inside = std::max(max_inside.load(), now);
      std::unique_lock lk(mu);
      cv.wait(lk, [this] { return !held; });
      --inside;
      // Raised before the possible throw, so failed reads count too and the tests can wait for
      // them in the same way.
      ++reads;
      if (fail) throw std::runtime_error("read failed");
      return list;
    };
  }
  // Takes the second label found in the card as its value, so a card must have at least two
  // labels, in that order.
  static QString card_value(QWidget* card) { return card->findChildren<QLabel*>()[1]->text(); }
  static QString card_style(QWidget* card) { return card->findChildren<QLabel*>()[1]->styleSheet(); }

  std::mutex mu;
  std::condition_variable cv;
  // Changed under mu, followed by a notify when it is cleared; otherwise a blocked read could
  // sleep on.
  bool held = false;
  bool fail = false;
  std::vector<json> list;
  std::atomic<int> inside{0}, max_inside{0}, reads{0};
};

// The engine's interval is in seconds and the timer's in milliseconds: 15 gives 15000 and 30 gives
// 30000.
TEST_F(PositionThread, TimerFollowsTheMonitorInterval) {
  auto w = make_window();
  ASSERT_NE(w->_pos_timer, nullptr);
  EXPECT_EQ(w->_pos_timer->interval(), 15000);
  EXPECT_TRUE(w->_pos_worker_ready);  // read at once, for the first figures
  QTRY_COMPARE_WITH_TIMEOUT(reads.load(), 1, 5000);
  bot::E().MONITOR_INTERVAL = 15;
  w->_refresh_positions_fast();
  EXPECT_EQ(w->_pos_timer->interval(), 15000);
  bot::E().MONITOR_INTERVAL = 30;
  // The timer takes over a changed interval during a refresh, not when the setting is assigned, so
  // this call is needed before the check.
  w->_refresh_positions_fast();
  EXPECT_EQ(w->_pos_timer->interval(), 30000);
  EXPECT_TRUE(w->_pos_timer->isActive());
  EXPECT_TRUE(w->_pos_worker_ready);
}

// The cases build on each other: a failed read must still show what the case before it left, so
// their order cannot be changed.
TEST_F(PositionThread, UnrealisedCardShowsTheSumOfTheRead) {
  auto w = make_window();
  QTRY_COMPARE_WITH_TIMEOUT(reads.load(), 1, 5000);  // the read at start
  struct Case {
    std::vector<json> positions;
    bool fail;
    QString text;
    std::string_view colour;
    int rows;
  };
  // The first sum is 1.5 - 2.25 = -0.75, in red. Further down a missing value counts as 0 and the
  // text "2" as a number, which makes +2.0000 in green; with no positions the sum is 0 in the
  // neutral colour.
  const std::vector<Case> cases = {
      {{json{{"symbol", "A_USDT"}, {"unRealizedPnl", 1.5}}, json{{"symbol", "B_USDT"}, {"unRealizedPnl", -2.25}}},
       false, "-0.7500", appcore::RED, 2},
      // A failed read keeps the rows and the card of the last good one.
      {{json{{"symbol", "A_USDT"}, {"unRealizedPnl", 3.0}}}, true, "-0.7500", appcore::RED, 2},
      {{json{{"symbol", "A_USDT"}}, json{{"symbol", "B_USDT"}, {"unRealizedPnl", "2"}}}, false, "+2.0000",
       appcore::GREEN, 2},
      {{}, false, "+0.0000", "#eaecef", 0},
      {{json{{"symbol", "A_USDT"}, {"unRealizedPnl", 3.0}}}, true, "+0.0000", "#eaecef", 0},  // and of none
  };
  for (const auto& c : cases) {
    list = c.positions;
    fail = c.fail;
    const int before = reads;
    w->_refresh_positions_fast();
    // Waits for the read first and then for the card, because the result reaches the window later,
    // through the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(reads.load(), before + 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(card_value(w->tab_dashboard->kpi_unreal), c.text, 5000);
    EXPECT_TRUE(card_style(w->tab_dashboard->kpi_unreal).contains(QString::fromUtf8(c.colour.data(), c.colour.size())))
        << c.text.toStdString();
    EXPECT_EQ(w->tab_dashboard->pos_table->rowCount(), c.rows);
  }
  // A value that is no number: the table is shown, the card keeps its value.
  w->_on_positions_loaded(json::array({json{{"symbol", "A_USDT"}, {"unRealizedPnl", 1.0}},
                                       json{{"symbol", "B_USDT"}, {"unRealizedPnl", "n/a"}}}));
  EXPECT_EQ(w->tab_dashboard->pos_table->rowCount(), 2);
  // The card stays at the last case's value. It does not show +1.0000, the sum of the rows that
  // could be read.
  EXPECT_EQ(card_value(w->tab_dashboard->kpi_unreal), "+0.0000");
}

// Blocks the reading and ticks three times, to show that the window stays responsive, that no tick
// is lost and that reads run one after another.
TEST_F(PositionThread, SlowReadsQueueUpAndNeverOverlap) {
  auto w = make_window();
  QTRY_COMPARE_WITH_TIMEOUT(reads.load(), 1, 5000);  // the read at start
  {
    std::lock_guard lk(mu);
    held = true;
  }
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < 3; ++i) w->_refresh_positions_fast();
  // The reads are blocked at this point, so a refresh that read on the window's own thread would
  // not return at all.
  EXPECT_LT(t.elapsed(), 100);  // the ticks only post
  QTRY_COMPARE_WITH_TIMEOUT(inside.load(), 1, 5000);
  {
    std::lock_guard lk(mu);
    held = false;
  }
  cv.notify_all();
  // One read at the start and three from the ticks make 4: waiting ticks are neither dropped nor
  // merged.
  QTRY_COMPARE_WITH_TIMEOUT(reads.load(), 4, 5000);
  // The highest number of reads ever inside at one time, over the whole test and the start
  // included.
  EXPECT_EQ(max_inside.load(), 1);
}

}  // namespace
}  // namespace window_test
