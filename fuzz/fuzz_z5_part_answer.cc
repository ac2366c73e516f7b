// Fuzzes the download manager's reading of a part's answer (ReadPartAnswer, ParseContentRange).
// The input is a flags byte and text lines:
//   flags: bits 0-1 the status (206, 0 for unknown, 200, or the first line's number), bit 2 a
//          Content-Range is present, bit 3 a Content-Length is present, bit 4 the part is the
//          caller's explicit range;
//   lines: the status (used when bits 0-1 are 3), the part's start, the part's size, the
//          Content-Range text, the Content-Length.
// A reading of its own, kept apart from the code, decides what must come out:
//   - a Content-Range parses exactly when it is "bytes <first>-<last>/<total>" or
//     "bytes <first>-<last>/*" with unsigned decimal numbers that fit in 63 bits (the total
//     may carry a "+"), first <= last and last < total; both readings give the same numbers;
//   - an answer is accepted exactly when its status is 206 (or unknown), its Content-Range is
//     well formed and, for a part of the download, names the range asked for: first = start
//     and last = start + size - 1 cut at total - 1, or with a total of "*" any last up to
//     start + size - 1 (the object may end within the part); the size and length it reports
//     are those of the Content-Range;
//   - Content-Length never changes the outcome: the size comes from a well-formed range only.
//
// fuzz-deps: service_z5_z5manager_core
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "service/z5/z5manager/download.h"

namespace {

namespace zm = z5::z5manager;

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

// Digits: a non-empty run of ASCII digits whose value fits in a signed 64-bit number.
std::optional<int64_t> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

struct Range {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;
};

// WellFormed: the grammar "bytes " first "-" last "/" (total | "*"). Numbers hold no "-" or
// "/", so the first "-" and the first "/" after it split the text.
std::optional<Range> WellFormed(std::string_view s) {
  if (!s.starts_with("bytes ")) return std::nullopt;
  s.remove_prefix(6);
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const size_t slash = s.find('/', dash + 1);
  if (slash == std::string_view::npos) return std::nullopt;
  auto first = Digits(s.substr(0, dash));
  auto last = Digits(s.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  Range r{*first, *last, -1};
  const std::string_view total = s.substr(slash + 1);
  if (total != "*") {
    // The total is a signed decimal number: one "+" may lead it (a "-" one is below `last`).
    auto t = Digits(total.starts_with('+') ? total.substr(1) : total);
    if (!t || *last >= *t) return std::nullopt;
    r.total = *t;
  }
  return r;
}

std::string Outcome(const errors::Result<zm::PartFacts>& r) {
  if (!r) return "error: " + r.error().Text();
  return "total " + std::to_string(r->total) + ", length " + std::to_string(r->length);
}

std::string_view NextLine(std::string_view& in) {
  const size_t nl = in.find('\n');
  const std::string_view line = in.substr(0, nl);
  in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view status_line = NextLine(in);
  const std::string_view start_line = NextLine(in);
  const std::string_view size_line = NextLine(in);
  const std::string_view range_line = NextLine(in);
  const std::string_view length_line = NextLine(in);

  // The part as the download asks for it: size at least 1, its last byte within 63 bits.
  zm::PartAsked part;
  part.start = Digits(start_line).value_or(0);
  part.size = std::max<int64_t>(1, Digits(size_line).value_or(1));
  if (part.start > std::numeric_limits<int64_t>::max() - part.size + 1) return 0;
  if (flags & 0x10) part.range = "bytes=100-199";

  zm::PartResponse resp;
  switch (flags & 3) {
    case 0: resp.StatusCode = 206; break;
    case 1: resp.StatusCode = 0; break;
    case 2: resp.StatusCode = 200; break;
    default: resp.StatusCode = static_cast<int>(Digits(status_line.substr(0, 3)).value_or(0));
  }
  if (flags & 0x04) resp.ContentRange = std::string(range_line);
  if (flags & 0x08) resp.ContentLength = Digits(length_line).value_or(0);

  // ParseContentRange against the grammar.
  const std::optional<Range> want = WellFormed(range_line);
  const auto parsed = zm::ParseContentRange(range_line);
  if (static_cast<bool>(want) != parsed.has_value()) {
    Fail(want ? "a well-formed Content-Range is refused" : "a malformed Content-Range is read",
         std::string(range_line), parsed ? "read" : parsed.error().Text());
  }
  if (want && (parsed->first != want->first || parsed->last != want->last ||
               parsed->total != want->total)) {
    Fail("the Content-Range's numbers differ", std::string(range_line),
         std::to_string(parsed->first) + "-" + std::to_string(parsed->last) + "/" +
             std::to_string(parsed->total));
  }

  // The answer as a whole.
  bool accept = (resp.StatusCode == 206 || resp.StatusCode == 0) && resp.ContentRange && want;
  if (accept && part.range.empty()) {
    const int64_t asked_last = part.start + (part.size - 1);
    // A known size names the whole part, cut at the object's end; "*" may end the object early.
    accept = want->first == part.start &&
             (want->total >= 0 ? want->last == std::min(asked_last, want->total - 1)
                               : want->last <= asked_last);
  }
  const auto got = zm::ReadPartAnswer(resp, part);
  if (accept != got.has_value()) {
    Fail(accept ? "a good answer is refused" : "a bad answer is accepted",
         "status " + std::to_string(resp.StatusCode) + ", part " + part.ByteRange() +
             ", Content-Range " + (resp.ContentRange ? *resp.ContentRange : "<none>"),
         Outcome(got));
  }
  if (accept && (got->total != want->total || got->length != want->last - want->first + 1)) {
    Fail("the size or length is not the Content-Range's", std::string(range_line), Outcome(got));
  }

  // Content-Length plays no part: without it, or with another value, the outcome is the same.
  zm::PartResponse other = resp;
  other.ContentLength = resp.ContentLength ? std::nullopt : std::optional<int64_t>(12345);
  const auto again = zm::ReadPartAnswer(other, part);
  if (Outcome(got) != Outcome(again)) {
    Fail("Content-Length changes the reading", Outcome(got), Outcome(again));
  }
  return 0;
}
