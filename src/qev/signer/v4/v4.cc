#include "qev/signer/v4/v4.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <typeinfo>

#include "private/protocol/escape_path.h"
#include "qev/body.h"
#include "qev/credentials/providers.h"
#include "qev/http/header_list.h"
#include "qev/request/http_request.h"
#include "qev/request/offset_reader.h"
#include "qev/request/request.h"
#include "qev/signer/v4/crypto.h"
#include "qev/signer/v4/rules.h"

namespace qev::signer::v4 {

const request::NamedHandler SignRequestHandler{std::string(kSignRequestHandlerName),
                                               SignSDKRequest};

namespace {

constexpr std::string_view kAuthorizationHeader = "Authorization";
constexpr std::string_view kAuthHeaderSignatureElem = "Signature=";
constexpr std::string_view kSignatureQueryKey = "X-Prv-Signature";
constexpr std::string_view kSecurityTokenKey = "X-Prv-Security-Token";
constexpr std::string_view kContentSHAKey = "X-Prv-Content-Sha256";
constexpr std::string_view kDateKey = "X-Prv-Date";
constexpr std::string_view kScopeTerminator = "qev4_request";

// Query: a parsed query, names in byte order, each with its list of values.
using Query = std::map<std::string, std::vector<std::string>, std::less<>>;

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// QueryUnescape decodes a form-encoded text ("+" is a blank); false on a malformed escape.
bool QueryUnescape(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = HexVal(s[i + 1]), lo = HexVal(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c == '+' ? ' ' : c;
    }
  }
  return true;
}

// ParseQuery reads a raw query as form-encoded pairs; empty pairs, pairs holding ";" and
// pairs with a malformed escape are dropped.
Query ParseQuery(std::string_view raw) {
  Query q;
  std::string name, value;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view raw_name = pair.substr(0, eq);
    std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!QueryUnescape(raw_name, name) || !QueryUnescape(raw_value, value)) continue;
    q[name].push_back(value);
  }
  return q;
}

constexpr bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void AppendEscaped(std::string& out, std::string_view s, bool plus_for_blank) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && plus_for_blank) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// EncodeQuery sets `out` to the name=value pairs in name order joined by "&", every byte but
// the unreserved ones percent-escaped (a blank as "%20", or as "+" with `plus_for_blank`).
void EncodeQuery(const Query& q, bool plus_for_blank, std::string& out) {
  out.clear();
  for (const auto& [name, values] : q) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      AppendEscaped(out, name, plus_for_blank);
      out += '=';
      AppendEscaped(out, v, plus_for_blank);
    }
  }
}

void SetQuery(Query& q, std::string_view name, std::string value) {
  auto it = q.find(name);
  if (it == q.end()) it = q.emplace(std::string(name), std::vector<std::string>{}).first;
  it->second.assign(1, std::move(value));
}

// kLower / kUpper: the ASCII case of every byte value (other bytes unchanged).
constexpr std::array<char, 256> MakeCaseTable(bool upper) {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    t[i] = c;
  }
  return t;
}
constexpr std::array<char, 256> kLower = MakeCaseTable(false);
constexpr std::array<char, 256> kUpper = MakeCaseTable(true);

// ToLowerCase writes the lower-case form of a header name to `out` and tells whether the name
// is in canonical header case: the first letter and every letter after "-" upper-case, the
// other letters lower-case.
bool ToLowerCase(std::string_view name, char* out) {
  bool canonical = true, upper = true;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    out[i] = kLower[c];
    canonical &= (upper ? kUpper[c] : kLower[c]) == name[i];
    upper = c == '-';
  }
  return canonical;
}

