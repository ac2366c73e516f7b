// The sign-in token service's customization: client registration, device authorization and
// the token grant work before cloud credentials exist and go out unsigned; CreateTokenWithIAM
// is signed with the client's credentials.
#include <string_view>

#include "qev/credentials/providers.h"
#include "qev/request/request.h"
#include "service/ssooidc/api.h"

namespace ssooidc {
namespace {

// kUnsignedOperations: the operations sent with the anonymous credentials.
constexpr std::string_view kUnsignedOperations[] = {"CreateToken", "RegisterClient",
                                                    "StartDeviceAuthorization"};

void sendUnsigned(::qev::request::Request& r) {
  for (std::string_view name : kUnsignedOperations) {
    if (r.Operation.Name == name) {
      r.Config.Credentials = ::qev::credentials::AnonymousCredentials();
      return;
    }
  }
}

// The hook is set while the program starts, before any client exists.
const bool kInstalled = [] {
  initRequest = &sendUnsigned;
  return true;
}();

}  // namespace
}  // namespace ssooidc

// qmvServiceSsooidcCustomizations: the symbol that the library's consumers are linked against
// (CMakeLists.txt), so that this file, and with it the hook, is part of every program that
// uses the client.
extern "C" {
extern const int qmvServiceSsooidcCustomizations;
const int qmvServiceSsooidcCustomizations = 1;
}
