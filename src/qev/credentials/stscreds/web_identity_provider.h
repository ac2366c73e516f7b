// WebIdentityRoleProvider: temporary credentials of a role, exchanged for a web identity
// token (read by a TokenFetcher, usually from a file) through the token service's unsigned
// AssumeRoleWithWebIdentity.
//
//   auto client = sts::New(*session);
//   auto provider = qev::credentials::stscreds::NewWebIdentityRoleProviderWithOptions(
//       client, "qrn:qev:iam::123456789012:role/web", "",
//       std::make_shared<qev::credentials::stscreds::FetchTokenPath>("/var/run/token"));
//   auto creds = qev::credentials::NewCredentials(provider);
//
// Every retrieval reads the token anew and, without a configured session name, makes a new
// one from the current time. A new provider counts as expired; a failed retrieval changes
// neither the expiry nor the cache's value.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/context/context.h"
#include "qev/credentials/credentials.h"
#include "service/sts/records.h"
#include "service/sts/stsiface/interface.h"

namespace qev::credentials::stscreds {

// WebIdentityProviderName: the name put into every value WebIdentityRoleProvider returns.
inline constexpr const char* WebIdentityProviderName = "WebIdentityCredentials";

// ErrCodeWebIdentity: the code of the provider's own failures.
inline constexpr const char* ErrCodeWebIdentity = "WebIdentityErr";

// now: the clock that generated session names read (the system clock). Process-wide; tests
// replace it before providers run.
extern std::function<std::chrono::system_clock::time_point()> now;

// TokenFetcher: the source of the web identity token.
class TokenFetcher {
 public:
  virtual ~TokenFetcher() = default;
  // FetchToken: the token's bytes.
  virtual errors::Result<std::string> FetchToken(const ContextPtr& ctx) const = 0;
};

// FetchTokenPath: a token read whole from a file at every fetch; nothing is trimmed.
class FetchTokenPath : public TokenFetcher {
 public:
  explicit FetchTokenPath(std::string path) : path_(std::move(path)) {}
  // FetchToken: the file's content, or "WebIdentityErr" / "unable to read file at <path>"
  // around the read failure. The context is not consulted.
  errors::Result<std::string> FetchToken(const ContextPtr& ctx) const override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// WebIdentityRoleProvider: the provider.
class WebIdentityRoleProvider : public ProviderWithContext, public Expirer, public Expiry {
 public:
  WebIdentityRoleProvider(std::shared_ptr<const ::stsiface::STSAPI> client, std::string roleQRN,
                          std::string roleSessionName, std::shared_ptr<const TokenFetcher> fetcher)
      : client_(std::move(client)),
        tokenFetcher_(std::move(fetcher)),
        roleQRN_(std::move(roleQRN)),
        roleSessionName_(std::move(roleSessionName)) {}

  // PolicyQrns: managed session policies, sent unchanged.
  std::optional<::qev::shape::List<::sts::PolicyDescriptorType>> PolicyQrns;
  // Duration: the lifetime asked for; zero sends none (the service's default applies).
  std::chrono::nanoseconds Duration{0};
  // ExpiryWindow: the value counts as expired this long before the service's expiration.
  std::chrono::nanoseconds ExpiryWindow{0};

  // Retrieve: RetrieveWithContext with a background context.
  ValueResult Retrieve() override;
  // RetrieveWithContext: the role's keys (absent ones empty). Failures come with an empty
  // value: "WebIdentityErr" / "failed fetching WebIdentity token: " around the fetch
  // failure, or "WebIdentityErr" / "failed to retrieve credentials" around the call's.
  ValueResult RetrieveWithContext(const ContextPtr& ctx) override;
  // IsExpired / ExpiresAt: those of the expiry record.
  bool IsExpired() const override { return Expiry::IsExpired(); }
  Time ExpiresAt() const override { return Expiry::ExpiresAt(); }

 private:
  std::shared_ptr<const ::stsiface::STSAPI> client_;
  std::shared_ptr<const TokenFetcher> tokenFetcher_;
  std::string roleQRN_;
  std::string roleSessionName_;
};

// WebIdentityOption: a change to a new web-identity provider.
using WebIdentityOption = std::function<void(WebIdentityRoleProvider&)>;

// NewWebIdentityRoleProviderWithOptions: the provider itself (no cache) with those four
// settings, after `options` in order.
std::shared_ptr<WebIdentityRoleProvider> NewWebIdentityRoleProviderWithOptions(
    std::shared_ptr<const ::stsiface::STSAPI> client, std::string roleQRN,
    std::string roleSessionName, std::shared_ptr<const TokenFetcher> fetcher,
    const std::vector<WebIdentityOption>& options = {});

}  // namespace qev::credentials::stscreds
