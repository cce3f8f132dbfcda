/*
 * Watches the process's memory and writes one log line per pass. The loop first makes a trial
 * reading, then has the watch compare each reading with the previous one; a rapid rise triggers a
 * heap clean-up and a count of registered objects. The readings come through a replaceable set of
 * callbacks, in which a second reader steps in when the first fails. One mutex guards that set and
 * another the census registry, and the periodic readers and counters are called with neither held.
 */
#include "bot/notify/memory.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/state_manager.h"
#include "bot/exchange/contract_cache.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "common/threads.h"
#include "platform/process_stats.h"

namespace bot {

namespace {

constexpr double kMb = 1048576.0;
constexpr double kRapidRiseMb = 50.0;
constexpr auto kInterval = std::chrono::seconds(120);

std::mutex g_src_mu;
std::shared_ptr<const MemorySources> g_sources;  // null: the process's own

// Hands out shared ownership, so a caller can finish with its set even when another thread
// replaces it meanwhile. The default set is made on first use.
std::shared_ptr<const MemorySources> sources() {
  std::lock_guard lk(g_src_mu);
  if (!g_sources) g_sources = std::make_shared<const MemorySources>(default_memory_sources());
  return g_sources;
}

struct CensusEntry {
  std::string name;
  std::function<long long()> count;
};

std::mutex g_census_mu;
// Created on first use, so a registration during static initialisation finds the list ready.
std::vector<CensusEntry>& census_registry() {
  static std::vector<CensusEntry> r;
  return r;
}

// The engine's own object holders, counted when the engine is loaded.
void register_builtin_census() {
  // The default census calls this every time; without the flag each call would add the same
  // counters again.
  static std::once_flag once;
  std::call_once(once, [] {
    census_register("background thread",
                    [] { return static_cast<long long>(common::background_threads().alive_count()); });
    census_register("trade record", []() -> long long {
      // Checked before the engine is touched, so that taking a census does not need a loaded
      // engine. The 0 keeps the entry out of the result.
      if (!engine_loaded()) return 0;
      auto sm = E().state_manager.get();
      return sm ? static_cast<long long>(sm->get_trades().size()) : 0;
    });
    census_register("contract info", []() -> long long {
      if (!engine_loaded()) return 0;
      return static_cast<long long>(contract_cache().size());
    });
  });
}

// On glibc this asks the allocator to return free memory to the system; with other libraries it
// does nothing.
void reclaim_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace

MemorySources default_memory_sources() {
  MemorySources s;
  s.first_name = platform::working_set_method();
  s.first_bytes = [] { return static_cast<double>(platform::working_set_bytes()); };
  s.second_name = platform::resident_set_method();
  s.second_bytes = [] { return static_cast<double>(platform::resident_set_bytes()); };
  s.thread_count = [] { return platform::live_thread_count(); };
  s.reclaim = reclaim_heap;
  s.census = [] {
    register_builtin_census();
    return census_counts();
  };
  return s;
}

void census_register(std::string type_name, std::function<long long()> count) {
  std::lock_guard lk(g_census_mu);
  // Entries are not merged by name: registering a name twice gives two entries in the census.
  census_registry().push_back({std::move(type_name), std::move(count)});
}

CensusCounts census_counts() {
  std::vector<CensusEntry> entries;
  {
    std::lock_guard lk(g_census_mu);
    // The counters are copied under the lock and called after it is released, so a counter may
    // take locks of its own or register another one without blocking on this mutex.
    entries = census_registry();
  }
  CensusCounts out;
  for (auto& e : entries) {
    long long n = e.count();
    if (n > 0) out.emplace_back(e.name, n);
  }
  return out;
}

std::optional<double> _get_process_memory_mb() {
  auto src = sources();
  std::string first_error;
  try {
    return src->first_bytes() / kMb;
  } catch (const platform::ProcessStatsError& ex) {
    // Kept for later: it is logged only when the second reader fails too, so a successful fallback
    // stays silent.
    first_error = ex.what();
  } catch (...) {
    first_error = common::describe_exception(std::current_exception());
  }
  try {
    return src->second_bytes() / kMb;
  } catch (...) {
    std::string second_error = common::describe_exception(std::current_exception());
    // A failing log must not escape from here; the caller still gets its empty result.
    try {
      log("⚠️  Failed to read memory usage — " + src->first_name + ": " + first_error + " | " + src->second_name +
              ": " + second_error,
          "warning");
    } catch (...) {
    }
  }
  return std::nullopt;
}

std::string memory_status_line(double rss_mb, double delta_mb, int thread_count) {
  return "📊 [MEM] RSS: " + common::fixed(rss_mb, 1) + " MB (Δ" + common::signed_fixed(delta_mb, 1) +
         " MB) | Actieve threads: " + std::to_string(thread_count);
}

std::string census_suffix(const CensusCounts& counts) {
  CensusCounts top = counts;
  // Sorts a copy from high to low; the stable sort is what keeps equal counts in the order given.
  std::stable_sort(top.begin(), top.end(), [](auto& a, auto& b) { return a.second > b.second; });
  if (top.size() > 10) top.resize(10);
  std::string list;
  for (auto& [name, n] : top) {
    if (!list.empty()) list += ", ";
    list += "('" + name + "', " + std::to_string(n) + ")";
  }
  return " | ⚠️ SNELLE STIJGING — top objecten: [" + list + "]";
}

void MemoryWatch::pass() {
  try {
    auto rss = _get_process_memory_mb();
    // A failed reading leaves the previous value alone, so the next change spans the gap.
    if (!rss) return;
    // The first pass has nothing to compare with and reports 0.0. After that, 400 MB followed by
    // 455 gives +55 and a census, while 450 gives exactly 50 and none.
    double delta = _last_rss > 0 ? *rss - _last_rss : 0.0;
    // Stored before the steps that may throw, so a later failure in this pass does not distort the
    // next change.
    _last_rss = *rss;
    auto src = sources();
    int threads = src->thread_count();
    std::string msg = memory_status_line(*rss, delta, threads);
    if (delta > kRapidRiseMb) {
      try {
        // The figure in the line was taken before this call, so memory given back here shows up in
        // the next pass.
        if (src->reclaim) src->reclaim();
        if (src->census) msg += census_suffix(src->census());
      } catch (...) {
        // the line goes out without the census
      }
    }
    log(msg);
  } catch (const std::exception& ex) {
    log(std::string("⚠️  Memory diagnostics error: ") + ex.what(), "warning");
  } catch (...) {
    log("⚠️  Memory diagnostics error: unknown error", "warning");
  }
}

void memory_diagnostic_loop(std::stop_token st) {
  // Failure here ends the loop for good, whereas a failed reading in a later pass only costs that
  // pass its line.
  if (!_get_process_memory_mb()) {
    auto src = sources();
    log("⚠️  Could not read memory usage (both " + src->first_name + " and " + src->second_name +
            " failed) — geheugendiagnose uitgeschakeld",
        "warning");
    return;
  }
  MemoryWatch watch;
  while (!st.stop_requested()) {
    watch.pass();
    if (!common::clock().sleep_for(kInterval, st)) break;
  }
}

bool start_memory_diagnostic_thread() {
  return common::background_threads().spawn("memory-diagnostic",
                                             [](std::stop_token st) { memory_diagnostic_loop(st); });
}

namespace testing {
void set_memory_sources(std::optional<MemorySources> s) {
  std::lock_guard lk(g_src_mu);
  // With nullopt the pointer is cleared, and the next call of sources() builds the default set
  // again.
  g_sources = s ? std::make_shared<const MemorySources>(std::move(*s)) : nullptr;
}
}  // namespace testing

}  // namespace bot
