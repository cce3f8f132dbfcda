#include "bot/core/backups.h"

#include <algorithm>
#include <vector>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "bot/core/credentials.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_files.h"
#include "bot/core/state_manager.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "common/threads.h"

namespace bot {

namespace fs = std::filesystem;
using common::json;

namespace {

// The files a run copies, in this order, from the engine's table of paths.
std::vector<fs::path> backed_up_files(const Engine& e) {
  return {e.STATE_FILE, e.PNL_HISTORY_FILE, e.CONFIG_FILE, e.TELEGRAM_FILE, e.BLACKLIST_FILE, e.EQUITY_HISTORY_FILE};
}

// Files holding a secret: copied only in their sealed form.
bool holds_secret(const Engine& e, const fs::path& file) { return file == e.TELEGRAM_FILE; }

constexpr int kDaysKept = 3;  // day folders of today and the three days before it stay

struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  long runs = 0;
};

Pending& pending() {
  static auto* p = new Pending();
  return *p;
}

void run_finished() {
  auto& p = pending();
  std::lock_guard lk(p.mu);
  --p.runs;
  p.cv.notify_all();
}

// "YYYY-MM-DD" exactly, and a real calendar date.
std::optional<std::chrono::sys_days> parse_day(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int v[3] = {0, 0, 0};
  const std::pair<size_t, size_t> parts[] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (size_t k = parts[i].first; k < parts[i].first + parts[i].second; ++k) {
      if (s[k] < '0' || s[k] > '9') return std::nullopt;
      v[i] = v[i] * 10 + (s[k] - '0');
    }
  }
  std::chrono::year_month_day ymd{std::chrono::year{v[0]}, std::chrono::month{static_cast<unsigned>(v[1])},
                                  std::chrono::day{static_cast<unsigned>(v[2])}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// Copies a file through a temp file and a rename, so a copy is whole or absent, and keeps
// its modification time: the restore orders copies by it. A JSON file that does not parse
// is no backup: it is not copied as if it were good (false). A sealed file is not JSON text.
bool copy_with_times(const fs::path& from, const fs::path& to, bool sealed) {
  const auto mtime = fs::last_write_time(from);
  common::TextRead read = common::read_text_file(from);
  if (read.status != common::ReadStatus::ok)
    throw std::runtime_error(from.filename().string() + " could not be read: " + read.error);
  if (!sealed && from.extension() == ".json" && !common::json_readable(read.text)) return false;
  if (auto ec = common::write_file_atomic(to, read.text)) throw std::system_error(ec, to.filename().string());
  fs::last_write_time(to, mtime);
  return true;
}

void prune_old_days(const fs::path& root, std::chrono::sys_days today) {
  auto cutoff = today - std::chrono::days(kDaysKept);
  std::vector<fs::path> old;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    auto day = parse_day(entry.path().filename().string());
    if (day && *day < cutoff) old.push_back(entry.path());
  }
  for (const auto& p : old) {
    std::error_code ignored;
    fs::remove_all(p, ignored);
  }
}

void prune_day_folder(const fs::path& day_dir, long keep) {
  std::vector<fs::path> runs;
  for (const auto& entry : fs::directory_iterator(day_dir)) runs.push_back(entry.path());
  // The names start with HHMMSS, so name order is the order of the runs.
  std::sort(runs.begin(), runs.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (size_t i = 0; runs.size() - i > static_cast<size_t>(std::max(0L, keep)); ++i) {
    std::error_code ignored;
    fs::remove_all(runs[i], ignored);
  }
}

void backup_run(const std::string& trigger) {
  try {
    Engine& e = E();
    auto now = common::clock().now();
    std::string day_name = common::format_local(now, "%Y-%m-%d");
    fs::path day_dir = e.AUTO_BACKUP_DIR / day_name;
    fs::create_directories(day_dir);
    fs::path run_dir = day_dir / (common::format_local(now, "%H%M%S") + "_" + safe_trigger(trigger));
    fs::create_directories(run_dir);

    // One file that cannot be read or copied is left out; the others are still copied.
    for (const fs::path& src : backed_up_files(e)) {
      const std::string name = src.filename().string();
      try {
        if (!fs::exists(src)) continue;
        if (holds_secret(e, src) && !key_file_is_sealed(src)) {
          logger().write(Level::warning, "Auto backup (" + trigger + "): " + name + " left out — it is not sealed");
          continue;
        }
        if (!copy_with_times(src, run_dir / name, holds_secret(e, src)))
          logger().write(Level::warning, "Auto backup (" + trigger + "): " + name + " left out — it does not parse");
      } catch (const std::exception& ex) {
        logger().write(Level::warning, "Auto backup (" + trigger + "): " + name + " left out — " + ex.what());
      }
    }

    // The history's archived records belong to it: a copy without them would lose them.
    for (const fs::path& src : pnl_archive_files()) {
      const std::string name = e.PNL_ARCHIVE_DIR.filename().string() + "/" + src.filename().string();
      try {
        const fs::path to = run_dir / e.PNL_ARCHIVE_DIR.filename() / src.filename();
        fs::create_directories(to.parent_path());
        if (!copy_with_times(src, to, false))
          logger().write(Level::warning, "Auto backup (" + trigger + "): " + name + " left out — it does not parse");
      } catch (const std::exception& ex) {
        logger().write(Level::warning, "Auto backup (" + trigger + "): " + name + " left out — " + ex.what());
      }
    }

    if (auto today = parse_day(day_name)) prune_old_days(e.AUTO_BACKUP_DIR, *today);
    prune_day_folder(day_dir, e.AUTO_BACKUP_MAX.get());
  } catch (const std::exception& ex) {
    // The log file only: the window's log view has no use for it.
    logger().write(Level::warning, "Auto backup failed (" + trigger + "): " + ex.what());
  } catch (...) {
    logger().write(Level::warning, "Auto backup failed (" + trigger + "): unknown error");
  }
}

json restore_failure() {
  return json{{"success", false}, {"source", ""}, {"trades", 0}, {"when", ""}};
}

}  // namespace

std::string safe_trigger(const std::string& trigger) {
  std::string out = trigger;
  for (char& c : out) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (!ok) c = '_';
  }
  return out;
}

