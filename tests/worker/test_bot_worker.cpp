// The window's engine worker on its own thread against the paper account and a fake market:
// one cycle's reports and opens, the confirmation handshake (yes, no, time-out, a stale
// answer), pause, the error path, and a stop that ends every kind of wait at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "bot/trading/console_run_fixture.h"
#include "common/threads.h"
#include "worker/bot_worker.h"

namespace {

using consoletest::ConsoleRunTest;
using common::json;
using namespace std::chrono_literals;

// Virtual time for the worker: its sleeps up to `instant` pass at once and move the clock;
// its longer sleeps, and every sleep of another thread, park until a stop is requested.
class WorkerClock final : public common::Clock {
 public:
  explicit WorkerClock(time_point start) : now_(start) {}

  void set_worker(QThread* t, std::chrono::seconds instant) {
    std::lock_guard lk(mu_);
    worker_ = t;
    instant_ = instant;
    sleeps_.clear();
  }
  time_point now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  bool sleep_for(duration d, std::stop_token st = {}) override {
    if (st.stop_requested()) return false;
    {
      std::lock_guard lk(mu_);
      if (QThread::currentThread() == worker_) {
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
        cv_.notify_all();
        if (d <= instant_) {
          now_ += d;
          return true;
        }
      }
    }
    if (!st.stop_possible()) return true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait(lk, st, [] { return false; });
    return false;
  }
  std::vector<long long> worker_sleeps() const {
    std::lock_guard lk(mu_);
    return sleeps_;
  }
  void advance(duration d) {
    std::lock_guard lk(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  time_point now_;
  QThread* worker_ = nullptr;
  std::chrono::seconds instant_{2};
  std::vector<long long> sleeps_;
};

// Lives on the test's thread: the worker's signals reach it queued, as they reach the window.
class Relay : public QObject {
  Q_OBJECT

 public:
  explicit Relay(worker::BotSignals* s) {
    connect(s, &worker::BotSignals::log_line, this, &Relay::log_line, Qt::QueuedConnection);
    connect(s, &worker::BotSignals::scan_update, this, &Relay::scan_update, Qt::QueuedConnection);
    connect(s, &worker::BotSignals::stats_update, this, &Relay::stats_update, Qt::QueuedConnection);
    connect(s, &worker::BotSignals::trade_confirm, this, &Relay::trade_confirm, Qt::QueuedConnection);
    connect(this, &Relay::scan_update, this, [this] { order.push_back("scan"); });
    connect(this, &Relay::stats_update, this, [this] { order.push_back("stats"); });
  }
  std::vector<std::string> order;

 Q_SIGNALS:
  void log_line(const QString& line);
  void scan_update(const QVariantList& gainers);
  void stats_update(const QVariantMap& stats);
  void trade_confirm(const QVariantMap& proposal);
};

template <class Pred>
bool wait_until(Pred pred, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  QCoreApplication::processEvents();
  return pred();
}

std::vector<QString> texts(const QSignalSpy& spy) {
  std::vector<QString> out;
  for (const auto& args : spy) out.push_back(args.at(0).toString());
  return out;
}

bool has_line(const QSignalSpy& spy, const QString& line) {
  for (const auto& args : spy)
    if (args.at(0).toString() == line) return true;
  return false;
}

class WorkerTest : public ConsoleRunTest {
 protected:
  WorkerTest() { worker::testing::reset_process_state(); }
  ~WorkerTest() override {
    for (auto& w : workers_) {
      w->stop();
      w->wait(3000);
    }
    workers_.clear();
    bot::set_log_function({});
    bot::set_gui_callbacks();
    bot::stop_run_threads();
    worker::testing::reset_process_state();
  }

  struct Running {
    std::unique_ptr<worker::BotSignals> carrier;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<QSignalSpy> logs, scans, stats, proposals;
    worker::BotWorker* w = nullptr;
  };

  // A worker with its signal carrier and spies; started unless told otherwise.
  Running make(bool auto_trade, std::chrono::seconds instant = 2s, std::chrono::milliseconds confirm_wait = 60s,
               bool start = true) {
    Running r;
    r.carrier = std::make_unique<worker::BotSignals>();
    r.relay = std::make_unique<Relay>(r.carrier.get());
    r.logs = std::make_unique<QSignalSpy>(r.relay.get(), &Relay::log_line);
    r.scans = std::make_unique<QSignalSpy>(r.relay.get(), &Relay::scan_update);
    r.stats = std::make_unique<QSignalSpy>(r.relay.get(), &Relay::stats_update);
    r.proposals = std::make_unique<QSignalSpy>(r.relay.get(), &Relay::trade_confirm);
    worker::WorkerOptions opts;
    opts.confirm_wait = confirm_wait;
    opts.monitors = monitors_.starter();
    workers_.push_back(std::make_unique<worker::BotWorker>(r.carrier.get(), auto_trade, opts));
    r.w = workers_.back().get();
    clock3_->set_worker(r.w, instant);
    if (start) r.w->start();
    return r;
  }
  // The worker has finished its cycle and waits for the next scan.
  bool scan_wait_reached() const {
    auto s = clock3_->worker_sleeps();
    return std::find(s.begin(), s.end(), 30) != s.end();
  }
  bool at_scan_wait() {
    return wait_until([&] { return scan_wait_reached(); });
  }
  // Lets the engine clock run on, a second per poll, until pred holds: a proposal's wait reads
  // the clock when it begins, so one fixed step could come too early.
  template <class Pred>
  bool run_clock_until(Pred pred) {
    return wait_until([&] {
      clock3_->advance(1s);
      return pred();
    }, 20000);
  }
  void only_gainers() {
    std::lock_guard lk(scan_mu_);
    gainers_.clear();
  }
  void fail_next_scan(const std::string& what) {
    std::lock_guard lk(scan_mu_);
    scan_error_ = what;
  }
  std::shared_ptr<bot::StateManager> store() { return worker::BotWorker::process_store(); }

  std::shared_ptr<WorkerClock> clock3_ = std::make_shared<WorkerClock>(clock_->now());
  common::ScopedClock scoped3_{clock3_};
  std::vector<std::unique_ptr<worker::BotWorker>> workers_;
};

TEST_F(WorkerTest, OneCycleReportsTheScanThenTheStatisticsAndOpensTheShortsWithAutoTrade) {
  gainer("NEBU_USDT", 127.34);
  gainer("KIMO_USDT", 90.0);
  gainer("LOW_USDT", 12.0);
  auto r = make(true);
  ASSERT_TRUE(at_scan_wait());
  ASSERT_TRUE(wait_until([&] { return r.stats->size() >= 1; }));

  EXPECT_EQ(r.relay->order.front(), "scan");
  EXPECT_EQ(r.relay->order.at(1), "stats");
  const QVariantList gainers = r.scans->at(0).at(0).toList();
  ASSERT_EQ(gainers.size(), 3);
  EXPECT_EQ(gainers[0].toMap().value("symbol").toString(), "NEBU_USDT");
  EXPECT_DOUBLE_EQ(gainers[0].toMap().value("gain").toDouble(), 127.34);

  const QVariantMap stats = r.stats->at(0).at(0).toMap();
  QStringList expected;
  for (size_t i = 0; i < 8; ++i) expected << worker::kStatsKeys[i];
  QStringList keys = stats.keys();
  keys.sort();
  expected.sort();
  EXPECT_EQ(keys, expected);  // the cycle's report has no "equity"
  EXPECT_DOUBLE_EQ(stats.value("balance").toDouble(), 1000.0);
  EXPECT_EQ(stats.value("open_count").toInt(), 0);
  EXPECT_EQ(stats.value("auto_trade").toBool(), true);
  EXPECT_EQ(stats.value("max_trades").toInt(), 10);

  EXPECT_EQ(r.proposals->size(), 0);  // auto-trade never asks
  EXPECT_FALSE(store()->get_trade("NEBU_USDT").empty());
  EXPECT_FALSE(store()->get_trade("KIMO_USDT").empty());
  EXPECT_TRUE(store()->get_trade("LOW_USDT").empty());
  EXPECT_EQ(monitors_.started, (std::vector<std::string>{"NEBU_USDT", "KIMO_USDT"}));
  EXPECT_TRUE(has_line(*r.logs, "🚀 Bot started v6.3.68"));
  EXPECT_TRUE(has_line(*r.logs, "📊 Memory diagnostic thread started (every 2 min)"));
  EXPECT_TRUE(has_line(*r.logs, "💰 Balance: $1000.00 | Margin: $0.00/$250.00 | Open: 0/10"));
  EXPECT_TRUE(has_line(*r.logs, "🎯 2 candidate(s) | 10 slot(s): NEBU_USDT, KIMO_USDT"));
  EXPECT_TRUE(has_line(*r.logs, "[NEBU_USDT] ORDER | SHORT | Vol: 40 | Margin: 1.0"));
  // The 2-second pause follows each open.
  const auto sleeps = clock3_->worker_sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 2), 2);

