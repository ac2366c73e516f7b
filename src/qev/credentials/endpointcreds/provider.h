// Provider: credentials from a credentials endpoint, as a container agent or a local process
// offers them: one GET of the endpoint URL (its path and query unchanged) answered by a JSON
// record with the keys and an optional expiration.
//
//   auto p = qev::credentials::endpointcreds::NewProviderClient(
//       cfg, handlers, "http://127.0.0.1:9911/creds", {[](auto& p) {
//         p.ExpiryWindow = std::chrono::minutes(5);
//         p.AuthorizationToken = token;   // sent as "Authorization", no scheme word
//       }});
//   auto creds = qev::credentials::NewCredentials(p);
//
// The authorization value is the fixed AuthorizationToken, or, when AuthorizationTokenProvider
// is set, what it gives on each retrieval. A value holding a carriage return or a line feed is
// refused before anything is sent (it could add headers to the request). Every failure is
// "CredentialsEndpointError" / "failed to load credentials" with the cause underneath. A
// response without "Expiration" makes the credentials never expire for the provider's life.
// The endpoint checks the session applies before making a provider are in endpoint_check.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/client/client.h"
#include "qev/config.h"
#include "qev/context/context.h"
#include "qev/credentials/credentials.h"
#include "qev/request/handlers.h"

namespace qev::credentials::endpointcreds {

// ProviderName: the name put into every value this provider returns.
inline constexpr const char* ProviderName = "CredentialsEndpointProvider";
// ServiceName: the generic client's service name.
inline constexpr const char* ServiceName = "CredentialsEndpoint";
// kMaxResponseBodyBytes: the longest answer body read (1 MiB); a longer one fails the
// retrieval ("body is larger than 1048576 bytes") without being read whole.
inline constexpr size_t kMaxResponseBodyBytes = 1 << 20;

// AuthTokenProvider: gives the authorization value for one retrieval.
class AuthTokenProvider {
 public:
  virtual ~AuthTokenProvider() = default;
  virtual errors::Result<std::string> GetToken() = 0;
};

// TokenProviderFunc: an AuthTokenProvider that calls a function.
class TokenProviderFunc : public AuthTokenProvider {
 public:
  explicit TokenProviderFunc(std::function<errors::Result<std::string>()> fn)
      : fn_(std::move(fn)) {}
  errors::Result<std::string> GetToken() override { return fn_(); }

 private:
  std::function<errors::Result<std::string>()> fn_;
};

// Provider: the endpoint credentials provider. Made by NewProviderClient.
class Provider : public ProviderWithContext, public Expirer, public Expiry {
 public:
  // Client: the generic client of the endpoint (service name "CredentialsEndpoint").
  ::qev::client::Client Client;
  // ExpiryWindow: how long before the given expiration the value counts as expired.
  std::chrono::nanoseconds ExpiryWindow{0};
  // AuthorizationToken: the fixed "Authorization" value; empty sends none.
  std::string AuthorizationToken;
  // AuthorizationTokenProvider: when set, asked on every retrieval in place of the fixed value.
  std::shared_ptr<::qev::credentials::endpointcreds::AuthTokenProvider> AuthorizationTokenProvider;

  // Retrieve: RetrieveWithContext with a background context.
  ValueResult Retrieve() override;
  // RetrieveWithContext: the endpoint's credentials, or "CredentialsEndpointError" with a
  // value holding only the provider name. A null context is a fault (std::invalid_argument).
  ValueResult RetrieveWithContext(const ContextPtr& ctx) override;
  // IsExpired: false once a response came without expiration, else the expiry's answer.
  bool IsExpired() const override { return !staticCreds_ && Expiry::IsExpired(); }
  Time ExpiresAt() const override { return Expiry::ExpiresAt(); }

 private:
  bool staticCreds_ = false;
};

// Option: a change to a new provider.
using Option = std::function<void(Provider&)>;

// NewProviderClient: a provider for `endpoint`, its client made from `cfg` and `handlers`
// with the endpoint's own response and validation steps, after `options` ran on it in order.
std::shared_ptr<Provider> NewProviderClient(const ::qev::Config& cfg,
                                            const ::qev::request::Handlers& handlers,
                                            std::string endpoint,
                                            const std::vector<Option>& options = {});

}  // namespace qev::credentials::endpointcreds
