/*
 * Converts between instants and the three wire formats for timestamps. Formatting cuts the instant
 * to milliseconds and appends text directly. Parsing of the two calendar formats is table driven:
 * ParseLayouts hands each Layout to Apply, which fills a Fields, and Build turns the first
 * complete match into a Time; ISO 8601 text first tries the hand-written FastIso8601. Unix
 * timestamps bypass the tables, with ParseUnix going through a double and ParseUnixTimestampNumber
 * working on decimal digits. Malformed text comes back as an error result, while an unknown format
 * name or kDefault throws.
 */
#include "private/protocol/timestamp.h"

#include <time.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"
#include "internal/quote/quote.h"
#include "private/protocol/number_text.h"

namespace protocol {
namespace {

using qev::shape::Time;
using qev::shape::TimestampFormat;

// Order matters in these tables: the formatter indexes the days by weekday with Sunday as 0, and
// the months by month - 1. ReadName returns the same positions.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kShortMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

[[noreturn]] void UnknownFormat(std::string_view name) {
  throw std::invalid_argument("unknown timestamp format name, " + std::string(name));
}

// The comparison is exact, including case; any other name throws instead of returning a value.
TimestampFormat FormatOf(std::string_view name) {
  if (name == kRFC822TimeFormatName) return TimestampFormat::kRfc822;
  if (name == kISO8601TimeFormatName) return TimestampFormat::kIso8601;
  if (name == kUnixTimeFormatName) return TimestampFormat::kUnixTimestamp;
  UnknownFormat(name);
}

// Layout elements: a layout is a sequence of these; Lit matches its text exactly.
enum class El {
  kLit,
  kShortDay,   // Www (any case)
  kLongDay,    // Weekday (any case)
  kShortMonth, // Mmm (any case)
  kDay,        // D: one or two digits
  kUnderDay,   // _D: an optional blank, then one or two digits
  kZeroDay,    // DD: two digits
  kYear4,      // YYYY
  kYear2,      // YY
  kHour,       // hh
  kMinute,     // mm
  kSecond,     // ss
  kFraction,   // [.f]: optional "." and 1 to 9 digits
  kZoneZ,      // Z
  kZoneZOrOffset,  // Z or +hh:mm / -hh:mm
  kZoneAbbrev,     // ZONE
};

// lit is used only by kLit steps. A default Step is a kLit with empty text.
struct Step {
  El el;
  std::string_view lit = {};
};

struct Layout {
  std::string_view text;  // how the layout is shown in failures
  std::array<Step, 16> steps;
  // Number of entries of steps in use. Apply stops here, so it must be changed together with the
  // list: a count that is too small drops the last elements, and one that is too large adds empty
  // literals, which match anything.
  size_t n;
};

constexpr Step L(std::string_view s) { return Step{El::kLit, s}; }
constexpr Step E(El e) { return Step{e}; }

// Tried from top to bottom, and the first layout that reads the whole text wins. The order is also
// the order of the lines in the failure text. The first three accept only a literal GMT, the
// fourth reads a zone abbreviation, and the last has no zone and is taken as UTC.
const Layout kRfc822Layouts[] = {
    {"Www, D Mmm YYYY hh:mm:ss GMT",
     {E(El::kShortDay), L(", "), E(El::kDay), L(" "), E(El::kShortMonth), L(" "), E(El::kYear4),
      L(" "), E(El::kHour), L(":"), E(El::kMinute), L(":"), E(El::kSecond), L(" GMT")},
     14},
    {"Www, _D Mmm YYYY hh:mm:ss GMT",
     {E(El::kShortDay), L(", "), E(El::kUnderDay), L(" "), E(El::kShortMonth), L(" "),
      E(El::kYear4), L(" "), E(El::kHour), L(":"), E(El::kMinute), L(":"), E(El::kSecond),
      L(" GMT")},
     14},
    {"Www, _D Mmm YY hh:mm:ss GMT",
     {E(El::kShortDay), L(", "), E(El::kUnderDay), L(" "), E(El::kShortMonth), L(" "),
      E(El::kYear2), L(" "), E(El::kHour), L(":"), E(El::kMinute), L(":"), E(El::kSecond),
      L(" GMT")},
     14},
    {"Weekday, DD-Mmm-YY hh:mm:ss ZONE",
     {E(El::kLongDay), L(", "), E(El::kZeroDay), L("-"), E(El::kShortMonth), L("-"),
      E(El::kYear2), L(" "), E(El::kHour), L(":"), E(El::kMinute), L(":"), E(El::kSecond),
      L(" "), E(El::kZoneAbbrev)},
     15},
    {"Www Mmm _D hh:mm:ss YYYY",
     {E(El::kShortDay), L(" "), E(El::kShortMonth), L(" "), E(El::kUnderDay), L(" "),
      E(El::kHour), L(":"), E(El::kMinute), L(":"), E(El::kSecond), L(" "), E(El::kYear4)},
     13},
};

// DD stands for the month first and the day second; Apply tells them apart by position. Text
// without a zone matches the second layout and is read as UTC. For "2024-03-05T07:08:09+02:00" the
// first layout fails at Z, the second reports extra text, and the third reads an offset of 7200
// seconds.
const Layout kIso8601Layouts[] = {
    {"YYYY-MM-DDThh:mm:ss[.f]Z",
     {E(El::kYear4), L("-"), E(El::kZeroDay), L("-"), E(El::kZeroDay), L("T"), E(El::kHour),
      L(":"), E(El::kMinute), L(":"), E(El::kSecond), E(El::kFraction), E(El::kZoneZ)},
     13},
    {"YYYY-MM-DDThh:mm:ss[.f]",
     {E(El::kYear4), L("-"), E(El::kZeroDay), L("-"), E(El::kZeroDay), L("T"), E(El::kHour),
      L(":"), E(El::kMinute), L(":"), E(El::kSecond), E(El::kFraction)},
     12},
    {"YYYY-MM-DDThh:mm:ss[.f]Z07:00",
     {E(El::kYear4), L("-"), E(El::kZeroDay), L("-"), E(El::kZeroDay), L("T"), E(El::kHour),
      L(":"), E(El::kMinute), L(":"), E(El::kSecond), E(El::kFraction),
      E(El::kZoneZOrOffset)},
     13},
    {"YYYY-MM-DDThh:mm:ssZ07:00",
     {E(El::kYear4), L("-"), E(El::kZeroDay), L("-"), E(El::kZeroDay), L("T"), E(El::kHour),
      L(":"), E(El::kMinute), L(":"), E(El::kSecond), E(El::kZoneZOrOffset)},
     12},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Fields: what a layout read.
struct Fields {
  int64_t year = 0;
  int month = 0;  // the second DD of the ISO layouts lands in `day2`
  int day = 0;
  int day2 = -1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;
  bool has_zone = false;
  int32_t offset = 0;
  // The default for layouts that contain no zone element.
  std::string zone = "UTC";
  // Set when the zone is a bare abbreviation other than UTC or GMT, whose offset Build still has
  // to look up.
  bool local_zone = false;
};

// ElName: how an element is shown in a failure.
std::string_view ElName(const Step& s) {
  switch (s.el) {
    case El::kLit: return s.lit;
    case El::kShortDay: return "Www";
    case El::kLongDay: return "Weekday";
    case El::kShortMonth: return "Mmm";
    case El::kDay: return "D";
    case El::kUnderDay: return "_D";
    case El::kZeroDay: return "DD";
    case El::kYear4: return "YYYY";
    case El::kYear2: return "YY";
    case El::kHour: return "hh";
    case El::kMinute: return "mm";
    case El::kSecond: return "ss";
    case El::kFraction: return ".f";
    case El::kZoneZ: return "Z";
    case El::kZoneZOrOffset: return "Z07:00";
    case El::kZoneAbbrev: return "ZONE";
  }
  return "";
}

// Digits reads between min and max digits from the front of `v`.
bool Digits(std::string_view& v, size_t min, size_t max, int64_t& out) {
  size_t n = 0;
  out = 0;
  while (n < v.size() && n < max && IsDigit(v[n])) {
    out = out * 10 + (v[n] - '0');
    ++n;
  }
  // On failure v is left as it was, though out has already been written. Callers ask for at most
  // four digits, so out cannot overflow.
  if (n < min) return false;
  v.remove_prefix(n);
  return true;
}

// Matches a name at the front of v, ignoring ASCII case, and consumes it. index is set only on
// success.
bool ReadName(std::string_view& v, std::span<const std::string_view> names, int& index) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (::internal::asciicase::HasPrefixFold(v, names[i])) {
      index = static_cast<int>(i);
      v.remove_prefix(names[i].size());
      return true;
    }
  }
  return false;
}

// LocalOffsetFor: the local zone's offset at about `unix_sec` when its abbreviation there, or
// in the other half of the year, is `name`.
bool LocalOffsetFor(std::string_view name, int64_t unix_sec, int32_t& offset) {
  time_t secs = static_cast<time_t>(unix_sec);
  // The second probe lies 182 days later, so that with daylight saving both the summer and the
  // winter abbreviation can be found. The offset returned is the one that belongs to the matching
  // name, not necessarily the one in force at unix_sec.
  for (int64_t shift : {int64_t{0}, int64_t{182} * 86400}) {
    time_t probe = static_cast<time_t>(secs + shift);
    struct tm tm_local;
    if (localtime_r(&probe, &tm_local) == nullptr) continue;
    if (tm_local.tm_zone != nullptr && name == tm_local.tm_zone) {
      offset = static_cast<int32_t>(tm_local.tm_gmtoff);
      return true;
    }
  }
  return false;
}

// ReadZoneAbbrev: UTC, GMT with an optional signed hour count, or three to five upper-case
// letters (four or five ending in T).
bool ReadZoneAbbrev(std::string_view& v, Fields& f) {
  size_t n = 0;
  while (n < v.size() && v[n] >= 'A' && v[n] <= 'Z') ++n;
  // GMT is settled completely in this branch. "GMT-8" gives the zone name "GMT-8" and the offset
  // -28800, while "GMTX" is refused because a letter follows where only a sign may.
  if (n >= 3 && v.substr(0, 3) == "GMT") {
    size_t k = 3;
    int32_t hours = 0;
    if (k < v.size() && (v[k] == '+' || v[k] == '-')) {
      std::string_view rest = v.substr(k + 1);
      int64_t h = 0;
      if (!Digits(rest, 1, 2, h) || h > 24) return false;
      hours = static_cast<int32_t>(v[k] == '-' ? -h : h);
      // rest now starts after the hour digits, so the difference in length is the size of the
      // whole "GMT-8" part.
      k = v.size() - rest.size();
    } else if (n != 3) {
      return false;
    }
    f.zone = std::string(v.substr(0, k));
    f.offset = hours * 3600;
    v.remove_prefix(k);
    f.has_zone = true;
    return true;
  }
  if (n < 3 || n > 5 || (n > 3 && v[n - 1] != 'T')) return false;
  f.zone = std::string(v.substr(0, n));
  f.has_zone = true;
  f.offset = 0;
  // The offset stays 0 for now: finding the real one needs the date, which may not have been read
  // completely yet.
  f.local_zone = f.zone != "UTC";
  v.remove_prefix(n);
  return true;
}

std::string Rest(std::string_view v) { return std::string(v); }

// Apply reads the layout; an empty result is success.
std::string Apply(const Layout& layout, std::string_view value, Fields& f) {
  std::string_view v = value;
  int64_t num = 0;
  int zero_days = 0;
  for (size_t i = 0; i < layout.n; ++i) {
    const Step& s = layout.steps[i];
    // Kept for the failure text, because some elements consume input before they fail: for hour
    // "24", Digits removes both characters and only then does the range check refuse it. The
    // message then still starts at the element.
    const std::string_view before = v;
    bool ok = true;
    switch (s.el) {
      case El::kLit:
        ok = v.starts_with(s.lit);
        if (ok) v.remove_prefix(s.lit.size());
        break;
      case El::kShortDay: {
        int idx;
        // The index is dropped, so the weekday has to be a valid name but is not compared with the
        // date.
        ok = ReadName(v, kShortDays, idx);
        break;
      }
      case El::kLongDay: {
        int idx;
        ok = ReadName(v, kLongDays, idx);
        break;
      }
      case El::kShortMonth: {
        int idx = 0;
        ok = ReadName(v, kShortMonths, idx);
        f.month = idx + 1;
        break;
      }
      case El::kDay:
        ok = Digits(v, 1, 2, num);
        f.day = static_cast<int>(num);
        break;
      case El::kUnderDay:
        if (!v.empty() && v[0] == ' ') v.remove_prefix(1);
        ok = Digits(v, 1, 2, num);
        f.day = static_cast<int>(num);
        break;
      case El::kZeroDay:
        ok = Digits(v, 2, 2, num);
        // The ISO layouts read month then day with this element.
        if (layout.steps[0].el == El::kYear4) {
          // The first DD of a layout that starts with the year is the month, the second is the
          // day.
          if (zero_days++ == 0) {
            f.month = static_cast<int>(num);
          } else {
            f.day = static_cast<int>(num);
          }
        } else {
          f.day = static_cast<int>(num);
        }
        break;
      case El::kYear4:
        ok = Digits(v, 4, 4, num);
        f.year = num;
        break;
      case El::kYear2:
        ok = Digits(v, 2, 2, num);
        // Two-digit years cover 1969 to 2068: 69 becomes 1969 and 68 becomes 2068.
        f.year = num >= 69 ? 1900 + num : 2000 + num;
        break;
      case El::kHour:
        ok = Digits(v, 2, 2, num) && num < 24;
        f.hour = static_cast<int>(num);
        break;
      case El::kMinute:
        ok = Digits(v, 2, 2, num) && num < 60;
        f.minute = static_cast<int>(num);
        break;
      case El::kSecond:
        // Second 60 is refused, so a leap second does not parse.
        ok = Digits(v, 2, 2, num) && num < 60;
        f.second = static_cast<int>(num);
        break;
      case El::kFraction:
        // The fraction is optional: without a "." the step succeeds and reads nothing. A "." with
        // no digit after it, or with more than nine, fails.
        if (!v.empty() && v[0] == '.') {
          std::string_view rest = v.substr(1);
          size_t n = 0;
          int64_t frac = 0;
          while (n < rest.size() && IsDigit(rest[n])) {
            // Digits past the ninth are counted but not added, which keeps frac in range; the
            // count then makes the step fail.
            if (n < 9) frac = frac * 10 + (rest[n] - '0');
            ++n;
          }
          ok = n >= 1 && n <= 9;
          if (ok) {
            // Scales to nanoseconds: ".5" has n = 1 and frac = 5, and eight multiplications give
            // 500000000.
            for (size_t k = n; k < 9; ++k) frac *= 10;
            f.nanos = static_cast<int32_t>(frac);
            v = rest.substr(n);
          }
        }
        break;
      case El::kZoneZ:
        ok = v.starts_with("Z");
        if (ok) {
          v.remove_prefix(1);
          f.has_zone = true;
        }
        break;
      case El::kZoneZOrOffset:
        if (v.starts_with("Z")) {
          v.remove_prefix(1);
          f.has_zone = true;
        } else if (v.size() >= 6 && (v[0] == '+' || v[0] == '-') && v[3] == ':') {
          std::string_view hh = v.substr(1, 2);
          std::string_view mm = v.substr(4, 2);
          int64_t h = 0;
          int64_t m = 0;
          ok = Digits(hh, 2, 2, h) && Digits(mm, 2, 2, m) && h < 24 && m < 60;
          if (ok) {
            // The sign applies to hours and minutes together: "-05:30" gives -(5 * 3600 + 30 * 60)
            // = -19800.
            const int32_t off = static_cast<int32_t>(h * 3600 + m * 60);
            f.offset = v[0] == '-' ? -off : off;
            // A numeric offset has no name; Build replaces the empty name with "UTC" when the
            // offset is 0, as for "+00:00".
            f.zone = "";
            f.has_zone = true;
            v.remove_prefix(6);
          }
        } else {
          ok = false;
        }
        break;
      case El::kZoneAbbrev:
        ok = ReadZoneAbbrev(v, f);
        break;
    }
    if (!ok) {
      return fmt::format("cannot parse {} as {}", ::internal::quote::Quote(Rest(before)),
                         ::internal::quote::Quote(ElName(s)));
    }
  }
  // A layout has to account for the whole text, so leftovers count as a failure and the next
  // layout gets its turn.
  if (!v.empty()) return fmt::format("extra text: {}", ::internal::quote::Quote(Rest(v)));
  // Must come before the day check, which uses the month as an array index.
  if (f.month < 1 || f.month > 12) return "month out of range";
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 and 2024 are leap years, 1900 and 2023 are not, so February 29 passes
  // only for the first two.
  const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
  const int max_day = f.month == 2 && !leap ? 28 : kDaysIn[f.month - 1];
  if (f.day < 1 || f.day > max_day) return "day out of range";
  return "";
}

Time Build(const Fields& f) {
  if (f.local_zone) {
    // A zone abbreviation: the local zone's offset when it is the local zone's own name,
    // else offset zero under that name.
    const Time utc = Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second,
                                     f.nanos, 0, "UTC");
    int32_t offset = 0;
    // The offset depends on the date, and the date is only known as local civil time. Reading it
    // as UTC gives an instant close enough to pick the season to look at.
    if (LocalOffsetFor(f.zone, utc.UnixSeconds(), offset)) {
      return Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos, offset,
                             f.zone);
    }
    return Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos, 0,
                           f.zone);
  }
  return Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos, f.offset,
                         f.offset == 0 && f.zone.empty() ? "UTC" : f.zone);
}

