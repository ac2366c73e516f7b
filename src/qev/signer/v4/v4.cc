#include "qev/signer/v4/v4.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <typeinfo>

#include "internal/blanks/blanks.h"
#include "internal/percent/percent.h"
#include "qev/body.h"
#include "qev/credentials/providers.h"
#include "qev/http/header_list.h"
#include "qev/request/http_request.h"
#include "qev/request/offset_reader.h"
#include "qev/request/request.h"
#include "qev/signer/v4/crypto.h"
#include "qev/signer/v4/key_cache.h"
#include "qev/signer/v4/mask.h"
#include "qev/signer/v4/rules.h"
#include "qev/signer/v4/text.h"

namespace qev::signer::v4 {

using namespace std::string_view_literals;

const request::NamedHandler SignRequestHandler{std::string(kSignRequestHandlerName),
                                               SignSDKRequest};

namespace {

constexpr std::string_view kAuthorizationHeader = "Authorization";
constexpr std::string_view kAuthHeaderSignatureElem = "Signature=";
constexpr std::string_view kContentSHAKey = "X-Prv-Content-Sha256";
constexpr std::string_view kDateKey = "X-Prv-Date";

// Query: a parsed query, names in byte order, each with its list of values.
using Query = std::map<std::string, std::vector<std::string>, std::less<>>;

// EncodeQuery sets `out` to the query's pairs in name order, escaped by `rule`.
void EncodeQuery(const Query& q, ::internal::percent::Rule rule, std::string& out) {
  out.clear();
  ::internal::percent::AppendQuery(out, q, rule);
}

void SetQuery(Query& q, std::string_view name, std::string value) {
  auto it = q.find(name);
  if (it == q.end()) it = q.emplace(std::string(name), std::vector<std::string>{}).first;
  it->second.assign(1, std::move(value));
}

// SetValue gives a header the single value `value`; a single old value's storage is reused.
void SetValue(std::vector<std::string>& v, std::string_view value) {
  if (v.size() != 1) v.resize(1);
  if (v[0].size() == value.size()) {
    // A value of the same length (a new date, a new digest) is written over the old one.
    text::PutBytes(v[0].data(), value);
  } else {
    v[0].assign(value);
  }
}

// Written: the headers the signer writes.
enum class Written : uint8_t { kAuthorization, kSecurityToken, kContentSHA, kDate };

// HeaderKey: the map key of a header the signer writes, made once.
const std::string& HeaderKey(Written header) {
  static const std::string kKeys[] = {std::string(kAuthorizationHeader),
                                      std::string(kSecurityTokenKey), std::string(kContentSHAKey),
                                      std::string(kDateKey)};
  return kKeys[static_cast<size_t>(header)];
}

// IsPlainPath: every byte is unreserved or "/", so that no escaping changes the path.
bool IsPlainPath(std::string_view p) {
  return !::internal::percent::NeedsEscape(p, ::internal::percent::kPath);
}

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

SigningKeyCache& ThreadKeyCache() {
  thread_local SigningKeyCache cache;
  return cache;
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
  // credValues: the credentials, shared with the cache that holds them (never changed).
  std::shared_ptr<const credentials::Value> credValues;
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

  // SignedHeader: a header considered for signing: its lower-case name (held by name_memo),
  // its values, its place in the header map, which orders the values of names that differ
  // only in case, and whether the name holds a blank.
  struct SignedHeader {
    std::string_view name;
    const std::vector<std::string>* values;
    size_t order;
    bool blank_in_name;
  };
  std::vector<SignedHeader> signed_headers;

  // Role: which of the headers the signer itself reads or writes a name is, if any.
  enum class Role : uint8_t { kOther, kAuthorization, kDate, kContentSHA, kSecurityToken };
  // HeaderName: what a signing needs to know of a header name: its lower-case form, its
  // canonical form (empty when the name already is canonical), whether the presigned form
  // hoists it into the query, whether it stays out of the signature, and its role.
  struct HeaderName {
    std::string raw, lower, canonical;
    bool judged = false, hoistable = false, unsigned_header = false, blank = false;
    Role role = Role::kOther;
  };
  // name_memo: the names of the last header map signed on this thread, by position in the
  // map. A request is signed again and again with the same header names (every attempt, every
  // request of one kind), so the names are mostly judged once; a name that differs from the
  // one remembered at its place is judged afresh.
  std::vector<HeaderName> name_memo;
  // plain_path: the last path that no escaping changes.
  std::string plain_path = "/";
  // formatted_at / formatted: the last time written out, in whole seconds since the epoch.
  int64_t formatted_at = std::numeric_limits<int64_t>::min();
  TimeTexts formatted;
  // authorization: the values of the request's "Authorization" header, when it has one (map
  // entries stay in place while the map changes).
  std::vector<std::string>* authorization = nullptr;
  // date_values / sha_values / token_values: the values of the request's "X-Prv-Date",
  // "X-Prv-Content-Sha256" and "X-Prv-Security-Token" headers, when it has them.
  std::vector<std::string>* date_values = nullptr;
  std::vector<std::string>* sha_values = nullptr;
  std::vector<std::string>* token_values = nullptr;
  // names_checked: name_memo matches the request's header map name by name, as found by
  // scanHeaders (`walked` holds the map's entries in order); a header added since then clears
  // it.
  bool names_checked = false;
  std::vector<std::pair<const std::string*, std::vector<std::string>*>> walked;

  static std::string_view NameOf(const SignedHeader& h) { return h.name; }

  const credentials::Value& creds() const { return *credValues; }

  // Reset readies a reused record for a new signing; its texts keep their storage.
  void Reset() {
    Request = nullptr;
    Body.reset();
    query.clear();
    SignedHeaderVals = nullptr;
    authorization = date_values = sha_values = token_values = nullptr;
    names_checked = false;
    walked.clear();
    credValues.reset();
    signed_headers.clear();
    for (std::string* t : {&bodyDigest, &signedHeaders, &canonicalHeaders, &canonicalString,
                           &credentialString, &stringToSign, &signature}) {
      t->clear();
    }
  }

  bool isRequestSigned() {
    scanHeaders();
    if (isPresign) {
      auto it = query.find(kSignatureQueryKey);
      if (it != query.end() && !it->second.empty() && !it->second.front().empty()) return true;
    }
    return authorization && !authorization->empty() && !authorization->front().empty();
  }

  // scanHeaders walks the request's header map once: every name is checked against the memo
  // (and judged when it differs), and the headers the signer reads and writes are found.
  void scanHeaders() {
    auto& headers = Request->header.values;
    if (name_memo.size() < headers.size()) name_memo.resize(headers.size());
    HeaderName* next_memo = name_memo.data();
    walked.clear();
    for (auto& [raw_name, values] : headers) {
      HeaderName& memo = *next_memo++;
      if (!memo.judged || !text::SameText(memo.raw, raw_name)) JudgeName(raw_name, memo);
      walked.emplace_back(&raw_name, &values);
      switch (memo.role) {
        case Role::kAuthorization: authorization = &values; break;
        case Role::kDate: date_values = &values; break;
        case Role::kContentSHA: sha_values = &values; break;
        case Role::kSecurityToken: token_values = &values; break;
        case Role::kOther: break;
      }
    }
    names_checked = true;
  }

  // setHeader sets a header the signer writes, through its found values or by adding it.
  void setHeader(std::vector<std::string>*& found, Written key, std::string_view value) {
    if (!found) {
      found = &Request->header.values[HeaderKey(key)];
      names_checked = false;  // the map has a new name
    }
    SetValue(*found, value);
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
      presignPrvQueryValues();
      return;
    }
    if (!creds().SessionToken.empty()) {
      setHeader(token_values, Written::kSecurityToken, creds().SessionToken);
    }
  }

