/*
 * Builds the base configuration and the default handler chain as values, so a caller can change
 * its own copy freely. The HTTP client is the exception: it is made once, and each configuration
 * returned here holds a pointer to that same client. The environment is read on every Config call,
 * not cached.
 */
#include "qev/defaults/defaults.h"

#include <cstdlib>
#include <string>

#include "qev/corehandlers/handlers.h"
#include "qev/credentials/providers.h"
#include "qev/endpoints/endpoints.h"
#include "qev/http/curl_client.h"
#include "qev/http/switchable_client.h"
#include "qev/logger.h"

namespace qev::defaults {

::qev::Config Config() {
  ::qev::Config cfg;
  cfg.Credentials = credentials::AnonymousCredentials();
  const char* region = std::getenv("QEV_REGION");
  // getenv gives null for an unset variable, and a string must not be built from null.
  cfg.Region = std::string(region != nullptr ? region : "");
  cfg.HTTPClient = DefaultHTTPClient();
  cfg.MaxRetries = UseServiceDefaultRetries;
  cfg.Logger = NewDefaultLogger();
  cfg.LogLevel = LogOff;
  cfg.EndpointResolver = endpoints::DefaultResolver();
  return cfg;
}

::qev::request::Handlers Handlers() {
  ::qev::request::Handlers h;
  h.Validate.PushBackNamed(corehandlers::ValidateEndpointHandler);
  h.Validate.AfterEachFn = request::HandlerListStopOnError;
  h.Build.PushBackNamed(corehandlers::SDKVersionUserAgentHandler);
  h.Build.PushBackNamed(corehandlers::AddQevInternal);
  h.Build.PushBackNamed(corehandlers::AddHostExecEnvUserAgentHander);
  h.Build.AfterEachFn = request::HandlerListStopOnError;
  h.Sign.PushBackNamed(corehandlers::BuildContentLengthHandler);
  // Handlers run in the order they were added, so the signature check comes ahead of the actual
  // send.
  h.Send.PushBackNamed(corehandlers::ValidateReqSigHandler);
  h.Send.PushBackNamed(corehandlers::SendHandler);
  h.ValidateResponse.PushBackNamed(corehandlers::ValidateResponseHandler);
  h.AfterRetry.PushBackNamed(corehandlers::AfterRetryHandler);
  return h;
}

std::shared_ptr<::qev::http::Client> DefaultHTTPClient() {
  // Never freed: requests on other threads may still use it while the process exits.
  static const auto* client = new std::shared_ptr<::qev::http::Client>([] {
    // Runs once, under the static's initialization. If creation fails, the null pointer is what
    // gets stored, and later calls return it without trying again.
    auto made = http::CurlClient::Create(http::CurlClient::Options{});
    // A SwitchableClient, so that a session's TLS options can change it in place.
    return made ? std::shared_ptr<::qev::http::Client>(
                      std::make_shared<http::SwitchableClient>(*made))
                : nullptr;
  }());
  return *client;
}

}  // namespace qev::defaults
