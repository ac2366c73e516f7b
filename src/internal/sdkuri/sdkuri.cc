#include "internal/sdkuri/sdkuri.h"

namespace internal::sdkuri {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." pieces of a relative path, which stay
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view piece = path.substr(i, j - i);
    i = j + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(piece);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(piece);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string PathJoin(const std::vector<std::string_view>& elems) {
  if (elems.empty()) return "";
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  std::string out = CleanPath(joined);
  const std::string_view last = elems.back();
  if (!last.empty() && last.back() == '/' && out != "/") out += '/';
  return out;
}

}  // namespace internal::sdkuri
