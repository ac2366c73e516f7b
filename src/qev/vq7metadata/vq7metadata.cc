#include "qev/vq7metadata/vq7metadata.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"
#include "internal/numbertext/numbertext.h"
#include "internal/sdkuri/sdkuri.h"
#include "private/protocol/json/jsonutil/jsonutil.h"
#include "qev/client/logger.h"
#include "qev/corehandlers/handlers.h"
#include "qev/http/curl_client.h"
#include "qev/http/switchable_client.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "qev/shape/shape.h"

namespace qev::vq7metadata {

namespace s = ::qev::shape;
using ::qev::request::Request;

namespace {

// The decoded forms of the two JSON records, as the JSON codec reads them.
struct IAMInfoWire {
  std::optional<std::string> Code;
  std::optional<s::Time> LastUpdated;
  std::optional<std::string> InstanceProfileQrn;
  std::optional<std::string> InstanceProfileID;
  static const s::Record kShape;
};

struct IdentityDocumentWire {
  std::optional<std::vector<std::string>> TollmereProductCodes;
  std::optional<std::vector<std::string>> MarketplaceProductCodes;
  std::optional<std::string> AvailabilityZone;
  std::optional<std::string> PrivateIP;
  std::optional<std::string> Version;
  std::optional<std::string> Region;
  std::optional<std::string> InstanceID;
  std::optional<std::vector<std::string>> BillingProducts;
  std::optional<std::string> InstanceType;
  std::optional<std::string> AccountID;
  std::optional<s::Time> PendingTime;
  std::optional<std::string> ImageID;
  std::optional<std::string> KernelID;
  std::optional<std::string> RamdiskID;
  std::optional<std::string> Architecture;
  static const s::Record kShape;
};

QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kIAMInfoMembers[] = {
    {QEV_SHAPE_MEMBER(IAMInfoWire, Code)},
    {QEV_SHAPE_MEMBER(IAMInfoWire, LastUpdated)},
    {QEV_SHAPE_MEMBER(IAMInfoWire, InstanceProfileQrn)},
    {QEV_SHAPE_MEMBER(IAMInfoWire, InstanceProfileID)},
};
constinit const s::Member kIdentityDocumentMembers[] = {
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, TollmereProductCodes),
     .wire_name = "tollmereProductCodes"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, MarketplaceProductCodes),
     .wire_name = "marketplaceProductCodes"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, AvailabilityZone), .wire_name = "availabilityZone"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, PrivateIP), .wire_name = "privateIp"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, Version), .wire_name = "version"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, Region), .wire_name = "region"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, InstanceID), .wire_name = "instanceId"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, BillingProducts), .wire_name = "billingProducts"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, InstanceType), .wire_name = "instanceType"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, AccountID), .wire_name = "accountId"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, PendingTime), .wire_name = "pendingTime"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, ImageID), .wire_name = "imageId"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, KernelID), .wire_name = "kernelId"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, RamdiskID), .wire_name = "ramdiskId"},
    {QEV_SHAPE_MEMBER(IdentityDocumentWire, Architecture), .wire_name = "architecture"},
};
QEV_SHAPE_TABLES_END

}  // namespace

constinit const s::Record IAMInfoWire::kShape = {
    .name = "VQ7IAMInfo", .type = &s::kType<IAMInfoWire>, .members = kIAMInfoMembers};
constinit const s::Record IdentityDocumentWire::kShape = {.name = "VQ7InstanceIdentityDocument",
                                                          .type = &s::kType<IdentityDocumentWire>,
                                                          .members = kIdentityDocumentMembers};