void auto_backup(const std::string& trigger) {
  static std::atomic<unsigned long> seq{0};
  {
    auto& p = pending();
    std::lock_guard lk(p.mu);
    ++p.runs;
  }
  std::string key = "auto_backup#" + std::to_string(seq.fetch_add(1) + 1);
  bool started = common::background_threads().spawn(key, [trigger](std::stop_token) {
    struct Done {
      ~Done() { run_finished(); }
    } done;
    backup_run(trigger);
  });
  if (!started) {
    // The registry is shutting down: make the copy here rather than lose it.
    backup_run(trigger);
    run_finished();
  }
}

bool wait_for_auto_backups(std::chrono::milliseconds timeout) {
  auto& p = pending();
  bool done;
  {
    std::unique_lock lk(p.mu);
    done = p.cv.wait_for(lk, timeout, [&] { return p.runs == 0; });
  }
  common::background_threads().reap();
  return done;
}

double _mt_safe(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0.0;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

std::vector<fs::path> _iter_state_backups() {
  std::vector<fs::path> found;
  try {
    fs::path state_file = E().STATE_FILE;
    for (const char* ext : {".bak", ".bak2"}) {
      fs::path p = state_file;
      p.replace_extension(ext);
      if (fs::exists(p)) found.push_back(p);
    }
  } catch (...) {
    // keep what was collected
  }
  try {
    fs::path root = E().AUTO_BACKUP_DIR;
    if (fs::exists(root)) {
      for (const auto& day : fs::directory_iterator(root)) {
        if (!day.is_directory()) continue;
        for (const auto& run : fs::directory_iterator(day.path())) {
          fs::path c = run.path() / E().STATE_FILE.filename();
          if (fs::exists(c)) found.push_back(c);
        }
      }
    }
  } catch (...) {
    // keep what was collected
  }
  std::vector<std::pair<double, fs::path>> timed;
  timed.reserve(found.size());
  for (auto& p : found) timed.emplace_back(_mt_safe(p), std::move(p));
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  out.reserve(timed.size());
  for (auto& t : timed) out.push_back(std::move(t.second));
  return out;
}

json restore_state_from_backup() {
  try {
    fs::path state_file = E().STATE_FILE;
    for (const auto& candidate : _iter_state_backups()) {
      auto text = common::read_file(candidate);
      if (!text) continue;
      auto doc = common::parse_json(*text);
      if (!doc || !doc->is_object()) continue;
      auto trades = doc->find("trades");
      if (trades == doc->end()) continue;
      // The store would refuse such a file at the next start; it is no usable backup.
      if (!trades->is_object() && !trades->is_null()) continue;
      long count = trades->is_object() ? static_cast<long>(trades->size()) : 0;
      if (StateManager::replace_document(state_file, *doc)) continue;

      std::string when = common::format_local(common::from_epoch(_mt_safe(candidate)), "%Y-%m-%d %H:%M");
      log("✅ state.json hersteld vanaf backup: " + candidate.filename().string() + " (" + std::to_string(count) +
              " trades) — beurs-verzoening volgt bij de herstart.",
          "info");
      return json{{"success", true}, {"source", candidate.string()}, {"trades", count}, {"when", when}};
    }
  } catch (...) {
    // an engine that is not loaded has nothing to restore
  }
  log("⚠️  Herstel state.json: geen bruikbare backup gevonden.", "warning");
  return restore_failure();
}

}  // namespace bot
