// The texts of a time: the compact UTC texts of request signing, and the dated text with a
// zone's offset of the suite's log lines and the sign-in token cache.
//
// The compact texts: the long form, eight date digits, "T", six digits of the time of day and
// "Z" ("20150830T123600Z" for 30 August 2015, 12:36:00 UTC), and the short form, the eight
// date digits alone ("20150830").
//
//   auto texts = internal::timetext::FormatCompact(std::chrono::system_clock::now());
//   std::string_view stamp = texts.Long();   // "20150830T123600Z"
//   std::string_view day = texts.Short();    // "20150830"
//
// Both forms are written into one 16-byte record: no allocation, no locale, no time zone
// database. A time is cut down to its whole second (towards the past, so that 0.5 s before
// 1970 is 19691231T235959Z). The year takes four digits: only the years 0 to 9999 have a
// meaningful text.
//
// The dated text with an offset: a date and time of day as a zone's clocks show them, then the
// zone's offset east of UTC, or "Z" for none.
//
//   internal::timetext::FormatZoned({.year = 2006, .month = 1, .day = 2, .hour = 15,
//                                    .minute = 4, .second = 5, .offset_seconds = 7 * 3600});
//   // "2006-01-02T15:04:05+07:00"
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace internal::timetext {

// kLongSize / kShortSize: the lengths of the long and the short form.
inline constexpr std::size_t kLongSize = 16;
inline constexpr std::size_t kShortSize = 8;

// Compact: the long form of a time, whose first eight bytes are its short form.
struct Compact {
  char bytes[kLongSize] = {};
  constexpr std::string_view Long() const { return {bytes, kLongSize}; }
  constexpr std::string_view Short() const { return {bytes, kShortSize}; }
};

// FormatCompact: the compact UTC texts of `t`.
template <class Duration>
constexpr Compact FormatCompact(std::chrono::sys_time<Duration> t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{secs - day};
  Compact out;
  char* p = out.bytes;
  auto put = [&p](long v, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += digits;
  };
  put(static_cast<int>(date.year()), 4);
  put(static_cast<unsigned>(date.month()), 2);
  put(static_cast<unsigned>(date.day()), 2);
  *p++ = 'T';
  put(clock.hours().count(), 2);
  put(clock.minutes().count(), 2);
  put(clock.seconds().count(), 2);
  *p = 'Z';
  return out;
}

// ZonedTime: a date and a time of day in whole seconds as a zone's clocks show them, and the
// zone's offset east of UTC in seconds (negative west of it).
struct ZonedTime {
  std::int64_t year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59, 60 for a leap second
  std::int64_t offset_seconds = 0;
};

// FormatZoned: "2006-01-02T15:04:05+07:00", with "Z" in place of a zero offset. The year takes
// at least four digits (a negative one at least three after its "-"), the other fields two,
// the offset's hours at least two and its minutes two; the offset's seconds are dropped.
std::string FormatZoned(const ZonedTime& t);

}  // namespace internal::timetext