// FastIso8601: the common form YYYY-MM-DDThh:mm:ss[.f]Z read directly; false for anything
// else, which the layouts then read (with their failure texts).
bool FastIso8601(std::string_view v, Time& out) {
  // Twenty characters is the form without a fraction; "." and nine digits make thirty. out is
  // written only when the result is true.
  if (v.size() < 20 || v.size() > 30 || v.back() != 'Z') return false;
  auto d = [&](size_t i) { return v[i] >= '0' && v[i] <= '9'; };
  auto n2 = [&](size_t i) { return (v[i] - '0') * 10 + (v[i + 1] - '0'); };
  // These are the digit positions of the fixed part; checking them first lets n2 below compute
  // without tests of its own.
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
    if (!d(i)) return false;
  }
  if (v[4] != '-' || v[7] != '-' || v[10] != 'T' || v[13] != ':' || v[16] != ':') return false;
  int32_t nanos = 0;
  if (v.size() > 20) {
    // The fraction has size - 21 digits, since 19 characters, the "." and the final Z are not part
    // of it. A size of 21 would be a "." without digits.
    if (v[19] != '.' || v.size() - 21 > 9 || v.size() == 21) return false;
    int64_t frac = 0;
    for (size_t i = 20; i + 1 < v.size(); ++i) {
      if (!d(i)) return false;
      frac = frac * 10 + (v[i] - '0');
    }
    // Pads to nine digits as Apply does, so both paths give the same nanoseconds.
    for (size_t k = v.size() - 21; k < 9; ++k) frac *= 10;
    nanos = static_cast<int32_t>(frac);
  }
  const int year = n2(0) * 100 + n2(2);
  const int month = n2(5);
  const int day = n2(8);
  const int hour = n2(11);
  const int minute = n2(14);
  const int second = n2(17);
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // An out-of-range field also returns false and not an error, so that the layouts produce the
  // detailed failure text.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > (month == 2 && !leap ? 28 : kDaysIn[month - 1])) return false;
  out = Time::FromCivil(year, month, day, hour, minute, second, nanos, 0, "UTC");
  return true;
}

