#include "platform/processes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "common/data_file.h"
#include "common/json.h"
#include "platform/paths.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool holds_program_word(std::string_view s) { return lower(s).find(kProgramWord) != std::string::npos; }

}  // namespace

bool names_program(const ProcessIdentity& who) {
  if (holds_program_word(who.executable_name)) return true;
  // A launcher may report its own image; the program it runs is then its first argument.
  return !who.args.empty() && holds_program_word(fs::path(who.args.front()).filename().string());
}

std::string windows_arguments(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
      out += a;
      continue;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes count only before a quote: double them there and escape the quote.
      out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      out += c;
    }
    out.append(backslashes * 2, '\\');  // before the closing quote
    out += '"';
  }
  return out;
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  // The program name ends at the next quote: it is quoted whole, without escapes.
  std::string out = program.find_first_of(" \t") == std::string::npos && !program.empty() ? program
                                                                                           : "\"" + program + "\"";
  if (!args.empty()) out += ' ' + windows_arguments(args);
  return out;
}

#if defined(_WIN32)

namespace {

std::string narrow(const wchar_t* w, int len = -1) {
  if (!w) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  if (len == -1 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace

ProcessIdentity inspect_process(std::int64_t pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) throw ProcessInspectError("OpenProcess failed (WinError " + std::to_string(GetLastError()) + ")");
  wchar_t buf[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(buf));
  BOOL ok = QueryFullProcessImageNameW(h, 0, buf, &size);
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) throw ProcessInspectError("QueryFullProcessImageNameW failed (WinError " + std::to_string(err) + ")");
  // Another process's command line is not offered by a documented call; the image name decides.
  return ProcessIdentity{narrow(fs::path(std::wstring(buf, size)).filename().c_str()), {}};
}

bool is_program_instance(std::int64_t pid) {
  if (pid <= 0 || pid > static_cast<std::int64_t>(MAXDWORD) || pid == process_id()) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) {
    if (GetLastError() == ERROR_INVALID_PARAMETER) return false;  // no such process
    throw ProcessInspectError("OpenProcess failed (WinError " + std::to_string(GetLastError()) + ")");
  }
  DWORD code = 0;
  BOOL ok = GetExitCodeProcess(h, &code);
  CloseHandle(h);
  if (!ok || code != STILL_ACTIVE) return false;
  return names_program(inspect_process(pid));
}

std::vector<std::string> own_command_line() {
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  if (!wargv) return out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  return out;
}

std::string own_executable() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  return narrow(buf.data(), static_cast<int>(n));
}

void start_detached(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  std::wstring cmd = widen(windows_command_line(program, args));
  std::wstring wprogram = widen(program);
  std::wstring wcwd = widen(cwd);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // No inherited handles: the new instance has no standard streams and no console.
  if (!CreateProcessW(wprogram.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      wcwd.empty() ? nullptr : wcwd.c_str(), &si, &pi))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateProcessW " + program);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

#else

namespace {

std::string read_link(const fs::path& p) {
  std::error_code ec;
  fs::path target = fs::read_symlink(p, ec);
  if (ec) throw ProcessInspectError("cannot read " + p.string() + ": " + ec.message());
  return target.string();
}

std::vector<std::string> split_cmdline(const std::string& raw) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    out.push_back(raw.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

ProcessIdentity inspect_process(std::int64_t pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  ProcessIdentity who;
  // A zombie or a process that ended has no executable link: it is no live program.
  who.executable_name = fs::path(read_link(dir / "exe")).filename().string();
  auto raw = common::read_file(dir / "cmdline");
  if (!raw) throw ProcessInspectError("cannot read " + (dir / "cmdline").string());
  who.args = split_cmdline(*raw);
  return who;
}

bool is_program_instance(std::int64_t pid) {
  if (pid <= 0 || pid > INT_MAX || pid == process_id()) return false;
  if (!process_alive(pid)) return false;
  return names_program(inspect_process(pid));
}

std::vector<std::string> own_command_line() {
  auto raw = common::read_file("/proc/self/cmdline");
  return raw ? split_cmdline(*raw) : std::vector<std::string>{};
}

std::string own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

namespace {

// Only async-signal-safe calls from here on: this runs in a child of a threaded process.
[[noreturn]] void report_and_exit(int fd, int err) {
  [[maybe_unused]] auto n = ::write(fd, &err, sizeof err);
  ::_exit(127);
}

void mark_inherited_fds_cloexec(long max_fd) {
#if defined(SYS_close_range)
  constexpr unsigned kCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
  if (::syscall(SYS_close_range, 3u, ~0u, kCloexec) == 0) return;
#endif
  for (long fd = 3; fd < max_fd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

}  // namespace

void start_detached(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  // Everything the children need is prepared here: after fork only plain system calls follow.
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(program);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const char* dir = cwd.empty() ? nullptr : cwd.c_str();
  const long max_fd = std::clamp(::sysconf(_SC_OPEN_MAX), 256L, 65536L);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");

  // Two forks: the middle process ends at once, so the program is nobody's child here and
  // never waits as a zombie for this process to reap it.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw std::system_error(err, std::generic_category(), "fork");
  }
  if (middle == 0) {
    ::close(pipe_fds[0]);
    const pid_t child = ::fork();
    if (child < 0) report_and_exit(pipe_fds[1], errno);
    if (child > 0) ::_exit(0);
    ::setsid();
    // A fresh program starts with default signal actions and nothing blocked, whatever this
    // process ignores (SIGPIPE, say).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      ::signal(sig, SIG_DFL);
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) report_and_exit(pipe_fds[1], errno);
    for (int fd = 0; fd < 3; ++fd)
      if (::dup2(null_fd, fd) < 0) report_and_exit(pipe_fds[1], errno);
    if (null_fd > 2) ::close(null_fd);
    mark_inherited_fds_cloexec(max_fd);
    if (dir && ::chdir(dir) != 0) report_and_exit(pipe_fds[1], errno);
    ::execv(argv[0], argv.data());
    report_and_exit(pipe_fds[1], errno);
  }

  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The write end closes when the program has been executed; an error number arrives otherwise.
  int child_err = 0;
  ssize_t n;
  while ((n = ::read(pipe_fds[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  ::close(pipe_fds[0]);
  if (n == static_cast<ssize_t>(sizeof child_err))
    throw std::system_error(child_err, std::generic_category(), "cannot start " + program);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::system_error(ECHILD, std::generic_category(), "cannot start " + program);
}

#endif

}  // namespace platform
