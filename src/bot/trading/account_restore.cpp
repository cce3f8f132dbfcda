/*
 * Finds the backup that a manual restore of the paper account would use, and carries that restore
 * out. The offer only reads: it compares the backups with the current account and the booked
 * profit, and packs the chosen account into a plan. The restore works from the account held in
 * that plan and does not read the backup file again. It first keeps a copy of the present account
 * file, then replaces the account, then drops trade records that no longer have a position.
 */
#include "bot/trading/account_restore.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <set>
#include <string_view>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/core/state_manager.h"
#include "bot/paper/account_store.h"
#include "bot/trading/monitor.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "common/numbers.h"

namespace bot {

namespace {

// "20260302_140500" -> the local time it names.
std::optional<common::SysTime> stamp_time(const std::string& s) {
  // Cuts by fixed position, skipping the underscore at index 8, to build "2026-03-02T14:05:00". A
  // text shorter than 13 characters makes substr throw.
  return common::parse_iso_local(s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(9, 2) +
                                 ":" + s.substr(11, 2) + ":" + s.substr(13, 2));
}

// A missing or malformed trades object gives an empty set. The offer counts this set, and the
// restore uses it to decide which records stay.
std::set<std::string> open_positions(const json& account) {
  std::set<std::string> out;
  auto it = account.find("trades");
  if (it == account.end() || !it->is_object()) return out;
  for (const auto& [symbol, trade] : it->items())
    if (is_open_demo_trade(trade)) out.insert(symbol);
  return out;
}

// Paper closes of the history stamped in a second after that of `t`.
int closes_after(common::SysTime t) {
  auto read = read_pnl_history();
  // A history that cannot be read counts as no later closes, so the offer is still made.
  if (read.status != common::ReadStatus::ok || !read.value.is_object()) return 0;
  auto trades = read.value.find("trades");
  if (trades == read.value.end() || !trades->is_array()) return 0;
  int n = 0;
  for (const auto& rec : *trades) {
    if (!rec.is_object() || rec.value("source", json()) != "demo") continue;
    auto at = rec.find("closed_at");
    if (at == rec.end() || !at->is_string()) continue;
    // For a backup stamped 14:05:00, a close at 14:05:00.7 is floored to 14:05:00 and not counted,
    // while one at 14:05:01 is.
    auto when = common::parse_iso_local(at->get<std::string>());
    // The backup's name holds whole seconds: a close within its second may be in it.
    if (when && std::chrono::floor<std::chrono::seconds>(*when) > t) ++n;
  }
  return n;
}

}  // namespace

// Walks the backups from newest to oldest, remembers the first usable one that differs from the
// current account, and stops at the first that also agrees with the history. If the newest
// disagrees and the second agrees, the second is offered; if none agrees, the newest is.
AccountRestoreOffer offer_account_restore() {
  AccountRestoreOffer out;
  const json current = paper_account().snapshot();
  const std::optional<double> booked = booked_demo_pnl();
  std::optional<AccountBackupFile> newest, agreeing;
  json newest_account, agreeing_account;
  bool valid_seen = false;
  for (const auto& b : list_account_backups(E().DEMO_BACKUP_DIR, true)) {
    auto read = common::read_json_file(b.file);
    std::string problem = read.status == common::ReadStatus::ok
                              ? account_problem(read.value)
                              : "cannot be read" + (read.error.empty() ? std::string() : ": " + read.error);
    if (!problem.empty()) {
      log("⚠️  Backup " + b.file.filename().string() + " overgeslagen: " + problem, "warning");
      continue;
    }
    // Taken before the comparison, so only the newest readable backup can set
    // newest_equals_current; an older identical copy is just skipped.
    const bool first_valid = !valid_seen;
    valid_seen = true;
    if (read.value == current) {
      if (first_valid) out.newest_equals_current = true;
      continue;
    }
    // Without a booked figure there is nothing to compare with, and each backup counts as
    // agreeing.
    const bool agrees = !booked || backup_agrees_with_history(read.value, *booked);
    if (!newest) {
      newest = b;
      // Copied, not moved: the same value may be moved into agreeing_account just below.
      newest_account = read.value;
    }
    if (agrees) {
      agreeing = b;
      agreeing_account = std::move(read.value);
      break;
    }
  }
  if (!newest) return out;
  const AccountBackupFile& chosen = agreeing ? *agreeing : *newest;
  AccountRestorePlan plan;
  plan.backup = chosen.file;
  plan.account = agreeing ? std::move(agreeing_account) : std::move(newest_account);
  plan.balance = demo_balance(plan.account);  // it reads as an account: the balance is a number
  plan.open_positions = static_cast<int>(open_positions(plan.account).size());
  // If the stamp does not parse, the time stays empty and the later closes stay 0.
  if (auto t = stamp_time(chosen.stamp)) {
    plan.when = common::format_local(*t, "%Y-%m-%d %H:%M:%S");
    plan.later_closes = closes_after(*t);
  }
  out.plan = std::move(plan);
  return out;
}

// The order is what protects the account: nothing is replaced until the monitors are found stopped
// and the copy of an existing file is written. Each refusal returns with error set and restored
// still false.
AccountRestoreResult restore_account(const AccountRestorePlan& plan) {
  AccountRestoreResult out;
  try {
    if (monitor_threads().alive_count() > 0) {
      out.error = "position monitors are still running";
      return out;
    }
    const Engine& e = E();
    // The account being replaced is kept, under a name the automatic restore never takes.
    std::error_code ec;
    // With no account file there is nothing to keep, and previous_copy stays empty.
    if (std::filesystem::exists(e.DEMO_FILE, ec)) {
      auto bytes = common::read_file(e.DEMO_FILE);
      if (!bytes) {
        out.error = "demo_state.json cannot be read to keep a copy";
        return out;
      }
      const auto copy = e.DEMO_BACKUP_DIR /
                        ("pre_restore_demo_state_" + common::format_local(common::clock().now(), "%Y%m%d_%H%M%S") + ".json");
      // The result is not checked here, because a missing directory makes the write below fail and
      // that error is reported.
      std::filesystem::create_directories(e.DEMO_BACKUP_DIR, ec);
      if (auto wec = common::write_file_atomic(copy, *bytes)) {
        out.error = "cannot keep a copy of demo_state.json: " + wec.message();
        return out;
      }
      out.previous_copy = copy;
    }
    if (!paper_account().replace(plan.account, /*back_up=*/true)) {
      out.error = "demo_state.json could not be written";
      return out;
    }
    // Set before the trade store is touched: from here on a failure is only logged, and the result
    // still says restored, with no error text.
    out.restored = true;
    log("✅ Demo-status handmatig hersteld vanaf de laatste backup.", "info");

    // The trade store follows the restored positions.
    const std::set<std::string> held = open_positions(plan.account);
    StateManager sm;
    // Iterates over its own copy, so removing records from the store does not disturb the loop.
    const json trades = sm.get_trades();
    for (const auto& [symbol, record] : trades.items()) {
      if (held.count(symbol)) continue;
      sm.remove_trade(symbol);
      ++out.records_dropped;
    }
    if (out.records_dropped > 0)
      log("🔧 state.json aligned with the restored account: " + std::to_string(out.records_dropped) +
              " record(s) without a position removed",
          "info");
  } catch (const std::exception& ex) {
    // Tells a failed restore from a failed alignment of the trade store after a restore that did
    // succeed.
    if (!out.restored) {
      out.error = ex.what();
      log(std::string("⚠️  Handmatig herstel mislukt: ") + ex.what(), "warning");
    } else {
      log(std::string("⚠️  state.json not aligned with the restored account: ") + ex.what(), "warning");
    }
  }
  return out;
}

}  // namespace bot
