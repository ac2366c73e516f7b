// The object-storage customizations that no generator produces: the resource-name parser of
// the client, bucket addressing (virtual host, path style, accelerate), the 100-continue
// header, the body digests, the customer-key check and headers, the bucket-location reader and
// the readers of the service's XML error documents. Each step is a function of one request
// that reports failure by setting the request's error; the client and request hooks place them
// on the handler lists.
//
//   z5::add100Continue(req);                 // "Expect: 100-continue" from 2 MiB
//   bool host = z5::dnsCompatibleBucketName("my-bucket");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "internal/z5shared/qrn/qrn.h"
#include "qev/endpoints/endpoints.h"
#include "qev/http/http.h"
#include "qev/request/request.h"

namespace z5 {

namespace z5qrn = ::internal::z5shared::qrn;

// ---- Resource names --------------------------------------------------------------------
// accessPointResourceParser: the client's choice among the access-point kinds.
errors::Result<z5qrn::ResourcePtr> accessPointResourceParser(const qev::qrn::QRN& a);
errors::Result<z5qrn::BrackwellAccessPointQRN> parseBrackwellAccessPointResource(
    const qev::qrn::QRN& a, const std::vector<std::string>& parts);
errors::Result<z5qrn::Z5ObjectZephylAccessPointQRN> parseZ5ObjectZephylAccessPointResource(
    const qev::qrn::QRN& a, const std::vector<std::string>& parts);

// ---- Bucket addressing -----------------------------------------------------------------
// accelerateOpBlacklist: the operations that never use the accelerated endpoint.
inline constexpr std::string_view kAccelerateOpBlacklist[] = {"ListBuckets", "CreateBucket",
                                                              "DeleteBucket"};
// dnsCompatibleBucketName: 3 to 63 of [a-z0-9.-], letter or digit at both ends, not an IPv4
// address, no "..".
bool dnsCompatibleBucketName(std::string_view bucket);
// hostCompatibleBucketName: false for a dotted bucket over "https", else dnsCompatible.
bool hostCompatibleBucketName(const qev::http::Url& u, std::string_view bucket);
// moveBucketToHost: bucket "." host; every "/{Bucket}" out of the path ("" becomes "/").
void moveBucketToHost(qev::http::Url& u, std::string_view bucket);
// updateEndpointForAccelerate: the accelerated host, or the error of a bucket or host that
// cannot take it.
errors::Error updateEndpointForAccelerate(qev::http::Url& u, std::string_view bucket,
                                          std::string_view region);
// updateEndpointForZ5Config: the style of the request's bucket (a plain name, not empty).
void updateEndpointForZ5Config(qev::request::Request& r, std::string_view bucket);

// removeBucketFromPath: every "/{Bucket}" out of the URL's path; an empty path becomes "/".
void removeBucketFromPath(qev::http::Url& u);
// updateBucketEndpointFromParams: the addressing of a plain bucket name (none: unchanged).
void updateBucketEndpointFromParams(qev::request::Request& r, std::string_view bucket);

// ---- Resource-name endpoints -----------------------------------------------------------
// The switches as a request's configuration sets them.
bool dualStackInEffect(const qev::Config& c);
bool accelerateInEffect(const qev::Config& c);
bool fipsInEffect(const qev::Config& c);
// resolveRegionalEndpoint: the configured resolver's endpoint for `endpoint_id` in `region`.
errors::Result<qev::endpoints::ResolvedEndpoint> resolveRegionalEndpoint(
    qev::request::Request& r, std::string_view region, std::string_view resolved_region,
    std::string_view endpoint_id);
// updateRequestEndpoint: the endpoint followed by the operation's path template as the URL.
errors::Error updateRequestEndpoint(qev::request::Request& r, std::string_view endpoint);
// The update functions of the three kinds: refuse what the kind cannot serve, then build.
errors::Error updateRequestAccessPointEndpoint(qev::request::Request& r, z5qrn::ResourcePtr ap);
errors::Error updateRequestZ5ObjectZephylAccessPointEndpoint(qev::request::Request& r,
                                                             z5qrn::ResourcePtr ap);
errors::Error updateRequestBrackwellAccessPointEndpoint(qev::request::Request& r,
                                                        z5qrn::ResourcePtr ap);
// routeEndpoint: the endpoint step for an input whose bucket is `bucket` and, when `qrn` is
// given, a resource name parsed (or refused) as `*qrn`.
void routeEndpoint(qev::request::Request& r, std::string_view bucket,
                   const errors::Result<z5qrn::ResourcePtr>* qrn);
// buildWriteGetObjectResponseEndpoint: the object-zephyl endpoint of WriteGetObjectResponse.
void buildWriteGetObjectResponseEndpoint(qev::request::Request& r);

// ---- Request steps of single operations (request_steps.cc) ----------------------------
// kContinueThreshold: PUT bodies from this size on ask for 100-continue.
inline constexpr int64_t kContinueThreshold = 2 * 1024 * 1024;
void add100Continue(qev::request::Request& r);
// computeBodyHashes: "Content-Md5" and "X-Prv-Content-Sha256" of a seekable body, each only
// when not already given; the body is read once and sought back.
void computeBodyHashes(qev::request::Request& r);
// errSSERequiresSSL: "ConfigError" / "cannot send SSE keys over HTTP.".
const errors::Error& errSSERequiresSSL();
// validateSSERequiresSSL: a customer key (member or raw header) over a scheme other than
// "https" fails with errSSERequiresSSL.
void validateSSERequiresSSL(qev::request::Request& r, std::string_view key,
                            std::string_view copy_source_key);
// The customer-key headers.
inline constexpr const char* kSSEKeyHeader = "x-prv-server-side-encryption-customer-key";
inline constexpr const char* kSSEKeyMD5Header = "x-prv-server-side-encryption-customer-key-md5";
inline constexpr const char* kCopySSEKeyHeader =
    "x-prv-copy-source-server-side-encryption-customer-key";
inline constexpr const char* kCopySSEKeyMD5Header =
    "x-prv-copy-source-server-side-encryption-customer-key-md5";
// computeKeyMD5: a key given as a raw header is re-encoded in base64; the MD5 header is set
// from the raw key unless already given.
void computeKeyMD5(std::string_view key_header, std::string_view md5_header, std::string_view key,
                   qev::http::Request& req);
// kMaxDocumentBytes: the most the readers of a bucket location or a 2xx error document read.
inline constexpr size_t kMaxDocumentBytes = 1024 * 1024;
// readBucketLocation: the location constraint of a bucket-location body (none when absent or
// empty), or "SerializationError" / "failed reading response body".
errors::Result<std::optional<std::string>> readBucketLocation(qev::http::Reader& body);

// ---- Error documents -------------------------------------------------------------------
// xmlErrorResponse: the code and message of an "Error" document.
struct xmlErrorResponse {
  std::string Code;
  std::string Message;
};
// errEndOfInput: the end-of-input value (an empty body).
const errors::Error& errEndOfInput();
// z5unmarshalXMLError: reads one "Error" document (bounded); none, errEndOfInput itself for an
// empty or blank body, or an UnmarshalError with the bytes read.
errors::Error z5unmarshalXMLError(xmlErrorResponse& v, qev::http::Reader& body);
// unmarshalError: the request's error from the response (always set).
void unmarshalError(qev::request::Request& r);
// copyMultipartStatusOKUnmarshalError: a 200 holding an error document becomes a retryable
// failure (the response's status 503, or 500 for an empty body).
void copyMultipartStatusOKUnmarshalError(qev::request::Request& r);
// StatusText: the standard reason phrase of an HTTP status, "" for none.
std::string_view StatusText(int status);

}  // namespace z5
