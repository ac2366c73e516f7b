// The object-storage client's hooks: the client hook puts the endpoint step first on Build,
// takes the REST-XML build step that never cleans the path (an object key is sent as given:
// "a/../b" and "a//b" are keys of their own, whatever DisableRestProtocolURICleaning says),
// the customer-key check last on Validate, the customer-key headers after the REST-XML build
// step and the service's own error reader on UnmarshalError; the request hook adds
// 100-continue to every PUT and the steps of single operations (the bucket-location reader,
// the create-bucket location default, the 200-with-an-error-document check, the body digests,
// the WriteGetObjectResponse endpoint). Both are set while the program starts, with the
// resource-name hooks of getters.h.
#include <memory>

#include "internal/z5shared/z5err/z5err.h"
#include "private/protocol/restxml/restxml.h"
#include "qev/endpoints/model.h"
#include "qev/qrn/qrn.h"
#include "qev/request/request.h"
#include "service/z5/api.h"
#include "service/z5/customizations.h"
#include "service/z5/getters.h"

namespace z5 {
namespace {

namespace z5err = ::internal::z5shared::z5err;
using ::qev::request::Request;

// Input: the request's input record and its descriptor (null when it has none).
struct Input {
  const ::qev::shape::Record* shape;
  const void* record;
  explicit Input(const Request& r) : shape(r.Params.Shape()), record(r.Params.Get()) {}
  bool ok() const { return shape != nullptr && record != nullptr; }
};

void endpointHandler(Request& r) {
  Input in(r);
  if (!in.ok()) return;
  if (HasEndpointQRNGetter(*in.shape) && HasEndpointQRN(*in.shape, in.record)) {
    errors::Result<z5qrn::ResourcePtr> parsed = GetEndpointQRN(*in.shape, in.record);
    routeEndpoint(r, GetBucket(*in.shape, in.record), &parsed);
    return;
  }
  routeEndpoint(r, HasBucketGetter(*in.shape) ? GetBucket(*in.shape, in.record) : std::string(),
                nullptr);
}

std::string SSEKey(const Input& in) {
  return in.ok() && HasSSECustomerKeyGetter(*in.shape) ? GetSSECustomerKey(*in.shape, in.record)
                                                        : std::string();
}
std::string CopySSEKey(const Input& in) {
  return in.ok() && HasCopySourceSSECustomerKeyGetter(*in.shape)
             ? GetCopySourceSSECustomerKey(*in.shape, in.record)
             : std::string();
}

void validateSSERequiresSSLStep(Request& r) {
  Input in(r);
  validateSSERequiresSSL(r, SSEKey(in), CopySSEKey(in));
}

void computeSSEKeyMD5(Request& r) {
  computeKeyMD5(kSSEKeyHeader, kSSEKeyMD5Header, SSEKey(Input(r)), *r.HTTPRequest);
}

void computeCopySourceSSEKeyMD5(Request& r) {
  computeKeyMD5(kCopySSEKeyHeader, kCopySSEKeyMD5Header, CopySSEKey(Input(r)), *r.HTTPRequest);
}

void buildGetBucketLocation(Request& r) {
  auto* out = r.Data.As<GetBucketLocationOutput>();
  if (out == nullptr || !r.HTTPResponse || !r.HTTPResponse->body) return;
  auto location = readBucketLocation(*r.HTTPResponse->body);
  if (!location) {
    r.Error = location.error();
    return;
  }
  if (*location) out->LocationConstraint = std::move(**location);
}

void populateLocationConstraint(Request& r) {
  auto* in = r.Params.As<CreateBucketInput>();
  if (in == nullptr) return;
  const std::string region = qev::StringValue(r.Config.Region);
  if (qev::endpoints::internal::LegacyGlobalRegionsHold("z5", region)) return;
  if (in->CreateBucketConfiguration) return;
  // The request gets its own copy; the caller's record stays as it was.
  auto copy = std::make_shared<CreateBucketInput>(*in);
  copy->CreateBucketConfiguration.emplace();
  if (r.Config.Region) copy->CreateBucketConfiguration->LocationConstraint = region;
  r.Params = ::qev::request::Record::Own(std::move(copy));
}

void defaultInitClientFn(::qev::client::Client& c) {
  namespace ep = ::qev::endpoints;
  if (c.Config.UseDualStackEndpoint == ep::DualStackEndpointStateUnset) {
    c.Config.UseDualStackEndpoint = qev::BoolValue(c.Config.UseDualStack)
                                        ? ep::DualStackEndpointStateEnabled
                                        : ep::DualStackEndpointStateDisabled;
  }
  c.Handlers.Build.PushFront(endpointHandler);
  c.Handlers.Build.SwapNamed(::protocol::restxml::BuildVerbatimPathHandler());
  c.Handlers.Validate.PushBack(validateSSERequiresSSLStep);
  c.Handlers.Build.PushBack(computeSSEKeyMD5);
  c.Handlers.Build.PushBack(computeCopySourceSSEKeyMD5);
  c.Handlers.UnmarshalError.Clear();
  c.Handlers.UnmarshalError.PushBack(unmarshalError);
  c.Handlers.UnmarshalError.PushBackNamed(z5err::RequestFailureWrapperHandler());
}

void defaultInitRequestFn(Request& r) {
  if (r.HTTPRequest->method == "PUT") r.Handlers.Sign.PushBack(add100Continue);
  const std::string& op = r.Operation.Name;
  if (op == "GetBucketLocation") {
    r.Handlers.Unmarshal.PushFront(buildGetBucketLocation);
  } else if (op == "CreateBucket") {
    r.Handlers.Validate.PushFront(populateLocationConstraint);
  } else if (op == "CopyObject" || op == "UploadPartCopy" || op == "CompleteMultipartUpload") {
    r.Handlers.Unmarshal.PushFront(copyMultipartStatusOKUnmarshalError);
    r.Handlers.Unmarshal.PushBackNamed(z5err::RequestFailureWrapperHandler());
  } else if (op == "PutObject" || op == "UploadPart") {
    r.Handlers.Build.PushBack(computeBodyHashes);
  } else if (op == "WriteGetObjectResponse") {
    r.Handlers.Build.PushFront(buildWriteGetObjectResponseEndpoint);
  }
}

errors::Result<std::shared_ptr<Resource>> ParseBucketResource(std::string_view bucket) {
  return z5qrn::ParseResource(bucket, accessPointResourceParser);
}

// The hooks are set while the program starts, before any client exists.
const bool kInstalled = [] {
  initClient = &defaultInitClientFn;
  initRequest = &defaultInitRequestFn;
  resourceHooks().is_qrn = &qev::qrn::IsQRN;
  resourceHooks().parse = &ParseBucketResource;
  return true;
}();

}  // namespace
}  // namespace z5

// qmvServiceZ5Customizations: the symbol that the library's consumers are linked against
// (CMakeLists.txt), so that this file, and with it the hooks, is part of every program that
// uses the client.
extern "C" {
extern const int qmvServiceZ5Customizations;
const int qmvServiceZ5Customizations = 1;
}
