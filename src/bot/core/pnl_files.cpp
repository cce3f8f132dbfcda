#include "bot/core/pnl_files.h"

#include <algorithm>
#include <stdexcept>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/pnl_writer.h"

namespace bot {

namespace fs = std::filesystem;
using common::json;

namespace {

constexpr std::string_view kArchivePrefix = "pnl_history_";
constexpr std::string_view kArchiveExt = ".json";

std::mutex g_limits_mu;
PnlArchiveLimits g_limits;

// The number in an archive file's name, or nullopt for any other file.
std::optional<unsigned long long> archive_number(const std::string& name) {
  if (name.size() <= kArchivePrefix.size() + kArchiveExt.size() || !name.starts_with(kArchivePrefix) ||
      !name.ends_with(kArchiveExt))
    return std::nullopt;
  const std::string digits =
      name.substr(kArchivePrefix.size(), name.size() - kArchivePrefix.size() - kArchiveExt.size());
  if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(digits);
}

std::vector<std::pair<unsigned long long, fs::path>> numbered_archive_files() {
  std::vector<std::pair<unsigned long long, fs::path>> out;
  std::error_code ec;
  const fs::path dir = E().PNL_ARCHIVE_DIR;
  if (!fs::is_directory(dir, ec)) return out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (auto n = archive_number(it->path().filename().string())) out.emplace_back(*n, it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An archive file's records; nullopt when it cannot be read as a history.
std::optional<json> archive_trades(const fs::path& file) {
  auto read = common::read_json_file(file);
  if (read.status != common::ReadStatus::ok || !read.value.is_object()) return std::nullopt;
  auto it = read.value.find("trades");
  if (it == read.value.end() || !it->is_array()) return std::nullopt;
  return std::move(*it);
}

// Archive files change only when a batch moves, so their ids are kept per file and read again
// only when the file's size or time differs; the union is kept while no file changes.
struct IdIndex {
  struct Entry {
    std::uintmax_t size = 0;
    fs::file_time_type mtime;
    PnlIdSet ids;
  };
  std::mutex mu;
  std::map<fs::path, Entry> files;
  std::shared_ptr<const PnlIdSet> all = std::make_shared<const PnlIdSet>();
};

IdIndex& id_index() {
  static auto* index = new IdIndex();
  return *index;
}

json empty_history() {
  json content = json::object();
  content["trades"] = json::array();
  content["last_sync"] = "";
  content["excluded_order_ids"] = json::array();
  return content;
}

// The recent part as this process last read or wrote it under the writer lock, with the file
// it belongs to (an unlocked read could remember a version older than a write that raced it).
struct KnownHistory {
  std::mutex mu;
  fs::path file;
  std::optional<json> recent;
};
KnownHistory& known_history() {
  static auto* k = new KnownHistory();
  return *k;
}

void remember(const json& recent) {
  KnownHistory& k = known_history();
  std::lock_guard lk(k.mu);
  k.file = E().PNL_HISTORY_FILE;
  k.recent = recent;
}

std::optional<json> remembered() {
  KnownHistory& k = known_history();
  std::lock_guard lk(k.mu);
  if (!k.recent || k.file != E().PNL_HISTORY_FILE) return std::nullopt;
  return k.recent;
}

std::string history_shape_problem(const json& v) {
  auto it = v.find("trades");  // end() for anything but an object
  return v.is_object() && it != v.end() && it->is_array() ? "" : "pnl_history.json has no list of trades";
}

// The newest "pnl_history.json" of the automatic backups that reads as a history.
std::optional<std::pair<fs::path, json>> newest_backed_up_history() {
  std::vector<std::pair<fs::file_time_type, fs::path>> copies;
  std::error_code ec;
  const fs::path root = E().AUTO_BACKUP_DIR;
  for (fs::directory_iterator day(root, ec), end; !ec && day != end; day.increment(ec)) {
    std::error_code ec2;
    if (!day->is_directory(ec2)) continue;
    for (fs::directory_iterator run(day->path(), ec2); !ec2 && run != end; run.increment(ec2)) {
      const fs::path copy = run->path() / "pnl_history.json";
      std::error_code ec3;
      const auto t = fs::last_write_time(copy, ec3);
      if (!ec3) copies.emplace_back(t, copy);
    }
  }
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  for (const auto& [t, copy] : copies) {
    auto read = common::read_json_file(copy);
    if (read.status == common::ReadStatus::ok && history_shape_problem(read.value).empty())
      return std::make_pair(copy, std::move(read.value));
  }
  return std::nullopt;
}

fs::path archive_path(unsigned long long number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return E().PNL_ARCHIVE_DIR / (std::string(kArchivePrefix) + digits + std::string(kArchiveExt));
}

common::WriteOptions history_write_options() {
  common::WriteOptions opt;
  opt.temp_prefix = ".pnl-";
  opt.temp_suffix = ".tmp";
  return opt;
}

}  // namespace

PnlArchiveLimits pnl_archive_limits() {
  std::lock_guard lk(g_limits_mu);
  return g_limits;
}

void set_pnl_archive_limits(PnlArchiveLimits limits) {
  std::lock_guard lk(g_limits_mu);
  limits.batch = std::max<std::size_t>(1, limits.batch);
  g_limits = limits;
}

std::optional<std::string> pnl_record_id(const json& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("order_id");
  if (it == record.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  return std::nullopt;
}

std::vector<fs::path> pnl_archive_files() {
  std::vector<fs::path> out;
  for (auto& [n, p] : numbered_archive_files()) out.push_back(std::move(p));
  return out;
}

PnlIdSet::PnlIdSet(std::vector<std::string_view> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::size_t total = 0;
  for (auto id : ids) total += id.size();
  if (total > UINT32_MAX) throw std::length_error("too many order ids");
  text_.reserve(total);
  starts_.reserve(ids.size() + 1);
  for (auto id : ids) {
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_ += id;
  }
  starts_.push_back(static_cast<std::uint32_t>(text_.size()));
}

std::string_view PnlIdSet::at(std::size_t i) const {
  return std::string_view(text_).substr(starts_[i], starts_[i + 1] - starts_[i]);
}

std::size_t PnlIdSet::count(std::string_view id) const {
  std::size_t lo = 0, hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (at(mid) < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < size() && at(lo) == id ? 1 : 0;
}

std::vector<std::string_view> PnlIdSet::ids() const {
  std::vector<std::string_view> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back(at(i));
  return out;
}

std::shared_ptr<const PnlIdSet> archived_pnl_ids() {
  const auto files = pnl_archive_files();
  IdIndex& index = id_index();
  std::lock_guard lk(index.mu);
  std::map<fs::path, IdIndex::Entry> current;
  bool changed = files.size() != index.files.size();
  for (const auto& file : files) {
    std::error_code ec1, ec2;
    const auto size = fs::file_size(file, ec1);
    const auto mtime = fs::last_write_time(file, ec2);
    if (ec1 || ec2) {
      changed = true;
      continue;
    }
    auto found = index.files.find(file);
    if (found != index.files.end() && found->second.size == size && found->second.mtime == mtime) {
      current.insert(index.files.extract(found));
      continue;
    }
    changed = true;
    std::vector<std::string> ids;
    if (auto trades = archive_trades(file))
      for (const auto& rec : *trades)
        if (auto id = pnl_record_id(rec)) ids.push_back(std::move(*id));
    current.emplace(file, IdIndex::Entry{size, mtime, PnlIdSet(std::vector<std::string_view>(ids.begin(), ids.end()))});
  }
  changed = changed || !index.files.empty();  // a file went away
  index.files = std::move(current);
  if (changed) {
    std::vector<std::string_view> ids;
    for (const auto& [file, entry] : index.files) {
      const auto some = entry.ids.ids();
      ids.insert(ids.end(), some.begin(), some.end());
    }
    index.all = std::make_shared<const PnlIdSet>(std::move(ids));
  }
  return index.all;
}

bool repair_pnl_history() {
  std::lock_guard writer(pnl_history_writer_lock());
  return repair_pnl_history_locked();
}

bool repair_pnl_history_locked() {
  const fs::path file = E().PNL_HISTORY_FILE;
  auto read = common::read_data_file(file, history_shape_problem);
  if (read.value) {
    remember(*read.value);
    return false;
  }
  if (read.stuck) {
    log("⚠️  pnl_history.json is damaged and could not be moved aside; not overwritten", "warning");
    return false;
  }
  if (read.kept_as) log("⚠️  pnl_history.json was damaged; kept as " + read.kept_as->filename().string(), "warning");
  std::optional<json> source = remembered();
  std::string from = "het geheugen";
  if (!source) {
    if (auto backup = newest_backed_up_history()) {
      source = std::move(backup->second);
      from = "backup " + backup->first.parent_path().filename().string();
    }
  }
  if (!source) return false;  // nothing was ever booked here
  const std::size_t n = source->at("trades").size();
  if (auto ec = write_pnl_history(*source)) {
    log("⚠️  pnl_history.json herstellen mislukt: " + ec.message(), "warning");
    return false;
  }
  log("⚠️  pnl_history.json " + std::string(read.kept_as ? "was beschadigd" : "ontbrak") + " — hersteld vanuit " +
          from + " (" + std::to_string(n) + " trade(s))",
      "warning");
  return true;
}

void forget_known_pnl_history() {
  KnownHistory& k = known_history();
  std::lock_guard lk(k.mu);
  k.recent.reset();
  k.file.clear();
}

namespace {

// The recent part beside `any_archived` records whose ids are `archived_ids`: with records
// archived, a missing file reads as an empty history; its records an archive file holds are
// copies and go. False when the archived records cannot precede its trades (the file cannot be
// read, is no object, or its trades are no list): the history is then the file alone.
template <class Ids>
bool settle_recent(common::JsonRead& read, bool any_archived, const Ids& archived_ids) {
  if (!any_archived) return true;
  if (read.status == common::ReadStatus::missing) {
    read.status = common::ReadStatus::ok;
    read.error.clear();
    read.value = empty_history();
  }
  if (read.status != common::ReadStatus::ok || !read.value.is_object()) return false;
  auto it = read.value.find("trades");
  if (it == read.value.end()) return true;
  if (!it->is_array()) return false;
  json kept = json::array();
  for (auto& rec : *it) {
    auto id = pnl_record_id(rec);
    if (id && archived_ids.count(*id)) continue;
    kept.push_back(std::move(rec));
  }
  *it = std::move(kept);
  return true;
}

}  // namespace

PnlHistoryParts read_pnl_history_parts() {
  // The recent part first, then the archive: a batch reaches its archive file before it
  // leaves the recent part, so a reader racing a move finds it in one place or both (kept
  // once), never in neither.
  PnlHistoryParts parts;
  parts.recent = common::read_json_file(E().PNL_HISTORY_FILE);
  std::set<std::string> seen;
  // A record whose id an earlier file holds is a copy; ids repeated within one file stay, as
  // they did when the history was one file.
  for (const auto& file : pnl_archive_files()) {
    auto trades = archive_trades(file);
    if (!trades) continue;
    std::set<std::string> here;
    for (auto& rec : *trades) {
      auto id = pnl_record_id(rec);
      if (id && seen.count(*id)) continue;
      if (id) here.insert(*id);
      parts.archived.push_back(std::move(rec));
    }
    seen.merge(here);
  }
  if (!settle_recent(parts.recent, !parts.archived.empty(), seen)) parts.archived = json::array();
  return parts;
}

bool read_recent_pnl_part(common::JsonRead& into) {
  into = common::read_json_file(E().PNL_HISTORY_FILE);
  return settle_recent(into, true, *archived_pnl_ids());
}

common::JsonRead read_pnl_history() {
  PnlHistoryParts parts = read_pnl_history_parts();
  if (parts.archived.empty()) return std::move(parts.recent);
  json& value = parts.recent.value;
  if (auto it = value.find("trades"); it != value.end())
    for (auto& rec : *it) parts.archived.push_back(std::move(rec));
  value["trades"] = std::move(parts.archived);
  return std::move(parts.recent);
}

namespace {

// `owned`: `history` itself when the caller gave it up, so its records move instead of being
// copied. Only the records not archived yet are taken either way: a whole history in memory
// twice is what a long-running user cannot spare.
std::error_code write_recent(const json& history, json* owned) {
  json recent = json::object();
  json trades = json::array();
  if (!history.is_object()) recent = empty_history();
  const auto archived = archived_pnl_ids();
  for (auto it = history.begin(); history.is_object() && it != history.end(); ++it) {
    if (it.key() != "trades") {
      recent[it.key()] = it.value();
      continue;
    }
    recent["trades"] = json::array();  // keeps the key's place
    if (!it->is_array()) continue;
    json* movable = owned ? &owned->at("trades") : nullptr;
    for (std::size_t i = 0; i < it->size(); ++i) {
      auto id = pnl_record_id((*it)[i]);
      if (id && archived->count(*id)) continue;
      if (movable)
        trades.push_back(std::move((*movable)[i]));
      else
        trades.push_back((*it)[i]);
    }
  }

  // How many batches move: the recent part keeps at least `recent_kept` records. The oldest
  // records with an order id move; one without stays, since only an id tells a moved record
  // from its copy left behind by a crash.
  const PnlArchiveLimits limits = pnl_archive_limits();
  const std::size_t with_id =
      std::count_if(trades.begin(), trades.end(), [](const json& rec) { return pnl_record_id(rec).has_value(); });
  std::size_t batches = 0;
  while (trades.size() - batches * limits.batch >= limits.recent_kept + limits.batch &&
         with_id - batches * limits.batch >= limits.batch)
    ++batches;

  std::size_t moved = 0;  // records that reached an archive file, oldest first
  if (batches > 0) {
    std::vector<std::size_t> movable;  // positions of the records with an id
    for (std::size_t i = 0; i < trades.size() && movable.size() < batches * limits.batch; ++i)
      if (pnl_record_id(trades[i])) movable.push_back(i);
    std::error_code ec;
    fs::create_directories(E().PNL_ARCHIVE_DIR, ec);
    const auto numbered = numbered_archive_files();
    unsigned long long number = numbered.empty() ? 0 : numbered.back().first;
    for (std::size_t b = 0; b < batches && !ec; ++b) {
      json content = empty_history();
      for (std::size_t k = 0; k < limits.batch; ++k) content["trades"].push_back(trades[movable[b * limits.batch + k]]);
      if (auto it = recent.find("last_sync"); it != recent.end()) content["last_sync"] = *it;
      common::WriteOptions opt = history_write_options();
      opt.create_only = true;  // an archive file, even a damaged one, is never replaced
      ec = common::write_json_atomic(archive_path(++number), content, true, opt);
      if (!ec) moved += limits.batch;
    }
    // Records of a batch whose write failed stay in the recent part.
    if (ec) log("⚠️  pnl_history archief schrijven mislukt: " + ec.message(), "warning");
    if (moved > 0) {
      json rest = json::array();
      std::size_t next = 0;
      for (std::size_t i = 0; i < trades.size(); ++i) {
        if (next < moved && movable[next] == i) {
          ++next;
          continue;
        }
        rest.push_back(std::move(trades[i]));
      }
      trades = std::move(rest);
    }
  }

  recent["trades"] = std::move(trades);
  auto ec = common::write_json_atomic(E().PNL_HISTORY_FILE, recent, true, history_write_options());
  if (!ec) remember(recent);
  return ec;
}

}  // namespace

std::error_code write_pnl_history(const json& history) { return write_recent(history, nullptr); }

std::error_code write_pnl_history(json&& history) { return write_recent(history, &history); }

}  // namespace bot