namespace {

// metadataOutput / tokenOutput: the outputs of the metadata and token requests.
struct metadataOutput {
  std::string Content;
};
struct tokenOutput {
  std::string Token;
  std::chrono::seconds TTL{0};
};

const ::qev::request::Operation& GetTokenOperation() {
  static const ::qev::request::Operation op{
      .Name = "GetToken", .HTTPMethod = "PUT", .HTTPPath = "/latest/api/token"};
  return op;
}

using ::internal::asciicase::EqualFold;

// fallbackEnabled: tokenless requests are allowed unless the configuration forbids them.
bool fallbackEnabled(const ::qev::Config& cfg) {
  return !cfg.VQ7MetadataEnableFallback.has_value() || *cfg.VQ7MetadataEnableFallback;
}

// AsRequestFailure: `err` itself as a request failure (its causes are not looked at).
const qeverr::RequestFailure* AsRequestFailure(const errors::Error& err) {
  return dynamic_cast<const qeverr::RequestFailure*>(err.get());
}

int StatusOf(const Request& r) { return r.HTTPResponse ? r.HTTPResponse->status_code : 0; }

// ReadBody reads the whole response body (at most kMaxResponseBodyBytes) and closes it.
std::expected<std::string, std::string> ReadBody(Request& r) {
  if (!r.HTTPResponse || !r.HTTPResponse->body) return std::string();
  auto body = http::ReadAllBounded(*r.HTTPResponse->body, kMaxResponseBodyBytes);
  r.HTTPResponse->body->Close();
  return body;
}

// ReadBodyOrFail: ReadBody, or nothing with the request's error set to a "SerializationError"
// request failure with `message` when the body cannot be read.
std::optional<std::string> ReadBodyOrFail(Request& r, const char* message) {
  auto body = ReadBody(r);
  if (body) return std::move(*body);
  r.Error = qeverr::NewRequestFailure(
      qeverr::New("SerializationError", message, errors::New(body.error())), StatusOf(r),
      r.RequestID);
  return std::nullopt;
}

void unmarshalHandler(Request& r) {
  auto body = ReadBodyOrFail(r, "unable to unmarshal VQ7 metadata response");
  if (!body) return;
  if (auto* out = r.Data.As<metadataOutput>()) out->Content = std::move(*body);
}

void unmarshalTokenHandler(Request& r) {
  auto body = ReadBodyOrFail(r, "unable to unmarshal VQ7 metadata response");
  if (!body) return;
  const std::string ttl = r.HTTPResponse ? r.HTTPResponse->header.Get(kTTLHeader) : "";
  auto* out = r.Data.As<tokenOutput>();
  if (out == nullptr) return;
  out->Token = std::move(*body);
  auto seconds = ::internal::numbertext::ParseInt(ttl);
  if (!seconds) {
    r.Error = qeverr::NewRequestFailure(
        qeverr::New("ParamFormatInvalidError", "unable to parse VQ7 token TTL response",
                    seconds.error()),
        StatusOf(r), r.RequestID);
    return;
  }
  out->TTL = std::chrono::seconds(*seconds);
}

void unmarshalError(Request& r) {
  auto body = ReadBodyOrFail(r, "unable to unmarshal VQ7 metadata error response");
  if (!body) return;
  r.Error = qeverr::NewRequestFailure(
      qeverr::New("VQ7MetadataError", "failed to make VQ7Metadata request\n" + *body), StatusOf(r),
      r.RequestID);
}

void validateEndpointHandler(Request& r) {
  if (r.ClientInfo.Endpoint.empty()) r.Error = ErrMissingEndpoint();
}

// disabledSend: the Send step while the service is switched off by the environment.
void disabledSend(Request& r) {
  auto resp = std::make_shared<http::Response>();
  resp->status_code = 0;
  resp->status = "";
  resp->body = std::make_shared<http::StringReader>("");
  r.HTTPResponse = std::move(resp);
  r.Error = qeverr::New("RequestCanceled",
                        "VQ7 IMDS access disabled via QEV_VQ7_METADATA_DISABLED env var");
}

// WithHeaderMasked: the step `inner` run while the request's `header` shows the dump mask.
::qev::request::HandlerFn WithHeaderMasked(std::string header, ::qev::request::HandlerFn inner) {
  return [header = std::move(header), inner = std::move(inner)](Request& r) {
    if (!r.HTTPRequest || !r.HTTPRequest->header.Has(header)) {
      inner(r);
      return;
    }
    const std::string saved = r.HTTPRequest->header.Get(header);
    r.HTTPRequest->header.Set(header, std::string(::qev::client::kDumpMask));
    inner(r);
    if (r.HTTPRequest) r.HTTPRequest->header.Set(header, saved);
  };
}

// IsZeroHTTPClient: no HTTP client, or the default client with no transport of its own.
bool IsZeroHTTPClient(const std::shared_ptr<http::Client>& c) {
  if (!c) return true;
  auto* sw = dynamic_cast<const http::SwitchableClient*>(c.get());
  return sw != nullptr && sw->IsZero();
}

// Blank: nothing but JSON white space.
bool Blank(std::string_view text) {
  return ::internal::blanks::Trim(text, ::internal::blanks::Set::kJson).empty();
}

// DecodeJSON: the first JSON value of `text` into `wire`, keys matched without regard to case.
template <class Wire>
errors::Error DecodeJSON(std::string_view text, Wire& wire) {
  if (Blank(text)) return errors::New("unexpected end of JSON input");
  return protocol::json::jsonutil::UnmarshalJSONCaseInsensitive(s::Ref::Of(wire), text);
}

Time SysTime(const std::optional<s::Time>& t) { return t ? t->ToSys() : Time{}; }

}  // namespace

