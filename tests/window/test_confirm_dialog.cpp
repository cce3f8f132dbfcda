// The trade confirmation: a proposal from the worker opens one dialog at a time, and the
// way it is answered is what the worker hears.
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/engine_worker.h"
#include "app/trade_confirm_dialog.h"
#include "common/clock.h"
#include "window_support.h"
#include "worker/bot_worker.h"

namespace window_test {
namespace {

common::json proposal() {
  return {{"symbol", "PEPE_USDT"}, {"gain", 123.456},       {"balance", 100.0},     {"margin", 1.0},
          {"amount", 20.0},        {"funding_rate", 0.01},  {"exposure_used", 3.0}, {"exposure_cap", 10.0},
          {"price", 0.5}};
}

class ConfirmDialog : public WindowFixture {};

TEST_F(ConfirmDialog, OpenCancelEscAndCloseButtonEachGiveTheirAnswer) {
  struct Way {
    const char* name;
    std::function<void(app::TradeConfirmDialog&)> act;
    bool answer;
  };
  const std::vector<Way> ways = {
      {"open", [](app::TradeConfirmDialog& d) { QTest::mouseClick(d.btn_open, Qt::LeftButton); }, true},
      {"cancel", [](app::TradeConfirmDialog& d) { QTest::mouseClick(d.btn_cancel, Qt::LeftButton); }, false},
      {"esc", [](app::TradeConfirmDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
      {"enter", [](app::TradeConfirmDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, false},
      {"close", [](app::TradeConfirmDialog& d) { d.close(); }, false},
  };
  auto w = make_window();
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  quint64 id = 40;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    asker->on_dialog = [&](QDialog& d) {
      auto& dlg = dynamic_cast<app::TradeConfirmDialog&>(d);
      EXPECT_EQ(dlg.windowTitle(), tq("main.trade_proposal_title"));
      dlg.show();
      way.act(dlg);
      return dlg.result();
    };
    ++id;
    emit w->bot_worker()->events()->trade_confirm(proposal(), id);
    const std::string expected = "answer:" + std::to_string(id) + ":" + (way.answer ? "1" : "0");
    QTRY_VERIFY_WITH_TIMEOUT(workers->count(expected), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!w->_confirm_busy, 2000);
  }
}

TEST_F(ConfirmDialog, SecondProposalWhileOneIsOpenIsDeclinedAtOnce) {
  auto w = make_window();
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  auto* ev = w->bot_worker()->events();
  asker->on_dialog = [&](QDialog&) {
    // While the first dialog is up, the worker proposes again.
    emit ev->trade_confirm(proposal(), 2);
    EXPECT_TRUE(workers->count("answer:2:0"));
    return int(QDialog::Accepted);
  };
  emit ev->trade_confirm(proposal(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(workers->count("answer:1:1"), 2000);
  EXPECT_EQ(asker->dialogs, 1);
  EXPECT_FALSE(w->_confirm_busy);
}

// The worker stops waiting after its minute: the dialog closes then, unanswered, so a late
// Open can never look accepted; the window is free for the next proposal.
TEST_F(ConfirmDialog, AnUnansweredDialogClosesWhenTheWaitRunsOut) {
  auto timings = fast();
  timings.confirm_ms = 300;
  auto w = make_window(timings);
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  // Timed from the proposal's arrival, where the wait starts: under load the dialog itself
  // may open late, so its own open time says nothing about the wait.
  qint64 closed_after = -1;
  int result = -1;
  QElapsedTimer since_proposal;
  asker->on_dialog = [&](QDialog& d) {
    result = d.exec();  // nobody clicks
    closed_after = since_proposal.elapsed();
    return result;
  };
  since_proposal.start();
  emit w->bot_worker()->events()->trade_confirm(proposal(), 9);
  QTRY_VERIFY_WITH_TIMEOUT(closed_after >= 0, 5000);
  EXPECT_EQ(result, int(QDialog::Rejected));
  EXPECT_GE(closed_after, 300);
  EXPECT_LT(closed_after, 3000);
  QTRY_VERIFY_WITH_TIMEOUT(!w->_confirm_busy, 2000);
  for (const auto& c : workers->calls) EXPECT_EQ(c.rfind("answer:", 0), std::string::npos) << c;
}

TEST_F(ConfirmDialog, MalformedProposalSendsNoAnswerAndFreesTheWindow) {
  auto w = make_window();
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  common::json p = proposal();
  p.erase("margin");
  emit w->bot_worker()->events()->trade_confirm(p, 7);
  QTRY_VERIFY_WITH_TIMEOUT(!w->_confirm_busy, 2000);
  EXPECT_EQ(asker->dialogs, 0);
  for (const auto& c : workers->calls) EXPECT_EQ(c.rfind("answer:", 0), std::string::npos) << c;
}

TEST_F(ConfirmDialog, DialogShowsTheProposalRows) {
  app::TradeConfirmDialog d(proposal(), [](const std::string&) { return common::json{{"contract_size", 10}}; });
  QStringList texts;
  for (auto* l : d.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("+123.46%"));
  EXPECT_TRUE(texts.contains("+0.0100% / 8h"));
  EXPECT_TRUE(texts.contains("$4.00 / $10.00 USDT"));
  // Each value is read out with its caption.
  QStringList names;
  for (auto* l : d.findChildren<QLabel*>()) names << l->accessibleName();
  EXPECT_TRUE(names.contains(QString::fromStdString(i18n::t("main.row.gain24")) + ": +123.46%")) << names.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains(QString::fromStdString(i18n::t("main.trade_proposal_header", {{"s", "PEPE_USDT"}}))));
  EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
}

// The real worker's handshake: its trade_confirm reaches the window's dialog, an Open
// answer opens, and an answer that comes after the worker stopped waiting counts for nothing.
class RealHandshake : public WindowFixture {};

// Keeps the real worker's thread idle, so only the handshake runs.
class IdleWorker : public app::EngineWorker {
 public:
  explicit IdleWorker(std::chrono::milliseconds wait) {
    worker::WorkerOptions o;
    o.confirm_wait = wait;
    inner = std::make_unique<app::EngineWorkerThread>(false, o);
  }
  app::WorkerEvents* events() override { return inner->events(); }
  void start() override {}
  bool isRunning() const override { return false; }
  void stop() override { inner->stop(); }
  bool wait(int ms) override { return inner->wait(ms); }
  void set_paused(bool p) override { inner->set_paused(p); }
  void set_auto_trade(bool on) override { inner->set_auto_trade(on); }
  void set_confirm_result(quint64 id, bool ok) override {
    answers.push_back(ok);
    inner->set_confirm_result(id, ok);
  }
  std::unique_ptr<app::EngineWorkerThread> inner;
  std::vector<bool> answers;
};

bot::TradeProposal bot_proposal() {
  bot::TradeProposal p;
  p.symbol = "PEPE_USDT";
  p.gain = 120;
  p.balance = 100;
  p.margin = 1;
  p.amount = 20;
  p.funding_rate = 0.01;
  p.exposure_used = 0;
  p.exposure_cap = 50;
  p.price = 0.5;
  return p;
}

// Time that moves only by hand. The window's other threads sleep on the engine's clock too
// (retries against the closed exchange); a clock their sleeps carried forward would end the
// worker's minute before the test lets it pass.
class HandClock final : public common::Clock {
 public:
  time_point now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  bool sleep_for(duration d, std::stop_token st = {}) override {
    if (st.stop_requested()) return false;
    std::this_thread::sleep_for(std::min<duration>(d, std::chrono::milliseconds(5)));
    return !st.stop_requested();
  }
  void advance(duration d) {
    std::lock_guard lk(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  time_point now_{std::chrono::seconds(1770024600)};
};

TEST_F(RealHandshake, OpenAnswerAndLateAnswer) {
  IdleWorker* idle = nullptr;
  std::chrono::milliseconds wait{5000};
  services.make_worker = [&](bool) -> std::unique_ptr<app::EngineWorker> {
    auto w = std::make_unique<IdleWorker>(wait);
    idle = w.get();
    return w;
  };
  auto w = make_window();
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  ASSERT_NE(idle, nullptr);

  // Open, within the wait.
  asker->on_dialog = [](QDialog& d) {
    QTest::mouseClick(dynamic_cast<app::TradeConfirmDialog&>(d).btn_open, Qt::LeftButton);
    return d.result();
  };
  std::atomic<int> result{-1};
  std::thread t([&] { result = idle->inner->thread()->gui_confirm(bot_proposal()) ? 1 : 0; });
  QTRY_VERIFY_WITH_TIMEOUT(result.load() != -1, 10000);
  t.join();
  EXPECT_EQ(result.load(), 1);

  // Answered only after the worker's minute ran out on the engine's clock: the proposal
  // stays declined.
  QTest::mouseClick(w->btn_stop, Qt::LeftButton);
  auto engine_clock = std::make_shared<HandClock>();
  common::ScopedClock scoped_clock(engine_clock);
  wait = std::chrono::seconds(60);
  QTest::mouseClick(w->btn_start, Qt::LeftButton);
  std::atomic<bool> returned{false};
  bool waited_at_59s = false;
  asker->on_dialog = [&](QDialog& d) {
    engine_clock->advance(std::chrono::seconds(59));
    QTest::qWait(300);
    waited_at_59s = !returned;
    // The user is slower than the wait: the clock runs on until the worker gave up.
    for (int i = 0; i < 600 && !returned; ++i) {
      engine_clock->advance(std::chrono::seconds(1));
      QTest::qWait(5);
    }
    QTest::mouseClick(dynamic_cast<app::TradeConfirmDialog&>(d).btn_open, Qt::LeftButton);
    return d.result();
  };
  result = -1;
  std::thread late([&] {
    result = idle->inner->thread()->gui_confirm(bot_proposal()) ? 1 : 0;
    returned = true;
  });
  QTRY_VERIFY_WITH_TIMEOUT(!idle->answers.empty(), 10000);
  late.join();
  EXPECT_TRUE(waited_at_59s);
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(idle->answers, std::vector<bool>{true});  // the window did answer Open, too late
}

}  // namespace
}  // namespace window_test
