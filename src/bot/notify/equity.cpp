/*
 * Keeps the account's equity history and spots money that moved without a trade. Each pass of the
 * loop reads the balance and open positions, hands the positions to the cash-flow check, then
 * loads the stored history, appends a snapshot, thins it by age and rewrites the file. A failed
 * cash-flow check is logged and does not cost the snapshot. The cash-flow baselines live in the
 * recorder's memory, so the first usable wallet reading after a start sets them and compares
 * nothing. The backup request comes last, after the history is on disk.
 */
#include "bot/notify/equity.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "bot/core/backups.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/paper/balance.h"
#include "bot/paper/bookings.h"
#include "bot/paper/positions.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/data_file.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/threads.h"

namespace bot {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPeriod = 30s;
constexpr double kCashFlowThreshold = 0.5;  // USDT, strictly more either way
constexpr auto kRawWindow = std::chrono::hours(48);
constexpr auto kFiveMinuteWindow = std::chrono::hours(24 * 30);
// The thinned tiers stay far below this cap: 48 hours at one per 30 seconds is 5760 snapshots and
// the 28 days after that at one per 5 minutes is 8064. The rest, about 86000, is left for the
// hourly tier.
constexpr std::size_t kMaxSnapshots = 100000;
constexpr std::size_t kMaxEvents = 10000;
constexpr double kBackupInterval = 600.0;  // seconds

fs::path history_file() { return E().EQUITY_HISTORY_FILE; }
fs::path events_file() { return E().CASH_FLOW_FILE; }

std::string error_text(const std::exception& ex) { return ex.what(); }

// Sum of `pnl` over every closed trade of the history, archived ones included; 0.0 without it.
double total_realized() {
  auto read = read_pnl_history();
  if (read.status == common::ReadStatus::missing) return 0.0;
  // A damaged file must throw and not count as 0.0. With a baseline of 1000 wallet and 50
  // realised, a false 0.0 would make the expected wallet 950, and the unchanged 1000 would be
  // recorded as a deposit of 50.
  if (read.status != common::ReadStatus::ok) throw std::runtime_error("pnl_history.json: " + read.error);
  if (!read.value.is_object()) throw std::runtime_error("pnl_history.json does not contain an object");
  auto it = read.value.find("trades");
  if (it == read.value.end()) return 0.0;
  if (!it->is_array()) throw std::runtime_error("pnl_history.json: trades is not a list");
  double sum = 0.0;
  for (const auto& t : *it) {
    if (!t.is_object()) throw std::runtime_error("pnl_history.json: a trade is not an object");
    sum += common::json_amount(t, "pnl");
  }
  return sum;
}

std::string two_digits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

AccountFigures read_account_figures() {
  AccountFigures f;
  f.balance = get_balance();
  f.positions = get_all_open_positions();
  for (const auto& p : f.positions) {
    f.total_unrealized += common::json_amount(p, "unRealizedPnl");
    f.total_margin_used += common::json_amount(p, "im");
  }
  // The margin in use is added back to the balance, while the unrealised sum is reported but not
  // added. A balance of 900 with margins of 50 and 30 gives an equity of 980.
  f.equity = f.balance + f.total_margin_used;
  return f;
}

// Rounds the minutes since midnight down to a multiple of the bucket width. "2024-05-01T13:47:20"
// with 5 minutes is 827, rounded down to 825, so the key is "2024-05-01T13:45"; with 60 minutes it
// is "2024-05-01T13:00". A bare date counts as midnight. A width of zero or less takes the
// 15-character fallback, which also keeps the division from a zero divisor.
std::string _bucket_key(std::string_view ts, int minutes) {
  // The fields are taken as written: the key must not move with the machine's time zone.
  if (minutes > 0 && common::parse_iso_utc(ts)) {
    int hour = 0, minute = 0;
    if (ts.size() > 10) {
      hour = (ts[11] - '0') * 10 + (ts[12] - '0');
      minute = (ts[14] - '0') * 10 + (ts[15] - '0');
    }
    int start = (hour * 60 + minute) / minutes * minutes;
    return std::string(ts.substr(0, 10)) + "T" + two_digits(start / 60) + ":" + two_digits(start % 60);
  }
  return std::string(ts.substr(0, 15));
}

// Compares each key with the previous one only, so the snapshots must come in time order. Running
// it again on its own result changes nothing, which matters because the stored history passes
// through it on every tick.
json _compress_tier(const json& snaps, int minutes) {
  if (snaps.size() <= 1) return snaps;
  json kept = json::array();
  // Starts empty rather than as an empty string, so the first snapshot is kept whatever its key
  // is.
  std::optional<std::string> last_key;
  for (const auto& s : snaps) {
    std::string key = _bucket_key(common::json_string(s, "ts"), minutes);
    if (key != last_key) {
      kept.push_back(s);
      last_key = std::move(key);
    }
  }
  return kept;
}

void EquityRecorder::record_cash_flow(double diff, double wallet_now) {
  const fs::path file = events_file();
  auto read = common::read_data_file(file, json::value_t::array);
  // Never overwrite the user's only copy of their cash flows.
  if (read.stuck) throw std::runtime_error("cash_flow_events.json is unreadable and could not be moved aside");
  if (read.kept_as) log("⚠️  cash_flow_events.json was damaged; kept as " + read.kept_as->filename().string(), "warning");
  json events = read.value ? std::move(*read.value) : json::array();
  json event = json::object();
  event["ts"] = common::iso_local(common::clock().now());
  event["amount"] = common::round_to(diff, 4);
  events.push_back(std::move(event));
  // Drops the oldest events from the front: with 10001 in the list, one goes.
  if (events.size() > kMaxEvents) events.erase(events.begin(), events.begin() + (events.size() - kMaxEvents));

  common::WriteOptions opt;
  opt.temp_prefix = "cash_flow_events.";
  if (auto ec = common::write_json_atomic(file, events, true, opt))
    throw std::runtime_error("cash_flow_events.json: " + ec.message());
  log("💰 Storting/opname gedetecteerd: " + common::signed_fixed(diff, 2) + " USDT (nu $" +
          common::fixed(wallet_now, 2) + " wallet)",
      "info");
}

void EquityRecorder::detect_cash_flow(const std::vector<json>& positions) {
  // Runs before the lock below is taken and before either side of the comparison is read.
  flush_demo_bookings();  // a booking that waited for its file gets its next chance
  double wallet_now = 0.0, realized_now = 0.0;
  {
    // A close credits the balance and books the trade under this lock: both sides are read at
    // one moment, and a booking still waiting for its file counts as booked.
    std::lock_guard books(paper_books_lock());
    wallet_now = get_wallet_balance(std::nullopt, positions);
    realized_now = total_realized() + waiting_demo_bookings_pnl();
  }
  // Both baselines are set together, so testing the wallet one covers the realised one too. A
  // wallet of zero or less is neither compared nor stored, and the old baselines wait for the next
  // usable reading.
  if (_cf_baseline_wallet && wallet_now > 0) {
    // Trading alone should move the wallet by exactly the change in realised P&L. From a baseline
    // of 1000 wallet and 50 realised, a reading of 1103 and 53 expects 1003, so the difference of
    // +100 is recorded as a deposit; a negative difference is a withdrawal.
    double expected = *_cf_baseline_wallet + (realized_now - *_cf_baseline_realized);
    double diff = wallet_now - expected;
    if (std::abs(diff) > kCashFlowThreshold) record_cash_flow(diff, wallet_now);
  }
  // After the comparison: a failed record above leaves the baselines, so the next tick
  // finds the same cash flow again.
  if (wallet_now > 0) {
    _cf_baseline_wallet = wallet_now;
    _cf_baseline_realized = realized_now;
  }
}

json EquityRecorder::load_history() {
  const fs::path file = history_file();
  auto read = common::read_data_file(file, json::value_t::array);
  if (read.value) return std::move(*read.value);
  // Rewriting a file that could not be set aside would lose the only copy of the history.
  if (read.stuck) throw std::runtime_error("equity_history.json is unreadable and could not be moved aside");
  if (read.kept_as)
    log("🔥 equity_history.json was corrupt (" + read.error + ") — original kept as " +
            read.kept_as->filename().string() + ", starting over with empty history",
        "error");
  return json::array();
}

void EquityRecorder::tick() {
  try {
    AccountFigures f = read_account_figures();

    // Has its own handler so that, for example, an unreadable P&L history stops the comparison but
    // not the snapshot.
    try {
      detect_cash_flow(f.positions);
    } catch (const std::exception& ex) {
      log("⚠️  Cash flow detection error: " + error_text(ex), "warning");
    }

    // When this throws, the tick ends before anything is written, and the file on disk stays as it
    // was.
    json history = load_history();
    json snap = json::object();
    snap["ts"] = common::iso_local(common::clock().now());
    snap["balance"] = common::round_to(f.balance, 4);
    snap["unrealized"] = common::round_to(f.total_unrealized, 4);
    snap["equity"] = common::round_to(f.equity, 4);
    history.push_back(std::move(snap));

    auto now = common::clock().now();
    const std::string cutoff_48h = common::iso_local(now - kRawWindow);
    const std::string cutoff_30d = common::iso_local(now - kFiveMinuteWindow);
    json recent = json::array(), medium = json::array(), old = json::array();
    for (auto& s : history) {
      std::string ts = common::json_string(s, "ts");
      // The stamps are compared as text, which relies on the stored ones having the same layout as
      // the cut-offs.
      if (ts >= cutoff_48h)
        recent.push_back(std::move(s));
      else if (ts >= cutoff_30d)
        medium.push_back(std::move(s));
      else
        old.push_back(std::move(s));
    }
    // The tiers are joined again from oldest to newest. The next tick appends at the end, the
    // thinning needs that order, and the cap below cuts from the front.
    history = _compress_tier(old, 60);
    for (auto& s : _compress_tier(medium, 5)) history.push_back(std::move(s));
    for (auto& s : recent) history.push_back(std::move(s));
    if (history.size() > kMaxSnapshots)
      history.erase(history.begin(), history.begin() + (history.size() - kMaxSnapshots));

    // One line without indentation: the file is rewritten whole on every tick.
    common::WriteOptions opt;
    opt.temp_prefix = "equity_history.";
    if (auto ec = common::write_file_atomic(history_file(), common::dump_json(history, true, -1), opt))
      throw std::runtime_error("equity_history.json: " + ec.message());

    double epoch = common::clock().epoch();
    // The stamp starts at 0.0, so on a clock that counts from a distant epoch the first successful
    // tick already asks for a backup.
    if (epoch - _last_periodic_backup >= kBackupInterval) {
      // Set before the call, so a backup that throws is tried again after the full interval and
      // not on the next tick.
      _last_periodic_backup = epoch;
      auto_backup("periodic");
    }
  } catch (const std::exception& ex) {
    log("⚠️  Equity snapshot error: " + error_text(ex), "warning");
  } catch (...) {
    log("⚠️  Equity snapshot error: unknown error", "warning");
  }
}

void equity_snapshot_loop(std::stop_token st) {
  // Lives as long as the loop, so a restarted loop begins with fresh baselines.
  EquityRecorder rec;
  while (!st.stop_requested()) {
    rec.tick();
    // The pause follows the tick: the first snapshot is taken at once, and the time a tick takes
    // comes on top of the 30 seconds.
    if (!common::clock().sleep_for(kPeriod, st)) break;
  }
}

bool start_equity_snapshot_thread() {
  return common::background_threads().spawn("equity-snapshot",
                                             [](std::stop_token st) { equity_snapshot_loop(st); });
}

}  // namespace bot
