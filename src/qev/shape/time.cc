/*
 * Turns seconds and nanoseconds since the epoch into calendar fields and text, and back, with
 * integer arithmetic. The makers end in Unix, which brings the nanoseconds into 0 to 999,999,999.
 * A zone changes how an instant is shown, not the instant: In writes the offset and name alone,
 * and Civil adds the offset when the fields are read. String builds on Civil.
 */
#include "qev/shape/time.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace qev::shape {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Rounds down where C++ division rounds toward zero: for -1 and 86400, q starts at 0 and becomes
// -1, the day before the epoch. Callers here pass a positive b.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// DaysFromCivil: days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count with the year before, which puts the leap day last: 2024-02-29 is
  // handled in year 2023.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // The day within a year that starts on 1 March. For 1 May the month index is 2, and (306 + 2) /
  // 5 gives 61, the days of March and April.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last day of the 400 years, 146096, becomes
  // 145999 and so stays in year 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

std::string OffsetText(int32_t offset) {
  const char sign = offset < 0 ? '-' : '+';
  const int32_t a = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02}{:02}", sign, a / 3600, (a / 60) % 60);
}

}  // namespace

Time Time::Unix(int64_t sec, int64_t nsec) {
  Time t;
  t.sec_ = sec + FloorDiv(nsec, kNanosPerSecond);
  t.nsec_ = static_cast<int32_t>(nsec - FloorDiv(nsec, kNanosPerSecond) * kNanosPerSecond);
  return t;
}

Time Time::UnixMilli(int64_t ms) {
  // Split without multiplying back, so that values near the 64-bit limits cannot overflow.
  int64_t sec = ms / 1000;
  int64_t rem = ms % 1000;
  if (rem < 0) {
    sec -= 1;
    rem += 1000;
  }
  return Unix(sec, rem * 1'000'000);
}

Time Time::FromSys(std::chrono::system_clock::time_point tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch());
  return Unix(0, ns.count());
}

Time Time::Now() { return FromSys(std::chrono::system_clock::now()); }

Time Time::FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
                     int32_t nanos, int32_t offset_seconds, std::string_view zone) {
  // Normalise the month first so that DaysFromCivil sees 1..12.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 13 carries into January of the next year, and month 0 falls back to December of the year
  // before.
  year += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  const int64_t days = DaysFromCivil(year, m0 + 1, 1) + (day - 1);
  const int64_t local = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return Unix(local - offset_seconds, nanos).In(offset_seconds, zone);
}

Time Time::In(int32_t offset_seconds, std::string_view zone) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  // Clears the old name first, because == compares all eight bytes. The copy below stops at seven,
  // so Zone always finds a closing zero.
  t.zone_.fill(0);
  std::string name = zone.empty() ? OffsetText(offset_seconds) : std::string(zone);
  std::memcpy(t.zone_.data(), name.data(), std::min<size_t>(name.size(), t.zone_.size() - 1));
  return t;
}

Time Time::Local() const {
  time_t secs = static_cast<time_t>(sec_);
  struct tm tm_local;
  if (localtime_r(&secs, &tm_local) == nullptr) return Utc();
  const char* name = tm_local.tm_zone != nullptr ? tm_local.tm_zone : "";
  return In(static_cast<int32_t>(tm_local.tm_gmtoff), name);
}

int64_t Time::UnixMillis() const { return sec_ * 1000 + nsec_ / 1'000'000; }

std::chrono::system_clock::time_point Time::ToSys() const {
  using Clock = std::chrono::system_clock;
  // The clock's range in whole seconds; an instant beyond it takes the nearest end.
  constexpr int64_t kMaxSec = Clock::duration::max().count() / 1'000'000'000 - 1;
  constexpr int64_t kMinSec = Clock::duration::min().count() / 1'000'000'000 + 1;
  // Checked before the conversion, which could overflow. The second kept back from the upper limit
  // leaves room for nsec_.
  if (sec_ > kMaxSec) return Clock::time_point::max();
  if (sec_ < kMinSec) return Clock::time_point::min();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(sec_) + std::chrono::nanoseconds(nsec_)));
}

Time::CivilTime Time::Civil() const {
  CivilTime c;
  const int64_t local = sec_ + offset_;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>((secs / 60) % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = nsec_;
  // The remainder can be negative, hence the + 7: for day -1 the result is 3, a Wednesday.
  c.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return c;
}

std::string Time::String() const {
  const CivilTime c = Civil();
  std::string out;
  if (c.year >= 0 && c.year <= 9999) {
    out = fmt::format("{:04}", c.year);
  } else {
    out = fmt::format("{}", c.year);
  }
  out += fmt::format("-{:02}-{:02} {:02}:{:02}:{:02}", c.month, c.day, c.hour, c.minute, c.second);
  if (c.nanos != 0) {
    // Nine digits keep the leading zeros: 1 becomes 000000001, while 250000000 is cut down to 25.
    std::string frac = fmt::format("{:09}", c.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += " " + OffsetText(offset_) + " " + std::string(Zone());
  return out;
}

}  // namespace qev::shape
