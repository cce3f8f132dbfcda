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

// "demo_state_20260302_140500.json" -> the local time it names.
std::optional<common::SysTime> stamp_of(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  static constexpr std::string_view pre = "demo_state_";
  if (name.size() < pre.size() + 15 || name.compare(0, pre.size(), pre) != 0) return std::nullopt;
  const std::string s = name.substr(pre.size(), 15);  // YYYYmmdd_HHMMSS
  if (s[8] != '_') return std::nullopt;
  const std::string iso = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(9, 2) + ":" +
                          s.substr(11, 2) + ":" + s.substr(13, 2);
  return common::parse_iso_local(iso);
}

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
  if (read.status != common::ReadStatus::ok || !read.value.is_object()) return 0;
  auto trades = read.value.find("trades");
  if (trades == read.value.end() || !trades->is_array()) return 0;
  int n = 0;
  for (const auto& rec : *trades) {
    if (!rec.is_object() || rec.value("source", json()) != "demo") continue;
    auto at = rec.find("closed_at");
    if (at == rec.end() || !at->is_string()) continue;
    auto when = common::parse_iso_local(at->get<std::string>());
    // The backup's name holds whole seconds: a close within its second may be in it.
    if (when && std::chrono::floor<std::chrono::seconds>(*when) > t) ++n;
  }
  return n;
}

}  // namespace

std::optional<AccountRestorePlan> plan_account_restore() {
  auto entry = paper_account().restore_candidate();
  if (!entry) return std::nullopt;
  AccountRestorePlan plan;
  plan.backup = entry->file;
  plan.account = std::move(entry->account);
  try {
    plan.balance = demo_balance(plan.account);
  } catch (const std::exception&) {
    plan.balance = 0.0;
  }
  plan.open_positions = static_cast<int>(open_positions(plan.account).size());
  if (auto t = stamp_of(plan.backup)) {
    plan.when = common::format_local(*t, "%Y-%m-%d %H:%M:%S");
    plan.later_closes = closes_after(*t);
  }
  return plan;
}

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
    if (std::filesystem::exists(e.DEMO_FILE, ec)) {
      auto bytes = common::read_file(e.DEMO_FILE);
      if (!bytes) {
        out.error = "demo_state.json cannot be read to keep a copy";
        return out;
      }
      const auto copy = e.DEMO_BACKUP_DIR /
                        ("pre_restore_demo_state_" + common::format_local(common::clock().now(), "%Y%m%d_%H%M%S") + ".json");
      std::filesystem::create_directories(e.DEMO_BACKUP_DIR, ec);
      if (auto wec = common::write_file_atomic(copy, *bytes)) {
        out.error = "cannot keep a copy of demo_state.json: " + wec.message();
        return out;
      }
      out.previous_copy = copy;
    }
    if (!paper_account().replace(plan.account)) {
      out.error = "demo_state.json could not be written";
      return out;
    }
    out.restored = true;
    log("✅ Demo-status handmatig hersteld vanaf de laatste backup.", "info");

    // The trade store follows the restored positions.
    const std::set<std::string> held = open_positions(plan.account);
    StateManager sm;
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
