#include "qev/http/http.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <tuple>

#include "internal/asciicase/asciicase.h"
#include "internal/percent/percent.h"

namespace qev::http {

std::expected<size_t, std::string> StringReader::Read(char* buf, size_t n) {
  if (pos_ >= data_.size()) return 0;
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

std::expected<int64_t, std::string> StringReader::Seek(int64_t offset, int whence) {
  int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(pos_)
                                               : static_cast<int64_t>(data_.size());
  if (whence < 0 || whence > 2) return std::unexpected("Seek: invalid whence");
  int64_t target = base + offset;
  if (target < 0) return std::unexpected("Seek: negative position");
  pos_ = static_cast<size_t>(target);
  return target;
}

std::expected<std::string, std::string> ReadAll(Reader& r) {
  std::string out;
  char buf[16384];
  while (true) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

std::expected<std::string, std::string> ReadAllBounded(Reader& r, size_t max_bytes) {
  std::string out;
  char buf[16384];
  while (true) {
    // Near the bound one byte more is asked for, which tells a body of exactly max_bytes
    // from a longer one.
    size_t left = max_bytes - out.size();
    auto n = r.Read(buf, left < sizeof buf ? left + 1 : sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    if (*n > left) {
      return std::unexpected("body is larger than " + std::to_string(max_bytes) + " bytes");
    }
    out.append(buf, *n);
  }
}

namespace {

// NameClass: what a byte is in a header name.
enum NameClass : uint8_t { kNotToken, kLowerLetter, kUpperLetter, kDash, kOtherToken };

// kNameClasses: the class of every byte; the token bytes are letters, digits and
// "!#$%&'*+-.^_`|~".
constexpr std::array<uint8_t, 256> MakeNameClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = kOtherToken;
  for (int c = 'a'; c <= 'z'; ++c) {
    t[c] = kLowerLetter;
    t[c - 'a' + 'A'] = kUpperLetter;
  }
  for (char c : std::string_view("!#$%&'*+.^_`|~")) t[static_cast<unsigned char>(c)] = kOtherToken;
  t['-'] = kDash;
  return t;
}
constexpr std::array<uint8_t, 256> kNameClasses = MakeNameClasses();

uint8_t NameClassOf(char c) { return kNameClasses[static_cast<unsigned char>(c)]; }

// kCaseSteps: what IsCanonicalHeaderKey learns from one byte of a name, by the case its place
// asks for (0: upper, first and after "-"; 1: lower) and the byte: the case the next place
// asks for (bit 0), a letter in the other case (kMiscased) and a byte that is no token byte
// (kNoToken).
constexpr uint8_t kMiscased = 2, kNoToken = 4;
constexpr std::array<uint8_t, 512> kCaseSteps = [] {
  std::array<uint8_t, 512> t{};
  for (int place = 0; place < 2; ++place) {
    for (int c = 0; c < 256; ++c) {
      const uint8_t k = kNameClasses[c];
      uint8_t step = k == kDash ? 0 : 1;
      if (k == (place == 0 ? kLowerLetter : kUpperLetter)) step |= kMiscased;
      if (k == kNotToken) step |= kNoToken;
      t[place * 256 + c] = step;
    }
  }
  return t;
}();

void AppendEscapedPathText(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  ::internal::percent::Append(out, s, ::internal::percent::kPathText);
}

std::string EscapePathText(std::string_view s) {
  return ::internal::percent::Escape(s, ::internal::percent::kPathText);
}

using ::internal::percent::DecodeEscape;

std::expected<std::string, std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (!DecodeEscape(s, i, c)) {
        return std::unexpected("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      }
      i += 2;
    }
    out += c;
  }
  return out;
}

// UnescapesTo: Unescape(s) succeeds and gives `want` (compared as it goes, with no copy).
bool UnescapesTo(std::string_view s, std::string_view want) {
  // A text without escapes stands for itself.
  if (s.find('%') == std::string_view::npos) return s == want;
  size_t w = 0;
  for (size_t i = 0; i < s.size(); ++i, ++w) {
    char c = s[i];
    if (c == '%' && !DecodeEscape(s, i, c)) return false;
    if (s[i] == '%') i += 2;
    if (w == want.size() || want[w] != c) return false;
  }
  return w == want.size();
}

// AppendEscapedPath appends the URL's escaped path: raw_path when it is a valid escaping of
// path, else path escaped.
void AppendEscapedPath(const Url& u, std::string& out) {
  if (!u.raw_path.empty() && UnescapesTo(u.raw_path, u.path)) {
    out += u.raw_path;
  } else {
    AppendEscapedPathText(out, u.path);
  }
}

using HeaderValues = decltype(Header::values);

// FindCanonical: the entry under the canonical form of `name`, or the end; the canonical form
// is made only when it differs from `name`.
template <class Values>
auto FindCanonical(Values& values, std::string_view name) {
  if (IsCanonicalHeaderKey(name)) return values.find(name);
  return values.find(CanonicalHeaderKey(name));
}

// ValuesOf: the values under the canonical form of `name`, an empty list made when the name
// has none.
std::vector<std::string>& ValuesOf(HeaderValues& values, std::string_view name) {
  if (!IsCanonicalHeaderKey(name)) return values[CanonicalHeaderKey(name)];
  auto it = values.lower_bound(name);
  if (it != values.end() && it->first == name) return it->second;
  return values
      .emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(name), std::tuple<>())
      ->second;
}

}  // namespace

namespace {

// IsCanonicalByTable: IsCanonicalHeaderKey one table step a byte.
bool IsCanonicalByTable(std::string_view name) {
  uint8_t seen = 0, place = 0;
  for (char c : name) {
    const uint8_t step = kCaseSteps[place * 256u + static_cast<unsigned char>(c)];
    seen |= step;
    place = step & 1;
  }
  return (seen & kNoToken) != 0 || (seen & kMiscased) == 0;
}

// InRange: the high bit of each byte of `w` (every byte below 0x80) that lies in [lo, hi].
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
inline uint64_t InRange(uint64_t w, uint8_t lo, uint8_t hi) {
  return (w + kOnes * (0x80 - lo)) & ~(w + kOnes * (0x7f - hi)) & kHighs;
}

}  // namespace

bool IsCanonicalHeaderKey(std::string_view name) {
  // A name with a byte that is not a token byte is given back as it came; in any other, each
  // letter must already be in the case of its place (upper first and after "-"). Eight bytes
  // of letters, digits and dashes are looked at in one word, the bytes after the last whole
  // word in the name's last eight; a name with any other byte, and one shorter than a word,
  // goes one table step a byte.
  const size_t size = name.size();
  if (size < 8) return IsCanonicalByTable(name);
  const char* p = name.data();
  uint64_t miscased = 0, after_dash = 0x80;  // the first byte's place asks for upper case
  // Step: the word `w` whose bytes under `valid` follow the bytes looked at so far.
  auto step = [&](uint64_t w, uint64_t valid) {
    if ((w & kHighs) != 0) return false;
    const uint64_t upper = InRange(w, 'A', 'Z'), lower = InRange(w, 'a', 'z');
    const uint64_t dash = InRange(w, '-', '-');
    if (((upper | lower | dash | InRange(w, '0', '9')) & valid) != valid) return false;
    const uint64_t wants_upper = (dash << 8) | after_dash;
    miscased |= (wants_upper & lower) | (~wants_upper & upper);
    after_dash = dash >> 56;
    return true;
  };
  auto load = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
  };
  const size_t words = size / 8, rest = size % 8;
  for (size_t i = 0; i < words; ++i) {
    if (!step(load(p + 8 * i), kHighs)) return IsCanonicalByTable(name);
  }
  if (rest != 0) {
    // The last eight bytes, moved down past the ones already looked at.
    const unsigned drop = 8 * static_cast<unsigned>(8 - rest);
    if (!step(load(p + size - 8) >> drop, kHighs >> drop)) return IsCanonicalByTable(name);
  }
  return miscased == 0;
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (IsCanonicalHeaderKey(name)) return std::string(name);
  // Every byte is a token byte here: each letter is put in the case of its place.
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    const uint8_t k = NameClassOf(c);
    if (upper && k == kLowerLetter) {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && k == kUpperLetter) {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = k == kDash;
  }
  return out;
}

