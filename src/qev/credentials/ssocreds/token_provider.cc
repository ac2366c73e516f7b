#include "qev/credentials/ssocreds/token_provider.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "internal/ostext/ostext.h"
#include "qev/credentials/ssocreds/sso_cached_token.h"

namespace qev::credentials::ssocreds {

namespace {

using ::qev::shape::Time;

// ssooidcCreateToken: the sign-in token interface as a CreateTokenAPIClient.
class ssooidcCreateToken final : public CreateTokenAPIClient {
 public:
  explicit ssooidcCreateToken(std::shared_ptr<const ::ssooidciface::SSOOIDCAPI> client)
      : client_(std::move(client)) {}
  std::pair<::ssooidc::CreateTokenOutput, errors::Error> CreateToken(
      ::ssooidc::CreateTokenInput input) const override {
    return client_->CreateToken(std::move(input));
  }

 private:
  std::shared_ptr<const ::ssooidciface::SSOOIDCAPI> client_;
};

errors::Error wrapped(std::string_view what, const errors::Error& cause) {
  return errors::WrapText(std::string(what) + cause.Text(), cause);
}

// refreshToken: the renewed record, already written to `path`.
errors::Result<cachedToken> refreshToken(const CreateTokenAPIClient& client,
                                         const std::string& path, const cachedToken& old) {
  if (old.ClientSecret.empty() || old.ClientID.empty() || old.RefreshToken.empty()) {
    return errors::Unexpected(
        errors::New("cached SSO token is expired, or not present, and cannot be refreshed"));
  }
  ::ssooidc::CreateTokenInput input;
  input.ClientId = old.ClientID;
  input.ClientSecret = old.ClientSecret;
  input.RefreshToken = old.RefreshToken;
  input.GrantType = "refresh_token";
  auto [out, err] = client.CreateToken(std::move(input));
  if (err) return errors::Unexpected(wrapped("unable to refresh SSO token, ", err));
  if (!out.ExpiresIn) return errors::Unexpected(errors::New("missing required field ExpiresIn"));
  if (!out.AccessToken) {
    return errors::Unexpected(errors::New("missing required field AccessToken"));
  }
  if (!out.RefreshToken) {
    return errors::Unexpected(errors::New("missing required field RefreshToken"));
  }

  cachedToken fresh;
  fresh.ClientID = old.ClientID;
  fresh.ClientSecret = old.ClientSecret;
  fresh.UnknownFields = old.UnknownFields;
  fresh.AccessToken = *out.AccessToken;
  fresh.RefreshToken = *out.RefreshToken;
  // The host's local zone, so that the file shows the local offset.
  fresh.ExpiresAt =
      Time::FromSys(nowTime() + std::chrono::seconds(*out.ExpiresIn)).Local();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errors::Unexpected(errors::Errorf("failed to stat cached SSO token file stat {}: {}",
                                             path, ::internal::ostext::ErrnoText(errno)));
  }
  if (errors::Error store = storeCachedToken(path, fresh, st.st_mode & 07777)) {
    return errors::Unexpected(wrapped("unable to cache refreshed SSO token, ", store));
  }
  return fresh;
}

}  // namespace

std::shared_ptr<CreateTokenAPIClient> NewCreateTokenAPIClient(
    std::shared_ptr<const ::ssooidciface::SSOOIDCAPI> client) {
  return std::make_shared<ssooidcCreateToken>(std::move(client));
}

errors::Result<::qev::auth::bearer::Token> SSOTokenProvider::RetrieveBearerToken(
    const ContextPtr&) {
  auto cached = loadCachedToken(options_.CachedTokenFilepath);
  if (!cached) return errors::Unexpected(cached.error());

  // No early margin: a token is renewed only once it has expired.
  if (cached->ExpiresAt && isAfter(nowTime(), *cached->ExpiresAt)) {
    if (!options_.Client) throw std::invalid_argument("SSOTokenProvider has no Client");
    auto fresh = refreshToken(*options_.Client, options_.CachedTokenFilepath, *cached);
    if (!fresh) return errors::Unexpected(wrapped("refresh cached SSO token failed, ", fresh.error()));
    cached = std::move(fresh);
  }

  ::qev::auth::bearer::Token t;
  t.Value = cached->AccessToken;
  if (cached->ExpiresAt) {
    t.Expires = toSys(*cached->ExpiresAt);
    t.CanExpire = !isZeroInstant(*cached->ExpiresAt);
  }
  return t;
}

std::shared_ptr<SSOTokenProvider> NewSSOTokenProvider(
    std::shared_ptr<const CreateTokenAPIClient> client, std::string cachedTokenFilepath,
    const std::vector<TokenProviderOption>& options) {
  SSOTokenProviderOptions opts;
  opts.Client = std::move(client);
  opts.CachedTokenFilepath = std::move(cachedTokenFilepath);
  for (const TokenProviderOption& o : options) {
    if (o) o(opts);
  }
  return std::make_shared<SSOTokenProvider>(std::move(opts));
}

}  // namespace qev::credentials::ssocreds
