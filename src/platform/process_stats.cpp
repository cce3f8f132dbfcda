/*
 * Reads this process's memory use and thread count from the system and reports failed reads as
 * ProcessStatsError. On the /proc side a getter loads a whole text through read_proc and hands it
 * to one of the two parsers, which share leading_number for the digits. The parsers are built on
 * Windows too, although the getters there ask the system directly. No state is kept between calls.
 */
#include "platform/process_stats.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

std::string read_proc(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ProcessStatsError(std::string("cannot open ") + path);
  std::ostringstream ss;
  // Copies until end of file instead of asking for a size first, since /proc files report a size
  // of zero. An empty text passes through here and makes the parser throw.
  ss << in.rdbuf();
  if (in.bad()) throw ProcessStatsError(std::string("cannot read ") + path);
  return ss.str();
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The unsigned whole number at the start of `s` (after blanks); `rest` is what follows it.
std::uint64_t leading_number(std::string_view s, std::string_view& rest, std::string_view what) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  std::uint64_t v = 0;
  // from_chars accepts no sign for an unsigned type and reports a value beyond 64 bits as an
  // error, so "-5", a text without digits and an overflow all throw.
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (ec != std::errc() || p == s.data() + i) throw ProcessStatsError(std::string(what) + " holds no number");
  rest = s.substr(static_cast<std::size_t>(p - s.data()));
  return v;
}

}  // namespace

std::uint64_t parse_statm_resident(std::string_view statm, std::uint64_t page_size) {
  std::string_view rest;
  leading_number(statm, rest, "statm size field");
  // The view is passed by value, so `rest` can be input and output at once. With 4096-byte pages,
  // "5000 1200 300" gives 1200 * 4096 = 4915200.
  std::uint64_t pages = leading_number(rest, rest, "statm resident field");
  return pages * page_size;
}

std::uint64_t parse_status_field(std::string_view status, std::string_view name) {
  std::size_t pos = 0;
  while (pos < status.size()) {
    std::size_t end = status.find('\n', pos);
    std::string_view line = status.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // The colon must follow the name directly, so a longer field name with the same beginning does
    // not match. The size test keeps that index inside the line.
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
      std::string_view rest;
      std::uint64_t v = leading_number(line.substr(name.size() + 1), rest, name);
      while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
      // "VmRSS:\t2048 kB" gives 2097152, while "Threads:\t7" has no unit and stays 7.
      if (rest.substr(0, 2) == "kB") v *= 1024;
      return v;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  throw ProcessStatsError("no " + std::string(name) + " line");
}

#if defined(_WIN32)

std::uint64_t working_set_bytes() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, pmc.cb))
    throw ProcessStatsError("GetProcessMemoryInfo gaf False terug (WinError " + std::to_string(GetLastError()) + ")");
  return pmc.WorkingSetSize;
}
const char* working_set_method() { return "GetProcessMemoryInfo"; }

std::uint64_t resident_set_bytes() { throw ProcessStatsError("/proc/self/status is not available"); }
const char* resident_set_method() { return "/proc/self/status"; }

int live_thread_count() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE)
    throw ProcessStatsError("CreateToolhelp32Snapshot failed (WinError " + std::to_string(GetLastError()) + ")");
  THREADENTRY32 te{};
  // Thread32First fails unless the structure's size is filled in beforehand.
  te.dwSize = sizeof(te);
  DWORD pid = GetCurrentProcessId();
  int n = 0;
  if (Thread32First(snap, &te)) {
    do {
      // A thread snapshot covers the whole system whatever id is passed, so this process's threads
      // are picked out by their owner.
      if (te.th32OwnerProcessID == pid) ++n;
    } while (Thread32Next(snap, &te));
  }
  CloseHandle(snap);
  return n;
}

#else

std::uint64_t working_set_bytes() {
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) throw ProcessStatsError("page size unknown");
  return parse_statm_resident(read_proc("/proc/self/statm"), static_cast<std::uint64_t>(page));
}
const char* working_set_method() { return "/proc/self/statm"; }

std::uint64_t resident_set_bytes() { return parse_status_field(read_proc("/proc/self/status"), "VmRSS"); }
const char* resident_set_method() { return "/proc/self/status"; }

int live_thread_count() {
  return static_cast<int>(parse_status_field(read_proc("/proc/self/status"), "Threads"));
}

#endif

}  // namespace platform
