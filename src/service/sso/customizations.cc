// The sign-in portal's customization: every operation works before cloud credentials exist
// (the access token travels in its own header), so each request goes out unsigned.
#include "qev/credentials/providers.h"
#include "qev/request/request.h"
#include "service/sso/api.h"

namespace sso {
namespace {

// sendUnsigned: the request's own configuration takes the anonymous credentials, which the
// signing step and the re-signing check pass over.
void sendUnsigned(::qev::request::Request& r) {
  r.Config.Credentials = ::qev::credentials::AnonymousCredentials();
}

// The hook is set while the program starts, before any client exists.
const bool kInstalled = [] {
  initRequest = &sendUnsigned;
  return true;
}();

}  // namespace
}  // namespace sso

// qmvServiceSsoCustomizations: the symbol that the library's consumers are linked against
// (CMakeLists.txt), so that this file, and with it the hook, is part of every program that
// uses the client.
extern "C" {
extern const int qmvServiceSsoCustomizations;
const int qmvServiceSsoCustomizations = 1;
}