  [[gnu::noinline]] void presignPrvQueryValues() {
    SetQuery(query, "X-Prv-Algorithm", std::string(kAuthorizationAlgorithm));
    if (creds().SessionToken.empty()) {
      if (auto it = query.find(kSecurityTokenKey); it != query.end()) query.erase(it);
    } else {
      SetQuery(query, kSecurityTokenKey, creds().SessionToken);
    }
  }

  void buildTime() {
    int64_t secs = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    if (secs != formatted_at) {
      formatted = FormatTime(time);
      formatted_at = secs;
    }
    time_texts = formatted;
    if (isPresign) {
      presignTime();
    } else {
      setHeader(date_values, Written::kDate, time_texts.long_form());
    }
  }

  [[gnu::noinline]] void presignTime() {
    SetQuery(query, kDateKey, std::string(time_texts.long_form()));
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(ExpireTime).count();
    SetQuery(query, "X-Prv-Expires", std::to_string(secs));
  }

  void buildCredentialString() {
    text::Append(credentialString, time_texts.short_form(), '/', Region, '/', ServiceName, '/',
                 kScopeTerminator);
    if (isPresign) {
      SetQuery(query, "X-Prv-Credential", creds().AccessKeyID + "/" + credentialString);
    }
  }

  errors::Error buildBodyDigest() {
    if (const auto* v = sha_values; v && !v->empty() && !v->front().empty()) {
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
    } else if (auto unread = UnreadInMemory(*Body)) {
      // Bytes in memory are hashed where they lie, from the reader's position on; the
      // position does not change.
      crypto::AppendHex(bodyDigest, crypto::Sha256(*unread));
    } else if (auto err = hashReadSeeker()) {
      return err;
    }
    if (include_header) setHeader(sha_values, Written::kContentSHA, bodyDigest);
    return {};
  }

