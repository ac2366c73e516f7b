// Client: the generic client that every generated service client embeds. It holds the
// service's ClientInfo, its own copies of the configuration and the fourteen handler lists,
// and the retry policy; each call's Request is made from it with NewRequest. A configuration
// provider (the session) hands service constructors their settings as a client `Config`.
//
//   qev::client::Config cc = provider.ClientConfig("iot", {});
//   qev::client::metadata::ClientInfo info;
//   info.ServiceName = "iot"; info.Endpoint = cc.Endpoint; info.SigningRegion = cc.SigningRegion;
//   qev::client::Client c = qev::client::New(*cc.Config, info, cc.Handlers);
//   c.Handlers.Sign.PushBackNamed(qev::signer::v4::SignRequestHandler);
//   auto req = c.NewRequest(kOp, qev::request::Record::Ref(&in), qev::request::Record::Own(out));
//
// `New` always installs the debug dump steps ("qevsdk.client.LogRequest" at the front and
// "qevsdk.client.LogResponse" at the back of the Send list); they write only when the level
// is at least LogDebug and a logger is configured (logger.h). A client is set up by one
// thread, then only read: any number of threads may make requests from it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qev/client/default_retryer.h"
#include "qev/client/logger.h"
#include "qev/client/metadata/client_info.h"
#include "qev/config.h"
#include "qev/request/handlers.h"
#include "qev/request/record.h"
#include "qev/request/request.h"
#include "qev/request/retryer.h"

namespace qev::client {

// Config: what a configuration provider returns to a service constructor: the merged
// configuration record, the handler lists and the resolved endpoint's texts.
struct Config {
  std::shared_ptr<::qev::Config> Config;
  ::qev::request::Handlers Handlers;
  std::string PartitionID;
  std::string Endpoint;
  std::string SigningRegion;
  std::string SigningName;
  std::string ResolvedRegion;
  // SigningNameDerived: the signing name was derived from the endpoint key rather than given
  // by the endpoint table.
  bool SigningNameDerived = false;
};

// ConfigProvider: gives a client Config with the endpoint resolved for a service.
class ConfigProvider {
 public:
  virtual ~ConfigProvider() = default;
  virtual ::qev::client::Config ClientConfig(std::string_view service_name,
                                             const std::vector<::qev::Config>& cfgs) = 0;
};

// ConfigNoResolveEndpointProvider: gives a client Config without resolution (only an
// explicitly configured endpoint).
class ConfigNoResolveEndpointProvider {
 public:
  virtual ~ConfigNoResolveEndpointProvider() = default;
  virtual ::qev::client::Config ClientConfigNoResolveEndpoint(
      const std::vector<::qev::Config>& cfgs) = 0;
};

// Client: the generic client.
class Client {
 public:
  // Retryer: the retry policy; the client offers its operations too.
  std::shared_ptr<const ::qev::request::Retryer> Retryer;
  ::qev::client::metadata::ClientInfo ClientInfo;
  ::qev::Config Config;
  ::qev::request::Handlers Handlers;

  // The policy's operations (those of the no-op policy while none is set).
  int MaxRetries() const { return Policy().MaxRetries(); }
  std::chrono::nanoseconds RetryRules(::qev::request::Request& r) const {
    return Policy().RetryRules(r);
  }
  bool ShouldRetry(::qev::request::Request& r) const { return Policy().ShouldRetry(r); }

  // NewRequest: a request for `op` (moved into it) made from copies of the client's
  // configuration, ClientInfo and handler lists, with its retry policy.
  std::unique_ptr<::qev::request::Request> NewRequest(::qev::request::Operation op,
                                                      ::qev::request::Record params,
                                                      ::qev::request::Record data) const;

  // AddDebugHandlers puts LogHTTPRequestHandler at the front and LogHTTPResponseHandler at
  // the back of the Send list; a second call adds a second pair.
  void AddDebugHandlers();

 private:
  const ::qev::request::Retryer& Policy() const {
    return Retryer ? *Retryer : *::qev::request::NoOpRetryer();
  }
};

// Option: a change to a new client, applied by New in order.
using Option = std::function<void(Client&)>;

// New: a client with copies of `cfg`, `info` and `handlers`. The retry policy is the
// configured Retryer when that value is a request::Retryer; otherwise a DefaultRetryer with
// MaxRetries retries (3 when MaxRetries is absent or UseServiceDefaultRetries) and default
// delays; a configured value of another kind is named in one warning line when a logger is
// configured. The debug handlers are added, then each option runs.
Client New(const ::qev::Config& cfg, ::qev::client::metadata::ClientInfo info,
           const ::qev::request::Handlers& handlers, const std::vector<Option>& options = {});

}  // namespace qev::client
