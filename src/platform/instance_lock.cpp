#include "platform/instance_lock.h"

#include <algorithm>
#include <charconv>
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
#else
#include <csignal>
#include <fcntl.h>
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
  return std::find(opt_.args.begin(), opt_.args.end(), kRelaunchFlag) == opt_.args.end();
}

LockResult InstanceLock::acquire() {
  LockResult r;
  std::error_code ec;
  if (fs::exists(opt_.file, ec)) {
    std::int64_t holder = 0;
    bool refused = false;
    try {
      refused = examine_keeps_holder(holder);
    } catch (...) {
      refused = false;  // a file that cannot be examined is taken over
    }
    if (refused) {
      r.status = LockResult::Status::already_running;
      r.holder_pid = holder;
      return r;
    }
  }
  // The rename of the atomic write replaces a file left behind.
  if (auto err = common::write_file_atomic(opt_.file, own_id_)) {
    r.status = LockResult::Status::write_failed;
    r.error = "cannot write " + opt_.file.string() + ": " + err.message();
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

void InstanceLock::release() {
  heartbeat_.stop_and_join();
  if (!held_) return;
  held_ = false;
  try {
    auto text = common::read_file(opt_.file);
    std::error_code ec;
    if (text && strip(*text) == own_id_) fs::remove(opt_.file, ec);
  } catch (...) {
  }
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

}  // namespace platform