  // UnreadInMemory: the unread bytes of a body in memory (a StringReader, or an open attempt's
  // reader over one), which reading it through its interface would give; none for any other
  // body.
  static std::optional<std::string_view> UnreadInMemory(const http::ReadSeeker& body) {
    const http::ReadSeeker* source = &body;
    if (typeid(body) == typeid(request::OffsetReader)) {
      const auto& attempt = static_cast<const request::OffsetReader&>(body);
      if (attempt.closed()) return std::nullopt;  // reads give end-of-data
      source = attempt.source().get();
    }
    if (source == nullptr || typeid(*source) != typeid(http::StringReader)) return std::nullopt;
    const auto& text = static_cast<const http::StringReader&>(*source);
    std::string_view unread = text.data();
    unread.remove_prefix(unread.size() - static_cast<size_t>(text.Len()));
    return unread;
  }

  // hashReadSeeker sets bodyDigest to the hex SHA-256 of a body read through its interface.
  [[gnu::noinline]] errors::Error hashReadSeeker() {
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
    return HashBody(*Body, bodyDigest);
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

  // JudgeName fills `memo` for the header name `raw`: the rules judge its canonical form.
  [[gnu::noinline, gnu::cold]] static void JudgeName(const std::string& raw, HeaderName& memo) {
    memo.raw = raw;
    memo.lower.resize(raw.size());
    bool canonical = text::ToLowerCase(raw, memo.lower.data());
    if (canonical) {
      memo.canonical.clear();
    } else {
      memo.canonical = http::CanonicalHeaderKey(raw);
    }
    std::string_view name = canonical ? std::string_view(raw) : std::string_view(memo.canonical);
    memo.hoistable = allowedQueryHoisting().IsValid(name);
    memo.blank = text::HasBlank(memo.lower);
    memo.unsigned_header = memo.lower == "host" || !ignoredHeaders().IsValid(name);
    memo.role = raw == kAuthorizationHeader ? Role::kAuthorization
                : raw == kDateKey              ? Role::kDate
                : raw == kContentSHAKey        ? Role::kContentSHA
                : raw == kSecurityTokenKey     ? Role::kSecurityToken
                                               : Role::kOther;
    memo.judged = true;
  }

  // hoistHeader moves a header into the query of a presigned URL.
  [[gnu::noinline]] void hoistHeader(const std::string& name,
                                     const std::vector<std::string>& values) {
    auto it = query.find(name);
    if (it == query.end()) it = query.emplace(name, std::vector<std::string>{}).first;
    it->second = values;
  }

  void buildCanonicalHeaders(bool hoist) {
    const auto& headers = Request->header.values;

    // The headers considered for signing with their lower-case names, judged by their
    // canonical names; in the presigned form the hoisted ones move into the query instead.
    // "host" is not among them: its line comes from the request's host. The memo gets its
    // size first, so that the names it holds stay in place while this signing uses them.
    if (name_memo.size() < headers.size()) name_memo.resize(headers.size());
    bool in_order = true;
    size_t entries = 0, value_bytes = 0, name_bytes = 0;
    auto consider = [&](const std::string& raw_name, const std::vector<std::string>& values,
                        const HeaderName& memo) {
      if (hoist && memo.hoistable) {
        hoistHeader(memo.canonical.empty() ? raw_name : memo.canonical, values);
        return;
      }
      if (memo.unsigned_header) return;
      std::string_view lower = memo.lower;
      // Lower-casing mostly keeps the map's order; it is checked here.
      if (!signed_headers.empty() && !text::ByteLess(signed_headers.back().name, lower)) {
        in_order = false;
      }
      signed_headers.push_back(SignedHeader{lower, &values, signed_headers.size(), memo.blank});
      name_bytes += lower.size();
      entries += values.size();
      for (const auto& v : values) value_bytes += v.size();
    };
    if (names_checked) {
      // The map is as scanHeaders found it.
      for (size_t i = 0; i < walked.size(); ++i) {
        consider(*walked[i].first, *walked[i].second, name_memo[i]);
      }
    } else {
      HeaderName* next_memo = name_memo.data();
      for (const auto& [raw_name, values] : headers) {
        HeaderName& memo = *next_memo++;
        if (!memo.judged || !text::SameText(memo.raw, raw_name)) JudgeName(raw_name, memo);
        consider(raw_name, values, memo);
      }
    }
    if (!in_order) {
      // Names in byte order; names that differ only in case merge, their values in map order.
      std::sort(signed_headers.begin(), signed_headers.end(),
                [](const SignedHeader& a, const SignedHeader& b) {
                  std::string_view x = NameOf(a), y = NameOf(b);
                  return x == y ? a.order < b.order : text::ByteLess(x, y);
                });
    }

    // Name by name, "host" in its place: the signed-header list, the signed header values (as
    // the headers carry them) and one canonical line: "name:" and the values, each trimmed,
    // joined by ",", the line then stripped of excess blanks when a piece of it holds one (the
    // pieces are searched where they lie rather than in the line just written). The texts get
    // room for the longest result first.
    const std::string& host = Request->host.empty() ? Request->url.host : Request->host;
    SignedHeaderVals->Clear();
    SignedHeaderVals->Reserve(entries, name_bytes + value_bytes);
    size_t names = signed_headers.size() + 1;
    text::Room(signedHeaders, name_bytes + 4 + names);
    text::Room(canonicalHeaders, name_bytes + 5 + host.size() + value_bytes + entries + 2 * names);
    text::Writer list{signedHeaders.data()}, lines{canonicalHeaders.data()};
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
    auto end_line = [&](char* line, bool blanks) {
      if (blanks)
        lines.p = line + text::StripExcessSpaces(line, static_cast<size_t>(lines.p - line));
    };
    bool host_done = false;
    auto host_line = [&] {
      char* line = start_line("host");
      lines.Put(host);
      end_line(line, text::HasBlank(host));
      host_done = true;
    };
    for (size_t i = 0; i < signed_headers.size();) {
      std::string_view name = NameOf(signed_headers[i]);
      if (!host_done && text::ByteLess("host", name)) host_line();
      char* line = start_line(name);
      bool first = true, blanks = signed_headers[i].blank_in_name;
      for (; i < signed_headers.size() && text::SameText(NameOf(signed_headers[i]), name); ++i) {
        for (const auto& v : *signed_headers[i].values) {
          SignedHeaderVals->Add(name, v);
          if (!first) lines.Put(',');
          std::string_view trimmed = ::internal::blanks::Trim(v);
          lines.Put(trimmed);
          blanks = blanks || text::HasBlank(trimmed);
          first = false;
        }
      }
      end_line(line, blanks);
    }
    if (!host_done) host_line();
    signedHeaders.resize(static_cast<size_t>(list.p - signedHeaders.data()));
    canonicalHeaders.resize(static_cast<size_t>(lines.p - canonicalHeaders.data()));
    if (isPresign) SetQuery(query, "X-Prv-SignedHeaders", signedHeaders);
  }

  // isPlainPath: IsPlainPath, remembering the last plain path (requests of one kind mostly
  // share their path).
  bool isPlainPath(std::string_view path) {
    if (text::SameText(path, plain_path)) return true;
    if (!IsPlainPath(path)) return false;
    plain_path.assign(path);
    return true;
  }

  // getURIPath: the canonical path; `store` holds it when it is not the URL's own path text.
  std::string_view getURIPath(std::string& store) {
    const http::Url& u = Request->url;
    if (!u.opaque.empty()) {
      // "//host/path": the part after the host.
      std::string_view o = u.opaque;
      size_t first = o.find('/');
      size_t second = first == o.npos ? o.npos : o.find('/', first + 1);
      size_t third = second == o.npos ? o.npos : o.find('/', second + 1);
      store = third == o.npos ? "/" : "/" + std::string(o.substr(third + 1));
    } else if ((u.raw_path.empty() || u.raw_path == u.path) && isPlainPath(u.path)) {
      // Neither the sending form nor the second escaping changes such a path.
      return u.path.empty() ? std::string_view("/") : std::string_view(u.path);
    } else {
      store = u.EscapedPath();
    }
    return escapedURIPath(store);
  }

  // escapedURIPath: the canonical form of a path that escaping may change, kept in `store`.
  [[gnu::noinline]] std::string_view escapedURIPath(std::string& store) const {
    if (store.empty()) store = "/";
    if (!DisableURIPathEscaping) store = ::internal::percent::Escape(store, ::internal::percent::kPath);
    return store;
  }

  void buildCanonicalString(const std::string& canonical_query) {
    std::string path_store;
    std::string_view path = getURIPath(path_store);
    text::Append(canonicalString, std::string_view(Request->method), '\n', path, '\n',
                 std::string_view(canonical_query), '\n', std::string_view(canonicalHeaders), '\n',
                 '\n', std::string_view(signedHeaders), '\n', std::string_view(bodyDigest));
  }

  void buildStringToSign() {
    text::Append(stringToSign, kAuthorizationAlgorithm, '\n', time_texts.long_form(), '\n',
                 std::string_view(credentialString), '\n');
    crypto::AppendHex(stringToSign, crypto::Sha256(canonicalString));
  }

  void buildSignature() {
    const crypto::HmacKey& key =
        ThreadKeyCache().Get(credValues, time_texts.short_form(), Region, ServiceName);
    crypto::AppendHex(signature, key.Sign(stringToSign));
  }

  errors::Error build(bool disable_header_hoisting) {
    assignPrvQueryValues();
    buildTime();
    buildCredentialString();
    if (auto err = buildBodyDigest()) return err;

    buildCanonicalHeaders(isPresign && !disable_header_hoisting);
    EncodeQuery(query, ::internal::percent::kComponent, Request->url.raw_query);
    buildCanonicalString(Request->url.raw_query);
    buildStringToSign();
    buildSignature();

    if (isPresign) {
      text::Append(Request->url.raw_query, '&', kSignatureQueryKey, '=',
                   std::string_view(signature));
    } else {
      // Written in place, so that a re-signing reuses the old header's storage.
      auto& values =
          authorization ? *authorization : Request->header.values[HeaderKey(Written::kAuthorization)];
      if (values.size() != 1) values.resize(1);
      std::string& auth = values[0];
      auth.clear();
      text::Append(auth, kAuthorizationAlgorithm, " Credential="sv,
                   std::string_view(creds().AccessKeyID), '/', std::string_view(credentialString),
                   ", SignedHeaders="sv, std::string_view(signedHeaders), ", "sv,
                   kAuthHeaderSignatureElem, std::string_view(signature));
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

// Settings: what a signing reads of its signer, held by reference, so that signing with a
// request's own settings copies none of its credentials, logger or clock.
struct Settings {
  const credentials::CredentialsPtr& Credentials;
  LogLevelType Debug;
  const std::shared_ptr<::qev::Logger>& Logger;
  bool DisableHeaderHoisting, DisableURIPathEscaping, DisableRequestBodyOverwrite, UnsignedPayload;
  const Clock& currentTimeFn;
};

Settings SettingsOf(const Signer& s) {
  return Settings{s.Credentials,
                  s.Debug,
                  s.Logger,
                  s.DisableHeaderHoisting,
                  s.DisableURIPathEscaping,
                  s.DisableRequestBodyOverwrite,
                  s.UnsignedPayload,
                  s.currentTimeFn};
}

// LogSigning logs the signing details of `ctx`, the secrets masked.
[[gnu::noinline, gnu::cold]] void LogSigning(const Settings& s, const http::Request& r,
                                             const SigningCtx& ctx) {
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

// SignInto: signWithBody, with the signed header values written into `out` (whose storage is
// reused when it has some).
errors::Error SignInto(const Settings& s, http::Request& r, std::shared_ptr<http::ReadSeeker> body,
                       std::string_view service, std::string_view region,
                       std::chrono::nanoseconds exp_time, bool is_presign, Time sign_time,
                       http::HeaderList& out) {
  // The working record of this thread is reused, so that its texts need no new storage at
  // every signing; a signing nested in another on the same thread gets a fresh one.
  thread_local SigningCtx reused;
  thread_local bool reused_busy = false;
  std::unique_ptr<SigningCtx> fresh;
  SigningCtx* ctxp;
  if (!reused_busy) {
    reused_busy = true;
    ctxp = &reused;
  } else {
    fresh = std::make_unique<SigningCtx>();
    ctxp = fresh.get();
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
  ctx.query = ::internal::percent::ParseQuery<Query>(r.url.raw_query);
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
      EncodeQuery(ctx.query, ::internal::percent::kForm, r.url.raw_query);
    }
  }

  if (!s.Credentials) return errors::New("signer: no credentials configured");
  static const ContextPtr background = Context::Background();
  credentials::SharedValueResult creds =
      s.Credentials->GetSharedWithContext(r.context ? r.context : background);
  if (creds.err) return std::move(creds.err);
  ctx.credValues = std::move(creds.value);

  // Only a host with a port can change here.
  if ((r.host.empty() ? r.url.host : r.host).find(':') != std::string::npos) {
    request::SanitizeHostForHeader(r);
  }

  if (auto err = ctx.build(s.DisableHeaderHoisting)) return err;

  if (!ctx.isPresign && !s.DisableRequestBodyOverwrite) {
    // Signing the same request again finds its body already in place.
    bool same = r.body.get() == ctx.Body.get() && !r.body.owner_before(ctx.Body) &&
                !ctx.Body.owner_before(r.body);
    if (!same) r.body = ctx.Body;
  }

  if (s.Debug.Matches(LogDebugWithSigning) && s.Logger) LogSigning(s, r, ctx);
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
  // One result object, filled in place and returned as it is.
  errors::Result<http::HeaderList> result{std::in_place};
  if (auto err = SignInto(SettingsOf(*this), r, std::move(body), service, region, exp_time,
                          is_presign, sign_time, *result)) {
    result = errors::Unexpected(std::move(err));
  }
  return result;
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

  // The request's own settings first, then the given options in order (on a signer of its
  // own, made only when there are options).
  const Settings own{req.Config.Credentials,
                     Value(req.Config.LogLevel),
                     req.Config.Logger,
                     req.NotHoist,
                     name == "z5",
                     true,
                     false,
                     clock};
  std::optional<Signer> v4;
  if (!opts.empty()) {
    v4 = NewSigner(own.Credentials);
    v4->Debug = own.Debug;
    v4->Logger = own.Logger;
    v4->DisableHeaderHoisting = own.DisableHeaderHoisting;
    v4->currentTimeFn = clock;
    v4->DisableURIPathEscaping = own.DisableURIPathEscaping;
    v4->DisableRequestBodyOverwrite = own.DisableRequestBodyOverwrite;
    for (const auto& o : opts) o(*v4);
  }

  Time signing_time = clock();
  // Signed into the request's own list, so that signing again reuses its storage.
  if (auto err = SignInto(v4 ? SettingsOf(*v4) : own, *req.HTTPRequest, req.GetBody(), name, region,
                          req.ExpireTime, req.ExpireTime.count() > 0, signing_time,
                          req.SignedHeaderVals)) {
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
