// AssumeRoleProvider: temporary credentials of a role, from the token service's AssumeRole,
// signed with the credentials of the session it is made from (a source profile's), with an
// optional multi-factor code.
//
//   auto creds = qev::credentials::stscreds::NewCredentials(
//       *session, "qrn:qev:iam::123456789012:role/deployer",
//       {[](qev::credentials::stscreds::AssumeRoleProvider& p) {
//          p.Duration = std::chrono::hours(1);
//          p.ExpiryWindow = std::chrono::minutes(1);
//        }});
//   auto value = creds->Get();   // ProviderName "AssumeRoleProvider"
//
// A new provider counts as expired, so the cache retrieves on first use. The first retrieval
// fixes the session name (the current time in nanoseconds since the epoch when none is set)
// and the duration (DefaultDuration when zero) for the provider's lifetime. A failed
// retrieval changes neither the expiry nor the cache's value.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qev/client/client.h"
#include "qev/context/context.h"
#include "qev/credentials/credentials.h"
#include "qev/request/request.h"
#include "service/sts/records.h"
#include "service/sts/stsiface/interface.h"

namespace qev::credentials::stscreds {

// ProviderName: the name put into every value AssumeRoleProvider returns.
inline constexpr const char* ProviderName = "AssumeRoleProvider";

// DefaultDuration: the lifetime asked for when a provider's Duration is zero (15 minutes).
// Process-wide; change it only before providers are made.
inline std::chrono::nanoseconds DefaultDuration = std::chrono::minutes(15);

// AssumeRoler: what the provider needs of the token-service client.
class AssumeRoler {
 public:
  virtual ~AssumeRoler() = default;
  virtual std::pair<::sts::AssumeRoleOutput, errors::Error> AssumeRole(
      ::sts::AssumeRoleInput input) const = 0;
};

// assumeRolerWithContext: a client that also takes a cancellation context; the provider uses
// this form when its client offers it.
class assumeRolerWithContext {
 public:
  virtual ~assumeRolerWithContext() = default;
  virtual std::pair<::sts::AssumeRoleOutput, errors::Error> AssumeRoleWithContext(
      ContextPtr ctx, ::sts::AssumeRoleInput input,
      std::vector<::qev::request::Option> opts) const = 0;
};

// NewAssumeRoler: the token-service interface as an AssumeRoler that also takes a context.
std::shared_ptr<AssumeRoler> NewAssumeRoler(std::shared_ptr<const ::stsiface::STSAPI> client);

// TokenProviderFn: supplies a fresh multi-factor code.
using TokenProviderFn = std::function<errors::Result<std::string>()>;

// AssumeRoleProvider: the provider; a filled record whose fields may be set until its first
// retrieval.
class AssumeRoleProvider : public ProviderWithContext, public Expirer, public Expiry {
 public:
  // Client: the token-service client.
  std::shared_ptr<AssumeRoler> Client;
  // RoleQRN: the role to assume.
  std::string RoleQRN;
  // RoleSessionName: the session name; empty lets the first retrieval make one.
  std::string RoleSessionName;
  // Tags, TransitiveTagKeys, PolicyQrns, ExternalID, Policy, SourceIdentity: sent unchanged
  // (absent stays absent).
  std::optional<::qev::shape::List<::sts::Tag>> Tags;
  std::optional<std::vector<std::string>> TransitiveTagKeys;
  // Duration: the lifetime asked for; zero means DefaultDuration.
  std::chrono::nanoseconds Duration{0};
  std::optional<std::string> ExternalID;
  std::optional<std::string> Policy;
  std::optional<::qev::shape::List<::sts::PolicyDescriptorType>> PolicyQrns;
  // SerialNumber: the multi-factor device; when set, a code is required.
  std::optional<std::string> SerialNumber;
  std::optional<std::string> SourceIdentity;
  // TokenCode: a fixed multi-factor code; it wins over TokenProvider.
  std::optional<std::string> TokenCode;
  // TokenProvider: asked for a fresh code on every retrieval.
  TokenProviderFn TokenProvider;
  // ExpiryWindow: the value counts as expired this long before the service's expiration.
  std::chrono::nanoseconds ExpiryWindow{0};
  // MaxJitterFrac: the largest fraction of Duration by which one retrieval shortens the
  // lifetime it asks for, at random; zero means none.
  double MaxJitterFrac = 0;

  // Retrieve: RetrieveWithContext with a background context.
  ValueResult Retrieve() override;
  // RetrieveWithContext: the role's keys. Failures come with a value holding only the
  // provider name: "AssumeRoleTokenNotAvailable" (a serial number without a code or a code
  // source), the code source's error, the call's error unchanged, or
  // "AssumeRoleInvalidResponse" when the answer holds no complete credentials. A provider
  // without a Client is a fault (std::invalid_argument).
  ValueResult RetrieveWithContext(const ContextPtr& ctx) override;
  // IsExpired / ExpiresAt: those of the expiry record.
  bool IsExpired() const override { return Expiry::IsExpired(); }
  Time ExpiresAt() const override { return Expiry::ExpiresAt(); }
};

// Option: a change to a new provider.
using Option = std::function<void(AssumeRoleProvider&)>;

// NewCredentials: a credentials cache over a new provider whose client is a token-service
// client made from `provider` (the session), with RoleQRN = `roleQRN`, Duration =
// DefaultDuration and then `options` applied in order.
CredentialsPtr NewCredentials(::qev::client::ConfigProvider& provider, std::string roleQRN,
                              const std::vector<Option>& options = {});

// requestedDurationSeconds: the lifetime in whole seconds that one retrieval asks for:
// `duration` less the jitter duration × (r × max_jitter_frac), truncated to nanoseconds.
int64_t requestedDurationSeconds(std::chrono::nanoseconds duration, double max_jitter_frac,
                                 double r);

}  // namespace qev::credentials::stscreds
