#pragma once
// Memory diagnostics: every 120 seconds one engine log line with the process's working set,
// its change since the previous reading and the number of live threads; after a rise of more
// than 50 MB the line adds a census of the live objects that the engine counts.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace bot {

using CensusCounts = std::vector<std::pair<std::string, long long>>;

// Where the watch takes its readings. The readers throw on failure:
// platform::ProcessStatsError when the facility answered with a failure, anything else
// when it could not be used.
struct MemorySources {
  std::string first_name;
  std::function<double()> first_bytes;
  std::string second_name;
  std::function<double()> second_bytes;
  std::function<int()> thread_count;
  std::function<void()> reclaim;        // hands freed heap memory back before a census
  std::function<CensusCounts()> census;  // live objects by type name, in the order first met
};

// The process's own counters (platform layer) and the census registry below.
MemorySources default_memory_sources();

// Census registry: a part of the engine that holds many objects of one kind registers a
// counter for them under a type name. Counts of 0 are left out of the census.
void census_register(std::string type_name, std::function<long long()> count);
CensusCounts census_counts();

// Working set in MB (1048576 bytes), or nullopt after logging why neither way could read it.
std::optional<double> _get_process_memory_mb();

// "📊 [MEM] RSS: 412.3 MB (Δ+1.2 MB) | Actieve threads: 14"
std::string memory_status_line(double rss_mb, double delta_mb, int thread_count);
// " | ⚠️ SNELLE STIJGING — top objecten: [('a', 3), ('b', 1)]" with the ten highest counts,
// equal counts in the order given.
std::string census_suffix(const CensusCounts& counts);

// One pass of the loop with the previous reading carried between passes.
class MemoryWatch {
 public:
  void pass();
  double last_rss() const { return _last_rss; }

 private:
  double _last_rss = 0.0;
};

// Tests the reading once (ends with a warning when it fails), then a pass every 120 seconds
// on the engine clock until `st` asks to stop.
void memory_diagnostic_loop(std::stop_token st);

// Starts the loop on the background threads as "memory-diagnostic"; false when it runs already.
bool start_memory_diagnostic_thread();

namespace testing {
// Replaces the readings; nullopt restores the process's own. Tests only.
void set_memory_sources(std::optional<MemorySources> s);
}  // namespace testing

}  // namespace bot