std::string Header::Get(std::string_view name) const {
  auto it = FindCanonical(values, name);
  if (it == values.end() || it->second.empty()) return "";
  return it->second.front();
}

void Header::Set(std::string_view name, std::string value) {
  // The list's storage is kept for the new value.
  std::vector<std::string>& v = ValuesOf(values, name);
  v.clear();
  v.push_back(std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  ValuesOf(values, name).push_back(std::move(value));
}

std::vector<std::string>& Header::Values(std::string_view name) { return ValuesOf(values, name); }

void Header::Del(std::string_view name) {
  if (auto it = FindCanonical(values, name); it != values.end()) values.erase(it);
}

bool Header::Has(std::string_view name) const { return FindCanonical(values, name) != values.end(); }

namespace {

// Quoted: `s` in double quotes, with `"` and `\` escaped and control bytes written as \xHH.
std::string Quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// IsNameByte: a byte a host name may hold as it is: the unreserved bytes, the sub-delimiters
// "!$&'()*+,;=" and any byte past ASCII.
bool IsNameByte(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
         std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// NameProblem: what is wrong with the host name `name` of the host `host`, or nothing. An
// escape must be whole; with `any_escape` false (a registered name, not an IPv6 zone) it may
// stand only for "%" or for a byte past ASCII, since such a name writes ASCII as it is.
std::optional<std::string> NameProblem(std::string_view name, std::string_view host,
                                       bool any_escape) {
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name[i];
    if (c == '%') {
      char byte;
      const bool ok = DecodeEscape(name, i, byte) &&
                      (any_escape || static_cast<unsigned char>(byte) >= 0x80 || byte == '%');
      if (!ok) {
        return "invalid URL escape " + Quoted(name.substr(i, 3)) + " in host name " + Quoted(host);
      }
      i += 2;
    } else if (!IsNameByte(c)) {
      return "invalid character " + Quoted(name.substr(i, 1)) + " in host name " + Quoted(host);
    }
  }
  return std::nullopt;
}

// HostProblem: what is wrong with the host and optional port of an authority, or nothing. The
// host is a registered name or an IPv4 address, or an IPv6 address (with an optional "%25" and
// zone) in brackets; a port is ":" and decimal digits, possibly none.
std::optional<std::string> HostProblem(std::string_view hostport) {
  for (size_t i = 0; i < hostport.size(); ++i) {
    const unsigned char c = hostport[i];
    if (c < 0x21 || c == 0x7f) {
      return "invalid character " + Quoted(hostport.substr(i, 1)) + " in host name";
    }
  }
  std::string_view host = hostport, port;
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return "missing ']' in host " + Quoted(hostport);
    host = hostport.substr(0, close + 1);
    port = hostport.substr(close + 1);
    if (!port.empty() && port[0] != ':') {
      return "unexpected " + Quoted(port) + " after host " + Quoted(host);
    }
    std::string_view address = host.substr(1, host.size() - 2);
    std::string_view zone;
    if (auto z = address.find("%25"); z != std::string_view::npos) {
      zone = address.substr(z + 3);
      address = address.substr(0, z);
    }
    for (size_t i = 0; i < address.size(); ++i) {
      const unsigned char c = address[i];
      if (!(IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
            c == '.')) {
        return "invalid character " + Quoted(address.substr(i, 1)) + " in host name " +
               Quoted(host);
      }
    }
    if (auto bad = NameProblem(zone, host, true)) return bad;
  } else {
    if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
      host = hostport.substr(0, colon);
      port = hostport.substr(colon);
    }
    if (auto bad = NameProblem(host, host, false)) return bad;
  }
  if (!std::all_of(port.begin() + (port.empty() ? 0 : 1), port.end(),
                   [](char c) { return IsDigit(static_cast<unsigned char>(c)); })) {
    return "invalid port " + Quoted(port) + " after host " + Quoted(host);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Url, std::string> Url::Parse(std::string_view text) {
  Url u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment is kept as written, but its escapes must be whole.
    u.fragment = std::string(rest.substr(hash + 1));
    if (auto fragment = Unescape(u.fragment); !fragment) return std::unexpected(fragment.error());
    rest = rest.substr(0, hash);
  }
  // Scheme: letters first, then letters, digits, "+", "-", "." up to ":".
  auto colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    bool ok = true;
    for (size_t i = 0; i < colon; ++i) {
      unsigned char c = rest[i];
      if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) { ok = false; break; }
    }
    if (ok) {
      u.scheme = ::internal::asciicase::ToLower(rest.substr(0, colon));
      rest = rest.substr(colon + 1);
    }
  } else if (colon == 0) {
    return std::unexpected("missing protocol scheme");
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!u.scheme.empty() && !rest.starts_with("/")) {
    u.opaque = std::string(rest);
    return u;
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.user = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (auto bad = HostProblem(authority)) return std::unexpected(std::move(*bad));
    u.host = std::string(authority);
  }
  auto path = Unescape(rest);
  if (!path) return std::unexpected(path.error());
  u.path = *path;
  if (std::string(rest) != EscapePathText(u.path)) u.raw_path = std::string(rest);
  return u;
}