errors::Result<Time> ParseLayouts(std::span<const Layout> layouts, std::string_view value) {
  std::string failures;
  for (const Layout& layout : layouts) {
    // Fresh for each layout, so values read by a failed attempt cannot leak into the next one.
    Fields f;
    std::string why = Apply(layout, value, f);
    if (why.empty()) return Build(f);
    failures += fmt::format("\n * {}: {}", ::internal::quote::Quote(layout.text), why);
  }
  return errors::Unexpected(
      errors::New("unable to parse time string, parse errors:" + failures));
}

errors::Result<Time> ParseUnix(std::string_view value) {
  auto f = ParseFloat(value);
  if (!f) return errors::Unexpected(f.error());
  const double v = *f;
  // Refuses NaN and infinities, which have no integer value. Below 9.2e15 seconds the count of
  // milliseconds stays under 9.2e18 and so fits in an int64_t.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e15) {
    return errors::Unexpected(
        errors::Errorf("parsing {}: value out of range", ::internal::quote::Quote(value)));
  }
  double whole = 0;
  // whole and frac both carry the sign of v, so -1.5 splits into -1 and -0.5.
  const double frac = std::modf(v, &whole);
  int64_t sec = static_cast<int64_t>(whole);
  int64_t ms = static_cast<int64_t>(std::round(frac * 1000));  // halves away from zero
  // Rounding can reach a full second: 1.9996 gives 1 s and 1000 ms, which becomes 2 s and 0 ms.
  // The same happens with negative values.
  if (ms >= 1000 || ms <= -1000) {
    sec += ms / 1000;
    ms %= 1000;
  }
  // The result is in the local zone, unlike that of ParseUnixTimestampNumber, which is in UTC.
  return Time::Unix(sec, ms * 1'000'000).Local();
}

