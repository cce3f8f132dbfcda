/*
 * Checks the conversions between instants and ISO date texts, in UTC and in local time. The local
 * checks fix the time zone first and send instants to text and back, because wall time there can
 * jump or repeat.
 */
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "common/isotime.h"
#include "support/tz.h"

using namespace common;
using namespace std::chrono;

TEST(IsoTime, UtcFormatAndFraction) {
  SysTime t = SysTime(seconds(1770024600));
  EXPECT_EQ(iso_utc(t), "2026-02-02T09:30:00");
  EXPECT_EQ(iso_utc(t + microseconds(1500)), "2026-02-02T09:30:00.001500");
  EXPECT_EQ(parse_iso_utc("2026-02-02T09:30:00"), t);
  EXPECT_EQ(parse_iso_utc("2026-02-02T09:29:55.321Z"), t - milliseconds(4679));
  // The offset is subtracted: 11:30 at +02:00 is 09:30 UTC.
  EXPECT_EQ(parse_iso_utc("2026-02-02T11:30:00+02:00"), t);
}

TEST(IsoTime, LocalRoundTripAcrossDaylightSavingChange) {
  support::ScopedTz tz("Europe/Amsterdam");
  // 2026-03-29 01:00 UTC: clocks go from 02:00 to 03:00 local.
  SysTime before = SysTime(seconds(1774745999));  // 00:59:59 UTC = 01:59:59 CET
  SysTime after = before + seconds(1);
  EXPECT_EQ(iso_local(before), "2026-03-29T01:59:59");
  EXPECT_EQ(iso_local(after), "2026-03-29T03:00:00");
  // The last instant is 06:00:00.000007 UTC, 08:00:00.000007 local, so the summer offset and the
  // microseconds must both survive.
  for (SysTime t : {before, after, after + hours(5) + microseconds(7)}) {
    auto back = parse_iso_local(iso_local(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t) << iso_local(t);
  }
  // Autumn: the same wall time happens twice; the text still reads back to a valid instant.
  SysTime autumn = SysTime(seconds(1792890000));  // 2026-10-25 01:00 UTC = 02:00 CET (second pass)
  auto back = parse_iso_local(iso_local(autumn));
  ASSERT_TRUE(back);
  // Texts are compared, not instants, because 02:00 stands for two instants an hour apart and
  // either is a correct reading.
  EXPECT_EQ(iso_local(*back), iso_local(autumn));
}

TEST(IsoTime, RejectsMalformedText) {
  for (const char* bad : {"", "2026-02-0", "2026/02/02", "2026-13-01T00:00:00", "2026-02-02T9:30:00",
                          "2026-02-02T09:30:00junk", "2026-02-02T09:30:00."}) {
    EXPECT_FALSE(parse_iso_local(bad)) << bad;
  }
  EXPECT_TRUE(parse_iso_local("2026-02-02"));
  EXPECT_TRUE(parse_iso_local("2026-02-02 09:30:00"));
}

TEST(IsoTime, LayoutsAndEpoch) {
  SysTime t = SysTime(seconds(1770024600));
  EXPECT_EQ(format_utc(t, "%Y-%m-%d %H:%M:%S"), "2026-02-02 09:30:00");
  // A quarter second is exact in binary, so neither direction loses anything to rounding.
  EXPECT_DOUBLE_EQ(to_epoch(t + milliseconds(250)), 1770024600.25);
  EXPECT_EQ(from_epoch(1770024600.25), t + milliseconds(250));
}
