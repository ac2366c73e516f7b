#include "qev/signer/v4/v4.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <typeinfo>

#include "private/protocol/escape_path.h"
#include "qev/body.h"
#include "qev/credentials/providers.h"
#include "qev/request/http_request.h"
#include "qev/request/offset_reader.h"
#include "qev/request/request.h"
#include "qev/signer/v4/crypto.h"
#include "qev/signer/v4/rules.h"

namespace qev::signer::v4 {

const request::NamedHandler SignRequestHandler{std::string(kSignRequestHandlerName),
                                               SignSDKRequest};

namespace {

using namespace std::string_view_literals;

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

bool IsUnreserved(unsigned char c) {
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

// EncodeQuery: name=value pairs in name order joined by "&", every byte but the unreserved
// ones percent-escaped (a blank as "%20", or as "+" with `plus_for_blank`).
std::string EncodeQuery(const Query& q, bool plus_for_blank) {
  std::string out;
  for (const auto& [name, values] : q) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      AppendEscaped(out, name, plus_for_blank);
      out += '=';
      AppendEscaped(out, v, plus_for_blank);
    }
  }
  return out;
}

void SetQuery(Query& q, std::string_view name, std::string value) {
  auto it = q.find(name);
  if (it == q.end()) it = q.emplace(std::string(name), std::vector<std::string>{}).first;
  it->second.assign(1, std::move(value));
}

bool IsCanonicalHeaderName(std::string_view name) {
  bool upper = true;
  for (char c : name) {
    bool is_lower = c >= 'a' && c <= 'z', is_upper = c >= 'A' && c <= 'Z';
    if (upper ? is_lower : is_upper) return false;
    upper = c == '-';
  }
  return true;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

// IsPlainPath: every byte is unreserved or "/", so that no escaping changes the path.
bool IsPlainPath(std::string_view p) {
  for (unsigned char c : p) {
    if (!(c == '/' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '-' || c == '.' || c == '_' || c == '~')) {
      return false;
    }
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

// LineWriter appends one canonical header line to a text: blanks at the line's start and end
// are dropped and every inner run of blanks becomes one blank (only the blank counts).
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out), start_(out.size()) {}
  void Append(std::string_view s) {
    while (!s.empty()) {
      size_t blank = s.find(' ');
      if (blank != 0) {
        std::string_view run = s.substr(0, blank);
        out_.append(run);
        prev_blank_ = false;
        if (blank == std::string_view::npos) return;
        s.remove_prefix(blank);
      }
      // s starts with a blank: keep one unless the line is empty or already ends in one.
      if (!prev_blank_ && out_.size() != start_) {
        out_ += ' ';
        prev_blank_ = true;
      }
      s.remove_prefix(1);
    }
  }
  void Finish() {
    if (out_.size() > start_ && out_.back() == ' ') out_.pop_back();
  }

 private:
  std::string& out_;
  size_t start_;
  bool prev_blank_ = false;
};

// TimeTexts: the long (20150830T123600Z) and short (20150830) forms of a UTC time.
struct TimeTexts {
  char buf[16] = {};
  std::string_view long_form() const { return {buf, 16}; }
  std::string_view short_form() const { return {buf, 8}; }
};

TimeTexts FormatTime(Time t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  TimeTexts out;
  char* p = out.buf;
  auto put = [&p](int v, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += digits;
  };
  put(tm.tm_year + 1900, 4);
  put(tm.tm_mon + 1, 2);
  put(tm.tm_mday, 2);
  *p++ = 'T';
  put(tm.tm_hour, 2);
  put(tm.tm_min, 2);
  put(tm.tm_sec, 2);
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
  http::Header SignedHeaderVals;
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

  // Reset readies a reused record for a new signing; its texts keep their storage.
  void Reset() {
    Request = nullptr;
    Body.reset();
    query.clear();
    SignedHeaderVals = http::Header{};
    credValues = credentials::Value{};
    for (std::string* t : {&bodyDigest, &signedHeaders, &canonicalHeaders, &canonicalString,
                           &credentialString, &stringToSign, &signature}) {
      t->clear();
    }
  }

  bool isRequestSigned() const {
    if (isPresign) {
      auto it = query.find(kSignatureQueryKey);
      if (it != query.end() && !it->second.empty() && !it->second.front().empty()) return true;
    }
    auto* auth = HeaderValues(Request->header, Key(kAuthorizationHeader));
    return auth && !auth->empty() && !auth->front().empty();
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
    credentialString.reserve(time_texts.short_form().size() + Region.size() + ServiceName.size() +
                             kScopeTerminator.size() + 3);
    credentialString.append(time_texts.short_form()).append(1, '/').append(Region).append(1, '/');
    credentialString.append(ServiceName).append(1, '/').append(kScopeTerminator);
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
    // Headers considered for signing, judged by their canonical names; in the presigned form
    // the hoisted ones move into the query instead. The list points at the recorded map keys
    // and values, which stay put while the map grows; a typical request fits on the stack.
    struct Signed {
      std::string_view name;
      const std::vector<std::string>* values;
    };
    std::array<Signed, 24> small;
    std::vector<Signed> large;
    size_t count = 0;
    auto add = [&](Signed e) {
      if (count < small.size()) {
        small[count] = e;
      } else {
        if (large.empty()) large.assign(small.begin(), small.end());
        large.push_back(e);
      }
      ++count;
    };
    add(Signed{"host", nullptr});

    std::string canonical_buf;
    for (const auto& [raw_name, values] : Request->header.values) {
      std::string_view name = raw_name;
      if (!IsCanonicalHeaderName(name)) {
        canonical_buf = http::CanonicalHeaderKey(name);
        name = canonical_buf;
      }
      if (hoist && allowedQueryHoisting().IsValid(name)) {
        auto it = query.find(name);
        if (it == query.end())
          it = query.emplace(std::string(name), std::vector<std::string>{}).first;
        it->second = values;
        continue;
      }
      if (!ignoredHeaders().IsValid(name)) continue;
      std::string lower(name);
      for (char& c : lower) c = AsciiLower(c);
      // The host line comes from the request's host, never from the header map.
      if (lower.size() == 4 && lower.compare("host") == 0) continue;
      auto [it, inserted] = SignedHeaderVals.values.try_emplace(std::move(lower), values);
      if (inserted) {
        add(Signed{it->first, &it->second});
      } else {
        it->second.insert(it->second.end(), values.begin(), values.end());
      }
    }
    Signed* names = count <= small.size() ? small.data() : large.data();
    std::sort(names, names + count,
              [](const Signed& a, const Signed& b) { return a.name < b.name; });

    size_t size = 0;
    for (size_t i = 0; i < count; ++i) size += names[i].name.size() + 1;
    signedHeaders.reserve(size);
    for (size_t i = 0; i < count; ++i) {
      if (i) signedHeaders += ';';
      signedHeaders.append(names[i].name);
    }
    if (isPresign) SetQuery(query, "X-Prv-SignedHeaders", signedHeaders);

    // One line per name: "name:" and the values, each trimmed, joined by ","; then, over the
    // whole line, blanks at its ends dropped and inner runs of blanks made one blank.
    const std::string& host = Request->host.empty() ? Request->url.host : Request->host;
    canonicalHeaders.reserve(size + host.size() + 256);
    for (size_t i = 0; i < count; ++i) {
      if (i) canonicalHeaders += '\n';
      LineWriter line(canonicalHeaders);
      line.Append(names[i].name);
      line.Append(":");
      if (!names[i].values) {
        line.Append(host);
      } else {
        const auto& values = *names[i].values;
        for (size_t j = 0; j < values.size(); ++j) {
          if (j) line.Append(",");
          line.Append(TrimSpace(values[j]));
        }
      }
      line.Finish();
    }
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
    const std::string& method = Request->method;
    canonicalString.reserve(method.size() + path.size() + canonical_query.size() +
                            canonicalHeaders.size() + signedHeaders.size() + bodyDigest.size() + 6);
    canonicalString.append(method).append(1, '\n');
    canonicalString.append(path).append(1, '\n');
    canonicalString.append(canonical_query).append(1, '\n');
    canonicalString.append(canonicalHeaders).append("\n\n"sv);
    canonicalString.append(signedHeaders).append(1, '\n');
    canonicalString.append(bodyDigest);
  }

  void buildStringToSign() {
    stringToSign.reserve(kAuthorizationAlgorithm.size() + time_texts.long_form().size() +
                         credentialString.size() + 64 + 3);
    stringToSign.append(kAuthorizationAlgorithm).append(1, '\n');
    stringToSign.append(time_texts.long_form()).append(1, '\n');
    stringToSign.append(credentialString).append(1, '\n');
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
    Request->url.raw_query = EncodeQuery(query, false);
    buildCanonicalString(Request->url.raw_query);
    buildStringToSign();
    buildSignature();

    if (isPresign) {
      Request->url.raw_query.append(1, '&')
          .append(kSignatureQueryKey)
          .append(1, '=')
          .append(signature);
    } else {
      // Written in place, so that a re-signing reuses the old header's storage.
      auto& values = Request->header.values[Key(kAuthorizationHeader)];
      if (values.size() != 1) values.resize(1);
      std::string& auth = values[0];
      auth.clear();
      auth.reserve(kAuthorizationAlgorithm.size() + credValues.AccessKeyID.size() +
                   credentialString.size() + signedHeaders.size() + signature.size() + 48);
      auth.append(kAuthorizationAlgorithm).append(" Credential="sv).append(credValues.AccessKeyID);
      auth.append(1, '/').append(credentialString);
      auth.append(", SignedHeaders="sv).append(signedHeaders);
      auth.append(", "sv).append(kAuthHeaderSignatureElem).append(signature);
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

errors::Result<http::Header> Signer::Sign(http::Request& r, std::shared_ptr<http::ReadSeeker> body,
                                          std::string_view service, std::string_view region,
                                          Time sign_time) const {
  return signWithBody(r, std::move(body), service, region, std::chrono::nanoseconds(0), false,
                      sign_time);
}

errors::Result<http::Header> Signer::signWithBody(http::Request& r,
                                                  std::shared_ptr<http::ReadSeeker> body,
                                                  std::string_view service, std::string_view region,
                                                  std::chrono::nanoseconds exp_time,
                                                  bool is_presign, Time sign_time) const {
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
  ctx.query = ParseQuery(r.url.raw_query);
  for (auto& [name, values] : ctx.query) std::sort(values.begin(), values.end());
  ctx.time = sign_time;
  ctx.ExpireTime = exp_time;
  ctx.DisableURIPathEscaping = DisableURIPathEscaping;
  ctx.isPresign = is_presign;
  ctx.unsignedPayload = UnsignedPayload;

  if (ctx.isRequestSigned()) {
    ctx.time = currentTimeFn ? currentTimeFn() : std::chrono::system_clock::now();
    if (ctx.isPresign) {
      ctx.removePresign();
      r.url.raw_query = EncodeQuery(ctx.query, true);
    }
  }

  if (!Credentials) return errors::Unexpected(errors::New("signer: no credentials configured"));
  credentials::ValueResult creds =
      Credentials->GetWithContext(r.context ? r.context : Context::Background());
  if (creds.err) return errors::Unexpected(std::move(creds.err));
  ctx.credValues = std::move(creds.value);

  // Only a host with a port can change here.
  if ((r.host.empty() ? r.url.host : r.host).find(':') != std::string::npos) {
    request::SanitizeHostForHeader(r);
  }

  if (auto err = ctx.build(DisableHeaderHoisting)) return errors::Unexpected(std::move(err));

  if (!ctx.isPresign && !DisableRequestBodyOverwrite) {
    r.body = ctx.Body;
  }

  if (Debug.Matches(LogDebugWithSigning) && Logger) {
    std::string signed_url;
    if (ctx.isPresign) {
      signed_url =
          "\n---[ SIGNED URL ]------------------------------------\n" + MaskURL(r.url.String());
    }
    Logger->Log({fmt::format(
        "DEBUG: Request Signature:\n---[ CANONICAL STRING  ]-----------------------------\n{}\n"
        "---[ STRING TO SIGN ]--------------------------------\n{}{}\n"
        "-----------------------------------------------------",
        MaskCanonicalString(ctx.canonicalString), ctx.stringToSign, signed_url)});
  }
  return std::move(ctx.SignedHeaderVals);
}

void SignSDKRequest(request::Request& req) {
  SignSDKRequestWithCurrentTime(req, [] { return std::chrono::system_clock::now(); });
}

void SignSDKRequestWithCurrentTime(request::Request& req, const Clock& clock,
                                   const std::vector<Option>& opts) {
  if (req.Config.Credentials == credentials::AnonymousCredentials()) return;

  std::string region = req.ClientInfo.SigningRegion;
  if (region.empty()) region = StringValue(req.Config.Region);
  std::string name = req.ClientInfo.SigningName;
  if (name.empty()) name = req.ClientInfo.ServiceName;

  Signer v4 = NewSigner(req.Config.Credentials, {[&](Signer& s) {
                          s.Debug = Value(req.Config.LogLevel);
                          s.Logger = req.Config.Logger;
                          s.DisableHeaderHoisting = req.NotHoist;
                          s.currentTimeFn = clock;
                          if (name == "z5") s.DisableURIPathEscaping = true;
                          s.DisableRequestBodyOverwrite = true;
                        }});
  for (const auto& o : opts) o(v4);

  Time signing_time = clock();
  auto signed_headers = v4.signWithBody(*req.HTTPRequest, req.GetBody(), name, region,
                                        req.ExpireTime, req.ExpireTime.count() > 0, signing_time);
  if (!signed_headers) {
    req.Error = std::move(signed_headers.error());
    req.SignedHeaderVals = http::Header{};
    return;
  }
  req.SignedHeaderVals = std::move(*signed_headers);
  req.LastSignedAt = signing_time;
}

request::NamedHandler BuildNamedHandler(std::string name, std::vector<Option> opts) {
  return request::NamedHandler{std::move(name), [opts = std::move(opts)](request::Request& r) {
                                 SignSDKRequestWithCurrentTime(
                                     r, [] { return std::chrono::system_clock::now(); }, opts);
                               }};
}

}  // namespace qev::signer::v4
