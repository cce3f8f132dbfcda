// A close is one durable step: whatever write fails or is cut off by a crash, the files read
// back after a restart show the close either fully done or not done, never credited twice.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bot/core/pnl_files.h"
#include "bot/paper/bookings.h"
#include "bot/paper/orders.h"
#include "bot/paper/paper_exchange.h"
#include "common/data_file.h"
#include "paper_fixture.h"

namespace papertest {
namespace {

using namespace std::chrono_literals;

// Stands for the process being killed: no catch of the engine's stops it.
struct Killed {};

enum class Fault { fail, kill_before, kill_after };

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::fail: return "fails";
    case Fault::kill_before: return "killed before";
    case Fault::kill_after: return "killed after";
  }
  return "";
}

struct Road {
  const char* name;
  std::vector<std::string> symbols;  // closed in this order
  bool monitor;                      // the monitor hands its P&L over (trailing close)
};

class DurableClose : public PaperTest {
 protected:
  // Two open shorts on the start balance.
  void open_book() {
    json trades = json::object();
    for (const char* s : {"AAA_USDT", "BBB_USDT"})
      trades[s] = json{{"entry_price", 100.0}, {"total_vol", 10},
                       {"total_margin", 10.0}, {"leverage", 20},
                       {"opened_at", "2026-02-01T10:00:00"}};
    set_account(json{{"balance", 1000.0}, {"trades", trades}});
    market_.set_price("AAA_USDT", 90.0);
    market_.set_price("BBB_USDT", 105.0);
  }

  // Shrinks the history's archive limits for one test.
  struct Limits {
    explicit Limits(bot::PnlArchiveLimits l) : old(bot::pnl_archive_limits()) { bot::set_pnl_archive_limits(l); }
    ~Limits() { bot::set_pnl_archive_limits(old); }
    bot::PnlArchiveLimits old;
  };

  // A history of `n` earlier closes with P&L 0, one symbol each, in one file as older
  // versions wrote it; no archive.
  void old_history(int n) {
    fs::remove_all(data() / "pnl_archive");
    fs::remove(pnl_file());
    bot::forget_known_pnl_history();  // a fresh history, not one lost while running
    if (n == 0) return;
    json trades = json::array();
    for (int i = 0; i < n; ++i)
      trades.push_back(json{{"order_id", "old_" + std::to_string(i)}, {"symbol", "OLD" + std::to_string(i) + "_USDT"},
                            {"pnl", 0.0}, {"closed_at", "2026-01-01T10:00:00"}, {"source", "demo"}});
    ASSERT_FALSE(common::write_json_atomic(
        pnl_file(), json{{"trades", trades}, {"last_sync", ""}, {"excluded_order_ids", json::array()}}));
  }

  // Fails or cuts off the `nth` rename onto `target` (counting from 1), once.
  void arm(const std::string& target, int nth, Fault fault) {
    auto seen = std::make_shared<int>(0);
    common::set_rename_hook([=](const fs::path& from, const fs::path& to) -> std::error_code {
      std::error_code ec;
      if (to.filename() == target && ++*seen == nth) {
        if (fault == Fault::fail) return std::make_error_code(std::errc::no_space_on_device);
        if (fault == Fault::kill_after) fs::rename(from, to, ec);
        throw Killed{};
      }
      fs::rename(from, to, ec);
      return ec;
    });
  }

  // Runs one road; true when a kill ended it.
  bool run(const Road& road) {
    try {
      for (const auto& s : road.symbols) {
        if (road.monitor) bot::close_pnl_handoff().put(s, s == "AAA_USDT" ? 12.5 : -3.25);
        bot::place_order(s, 10, bot::kSideCloseShort);
      }
    } catch (const Killed&) {
      return true;
    }
    return false;
  }

  // A start after the crash: memory is gone, the files are what is left; the first equity
  // tick writes what waits. Before it, nothing the history already holds is listed as waiting
  // (the console shows that list and adds its P&L to the realised figures).
  void restart() {
    common::set_rename_hook({});
    bot::close_pnl_handoff().drop("AAA_USDT");
    bot::close_pnl_handoff().drop("BBB_USDT");
    bot::paper_account().unload();
    bot::paper_books().unload();
    std::set<std::string> booked;
    common::JsonRead read = bot::read_pnl_history();
    if (read.status == common::ReadStatus::ok)
      for (const auto& r : read.value["trades"]) booked.insert(r["symbol"].get<std::string>());
    for (const auto& w : bot::waiting_demo_bookings())
      EXPECT_EQ(booked.count(w["symbol"].get<std::string>()), 0u) << w.dump() << " is booked and waits again";
    bot::flush_demo_bookings();
  }

