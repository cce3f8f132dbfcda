/*
 * Keeps the paper trading account as one JSON object in memory, mirrored in a file and in
 * time-stamped backups. load() fills mem_ from disk once; store() writes through persist() first
 * and changes mem_ only when that worked. A missing or damaged file is replaced by a backup,
 * preferably one that agrees with the booked PNL, else by the default account. load(), store() and
 * persist() take no lock and count on the caller holding mu_. restore_from_backup() holds mu_
 * while latest_backup_entry() takes it again, so it has to be a recursive mutex.
 */
#include "bot/paper/account_store.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <tuple>
#include <system_error>
#include <vector>

#include "bot/core/engine.h"
#include "bot/paper/paper_exchange.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "common/numbers.h"
#include "platform/paths.h"

namespace bot {

namespace {

// Counts the automatic backups only; "pre_restore_" copies are neither counted nor deleted.
constexpr size_t kMaxBackups = 20;
constexpr long kBackupEvery = 25;  // at the latest; every open and close makes one as well
// Seconds between two log lines about a damaged file.
constexpr double kCorruptLogQuiet = 60.0;

// The format has to match the name pattern in list_account_backups(), or new backups would not be
// found again.
std::string stamp_now() { return common::format_local(common::clock().now(), "%Y%m%d_%H%M%S"); }

// Names of the automatic backups with a stamp that reads as a time, oldest first. Throws when
// the folder exists but cannot be listed.
std::vector<std::string> backup_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& b : list_account_backups(dir, false)) out.push_back(b.file.filename().string());
  // The list comes newest first; the clean-up in write_backup() wants the oldest in front.
  std::reverse(out.begin(), out.end());
  return out;
}

// The open trades with their sizes, to tell an open, a DCA add or a close from other writes.
std::vector<std::pair<std::string, std::string>> open_volumes(const json& account) {
  std::vector<std::pair<std::string, std::string>> out;
  auto it = account.find("trades");
  if (it == account.end() || !it->is_object()) return out;
  for (const auto& [symbol, trade] : it->items()) {
    if (!is_open_demo_trade(trade)) continue;
    auto vol = trade.is_object() ? trade.find("total_vol") : trade.end();
    // The size is kept as its JSON text, so two states are compared as stored without converting
    // numbers. A trade without a size gets an empty text.
    out.emplace_back(symbol, trade.is_object() && vol != trade.end() ? vol->dump() : std::string());
  }
  return out;
}

}  // namespace

std::optional<double> booked_demo_pnl() {
  auto read = read_pnl_history();
  // An unreadable history gives nullopt and not 0, because 0 is a real sum that backups would then
  // be measured against.
  if (read.status != common::ReadStatus::ok || !read.value.is_object()) return std::nullopt;
  auto trades = read.value.find("trades");
  if (trades == read.value.end() || !trades->is_array()) return std::nullopt;
  double sum = 0.0;
  for (const auto& rec : *trades) {
    // A record without a "source" yields null here and is skipped like one from another source.
    if (!rec.is_object() || rec.value("source", json()) != "demo") continue;
    auto pnl = rec.find("pnl");
    if (pnl != rec.end() && pnl->is_number()) sum += pnl->get<double>();
  }
  return sum;
}

namespace {

// A missing account file is a new installation only while no other trace of trading exists.
bool account_expected(const fs::path& account_file) {
  std::error_code ec;
  const Engine& e = E();
  // Only traces in the account's own folder count; files elsewhere say nothing about this account.
  for (const fs::path& p : {e.STATE_FILE, e.PNL_HISTORY_FILE})
    if (p.parent_path() == account_file.parent_path() && fs::exists(p, ec)) return true;
  return e.PNL_ARCHIVE_DIR.parent_path() == account_file.parent_path() && !pnl_archive_files().empty();
}

}  // namespace

