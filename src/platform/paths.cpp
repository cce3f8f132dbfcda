#include "platform/paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path(".");
}

fs::path user_data_root() {
  if (const char* v = std::getenv("LOCALAPPDATA")) return fs::path(v);
  return home_dir();
}

fs::path data_folder() { return user_data_root() / "Brindeck" / "Halvo Demo"; }

fs::path program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

std::uint64_t thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

bool process_alive(std::int64_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace platform