// Writes two digits with a leading zero; v must be from 0 to 99, or the characters are not digits.
void AppendTwo(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string_view FormatName(TimestampFormat format) {
  switch (format) {
    case TimestampFormat::kRfc822: return kRFC822TimeFormatName;
    case TimestampFormat::kIso8601: return kISO8601TimeFormatName;
    case TimestampFormat::kUnixTimestamp: return kUnixTimeFormatName;
    case TimestampFormat::kDefault: break;
  }
  return "";
}

void AppendTime(std::string& out, TimestampFormat format, const Time& t) {
  const int64_t ms = t.UnixMillis();
  switch (format) {
    case TimestampFormat::kUnixTimestamp:
      // Dividing the millisecond count keeps finer digits out of the text: 1500 ms is written from
      // 1.5.
      AppendFloat(out, static_cast<double>(ms) / 1000.0);
      return;
    case TimestampFormat::kRfc822:
    case TimestampFormat::kIso8601: {
      // Rebuilding the time from the milliseconds drops any finer part and the zone that t
      // carried, which the fixed "GMT" and "Z" endings depend on.
      const Time::CivilTime c = Time::UnixMilli(ms).Civil();
      if (format == TimestampFormat::kRfc822) {
        out += kShortDays[static_cast<size_t>(c.weekday)];
        out += ", ";
        AppendTwo(out, c.day);
        out += ' ';
        out += kShortMonths[static_cast<size_t>(c.month - 1)];
        out += fmt::format(" {:04} ", c.year);
        AppendTwo(out, c.hour);
        out += ':';
        AppendTwo(out, c.minute);
        out += ':';
        AppendTwo(out, c.second);
        out += " GMT";
        return;
      }
      out += fmt::format("{:04}-", c.year);
      AppendTwo(out, c.month);
      out += '-';
      AppendTwo(out, c.day);
      out += 'T';
      AppendTwo(out, c.hour);
      out += ':';
      AppendTwo(out, c.minute);
      out += ':';
      AppendTwo(out, c.second);
      int millis = c.nanos / 1'000'000;
      // A whole second gets no fraction at all. Otherwise trailing zeros are cut: 500 ms gives
      // ".5" and 50 ms gives ".05". The loop ends because a nonzero value has at least one digit
      // other than 0.
      if (millis != 0) {
        char frac[4] = {static_cast<char>('0' + millis / 100),
                        static_cast<char>('0' + millis / 10 % 10),
                        static_cast<char>('0' + millis % 10), 0};
        size_t n = 3;
        while (frac[n - 1] == '0') --n;
        out += '.';
        out.append(frac, n);
      }
      out += 'Z';
      return;
    }
    case TimestampFormat::kDefault:
      break;
  }
  // Reached for kDefault, which names no wire format; it throws with an empty name.
  UnknownFormat("");
}

std::string FormatTime(TimestampFormat format, const Time& t) {
  std::string out;
  AppendTime(out, format, t);
  return out;
}

std::string FormatTime(std::string_view name, const Time& t) {
  return FormatTime(FormatOf(name), t);
}

errors::Result<Time> ParseTime(TimestampFormat format, std::string_view value) {
  switch (format) {
    case TimestampFormat::kRfc822:
      return ParseLayouts(kRfc822Layouts, value);
    case TimestampFormat::kIso8601: {
      Time t;
      // A false here means only that the text is not in the common form; offsets, missing zones
      // and invalid dates go on to the layouts.
      if (FastIso8601(value, t)) return t;
      return ParseLayouts(kIso8601Layouts, value);
    }
    case TimestampFormat::kUnixTimestamp:
      return ParseUnix(value);
    case TimestampFormat::kDefault:
      break;
  }
  UnknownFormat("");
}

errors::Result<Time> ParseTime(std::string_view format_name, std::string_view value) {
  return ParseTime(FormatOf(format_name), value);
}

errors::Result<Time> ParseUnixTimestampNumber(std::string_view number_text) {
  // The decimal value is shifted by three places and cut toward zero, exactly: reading it as
  // a binary number first would turn an exact 17096224.819 s into 17096224.818 s.
  auto bad = [&] {
    return errors::Unexpected(
        errors::Errorf("unsupported float time representation: {}", number_text));
  };
  std::string_view v = number_text;
  bool negative = false;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  std::string digits;  // the significant digits; the value is digits x 10^exp10
  int64_t exp10 = 0;
  bool seen_digit = false;
  bool in_fraction = false;
  size_t i = 0;
  for (; i < v.size(); ++i) {
    const char c = v[i];
    if (c >= '0' && c <= '9') {
      seen_digit = true;
      // Leading zeros are not stored, so digits is empty exactly when the value is zero. They
      // still count in exp10: "0.05" becomes "5" with exp10 = -2.
      if (!(digits.empty() && c == '0')) digits += c;
      if (in_fraction) --exp10;
    } else if (c == '.' && !in_fraction) {
      in_fraction = true;
    } else {
      break;
    }
  }
  if (!seen_digit) return bad();
  // Anything left has to be an exponent. A second "." also stops the loop above and is refused
  // here.
  if (i < v.size()) {
    if (v[i] != 'e' && v[i] != 'E') return bad();
    auto e = ParseInt(v.substr(i + 1));
    // Bounds the exponent before it is added; the result is still checked against the digits
    // below.
    if (!e || *e > 1000 || *e < -1000) return bad();
    exp10 += *e;
  }
  exp10 += 3;  // to milliseconds
  if (exp10 < 0) {
    const size_t drop = static_cast<size_t>(-exp10);
    // Dropping digits cuts toward zero: "3.9999" is "39999" with exp10 = -4, which becomes -1, so
    // one digit goes and 3999 ms remain. If nothing remains, the value is 0.
    digits = drop >= digits.size() ? std::string() : digits.substr(0, digits.size() - drop);
  } else if (!digits.empty()) {
    if (exp10 > 19) return bad();
    digits.append(static_cast<size_t>(exp10), '0');
  }
  // Nineteen digits always fit in a uint64_t, so the loop below cannot wrap; the INT64_MAX check
  // then narrows the range to the signed type.
  if (digits.size() > 19) return bad();
  uint64_t ms = 0;
  for (char c : digits) ms = ms * 10 + static_cast<uint64_t>(c - '0');
  if (ms > static_cast<uint64_t>(INT64_MAX)) return bad();
  // The sign is applied last, so negative values are cut toward zero as well: "-1.9999" gives
  // -1999 ms.
  const int64_t signed_ms = negative ? -static_cast<int64_t>(ms) : static_cast<int64_t>(ms);
  return Time::UnixMilli(signed_ms);
}

}  // namespace protocol
