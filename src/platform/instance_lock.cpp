#include "platform/instance_lock.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "common/data_file.h"
#include "common/json.h"
#include "platform/paths.h"
#include "platform/processes.h"

#if defined(_WIN32)
#include <windows.h>
#include <csignal>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string_view strip(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

enum class OsLock { taken, busy, failed };

#if defined(_WIN32)
int open_lock_file(const fs::path& p, std::string& err) {
  int fd = -1;
  const errno_t e = ::_wsopen_s(&fd, p.wstring().c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                                _S_IREAD | _S_IWRITE);
  if (e != 0) {
    err = std::strerror(e);
    return -1;
  }
  return fd;
}

void close_fd(int fd) { ::_close(fd); }

// A byte far past the id is locked, so others can still read the id.
OsLock try_lock(int fd, std::string& err) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  OVERLAPPED ov{};
  ov.OffsetHigh = 1;
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return OsLock::taken;
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return OsLock::busy;
  err = "error " + std::to_string(code);
  return OsLock::failed;
}

// An open file cannot be deleted here, so the one locked is the one named.
bool still_names_file(int, const fs::path&) { return true; }

bool write_id(int fd, const std::string& id, std::string& err) {
  if (::_chsize_s(fd, 0) != 0 || ::_lseek(fd, 0, SEEK_SET) != 0 ||
      ::_write(fd, id.data(), static_cast<unsigned>(id.size())) != static_cast<int>(id.size())) {
    err = std::strerror(errno);
    return false;
  }
  return true;
}
#else
int open_lock_file(const fs::path& p, std::string& err) {
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) err = std::strerror(errno);
  return fd;
}

void close_fd(int fd) { ::close(fd); }

// flock belongs to the open file, not the process: two opens in one process exclude each
// other as two processes do.
OsLock try_lock(int fd, std::string& err) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return OsLock::taken;
  if (errno == EWOULDBLOCK) return OsLock::busy;
  err = std::strerror(errno);
  return OsLock::failed;
}

bool still_names_file(int fd, const fs::path& p) {
  struct stat open_st {}, path_st {};
  if (::fstat(fd, &open_st) != 0 || ::stat(p.c_str(), &path_st) != 0) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

bool write_id(int fd, const std::string& id, std::string& err) {
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    err = std::strerror(errno);
    return false;
  }
  return true;
}
#endif

// The decimal id of a lock file's text; throws on anything else (an empty file included).
std::int64_t parse_pid(std::string_view text) {
  text = strip(text);
  std::int64_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || text.front() == '-')
    throw std::invalid_argument("the lock file holds no process id");
  return pid;
}

}  // namespace

std::string already_running_text(std::int64_t pid) {
  return "Halvo Demo is already running!\n\nClose the existing instance first.\n(PID " + std::to_string(pid) + ")";
}

std::string already_running_line(std::int64_t pid) {
  return "Halvo Demo is already running! Close the existing instance first. (PID " + std::to_string(pid) + ")";
}

void show_already_running(std::int64_t pid) {
#if defined(_WIN32)
  auto widen = [](const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
  };
  MessageBoxW(nullptr, widen(already_running_text(pid)).c_str(), widen(kAlreadyRunningCaption).c_str(),
              MB_OK | MB_ICONWARNING);
#else
  std::fprintf(stderr, "%s\n", already_running_line(pid).c_str());
  std::fflush(stderr);
#endif
}

std::filesystem::path lock_file_in(const std::filesystem::path& data_dir) { return data_dir / "bot.lock"; }

LockOptions default_lock_options() {
  LockOptions opt;
  opt.file = lock_file_in(data_folder());
  opt.args = own_command_line();
  return opt;
}

