// Equity snapshots, their thinning, the detection of deposits and withdrawals, and the
// periodic backup of the equity loop, over the paper account and a fake clock.
#include "bot/notify/equity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bot/core/backups.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/core/pnl_writer.h"
#include "bot/paper/bookings.h"
#include "bot/paper/orders.h"
#include "bot/paper/paper_fixture.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "support/tz.h"

namespace {

using support::ScopedTz;
using support::local;

using namespace std::chrono_literals;
using papertest::json;
namespace fs = std::filesystem;

// Tests feed the recorder through files: a helper writes the wallet or the closed trades, the fake
// clock is moved by hand, `tick()` runs, and the JSON files it leaves are read back. Nothing waits
// on real time except the background backups and the tests with threads.
class Equity : public papertest::PaperTest {
 protected:
  // The members are built before this body runs, so `tz_` is already in force when `local`
  // converts the start time. The expected time stamps and the backup folder names below all count
  // from this moment.
  Equity() { clock_->set(local("2026-03-02T10:00:00")); }
  ~Equity() override { bot::wait_for_auto_backups(); }  // before the data folder goes

  fs::path history_file() const { return data() / "equity_history.json"; }
  fs::path events_file() const { return data() / "cash_flow_events.json"; }

  // The settled wallet of the paper account (its cash, no positions).
  void set_wallet(double cash) { set_account(json{{"balance", cash}, {"trades", json::object()}}); }
  // Closed trades whose P&L adds up to `total`.
  void set_realized(double total) {
    json doc = {{"trades", json::array({json{{"symbol", "X_USDT"}, {"closed_at", "2026-03-01T12:00:00"},
                                            {"pnl", total}}})}};
    // A true result means the write failed. ASSERT inside a helper leaves only the helper, so the
    // calling test goes on after a failure here.
    ASSERT_FALSE(common::write_json_atomic(pnl_file(), doc));
  }
  // Sets wallet and realised total together, because a tick judges the change of the one against
  // the change of the other. The clock moves first, so the new snapshot gets its own time stamp.
  void next_tick(double wallet, double realized) {
    clock_->advance(30s);
    set_wallet(wallet);
    set_realized(realized);
    rec_.tick();
  }
  // Without a file this is a null value of size 0, so a size check on it fails cleanly instead of
  // the read.
  json events() { return fs::exists(events_file()) ? read_json(events_file()) : json(); }
  // A snapshot without "ts" shows up as an empty string; the thinning test relies on that.
  std::vector<std::string> history_ts() {
    std::vector<std::string> out;
    for (const auto& s : read_json(history_file())) out.push_back(s.value("ts", std::string()));
    return out;
  }
  std::vector<std::string> corrupt_copies(const std::string& stem) {
    std::vector<std::string> out;
    for (const auto& n : names_in(data()))
      if (n.rfind(stem + ".corrupt_", 0) == 0) out.push_back(n);
    return out;
  }

