#include "internal/timetext/timetext.h"

#include <fmt/format.h>

#include <iterator>

namespace internal::timetext {

std::string FormatZoned(const ZonedTime& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day,
                                t.hour, t.minute, t.second);
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    const std::int64_t a = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", t.offset_seconds < 0 ? '-' : '+',
                   a / 3600, (a / 60) % 60);
  }
  return out;
}

}  // namespace internal::timetext
