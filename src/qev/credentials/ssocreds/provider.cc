#include "qev/credentials/ssocreds/provider.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "internal/ostext/ostext.h"
#include "qev/credentials/ssocreds/sso_cached_token.h"
#include "qev/qeverr/qeverr.h"
#include "service/sso/api.h"

namespace qev::credentials::ssocreds {

namespace {

errors::Error invalidToken(errors::Error cause = {}) {
  return qeverr::New(ErrCodeSSOProviderInvalidToken, "the SSO session has expired or is invalid",
                     std::move(cause));
}

}  // namespace

errors::Result<std::string> loadTokenFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return errors::Unexpected(
        invalidToken(errors::Errorf("open {}: {}", path, ::internal::ostext::ErrnoText(errno))));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return errors::Unexpected(
        invalidToken(errors::Errorf("read {}: {}", path, ::internal::ostext::ErrnoText(errno))));
  }
  auto t = unmarshalLegacyToken(text.str());
  if (!t) return errors::Unexpected(invalidToken(t.error()));
  if (t->AccessToken.empty()) return errors::Unexpected(invalidToken());
  // An absent expiry is the zero instant, long past.
  if (!t->ExpiresAt || isAfter(nowTime(), *t->ExpiresAt)) {
    return errors::Unexpected(invalidToken());
  }
  return t->AccessToken;
}

ValueResult Provider::Retrieve() { return RetrieveWithContext(Context::Background()); }

ValueResult Provider::RetrieveWithContext(const ContextPtr& ctx) {
  std::string access_token;
  if (TokenProvider) {
    auto t = TokenProvider->RetrieveBearerToken(ctx);
    if (!t) return {{}, t.error()};
    access_token = std::move(t->Value);
  } else {
    if (CachedTokenFilepath.empty()) CachedTokenFilepath = getCachedFilePath(StartURL);
    auto t = loadTokenFile(CachedTokenFilepath);
    if (!t) return {{}, t.error()};
    access_token = std::move(*t);
  }

  if (!Client) throw std::invalid_argument("ssocreds::Provider has no Client");
  auto [out, err] = Client->GetRoleCredentialsWithContext(
      ctx,
      ::sso::GetRoleCredentialsInput().SetAccessToken(std::move(access_token))
          .SetAccountId(AccountID)
          .SetRoleName(RoleName),
      {});
  if (err) return {{}, err};
  // An answer without the record is refused rather than handed on as empty keys.
  if (!out.RoleCredentials) {
    return {{}, qeverr::New("SSOProviderInvalidResponse",
                            "role credentials response lacks roleCredentials")};
  }
  const ::sso::RoleCredentials& rc = *out.RoleCredentials;
  SetExpiration(Time(std::chrono::milliseconds(rc.Expiration.value_or(0))),
                std::chrono::nanoseconds(0));
  return {Value{.AccessKeyID = rc.AccessKeyId.value_or(""),
                .SecretAccessKey = rc.SecretAccessKey.value_or(""),
                .SessionToken = rc.SessionToken.value_or(""),
                .ProviderName = ProviderName},
          {}};
}

CredentialsPtr NewCredentialsWithClient(std::shared_ptr<const ::ssoiface::SSOAPI> client,
                                        std::string accountID, std::string roleName,
                                        std::string startURL,
                                        const std::vector<Option>& options) {
  auto p = std::make_shared<Provider>();
  p->Client = std::move(client);
  p->AccountID = std::move(accountID);
  p->RoleName = std::move(roleName);
  p->StartURL = std::move(startURL);
  for (const Option& o : options) {
    if (o) o(*p);
  }
  return ::qev::credentials::NewCredentials(std::move(p));
}

CredentialsPtr NewCredentials(::qev::client::ConfigProvider& provider, std::string accountID,
                              std::string roleName, std::string startURL,
                              const std::vector<Option>& options) {
  return NewCredentialsWithClient(::sso::New(provider), std::move(accountID), std::move(roleName),
                                  std::move(startURL), options);
}

}  // namespace qev::credentials::ssocreds