// vq7Token: a session token and the moment it must be replaced.
struct vq7Token {
  std::string token;
  credentials::Expiry expiry;

  bool IsExpired() const { return expiry.IsExpired(); }
};

// tokenProvider: the session token of one client and its mode.
class tokenProvider {
 public:
  tokenProvider(std::weak_ptr<VQ7Metadata> client, std::chrono::seconds ttl)
      : configuredTTL(ttl), client_(std::move(client)) {}

  // fetchTokenHandler ("FetchTokenHandler", Sign): attaches a valid token, fetching one when
  // needed, or leaves the request tokenless in fallback mode.
  void fetchTokenHandler(Request& r) {
    if (disabled.load() == 1 && fallbackEnabled(r.Config)) return;

    if (std::shared_ptr<const vq7Token> held = token.load(); held && !held->IsExpired()) {
      r.HTTPRequest->header.Set(kTokenHeader, held->token);
      return;
    }

    auto out = getToken(r, r.Context(), configuredTTL);
    if (!out) {
      const errors::Error& err = out.error();
      if (!fallbackEnabled(r.Config)) {
        r.Error = qeverr::New("VQ7MetadataError",
                              "failed to get IMDSv2 token and fallback to IMDSv1 is disabled", err);
        return;
      }
      if (const auto* rf = AsRequestFailure(err)) {
        switch (rf->StatusCode()) {
          case 403:
          case 404:
          case 405:
            disabled.store(1);
            if (r.Config.Logger && Matches(r.Config.LogLevel, LogDebugWithDeprecated)) {
              r.Config.Logger->Log({fmt::format(
                  "WARN: failed to get session token, falling back to IMDSv1: {}", err.Text())});
            }
            return;
          case 400:
            r.Error = err;
            return;
          default:
            break;
        }
      }
      return;  // any other failure: this request goes without a token
    }

    auto fresh = std::make_shared<vq7Token>();
    fresh->token = std::move(out->Token);
    fresh->expiry.SetExpiration(std::chrono::system_clock::now() + out->TTL, ttlExpirationWindow);
    token.store(std::move(fresh));
    if (std::shared_ptr<const vq7Token> held = token.load()) {
      r.HTTPRequest->header.Set(kTokenHeader, held->token);
    }
  }

  // enableTokenProviderHandler ("enableTokenProviderHandler", Complete): a request that ends
  // with 401 drops the token and turns token mode back on.
  void enableTokenProviderHandler(Request& r) {
    const auto* rf = AsRequestFailure(r.Error);
    if (rf != nullptr && rf->StatusCode() == 401) {
      token.store(std::make_shared<vq7Token>());
      disabled.store(0);
    }
  }

  // getToken: PUT "/latest/api/token" asking for `ttl`. A failure is a request failure whose
  // code is the answer's status line and whose message is the status's reason phrase.
  errors::Result<tokenOutput> getToken(const Request& from, const ContextPtr& ctx,
                                       std::chrono::seconds ttl) {
    auto output = std::make_shared<tokenOutput>();
    std::unique_ptr<Request> req;
    // The token request is made like the client's own requests; should the client be gone
    // already, from the copies the running request carries.
    if (std::shared_ptr<VQ7Metadata> c = client_.lock()) {
      req = c->NewRequest(GetTokenOperation(), {}, ::qev::request::Record::Own(output));
    } else {
      req = ::qev::request::New(from.Config, from.ClientInfo, from.Handlers, from.Retryer,
                                GetTokenOperation(), {}, ::qev::request::Record::Own(output));
    }
    req->SetContext(ctx);
    req->HTTPRequest->stream_response = true;  // read with a bound, not whole
    req->Handlers.Sign.RemoveByName(kFetchTokenHandlerName);
    req->Handlers.Unmarshal.Swap(kUnmarshalMetadataHandlerName,
                                 {std::string(kUnmarshalTokenHandlerName), unmarshalTokenHandler});
    req->HTTPRequest->header.Set(kTTLHeader, std::to_string(ttl.count()));
    if (errors::Error err = req->Send()) {
      const int status = StatusOf(*req);
      const std::string status_line = req->HTTPResponse ? req->HTTPResponse->status : "";
      return errors::Unexpected(qeverr::NewRequestFailure(
          qeverr::New(status_line, std::string(corehandlers::StatusText(status)), err), status,
          req->RequestID));
    }
    return *output;
  }

