// The signing itself: the working record of one signing and its steps in order, Signer::Sign
// and signWithBody. The pieces it puts together have files of their own: the canonical request
// (canonical.h) and its header lines (canonical_headers.h), the body digest (body_digest.h),
// the per-service rules (service_rules.h), the header rules (rules.h), the memos of the thread
// and the reuse of the working record (memo.h), the request's headers that the signer reads
// and writes (header_slots.h), the debug log (mask.h) and the signing step of request objects
// (handlers.cc).
#include "qev/signer/v4/v4.h"

#include <algorithm>
#include <initializer_list>

#include "internal/percent/percent.h"
#include "internal/timetext/timetext.h"
#include "qev/http/header_list.h"
#include "qev/http/http.h"
#include "qev/request/http_request.h"
#include "qev/signer/v4/body_digest.h"
#include "qev/signer/v4/canonical.h"
#include "qev/signer/v4/canonical_headers.h"
#include "qev/signer/v4/crypto.h"
#include "qev/signer/v4/header_slots.h"
#include "qev/signer/v4/key_cache.h"
#include "qev/signer/v4/mask.h"
#include "qev/signer/v4/memo.h"
#include "qev/signer/v4/service_rules.h"
#include "qev/signer/v4/signing.h"
#include "qev/signer/v4/text.h"

namespace qev::signer::v4 {

namespace {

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

  ::internal::timetext::Compact time_texts;
  std::string bodyDigest;
  std::string signedHeaders;
  std::string canonicalHeaders;
  std::string canonicalString;
  std::string credentialString;
  std::string stringToSign;
  std::string signature;

  // memo: what the signings of this record remember: header names, path and time texts.
  SigningMemo memo;
  // headers: the request's headers that the signer reads and writes.
  HeaderSlots headers;
  // canonical_headers: the headers considered for signing.
  CanonicalHeaders canonical_headers;

  const credentials::Value& creds() const { return *credValues; }

  // Reset readies a reused record for a new signing; its texts keep their storage.
  void Reset() {
    Request = nullptr;
    Body.reset();
    query.clear();
    SignedHeaderVals = nullptr;
    headers.Clear();
    credValues.reset();
    canonical_headers.Clear();
    for (std::string* t : {&bodyDigest, &signedHeaders, &canonicalHeaders, &canonicalString,
                           &credentialString, &stringToSign, &signature}) {
      t->clear();
    }
  }

  bool isRequestSigned() {
    headers.Scan(Request->header, memo);
    if (isPresign) {
      auto it = query.find(kSignatureQueryKey);
      if (it != query.end() && !it->second.empty() && !it->second.front().empty()) return true;
    }
    const auto* auth = headers.Values(HeaderRole::kAuthorization);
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
      presignPrvQueryValues();
      return;
    }
    if (!creds().SessionToken.empty()) {
      headers.Set(HeaderRole::kSecurityToken, creds().SessionToken);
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
    time_texts = memo.TimeTexts(time);
    if (isPresign) {
      presignTime();
    } else {
      headers.Set(HeaderRole::kDate, time_texts.Long());
    }
  }

  [[gnu::noinline]] void presignTime() {
    SetQuery(query, kDateHeader, std::string(time_texts.Long()));
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(ExpireTime).count();
    SetQuery(query, "X-Prv-Expires", std::to_string(secs));
  }

  void buildCredentialString() {
    AppendCredentialScope(credentialString, time_texts.Short(), Region, ServiceName);
    if (isPresign) {
      SetQuery(query, "X-Prv-Credential", creds().AccessKeyID + "/" + credentialString);
    }
  }

  errors::Error buildBodyDigest() {
    if (const auto* v = headers.Values(HeaderRole::kContentSHA);
        v && !v->empty() && !v->front().empty()) {
      bodyDigest = v->front();
      return {};
    }
    const DigestPlan plan = PlanDigest(RulesOfService(ServiceName), unsignedPayload, isPresign);
    if (plan.unsigned_payload) {
      bodyDigest = kUnsignedPayload;
    } else if (!Body) {
      bodyDigest = kEmptyStringSHA256;
    } else if (auto err = AppendBodyDigest(*Body, bodyDigest)) {
      return err;
    }
    if (plan.header) headers.Set(HeaderRole::kContentSHA, bodyDigest);
    return {};
  }

  // hoistHeader moves a header into the query of a presigned URL.
  [[gnu::noinline]] void hoistHeader(const std::string& name,
                                     const std::vector<std::string>& values) {
    auto it = query.find(name);
    if (it == query.end()) it = query.emplace(name, std::vector<std::string>{}).first;
    it->second = values;
  }

