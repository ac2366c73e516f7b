// Signature version 4 ("QEV4-HMAC-SHA256"): the signer turns an HTTP request into a canonical
// text, hashes it with SHA-256 and signs the hash with HMAC-SHA-256 under a key derived from
// the secret key, the date, the region and the service's signing name. The signature travels
// in an "Authorization" header (header form) or in the query of a presigned URL.
//
//   auto signer = qev::signer::v4::NewSigner(creds);
//   auto signed_headers = signer.Sign(http_request, body, "iot", "qz-north-1", now);
//   if (!signed_headers) return signed_headers.error();
//
// Service clients append `SignRequestHandler` ("v4.SignRequestHandler") to their Sign lists;
// it signs a request object in header form, or in presigned form when the request has a
// presign lifetime. A request whose credentials are `AnonymousCredentials()` goes out
// unsigned.
//
// Debug output of signing details (level LogDebugWithSigning) never shows a secret: the
// session token and the signature are masked in the logged copy.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/config.h"
#include "qev/credentials/credentials.h"
#include "qev/http/header_list.h"
#include "qev/http/http.h"
#include "qev/logger.h"
#include "qev/request/handlers.h"

namespace qev::request {
class Request;
}

namespace qev::signer::v4 {

using Time = std::chrono::system_clock::time_point;
// Clock: a source of the current time.
using Clock = std::function<Time()>;

// kAuthorizationAlgorithm: the scheme's name, first word of the Authorization header.
inline constexpr std::string_view kAuthorizationAlgorithm = "QEV4-HMAC-SHA256";
// kEmptyStringSHA256: the hex SHA-256 of empty input, the digest of a request without body.
inline constexpr std::string_view kEmptyStringSHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// kUnsignedPayload: the digest signed in place of the body's when the payload is not signed.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// kLogMask: what stands in the signing log in place of the session token and signature.
inline constexpr std::string_view kLogMask = "<masked>";

// Signer: one signing configuration, a value record built per use.
struct Signer {
  // Credentials: the cache to sign with.
  credentials::CredentialsPtr Credentials;
  // Debug: signing details are logged when it matches LogDebugWithSigning.
  LogLevelType Debug;
  // Logger: receives those details; nothing is logged without one.
  std::shared_ptr<::qev::Logger> Logger;
  // DisableHeaderHoisting: in the presigned form, keep the headers that would move into the
  // query as signed headers.
  bool DisableHeaderHoisting = false;
  // DisableURIPathEscaping: sign the path as sent, without escaping it again.
  bool DisableURIPathEscaping = false;
  // DisableRequestBodyOverwrite: after header-form signing, leave the HTTP request's body.
  bool DisableRequestBodyOverwrite = false;
  // currentTimeFn: the clock read when an already-signed request is signed again; the
  // system clock when unset.
  Clock currentTimeFn;
  // UnsignedPayload: sign "UNSIGNED-PAYLOAD" instead of the body's digest.
  bool UnsignedPayload = false;

  // Sign signs `r` in header form with no lifetime and gives the signed header values
  // (lower-case names in byte order with their values, "host" left out). `body` may be null.
  errors::Result<http::HeaderList> Sign(http::Request& r, std::shared_ptr<http::ReadSeeker> body,
                                        std::string_view service, std::string_view region,
                                        Time sign_time) const;

  // signWithBody: the signing computation, in header form or, with `is_presign`, in the
  // presigned form for the lifetime `exp_time`.
  errors::Result<http::HeaderList> signWithBody(http::Request& r,
                                                std::shared_ptr<http::ReadSeeker> body,
                                                std::string_view service,
                                                std::string_view region,
                                                std::chrono::nanoseconds exp_time,
                                                bool is_presign, Time sign_time) const;
};

// Option: a change to a Signer.
using Option = std::function<void(Signer&)>;

// NewSigner: a Signer holding the credentials, each option applied in order.
Signer NewSigner(credentials::CredentialsPtr creds, const std::vector<Option>& opts = {});

// WithUnsignedPayload: the option that sets UnsignedPayload.
void WithUnsignedPayload(Signer& s);

// SignSDKRequest: the function of SignRequestHandler: SignSDKRequestWithCurrentTime with the
// system clock and no options.
void SignSDKRequest(request::Request& req);

// SignSDKRequestWithCurrentTime: the signing step of a request object. On success it sets the
// request's SignedHeaderVals and LastSignedAt; on failure its Error (SignedHeaderVals
// cleared).
void SignSDKRequestWithCurrentTime(request::Request& req, const Clock& clock,
                                   const std::vector<Option>& opts = {});

// BuildNamedHandler: a named step that runs SignSDKRequestWithCurrentTime with the system
// clock and `opts`.
request::NamedHandler BuildNamedHandler(std::string name, std::vector<Option> opts = {});

// kSignRequestHandlerName: "v4.SignRequestHandler".
inline constexpr std::string_view kSignRequestHandlerName = "v4.SignRequestHandler";
// SignRequestHandler: the named step "v4.SignRequestHandler" running SignSDKRequest.
extern const request::NamedHandler SignRequestHandler;

}  // namespace qev::signer::v4