  // The files agree: balance = start + booked P&L, and no symbol is both open and booked,
  // nor booked twice.
  void expect_files_agree() {
    json acct = read_json(demo_file());
    // What every reader sees: the archived records and the recent ones.
    common::JsonRead read = bot::read_pnl_history();
    json history = read.status == common::ReadStatus::ok ? read.value : json{{"trades", json::array()}};
    double booked = 0.0;
    std::multiset<std::string> booked_symbols;
    for (const auto& r : history["trades"]) {
      booked += r["pnl"].get<double>();
      booked_symbols.insert(r["symbol"].get<std::string>());
    }
    for (const auto& [symbol, trade] : acct["trades"].items())
      EXPECT_EQ(booked_symbols.count(symbol), 0u) << symbol << " is open and booked";
    for (const auto& s : booked_symbols) EXPECT_EQ(booked_symbols.count(s), 1u) << s << " booked twice";
    EXPECT_NEAR(acct["balance"].get<double>(), 1000.0 + booked, 1e-9) << acct.dump();
    EXPECT_FALSE(acct.contains(bot::kUnbookedClosesKey)) << acct.dump();
  }

  std::size_t booked_count() {
    common::JsonRead read = bot::read_pnl_history();
    return read.status == common::ReadStatus::ok ? read.value["trades"].size() : 0u;
  }
};

TEST_F(DurableClose, EveryRoadAndFaultPointLeavesFilesThatAgree) {
  // Three earlier closes and room for four: the first close of a road moves two of them
  // into the archive, so the archive write is one more fault point.
  Limits limits({2, 2});
  const Road roads[] = {
      {"manual close", {"AAA_USDT"}, false},
      {"Force Close All", {"AAA_USDT", "BBB_USDT"}, false},
      {"monitor trailing close", {"AAA_USDT"}, true},
  };
  struct Point {
    const char* file;
    int nth;  // the account's second write of a close drops the booked record again
  };
  struct Layout {
    const char* name;
    int earlier_closes;
    std::vector<Point> points;
  };
  const Layout layouts[] = {
      {"short history", 0, {{"demo_state.json", 1}, {"pnl_history.json", 1}, {"demo_state.json", 2}}},
      {"history with a batch to archive",
       3,
       {{"demo_state.json", 1}, {"pnl_history_000001.json", 1}, {"pnl_history.json", 1}, {"demo_state.json", 2}}},
  };
  for (const auto& layout : layouts) {
    for (const auto& road : roads) {
      for (const auto& point : layout.points) {
        for (Fault fault : {Fault::fail, Fault::kill_before, Fault::kill_after}) {
          SCOPED_TRACE(std::string(layout.name) + ", " + road.name + ": " + point.file + " #" +
                       std::to_string(point.nth) + " " + fault_name(fault));
          old_history(layout.earlier_closes);
          open_book();
          arm(point.file, point.nth, fault);
          run(road);
          restart();
          expect_files_agree();
          // Closing what is still open afterwards never books anything a second time.
          run(road);
          restart();
          expect_files_agree();
          for (const auto& s : road.symbols) EXPECT_FALSE(read_json(demo_file())["trades"].contains(s)) << s;
          EXPECT_EQ(booked_count(), layout.earlier_closes + road.symbols.size());
          EXPECT_LE(bot::pnl_archive_files().size(), 1u);
          clock_->advance(1s);
        }
      }
    }
  }
}

// A close rewrites the recent part of the history, and now and then one batch of it into an
// archive file; never the whole history. The bytes it writes stay the same whether the history
// holds a hundred records or ten times as many.
TEST_F(DurableClose, TheHistoryWriteOfACloseStaysBoundedAsTheHistoryGrows) {
  Limits limits({20, 20});
  set_account(json{{"balance", 1000.0}, {"trades", json::object()}});
  auto written = std::make_shared<std::uintmax_t>(0);
  common::set_rename_hook([written](const fs::path& from, const fs::path& to) -> std::error_code {
    std::error_code ec;
    if (to.filename().string().starts_with("pnl_history")) *written += fs::file_size(from, ec);
    fs::rename(from, to, ec);
    return ec;
  });
  struct Run {
    std::uintmax_t first = 0;     // the close that finds an older single-file history
    std::uintmax_t most = 0;      // the most any later close wrote
    std::uintmax_t history = 0;   // all history files together at the end
  };
  auto closes_on = [&](int earlier) {
    Run r;
    old_history(earlier);
    for (int i = 0; i < 41; ++i) {
      *written = 0;
      bot::book_demo_close("AAA_USDT", 1.0);
      if (i == 0)
        r.first = *written;
      else
        r.most = std::max(r.most, *written);
      clock_->advance(1s);
    }
    EXPECT_EQ(booked_count(), static_cast<std::size_t>(earlier + 41));
    EXPECT_GE(bot::pnl_archive_files().size(), static_cast<std::size_t>(earlier / 20));
    for (const auto& f : bot::pnl_archive_files()) r.history += fs::file_size(f);
    r.history += fs::file_size(pnl_file());
    return r;
  };
  const Run small = closes_on(100);
  const Run large = closes_on(1000);
  common::set_rename_hook({});

  EXPECT_GT(small.most, 0u);
  EXPECT_LT(large.most, small.most + small.most / 5) << "per close: " << small.most << " vs " << large.most;
  EXPECT_LT(large.most * 10, large.history) << large.history;
  // The first close moves an older file's records out once; the count sees every byte.
  EXPECT_GT(large.first, large.history / 2);
}