  // A second worker of the process reuses the store and starts no second set of loops.
  r.w->stop();
  ASSERT_TRUE(r.w->wait(3000));
  auto again = make(true);
  ASSERT_TRUE(at_scan_wait());
  ASSERT_TRUE(wait_until([&] { return again.stats->size() >= 1; }));
  EXPECT_TRUE(has_line(*again.logs, "ℹ️  Achtergrond-threads draaien al — niet opnieuw gestart"));
  EXPECT_FALSE(has_line(*again.logs, "📊 Equity snapshot thread started (every 30s)"));
  EXPECT_EQ(monitors_.started.size(), 2u);  // both monitors still run
  EXPECT_EQ(again.stats->at(0).at(0).toMap().value("open_count").toInt(), 2);
}

TEST_F(WorkerTest, AProposalIsAnsweredYesOrNoTimesOutAndAStaleAnswerNeverCounts) {
  enum class Answer { yes, no, none, stale };
  struct Case {
    const char* name;
    Answer answer;
    bool opened;
    const char* first_line;  // what the log says of the first proposal ("" none)
  };
  const Case cases[] = {
      {"yes opens", Answer::yes, true, ""},
      {"no declines", Answer::no, false, "❌ Trade declined."},
      {"no answer times out", Answer::none, false, "⏱ No answer within 60 s — trade declined"},
      {"the earlier proposal's late answer does not open the next one", Answer::stale, false,
       "⏱ No answer within 60 s — trade declined"},
  };
  for (int i = 0; i < 4; ++i) {
    market_.set_price("A" + std::to_string(i) + "_USDT", 0.5);
    market_.set_price("B" + std::to_string(i) + "_USDT", 0.5);
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = "A" + std::to_string(n) + "_USDT";
    const std::string second = "B" + std::to_string(n++) + "_USDT";
    only_gainers();
    gainer(first, 150.0);
    gainer(second, 140.0);
    auto r = make(false, 2s, 60s);

    ASSERT_TRUE(wait_until([&] { return r.proposals->size() >= 1; }));
    const QVariantMap p = r.proposals->at(0).at(0).toMap();
    EXPECT_EQ(p.value("symbol").toString().toStdString(), first);
    EXPECT_DOUBLE_EQ(p.value("amount").toDouble(), 20.0);
    EXPECT_DOUBLE_EQ(p.value("price").toDouble(), 0.5);
    EXPECT_EQ(p.size(), static_cast<qsizetype>(worker::kProposalKeys.size()));
    const quint64 id = p.value("proposal_id").toULongLong();
    if (c.answer == Answer::yes) r.w->set_confirm_result(true, id);
    if (c.answer == Answer::no) r.w->set_confirm_result(false, id);
    if (c.answer == Answer::none || c.answer == Answer::stale) {
      // Nobody answers within the minute on the engine's clock.
      ASSERT_TRUE(run_clock_until([&] { return r.proposals->size() >= 2; }));
    }
    if (c.answer == Answer::stale) {
      // The first proposal's answer arrives while the second one waits.
      r.w->set_confirm_result(true, id);
    }
    // The second proposal is never answered: its minute runs out too.
    ASSERT_TRUE(run_clock_until([&] { return r.proposals->size() >= 2 && scan_wait_reached(); }));
    // An answer after the wait ended changes nothing either.
    r.w->set_confirm_result(true, id);

    EXPECT_EQ(!store()->get_trade(first).empty(), c.opened);
    EXPECT_TRUE(store()->get_trade(second).empty());
    EXPECT_EQ(r.proposals->size(), 2);  // each candidate asked once
    EXPECT_FALSE(has_line(*r.logs, QString::fromStdString("[" + second + "] ORDER | SHORT | Vol: 40 | Margin: 1.0")));
    // No proposal ends without a line saying why it did not open.
    ASSERT_TRUE(wait_until([&] {
      return has_line(*r.logs, QString::fromStdString("[" + second + "] ⏱ No answer within 60 s — trade declined"));
    }));
    int first_declines = 0;
    for (const auto& line : texts(*r.logs))
      if (line.startsWith(QString::fromStdString("[" + first + "] ")) && line.contains("declined")) ++first_declines;
    EXPECT_EQ(first_declines, *c.first_line ? 1 : 0);
    if (*c.first_line) {
      EXPECT_TRUE(has_line(*r.logs, QString::fromStdString("[" + first + "] " + c.first_line)));
    }
    r.w->stop();
    ASSERT_TRUE(r.w->wait(3000));
  }
}

TEST_F(WorkerTest, PausedItScansAndReportsButOpensNothing) {
  gainer("NEBU_USDT", 127.34);
  auto r = make(true, 2s, 60s, false);
  r.w->set_paused(true);
  r.w->start();
  ASSERT_TRUE(at_scan_wait());
  ASSERT_TRUE(wait_until([&] { return r.stats->size() >= 1; }));
  EXPECT_EQ(r.scans->size(), 1);
  EXPECT_TRUE(store()->get_trades().empty());
  for (const auto& line : texts(*r.logs)) EXPECT_FALSE(line.contains("candidate")) << line.toStdString();
}

TEST_F(WorkerTest, AFailedCycleIsLoggedAndTheNextFollowsTheTenSecondWait) {
  gainer("NEBU_USDT", 127.34);
  fail_next_scan("gainer record without gain");
  auto r = make(true, 10s);
  ASSERT_TRUE(wait_until([&] { return r.scans->size() >= 1; }));
  ASSERT_TRUE(at_scan_wait());
  EXPECT_TRUE(has_line(*r.logs, "Fout in bot loop: gainer record without gain"));
  const auto sleeps = clock3_->worker_sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps.front(), 10);
  EXPECT_EQ(r.scans->size(), 1);  // the failed cycle reported nothing
}

