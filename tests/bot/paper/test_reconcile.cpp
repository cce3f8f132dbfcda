// Reconciliation of the trade store with the paper account's positions.
#include <barrier>
#include <thread>

#include "bot/core/state_manager.h"
#include "bot/paper/reconcile.h"
#include "bot/paper/paper_fixture.h"
#include "common/isotime.h"

namespace papertest {
namespace {

using namespace std::chrono_literals;

// Checks how bot::verify_against_exchange brings stored trade records in line with the positions
// the paper account reports. A test seeds a record in a StateManager and a position in the
// account, makes them disagree or not, runs the check and reads back the store, the state file or
// the log. Runs are limited per store by the fixture's virtual clock, so a test that needs a
// second run on the same store must advance time first.
class Reconcile : public PaperTest {
 protected:
  Reconcile() { market_.set_price("X_USDT", 100.0); }

  // The paper account holds X_USDT with this margin and volume: its position reports them
  // as `im` and `holdVol`.
  void position(double im, long vol = 30) {
    set_account(json{{"balance", 1000.0},
                     {"trades",
                      {{"X_USDT",
                        {{"entry_price", 100.0}, {"total_vol", vol}, {"total_margin", im}, {"leverage", 20}}}}}});
  }
  // The default volume of 10 differs from the 30 that position() reports, so total_vol afterwards
  // shows whether a correction was written.
  void record(bot::StateManager& sm, double initial, double total, int dca, long vol = 10) {
    sm.upsert_trade("X_USDT", json{{"initial_margin", initial},
                                   {"initial_vol", 10},
                                   {"total_margin", total},
                                   {"total_vol", vol},
                                   {"dca_count", dca}});
  }
  // Reads from disk, not through the StateManager, to show that a correction was also saved.
  json stored_file() { return read_json(engine().STATE_FILE)["trades"]["X_USDT"]; }
  size_t corrected_lines() { return logs_.count("INFO|🔧 State verification: 1 trade(s) corrected based on MEXC data"); }
};

TEST_F(Reconcile, MarginDriftRaisesTheDcaCount) {
  bot::StateManager sm;
  record(sm, 1.0, 1.0, 0);
  position(3.0);
  // Time moves between seeding and checking, so an updated_at equal to the present can only come
  // from the run.
  clock_->advance(1s);
  bot::verify_against_exchange(sm);

  json r = sm.get_trade("X_USDT");
  EXPECT_EQ(r["total_margin"], 3.0);
  // 3.00 / 1.00 gives 3 portions; less the opening one, that is 2 DCAs.
  EXPECT_EQ(r["dca_count"], 2);
  EXPECT_EQ(r["total_vol"], 30);
  EXPECT_EQ(r["updated_at"], common::iso_local(clock_->now()));
  EXPECT_EQ(stored_file(), r);
  auto lines = logs_.lines();
  // Stops the test here on a short log, because size() - 2 below would wrap around.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "WARNING|[X_USDT] 🔧 Margin gecorrigeerd: state $1.00 → MEXC $3.00 | dca 0 → 2");
  EXPECT_EQ(lines.back(), "INFO|🔧 State verification: 1 trade(s) corrected based on MEXC data");
}

TEST_F(Reconcile, CommittedMarginCases) {
  struct Case {
    const char* what;
    double initial, total;
    int dca;
    double im;
    // expected afterwards
    double total_after;
    int dca_after;
    bool corrected;
  };
  // A correction needs a drift above half the initial margin. At im 1.5 the drift is exactly 0.5,
  // so nothing changes, although the quotient 1.5 would round to 2 and give one DCA. At im 2.5 the
  // quotient rounds to 2, giving a count of 1. The count never goes down: 3.0 derives 2, so the
  // stored 4 stays while the margin still follows.
  const std::vector<Case> cases = {
      {"half-way quotient rounds to even", 1.0, 1.0, 0, 2.5, 2.5, 1, true},
      {"drift of exactly half the initial margin", 1.0, 1.0, 0, 1.5, 1.0, 0, false},
      {"lower derived count corrects margin only", 1.0, 5.0, 4, 3.0, 3.0, 4, true},
      {"higher derived count within tolerance", 1.0, 1.8, 0, 2.0, 1.8, 0, false},
      {"no initial margin", 0.0, 0.0, 0, 3.0, 0.0, 0, false},
      {"margin rounded to four decimals", 1.0, 1.0, 0, 3.000049, 3.0, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bot::StateManager sm;  // a new store: its first call always runs
    record(sm, c.initial, c.total, c.dca);
    position(c.im);
    // The log keeps growing across the cases, so each one is judged by the difference.
    size_t before = corrected_lines();
    bot::verify_against_exchange(sm);
    json r = sm.get_trade("X_USDT");
    EXPECT_EQ(r["total_margin"].get<double>(), c.total_after);
    EXPECT_EQ(r["dca_count"].get<int>(), c.dca_after);
    EXPECT_EQ(r["total_vol"], c.corrected ? 30 : 10);
    EXPECT_EQ(corrected_lines() - before, c.corrected ? 1u : 0u);
  }
  // These are the first case (0 → 1) and the last (0 → 2); the case that keeps its count of 4 is
  // corrected without this warning.
  EXPECT_EQ(logs_.count("Margin gecorrigeerd"), 2u);  // only where the count went up
}

TEST_F(Reconcile, RunsAtMostOncePerMinute) {
  bot::StateManager sm;
  record(sm, 1.0, 1.0, 0);
  position(1.0);
  // Finds nothing to correct, yet still starts the minute.
  bot::verify_against_exchange(sm);
  position(3.0);
  clock_->advance(30s);
  bot::verify_against_exchange(sm);
  EXPECT_EQ(sm.get_trade("X_USDT")["total_margin"], 1.0);
  clock_->advance(30s);  // 60 s after the first run started
  bot::verify_against_exchange(sm);
  EXPECT_EQ(sm.get_trade("X_USDT")["total_margin"], 3.0);
}

TEST_F(Reconcile, ManyMonitorsAtOnceStartOneRun) {
  bot::StateManager sm;
  record(sm, 1.0, 1.0, 0);
  position(3.0);
  // The count must match the number of threads, or arrive_and_wait would never return.
  std::barrier start(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      bot::verify_against_exchange(sm);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(logs_.count("Margin gecorrigeerd"), 1u);
  EXPECT_EQ(corrected_lines(), 1u);
}

TEST_F(Reconcile, NeverAddsOrRemovesRecords) {
  bot::StateManager sm;
  sm.upsert_trade("Y_USDT", json{{"initial_margin", 1.0}, {"total_margin", 1.0}, {"dca_count", 0}});
  json before = sm.get_trades();
  position(3.0);  // X_USDT has a position but no record; Y_USDT a record but no position
  bot::verify_against_exchange(sm);
  // Compares the complete store, so a changed field would fail as well as an added or dropped
  // record.
  EXPECT_EQ(sm.get_trades(), before);
  EXPECT_FALSE(logs_.contains("State verification"));
}

TEST_F(Reconcile, UncommittedMarginSyncsOnlyTheVolume) {
  // With this adapter the margin drift from 1.0 to 3.0 is ignored and only the volume moves, 100
  // to 120.
  install_adapter(false);
  bot::StateManager sm;
  record(sm, 1.0, 1.0, 0, 100);
  position(3.0, 120);
  bot::verify_against_exchange(sm);
  json r = sm.get_trade("X_USDT");
  EXPECT_EQ(r["total_vol"], 120);
  EXPECT_EQ(r["total_margin"], 1.0);
  EXPECT_EQ(r["dca_count"], 0);
  EXPECT_EQ(stored_file(), r);
  EXPECT_FALSE(logs_.contains("Margin gecorrigeerd"));
  EXPECT_EQ(corrected_lines(), 1u);

  // Goes past the one-minute limit, so the unchanged volume below is due to the zero and not to a
  // skipped run.
  clock_->advance(61s);
  position(3.0, 0);  // no contracts reported: nothing to sync
  bot::verify_against_exchange(sm);
  EXPECT_EQ(sm.get_trade("X_USDT")["total_vol"], 120);
}

TEST_F(Reconcile, FailingPositionReaderIsLoggedAndStillCountsAsARun) {
  bot::StateManager sm;
  record(sm, 1.0, 1.0, 0);
  position(3.0);
  // Makes the position reader fail; the check must log that as a warning and not let it reach the
  // caller.
  engine().PAPER_MODE = false;
  bot::verify_against_exchange(sm);
  EXPECT_TRUE(logs_.contains(
      "WARNING|⚠️  State verification failed: KRITIEKE FOUT: get_all_open_positions aangeroepen buiten demo mode!"));
  // The reader works again and the drift of 2.0 remains, so only the minute limit can keep the
  // margin at 1.0.
  engine().PAPER_MODE = true;
  bot::verify_against_exchange(sm);  // within the minute: no run
  EXPECT_EQ(sm.get_trade("X_USDT")["total_margin"], 1.0);
}

}  // namespace
}  // namespace papertest