  ScopedTz tz_{"CET-1"};  // one hour east of UTC, no daylight saving
  bot::EquityRecorder rec_;
};

// The minute is rounded down to a multiple of the tier: 10:07 gives 10:05 for 5 minutes and 10:00
// for 60. A bare date counts as midnight, and a space before the time becomes "T". Text that is no
// valid time, month 13 included, falls back to its first 15 characters, so it still has a stable
// key.
TEST(EquityBuckets, BucketKey) {
  struct Case {
    const char* ts;
    int minutes;
    const char* key;
  };
  const Case cases[] = {
      {"2026-03-01T10:07:30.123456", 5, "2026-03-01T10:05"},
      {"2026-03-01T10:07:30.123456", 60, "2026-03-01T10:00"},
      {"2026-03-01T23:59:59", 5, "2026-03-01T23:55"},
      {"2026-03-01T00:04:59", 5, "2026-03-01T00:00"},
      {"2026-03-01 10:07", 5, "2026-03-01T10:05"},
      {"2026-03-01", 60, "2026-03-01T00:00"},
      {"", 5, ""},
      {"no time stamp at all", 5, "no time stamp a"},
      {"2026-13-01T10:00:00", 5, "2026-13-01T10:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(bot::_bucket_key(c.ts, c.minutes), c.key) << c.ts << " / " << c.minutes;
}

TEST(EquityBuckets, CompressKeepsTheFirstOfNeighbours) {
  auto snap = [](const char* ts) { return json{{"ts", ts}, {"equity", 1.0}}; };
  json lone = json::array({json{{"equity", 1.0}}});
  EXPECT_EQ(bot::_compress_tier(lone, 5), lone);

  json five = json::array({snap("2026-02-27T10:00:10"), snap("2026-02-27T10:02:40"), snap("2026-02-27T10:05:00"),
                           snap("2026-02-27T10:07:30")});
  // 10:00:10 and 10:02:40 share bucket 10:00, 10:05:00 and 10:07:30 share bucket 10:05; the first
  // of each pair stays, unchanged and with its own time stamp rather than the bucket's.
  EXPECT_EQ(bot::_compress_tier(five, 5), json::array({five[0], five[2]}));

  // Only neighbours collapse: a bucket seen again later is kept again.
  json hourly = json::array({snap("2026-01-30T10:01:00"), snap("2026-01-30T10:59:00"), snap("2026-01-30T11:01:00"),
                             snap("2026-01-30T10:30:00"), json{{"equity", 2.0}}, json{{"equity", 3.0}}});
  // 10:59 falls into the 10:00 bucket of 10:01 and goes. 10:30 belongs there too but comes after
  // 11:01, so it stays. The two entries without "ts" count as one bucket, of which only the one
  // with equity 2.0 survives.
  EXPECT_EQ(bot::_compress_tier(hourly, 60), json::array({hourly[0], hourly[2], hourly[3], hourly[4]}));
}

TEST_F(Equity, SnapshotIsWrittenOnOneLine) {
  market_.set_price("A_USDT", 99.0);  // +2.0 on entry 100, margin 10, leverage 20
  // Margin 10 at leverage 20 is 200 USDT, or 2 units at entry 100; the position gains when the
  // price falls, so 99 gives +2. The snapshot's balance is cash plus unrealised, 1000 + 2, and its
  // equity adds the margin in use: 1012.
  set_account(json{{"balance", 1000.0},
                   {"trades", {{"A_USDT", {{"entry_price", 100.0}, {"total_margin", 10.0}, {"leverage", 20}}}}}});
  rec_.tick();
  EXPECT_EQ(read_text(history_file()),
            R"([{"ts":"2026-03-02T10:00:00","balance":1002.0,"unrealized":2.0,"equity":1012.0}])");

  // Moves on by 30.123456 s: the microseconds appear in the time stamp only when they are not
  // zero, as the first snapshot shows.
  clock_->advance(std::chrono::microseconds(30'123'456));
  market_.set_price("A_USDT", 101.5);  // -3.0
  rec_.tick();
  json h = read_json(history_file());
  ASSERT_EQ(h.size(), 2u);
  // At 101.5 the 2 units lose 1.5 each: 1000 - 3 = 997 for the balance and 997 + 10 = 1007 for the
  // equity.
  EXPECT_EQ(h[1], (json{{"ts", "2026-03-02T10:00:30.123456"}, {"balance", 997.0}, {"unrealized", -3.0},
                        {"equity", 1007.0}}));
  EXPECT_EQ(read_text(history_file()).find('\n'), std::string::npos);
  EXPECT_FALSE(logs_.contains("WARNING|"));
}

TEST_F(Equity, FirstTickOnlySetsTheBaselines) {
  // A snapshot from an earlier run, with another wallet. Baselines live in the recorder and are
  // not taken from this file; otherwise the step from 900 to 1234.5 would look like a cash flow
  // after a restart.
  ASSERT_FALSE(common::write_file_atomic(
      history_file(), R"([{"ts":"2026-03-02T09:59:30","balance":900.0,"unrealized":0.0,"equity":900.0}])"));
  set_wallet(1234.5);
  set_realized(50.0);
  rec_.tick();

  EXPECT_FALSE(fs::exists(events_file()));
  EXPECT_EQ(rec_.baseline_wallet(), 1234.5);
  EXPECT_EQ(rec_.baseline_realized(), 50.0);
  EXPECT_EQ(history_ts(), (std::vector<std::string>{"2026-03-02T09:59:30", "2026-03-02T10:00:00"}));
  // The backup runs in the background, so its folder can only be checked after this wait. The very
  // first tick already asks for one.
  ASSERT_TRUE(bot::wait_for_auto_backups());
  EXPECT_EQ(names_in(data() / "_auto_backup" / "2026-03-02"), std::vector<std::string>{"100000_periodic"});
  EXPECT_TRUE(fs::exists(data() / "_auto_backup" / "2026-03-02" / "100000_periodic" / "equity_history.json"));
}

// The amount is the wallet change minus the realised change, and must be more than 0.5 USDT either
// way. From the baselines 1000 and 50, wallet 1200 with realised 80 gives 200 - 30 = 170; wallet
// 900 with realised 25 gives -100 + 25 = -75.
TEST_F(Equity, DepositsAndWithdrawalsAgainstTheRealisedChange) {
  struct Case {
    const char* what;
    double wallet, realized;
    // Empty when the tick must record no event; `line` is then null and not read.
    std::optional<double> amount;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"deposit", 1100.0, 50.0, 100.0, "💰 Storting/opname gedetecteerd: +100.00 USDT (nu $1100.00 wallet)"},
      {"a trade close explains the rise", 1025.0, 75.0, std::nullopt, nullptr},
      {"a losing close explains the fall", 980.0, 30.0, std::nullopt, nullptr},
      {"half a USDT down is not enough", 999.5, 50.0, std::nullopt, nullptr},
      {"half a USDT up is not enough", 1000.5, 50.0, std::nullopt, nullptr},
      {"withdrawal just past the threshold", 999.4, 50.0, -0.6,
       "💰 Storting/opname gedetecteerd: -0.60 USDT (nu $999.40 wallet)"},
      {"withdrawal beside a losing close", 900.0, 25.0, -75.0,
       "💰 Storting/opname gedetecteerd: -75.00 USDT (nu $900.00 wallet)"},
      {"deposit beside a winning close", 1200.0, 80.0, 170.0,
       "💰 Storting/opname gedetecteerd: +170.00 USDT (nu $1200.00 wallet)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one data folder, so an event of an earlier case would still stand in the
    // list.
    fs::remove(events_file());
    // A new recorder has no baselines, so its first tick sets them to 1000 and 50 without
    // comparing with the previous case.
    bot::EquityRecorder rec;
    set_wallet(1000.0);
    set_realized(50.0);
    rec.tick();
    clock_->advance(30s);
    set_wallet(c.wallet);
    set_realized(c.realized);
    // The log also runs on across the cases, so only the increase since here counts.
    size_t detections = logs_.count("Storting/opname gedetecteerd");
    rec.tick();

    if (c.amount) {
      // An exact comparison: 999.4 - 1000 is not precisely -0.6 in floating point, so this case
      // passes only because the stored amount is rounded.
      EXPECT_EQ(events(), json::array({json{{"ts", common::iso_local(clock_->now())}, {"amount", *c.amount}}}));
      EXPECT_TRUE(logs_.contains(std::string("INFO|") + c.line));
      EXPECT_EQ(logs_.count("Storting/opname gedetecteerd"), detections + 1);
    } else {
      EXPECT_FALSE(fs::exists(events_file()));
      EXPECT_EQ(logs_.count("Storting/opname gedetecteerd"), detections);
    }
    // Each tick compares with the one before.
    EXPECT_EQ(rec.baseline_wallet(), c.wallet);
    EXPECT_EQ(rec.baseline_realized(), c.realized);
  }
}

TEST_F(Equity, AnEmptyWalletLeavesTheBaseline) {
  set_wallet(1000.0);
  set_realized(50.0);
  rec_.tick();
  // Taken as a real wallet, the 0.0 would give a withdrawal of 1000 now and a deposit of 1100 on
  // the next tick.
  next_tick(0.0, 50.0);  // an account read that failed reports 0.0
  EXPECT_FALSE(fs::exists(events_file()));
  EXPECT_EQ(rec_.baseline_wallet(), 1000.0);

  next_tick(1100.0, 50.0);  // the deposit made meanwhile is found against the older baseline
  json ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["amount"], 100.0);
  // The tick with the empty wallet still wrote its snapshot; only the detection passed it over.
  EXPECT_EQ(history_ts().size(), 3u);
}

// The realised total counts the archived closed trades too: a batch moving out of
// "pnl_history.json" is no withdrawal.
TEST_F(Equity, RecordsMovedToTheArchiveStillCountAsRealised) {
  // The limits are shared by the whole process, so the old ones are kept to be put back for the
  // tests that follow.
  const bot::PnlArchiveLimits old_limits = bot::pnl_archive_limits();
  bot::set_pnl_archive_limits({2, 2});
  json trades = json::array();
  for (int i = 0; i < 4; ++i)
    trades.push_back(json{{"order_id", "t" + std::to_string(i)}, {"symbol", "X_USDT"},
                          {"closed_at", "2026-03-01T12:00:00"}, {"pnl", 10.0}});
  set_wallet(1000.0);
  ASSERT_FALSE(common::write_json_atomic(pnl_file(), json{{"trades", trades}}));
  rec_.tick();
  EXPECT_EQ(rec_.baseline_realized(), 40.0);

  {
    // One lock spans the read and the write, so no other writer can add a record in between that
    // this write would then drop. The block ends before the next tick.
    std::lock_guard writer(bot::pnl_history_writer_lock());
    ASSERT_FALSE(bot::write_pnl_history(read_json(pnl_file())));
  }
  // Two of the four trades have left the live file. Counting that file alone, the realised total
  // would fall from 40 to 20 with the wallet unchanged, and 0 - (20 - 40) would be recorded as a
  // deposit of 20.
  ASSERT_EQ(read_json(pnl_file())["trades"].size(), 2u);
  clock_->advance(30s);
  rec_.tick();
  bot::set_pnl_archive_limits(old_limits);
  EXPECT_EQ(rec_.baseline_realized(), 40.0);
  EXPECT_FALSE(fs::exists(events_file()));
  EXPECT_EQ(history_ts().size(), 2u);
}

TEST_F(Equity, AFailedDetectionIsRetriedAndTheSnapshotStillWritten) {
  set_wallet(1000.0);
  set_realized(50.0);
  rec_.tick();

  // "pnl_history.json" without an object, which cannot even be moved aside for a repair: the
  // detection fails, the snapshot does not.
  clock_->advance(30s);
  set_wallet(1100.0);
  ASSERT_FALSE(common::write_file_atomic(pnl_file(), "[1, 2]"));
  // Refuses by source name, which hits the move of the damaged file to its new name. Other renames
  // go through, as the snapshot is put in place by one too.
  common::set_rename_hook([](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "pnl_history.json") return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  rec_.tick();
  common::set_rename_hook({});
  EXPECT_TRUE(logs_.contains("WARNING|⚠️  Cash flow detection error: "));
  // The baseline must not move on when the detection fails, or the deposit of 100 would be lost
  // for good.
  EXPECT_EQ(rec_.baseline_wallet(), 1000.0);
  EXPECT_EQ(history_ts().size(), 2u);

  // The events file cannot be replaced: no event, and the baseline stays for the next tick.
  clock_->advance(30s);
  // Makes the trades file valid again, so that this tick gets as far as writing the event and
  // fails only there.
  set_realized(50.0);
  // Refuses by target name this time: the temp file is written, but cannot take the place of the
  // events file.
  common::set_rename_hook([](const fs::path& from, const fs::path& to) -> std::error_code {
    if (to.filename() == "cash_flow_events.json") return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  rec_.tick();
  common::set_rename_hook({});
  EXPECT_EQ(logs_.count("WARNING|⚠️  Cash flow detection error: "), 2u);
  EXPECT_FALSE(fs::exists(events_file()));
  EXPECT_EQ(rec_.baseline_wallet(), 1000.0);
  EXPECT_EQ(history_ts().size(), 3u);

  // Two failed ticks later the wallet is still compared with 1000, so the deposit is recorded
  // once, in full.
  clock_->advance(30s);
  rec_.tick();
  json ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["amount"], 100.0);
  EXPECT_EQ(rec_.baseline_wallet(), 1100.0);
  // Only our own temp files ever stood beside the data files, and none is left.
  for (const auto& n : names_in(data())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

// A close credits the balance and books the trade; a tick on another thread must never see
// the one without the other, or it takes the trade's P&L for a deposit.
TEST_F(Equity, TicksDuringClosesOnAnotherThreadRecordNoCashFlow) {
  market_.set_price("X_USDT", 100.0);
  market_.set_contract_size("X_USDT", 1.0);
  set_wallet(1000.0);
  constexpr int kCloses = 100;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Each round opens a position with side 3 and closes it with side 2. The P&L is handed over
  // before the closing order, which picks it up; the price never moves, so the 3.5 comes from the
  // handoff alone.
  std::thread closer([&] {
    for (int i = 0; i < kCloses; ++i) {
      if (!bot::place_order("X_USDT", 10, 3)["success"].get<bool>()) ++failures;
      bot::close_pnl_handoff().put("X_USDT", 3.5);
      if (!bot::place_order("X_USDT", 10, 2)["success"].get<bool>()) ++failures;
    }
    done = true;
  });
  int ticks = 0;
  // Ticks without pause and without moving the clock, to hit as many moments of a close as
  // possible.
  while (!done.load()) {
    rec_.tick();
    ++ticks;
  }
  closer.join();
  // Compares the final books once more, so a mismatch left by the last close cannot slip by.
  rec_.tick();

  EXPECT_EQ(failures.load(), 0);
  // The first tick only sets the baselines; at least one more is needed for any comparison to have
  // taken place during the closes.
  EXPECT_GT(ticks, 1);
  EXPECT_FALSE(fs::exists(events_file())) << read_text(events_file());
  EXPECT_EQ(logs_.count("Storting/opname gedetecteerd"), 0u);
  EXPECT_FALSE(logs_.contains("WARNING|"));
  EXPECT_EQ(account()["balance"], 1000.0 + kCloses * 3.5);
  EXPECT_EQ(read_json(pnl_file())["trades"].size(), static_cast<size_t>(kCloses));
}

// The same, made certain: a tick that comes between a close's credit and its booking (the close's
// result line falls there) either waits for the booking or is caught reading the credit alone.
TEST_F(Equity, ATickBetweenACloseCreditAndItsBookingSeesBoth) {
  market_.set_price("X_USDT", 100.0);
  market_.set_contract_size("X_USDT", 1.0);
  set_wallet(1000.0);
  ASSERT_TRUE(bot::place_order("X_USDT", 10, 3)["success"].get<bool>());
  rec_.tick();  // baselines: wallet 1000, nothing realised

  std::atomic<bool> probed{false};
  std::binary_semaphore settled{0};  // the reader waits for the books, or has read them
  std::thread reader;
  // Runs on the closing thread, in the middle of the close, and holds it there until the reader
  // reports. It passes each line on to the logger first, so the log keeps working. `probed` lets
  // only the first result line start a reader.
  bot::set_log_function([&](std::string_view msg, std::string_view level) {
    bot::logger().write(level, msg);
    if (msg.find("DEMO GESLOTEN") == std::string_view::npos || probed.exchange(true)) return;
    reader = std::thread([&] {
      // Trying the lock tells the two outcomes apart. If the close holds the books, the reader
      // reports at once, so the close can finish, and then waits for them. If the books are free,
      // it ticks right away and reports afterwards, so the close stays stopped while the credit
      // stands alone; that tick would record 3.5 as a deposit.
      std::unique_lock books(bot::paper_books_lock(), std::try_to_lock);
      const bool busy = !books.owns_lock();
      if (busy) {
        settled.release();
        books.lock();
      }
      rec_.tick();
      books.unlock();
      if (!busy) settled.release();
    });
    // Bounded, so a reader stuck on another lock fails the test instead of hanging it.
    if (!settled.try_acquire_for(10s)) ADD_FAILURE() << "the reader neither waited for the books nor read them";
  });
  bot::close_pnl_handoff().put("X_USDT", 3.5);
  EXPECT_TRUE(bot::place_order("X_USDT", 10, 2)["success"].get<bool>());
  bot::set_log_function({});  // the hook refers to this test's locals
  // The hook sets `probed` just before it starts the reader, so once this holds there is a thread
  // to join.
  ASSERT_TRUE(probed.load()) << "the close logged no result line";
  reader.join();

  // Wallet and realised total both rose by 3.5 in the same tick, which leaves 3.5 - 3.5 = 0 as
  // cash flow.
  EXPECT_EQ(rec_.baseline_wallet(), 1003.5);
  EXPECT_EQ(rec_.baseline_realized(), 3.5);
  EXPECT_FALSE(fs::exists(events_file())) << read_text(events_file());
}

// A booking that could not be written counts as booked, and the tick writes it.
TEST_F(Equity, ABookingThatWaitsForItsFileIsNoCashFlowAndTheTickWritesIt) {
  market_.set_price("X_USDT", 100.0);
  market_.set_contract_size("X_USDT", 1.0);
  set_wallet(1000.0);
  rec_.tick();
  ASSERT_TRUE(bot::place_order("X_USDT", 10, 3)["success"].get<bool>());
  // Every replacement of the trades file fails as on a full disk, while the account and the
  // snapshots can still be written.
  common::set_rename_hook([](const fs::path& from, const fs::path& to) -> std::error_code {
    if (to.filename() == "pnl_history.json") return std::make_error_code(std::errc::no_space_on_device);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  bot::close_pnl_handoff().put("X_USDT", 3.5);
  bot::place_order("X_USDT", 10, 2);
  clock_->advance(30s);
  // The wallet already holds the 3.5 that the file lacks. No event may come of it, so the waiting
  // booking has to count in the realised total.
  rec_.tick();  // the disk is still full
  common::set_rename_hook({});
  EXPECT_FALSE(fs::exists(pnl_file()));
  clock_->advance(30s);
  // With the hook gone, this tick writes the waiting booking, without a new order to set it off.
  // The checks below see it in the file exactly once.
  rec_.tick();

  EXPECT_FALSE(fs::exists(events_file())) << read_text(events_file());
  json booked = read_json(pnl_file())["trades"];
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0]["pnl"], 3.5);
  EXPECT_EQ(rec_.baseline_wallet(), 1003.5);
  EXPECT_EQ(rec_.baseline_realized(), 3.5);
}

TEST_F(Equity, EventListKeepsTheNewestTenThousand) {
  json old = json::array();
  // The labels are no real times: the limit goes by the number of entries and their order, not by
  // age.
  for (int i = 0; i < 10000; ++i) old.push_back(json{{"ts", "e" + std::to_string(i)}, {"amount", i}});
  ASSERT_FALSE(common::write_json_atomic(events_file(), old));
  set_wallet(1000.0);
  set_realized(0.0);
  rec_.tick();
  // The deposit of 250 is entry 10001, so "e0" drops off the front and the others move up by one.
  next_tick(1250.0, 0.0);

  json ev = events();
  ASSERT_EQ(ev.size(), 10000u);
  EXPECT_EQ(ev[0]["ts"], "e1");
  EXPECT_EQ(ev[9998]["ts"], "e9999");
  EXPECT_EQ(ev[9999], (json{{"ts", "2026-03-02T10:00:30"}, {"amount", 250.0}}));
  EXPECT_NE(read_text(events_file()).find("\n  {\n    \"ts\": \"e1\",\n"), std::string::npos);  // indent 2
}

TEST_F(Equity, UnreadableEventListIsMovedAside) {
  // One list cut off halfway, and one valid document that is not a list; both count as damaged.
  const char* contents[] = {"[{\"ts\": \"2026-03-01T10:00:00\", \"amount\": 5.0", "{\"events\": []}"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    // Clears the copy of the previous round, so that exactly one is expected each time.
    for (const auto& n : corrupt_copies("cash_flow_events")) fs::remove(data() / n);
    ASSERT_FALSE(common::write_file_atomic(events_file(), content));
    bot::EquityRecorder rec;
    set_wallet(1000.0);
    set_realized(0.0);
    rec.tick();
    clock_->advance(30s);
    set_wallet(1010.0);
    // The damage comes to light on this tick, when the deposit of 10 has to be added to the list;
    // the copy's name therefore carries the time of this tick, not of the first.
    rec.tick();

    auto copies = corrupt_copies("cash_flow_events");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], "cash_flow_events.corrupt_" + common::format_local(clock_->now(), "%Y%m%d_%H%M%S") + ".json");
    EXPECT_EQ(read_text(data() / copies[0]), content);
    EXPECT_TRUE(logs_.contains("WARNING|⚠️  cash_flow_events.json was damaged; kept as " + copies[0]));
    EXPECT_EQ(events(), json::array({json{{"ts", common::iso_local(clock_->now())}, {"amount", 10.0}}}));
  }
}

TEST_F(Equity, CorruptHistoryIsMovedAsideAndStartsOver) {
  struct Case {
    std::string content;
    const char* error;
  };
  // An object instead of a list, a list cut off halfway, and valid brackets nested far beyond the
  // limit. For the second only the opening bracket of the reason is checked, as the rest is the
  // parser's own wording.
  const Case cases[] = {
      {R"({"ts": "2026-03-01T10:00:00", "equity": 5.0})", "(equity_history.json does not contain a list)"},
      {R"([{"ts": "2026-03-01T10:00:00", "equity": 5.0)", "("},
      {std::string(100000, '[') + std::string(100000, ']'), "(equity_history.json is nested deeper than 256 levels)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 60));
    clock_->advance(1s);  // a new name for each copy
    ASSERT_FALSE(common::write_file_atomic(history_file(), c.content));
    size_t lines = logs_.count("ERROR|🔥 equity_history.json was corrupt ");
    rec_.tick();

    std::string copy = "equity_history.corrupt_" + common::format_local(clock_->now(), "%Y%m%d_%H%M%S") + ".json";
    EXPECT_EQ(read_text(data() / copy), c.content);
    EXPECT_EQ(logs_.count("ERROR|🔥 equity_history.json was corrupt "), lines + 1);
    EXPECT_TRUE(logs_.contains(std::string("ERROR|🔥 equity_history.json was corrupt ") + c.error));
    EXPECT_TRUE(logs_.contains(" — original kept as " + copy + ", starting over with empty history"));
    // The new history starts with this tick's snapshot alone; nothing is rescued from the damaged
    // text.
    EXPECT_EQ(history_ts(), std::vector<std::string>{common::iso_local(clock_->now())});
  }
}

TEST_F(Equity, AHistoryThatCannotBeSetAsideIsNotOverwritten) {
  const std::string content = "{\"not\": \"a list\"}";
  ASSERT_FALSE(common::write_file_atomic(history_file(), content));
  common::set_rename_hook([](const fs::path&, const fs::path&) -> std::error_code {
    return std::make_error_code(std::errc::permission_denied);
  });
  rec_.tick();
  common::set_rename_hook({});
  EXPECT_EQ(read_text(history_file()), content);
  // The reason in the line shows that the tick gave up at the unreadable file, before any attempt
  // to write a new history over it.
  EXPECT_TRUE(logs_.contains("WARNING|⚠️  Equity snapshot error: equity_history.json is unreadable"));
}

TEST_F(Equity, HistoryIsThinnedByAge) {
  // Now is 2026-03-02T10:00:00: raw since 2026-02-28T10:00:00, 5-minute tier since 2026-01-31T10:00:00.
  auto snap = [](const char* ts) { return json{{"ts", ts}, {"balance", 1.0}, {"unrealized", 0.0}, {"equity", 1.0}}; };
  // Deliberately out of order, to show that each entry is placed by its own age and not by its
  // position.
  json history = json::array({
      snap("2026-02-28T10:00:00"),                                     // raw (exactly 48 h)
      json{{"balance", 1.0}, {"unrealized", 0.0}, {"equity", 1.0}},   // no ts: hourly tier
      json{{"balance", 2.0}, {"unrealized", 0.0}, {"equity", 2.0}},   // collapses into the one above
      snap("2026-02-27T10:00:10"), snap("2026-02-27T10:02:40"),        // 5-minute tier
      snap("2026-02-27T10:05:00"), snap("2026-02-27T10:07:30"),
      snap("2026-01-30T10:01:00"), snap("2026-01-30T10:59:00"),        // hourly tier
      snap("2026-02-28T09:59:59"),                                     // 5-minute tier
      snap("2026-03-02T09:00:00"), snap("2026-03-02T09:00:10"),        // raw, both kept
  });
  ASSERT_FALSE(common::write_file_atomic(history_file(), common::dump_json(history, true, -1)));
  rec_.tick();
  // The tiers come out oldest first: hourly, 5-minute, raw, then the new snapshot; within a tier
  // the order of the file stays. Of 13 entries four go: the second without "ts", 10:02:40,
  // 10:07:30 and 10:59:00. One second decides between 09:59:59, which is thinned, and 10:00:00,
  // which is raw.
  EXPECT_EQ(history_ts(), (std::vector<std::string>{"", "2026-01-30T10:01:00", "2026-02-27T10:00:10",
                                                    "2026-02-27T10:05:00", "2026-02-28T09:59:59",
                                                    "2026-02-28T10:00:00", "2026-03-02T09:00:00",
                                                    "2026-03-02T09:00:10", "2026-03-02T10:00:00"}));
  EXPECT_EQ(read_json(history_file())[0]["balance"], 1.0);  // the first of the collapsed ones
}

TEST_F(Equity, HistoryKeepsTheNewestHundredThousand) {
  // Only the first entry differs, so its loss can be seen. All are younger than 48 hours, so
  // thinning removes nothing and the limit alone is at work.
  std::string text = R"([{"ts":"2026-03-01T11:00:00","equity":0.0})";
  for (int i = 1; i < 100000; ++i) text += R"(,{"ts":"2026-03-01T12:00:00","equity":1.0})";
  ASSERT_FALSE(common::write_file_atomic(history_file(), text + "]"));
  rec_.tick();
  // Checked on the text: parsing 100000 snapshots again would double the test's time.
  std::string after = read_text(history_file());
  size_t count = 0;
  for (size_t pos = after.find(R"({"ts":)"); pos != std::string::npos; pos = after.find(R"({"ts":)", pos + 1)) ++count;
  EXPECT_EQ(count, 100000u);
  // The file held 100000 entries and the tick added one, so the single 11:00 entry had to go and
  // the text now opens with a 12:00 one.
  EXPECT_EQ(after.rfind(R"([{"ts":"2026-03-01T12:00:00","equity":1.0},)", 0), 0u);
  EXPECT_NE(after.find(R"({"ts":"2026-03-02T10:00:00","balance":1000.0,"unrealized":0.0,"equity":1000.0}])"),
            std::string::npos);
}

TEST_F(Equity, PeriodicBackupAtMostEveryTenMinutes) {
  set_wallet(1000.0);
  // A tick that fails before the history is written asks for no backup.
  engine().PAPER_MODE = false;
  rec_.tick();
  engine().PAPER_MODE = true;
  EXPECT_TRUE(
      logs_.contains("WARNING|⚠️  Equity snapshot error: KRITIEKE FOUT: get_balance aangeroepen buiten demo mode!"));
  EXPECT_FALSE(fs::exists(history_file()));

  for (int i = 1; i <= 41; ++i) {  // 10:00:30 to 10:20:30
    clock_->advance(30s);
    rec_.tick();
    ASSERT_TRUE(bot::wait_for_auto_backups());  // each run is named after the time it ran
  }
  // The first good tick, at 10:00:30, asks for a backup, so the failed one had not started the ten
  // minutes. The next are due exactly ten minutes on, at 10:10:30 and 10:20:30; the ticks in
  // between ask for none.
  EXPECT_EQ(names_in(data() / "_auto_backup" / "2026-03-02"),
            (std::vector<std::string>{"100030_periodic", "101030_periodic", "102030_periodic"}));
  EXPECT_EQ(history_ts().size(), 41u);
}

TEST_F(Equity, LoopTicksEveryThirtySecondsUntilStopped) {
  set_wallet(1000.0);
  {
    std::jthread loop([](std::stop_token st) { bot::equity_snapshot_loop(st); });
    // The deadline is on the real clock, since the loop's sleeps move the fake one; it keeps a
    // loop that never sleeps from hanging the test.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clock_->sleeps() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }  // stops and joins
  ASSERT_GE(clock_->sleeps(), 3);
  // The loop may have gone round far more than three times by now, so the total is checked against
  // the number of sleeps instead of a fixed value.
  EXPECT_EQ(clock_->total_slept(), clock_->sleeps() * std::chrono::seconds(30));
  auto ts = history_ts();
  ASSERT_GE(ts.size(), 3u);
  // The first snapshot carries the start time, so the loop ticks before it sleeps.
  EXPECT_EQ(ts[0], "2026-03-02T10:00:00");
  EXPECT_EQ(ts[1], "2026-03-02T10:00:30");
  EXPECT_EQ(ts[2], "2026-03-02T10:01:00");
  ASSERT_TRUE(bot::wait_for_auto_backups());
}

}  // namespace
