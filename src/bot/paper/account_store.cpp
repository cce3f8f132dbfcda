#include "bot/paper/account_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "bot/core/engine.h"
#include "bot/paper/paper_exchange.h"
#include "bot/core/log.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/numbers.h"
#include "platform/paths.h"

namespace bot {

namespace {

constexpr size_t kMaxBackups = 20;
constexpr long kBackupEvery = 25;
constexpr double kCorruptLogQuiet = 60.0;

std::string stamp_now() { return common::format_local(common::clock().now(), "%Y%m%d_%H%M%S"); }

bool is_backup_name(const std::string& name) {
  static const std::string pre = "demo_state_", suf = ".json";
  return name.size() >= pre.size() + suf.size() && name.compare(0, pre.size(), pre) == 0 &&
         name.compare(name.size() - suf.size(), suf.size(), suf) == 0;
}

// Names of the backup files, ascending (name order is time order). Throws when the folder
// exists but cannot be listed.
std::vector<std::string> backup_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string n = entry.path().filename().string();
    if (is_backup_name(n)) out.push_back(std::move(n));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Writes bytes to `path` directly; throws std::system_error.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::system_error(errno, std::generic_category(), path.filename().string());
  size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  int err = (n != bytes.size()) ? (errno ? errno : EIO) : 0;
  if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
  if (err) throw std::system_error(err, std::generic_category(), path.filename().string());
}

}  // namespace

struct PaperAccount::DiskRead {
  json state;
  bool damaged_in_place = false;  // the damaged file could not be moved aside
};

PaperAccount::DiskRead PaperAccount::read_disk_locked() {
  const fs::path& file = file_;
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return {_demo_default_state(), false};
  // Unreadable, a byte-order mark, not JSON or not an object: all count as damaged.
  if (auto text = common::read_file(file)) {
    auto j = common::parse_json(*text);
    if (j && j->is_object()) return {std::move(*j), false};
  }
  DiskRead out;
  out.damaged_in_place = !common::move_aside_corrupt(file).has_value();
  auto backup = latest_backup();
  double now = common::clock().epoch();
  if (now - last_corrupt_log_ > kCorruptLogQuiet) {
    last_corrupt_log_ = now;
    log(backup ? "⚠️  demo_state.json was beschadigd — automatisch hersteld vanaf de laatste backup."
               : "⚠️  demo_state.json was beschadigd en er was geen backup — teruggezet op start-saldo.",
        "warning");
  }
  out.state = backup ? std::move(*backup) : _demo_default_state();
  return out;
}

void require_paper_mode(const char* message) {
  if (!E().PAPER_MODE.get()) throw PaperModeError(message);
}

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
    return fallback;
  } else {
    throw std::invalid_argument(std::string(key) + " is not a number: " + v.dump());
  }
  if (!common::is_usable_number(d)) throw std::invalid_argument(std::string(key) + " is out of range: " + v.dump());
  return d == 0.0 ? fallback : d;
}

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
  return !((entry.is_object() || entry.is_array()) && entry.empty());
}

json _demo_default_state() {
  json s = json::object();
  s["balance"] = kDemoStartBalance;
  s["trades"] = json::object();
  return s;
}

json PaperAccount::read_disk() {
  std::lock_guard lk(mu_);
  DiskRead r = read_disk_locked();
  if (r.damaged_in_place) file_damaged_ = true;
  return std::move(r.state);
}

std::optional<json> PaperAccount::latest_backup() {
  std::lock_guard lk(mu_);
  try {
    const fs::path dir = backup_dir_;
    auto names = backup_names(dir);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      auto text = common::read_file(dir / *it);
      if (!text) continue;
      auto j = common::parse_json(*text);
      if (j && j->is_object() && j->contains("balance")) return j;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void PaperAccount::write_backup(const json& data) noexcept {
  try {
    const fs::path dir = backup_dir_;
    fs::create_directories(dir);
    write_bytes(dir / ("demo_state_" + stamp_now() + ".json"), common::dump_json(data, true, 2));
    auto names = backup_names(dir);
    if (names.size() > kMaxBackups) {
      for (size_t i = 0; i + kMaxBackups < names.size(); ++i) {
        std::error_code ec;
        fs::remove(dir / names[i], ec);
      }
    }
  } catch (...) {
  }
}

void PaperAccount::persist(const json& data) {
  const fs::path& file = file_;
  // The user's damaged file is never overwritten before it is set aside.
  if (file_damaged_) {
    std::error_code ec;
    if (fs::exists(file, ec) && !common::move_aside_corrupt(file))
      throw std::runtime_error("damaged demo_state.json could not be moved aside; not overwritten");
    file_damaged_ = false;
  }
  long n = ++write_counter_;
  fs::path tmp = file.parent_path() / (".demo_state." + std::to_string(platform::process_id()) + "." +
                                       std::to_string(platform::thread_id()) + "." + std::to_string(n) + ".tmp");
  std::exception_ptr failure;
  try {
    write_bytes(tmp, common::dump_json(data, true, 2));
    if (auto ec = common::rename_path(tmp, file)) throw std::system_error(ec, file.filename().string());
  } catch (...) {
    failure = std::current_exception();
  }
  std::error_code ec;
  if (fs::exists(tmp, ec)) fs::remove(tmp, ec);
  if (failure) std::rethrow_exception(failure);
  if (n % kBackupEvery == 1) write_backup(data);
}

json PaperAccount::load() {
  if (!mem_) {
    DiskRead r = read_disk_locked();
    mem_ = std::move(r.state);
    file_damaged_ = r.damaged_in_place;
    if (!r.damaged_in_place) {
      try {
        persist(*mem_);
      } catch (...) {
      }
    }
  }
  return *mem_;
}

void PaperAccount::store(const json& data) {
  mem_ = data;
  try {
    persist(data);
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Demo-status opslaan mislukt: ") + ex.what(), "warning");
  }
}

json PaperAccount::snapshot() {
  std::lock_guard lk(mu_);
  return load();
}

void PaperAccount::replace(const json& data) {
  std::lock_guard lk(mu_);
  store(data);
}

void PaperAccount::unload() {
  std::lock_guard lk(mu_);
  mem_.reset();
}

long PaperAccount::writes() {
  std::lock_guard lk(mu_);
  return write_counter_;
}

bool PaperAccount::restore_from_backup() {
  std::lock_guard lk(mu_);
  auto backup = latest_backup();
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