TEST_F(WorkerTest, StopEndsEveryKindOfWaitAtOnce) {
  struct Case {
    const char* name;
    bool auto_trade;
    std::chrono::seconds instant;
    bool fail_scan;
    std::function<bool(const Running&)> waiting;
  };
  const Case cases[] = {
      {"the scan wait", true, 2s, false, [&](const Running&) { return at_scan_wait(); }},
      {"the confirmation wait", false, 2s, false,
       [&](const Running& r) { return wait_until([&] { return r.proposals->size() >= 1; }); }},
      {"the error wait", false, 2s, true,
       [&](const Running&) {
         return wait_until([&] {
           auto s = clock3_->worker_sleeps();
           return !s.empty() && s.back() == 10;
         });
       }},
      {"the pause after an open", true, 1s, false,
       [&](const Running&) {
         return wait_until([&] {
           auto s = clock3_->worker_sleeps();
           return !s.empty() && s.back() == 2;
         });
       }},
  };
  // Priced before the first read, so the paper account's price cache knows every symbol.
  for (int i = 0; i < 4; ++i) market_.set_price("S" + std::to_string(i) + "_USDT", 0.5);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    only_gainers();
    gainer("S" + std::to_string(n++) + "_USDT", 150.0);
    if (c.fail_scan) fail_next_scan("down");
    auto r = make(c.auto_trade, c.instant);
    ASSERT_TRUE(c.waiting(r)) << ::testing::PrintToString(clock3_->worker_sleeps()) << [&] {
      std::string all;
      for (const auto& l : texts(*r.logs)) all += "\n  " + l.toStdString();
      return all;
    }();

    QElapsedTimer t;
    t.start();
    r.w->stop();
    EXPECT_TRUE(r.w->wait(3000));
    EXPECT_LT(t.elapsed(), 1000);
  }
}

