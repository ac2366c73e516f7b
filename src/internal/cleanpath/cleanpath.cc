/*
 * Rewrites a path in one pass from left to right, building the result in a string that grows with
 * kept segments and shrinks at a "..". Join glues its pieces and leaves the cleaning to Clean;
 * IsClean walks the segments with its own checks and builds nothing, so a change to Clean's rules
 * must be made there too.
 */
#include "internal/cleanpath/cleanpath.h"

namespace internal::cleanpath {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // the length of `out` that ".." cannot take back
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // For "/a/b" and then "..", w goes from 3 down to the slash at 2, which leaves "/a".
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // A kept ".." becomes part of the floor, so the next one cannot remove it: "../.." stays
        // whole.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      size_t end = path.find('/', r);
      if (end == std::string_view::npos) end = n;
      out.append(path, r, end - r);
      r = end;
    }
  }
  if (out.empty()) return ".";
  return out;
}

bool IsClean(std::string_view path) {
  if (path == "." || path == "/") return true;
  if (path.empty() || path.back() == '/') return false;
  const bool rooted = path[0] == '/';
  bool leading = !rooted;  // ".." segments may open a path that is not rooted
  for (size_t at = rooted ? 1 : 0;;) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(at, end - at);
    if (segment.empty() || segment == ".") return false;
    if (segment != "..") {
      leading = false;
    } else if (!leading) {
      return false;
    }
    if (end == path.size()) return true;
    at = end + 1;
  }
}

std::string Join(std::span<const std::string_view> pieces, FinalSlash final_slash) {
  std::string joined;
  bool any = false;
  for (std::string_view p : pieces) {
    if (p.empty()) continue;
    if (any) joined += '/';
    joined.append(p);
    any = true;
  }
  if (!any) return "";
  std::string out = Clean(joined);
  // Clean drops a final slash, so the test reads the last piece itself; with "/" as the result,
  // another slash would give "//".
  if (final_slash == FinalSlash::kKeep && pieces.back().ends_with('/') && out != "/") {
    out += '/';
  }
  return out;
}

}  // namespace internal::cleanpath