bool backup_agrees_with_history(const json& account, double booked_pnl) {
  try {
    // Funding of open trades is already in the balance but not yet in the booked PNL, so it is
    // taken out before the two are compared.
    double funding = 0.0;
    for (const auto& [symbol, trade] : account.at("trades").items())
      if (is_open_demo_trade(trade)) funding += demo_number(trade, "realised_funding", 0.0);
    const double start = demo_number(account, "initial_balance", kDemoStartBalance);
    // Start 1000, booked 25.50 and an open trade with funding -0.30 should give a balance of
    // 1025.20: 1025.20 + 0.30 - 1025.50 = 0. The margin of half a cent absorbs rounding.
    return std::abs(demo_balance(account) - funding - (start + booked_pnl)) < 0.005;
  } catch (const std::exception&) {
    // An account without trades or with an unusable number cannot be shown to agree.
    return false;
  }
}

// When the history cannot be read the sum is empty, and the newest valid backup is taken.
std::optional<json> PaperAccount::repair_source() { return latest_backup(booked_demo_pnl()); }

struct PaperAccount::DiskRead {
  enum class Source { file, backup, none };  // none: the default account, no one's yet
  json state;
  bool damaged_in_place = false;  // the damaged file could not be moved aside
  Source source = Source::file;
};

// Finds a usable state whatever the disk holds and says where it came from. It writes no account
// itself; load() decides whether a repair is saved.
PaperAccount::DiskRead PaperAccount::read_disk_locked() {
  const fs::path& file = file_;
  std::error_code ec;
  // A lookup that fails with an error is not taken for a missing file; the read below then judges
  // it.
  if (!fs::exists(file, ec) && !ec) {
    if (!account_expected(file)) return {_demo_default_state(), false, DiskRead::Source::none};
    // Trades or bookings without their account: the file was lost, not never made.
    auto backup = repair_source();
    log(backup ? "⚠️  demo_state.json ontbreekt naast state.json/pnl_history.json — hersteld vanaf de laatste "
                 "passende backup."
               : "⚠️  demo_state.json ontbreekt naast state.json/pnl_history.json en er is geen backup — "
                 "teruggezet op start-saldo.",
        "warning");
    if (!backup) return {_demo_default_state(), false, DiskRead::Source::none};
    return {std::move(*backup), false, DiskRead::Source::backup};
  }
  // Unreadable, a byte-order mark, not JSON or not an object: all count as damaged.
  auto read = common::read_data_file(file, json::value_t::object);
  if (read.value) return {std::move(*read.value), false};
  if (!read.kept_as && !read.stuck) return {_demo_default_state(), false, DiskRead::Source::none};  // removed in between
  DiskRead out;
  // The damaged file still sits under the account's name, and persist() has to move it before it
  // may write there.
  out.damaged_in_place = read.stuck;
  auto backup = repair_source();
  double now = common::clock().epoch();
  // Repeated reads of a damaged file repair the state each time but log at most once in this
  // period.
  if (now - last_corrupt_log_ > kCorruptLogQuiet) {
    last_corrupt_log_ = now;
    log(backup ? "⚠️  demo_state.json was beschadigd — automatisch hersteld vanaf de laatste backup."
               : "⚠️  demo_state.json was beschadigd en er was geen backup — teruggezet op start-saldo.",
        "warning");
  }
  out.source = backup ? DiskRead::Source::backup : DiskRead::Source::none;
  out.state = backup ? std::move(*backup) : _demo_default_state();
  return out;
}

void require_paper_mode(const char* message) {
  if (!E().PAPER_MODE.get()) throw PaperModeError(message);
}

// Reads a number where missing, null, false, empty text, an empty list or object and zero all mean
// "not set" and give `fallback`. So a stored 0 with fallback 5 returns 5; use it only where zero
// is no value of its own. Text that is not a number, and a number out of range, throw.
double demo_number(const json& obj, std::string_view key, double fallback) {
  if (!obj.is_object()) throw std::invalid_argument("not an object");
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  const json& v = *it;
  double d = 0.0;
  if (v.is_boolean()) {
    d = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return fallback;
    auto p = common::parse_double(s);
    if (!p) throw std::invalid_argument("could not convert string to float: '" + s + "'");
    d = *p;
  } else if (v.empty()) {
    // Reached by lists and objects only; an empty one counts as not set.
    return fallback;
  } else {
    throw std::invalid_argument(std::string(key) + " is not a number: " + v.dump());
  }
  if (!common::is_usable_number(d)) throw std::invalid_argument(std::string(key) + " is out of range: " + v.dump());
  // Covers "0" and false too, which were converted above.
  return d == 0.0 ? fallback : d;
}

