// SSOTokenProvider: the bearer token of an sso-session, read from its cache file on every
// call and, once expired, renewed with the refresh-token grant of the sign-in token service
// and written back, so that other processes sharing the file see the new token.
//
//   auto oidc = ssooidc::New(*token_session, {client_cfg});
//   auto path = qev::credentials::ssocreds::StandardCachedTokenFilepath("my-sso");
//   auto provider = qev::credentials::ssocreds::NewSSOTokenProvider(
//       qev::credentials::ssocreds::NewCreateTokenAPIClient(oidc), *path);
//   auto token = provider->RetrieveBearerToken(ctx);   // token->Value: the access token
//
// A token is refreshed only once the current time lies strictly after its expiry; the
// write-back replaces the file atomically and leaves it untouched on failure.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qev/auth/bearer/bearer.h"
#include "qev/context/context.h"
#include "service/ssooidc/records.h"
#include "service/ssooidc/ssooidciface/interface.h"

namespace qev::credentials::ssocreds {

// CreateTokenAPIClient: what the token provider needs of the sign-in token client.
class CreateTokenAPIClient {
 public:
  virtual ~CreateTokenAPIClient() = default;
  virtual std::pair<::ssooidc::CreateTokenOutput, errors::Error> CreateToken(
      ::ssooidc::CreateTokenInput input) const = 0;
};

// NewCreateTokenAPIClient: the sign-in token client's interface as a CreateTokenAPIClient.
std::shared_ptr<CreateTokenAPIClient> NewCreateTokenAPIClient(
    std::shared_ptr<const ::ssooidciface::SSOOIDCAPI> client);

// SSOTokenProviderOptions: the provider's settings.
struct SSOTokenProviderOptions {
  // Client: the sign-in token client that refreshes.
  std::shared_ptr<const CreateTokenAPIClient> Client;
  // CachedTokenFilepath: the session cache file.
  std::string CachedTokenFilepath;
};

// SSOTokenProvider: the bearer-token provider of one session cache file.
class SSOTokenProvider : public ::qev::auth::bearer::TokenProvider {
 public:
  explicit SSOTokenProvider(SSOTokenProviderOptions options) : options_(std::move(options)) {}

  // RetrieveBearerToken: the file's access token, refreshed first when it has expired. Load
  // failures come as loadCachedToken gives them; refresh failures as "refresh cached SSO
  // token failed, %v" around one of "cached SSO token is expired, or not present, and cannot
  // be refreshed", "unable to refresh SSO token, %v", "missing required field ExpiresIn" (or
  // AccessToken, RefreshToken), "failed to stat cached SSO token file %v", "unable to cache
  // refreshed SSO token, %v". The context is not passed on to the refresh call.
  errors::Result<::qev::auth::bearer::Token> RetrieveBearerToken(const ContextPtr& ctx) override;

  const SSOTokenProviderOptions& options() const { return options_; }

 private:
  SSOTokenProviderOptions options_;
};

// TokenProviderOption: a change to a new provider's options.
using TokenProviderOption = std::function<void(SSOTokenProviderOptions&)>;

// NewSSOTokenProvider: a provider over `client` and the cache file, after `options` in order.
std::shared_ptr<SSOTokenProvider> NewSSOTokenProvider(
    std::shared_ptr<const CreateTokenAPIClient> client, std::string cachedTokenFilepath,
    const std::vector<TokenProviderOption>& options = {});

}  // namespace qev::credentials::ssocreds
