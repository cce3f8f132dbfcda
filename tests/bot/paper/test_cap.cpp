// The buffer and the trading cap for a balance, under the settings of the moment.
#include <gtest/gtest.h>

#include <cmath>

#include "bot/core/engine.h"
#include "bot/paper/cap.h"
#include "support/temp_env.h"

namespace {

class CapTest : public ::testing::Test {
 protected:
  support::EngineEnv env_;
};

TEST_F(CapTest, CapAndBufferFollowTheBalanceAndBothShares) {
  struct Case {
    double balance, buffer_pct, exposure_pct;
    double cap, buffer;
  };
  const Case cases[] = {
      {600.0, 0.5, 0.5, 150.0, 300.0},
      {1000.0, 0.5, 0.5, 250.0, 500.0},
      {123.456, 0.5, 0.5, 30.86, 61.73},  // 30.864 and 61.728 to the cent
      {0.0, 0.5, 0.5, 0.0, 0.0},
      {-200.0, 0.5, 0.5, -50.0, -100.0},  // no clamping: nothing fits under a negative cap
      {1000.0, 1.0, 0.5, 0.0, 1000.0},
      {1000.0, 0.3, 1.0, 700.0, 300.0},   // the whole non-buffer part may be in margin
      {0.25, 0.5, 0.5, 0.06, 0.12},       // the exact tie 0.125 goes to the even cent
  };
  for (const auto& c : cases) {
    bot::E().BUFFER_PCT = c.buffer_pct;
    bot::E().EXPOSURE_CAP_PCT = c.exposure_pct;
    EXPECT_DOUBLE_EQ(bot::get_trading_cap(c.balance), c.cap) << c.balance << " " << c.buffer_pct;
    EXPECT_DOUBLE_EQ(bot::get_buffer_amount(c.balance), c.buffer) << c.balance << " " << c.buffer_pct;
  }
}

TEST_F(CapTest, ASettingChangeCountsAtTheNextCall) {
  EXPECT_DOUBLE_EQ(bot::get_trading_cap(1000.0), 250.0);
  bot::E().EXPOSURE_CAP_PCT = 0.2;
  EXPECT_DOUBLE_EQ(bot::get_trading_cap(1000.0), 100.0);
  bot::E().BUFFER_PCT = 0.8;
  EXPECT_DOUBLE_EQ(bot::get_trading_cap(1000.0), 40.0);
  EXPECT_DOUBLE_EQ(bot::get_buffer_amount(1000.0), 800.0);
}

TEST_F(CapTest, MarginIsComparedWithTheCapToTheCent) {
  struct Case {
    double in_use, added, cap;
    bool exceeds, reached;  // reached: of `in_use` alone
  };
  const double hair = (0.3 + 249.4) + 0.3;  // 250.00000000000003
  ASSERT_GT(hair, 250.0);
  const Case cases[] = {
      {0.3 + 249.4, 0.3, 250.0, false, false},  // the float sum is a hair above: still exactly the cap
      {hair, 0.0, 250.0, false, true},
      {249.99, 0.01, 250.0, false, false},
      {249.99, 0.02, 250.0, true, false},
      {250.0, 0.0, 250.0, false, true},
      {249.996, 0.0, 250.0, false, true},  // the cap, to the cent
      {249.5, 0.0, 250.0, false, false},
      {0.0, 0.01, 0.0, true, true},         // a cap of 0 holds nothing
      {0.0, 0.0, -50.0, true, true},        // nor does a negative one
      {std::nan(""), 0.0, 250.0, true, true},  // no number: never room
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_use << " + " << c.added << " vs " << c.cap);
    EXPECT_EQ(bot::would_exceed_cap(c.in_use, c.added, c.cap), c.exceeds);
    EXPECT_EQ(bot::cap_reached(c.in_use, c.cap), c.reached);
  }
}

}  // namespace
