/*
 * Reads data files with a size limit and replaces them so that a reader finds either the old
 * content or the new, not a half-written mix. Writing goes to a new temporary file in the target's
 * folder, is optionally flushed, and ends with a rename; a failed step removes the temporary and
 * returns its error. Reading runs in layers: text, then JSON, then a content check, and a file
 * that fails is moved aside under a new name. Two process-wide hooks, guarded by one mutex, can
 * stand in for the rename or run just before it.
 */
#include "common/data_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/isotime.h"

namespace common {

namespace {

std::mutex g_rename_mu;
RenameFn g_rename_hook;
WriteHookFn g_write_hook;
std::atomic<unsigned long> g_temp_counter{0};

// Hands out a copy, so the hook runs without the mutex held and may itself call set_rename_hook.
RenameFn current_hook() {
  std::lock_guard lk(g_rename_mu);
  return g_rename_hook;
}

WriteHookFn current_write_hook() {
  std::lock_guard lk(g_rename_mu);
  return g_write_hook;
}

// An errno of 0 becomes EIO, because a zero error_code would read as success to the caller.
std::error_code errno_code(int err) { return std::error_code(err ? err : EIO, std::generic_category()); }

// Closes on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; returns the errno value of a failed close, or 0.
  int close() {
    int rc = ::close(fd_);
    // Cleared even when the close failed, so the destructor does not close a number that may
    // already belong to another file.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Returns 0 or an errno value. write() may accept only part of the bytes, so the loop goes on from
// `done`; an interrupted call is repeated, and a write of 0 bytes counts as EIO because it would
// otherwise loop forever.
int write_all(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    if (w == 0) return EIO;
    done += static_cast<size_t>(w);
  }
  return 0;
}

// Makes the rename itself durable: the folder entry is on disk once this returns.
void sync_folder(const fs::path& dir) {
  // An empty parent path means the current folder. Failures in this function are ignored, since
  // the rename has already happened.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Moves `from` to `to` unless `to` exists. EEXIST when it does.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  // With a hook the test and the move are two steps, so only the branch below refuses an existing
  // target atomically. The symlink test also catches a dangling link, which exists() reports as
  // absent.
  if (RenameFn hook = current_hook()) {
    std::error_code ec;
    if (fs::exists(to, ec) || fs::is_symlink(to, ec)) return std::make_error_code(std::errc::file_exists);
    return hook(from, to);
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // Other errors, EEXIST among them, go back as they are; only a missing feature leads to the
  // link.
  if (err != EINVAL && err != ENOSYS) return errno_code(err);
  // A file system without the flag: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  return errno_code(errno);
}

}  // namespace

TextRead read_text_file(const fs::path& p, std::uintmax_t max_bytes) {
  TextRead r;
  const std::string name = p.filename().string();
  // Non-blocking, so a pipe at the path cannot hang the open; regular files ignore it.
  Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    // Missing means that the name or a folder on the way to it is not there. Other failures, such
    // as denied access, are unreadable, and read_data_file treats the two differently.
    r.status = (err == ENOENT || err == ENOTDIR) ? ReadStatus::missing : ReadStatus::unreadable;
    if (r.status == ReadStatus::unreadable) r.error = "cannot read " + name;
    return r;
  }
  // Preset for the early returns below; only a complete read changes it to ok.
  r.status = ReadStatus::unreadable;
  struct stat st {};
  // Asks the open descriptor and not the path, so the file checked is the file read even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    r.error = "cannot read " + name;
    return r;
  }
  if (S_ISDIR(st.st_mode)) {
    r.error = "cannot read " + name + ": it is a folder";
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.error = "cannot read " + name + ": it is not a regular file";
    return r;
  }
  const std::string too_large = "cannot read " + name + ": larger than " + std::to_string(max_bytes) + " bytes";
  // Refuses early by the reported size; the loop checks again against the bytes that really
  // arrive. A file of exactly max_bytes passes both tests.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    r.error = too_large;
    return r;
  }
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = "cannot read " + name;
      return r;
    }
    if (n == 0) break;
    // The size may grow while it is read (or be unknown, as for /proc files).
    if (text.size() + static_cast<size_t>(n) > max_bytes) {
      r.error = too_large;
      return r;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  r.status = ReadStatus::ok;
  r.text = std::move(text);
  return r;
}

