// The token service's customizations, run on every new request of the client: the service
// error "IDPCommunicationError" is retried like a transient one, and the two operations that
// work before credentials exist (AssumeRoleWithSAML, AssumeRoleWithWebIdentity) go out
// unsigned whatever credentials the session holds.
#include <string_view>

#include "qev/credentials/providers.h"
#include "qev/request/request.h"
#include "service/sts/api.h"

namespace sts {
namespace {

// kIDPCommunicationError: the extra retryable code of every request.
constexpr std::string_view kIDPCommunicationError = "IDPCommunicationError";

// kUnsignedOperations: the operations sent with the anonymous credentials.
constexpr std::string_view kUnsignedOperations[] = {"AssumeRoleWithSAML",
                                                    "AssumeRoleWithWebIdentity"};

// customizeRequest: the request hook.
void customizeRequest(::qev::request::Request& r) {
  r.RetryErrorCodes.emplace_back(kIDPCommunicationError);
  for (std::string_view name : kUnsignedOperations) {
    if (r.Operation.Name == name) {
      r.Config.Credentials = ::qev::credentials::AnonymousCredentials();
      return;
    }
  }
}

// The hook is set while the program starts, before any client exists.
const bool kInstalled = [] {
  initRequest = &customizeRequest;
  return true;
}();

}  // namespace
}  // namespace sts

// qmvServiceStsCustomizations: the symbol that the library's consumers are linked against
// (CMakeLists.txt), so that this file, and with it the hook, is part of every program that
// uses the client.
extern "C" {
extern const int qmvServiceStsCustomizations;
const int qmvServiceStsCustomizations = 1;
}