InstanceLock::InstanceLock(LockOptions opt)
    : opt_(std::move(opt)),
      clock_(opt_.clock ? opt_.clock : common::clock_ptr()),
      own_id_(std::to_string(process_id())) {
  if (!opt_.is_instance) opt_.is_instance = is_program_instance;
}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::examine_keeps_holder(std::int64_t& holder) {
  const auto modified = fs::last_write_time(opt_.file);  // throws when the file went away
  const auto age = clock_->now() - std::chrono::file_clock::to_sys(modified);
  // A file exactly at the limit is still examined.
  if (std::chrono::duration<double>(age).count() / 3600.0 > opt_.max_age_hours) return false;
  auto text = common::read_file(opt_.file);
  if (!text) throw std::runtime_error("cannot read the lock file");
  holder = parse_pid(*text);
  if (!opt_.is_instance(holder)) return false;
  return !relaunched();
}

bool InstanceLock::relaunched() const {
  return std::find(opt_.args.begin(), opt_.args.end(), kRelaunchFlag) != opt_.args.end();
}

LockResult InstanceLock::acquire() {
  LockResult r;
  const auto deadline = clock_->now() + opt_.relaunch_wait;
  for (;;) {
    std::string err;
    const int fd = open_lock_file(opt_.file, err);
    if (fd < 0) {
      r.status = LockResult::Status::write_failed;
      r.error = "cannot write " + opt_.file.string() + ": " + err;
      return r;
    }
    if (opt_.after_open) opt_.after_open();
    const OsLock state = try_lock(fd, err);
    if (state == OsLock::failed) {
      close_fd(fd);
      r.status = LockResult::Status::write_failed;
      r.error = "cannot lock " + opt_.file.string() + ": " + err;
      return r;
    }
    if (state == OsLock::busy) {
      close_fd(fd);
      // A relaunch hands over: the old process may still be closing positions, and the new
      // one must not load the account before it has gone.
      if (relaunched() && clock_->now() < deadline) {
        clock_->sleep_for(opt_.relaunch_poll);
        continue;
      }
      r.status = LockResult::Status::already_running;
      try {
        if (auto text = common::read_file(opt_.file)) r.holder_pid = parse_pid(*text);
      } catch (...) {
        r.holder_pid = 0;  // the holder has not written its id yet
      }
      return r;
    }
    // The holder may have deleted the file at its end between our open and our lock: then
    // we hold a lock on a file nobody else will open. Start again with the file now there.
    if (!still_names_file(fd, opt_.file)) {
      close_fd(fd);
      continue;
    }
    fd_ = fd;
    break;
  }

  // Nobody holds the lock, but the file may still name a live instance that does not lock it.
  std::int64_t holder = 0;
  bool refused = false;
  try {
    refused = examine_keeps_holder(holder);
  } catch (...) {
    refused = false;  // a file that cannot be examined is taken over
  }
  if (refused) {
    close_handle();
    r.status = LockResult::Status::already_running;
    r.holder_pid = holder;
    return r;
  }
  std::string err;
  if (!write_id(fd_, own_id_, err)) {
    close_handle();
    r.status = LockResult::Status::write_failed;
    r.error = "cannot write " + opt_.file.string() + ": " + err;
    return r;
  }
  held_ = true;
  heartbeat_.spawn("lock-heartbeat", [this](std::stop_token st) {
    while (clock_->sleep_for(opt_.heartbeat_every, st)) renew();
  });
  r.status = LockResult::Status::acquired;
  return r;
}

void InstanceLock::renew() {
  // Only the time is renewed, and only while the file names this process: a deleted file
  // stays deleted and another holder's id is never overwritten.
  try {
    auto text = common::read_file(opt_.file);
    if (!text || strip(*text) != own_id_) return;
    std::error_code ec;
    fs::last_write_time(opt_.file, std::chrono::file_clock::from_sys(clock_->now()), ec);
  } catch (...) {
  }
}

void InstanceLock::close_handle() noexcept {
  if (fd_ >= 0) close_fd(fd_);
  fd_ = -1;
}