std::optional<std::string> read_file(const fs::path& p, std::uintmax_t max_bytes) {
  TextRead r = read_text_file(p, max_bytes);
  if (r.status != ReadStatus::ok) return std::nullopt;
  return std::move(r.text);
}

JsonRead read_json_file(const fs::path& p) {
  JsonRead r;
  TextRead t = read_text_file(p);
  if (t.status != ReadStatus::ok) {
    r.status = t.status;
    r.error = std::move(t.error);
    return r;
  }
  // The depth is tested on the raw text, so JSON nested too deeply does not reach the parser.
  if (!json_depth_within(t.text)) {
    r.status = ReadStatus::invalid;
    r.error = p.filename().string() + " is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return r;
  }
  auto j = parse_json(t.text);
  if (!j) {
    r.status = ReadStatus::invalid;
    r.error = "invalid JSON in " + p.filename().string();
    return r;
  }
  r.status = ReadStatus::ok;
  r.value = std::move(*j);
  return r;
}

void set_write_hook(WriteHookFn fn) {
  std::lock_guard lk(g_rename_mu);
  g_write_hook = std::move(fn);
}

bool is_read_only(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Mode 0444 counts as read-only for everyone, including root, for whom access() would report no
  // obstacle.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  // The owner's own bit, also for root, who could write it all the same.
  if (st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) == 0) return true;
  // Only a refusal by rights or by a read-only mount counts; another access() error doesn't make
  // the file read-only.
  return ::access(p.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

void set_rename_hook(RenameFn fn) {
  std::lock_guard lk(g_rename_mu);
  g_rename_hook = std::move(fn);
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  if (RenameFn hook = current_hook()) return hook(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

fs::path unique_temp_path(const fs::path& target, std::string_view prefix, std::string_view suffix) {
  // The process id separates processes and the counter separates calls within one. With prefix
  // ".a.json.", suffix ".tmp" and process 42, the first name is ".a.json.42.1.tmp".
  std::string name = std::string(prefix) + std::to_string(::getpid()) + "." +
                     std::to_string(g_temp_counter.fetch_add(1) + 1) + std::string(suffix);
  // Staying in the target's folder keeps the later rename within one file system, where it can be
  // atomic.
  return target.parent_path() / name;
}

std::error_code write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& opt) {
  std::error_code ec;
  const fs::path dir = target.parent_path();
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) return ec;
  // An early exit that saves the write; the binding test is rename_no_replace at the end, as the
  // target may appear in between.
  if (opt.create_only && (fs::exists(target, ec) || fs::is_symlink(target, ec)))
    return std::make_error_code(std::errc::file_exists);

  // A rename needs rights on the folder and not on the file, so without this test a read-only
  // target would be replaced.
  if (opt.refuse_read_only && is_read_only(target)) return std::make_error_code(std::errc::read_only_file_system);

  mode_t mode = opt.owner_only ? 0600 : 0666;
  bool set_mode = opt.owner_only;
  // The old file's mode is carried over because the rename puts a new file in its place.
  // owner_only takes precedence, and a target that does not exist yet leaves 0666 less the umask.
  if (opt.keep_mode && !opt.owner_only) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
      set_mode = true;
    }
  }

  std::string prefix = opt.temp_prefix;
  if (prefix.empty()) {
    // built step by step: GCC 12 warns falsely on the chained operator+ at -O2
    prefix = ".";
    prefix += target.filename().string();
    prefix += ".";
  }
  // Created new (never an old file opened again), so the mode below is the one it has.
  fs::path tmp;
  int raw_fd = -1;
  // Only EEXIST leads to another round. A generated name gets a new counter value each time, up to
  // 100 tries; a caller's fixed name is unlinked once and tried once more.
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    tmp = opt.temp_name.empty() ? unique_temp_path(target, prefix, opt.temp_suffix) : dir / opt.temp_name;
    raw_fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw_fd >= 0 || errno != EEXIST) break;
    // A caller's own unique name that exists already was left by a process that died.
    if (!opt.temp_name.empty() && (attempt > 0 || ::unlink(tmp.c_str()) != 0)) break;
  }
  if (raw_fd < 0) return errno_code(errno);
  Fd fd(raw_fd);
  // The error arrives by value, so the close and the removal cannot overwrite it through errno.
  auto fail = [&](int err) {
    fd.close();
    std::error_code rm;
    fs::remove(tmp, rm);
    return errno_code(err);
  };
  // Before the first byte: the umask may have taken rights the file must keep.
  if (set_mode && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (int err = write_all(fd.get(), bytes)) return fail(err);
  // Flushed before the rename; otherwise a crash could leave the new name pointing at content that
  // never reached the disk.
  if (opt.flush_to_disk && ::fsync(fd.get()) != 0) return fail(errno);
  // A close can report a late write error, so its result decides too. The descriptor is already
  // gone here, hence the clean-up without fail().
  if (int err = fd.close()) {
    std::error_code rm;
    fs::remove(tmp, rm);
    return errno_code(err);
  }

  if (WriteHookFn hook = current_write_hook()) hook(tmp, target);
  // An error from this callback cancels the rename: the temporary is removed, the target stays and
  // the error is returned.
  std::error_code rec = opt.before_rename ? opt.before_rename() : std::error_code{};
  if (!rec) {
    // A create-only write never waits: the target that appeared meanwhile stays.
    const int tries = opt.create_only ? 1 : std::max(1, opt.rename_tries);
    // Pauses come between attempts only: with rename_tries at 3 there are at most two. Any rename
    // error is retried, not just particular ones.
    for (int attempt = 1;; ++attempt) {
      rec = opt.create_only ? rename_no_replace(tmp, target) : rename_path(tmp, target);
      if (!rec) {
        if (opt.flush_to_disk) sync_folder(dir);
        return {};
      }
      if (attempt >= tries) break;
      clock().sleep_seconds(opt.rename_pause_s);
    }
  }
  // Uses `ec`, so the outcome of the removal does not hide the reason held in `rec`.
  fs::remove(tmp, ec);
  return rec;
}