// Unlike demo_number(), a stored 0 stays 0, so an account that lost everything does not jump back
// to the start balance. Only a missing or null balance gives that.
double demo_balance(const json& state) {
  if (!state.is_object()) throw std::invalid_argument("not an object");
  auto it = state.find("balance");
  if (it == state.end() || it->is_null()) return kDemoStartBalance;
  std::optional<double> d;
  if (it->is_number()) d = it->get<double>();
  if (it->is_string()) d = common::parse_double(it->get_ref<const std::string&>());
  if (!d) throw std::invalid_argument("balance is not a number: " + it->dump());
  if (!common::is_usable_number(*d)) throw std::invalid_argument("balance is out of range: " + it->dump());
  return *d;
}

bool is_open_demo_trade(const json& entry) {
  if (entry.is_null()) return false;
  // An empty object or list marks a symbol without a trade. Any other value that is not null
  // counts as open, even one that is no object.
  return !((entry.is_object() || entry.is_array()) && entry.empty());
}

json _demo_default_state() {
  json s = json::object();
  s["balance"] = kDemoStartBalance;
  s["trades"] = json::object();
  return s;
}

// Returns an empty text for a usable account. Stricter than demo_balance(): a missing balance is a
// problem here, since a backup without one would otherwise be restored at the start balance.
std::string account_problem(const json& account) {
  if (!account.is_object()) return "not a JSON object";
  auto balance = account.find("balance");
  if (balance == account.end() || balance->is_null()) return "no balance";
  try {
    demo_balance(account);
  } catch (const std::exception&) {
    return "balance is not a number: " + balance->dump();
  }
  auto trades = account.find("trades");
  if (trades == account.end() || !trades->is_object()) return "trades is not an object";
  return {};
}

std::vector<AccountBackupFile> list_account_backups(const fs::path& dir, bool with_pre_restore) {
  // [pre_restore_]demo_state_YYYYmmdd_HHMMSS[_n].json
  static const std::regex form(R"(^(pre_restore_)?demo_state_([0-9]{8}_[0-9]{6})(?:_([0-9]{1,4}))?\.json$)");
  std::vector<AccountBackupFile> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  // This form of the iterator throws when the folder cannot be listed, so callers must expect an
  // exception.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    std::smatch m;
    if (!std::regex_match(name, m, form)) continue;
    // The pattern allows at most four digits, so stoi cannot overflow. No suffix counts as 0.
    AccountBackupFile f{entry.path(), m[2].str(), m[3].matched ? std::stoi(m[3].str()) : 0, m[1].matched};
    if (f.pre_restore && !with_pre_restore) continue;
    // A stamp is a time only when it reads back as itself (no month 13, no second 99).
    const std::string& st = f.stamp;
    auto t = common::parse_iso_local(st.substr(0, 4) + "-" + st.substr(4, 2) + "-" + st.substr(6, 2) + "T" +
                                     st.substr(9, 2) + ":" + st.substr(11, 2) + ":" + st.substr(13, 2));
    if (!t || common::format_local(*t, "%Y%m%d_%H%M%S") != st) continue;
    out.push_back(std::move(f));
  }
  // Newest first. Stamps have a fixed width, so text order is time order. Within one second the
  // order is "_2", "_1", no suffix, then the "pre_restore_" copies.
  std::sort(out.begin(), out.end(), [](const AccountBackupFile& a, const AccountBackupFile& b) {
    // Within one second the restore's copy of the replaced account came first.
    return std::make_tuple(a.stamp, !a.pre_restore, a.seq) > std::make_tuple(b.stamp, !b.pre_restore, b.seq);
  });
  return out;
}

