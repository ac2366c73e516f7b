// VQ7Metadata: the client of the instance metadata service that a VQ7 virtual machine reaches
// at a link-local address. It reads metadata paths, user data, dynamic data, the instance
// identity document, the instance profile's IAM information and the region, and tells whether
// the service answers.
//
//   auto md = qev::vq7metadata::NewClient(cfg, handlers, "http://169.254.169.254/latest", "");
//   errors::Result<std::string> id = md->GetMetadata("instance-id");
//   errors::Result<qev::vq7metadata::VQ7IAMInfo> info = md->IAMInfo();
//   bool up = md->Available();
//
// Requests are unsigned and run through the generic client's send loop. Every request but the
// token request itself first gets a session token (PUT "/latest/api/token", lifetime 6 hours,
// reused until 30 seconds before it ends) and carries it in "X-Qev-Vq7-Metadata-Token". When
// the service answers the token request with 403, 404 or 405 and fallback is allowed
// (`VQ7MetadataEnableFallback` absent or true), the client switches to tokenless requests;
// any request that ends with 401 drops the token and switches token mode back on. A fresh
// client whose configuration has no HTTP client of its own (or the default client in its zero
// state) sends through a client of its own with a 1-second limit per exchange and at most 2
// retries. With QEV_VQ7_METADATA_DISABLED=true (any case) no request reaches the network.
//
// A client may be used from several threads at once; the token is an atomically replaced
// value and the mode an atomic flag.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/client/client.h"
#include "qev/config.h"
#include "qev/context/context.h"
#include "qev/credentials/credentials.h"
#include "qev/request/handlers.h"

namespace qev::vq7metadata {

// Time: the instants of the decoded records.
using Time = std::chrono::system_clock::time_point;

// ServiceName / ServiceID: the client's names.
inline constexpr std::string_view ServiceName = "vq7metadata";
inline constexpr std::string_view ServiceID = "vq7metadata";

// The token headers: the lifetime asked for (and granted, on the answer) and the token itself.
inline constexpr std::string_view kTTLHeader = "x-qev-vq7-metadata-token-ttl-seconds";
inline constexpr std::string_view kTokenHeader = "x-qev-vq7-metadata-token";

// kMaxResponseBodyBytes: the longest answer body read (1 MiB); a longer one fails the request
// ("body is larger than 1048576 bytes") without being read whole.
inline constexpr size_t kMaxResponseBodyBytes = 1 << 20;

// kDisableServiceEnvVar: "true" in any case keeps every request off the network.
inline constexpr std::string_view kDisableServiceEnvVar = "QEV_VQ7_METADATA_DISABLED";

// Names of the client's steps.
inline constexpr std::string_view kFetchTokenHandlerName = "FetchTokenHandler";
inline constexpr std::string_view kEnableTokenProviderHandlerName = "enableTokenProviderHandler";
inline constexpr std::string_view kUnmarshalMetadataHandlerName = "unmarshalMetadataHandler";
inline constexpr std::string_view kUnmarshalTokenHandlerName = "unmarshalTokenHandler";

// defaultTTL: the lifetime asked for new tokens; ttlExpirationWindow: how long before its end
// a token is replaced.
inline constexpr std::chrono::seconds defaultTTL{21600};
inline constexpr std::chrono::seconds ttlExpirationWindow{30};

// VQ7IAMInfo: the instance profile information ("iam/info").
struct VQ7IAMInfo {
  std::string Code;
  Time LastUpdated{};
  std::string InstanceProfileQrn;
  std::string InstanceProfileID;
};

// VQ7InstanceIdentityDocument: the identity document ("instance-identity/document").
struct VQ7InstanceIdentityDocument {
  std::vector<std::string> TollmereProductCodes;
  std::vector<std::string> MarketplaceProductCodes;
  std::string AvailabilityZone;
  std::string PrivateIP;
  std::string Version;
  std::string Region;
  std::string InstanceID;
  std::vector<std::string> BillingProducts;
  std::string InstanceType;
  std::string AccountID;
  Time PendingTime{};
  std::string ImageID;
  std::string KernelID;
  std::string RamdiskID;
  std::string Architecture;
};

class tokenProvider;

// VQ7Metadata: the generic client with the metadata operations. Made only by NewClient.
class VQ7Metadata : public ::qev::client::Client {
  struct PassKey {};

 public:
  explicit VQ7Metadata(PassKey) {}

  // GetMetadata: the text at PathJoin("/latest/meta-data", path).
  errors::Result<std::string> GetMetadata(std::string_view path);
  errors::Result<std::string> GetMetadataWithContext(const ContextPtr& ctx, std::string_view path);
  // GetUserData: the text at "/latest/user-data".
  errors::Result<std::string> GetUserData();
  errors::Result<std::string> GetUserDataWithContext(const ContextPtr& ctx);
  // GetDynamicData: the text at PathJoin("/latest/dynamic", path).
  errors::Result<std::string> GetDynamicData(std::string_view path);
  errors::Result<std::string> GetDynamicDataWithContext(const ContextPtr& ctx,
                                                        std::string_view path);
  // GetInstanceIdentityDocument: "instance-identity/document" decoded
  // ("VQ7MetadataRequestError" when the read fails, "SerializationError" when it does not
  // decode).
  errors::Result<VQ7InstanceIdentityDocument> GetInstanceIdentityDocument();
  errors::Result<VQ7InstanceIdentityDocument> GetInstanceIdentityDocumentWithContext(
      const ContextPtr& ctx);
  // IAMInfo: "iam/info" decoded; a Code other than "Success" fails with "VQ7MetadataError".
  errors::Result<VQ7IAMInfo> IAMInfo();
  errors::Result<VQ7IAMInfo> IAMInfoWithContext(const ContextPtr& ctx);
  // Region: the identity document's region ("VQ7MetadataError" when it is empty).
  errors::Result<std::string> Region();
  errors::Result<std::string> RegionWithContext(const ContextPtr& ctx);
  // Available: whether "instance-id" can be read.
  bool Available();
  bool AvailableWithContext(const ContextPtr& ctx);

  // A null context given to a WithContext form is a fault: std::invalid_argument("context
  // cannot be nil").

 private:
  friend std::shared_ptr<VQ7Metadata> NewClient(const ::qev::Config&,
                                                const ::qev::request::Handlers&, std::string,
                                                std::string,
                                                const std::vector<::qev::client::Option>&);
  friend class tokenProvider;

  errors::Result<std::string> get(const ContextPtr& ctx, std::string_view op_name,
                                  std::string path);

  std::shared_ptr<tokenProvider> token_provider_;
};

// NewClient: a metadata client for `endpoint` (its path is dropped when it parses as a URL;
// "/latest" comes from the operation paths). `signing_region` is accepted and not used. The
// options run on the generic client last, in order.
std::shared_ptr<VQ7Metadata> NewClient(const ::qev::Config& cfg,
                                       const ::qev::request::Handlers& handlers,
                                       std::string endpoint, std::string signing_region,
                                       const std::vector<::qev::client::Option>& opts = {});

}  // namespace qev::vq7metadata