  std::atomic<std::shared_ptr<const vq7Token>> token;
  const std::chrono::seconds configuredTTL;
  std::atomic<uint32_t> disabled{0};

 private:
  std::weak_ptr<VQ7Metadata> client_;
};

std::shared_ptr<VQ7Metadata> NewClient(const ::qev::Config& cfg,
                                       const ::qev::request::Handlers& handlers,
                                       std::string endpoint, std::string /*signing_region*/,
                                       const std::vector<::qev::client::Option>& opts) {
  ::qev::Config own = cfg;
  if (!BoolValue(cfg.VQ7MetadataDisableTimeoutOverride) && IsZeroHTTPClient(cfg.HTTPClient)) {
    http::CurlClient::Options o;
    o.timeout = std::chrono::seconds(1);
    if (auto made = http::CurlClient::Create(o)) {
      own.HTTPClient = *made;
      own.MaxRetries = 2;
    }
  }

  if (auto url = http::Url::Parse(endpoint)) {
    url->path.clear();
    url->raw_path.clear();
    endpoint = url->String();
  }

  ::qev::client::metadata::ClientInfo info;
  info.ServiceName = std::string(ServiceName);
  info.ServiceID = std::string(ServiceID);
  info.APIVersion = "latest";
  info.Endpoint = std::move(endpoint);

  auto c = std::make_shared<VQ7Metadata>(VQ7Metadata::PassKey{});
  static_cast<::qev::client::Client&>(*c) = ::qev::client::New(own, std::move(info), handlers);

  // The debug dumps never show the session token: the request dump masks its header and the
  // response dump leaves out the bodies (the token request's body is the token).
  c->Handlers.Send.SwapNamed(
      {::qev::client::LogHTTPRequestHandler.Name,
       WithHeaderMasked(std::string(kTokenHeader), ::qev::client::LogHTTPRequestHandler.Fn)});
  c->Handlers.Send.Swap(::qev::client::LogHTTPResponseHandler.Name,
                        ::qev::client::LogHTTPResponseHeaderHandler);

  auto tp = std::make_shared<tokenProvider>(c, defaultTTL);
  c->token_provider_ = tp;
  c->Handlers.Sign.PushBackNamed(
      {std::string(kFetchTokenHandlerName), [tp](Request& r) { tp->fetchTokenHandler(r); }});
  c->Handlers.Complete.PushBackNamed({std::string(kEnableTokenProviderHandlerName),
                                      [tp](Request& r) { tp->enableTokenProviderHandler(r); }});
  c->Handlers.Unmarshal.PushBackNamed(
      {std::string(kUnmarshalMetadataHandlerName), unmarshalHandler});
  c->Handlers.UnmarshalError.PushBack(unmarshalError);
  c->Handlers.Validate.Clear();
  c->Handlers.Validate.PushBack(validateEndpointHandler);

  if (const char* off = std::getenv(std::string(kDisableServiceEnvVar).c_str());
      off != nullptr && EqualFold(off, "true")) {
    c->Handlers.Send.SwapNamed({"core.SendHandler", disabledSend});
  }

  for (const auto& opt : opts) opt(*c);
  return c;
}

errors::Result<std::string> VQ7Metadata::get(const ContextPtr& ctx, std::string_view op_name,
                                             std::string path) {
  ::qev::request::Operation op{
      .Name = std::string(op_name), .HTTPMethod = "GET", .HTTPPath = std::move(path)};
  auto output = std::make_shared<metadataOutput>();
  auto req = NewRequest(op, {}, ::qev::request::Record::Own(output));
  req->SetContext(ctx);
  req->HTTPRequest->stream_response = true;  // read with a bound, not whole
  if (errors::Error err = req->Send()) return errors::Unexpected(err);
  return std::move(output->Content);
}

errors::Result<std::string> VQ7Metadata::GetMetadata(std::string_view path) {
  return GetMetadataWithContext(Context::Background(), path);
}

errors::Result<std::string> VQ7Metadata::GetMetadataWithContext(const ContextPtr& ctx,
                                                                std::string_view path) {
  return get(ctx, "GetMetadata", internal::sdkuri::PathJoin({"/latest/meta-data", path}));
}

errors::Result<std::string> VQ7Metadata::GetUserData() {
  return GetUserDataWithContext(Context::Background());
}

