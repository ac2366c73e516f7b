#include "internal/timetext/timetext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

namespace tt = internal::timetext;
using namespace std::chrono;
using namespace std::chrono_literals;

// At: the time of a civil date and time of day in UTC, in whole seconds.
constexpr sys_seconds At(int y, unsigned m, unsigned d, hours h = 0h, minutes min = 0min,
                         seconds s = 0s) {
  return sys_days{year{y} / month{m} / day{d}} + h + min + s;
}

// InNanoseconds: whether the time is within the range of a time in nanoseconds (the system
// clock's here), from 1677 to 2262.
bool InNanoseconds(sys_seconds t) {
  return t > floor<seconds>(sys_time<nanoseconds>::min()) + 1s &&
         t < floor<seconds>(sys_time<nanoseconds>::max()) - 1s;
}

TEST(TimeText, LongAndShortForms) {
  struct Case {
    const char* name;
    sys_seconds at;
    nanoseconds plus;  // added to `at`, in nanoseconds
    std::string_view long_form;
  };
  const Case cases[] = {
      {"the vectors' time", At(2015, 8, 30, 12h, 36min), 0ns, "20150830T123600Z"},
      {"the epoch", sys_seconds{}, 0ns, "19700101T000000Z"},
      {"a fraction is cut off", At(2015, 12, 31, 23h, 59min, 59s), 999'999'999ns,
       "20151231T235959Z"},
      {"the next second", At(2015, 12, 31, 23h, 59min, 59s), 1s, "20160101T000000Z"},
      {"leap day", At(2016, 2, 29, 6h, 7min, 8s), 0ns, "20160229T060708Z"},
      {"the day after a leap day", At(2016, 2, 29), 24h, "20160301T000000Z"},
      {"leap day of a century divisible by 400", At(2000, 2, 29, 23h, 59min, 59s), 0ns,
       "20000229T235959Z"},
      {"no leap day in a century not divisible by 400", At(2100, 2, 28), 24h, "21000301T000000Z"},
      {"one second before the epoch", sys_seconds{}, -1s, "19691231T235959Z"},
      {"half a second before the epoch: the second it falls in", sys_seconds{}, -500ms,
       "19691231T235959Z"},
      {"one nanosecond before the epoch", sys_seconds{}, -1ns, "19691231T235959Z"},
      {"a leap day before the epoch", At(1960, 2, 29, 1h, 2min, 3s), 0ns, "19600229T010203Z"},
      {"no leap day in 1900", At(1900, 2, 28), 24h, "19000301T000000Z"},
      {"a small year keeps four digits", At(7, 3, 4, 5h, 6min, 7s), 0ns, "00070304T050607Z"},
      {"the last second of year 9999", At(9999, 12, 31, 23h, 59min, 59s), 0ns, "99991231T235959Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (InNanoseconds(c.at)) {
      const sys_time<nanoseconds> t = c.at + c.plus;
      const tt::Compact got = tt::FormatCompact(t);
      EXPECT_EQ(got.Long(), c.long_form);
      EXPECT_EQ(got.Short(), c.long_form.substr(0, 8));
      // Every precision of time point gives the same texts.
      EXPECT_EQ(tt::FormatCompact(floor<seconds>(t)).Long(), c.long_form);
      EXPECT_EQ(tt::FormatCompact(time_point_cast<system_clock::duration>(t)).Long(), c.long_form);
      EXPECT_EQ(tt::FormatCompact(floor<milliseconds>(t)).Long(), c.long_form);
    } else {
      // Beyond the range of nanoseconds: whole seconds.
      ASSERT_EQ(c.plus, 0ns);
      EXPECT_EQ(tt::FormatCompact(c.at).Long(), c.long_form);
      EXPECT_EQ(tt::FormatCompact(c.at).Short(), c.long_form.substr(0, 8));
    }
  }
}

TEST(TimeText, FormsAreViewsOfOneRecord) {
  const tt::Compact got = tt::FormatCompact(At(2015, 8, 30, 12h, 36min) + 5ns);
  EXPECT_EQ(got.Long().size(), tt::kLongSize);
  EXPECT_EQ(got.Short().size(), tt::kShortSize);
  EXPECT_EQ(got.Long().data(), got.bytes);
  EXPECT_EQ(got.Short().data(), got.bytes);
  // Worked out while compiling: the formatter needs no run-time service at all.
  static_assert(tt::FormatCompact(At(2016, 2, 29, 12h, 34min, 56s)).Long() == "20160229T123456Z");
}

// Each field at its width, the offset east or west in hours and minutes (its seconds dropped,
// so that a zone less than a minute off UTC still shows its sign), and the years outside four
// digits.
TEST(TimeText, ZonedForms) {
  struct Case {
    const char* name;
    tt::ZonedTime at;
    std::string_view want;
  };
  constexpr tt::ZonedTime kDay{.year = 2024, .month = 3, .day = 5, .hour = 6, .minute = 7,
                               .second = 8};
  auto with = [](tt::ZonedTime t, std::int64_t offset) {
    t.offset_seconds = offset;
    return t;
  };
  auto in_year = [&kDay](std::int64_t year) {
    tt::ZonedTime t = kDay;
    t.year = year;
    return t;
  };
  const Case cases[] = {
      {"UTC", kDay, "2024-03-05T06:07:08Z"},
      {"east", with(kDay, 7 * 3600), "2024-03-05T06:07:08+07:00"},
      {"west, half an hour", with(kDay, -(4 * 3600 + 30 * 60)), "2024-03-05T06:07:08-04:30"},
      {"east, quarter hours", with(kDay, 5 * 3600 + 45 * 60), "2024-03-05T06:07:08+05:45"},
      {"seconds of the offset dropped", with(kDay, 53 * 60 + 28), "2024-03-05T06:07:08+00:53"},
      {"less than a minute west", with(kDay, -30), "2024-03-05T06:07:08-00:00"},
      {"a hundred hours", with(kDay, 100 * 3600), "2024-03-05T06:07:08+100:00"},
      {"the last second of a year",
       {.year = 1999, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59},
       "1999-12-31T23:59:59Z"},
      {"a leap second", {.year = 2016, .month = 12, .day = 31, .hour = 23, .minute = 59,
                         .second = 60}, "2016-12-31T23:59:60Z"},
      {"year 0", in_year(0), "0000-03-05T06:07:08Z"},
      {"year 999", in_year(999), "0999-03-05T06:07:08Z"},
      {"year 12345", in_year(12345), "12345-03-05T06:07:08Z"},
      {"year -1", in_year(-1), "-001-03-05T06:07:08Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tt::FormatZoned(c.at), c.want);
  }
}

}  // namespace
