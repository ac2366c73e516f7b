#include "private/protocol/escape_path.h"

#include <array>

namespace protocol {

namespace {

// kUnreserved: the bytes a path keeps as they are.
constexpr auto kUnreserved = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
  }
  return t;
}();

bool IsUnreserved(unsigned char c) { return kUnreserved[c]; }

}  // namespace

std::string EscapePath(std::string_view path, bool encode_sep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + path.size() / 4);
  // Bytes kept as they are go over in runs, between the escaped ones.
  size_t kept = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsUnreserved(c) || (c == '/' && !encode_sep)) continue;
    out.append(path.data() + kept, i - kept);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    kept = i + 1;
  }
  out.append(path.data() + kept, path.size() - kept);
  return out;
}

bool NeedsPathEscape(std::string_view path, bool encode_sep) {
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!IsUnreserved(c) && (c != '/' || encode_sep)) return true;
  }
  return false;
}

}  // namespace protocol