std::error_code write_json_atomic(const fs::path& target, const json& j, bool ascii, const WriteOptions& opt) {
  return write_file_atomic(target, dump_json(j, ascii), opt);
}

std::optional<fs::path> move_aside_corrupt(const fs::path& p) {
  // Only a file is a damaged data file; a folder in its place is left where it is.
  std::error_code sec;
  // Looks at the link itself and not at what it points to, so a symlink is moved and its
  // destination stays put.
  const auto kind = fs::symlink_status(p, sec).type();
  if (kind != fs::file_type::regular && kind != fs::file_type::symlink) return std::nullopt;
  const std::string stamp = format_local(clock().now(), "%Y%m%d_%H%M%S");
  const std::string stem = p.stem().string() + ".corrupt_" + stamp;
  const std::string ext = p.extension().string();
  // Two files set aside in the same second collide, so "state.corrupt_20260202_093000.json" is
  // followed by the same stem with "_1". Only an occupied name leads to the next number; any other
  // error gives up at once.
  for (int i = 0; i < 1000; ++i) {
    fs::path dest = p.parent_path() / (i == 0 ? stem + ext : stem + "_" + std::to_string(i) + ext);
    std::error_code ec = rename_no_replace(p, dest);
    if (!ec) return dest;
    if (ec != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

SetAside set_aside_damaged(const fs::path& p) {
  SetAside out;
  std::error_code ec;
  const bool present = fs::exists(p, ec) || fs::is_symlink(p, ec);
  if (!present && !ec) return out;
  out.kept_as = move_aside_corrupt(p);
  out.stuck = !out.kept_as;
  return out;
}

DataFileRead read_data_file(const fs::path& p, const ContentCheck& problem) {
  DataFileRead out;
  JsonRead r = read_json_file(p);
  // A missing file is no damage: the result has no value and nothing is moved.
  if (r.status == ReadStatus::missing) return out;
  if (r.status == ReadStatus::ok) {
    // The check returns an empty text to accept the value, or else the reason that becomes the
    // error.
    out.error = problem(r.value);
    if (out.error.empty()) {
      out.value = std::move(r.value);
      return out;
    }
  } else {
    out.error = std::move(r.error);
  }
  // Reached by unreadable files, invalid JSON and refused content alike. A folder at the path is
  // not moved, so it ends up as stuck.
  out.kept_as = move_aside_corrupt(p);
  out.stuck = !out.kept_as;
  return out;
}

DataFileRead read_data_file(const fs::path& p, json::value_t kind) {
  // Wraps the type test as a content check, so a wrong top-level type is set aside like any other
  // damage. The captured references are used only during this call.
  return read_data_file(p, [&](const json& v) -> std::string {
    if (v.type() == kind) return {};
    return p.filename().string() +
           (kind == json::value_t::array ? " does not contain a list" : " does not contain an object");
  });
}

}  // namespace common
