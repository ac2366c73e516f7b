// The compact UTC texts of a time, as request signing writes them: the long form, eight date
// digits, "T", six digits of the time of day and "Z" ("20150830T123600Z" for 30 August 2015,
// 12:36:00 UTC), and the short form, the eight date digits alone ("20150830").
//
//   auto texts = internal::timetext::FormatCompact(std::chrono::system_clock::now());
//   std::string_view stamp = texts.Long();   // "20150830T123600Z"
//   std::string_view day = texts.Short();    // "20150830"
//
// Both forms are written into one 16-byte record: no allocation, no locale, no time zone
// database. A time is cut down to its whole second (towards the past, so that 0.5 s before
// 1970 is 19691231T235959Z). The year takes four digits: only the years 0 to 9999 have a
// meaningful text.
#pragma once

#include <chrono>
#include <cstddef>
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

}  // namespace internal::timetext
