/*
 * Checks the readings of this process's own memory and thread count, and the two parsers for Linux
 * proc texts. The live tests compare one reading with another, since absolute values differ from
 * run to run. The parser tests feed fixed strings, which pins down the unit conversion and the
 * error for damaged text.
 */
#include "platform/process_stats.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

TEST(ProcessStats, ReadsThisProcessTwoWays) {
  double statm = static_cast<double>(platform::working_set_bytes());
  double status = static_cast<double>(platform::resident_set_bytes());
  EXPECT_GT(statm, 1024.0 * 1024.0);
  EXPECT_GT(status, 1024.0 * 1024.0);
  // Two views of the same resident memory, read moments apart.
  EXPECT_LT(statm / status, 1.5);
  EXPECT_GT(statm / status, 1.0 / 1.5);
}

TEST(ProcessStats, ThreadCountFollowsLiveThreads) {
  // A thread checker starts a helper thread of its own at the first thread start: warm up.
  std::thread([] {}).join();
  int before = platform::live_thread_count();
  EXPECT_GE(before, 1);
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false;
  std::thread t([&] {
    std::unique_lock lk(mu);
    started = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return started; });
  }
  // The new thread is parked in its wait with release still false, so it cannot end before it is
  // counted.
  EXPECT_EQ(platform::live_thread_count(), before + 1);
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  t.join();
  EXPECT_EQ(platform::live_thread_count(), before);
}

TEST(ProcessStats, ParsesProcTexts) {
  // The second field counts pages: 2613 * 4096 = 10702848 bytes.
  EXPECT_EQ(platform::parse_statm_resident("10362 2613 1876 1 0 437 0\n", 4096), 2613u * 4096u);
  // VmRSSX and ThreadsMax stand ahead of the real fields, so a match by prefix alone would pick up
  // 1 kB or 9.
  const char* status =
      "Name:\ttest\nVmRSSX:\t1 kB\nVmRSS:\t    2048 kB\nThreadsMax:\t9\nThreads:\t7\nSigQ:\t0/63\n";
  // The kB unit multiplies by 1024; Threads below has no unit and stays 7.
  EXPECT_EQ(platform::parse_status_field(status, "VmRSS"), 2048u * 1024u);
  EXPECT_EQ(platform::parse_status_field(status, "Threads"), 7u);
}

TEST(ProcessStats, DamagedProcTextsThrow) {
  EXPECT_THROW(platform::parse_statm_resident("", 4096), platform::ProcessStatsError);
  EXPECT_THROW(platform::parse_statm_resident("10362\n", 4096), platform::ProcessStatsError);
  EXPECT_THROW(platform::parse_statm_resident("x 12", 4096), platform::ProcessStatsError);
  EXPECT_THROW(platform::parse_status_field("Name:\tx\n", "VmRSS"), platform::ProcessStatsError);
  EXPECT_THROW(platform::parse_status_field("VmRSS:\t kB\n", "VmRSS"), platform::ProcessStatsError);
  EXPECT_THROW(platform::parse_status_field("VmRSSX:\t12 kB\n", "VmRSS"), platform::ProcessStatsError);
}

}  // namespace