// A request deep in the engine ends on its thread's stop token, like the REST client's: the
// worker binds its own, so Stop ends a scan stuck on a hanging exchange at once.
TEST_F(WorkerTest, StopEndsARequestInFlight) {
  std::atomic<bool> in_request{false};
  bot::MarketOps ops = *bot::market_ops();
  ops.get_top_gainers = [&](const bot::SymbolSet&) -> std::vector<bot::Gainer> {
    in_request = true;
    const std::stop_token st = common::current_stop_token();
    QElapsedTimer held;
    held.start();
    while (!st.stop_requested() && held.elapsed() < 10000) std::this_thread::sleep_for(1ms);
    throw std::runtime_error("request cancelled");
  };
  bot::bind_market_ops(std::move(ops));
  auto r = make(true);
  ASSERT_TRUE(wait_until([&] { return in_request.load(); }));
  QElapsedTimer t;
  t.start();
  r.w->stop();
  EXPECT_TRUE(r.w->wait(3000));
  EXPECT_LT(t.elapsed(), 1000);
}

// A snapshot that cannot be read (here: no account file) reports nothing, so the window
// keeps the last good figures instead of showing an empty account.
TEST_F(WorkerTest, AFailedSnapshotIsNotReported) {
  gainer("NEBU_USDT", 127.34);
  auto r = make(true);
  ASSERT_TRUE(at_scan_wait());
  auto cb = r.w->stats_callback();
  ASSERT_TRUE(wait_until([&] { return r.stats->size() >= 1; }));
  const qsizetype before = r.stats->size();
  engine().PAPER_MODE = false;  // every account read now throws
  EXPECT_TRUE(r.w->current_stats().isEmpty());
  cb();
  QCoreApplication::processEvents();
  std::this_thread::sleep_for(50ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(r.stats->size(), before);
  engine().PAPER_MODE = true;
  cb();
  EXPECT_TRUE(wait_until([&] { return r.stats->size() == before + 1; }));
}

TEST_F(WorkerTest, TheSnapshotCarriesEquityAndTheCallbackOutlivesItsWorker) {
  gainer("NEBU_USDT", 127.34);
  auto r = make(true);
  ASSERT_TRUE(at_scan_wait());
  const QVariantMap snap = r.w->current_stats();
  EXPECT_EQ(snap.size(), static_cast<qsizetype>(worker::kStatsKeys.size()));
  EXPECT_DOUBLE_EQ(snap.value("equity").toDouble(), snap.value("balance").toDouble());
  EXPECT_EQ(snap.value("open_count").toInt(), snap.value("positions").toList().size());
  EXPECT_EQ(snap.value("open_count").toInt(), 1);

  // The monitors' callback reports the snapshot; once the window's carrier is gone it emits
  // nothing and does not fail.
  auto cb = r.w->stats_callback();
  const qsizetype before = r.stats->size();
  cb();
  ASSERT_TRUE(wait_until([&] { return r.stats->size() == before + 1; }));
  EXPECT_EQ(r.stats->back().at(0).toMap().size(), static_cast<qsizetype>(worker::kStatsKeys.size()));
  r.w->stop();
  ASSERT_TRUE(r.w->wait(3000));
  workers_.clear();
  r.carrier.reset();
  cb();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "test_bot_worker.moc"