// ByteLess: the byte order of two texts, compared in place (header names are short and
// mostly differ early).
bool ByteLess(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// Append appends the pieces to `out`, making room once.
void Append(std::string& out, std::initializer_list<std::string_view> pieces) {
  size_t at = out.size(), size = at;
  for (std::string_view piece : pieces) size += piece.size();
  // The size given to the callback can exceed the one asked for (g++ 12), so it is not used.
  out.resize_and_overwrite(size, [&](char* p, size_t) {
    p += at;
    for (std::string_view piece : pieces) {
      if (piece.size() == 1) {
        *p++ = piece[0];
      } else if (!piece.empty()) {
        std::memcpy(p, piece.data(), piece.size());
        p += piece.size();
      }
    }
    return size;
  });
}

const std::vector<std::string>* HeaderValues(const http::Header& h, const std::string& canonical) {
  auto it = h.values.find(canonical);
  return it == h.values.end() ? nullptr : &it->second;
}

// SetHeader replaces the values of a header whose name is given in canonical form (the same
// as Header::Set, without canonicalising a name that already is); a single old value's
// storage is reused.
void SetHeader(http::Header& h, const std::string& canonical, std::string_view value) {
  auto& v = h.values[canonical];
  if (v.size() != 1) v.resize(1);
  v[0].assign(value);
}

// The few header names the signer reads and writes, as map keys made once.
const std::string& Key(std::string_view name) {
  static const std::string kAuthorization(kAuthorizationHeader);
  static const std::string kSecurityToken(kSecurityTokenKey);
  static const std::string kContentSHA(kContentSHAKey);
  static const std::string kDate(kDateKey);
  if (name.data() == kAuthorizationHeader.data()) return kAuthorization;
  if (name.data() == kSecurityTokenKey.data()) return kSecurityToken;
  if (name.data() == kContentSHAKey.data()) return kContentSHA;
  return kDate;
}

// kPlainPathByte: the unreserved bytes and "/", which no escaping of a path changes.
constexpr std::array<bool, 256> kPlainPathByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c == '/' || IsUnreserved(static_cast<unsigned char>(c));
  return t;
}();

