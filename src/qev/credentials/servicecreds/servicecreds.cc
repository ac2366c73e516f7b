#include "qev/credentials/servicecreds/servicecreds.h"

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qev/credentials/ssocreds/provider.h"
#include "qev/credentials/ssocreds/sso_cached_token.h"
#include "qev/credentials/ssocreds/token_provider.h"
#include "qev/credentials/stscreds/assume_role_provider.h"
#include "qev/credentials/stscreds/web_identity_provider.h"
#include "service/ssooidc/api.h"
#include "service/sts/api.h"

namespace qev::credentials::servicecreds {

namespace {

using ::qev::session::AssumeRoleParams;
using ::qev::session::SessionPtr;
using ::qev::session::SSOParams;
using ::qev::session::WebIdentityParams;

errors::Result<CredentialsPtr> assumeRole(const SessionPtr& sub, const AssumeRoleParams& params) {
  stscreds::Option option = [params](stscreds::AssumeRoleProvider& p) {
    p.RoleSessionName = params.RoleSessionName;
    if (params.Duration) p.Duration = *params.Duration;
    if (!params.ExternalID.empty()) p.ExternalID = params.ExternalID;
    if (!params.SerialNumber.empty()) {
      p.SerialNumber = params.SerialNumber;
      p.TokenProvider = params.TokenProvider;
    }
  };
  return stscreds::NewCredentials(*sub, params.RoleQRN, {option});
}

errors::Result<std::shared_ptr<Provider>> webIdentity(const SessionPtr& sub,
                                                       const WebIdentityParams& params) {
  std::vector<stscreds::WebIdentityOption> options;
  if (params.Option) options.push_back(params.Option);
  return stscreds::NewWebIdentityRoleProviderWithOptions(
      ::sts::New(*sub), params.RoleQRN, params.RoleSessionName,
      std::make_shared<stscreds::FetchTokenPath>(params.TokenFilePath), options);
}

errors::Result<CredentialsPtr> signIn(const SessionPtr& sub, const SSOParams& params) {
  std::vector<ssocreds::Option> options;
  if (!params.SSOSessionName.empty()) {
    auto path = ssocreds::StandardCachedTokenFilepath(params.SSOSessionName);
    if (!path) return errors::Unexpected(path.error());
    if (!params.TokenSession) throw std::invalid_argument("SSOParams has no TokenSession");
    auto oidc = ::ssooidc::New(*params.TokenSession, {params.TokenClientConfig});
    auto bearer = ssocreds::NewSSOTokenProvider(ssocreds::NewCreateTokenAPIClient(oidc), *path);
    options.push_back([bearer, file = *path](ssocreds::Provider& p) {
      p.TokenProvider = bearer;
      p.CachedTokenFilepath = file;
    });
  }
  return ssocreds::NewCredentials(*sub, params.AccountID, params.RoleName, params.StartURL,
                                  options);
}

// The makers are registered while the program starts, before any session is made.
const bool kRegistered = [] {
  (void)::qev::session::RegisterCredentialProviderFactories(Factories());
  return true;
}();

}  // namespace

::qev::session::CredentialProviderFactories Factories() {
  ::qev::session::CredentialProviderFactories f;
  f.AssumeRole = assumeRole;
  f.WebIdentity = webIdentity;
  f.SSO = signIn;
  return f;
}

}  // namespace qev::credentials::servicecreds

// qmvCredentialsServicecreds: the symbol that the library's consumers are linked against
// (CMakeLists.txt), so that this file, and with it the registration, is part of every program
// that links the package.
extern "C" {
extern const int qmvCredentialsServicecreds;
const int qmvCredentialsServicecreds = 1;
}
