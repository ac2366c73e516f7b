/*
 * Checks the conversion of timestamps between text and instants in the three wire formats: rfc822,
 * iso8601 and unixTimestamp. Formatting and parsing run over tables of cases, with each case
 * traced by its text so that a failure names its row. Formatting cuts fractions to milliseconds,
 * while ParseTime rounds a unixTimestamp to them and ParseUnixTimestampNumber cuts again, so the
 * expected values of one function don't carry over to another. Bad text comes back as an error
 * value, but an unknown format name throws.
 */
#include "private/protocol/timestamp.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using qev::shape::Time;

// A time is a count of seconds plus nanoseconds that move it forward, so Unix(-2, 500'000'000) is
// -2 + 0.5 and prints as "-1.5". Trailing zeros of the fraction are dropped: 500 ms gives ".5",
// and a whole second gives no fraction. The rfc822 form has no fraction at all.
TEST(FormatTime, WritesUtcAtMillisecondsInEachFormat) {
  struct Case {
    std::string_view format;
    Time t;
    std::string want;
  };
  const Time base = Time::FromCivil(2024, 3, 5, 7, 8, 9, 0);
  const Case cases[] = {
      {"rfc822", base, "Tue, 05 Mar 2024 07:08:09 GMT"},
      {"iso8601", base, "2024-03-05T07:08:09Z"},
      {"iso8601", Time::FromCivil(2024, 3, 5, 7, 8, 9, 500'000'000), "2024-03-05T07:08:09.5Z"},
      {"iso8601", Time::FromCivil(2024, 3, 5, 7, 8, 9, 123'456'789), "2024-03-05T07:08:09.123Z"},
      // Milliseconds are cut, never rounded.
      {"iso8601", Time::FromCivil(2024, 1, 1, 12, 0, 0, 999'900'000), "2024-01-01T12:00:00.999Z"},
      {"rfc822", Time::FromCivil(2024, 1, 1, 12, 0, 0, 999'900'000), "Mon, 01 Jan 2024 12:00:00 GMT"},
      {"unixTimestamp", Time::Unix(1704110400, 999'900'000), "1704110400.999"},
      {"unixTimestamp", Time::Unix(60), "60"},
      {"unixTimestamp", Time::Unix(1, 500'000'000), "1.5"},
      {"unixTimestamp", Time::Unix(0, 123'000'000), "0.123"},
      {"unixTimestamp", Time::Unix(-2, 500'000'000), "-1.5"},
      // Another zone is written in UTC.
      {"rfc822", Time::FromCivil(2024, 3, 5, 9, 8, 9, 0, 7200, ""), "Tue, 05 Mar 2024 07:08:09 GMT"},
      {"iso8601", Time::FromCivil(2024, 3, 5, 9, 8, 9, 0, 7200, ""), "2024-03-05T07:08:09Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(protocol::FormatTime(c.format, c.t), c.want);
  }
}

// The wanted instant and the zone offset are checked apart: "09:08:09+02:00" is the same instant
// as 07:08:09 UTC but must still report an offset of 7200 seconds.
TEST(ParseTime, ReadsEveryLayoutOfItsFormat) {
  struct Case {
    std::string_view format;
    std::string_view text;
    Time want;  // compared as instants
    int32_t offset = 0;
  };
  const Time t = Time::FromCivil(2024, 3, 5, 7, 8, 9, 0);
  // Two-digit years split between centuries: 70 reads as 1970 and 68 as 2068. For unixTimestamp
  // the value is rounded to milliseconds, so 1.9996 becomes 2 s and 0.1236 becomes 124 ms, whereas
  // iso8601 keeps all nine digits of its fraction.
  const Case cases[] = {
      {"rfc822", "Tue, 05 Mar 2024 07:08:09 GMT", t},
      {"rfc822", "Tue, 5 Mar 2024 07:08:09 GMT", t},
      {"rfc822", "Tue,  5 Mar 2024 07:08:09 GMT", t},
      {"rfc822", "Tue, 05 Mar 24 07:08:09 GMT", t},
      {"rfc822", "Tuesday, 05-Mar-24 07:08:09 UTC", t},
      {"rfc822", "Tuesday, 05-Mar-24 09:08:09 GMT+2", t, 7200},
      {"rfc822", "Tue Mar  5 07:08:09 2024", t},
      {"rfc822", "Thu, 01 Jan 70 00:00:00 GMT", Time::Unix(0)},
      {"rfc822", "Fri, 01 Jan 68 00:00:00 GMT", Time::FromCivil(2068, 1, 1, 0, 0, 0, 0)},
      {"iso8601", "2024-03-05T07:08:09Z", t},
      {"iso8601", "2024-03-05T07:08:09.123Z", Time::FromCivil(2024, 3, 5, 7, 8, 9, 123'000'000)},
      {"iso8601", "2024-03-05T07:08:09.123456789Z",
       Time::FromCivil(2024, 3, 5, 7, 8, 9, 123'456'789)},
      {"iso8601", "2024-03-05T07:08:09", t},
      {"iso8601", "2024-03-05T09:08:09+02:00", t, 7200},
      {"iso8601", "2024-03-05T09:08:09.5+02:00", Time::FromCivil(2024, 3, 5, 7, 8, 9, 500'000'000),
       7200},
      {"unixTimestamp", "1.9996", Time::Unix(2)},
      {"unixTimestamp", "-0.5", Time::Unix(0, -500'000'000)},
      {"unixTimestamp", "-1.5", Time::Unix(-2, 500'000'000)},
      {"unixTimestamp", "0.1236", Time::Unix(0, 124'000'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = protocol::ParseTime(c.format, c.text);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_TRUE(got->SameInstant(c.want)) << got->String();
    // A unixTimestamp is a bare number without a zone, so there is no offset to compare.
    if (c.format != "unixTimestamp") {
      EXPECT_EQ(got->Offset(), c.offset);
    }
  }
}

// Month 13 and the absent time of day fit no iso8601 layout, so the error must list every one of
// them.
TEST(ParseTime, ReportsEveryLayoutTriedInOrder) {
  auto got = protocol::ParseTime("iso8601", "2024-13-05");
  ASSERT_FALSE(got);
  const std::string text = got.error().Text();
  EXPECT_TRUE(text.starts_with("unable to parse time string, parse errors:\n * "));
  size_t pos = 0;
  int lines = 0;
  for (const char* layout : {"\"YYYY-MM-DDThh:mm:ss[.f]Z\": ", "\"YYYY-MM-DDThh:mm:ss[.f]\": ",
                             "\"YYYY-MM-DDThh:mm:ss[.f]Z07:00\": ",
                             "\"YYYY-MM-DDThh:mm:ssZ07:00\": "}) {
    // Each search starts just past the previous hit, so a layout listed out of order is not found.
    // The closing quote in each pattern keeps "[.f]" from matching the start of "[.f]Z".
    const size_t at = text.find(std::string("\n * ") + layout, pos);
    ASSERT_NE(at, std::string::npos) << layout;
    pos = at + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 4);
  // A day that its month lacks and a trailing newline are both errors; the text must match a
  // layout to its last character.
  EXPECT_FALSE(protocol::ParseTime("rfc822", "Tue, 31 Feb 2024 07:08:09 GMT"));
  EXPECT_FALSE(protocol::ParseTime("rfc822", "Tue, 05 Mar 2024 07:08:09 GMT\n"));
  EXPECT_FALSE(protocol::ParseTime("unixTimestamp", "abc"));
}

// The format name comes from the calling code and not from the wire, so a wrong one is reported by
// an exception rather than through ParseTime's result.
TEST(FormatTime, UnknownFormatNameIsAFault) {
  EXPECT_THROW(protocol::FormatTime("epoch", Time()), std::invalid_argument);
  EXPECT_THROW((void)protocol::ParseTime("epoch", "1"), std::invalid_argument);
}

// The cut goes toward zero and not down: -1.5009 s is -1500.9 ms and gives -1500, where rounding
// down would give -1501.
TEST(ParseUnixTimestampNumber, CutsTowardZeroAtMilliseconds) {
  EXPECT_EQ(protocol::ParseUnixTimestampNumber("3.9999")->UnixMillis(), 3999);
  EXPECT_EQ(protocol::ParseUnixTimestampNumber("1.5")->UnixMillis(), 1500);
  EXPECT_EQ(protocol::ParseUnixTimestampNumber("1e3")->UnixMillis(), 1'000'000);
  EXPECT_EQ(protocol::ParseUnixTimestampNumber("1709622489.123")->UnixMillis(), 1709622489123);
  // Exact in decimal: a binary reading would give 17096224.818 s.
  EXPECT_EQ(protocol::ParseUnixTimestampNumber("17096224.819")->UnixMillis(), 17096224819);
  EXPECT_EQ(protocol::ParseUnixTimestampNumber("0.123")->UnixMillis(), 123);
  EXPECT_EQ(protocol::ParseUnixTimestampNumber("-1.5009")->UnixMillis(), -1500);
  // 2.5e-4 s is 0.25 ms, which is cut to 0 and is not an error.
  EXPECT_EQ(protocol::ParseUnixTimestampNumber("2.5e-4")->UnixMillis(), 0);
  EXPECT_EQ(protocol::ParseUnixTimestampNumber("1.23456E2")->UnixMillis(), 123456);
  // These fail either because digits are absent or misplaced, as in "-" and "1e", or because the
  // value is too large: 99999999999999999999 is above the int64 limit of about 9.2e18.
  for (const char* bad : {"1e400", "", "-", "1.2.3", "abc", "1e", "99999999999999999999"}) {
    EXPECT_FALSE(protocol::ParseUnixTimestampNumber(bad)) << bad;
  }
}

}  // namespace
