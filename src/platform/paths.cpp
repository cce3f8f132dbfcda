/*
 * Answers where the program and its per-user data live and which process and thread are running,
 * with one set of functions for Windows and one for other systems behind the same signatures. Both
 * sets share data_folder(), which adds two fixed folder names to user_data_root(), and that in
 * turn falls back on home_dir(). Nothing is cached, so each call asks afresh, and no folder is
 * created here.
 */
#include "platform/paths.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#else
#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)

namespace {

// The wide environment keeps a folder name outside the ANSI code page intact.
std::wstring wide_env(const wchar_t* name) {
  // The size query counts the terminating null and the second call does not: for "C:\Data" they
  // give 8 and 7, and the resize drops the spare character.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  n = GetEnvironmentVariableW(name, out.data(), n);
  out.resize(n);
  return out;
}

bool env_set(const wchar_t* name) {
  return GetEnvironmentVariableW(name, nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace

fs::path home_dir() {
  if (std::wstring p = wide_env(L"USERPROFILE"); !p.empty()) return fs::path(p);
  PWSTR known = nullptr;
  fs::path out(".");
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known)) && known) out = fs::path(known);
  CoTaskMemFree(known);
  return out;
}

fs::path user_data_root() {
  // A variable that is set but empty still counts as set; data_folder() is then a relative path.
  if (env_set(L"LOCALAPPDATA")) return fs::path(wide_env(L"LOCALAPPDATA"));
  return home_dir();
}

fs::path program_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      std::error_code ec;
      return fs::current_path(ec);
    }
    // A full buffer may hold a cut-off path: try again with room to spare.
    if (n < buf.size()) return fs::path(buf.substr(0, n)).parent_path();
    buf.resize(buf.size() * 2);
  }
}

std::int64_t process_id() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

std::uint64_t thread_id() { return static_cast<std::uint64_t>(GetCurrentThreadId()); }

bool process_alive(std::int64_t pid) {
  if (pid <= 0 || pid > static_cast<std::int64_t>(MAXDWORD)) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process we may not look at still exists.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // A process that has ended can still be opened while a handle to it remains, so the exit code
  // decides. A failed query counts as alive.
  const BOOL ok = GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return !ok || code == STILL_ACTIVE;
}

#else

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path(".");
}

fs::path user_data_root() {
  if (const char* v = std::getenv("LOCALAPPDATA")) return fs::path(v);
  return home_dir();
}

fs::path program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

std::uint64_t thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

bool process_alive(std::int64_t pid) {
  // To kill, zero and negative ids mean process groups, so they must not reach it.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks the target; EPERM means the process exists but may
  // not be signalled.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

#endif

fs::path data_folder() { return user_data_root() / "Brindeck" / "Halvo Demo"; }

}  // namespace platform