json PaperAccount::read_disk() {
  std::lock_guard lk(mu_);
  DiskRead r = read_disk_locked();
  // Only ever set here; persist() clears it once the damaged file is out of the way. The account
  // in memory is not touched.
  if (r.damaged_in_place) file_damaged_ = true;
  return std::move(r.state);
}

std::optional<json> PaperAccount::latest_backup(std::optional<double> booked_pnl) {
  auto entry = latest_backup_entry(booked_pnl);
  if (!entry) return std::nullopt;
  return std::move(entry->account);
}

std::optional<PaperAccount::BackupEntry> PaperAccount::latest_backup_entry(std::optional<double> booked_pnl) {
  std::lock_guard lk(mu_);
  // Second choice: the newest valid backup, returned when none agrees with the history.
  std::optional<BackupEntry> newest;
  try {
    for (const auto& b : list_account_backups(backup_dir_, false)) {
      auto read = common::read_json_file(b.file);
      if (read.status != common::ReadStatus::ok || !account_problem(read.value).empty()) continue;
      // The list runs from new to old, so the first match is the newest one that agrees. If the
      // latest backup is one booking off and the one before fits, the older one wins.
      if (!booked_pnl || backup_agrees_with_history(read.value, *booked_pnl))
        return BackupEntry{b.file, std::move(read.value)};
      if (!newest) newest = BackupEntry{b.file, std::move(read.value)};
    }
  } catch (const std::exception&) {
  }
  // An exception ends the search but keeps what was found up to then.
  return newest;
}