std::string Url::EscapedPath() const {
  std::string out;
  AppendEscapedPath(*this, out);
  return out;
}

std::string Url::RequestUri() const {
  std::string out;
  AppendRequestUri(out);
  return out;
}

void Url::AppendRequestUri(std::string& out) const {
  const size_t start = out.size();
  if (opaque.empty()) {
    AppendEscapedPath(*this, out);
  } else {
    out += opaque;
  }
  if (out.size() == start) out += '/';
  if (!raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !user.empty()) {
      out += "//";
      if (!user.empty()) out += user + "@";
      out += host;
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += "/";
    out += p;
  }
  if (!raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string Url::Hostname() const {
  std::string_view h = host;
  if (h.starts_with("[")) {
    auto end = h.find(']');
    return std::string(h.substr(1, end == std::string_view::npos ? h.npos : end - 1));
  }
  auto colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::string Url::Port() const {
  std::string_view h = host;
  auto bracket = h.rfind(']');
  auto colon = h.rfind(':');
  if (colon == std::string_view::npos) return "";
  if (bracket != std::string_view::npos && colon < bracket) return "";
  return std::string(h.substr(colon + 1));
}

std::string TransportError::Text() const {
  return op + " \"" + url + "\": " + message;
}

}  // namespace qev::http