// IsPlainPath: every byte is unreserved or "/", so that no escaping changes the path.
bool IsPlainPath(std::string_view p) {
  for (unsigned char c : p) {
    if (!kPlainPathByte[c]) return false;
  }
  return true;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// StripExcessSpaces strips a canonical line in place and gives its new length: blanks at its
// start and end are removed and every inner run of blanks becomes one blank (only the blank
// counts; tabs are kept).
size_t StripExcessSpaces(char* line, size_t n) {
  const void* first = std::memchr(line, ' ', n);
  if (!first) return n;
  // The bytes before the first blank stay where they are.
  size_t w = static_cast<size_t>(static_cast<const char*>(first) - line);
  for (size_t r = w; r < n; ++r) {
    char c = line[r];
    if (c == ' ' && (w == 0 || line[w - 1] == ' ')) continue;
    line[w++] = c;
  }
  if (w > 0 && line[w - 1] == ' ') --w;
  return w;
}

// TextWriter writes pieces into room made beforehand in a text.
struct TextWriter {
  char* p;
  void Put(char c) { *p++ = c; }
  void Put(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
};

// TimeTexts: the long (20150830T123600Z) and short (20150830) forms of a UTC time.
struct TimeTexts {
  char buf[16] = {};
  std::string_view long_form() const { return {buf, 16}; }
  std::string_view short_form() const { return {buf, 8}; }
};

TimeTexts FormatTime(Time t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss clock{secs - day};
  TimeTexts out;
  char* p = out.buf;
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

std::string TypeName(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t.name();
  std::free(name);
  return out;
}

// SigningKeyCache keeps the derived signing keys of this thread, a few entries keyed by the
// secret key, the date, the region and the service, so that the four-step derivation runs
// once per day and scope rather than at every signing. Derived keys stay in memory only.
class SigningKeyCache {
 public:
  const crypto::HmacKey& Get(std::string_view secret, std::string_view date,
                             std::string_view region, std::string_view service) {
    for (auto& e : entries_) {
      if (e.key && e.secret == secret && e.date == date && e.region == region &&
          e.service == service) {
        return *e.key;
      }
    }
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    e.secret.assign(secret);
    e.date.assign(date);
    e.region.assign(region);
    e.service.assign(service);
    e.key = std::make_unique<crypto::HmacKey>(Derive(secret, date, region, service));
    return *e.key;
  }

  // Derive: the HMAC-SHA-256 chain "QEV4"+secret, date, region, service, "qev4_request".
  static crypto::Digest Derive(std::string_view secret, std::string_view date,
                               std::string_view region, std::string_view service) {
    std::string first = "QEV4";
    first.append(secret);
    auto as_view = [](const crypto::Digest& d) {
      return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
    };
    crypto::Digest k = crypto::HmacSha256(first, date);
    k = crypto::HmacSha256(as_view(k), region);
    k = crypto::HmacSha256(as_view(k), service);
    return crypto::HmacSha256(as_view(k), kScopeTerminator);
  }

 private:
  struct Entry {
    std::string secret, date, region, service;
    std::unique_ptr<crypto::HmacKey> key;
  };
  std::array<Entry, 4> entries_;
  size_t next_ = 0;
};

SigningKeyCache& ThreadKeyCache() {
  thread_local SigningKeyCache cache;
  return cache;
}

// MaskQueryValues replaces the values of the named parameters in a raw query text.
std::string MaskQueryValues(std::string_view query, std::initializer_list<std::string_view> names) {
  std::string out;
  out.reserve(query.size());
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    bool masked = false;
    if (eq != std::string_view::npos) {
      for (auto n : names) {
        if (name == n) masked = true;
      }
    }
    if (masked) {
      out.append(name);
      out += '=';
      out.append(kLogMask);
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    query = query.substr(amp + 1);
  }
  return out;
}

// MaskURL masks the session token and signature parameters of a URL text.
std::string MaskURL(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  size_t hash = url.find('#', q);
  std::string out(url.substr(0, q + 1));
  std::string_view query =
      url.substr(q + 1, hash == std::string_view::npos ? url.npos : hash - q - 1);
  out += MaskQueryValues(query, {kSecurityTokenKey, kSignatureQueryKey});
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

// MaskCanonicalString masks the session token in a canonical request: the query line's
// parameter and the header line.
std::string MaskCanonicalString(std::string_view canonical) {
  std::string out;
  out.reserve(canonical.size());
  size_t line_no = 0;
  while (true) {
    size_t nl = canonical.find('\n');
    std::string_view line = canonical.substr(0, nl);
    constexpr std::string_view kTokenLine = "x-prv-security-token:";
    if (line_no == 2) {
      out += MaskQueryValues(line, {kSecurityTokenKey});
    } else if (line.starts_with(kTokenLine)) {
      out.append(kTokenLine);
      out.append(kLogMask);
    } else {
      out.append(line);
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    canonical = canonical.substr(nl + 1);
    ++line_no;
  }
  return out;
}

// SigningCtx: the working record of one signing.
struct SigningCtx {
  std::string_view ServiceName;
  std::string_view Region;
  http::Request* Request = nullptr;
  std::shared_ptr<http::ReadSeeker> Body;
  Query query;
  Time time;
  std::chrono::nanoseconds ExpireTime{0};
  // SignedHeaderVals: where the signed header values go (the caller's list).
  http::HeaderList* SignedHeaderVals = nullptr;
  bool DisableURIPathEscaping = false;
  credentials::Value credValues;
  bool isPresign = false;
  bool unsignedPayload = false;

  TimeTexts time_texts;
  std::string bodyDigest;
  std::string signedHeaders;
  std::string canonicalHeaders;
  std::string canonicalString;
  std::string credentialString;
  std::string stringToSign;
  std::string signature;

  // SignedHeader: a header considered for signing: its lower-case name (in lower_names), its
  // values and its place in the header map, which orders the values of names that differ only
  // in case.
  struct SignedHeader {
    size_t name_at, name_len;
    const std::vector<std::string>* values;
    size_t order;
  };
  std::vector<SignedHeader> signed_headers;
  std::string lower_names;
  // authorization: the values of the request's "Authorization" header, when it has one (map
  // entries stay in place while the map changes).
  std::vector<std::string>* authorization = nullptr;

  std::string_view NameOf(const SignedHeader& h) const {
    return {lower_names.data() + h.name_at, h.name_len};
  }

  // Reset readies a reused record for a new signing; its texts keep their storage.
  void Reset() {
    Request = nullptr;
    Body.reset();
    query.clear();
    SignedHeaderVals = nullptr;
    authorization = nullptr;
    credValues = credentials::Value{};
    signed_headers.clear();
    for (std::string* t : {&bodyDigest, &signedHeaders, &canonicalHeaders, &canonicalString,
                           &credentialString, &stringToSign, &signature, &lower_names}) {
      t->clear();
    }
  }

  bool isRequestSigned() {
    if (isPresign) {
      auto it = query.find(kSignatureQueryKey);
      if (it != query.end() && !it->second.empty() && !it->second.front().empty()) return true;
    }
    auto it = Request->header.values.find(Key(kAuthorizationHeader));
    authorization = it == Request->header.values.end() ? nullptr : &it->second;
    return authorization && !authorization->empty() && !authorization->front().empty();
  }

  void removePresign() {
    for (std::string_view k :
         {"X-Prv-Algorithm", "X-Prv-Signature", "X-Prv-Security-Token", "X-Prv-Date",
          "X-Prv-Expires", "X-Prv-Credential", "X-Prv-SignedHeaders"}) {
      if (auto it = query.find(k); it != query.end()) query.erase(it);
    }
  }

  void assignPrvQueryValues() {
    if (isPresign) {
      SetQuery(query, "X-Prv-Algorithm", std::string(kAuthorizationAlgorithm));
      if (credValues.SessionToken.empty()) {
        if (auto it = query.find(kSecurityTokenKey); it != query.end()) query.erase(it);
      } else {
        SetQuery(query, kSecurityTokenKey, credValues.SessionToken);
      }
      return;
    }
    if (!credValues.SessionToken.empty()) {
      SetHeader(Request->header, Key(kSecurityTokenKey), credValues.SessionToken);
    }
  }

  void buildTime() {
    time_texts = FormatTime(time);
    if (isPresign) {
      SetQuery(query, kDateKey, std::string(time_texts.long_form()));
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(ExpireTime).count();
      SetQuery(query, "X-Prv-Expires", std::to_string(secs));
    } else {
      SetHeader(Request->header, Key(kDateKey), time_texts.long_form());
    }
  }

  void buildCredentialString() {
    Append(credentialString,
           {time_texts.short_form(), "/", Region, "/", ServiceName, "/", kScopeTerminator});
    if (isPresign) {
      SetQuery(query, "X-Prv-Credential", credValues.AccessKeyID + "/" + credentialString);
    }
  }

  errors::Error buildBodyDigest() {
    if (auto* v = HeaderValues(Request->header, Key(kContentSHAKey));
        v && !v->empty() && !v->front().empty()) {
      bodyDigest = v->front();
      return {};
    }
    bool object_storage = ServiceName == "z5" || ServiceName == "z5-object-zephyl";
    bool include_header = unsignedPayload || object_storage || ServiceName == "kelvane" ||
                          ServiceName == "z5-brackwells";
    bool object_storage_presign = isPresign && object_storage;
    if (unsignedPayload || object_storage_presign) {
      bodyDigest = kUnsignedPayload;
      include_header = !object_storage_presign;
    } else if (!Body) {
      bodyDigest = kEmptyStringSHA256;
    } else {
      // An attempt's lockable reader is as rewindable as the source it reads.
      const http::Reader* probe = Body.get();
      if (typeid(*probe) == typeid(request::OffsetReader)) {
        probe = static_cast<const request::OffsetReader*>(probe)->source().get();
      }
      // Every ReadSeeker can seek except a wrapper over a reader that cannot.
      if (probe && typeid(*probe) == typeid(ReaderSeekerCloser) && !IsReaderSeekable(probe)) {
        return errors::Errorf("cannot use unseekable request body {}, for signed request with body",
                              TypeName(typeid(*probe)));
      }
      if (auto err = HashBody(*Body, bodyDigest)) return err;
    }
    if (include_header) SetHeader(Request->header, Key(kContentSHAKey), bodyDigest);
    return {};
  }

  // HashBody appends the hex SHA-256 of the body from its current position to `out`, and puts
  // the body back at that position.
  static errors::Error HashBody(http::ReadSeeker& body, std::string& out) {
    auto start = body.Seek(0, 1);
    if (!start) return errors::New(start.error());
    // The remaining length, measured by seeking (the body was found seekable).
    int64_t remaining = -1;
    if (auto end = body.Seek(0, 2); end && *end >= *start) {
      if (auto back = body.Seek(*start, 0); !back) return errors::New(back.error());
      remaining = *end - *start;
    } else if (auto back = body.Seek(*start, 0); !back) {
      return errors::New(back.error());
    }
    crypto::Sha256Stream hash;
    char buf[16384];
    while (remaining != 0) {
      size_t want = sizeof buf;
      if (remaining > 0 && static_cast<int64_t>(want) > remaining)
        want = static_cast<size_t>(remaining);
      auto n = body.Read(buf, want);
      if (!n) return errors::New("failed to read the request body: " + n.error());
      if (*n == 0) break;
      hash.Update(buf, *n);
      if (remaining > 0) remaining -= static_cast<int64_t>(*n);
    }
    auto digest = hash.Final();
    if (auto back = body.Seek(*start, 0); !back) return errors::New(back.error());
    crypto::AppendHex(out, digest);
    return {};
  }

  void buildCanonicalHeaders(bool hoist) {
    const auto& headers = Request->header.values;
    const rule& signable = ignoredHeaders();
    const rule& hoistable = allowedQueryHoisting();

    // The headers considered for signing with their lower-case names, judged by their
    // canonical names; in the presigned form the hoisted ones move into the query instead.
    // "host" is not among them: its line comes from the request's host.
    size_t name_bytes = 0;
    for (const auto& header : headers) name_bytes += header.first.size();
    bool in_order = true;
    lower_names.resize_and_overwrite(name_bytes, [&](char* names, size_t) {
      size_t used = 0;
      std::string_view last;
      std::string canonical_buf;
      for (const auto& [raw_name, values] : headers) {
        std::string_view name = raw_name;
        if (!ToLowerCase(name, names + used)) {
          canonical_buf = http::CanonicalHeaderKey(name);
          name = canonical_buf;
        }
        if (hoist && hoistable.IsValid(name)) {
          auto it = query.find(name);
          if (it == query.end())
            it = query.emplace(std::string(name), std::vector<std::string>{}).first;
          it->second = values;
          continue;
        }
        std::string_view lower(names + used, name.size());
        if (lower == "host" || !signable.IsValid(name)) continue;
        // Lower-casing mostly keeps the map's order; it is checked here.
        if (!signed_headers.empty() && !ByteLess(last, lower)) in_order = false;
        signed_headers.push_back(SignedHeader{used, name.size(), &values, signed_headers.size()});
        last = lower;
        used += name.size();
      }
      return used;
    });
    if (!in_order) {
      // Names in byte order; names that differ only in case merge, their values in map order.
      std::sort(signed_headers.begin(), signed_headers.end(),
                [this](const SignedHeader& a, const SignedHeader& b) {
                  std::string_view x = NameOf(a), y = NameOf(b);
                  return x == y ? a.order < b.order : ByteLess(x, y);
                });
    }

    // Name by name, "host" in its place: the signed-header list, the signed header values (as
    // the headers carry them) and one canonical line: "name:" and the values, each trimmed,
    // joined by ",", the line then stripped of excess blanks. The texts get room for the
    // longest result first.
    const std::string& host = Request->host.empty() ? Request->url.host : Request->host;
    size_t entries = 0, value_bytes = 0;
    for (const SignedHeader& h : signed_headers) {
      entries += h.values->size();
      for (const auto& v : *h.values) value_bytes += v.size();
    }
    SignedHeaderVals->Clear();
    SignedHeaderVals->Reserve(entries, lower_names.size() + value_bytes);
    size_t names = signed_headers.size() + 1;
    signedHeaders.resize(lower_names.size() + 4 + names);
    canonicalHeaders.resize(lower_names.size() + 5 + host.size() + value_bytes + entries +
                            2 * names);
    TextWriter list{signedHeaders.data()}, lines{canonicalHeaders.data()};
    auto start_line = [&](std::string_view name) {
      if (list.p != signedHeaders.data()) {
        list.Put(';');
        lines.Put('\n');
      }
      list.Put(name);
      char* line = lines.p;
      lines.Put(name);
      lines.Put(':');
      return line;
    };
    auto end_line = [&](char* line) {
      lines.p = line + StripExcessSpaces(line, static_cast<size_t>(lines.p - line));
    };
    bool host_done = false;
    auto host_line = [&] {
      char* line = start_line("host");
      lines.Put(host);
      end_line(line);
      host_done = true;
    };
    for (size_t i = 0; i < signed_headers.size();) {
      std::string_view name = NameOf(signed_headers[i]);
      if (!host_done && ByteLess("host", name)) host_line();
      char* line = start_line(name);
      bool first = true;
      for (; i < signed_headers.size() && NameOf(signed_headers[i]) == name; ++i) {
        for (const auto& v : *signed_headers[i].values) {
          SignedHeaderVals->Add(name, v);
          if (!first) lines.Put(',');
          lines.Put(TrimSpace(v));
          first = false;
        }
      }
      end_line(line);
    }
    if (!host_done) host_line();
    signedHeaders.resize(static_cast<size_t>(list.p - signedHeaders.data()));
    canonicalHeaders.resize(static_cast<size_t>(lines.p - canonicalHeaders.data()));
    if (isPresign) SetQuery(query, "X-Prv-SignedHeaders", signedHeaders);
  }

  // getURIPath: the canonical path; `store` holds it when it is not the URL's own path text.
  std::string_view getURIPath(std::string& store) const {
    const http::Url& u = Request->url;
    if (!u.opaque.empty()) {
      // "//host/path": the part after the host.
      std::string_view o = u.opaque;
      size_t first = o.find('/');
      size_t second = first == o.npos ? o.npos : o.find('/', first + 1);
      size_t third = second == o.npos ? o.npos : o.find('/', second + 1);
      store = third == o.npos ? "/" : "/" + std::string(o.substr(third + 1));
    } else if ((u.raw_path.empty() || u.raw_path == u.path) && IsPlainPath(u.path)) {
      // Neither the sending form nor the second escaping changes such a path.
      return u.path.empty() ? std::string_view("/") : std::string_view(u.path);
    } else {
      store = u.EscapedPath();
    }
    if (store.empty()) store = "/";
    if (!DisableURIPathEscaping) store = protocol::EscapePath(store, false);
    return store;
  }

  void buildCanonicalString(const std::string& canonical_query) {
    std::string path_store;
    std::string_view path = getURIPath(path_store);
    Append(canonicalString, {Request->method, "\n", path, "\n", canonical_query, "\n",
                             canonicalHeaders, "\n\n", signedHeaders, "\n", bodyDigest});
  }

  void buildStringToSign() {
    Append(stringToSign,
           {kAuthorizationAlgorithm, "\n", time_texts.long_form(), "\n", credentialString, "\n"});
    crypto::AppendHex(stringToSign, crypto::Sha256(canonicalString));
  }

  void buildSignature() {
    const crypto::HmacKey& key = ThreadKeyCache().Get(credValues.SecretAccessKey,
                                                      time_texts.short_form(), Region, ServiceName);
    crypto::AppendHex(signature, key.Sign(stringToSign));
  }

  errors::Error build(bool disable_header_hoisting) {
    assignPrvQueryValues();
    buildTime();
    buildCredentialString();
    if (auto err = buildBodyDigest()) return err;

    buildCanonicalHeaders(isPresign && !disable_header_hoisting);
    EncodeQuery(query, false, Request->url.raw_query);
    buildCanonicalString(Request->url.raw_query);
    buildStringToSign();
    buildSignature();

    if (isPresign) {
      Append(Request->url.raw_query, {"&", kSignatureQueryKey, "=", signature});
    } else {
      // Written in place, so that a re-signing reuses the old header's storage.
      auto& values =
          authorization ? *authorization : Request->header.values[Key(kAuthorizationHeader)];
      if (values.size() != 1) values.resize(1);
      std::string& auth = values[0];
      auth.clear();
      Append(auth, {kAuthorizationAlgorithm, " Credential=", credValues.AccessKeyID, "/",
                    credentialString, ", SignedHeaders=", signedHeaders, ", ",
                    kAuthHeaderSignatureElem, signature});
    }
    return {};
  }
};

}  // namespace

Signer NewSigner(credentials::CredentialsPtr creds, const std::vector<Option>& opts) {
  Signer s;
  s.Credentials = std::move(creds);
  for (const auto& o : opts) o(s);
  return s;
}

void WithUnsignedPayload(Signer& s) { s.UnsignedPayload = true; }

namespace {

// SignInto: signWithBody, with the signed header values written into `out` (whose storage is
// reused when it has some).
errors::Error SignInto(const Signer& s, http::Request& r, std::shared_ptr<http::ReadSeeker> body,
                       std::string_view service, std::string_view region,
                       std::chrono::nanoseconds exp_time, bool is_presign, Time sign_time,
                       http::HeaderList& out) {
  // The working record of this thread is reused, so that its texts need no new storage at
  // every signing; a signing nested in another on the same thread gets a fresh one.
  thread_local SigningCtx reused;
  thread_local bool reused_busy = false;
  std::optional<SigningCtx> fresh;
  SigningCtx* ctxp;
  if (!reused_busy) {
    reused_busy = true;
    ctxp = &reused;
  } else {
    ctxp = &fresh.emplace();
  }
  struct Release {
    SigningCtx* ctx;
    bool owned;
    ~Release() {
      // The secret does not stay behind in the reused record.
      ctx->Reset();
      if (owned) reused_busy = false;
    }
  } release{ctxp, ctxp == &reused};
  SigningCtx& ctx = *ctxp;
  ctx.ServiceName = service;
  ctx.Region = region;
  ctx.Request = &r;
  ctx.Body = std::move(body);
  ctx.SignedHeaderVals = &out;
  out.Clear();
  ctx.query = ParseQuery(r.url.raw_query);
  for (auto& [name, values] : ctx.query) std::sort(values.begin(), values.end());
  ctx.time = sign_time;
  ctx.ExpireTime = exp_time;
  ctx.DisableURIPathEscaping = s.DisableURIPathEscaping;
  ctx.isPresign = is_presign;
  ctx.unsignedPayload = s.UnsignedPayload;

  if (ctx.isRequestSigned()) {
    ctx.time = s.currentTimeFn ? s.currentTimeFn() : std::chrono::system_clock::now();
    if (ctx.isPresign) {
      ctx.removePresign();
      EncodeQuery(ctx.query, true, r.url.raw_query);
    }
  }

  if (!s.Credentials) return errors::New("signer: no credentials configured");
  static const ContextPtr background = Context::Background();
  credentials::ValueResult creds =
      s.Credentials->GetWithContext(r.context ? r.context : background);
  if (creds.err) return std::move(creds.err);
  ctx.credValues = std::move(creds.value);

  // Only a host with a port can change here.
  if ((r.host.empty() ? r.url.host : r.host).find(':') != std::string::npos) {
    request::SanitizeHostForHeader(r);
  }

  if (auto err = ctx.build(s.DisableHeaderHoisting)) return err;

  if (!ctx.isPresign && !s.DisableRequestBodyOverwrite) {
    r.body = ctx.Body;
  }

  if (s.Debug.Matches(LogDebugWithSigning) && s.Logger) {
    std::string signed_url;
    if (ctx.isPresign) {
      signed_url =
          "\n---[ SIGNED URL ]------------------------------------\n" + MaskURL(r.url.String());
    }
    s.Logger->Log({fmt::format(
        "DEBUG: Request Signature:\n---[ CANONICAL STRING  ]-----------------------------\n{}\n"
        "---[ STRING TO SIGN ]--------------------------------\n{}{}\n"
        "-----------------------------------------------------",
        MaskCanonicalString(ctx.canonicalString), ctx.stringToSign, signed_url)});
  }
  return {};
}

}  // namespace

errors::Result<http::HeaderList> Signer::Sign(http::Request& r,
                                              std::shared_ptr<http::ReadSeeker> body,
                                              std::string_view service, std::string_view region,
                                              Time sign_time) const {
  return signWithBody(r, std::move(body), service, region, std::chrono::nanoseconds(0), false,
                      sign_time);
}

errors::Result<http::HeaderList> Signer::signWithBody(http::Request& r,
                                                      std::shared_ptr<http::ReadSeeker> body,
                                                      std::string_view service,
                                                      std::string_view region,
                                                      std::chrono::nanoseconds exp_time,
                                                      bool is_presign, Time sign_time) const {
  http::HeaderList signed_headers;
  if (auto err = SignInto(*this, r, std::move(body), service, region, exp_time, is_presign,
                          sign_time, signed_headers)) {
    return errors::Unexpected(std::move(err));
  }
  return signed_headers;
}

void SignSDKRequest(request::Request& req) {
  SignSDKRequestWithCurrentTime(req, [] { return std::chrono::system_clock::now(); });
}

void SignSDKRequestWithCurrentTime(request::Request& req, const Clock& clock,
                                   const std::vector<Option>& opts) {
  if (req.Config.Credentials == credentials::AnonymousCredentials()) return;

  std::string_view region = req.ClientInfo.SigningRegion;
  if (region.empty() && req.Config.Region) region = *req.Config.Region;
  std::string_view name = req.ClientInfo.SigningName;
  if (name.empty()) name = req.ClientInfo.ServiceName;

  // The request's own settings first, then the given options in order.
  Signer v4 = NewSigner(req.Config.Credentials);
  v4.Debug = Value(req.Config.LogLevel);
  v4.Logger = req.Config.Logger;
  v4.DisableHeaderHoisting = req.NotHoist;
  v4.currentTimeFn = clock;
  if (name == "z5") v4.DisableURIPathEscaping = true;
  v4.DisableRequestBodyOverwrite = true;
  for (const auto& o : opts) o(v4);

  Time signing_time = clock();
  // Signed into the request's own list, so that signing again reuses its storage.
  if (auto err = SignInto(v4, *req.HTTPRequest, req.GetBody(), name, region, req.ExpireTime,
                          req.ExpireTime.count() > 0, signing_time, req.SignedHeaderVals)) {
    req.Error = std::move(err);
    req.SignedHeaderVals.Clear();
    return;
  }
  req.LastSignedAt = signing_time;
}

request::NamedHandler BuildNamedHandler(std::string name, std::vector<Option> opts) {
  return request::NamedHandler{std::move(name), [opts = std::move(opts)](request::Request& r) {
                                 SignSDKRequestWithCurrentTime(
                                     r, [] { return std::chrono::system_clock::now(); }, opts);
                               }};
}

}  // namespace qev::signer::v4