void InstanceLock::release() {
  heartbeat_.stop_and_join();
  if (held_) {
    held_ = false;
    // The file goes before the lock does: a waiter that locked the old file sees it gone and
    // starts again.
    try {
      auto text = common::read_file(opt_.file);
      std::error_code ec;
      if (text && strip(*text) == own_id_) fs::remove(opt_.file, ec);
    } catch (...) {
    }
  }
  close_handle();
}

namespace {

InstanceLock* g_process_lock = nullptr;
// Copies for the signal handler, which may only make plain system calls.
char g_lock_path[4096];
char g_own_id[24];

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool names_us(const char* buf, std::size_t n) {
  std::size_t b = 0;
  while (b < n && is_blank(buf[b])) ++b;
  while (n > b && is_blank(buf[n - 1])) --n;
  std::size_t len = 0;
  while (g_own_id[len]) ++len;
  if (n - b != len) return false;
  for (std::size_t i = 0; i < len; ++i)
    if (buf[b + i] != g_own_id[i]) return false;
  return true;
}

extern "C" void release_on_signal(int) {
#if defined(_WIN32)
  int fd = ::_open(g_lock_path, _O_RDONLY | _O_BINARY);
  if (fd >= 0) {
    char buf[64];
    const int n = ::_read(fd, buf, sizeof buf);
    ::_close(fd);
    if (n > 0 && names_us(buf, static_cast<std::size_t>(n))) ::_unlink(g_lock_path);
  }
#else
  const int fd = ::open(g_lock_path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0 && names_us(buf, static_cast<std::size_t>(n))) ::unlink(g_lock_path);
  }
#endif
  std::_Exit(0);
}

#if !defined(_WIN32)
// The self-pipe of defer_stop_signals: [0] for the event loop, [1] for the handler.
int g_stop_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_stop_asked = 0;

extern "C" void defer_on_signal(int sig) {
  // Both signals are blocked while this runs, so the first one is counted once.
  if (g_stop_asked) release_on_signal(sig);
  g_stop_asked = 1;
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(g_stop_pipe[1], &byte, 1);
  errno = saved;
}
#endif

}  // namespace

LockResult hold_instance_lock_for_process(LockOptions opt) {
  if (g_process_lock) throw std::logic_error("the instance lock is already held");
  const std::string path = opt.file.string();
  if (path.size() >= sizeof g_lock_path) {
    LockResult r;
    r.error = "lock file path too long: " + path;
    return r;
  }
  auto* lock = new InstanceLock(std::move(opt));  // lives until the process ends
  LockResult r = lock->acquire();
  if (!r.acquired()) {
    delete lock;
    return r;
  }
  g_process_lock = lock;
  std::snprintf(g_lock_path, sizeof g_lock_path, "%s", path.c_str());
  std::snprintf(g_own_id, sizeof g_own_id, "%lld", static_cast<long long>(process_id()));
  std::atexit([] { g_process_lock->release(); });
#if defined(_WIN32)
  std::signal(SIGTERM, release_on_signal);
  std::signal(SIGINT, release_on_signal);
#else
  struct sigaction sa {};
  sa.sa_handler = release_on_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);  // a failure leaves the default action; the file then
  ::sigaction(SIGINT, &sa, nullptr);   // ages out or names a dead process
#endif
  return r;
}

int defer_stop_signals() {
#if defined(_WIN32)
  return -1;
#else
  if (g_stop_pipe[0] >= 0) return g_stop_pipe[0];
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_stop_pipe[0] = fds[0];
  g_stop_pipe[1] = fds[1];
  struct sigaction sa {};
  sa.sa_handler = defer_on_signal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGINT);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  return g_stop_pipe[0];
#endif
}

void drain_stop_signals() {
#if !defined(_WIN32)
  unsigned char sig = 0;
  if (g_stop_pipe[0] >= 0)
    while (::read(g_stop_pipe[0], &sig, 1) == 1) {
    }
#endif
}

}  // namespace platform
