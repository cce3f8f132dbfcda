/*
 * Pins down how numbers are rounded, written as text, range-checked and read back. Expected values
 * are compared exactly, without a tolerance, so a result one binary step away fails.
 */
#include <clocale>
#include <cmath>
#include <limits>
#include <gtest/gtest.h>

#include "common/numbers.h"

using namespace common;

TEST(RoundTo, RoundsTheExactBinaryValueTiesToEven) {
  struct Case {
    double x;
    int n;
    double want;
  } cases[] = {
      {2.675, 2, 2.67},   // 2.67499999... in binary
      {0.125, 2, 0.12},   // exact tie goes to the even digit
      {0.375, 2, 0.38},   // exact tie, even digit is 8
      {125 * 0.001, 2, 0.12},
      {1.005, 2, 1.0},    // 1.00499999...
      {-2.675, 2, -2.67},
      {59.0, 2, 59.0},
      {0.123456785, 8, 0.12345678},
      {1234.56789, 4, 1234.5679},
      {2.5, 0, 2.0},
      {3.5, 0, 4.0},
  };
  for (auto& c : cases) {
    // The rounded result must be the very double that the decimal literal gives.
    EXPECT_EQ(round_to(c.x, c.n), c.want) << c.x << " to " << c.n;
  }
}

TEST(RoundTo, IgnoresTheProcessLocale) {
  // A GUI toolkit sets the locale from the environment; rounding must not read "2,67" as 2.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because the next setlocale call may overwrite the text the pointer refers to.
  std::string saved = old ? old : "C";
  // A null result means the locale is not installed and nothing was changed, so leaving here needs
  // no restoring.
  if (!std::setlocale(LC_NUMERIC, "nl_NL.UTF-8")) GTEST_SKIP() << "nl_NL.UTF-8 locale not generated";
  EXPECT_EQ(round_to(2.675, 2), 2.67);
  EXPECT_EQ(fixed(0.5, 2), "0.50");
  EXPECT_EQ(signed_fixed(-1.5, 4), "-1.5000");
  EXPECT_EQ(num_text(0.5), "0.5");
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumText, ShortestRoundTripKeepingPointZero) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {12.0, "12.0"}, {0.1, "0.1"}, {1e-05, "1e-05"}, {-3.0, "-3.0"},
      {0.30000000000000004, "0.30000000000000004"}, {123.456, "123.456"}, {1e16, "1e+16"},
  };
  // A whole double keeps ".0" unless it is written with an exponent, as 1e+16 is;
  // 0.30000000000000004 needs all its 17 digits to read back as the same double.
  for (auto& c : cases) EXPECT_EQ(num_text(c.x), c.want);
  EXPECT_EQ(num_text(12), "12");
  EXPECT_EQ(num_text(-7LL), "-7");
}

TEST(SignedFixed, ShowsSignAndNeverNegativeZero) {
  EXPECT_EQ(signed_fixed(1.23456, 4), "+1.2346");
  EXPECT_EQ(signed_fixed(-1.23456, 4), "-1.2346");
  EXPECT_EQ(signed_fixed(0.0, 4), "+0.0000");
  EXPECT_EQ(signed_fixed(-0.0, 4), "+0.0000");
  // The sign is chosen after rounding: -0.00001 becomes zero at four digits and therefore shows a
  // plus.
  EXPECT_EQ(signed_fixed(-0.00001, 4), "+0.0000");
  EXPECT_EQ(fixed(2.675, 2), "2.67");
  EXPECT_EQ(fixed(1.5, 6), "1.500000");
}

TEST(UsableNumber, FiniteAndWithinTwoToTheFiftyThird) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double ok : {0.0, -0.0, 1e-300, 84512.3, 9007199254740992.0, -9007199254740992.0}) EXPECT_TRUE(is_usable_number(ok)) << ok;
  // From 2^53 upwards doubles are 2 apart, so 9007199254740994 is the first one past the bound.
  for (double bad : {1e308, -1e308, 9007199254740994.0, inf, -inf, std::nan("")}) EXPECT_FALSE(is_usable_number(bad)) << bad;
}

TEST(WholeInt, CutsTowardZeroOnlyWhatAnIntHolds) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(whole_int(2.9), 2);
  EXPECT_EQ(whole_int(-2.9), -2);
  // The limit applies to the cut value: 2147483647.5 becomes the largest int, while 2147483648.0
  // has no int to become. Converting such a value directly is undefined in C++, so it gives no
  // result.
  EXPECT_EQ(whole_int(2147483647.5), 2147483647);
  EXPECT_EQ(whole_int(-2147483648.0), -2147483648);
  for (double bad : {2147483648.0, -2147483649.0, 1e308, inf, -inf, std::nan("")}) EXPECT_FALSE(whole_int(bad)) << bad;
}

TEST(ParseDouble, AcceptsNumbersOnly) {
  EXPECT_EQ(parse_double("0.04713"), 0.04713);
  EXPECT_EQ(parse_double(" 2.24808e-06 "), 2.24808e-06);
  EXPECT_EQ(parse_double("+5"), 5.0);
  EXPECT_FALSE(parse_double(""));
  EXPECT_FALSE(parse_double("abc"));
  // The whole text has to be a number; a valid start is not enough, though spaces around it and a
  // leading plus are accepted.
  EXPECT_FALSE(parse_double("1.5x"));
  EXPECT_FALSE(parse_double("1,5"));
}