// A full disk or a read-only folder at the account write: the close says it failed and
// changes nothing; once writing works the next close books once and the files agree.
TEST_F(DurableClose, AFailedAccountWriteFailsTheCloseVisibly) {
  for (auto err : {std::errc::no_space_on_device, std::errc::read_only_file_system}) {
    SCOPED_TRACE(std::make_error_code(err).message());
    fs::remove(pnl_file());
    bot::forget_known_pnl_history();  // a fresh history, not one lost while running
    open_book();
    const json before = account();
    common::set_rename_hook([err](const fs::path&, const fs::path&) { return std::make_error_code(err); });
    json r = bot::place_order("AAA_USDT", 10, bot::kSideCloseShort);
    common::set_rename_hook({});
    EXPECT_FALSE(r["success"].get<bool>()) << r.dump();
    EXPECT_NE(r.value("message", "").find("demo_state.json"), std::string::npos) << r.dump();
    EXPECT_EQ(account(), before);
    EXPECT_EQ(read_json(demo_file()), before);
    EXPECT_FALSE(fs::exists(pnl_file()));
    EXPECT_TRUE(bot::waiting_demo_bookings().empty());

    EXPECT_TRUE(bot::place_order("AAA_USDT", 10, bot::kSideCloseShort)["success"].get<bool>());
    bot::flush_demo_bookings();
    expect_files_agree();
    ASSERT_EQ(booked_count(), 1u);
    clock_->advance(1s);
  }
}

// The history refuses its write: the close stands (the account holds it), the booking waits in
// the account, and the first write that works books it once.
TEST_F(DurableClose, AHistoryThatCannotBeWrittenIsBookedOnceWhenItCan) {
  open_book();
  arm("pnl_history.json", 1, Fault::fail);
  EXPECT_TRUE(bot::place_order("AAA_USDT", 10, bot::kSideCloseShort)["success"].get<bool>());
  common::set_rename_hook({});
  json acct = read_json(demo_file());
  ASSERT_EQ(acct[bot::kUnbookedClosesKey].size(), 1u);
  EXPECT_EQ(acct[bot::kUnbookedClosesKey][0]["symbol"], "AAA_USDT");
  EXPECT_EQ(bot::waiting_demo_bookings_pnl(), 20.0);

  bot::flush_demo_bookings();
  bot::flush_demo_bookings();
  expect_files_agree();
  EXPECT_EQ(booked_count(), 1u);
}

// The history's new file is in place but the write reports an error (the folder's sync after
// the rename fails): the close waits as if unwritten, and the next booking in the same run
// writes it again. It must find it already there, not book it twice.
TEST_F(DurableClose, AHistoryWriteThatLandedButFailedIsNotBookedAgain) {
  open_book();
  common::set_rename_hook([](const fs::path& from, const fs::path& to) -> std::error_code {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec && to.filename() == "pnl_history.json") return std::make_error_code(std::errc::io_error);
    return ec;
  });
  EXPECT_TRUE(bot::place_order("AAA_USDT", 10, bot::kSideCloseShort)["success"].get<bool>());
  common::set_rename_hook({});
  ASSERT_EQ(booked_count(), 1u);
  EXPECT_EQ(bot::waiting_demo_bookings().size(), 1u);

  EXPECT_TRUE(bot::place_order("BBB_USDT", 10, bot::kSideCloseShort)["success"].get<bool>());
  expect_files_agree();
  EXPECT_EQ(booked_count(), 2u);
  EXPECT_TRUE(bot::waiting_demo_bookings().empty());
}

}  // namespace
}  // namespace papertest
