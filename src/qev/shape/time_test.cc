/*
 * Pins the text form, the zone handling and the conversion limits of Time. The expected values
 * include edges such as the second before the epoch, a leap day, the ends of int64_t and instants
 * beyond the system clock.
 */
#include "qev/shape/time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using qev::shape::Time;

TEST(Time, TextForm) {
  struct Case {
    Time t;
    const char* want;
  };
  // Unix(-1) has to fall on the day before, not on a negative second of 1970. The XST row lies
  // 19800 seconds west of UTC, which is shown as -0530.
  const Case cases[] = {
      {Time::FromCivil(2024, 3, 5, 7, 8, 9, 250'000'000), "2024-03-05 07:08:09.25 +0000 UTC"},
      {Time::FromCivil(2024, 3, 5, 7, 8, 9, 0), "2024-03-05 07:08:09 +0000 UTC"},
      {Time::FromCivil(2024, 3, 5, 7, 8, 9, 1), "2024-03-05 07:08:09.000000001 +0000 UTC"},
      {Time::Unix(0), "1970-01-01 00:00:00 +0000 UTC"},
      {Time::Unix(-1), "1969-12-31 23:59:59 +0000 UTC"},
      {Time::FromCivil(2024, 3, 5, 9, 8, 9, 0, 7200, ""), "2024-03-05 09:08:09 +0200 +0200"},
      {Time::FromCivil(2024, 3, 5, 2, 8, 9, 0, -(5 * 3600 + 1800), "XST"),
       "2024-03-05 02:08:09 -0530 XST"},
      {Time::FromCivil(2000, 2, 29, 23, 59, 59, 0), "2000-02-29 23:59:59 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.t.String(), c.want);
  }
}

TEST(Time, ZonesKeepTheInstant) {
  Time utc = Time::FromCivil(2024, 3, 5, 7, 8, 9, 0);
  Time east = Time::FromCivil(2024, 3, 5, 9, 8, 9, 0, 7200, "");
  EXPECT_TRUE(utc.SameInstant(east));
  EXPECT_FALSE(utc == east);  // stored content differs (zone)
  // Utc also puts back the name UTC, so == holds on the stored content and not just on the
  // instant.
  EXPECT_EQ(east.Utc(), utc);
  EXPECT_EQ(utc.UnixSeconds(), 1709622489);
  EXPECT_EQ(Time::UnixMilli(-1500).UnixSeconds(), -2);
  EXPECT_EQ(Time::UnixMilli(-1500).Nanos(), 500'000'000);
  EXPECT_EQ(Time::UnixMilli(-1500).UnixMillis(), -1500);
  // The 64-bit limits split without overflow.
  EXPECT_EQ(Time::UnixMilli(INT64_MIN).UnixSeconds(), INT64_MIN / 1000 - 1);
  // INT64_MIN ends in 808, so the remainder is -808 ms. Adding 1000 gives 192 ms, and the second
  // borrowed for it is the - 1 in the check above.
  EXPECT_EQ(Time::UnixMilli(INT64_MIN).Nanos(), 192'000'000);
  EXPECT_EQ(Time::UnixMilli(INT64_MAX).UnixSeconds(), INT64_MAX / 1000);
  EXPECT_EQ(Time::UnixMilli(INT64_MAX).Nanos(), 807'000'000);
  EXPECT_EQ(utc.Civil().weekday, 2);  // a Tuesday
  EXPECT_TRUE(Time::FromSys(utc.ToSys()) == utc);
}

// An instant that the system clock cannot hold (a service's expiration in year 4060, say)
// takes the clock's nearest end instead of overflowing.
TEST(Time, ToSysOutsideTheClocksRange) {
  using Clock = std::chrono::system_clock;
  // Rows beyond the range expect exactly the clock's end. The 2262 row is still inside it and
  // expects its 5 ns back unchanged.
  struct Case {
    Time t;
    Clock::time_point want;
  } cases[] = {
      {Time::FromCivil(4060, 1, 1, 0, 0, 0, 0), Clock::time_point::max()},
      {Time::FromCivil(9999, 12, 31, 23, 59, 59, 999'999'999), Clock::time_point::max()},
      {Time::FromCivil(1, 1, 1, 0, 0, 0, 0), Clock::time_point::min()},
      {Time::FromCivil(2262, 1, 1, 0, 0, 0, 5),
       Clock::time_point(std::chrono::seconds(9'214'646'400) + std::chrono::nanoseconds(5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t.String());
    EXPECT_EQ(c.t.ToSys(), c.want);
  }
}

}  // namespace
