// An allocation failure at the top of a thread is reported although nothing more can be
// allocated on that thread. This program's operator new refuses every allocation on a thread
// that asked for it, so the report path is shown to work without any.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "common/threads.h"

namespace {
thread_local bool t_refuse_allocations = false;
}  // namespace

void* operator new(std::size_t n) {
  if (t_refuse_allocations) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Keeps the last report in fixed storage: the reporter runs on the starved thread.
struct FixedReport {
  std::mutex mu;
  std::array<char, 512> text{};
  size_t size = 0;
  int calls = 0;
  void keep(const std::string& r) {
    std::lock_guard lk(mu);
    size = std::min(r.size(), text.size());
    std::memcpy(text.data(), r.data(), size);
    ++calls;
  }
  std::string get() {
    std::lock_guard lk(mu);
    return std::string(text.data(), size);
  }
};

TEST(OutOfMemory, AThreadOutOfMemoryIsReportedWithoutAllocatingAndEndsLikeAnyError) {
  struct Case {
    const char* name;
    void (*body)();
    std::string report;
  };
  const Case cases[] = {
      {"an allocation failure",
       [] {
         t_refuse_allocations = true;
         throw std::bad_alloc();
       },
       "Uncaught exception in thread worker\nstd::bad_alloc: std::bad_alloc\n"},
      {"an error whose report cannot be built",
       [] {
         std::runtime_error error("disk full");
         t_refuse_allocations = true;
         throw error;
       },
       "Uncaught exception in thread worker\ndisk full\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedReport report;
    common::set_crash_reporter([&report](const std::string& r) { report.keep(r); });
    common::ThreadRegistry reg;
    auto body = c.body;
    ASSERT_TRUE(reg.spawn("worker", [body](std::stop_token) { body(); }));
    for (int i = 0; i < 500 && reg.is_alive("worker"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(reg.is_alive("worker"));
    // the registry goes on: the key is free again for a new thread
    EXPECT_TRUE(reg.spawn("worker", [](std::stop_token) {}));
    reg.stop_and_join();
    common::set_crash_reporter({});
    EXPECT_EQ(report.calls, 1);
    EXPECT_EQ(report.get(), c.report);
  }
}

}  // namespace