// Must not throw: the account file is already written when it runs, and a failed backup must not
// make that save look failed.
void PaperAccount::write_backup(const json& data) noexcept {
  try {
    const fs::path dir = backup_dir_;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A copy of the same second (the wizard's copy of the account it replaced) stays.
    common::WriteOptions opt;
    // An existing name is reported as file_exists instead of being replaced, which drives the
    // numbering below.
    opt.create_only = true;
    const std::string stamp = stamp_now();
    for (int n = 0; n < 100; ++n) {
      ec = common::write_json_atomic(dir / ("demo_state_" + stamp + (n ? "_" + std::to_string(n) : "") + ".json"), data,
                                     true, opt);
      // Goes on to "_1", "_2" and so on only while the name is taken; success and any other error
      // end the loop.
      if (ec != std::errc::file_exists) break;
    }
    if (ec) return;
    auto names = backup_names(dir);
    if (names.size() > kMaxBackups) {
      // With 23 names the loop removes indexes 0 to 2, the three oldest. Adding on the left avoids
      // an unsigned subtraction.
      for (size_t i = 0; i + kMaxBackups < names.size(); ++i) fs::remove(dir / names[i], ec);
    }
  } catch (...) {
  }
}

// Writes `data` to disk and makes a backup when one is due. Throws when the file cannot be written
// and never changes mem_, so the callers decide what the memory holds.
void PaperAccount::persist(const json& data, Backup backup) {
  const fs::path& file = file_;
  // The user's damaged file is never overwritten before it is set aside.
  if (file_damaged_) {
    if (common::set_aside_damaged(file).stuck)
      throw std::runtime_error("damaged demo_state.json could not be moved aside; not overwritten");
    file_damaged_ = false;
  }
  // Counted before the write, so a failed attempt uses up a number too. With process and thread id
  // it gives each attempt its own temporary file.
  long n = ++write_counter_;
  common::WriteOptions opt;
  opt.temp_name = ".demo_state." + std::to_string(platform::process_id()) + "." +
                  std::to_string(platform::thread_id()) + "." + std::to_string(n) + ".tmp";
  if (auto ec = common::write_json_atomic(file, data, true, opt)) throw std::system_error(ec, file.filename().string());
  // From here on the account is a real one, even if its content is still the default.
  default_only_ = false;
  // A backup at the first write of a change, at each open, DCA add and close, and at least
  // every 25th write.
  const bool trades_changed = !mem_ || open_volumes(*mem_) != open_volumes(data);
  if (backup == Backup::never) return;
  // With the last backup at write 10, the next one without a trade change is due at write 35. The
  // trade check compares with mem_, so store() may replace mem_ only afterwards.
  if (backup == Backup::always || last_backup_write_ == 0 || trades_changed || n - last_backup_write_ >= kBackupEvery) {
    last_backup_write_ = n;
    write_backup(data);
  }
}

// Reads the disk on the first call only; after that the memory counts. The caller gets a copy, so
// edits take effect only through store().
json PaperAccount::load() {
  if (!mem_) {
    DiskRead r = read_disk_locked();
    file_damaged_ = r.damaged_in_place;
    default_only_ = r.source == DiskRead::Source::none;
    // Only a repair is written back: it is the user's account from a backup, and that
    // backup exists already.
    unsaved_ = r.source == DiskRead::Source::backup;
    // With the damaged file still in place nothing is written now; unsaved_ stays set and
    // save_unsaved() tries later. The same holds when the write fails.
    if (unsaved_ && !r.damaged_in_place) {
      try {
        persist(r.state, Backup::never);
        unsaved_ = false;
      } catch (...) {
      }
    }
    mem_ = std::move(r.state);
  }
  return *mem_;
}

void PaperAccount::store(const json& data, bool back_up) {
  try {
    persist(data, back_up ? Backup::always : Backup::as_due);
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Demo-status opslaan mislukt: ") + ex.what(), "warning");
    throw AccountSaveError(std::string("demo_state.json not saved: ") + ex.what());
  }
  // Reached only after a successful write, so a failed save leaves the memory at the last accepted
  // account.
  mem_ = data;
  unsaved_ = false;
}

bool PaperAccount::save_unsaved() {
  std::lock_guard lk(mu_);
  // Nothing to save: no account is loaded, or it is the default one, which is not written unasked.
  if (!mem_ || default_only_) return true;
  if (!unsaved_) {
    // Deleted or damaged behind our back: the memory is the good copy.
    auto read = common::read_json_file(file_);
    if (read.status == common::ReadStatus::ok && read.value == *mem_) return true;
    // Makes persist() move the bad file aside before it writes, so its content is kept.
    if (read.status == common::ReadStatus::unreadable || read.status == common::ReadStatus::invalid)
      file_damaged_ = true;
    log("⚠️  demo_state.json ontbrak of klopte niet meer — opnieuw geschreven vanuit het geheugen.", "warning");
  }
  try {
    persist(*mem_, Backup::as_due);
    unsaved_ = false;
    return true;
  } catch (const std::exception& ex) {
    // Set in both cases, so the next call writes again without comparing the file first.
    unsaved_ = true;
    log(std::string("⚠️  Demo-status opslaan mislukt: ") + ex.what(), "warning");
    return false;
  }
}

bool PaperAccount::unsaved() {
  std::lock_guard lk(mu_);
  return unsaved_;
}

json PaperAccount::snapshot() {
  std::lock_guard lk(mu_);
  return load();
}

bool PaperAccount::replace(const json& data, bool back_up) {
  std::lock_guard lk(mu_);
  try {
    store(data, back_up);
    return true;
  } catch (const AccountSaveError&) {
    // store() has already logged the reason.
    return false;
  }
}

void PaperAccount::unload() {
  std::lock_guard lk(mu_);
  // The next load() reads the disk again and sets unsaved_ and file_damaged_ anew.
  mem_.reset();
  default_only_ = false;
  last_backup_write_ = 0;  // a new start backs up its first change again
}

long PaperAccount::writes() {
  std::lock_guard lk(mu_);
  return write_counter_;
}

bool PaperAccount::restore_from_backup() {
  std::lock_guard lk(mu_);
  auto backup = latest_backup(booked_demo_pnl());
  // Without a valid backup the current account and its file stay as they are.
  if (!backup) return false;
  try {
    store(*backup);
    log("✅ Demo-status handmatig hersteld vanaf de laatste backup.", "info");
    return true;
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Handmatig herstel mislukt: ") + ex.what(), "warning");
    return false;
  }
}

}  // namespace bot
