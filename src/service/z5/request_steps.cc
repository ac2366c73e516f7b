/*
 * Steps that prepare an outgoing request's headers: Expect for large bodies, body digests and the
 * digest of a customer key, plus a check that refuses customer keys without https. They work on
 * the shared Request or its headers; the two that can fail leave their error in r.Error.
 * computeKeyMD5 replaces a raw key header with its base64 form, so a second run on the same
 * request would encode it twice. readBucketLocation works on the reply instead and pulls a region
 * out of the document.
 */
#include <re2/re2.h>

#include "internal/digest/digest.h"
#include "private/protocol/base64.h"
#include "qev/body.h"
#include "qev/qeverr/qeverr.h"
#include "service/z5/customizations.h"

namespace z5 {

namespace {

namespace dg = ::internal::digest;

bool HasKey(const qev::http::Request& req, std::string_view member_key, const char* header) {
  return !member_key.empty() || !req.header.Get(header).empty();
}

}  // namespace

void add100Continue(qev::request::Request& r) {
  if (qev::BoolValue(r.Config.Z5Disable100Continue)) return;
  if (r.HTTPRequest->content_length < kContinueThreshold) return;
  r.HTTPRequest->header.Set("Expect", "100-continue");
}

void computeBodyHashes(qev::request::Request& r) {
  if (qev::BoolValue(r.Config.Z5DisableContentMD5Validation) || r.IsPresigned() || r.Error) {
    return;
  }
  if (!r.Body || !qev::IsReaderSeekable(r.Body.get())) return;
  auto& header = r.HTTPRequest->header;
  // A digest the caller has set is kept. With both headers present the body is not read here at
  // all.
  bool want_md5 = header.Get("Content-Md5").empty();
  bool want_sha = header.Get("X-Prv-Content-Sha256").empty();
  if (!want_md5 && !want_sha) return;
  dg::Stream md5(dg::Algorithm::kMd5);
  dg::Stream sha(dg::Algorithm::kSha256);
  // One pass feeds both digests. A seekable body is required because the send needs the same bytes
  // again.
  auto copied = qev::CopySeekableBody(
      [&](std::string_view bytes) {
        if (want_md5) md5.Update(bytes);
        if (want_sha) sha.Update(bytes);
      },
      *r.Body);
  if (copied.err) {
    r.Error = qev::qeverr::New("BodyHashError", "failed to compute body hashes", copied.err);
    return;
  }
  if (want_md5) header.Set("Content-Md5", ::protocol::Base64Encode(md5.Final()));
  if (want_sha) header.Set("X-Prv-Content-Sha256", dg::Hex(sha.Final()));
}

const errors::Error& errSSERequiresSSL() {
  static const errors::Error err = qev::qeverr::New("ConfigError", "cannot send SSE keys over HTTP.");
  return err;
}

void validateSSERequiresSSL(qev::request::Request& r, std::string_view key,
                            std::string_view copy_source_key) {
  if (r.HTTPRequest->url.scheme == "https") return;
  // A key given as a raw header is as secret as one given as a member.
  if (HasKey(*r.HTTPRequest, key, kSSEKeyHeader) ||
      HasKey(*r.HTTPRequest, copy_source_key, kCopySSEKeyHeader)) {
    r.Error = errSSERequiresSSL();
  }
}

void computeKeyMD5(std::string_view key_header, std::string_view md5_header, std::string_view key,
                   qev::http::Request& req) {
  std::string raw(key);
  if (raw.empty()) {
    raw = req.header.Get(key_header);
    if (raw.empty()) return;
    req.header.Set(key_header, ::protocol::Base64Encode(raw));
  }
  // The digest covers the raw key bytes, not their base64 text, and a digest already in place is
  // left alone.
  if (!req.header.Get(md5_header).empty()) return;
  req.header.Set(md5_header, ::protocol::Base64Encode(dg::Md5(raw)));
}

errors::Result<std::optional<std::string>> readBucketLocation(qev::http::Reader& body) {
  auto all = qev::http::ReadAllBounded(body, kMaxDocumentBytes);
  if (!all) {
    return errors::Unexpected(qev::qeverr::New("SerializationError",
                                               "failed reading response body",
                                               errors::New(all.error())));
  }
  static const RE2 reBucketLocation(R"(>([^<>]+)<\/Location)");
  std::string location;
  // An element without text does not match, since the capture needs at least one character, and
  // gives an empty optional, not an error.
  if (!RE2::PartialMatch(*all, reBucketLocation, &location)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(location));
}

}  // namespace z5