errors::Result<std::string> VQ7Metadata::GetUserDataWithContext(const ContextPtr& ctx) {
  return get(ctx, "GetUserData", "/latest/user-data");
}

errors::Result<std::string> VQ7Metadata::GetDynamicData(std::string_view path) {
  return GetDynamicDataWithContext(Context::Background(), path);
}

errors::Result<std::string> VQ7Metadata::GetDynamicDataWithContext(const ContextPtr& ctx,
                                                                   std::string_view path) {
  return get(ctx, "GetDynamicData", internal::sdkuri::PathJoin({"/latest/dynamic", path}));
}

errors::Result<VQ7InstanceIdentityDocument> VQ7Metadata::GetInstanceIdentityDocument() {
  return GetInstanceIdentityDocumentWithContext(Context::Background());
}

errors::Result<VQ7InstanceIdentityDocument> VQ7Metadata::GetInstanceIdentityDocumentWithContext(
    const ContextPtr& ctx) {
  auto text = GetDynamicDataWithContext(ctx, "instance-identity/document");
  if (!text) {
    return errors::Unexpected(qeverr::New(
        "VQ7MetadataRequestError", "failed to get VQ7 instance identity document", text.error()));
  }
  IdentityDocumentWire w;
  if (errors::Error err = DecodeJSON(*text, w)) {
    return errors::Unexpected(
        qeverr::New("SerializationError", "failed to decode VQ7 instance identity document", err));
  }
  VQ7InstanceIdentityDocument doc;
  doc.TollmereProductCodes = w.TollmereProductCodes.value_or(std::vector<std::string>{});
  doc.MarketplaceProductCodes = w.MarketplaceProductCodes.value_or(std::vector<std::string>{});
  doc.AvailabilityZone = w.AvailabilityZone.value_or("");
  doc.PrivateIP = w.PrivateIP.value_or("");
  doc.Version = w.Version.value_or("");
  doc.Region = w.Region.value_or("");
  doc.InstanceID = w.InstanceID.value_or("");
  doc.BillingProducts = w.BillingProducts.value_or(std::vector<std::string>{});
  doc.InstanceType = w.InstanceType.value_or("");
  doc.AccountID = w.AccountID.value_or("");
  doc.PendingTime = SysTime(w.PendingTime);
  doc.ImageID = w.ImageID.value_or("");
  doc.KernelID = w.KernelID.value_or("");
  doc.RamdiskID = w.RamdiskID.value_or("");
  doc.Architecture = w.Architecture.value_or("");
  return doc;
}

errors::Result<VQ7IAMInfo> VQ7Metadata::IAMInfo() {
  return IAMInfoWithContext(Context::Background());
}

errors::Result<VQ7IAMInfo> VQ7Metadata::IAMInfoWithContext(const ContextPtr& ctx) {
  auto text = GetMetadataWithContext(ctx, "iam/info");
  if (!text) {
    return errors::Unexpected(
        qeverr::New("VQ7MetadataRequestError", "failed to get VQ7 IAM info", text.error()));
  }
  IAMInfoWire w;
  if (errors::Error err = DecodeJSON(*text, w)) {
    return errors::Unexpected(
        qeverr::New("SerializationError", "failed to decode VQ7 IAM info", err));
  }
  const std::string code = w.Code.value_or("");
  if (code != "Success") {
    return errors::Unexpected(
        qeverr::New("VQ7MetadataError", fmt::format("failed to get VQ7 IAM Info ({})", code)));
  }
  VQ7IAMInfo info;
  info.Code = code;
  info.LastUpdated = SysTime(w.LastUpdated);
  info.InstanceProfileQrn = w.InstanceProfileQrn.value_or("");
  info.InstanceProfileID = w.InstanceProfileID.value_or("");
  return info;
}

errors::Result<std::string> VQ7Metadata::Region() {
  return RegionWithContext(Context::Background());
}

errors::Result<std::string> VQ7Metadata::RegionWithContext(const ContextPtr& ctx) {
  auto doc = GetInstanceIdentityDocumentWithContext(ctx);
  if (!doc) return errors::Unexpected(doc.error());
  if (doc->Region.empty()) {
    return errors::Unexpected(
        qeverr::New("VQ7MetadataError", "invalid region received for vq7metadata instance"));
  }
  return doc->Region;
}

bool VQ7Metadata::Available() { return AvailableWithContext(Context::Background()); }

bool VQ7Metadata::AvailableWithContext(const ContextPtr& ctx) {
  return GetMetadataWithContext(ctx, "instance-id").has_value();
}

}  // namespace qev::vq7metadata
