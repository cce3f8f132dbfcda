#pragma once
// The paper account: one master copy in memory, written through to "demo_state.json" with an
// atomic replace, rolling copies in "demo_backups", self-repair of a damaged or missing file at
// the first load. Every change runs as one transaction under the account's own lock; readers
// take a snapshot. A change whose write fails is undone and reported: memory never holds money
// the file does not.
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;

inline constexpr double kDemoStartBalance = 1000.0;

// Error of the assertion kind: a paper-account operation called outside paper mode.
class PaperModeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
// Throws PaperModeError(message) unless PAPER_MODE is on.
void require_paper_mode(const char* message);

// Tolerant reading of an account field: a missing, null, zero, false or empty value reads
// as `fallback`; numeric text is converted; any other value throws std::invalid_argument.
double demo_number(const json& obj, std::string_view key, double fallback);
// The stored balance: 1000.0 when missing or null; a stored 0 stays 0.
double demo_balance(const json& state);

// Whether an entry of the account's trades is an open short: null and empty entries ({}, [])
// are none; anything else is a trade, readable or damaged.
bool is_open_demo_trade(const json& entry);

// {"balance": 1000.0, "trades": {}}, a new object on each call.
json _demo_default_state();

// Why `account` does not read as a paper account (not an object, no balance or one that is no
// number, trades that are no object); empty when it does.
std::string account_problem(const json& account);

// A copy of the account in the backup folder: "demo_state_<stamp>[_<n>].json", or with
// `pre_restore` the copy a restore keeps of the account it replaced
// ("pre_restore_demo_state_<stamp>.json"). <stamp> is "%Y%m%d_%H%M%S" local time.
struct AccountBackupFile {
  std::filesystem::path file;
  std::string stamp;  // "YYYYmmdd_HHMMSS", a time that exists
  int seq = 0;        // the <n> of a second copy within one second
  bool pre_restore = false;
};
// The copies in `dir` whose stamp reads as a time, newest first (a pre-restore copy after a
// backup of the same second); names with an impossible stamp are left out. Throws when the
// folder exists but cannot be listed.
std::vector<AccountBackupFile> list_account_backups(const std::filesystem::path& dir, bool with_pre_restore);

// A change of the account that could not be written: nothing of it was kept.
class AccountSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The account key of the closes credited to the balance but not yet confirmed in
// "pnl_history.json": each record as it will be booked, with its order id. The credit and
// this record reach the disk in one write, so a crash can never leave one without the other.
inline constexpr const char* kUnbookedClosesKey = "unbooked_closes";

// The P&L of the paper closes booked in the history; empty when there is no readable history.
std::optional<double> booked_demo_pnl();

// Whether a backup of the account agrees with the booked history: its balance, less the
// funding its open trades already received, is the start balance plus the booked P&L.
bool backup_agrees_with_history(const json& account, double booked_pnl);

// The account as one change sees it: a private copy that is stored when the change ends,
// unless the change discards it.
class PaperBook {
 public:
  explicit PaperBook(json state) : state_(std::move(state)) {}
  json& state() { return state_; }
  const json& state() const { return state_; }
  // Leaves the account as it was: nothing is stored, nothing is written.
  void discard() { keep_ = false; }
  bool kept() const { return keep_; }

 private:
  json state_;
  bool keep_ = true;
};

class PaperAccount {
 public:
  // The paths are the engine's, read at each use (the load sets them after this is made).
  PaperAccount(const std::filesystem::path& file, const std::filesystem::path& backup_dir)
      : file_(file), backup_dir_(backup_dir) {}
  PaperAccount(const PaperAccount&) = delete;
  PaperAccount& operator=(const PaperAccount&) = delete;

  // A private copy of the master copy; the first use in the process reads the file. Loading
  // writes nothing, but a repair from a backup: a missing file stays missing (the default
  // account lives in memory until the first real change) and nothing is backed up.
  json snapshot();

  // One change of the account: loads it, lets `change` edit the PaperBook and stores the
  // result unless the change discarded it, all under the account's lock, so no other change
  // falls in between. An exception from `change` stores nothing and reaches the caller; a
  // failed write is logged, undone in memory and thrown as AccountSaveError. Returns what
  // `change` returns.
  // The lock is re-entrant: a change may read the account again.
  template <class F>
  auto transact(F&& change) {
    std::lock_guard lk(mu_);
    PaperBook book(load());
    if constexpr (std::is_void_v<std::invoke_result_t<F&, PaperBook&>>) {
      change(book);
      if (book.kept()) store(book.state());
    } else {
      auto result = change(book);
      if (book.kept()) store(book.state());
      return result;
    }
  }

  // Makes a copy of `data` the account and writes it, without loading first (a restore, a
  // test's starting account); a failed write is logged, not thrown, and changes nothing.
  // With `back_up`, the written account is backed up as well.
  bool replace(const json& data, bool back_up = false);
  // Writes the master copy again when the file does not hold it: a first write that failed,
  // a repair that could not be written, or a file deleted or damaged while the program runs.
  // A default account that no change has touched yet is not written. True when the file holds
  // what it should.
  bool save_unsaved();
  // Whether the master copy is known to differ from the file (a write of it failed).
  bool unsaved();

  // Replaces the account by the newest valid backup; false when there is none.
  bool restore_from_backup();

  // The file as it reads now, with its self-repair, without touching the master copy.
  json read_disk();
  // The newest backup that reads as an account; with `booked_pnl`, the newest one that agrees
  // with it, else the newest one.
  std::optional<json> latest_backup(std::optional<double> booked_pnl = std::nullopt);
  // The same choice with the file it came from.
  struct BackupEntry {
    std::filesystem::path file;
    json account;
  };
  std::optional<BackupEntry> latest_backup_entry(std::optional<double> booked_pnl = std::nullopt);
  // Forgets the master copy, as at a start: the next use reads the file again.
  void unload();
  // Writes of the account file in this process so far.
  long writes();

 private:
  struct DiskRead;
  DiskRead read_disk_locked();
  json load();                     // the master copy, read at first use; lock held
  void store(const json& data, bool back_up = false);  // new master copy, written through; lock held
  enum class Backup { as_due, always, never };
  void persist(const json& data, Backup backup);  // throws on failure
  void write_backup(const json& data) noexcept;
  std::optional<json> repair_source();

  const std::filesystem::path& file_;
  const std::filesystem::path& backup_dir_;
  std::recursive_mutex mu_;  // held for every access to the fields below and to the files
  std::optional<json> mem_;
  bool file_damaged_ = false;  // a damaged file not yet moved aside
  bool unsaved_ = false;       // the file does not hold mem_
  bool default_only_ = false;  // mem_ is the default account, no one's yet: never written
  long write_counter_ = 0;
  long last_backup_write_ = 0;

  double last_corrupt_log_ = 0.0;
};

// The paper account of the loaded engine.
PaperAccount& paper_account();

}  // namespace bot
