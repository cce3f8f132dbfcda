/*
 * Checks the terminal bell against an ordinary file that takes the terminal's place, so the bell
 * characters written can be read back and counted. The length of a tone is measured on a fake
 * clock, while the stop request is tested against real time.
 */
#include "platform/beep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

#include "common/clock.h"
#include "common/threads.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TerminalBell, RingsOnceAndHoldsTheTonesLengthOnTheClock) {
  support::TempDir dir;
  const auto tty = dir.path() / "tty";
  std::ofstream(tty).close();
  // Once scoped, this clock takes the waits of both tones: two sleeps of 300 ms add up to 600 ms
  // without real waiting.
  auto clock = std::make_shared<common::FakeClock>();
  common::ScopedClock scoped(clock);

  platform::TerminalBell bell(tty);
  bell.tone({1000, 300});
  bell.tone({500, 300});
  EXPECT_EQ(read_all(tty), "\a\a");
  EXPECT_EQ(clock->sleeps(), 2);
  EXPECT_EQ(clock->total_slept(), std::chrono::duration_cast<common::Clock::duration>(600ms));
}

TEST(TerminalBell, WithoutATerminalItFails) {
  support::TempDir dir;
  // The parent folder does not exist either, so opening the path cannot simply create a file.
  platform::TerminalBell bell(dir.path() / "missing" / "tty");
  EXPECT_THROW(bell.tone({800, 500}), platform::BeepError);
}

TEST(TerminalBell, AStopRequestEndsTheTone) {
  support::TempDir dir;
  const auto tty = dir.path() / "tty";
  std::ofstream(tty).close();
  platform::TerminalBell bell(tty);
  std::stop_source stop;
  common::StopScope scope(stop.get_token());
  // Requested before the tone starts: the bell must still be written once, and only the wait is
  // cut.
  stop.request_stop();
  const auto t0 = std::chrono::steady_clock::now();
  bell.tone({800, 10000});  // the real clock: ten seconds unless the stop ends it
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(read_all(tty), "\a");
}

}  // namespace
