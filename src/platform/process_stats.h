#pragma once
// The process's own memory and thread counters, for the memory diagnostics.
// Two independent ways to read the memory, so one failing facility leaves the other:
// Linux: /proc/self/statm, then the VmRSS line of /proc/self/status; Windows: the process
// memory counters (the second way is not offered there).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A counter facility that answered with a failure (as opposed to one that could not be
// used at all, which throws anything else).
class ProcessStatsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Working set of this process in bytes. Throws ProcessStatsError (Windows: the text
// "GetProcessMemoryInfo gaf False terug (WinError <n>)").
std::uint64_t working_set_bytes();
const char* working_set_method();  // "GetProcessMemoryInfo" / "/proc/self/statm"

// Resident set size in bytes from the second facility. Throws ProcessStatsError.
std::uint64_t resident_set_bytes();
const char* resident_set_method();  // "/proc/self/status"

// Number of live threads of this process. Throws ProcessStatsError.
int live_thread_count();

// Parsers of the /proc texts, separate so damaged texts can be tested.
// Resident pages (the second field) of a statm text times the page size.
std::uint64_t parse_statm_resident(std::string_view statm, std::uint64_t page_size);
// The whole number of a "Name:\t<n> [kB]" line of a status text; kB lines are given in bytes.
std::uint64_t parse_status_field(std::string_view status, std::string_view name);

}  // namespace platform