  // Flattened: the byte comparisons, the copies and the list insertions of every header are
  // inlined into this one loop (and CanonicalHeaders::Write into it, inline in its header), as
  // they were when the loop was written out here; called out of line from several places,
  // http::CompareBytes costs a call and mispredicts. The sort and the
  // judging of a new name stay out of line (noinline).
  [[gnu::flatten]] void buildCanonicalHeaders(bool hoist) {
    // The headers considered for signing with their lower-case names, judged by their
    // canonical names; in the presigned form the hoisted ones move into the query instead.
    // "host" is not among them: its line comes from the request's host.
    headers.ForEach(memo, [&](const std::string& raw_name, const std::vector<std::string>& values,
                              const HeaderName& name) {
      if (hoist && name.hoistable) {
        hoistHeader(name.canonical.empty() ? raw_name : name.canonical, values);
      } else if (!name.unsigned_header) {
        canonical_headers.Add(name.lower, values, name.blank);
      }
    });
    const std::string& host = Request->host.empty() ? Request->url.host : Request->host;
    canonical_headers.Write(host, signedHeaders, canonicalHeaders, *SignedHeaderVals);
    if (isPresign) SetQuery(query, "X-Prv-SignedHeaders", signedHeaders);
  }

  void buildCanonicalString(const std::string& canonical_query) {
    std::string path_store;
    std::string_view path = CanonicalPath(
        Request->url, !DisableURIPathEscaping,
        [this](std::string_view p) { return memo.IsPlainPath(p); }, path_store);
    AppendCanonicalRequest(canonicalString, {.method = Request->method,
                                             .path = path,
                                             .query = canonical_query,
                                             .headers = canonicalHeaders,
                                             .signed_headers = signedHeaders,
                                             .payload_hash = bodyDigest});
  }

  void buildSignature() {
    const crypto::HmacKey& key =
        ThreadKeyCache().Get(credValues, time_texts.Short(), Region, ServiceName);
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
    AppendStringToSign(stringToSign, time_texts.Long(), credentialString, canonicalString);
    buildSignature();

    if (isPresign) {
      text::Append(Request->url.raw_query, '&', kSignatureQueryKey, '=',
                   std::string_view(signature));
    } else {
      // Written in place, so that a re-signing reuses the old header's storage.
      auto& values = headers.Own(HeaderRole::kAuthorization);
      if (values.size() != 1) values.resize(1);
      std::string& auth = values[0];
      auth.clear();
      AppendAuthorization(auth, creds().AccessKeyID, credentialString, signedHeaders, signature);
    }
    return {};
  }
};

// LogSigning logs the signing details of `ctx`, the secrets masked.
[[gnu::noinline, gnu::cold]] void LogSigning(const Settings& s, const http::Request& r,
                                             const SigningCtx& ctx) {
  std::string presigned_url;
  if (ctx.isPresign) presigned_url = r.url.String();
  s.Logger->Log({SigningLogMessage(ctx.canonicalString, ctx.stringToSign,
                                   ctx.isPresign ? &presigned_url : nullptr)});
}

}  // namespace

Signer NewSigner(credentials::CredentialsPtr creds, const std::vector<Option>& opts) {
  Signer s;
  s.Credentials = std::move(creds);
  for (const auto& o : opts) o(s);
  return s;
}

void WithUnsignedPayload(Signer& s) { s.UnsignedPayload = true; }

errors::Error SignInto(const Settings& s, http::Request& r, std::shared_ptr<http::ReadSeeker> body,
                       std::string_view service, std::string_view region,
                       std::chrono::nanoseconds exp_time, bool is_presign, Time sign_time,
                       http::HeaderList& out) {
  // The working record of this thread is reused, so that its texts need no new storage and
  // its memos hold at every signing; a signing nested in another on the same thread gets a
  // fresh one. The record is reset when the signing ends, so that no secret stays behind.
  ThreadRecord<SigningCtx> record;
  SigningCtx& ctx = *record;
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

  if (!s.Credentials) [[unlikely]] {
    return errors::New("signer: no credentials configured");
  }
  static const ContextPtr background = Context::Background();
  credentials::SharedValueResult creds =
      s.Credentials->GetSharedWithContext(r.context ? r.context : background);
  if (creds.err) [[unlikely]] {
    return std::move(creds.err);
  }
  ctx.credValues = std::move(creds.value);

  // Only a host with a port can change here.
  if ((r.host.empty() ? r.url.host : r.host).find(':') != std::string::npos) {
    request::SanitizeHostForHeader(r);
  }

  if (auto err = ctx.build(s.DisableHeaderHoisting)) [[unlikely]] {
    return err;
  }

  if (!ctx.isPresign && !s.DisableRequestBodyOverwrite) {
    // Signing the same request again finds its body already in place.
    bool same = r.body.get() == ctx.Body.get() && !r.body.owner_before(ctx.Body) &&
                !ctx.Body.owner_before(r.body);
    if (!same) r.body = ctx.Body;
  }

  if (s.Debug.Matches(LogDebugWithSigning) && s.Logger) LogSigning(s, r, ctx);
  return {};
}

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

}  // namespace qev::signer::v4
