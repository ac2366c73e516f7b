// Provider: role credentials from the sign-in portal (GetRoleCredentials), for single sign-on
// profiles. The access token comes from a bearer-token provider (a profile with an
// sso-session: SSOTokenProvider) or, without one, from the legacy cache file named after the
// start URL.
//
//   auto creds = qev::credentials::ssocreds::NewCredentials(
//       *session, "012345678901", "Developer", "https://start.example.test/start");
//   auto value = creds->Get();   // ProviderName "SSOProvider"
//
// A new provider counts as expired; each success sets the expiry to the portal's expiration
// (milliseconds since the epoch) without a window. A failure leaves it as it was.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/auth/bearer/bearer.h"
#include "qev/client/client.h"
#include "qev/context/context.h"
#include "qev/credentials/credentials.h"
#include "service/sso/ssoiface/interface.h"

namespace qev::credentials::ssocreds {

// ProviderName: the name put into every value Provider returns.
inline constexpr const char* ProviderName = "SSOProvider";

// ErrCodeSSOProviderInvalidToken: the code of an unusable legacy cache file.
inline constexpr const char* ErrCodeSSOProviderInvalidToken = "SSOProviderInvalidToken";

// Provider: the sign-in credentials provider; a filled record.
class Provider : public ProviderWithContext, public Expirer, public Expiry {
 public:
  // Client: the sign-in portal client.
  std::shared_ptr<const ::ssoiface::SSOAPI> Client;
  // AccountID / RoleName: the account and the role in it.
  std::string AccountID;
  std::string RoleName;
  // StartURL: the sign-in start URL; names the legacy cache file.
  std::string StartURL;
  // CachedTokenFilepath: the legacy file read when no TokenProvider is set; empty means that
  // the first retrieval derives it from StartURL.
  std::string CachedTokenFilepath;
  // TokenProvider: when set, the access token comes from it.
  std::shared_ptr<::qev::auth::bearer::TokenProvider> TokenProvider;

  // Retrieve: RetrieveWithContext with a background context.
  ValueResult Retrieve() override;
  // RetrieveWithContext: the role's keys (absent ones empty) with the provider name. Failures
  // come with an empty value: the token provider's error, "SSOProviderInvalidToken" / "the
  // SSO session has expired or is invalid" for an unusable legacy file, the portal's error
  // unchanged, or "SSOProviderInvalidResponse" for an answer without role credentials.
  ValueResult RetrieveWithContext(const ContextPtr& ctx) override;
  bool IsExpired() const override { return Expiry::IsExpired(); }
  Time ExpiresAt() const override { return Expiry::ExpiresAt(); }
};

// Option: a change to a new provider.
using Option = std::function<void(Provider&)>;

// NewCredentialsWithClient: a credentials cache over a provider with these settings, after
// `options` in order.
CredentialsPtr NewCredentialsWithClient(std::shared_ptr<const ::ssoiface::SSOAPI> client,
                                        std::string accountID, std::string roleName,
                                        std::string startURL,
                                        const std::vector<Option>& options = {});

// NewCredentials: NewCredentialsWithClient with a portal client made from `provider`.
CredentialsPtr NewCredentials(::qev::client::ConfigProvider& provider, std::string accountID,
                              std::string roleName, std::string startURL,
                              const std::vector<Option>& options = {});

// loadTokenFile: the access token of a legacy cache file, or "SSOProviderInvalidToken" (with
// the read or decode failure underneath, or none for an empty or expired token).
errors::Result<std::string> loadTokenFile(const std::string& path);

}  // namespace qev::credentials::ssocreds
