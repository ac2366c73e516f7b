// Time: the instant type that records use for timestamp members. A Time is a point in time
// with nanosecond precision together with the zone it is shown in (an offset from UTC and a
// short zone name), so that a value read from "2024-03-05T09:08:09+02:00" keeps its +02:00.
//
//   qev::shape::Time t = qev::shape::Time::Unix(1709622489, 250'000'000);
//   t.String();                 // "2024-03-05 07:08:09.25 +0000 UTC"
//   t.In(2 * 3600, "").String(); // "2024-03-05 09:08:09.25 +0200 +0200"
//
// Two Times compare equal with == only when instant, offset and zone name all agree (the
// stored content); `SameInstant` compares the instants alone.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qev::shape {

class Time {
 public:
  // CivilTime: the calendar fields of a Time in its own zone.
  struct CivilTime {
    int64_t year = 1970;
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;   // 0..59
    int second = 0;   // 0..59
    int32_t nanos = 0;
    int weekday = 4;  // 0 = Sunday
  };

  // The zero Time: the Unix epoch in UTC.
  Time() = default;

  // Unix: the instant `sec` seconds and `nsec` nanoseconds after the epoch, shown in UTC.
  // `nsec` may be outside 0..999999999; it is carried into the seconds.
  static Time Unix(int64_t sec, int64_t nsec = 0);
  // UnixMilli: the instant `ms` milliseconds after the epoch, in UTC.
  static Time UnixMilli(int64_t ms);
  // FromSys: a system-clock instant, in UTC.
  static Time FromSys(std::chrono::system_clock::time_point tp);
  // Now: the current wall-clock time, in UTC.
  static Time Now();
  // FromCivil: the instant whose calendar fields in the zone `offset_seconds` east of UTC
  // are the given ones (no range checks beyond normalising overflowing fields), shown in
  // that zone with the zone name `zone` ("" names the zone by its offset).
  static Time FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
                        int32_t nanos, int32_t offset_seconds = 0, std::string_view zone = "UTC");

  // In: the same instant shown in the zone `offset_seconds` east of UTC named `zone`
  // (at most 7 bytes are kept; "" names the zone by its offset, "+0200").
  Time In(int32_t offset_seconds, std::string_view zone) const;
  // Utc: the same instant shown in UTC.
  Time Utc() const { return In(0, "UTC"); }
  // Local: the same instant shown in the machine's local zone.
  Time Local() const;

  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanos() const { return nsec_; }
  // UnixMilli: milliseconds since the epoch, rounded toward the past.
  int64_t UnixMillis() const;
  int32_t Offset() const { return offset_; }
  std::string_view Zone() const { return std::string_view(zone_.data()); }
  // ToSys: the instant on the system clock; one beyond the clock's range (before 1677 or after
  // 2262) gives the clock's earliest or latest instant.
  std::chrono::system_clock::time_point ToSys() const;

  // Civil: the calendar fields in the Time's own zone.
  CivilTime Civil() const;
  // String: "YYYY-MM-DD hh:mm:ss[.fraction] +hhmm ZONE", the fraction without trailing
  // zeros and only when not zero.
  std::string String() const;

  bool SameInstant(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const Time& o) const {
    return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_);
  }
  bool operator==(const Time& o) const = default;

 private:
  int64_t sec_ = 0;     // seconds since the epoch
  int32_t nsec_ = 0;    // 0..999999999
  int32_t offset_ = 0;  // seconds east of UTC
  std::array<char, 8> zone_ = {'U', 'T', 'C', 0, 0, 0, 0, 0};
};

}  // namespace qev::shape
