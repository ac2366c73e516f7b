#include "service/vq7/customizations.h"

#include <string>

#include "qev/endpoints/endpoints.h"
#include "service/vq7/api.h"

namespace vq7 {
namespace {

// kNetworkInterfaceOperations: the operations that get their own retryer.
constexpr std::string_view kNetworkInterfaceOperations[] = {"ModifyNetworkInterfaceAttribute",
                                                            "AssignPrivateIpAddresses"};

}  // namespace

std::shared_ptr<::qev::client::DefaultRetryer> networkInterfaceRetryer(const ::qev::Config& cfg) {
  int retries = cfg.MaxRetries.value_or(::qev::UseServiceDefaultRetries);
  if (retries == ::qev::UseServiceDefaultRetries) retries = 3;
  auto retryer = std::make_shared<::qev::client::DefaultRetryer>(retries);
  retryer->MinRetryDelay = std::chrono::seconds(1);
  retryer->MinThrottleDelay = std::chrono::seconds(1);
  retryer->MaxRetryDelay = std::chrono::seconds(8);
  retryer->MaxThrottleDelay = std::chrono::seconds(8);
  return retryer;
}

void customizeRequest(::qev::request::Request& r) {
  if (r.Operation.Name == "CopySnapshot") {
    r.Handlers.Build.PushFrontNamed({std::string(kCopySnapshotPresignedUrl), &fillPresignedURL});
  }
  if (r.Config.Retryer) return;
  for (std::string_view name : kNetworkInterfaceOperations) {
    if (r.Operation.Name == name) r.Retryer = networkInterfaceRetryer(r.Config);
  }
}

void fillPresignedURL(::qev::request::Request& r) {
  const auto* given = r.Params.As<CopySnapshotInput>();
  if (given == nullptr || given->PresignedUrl.has_value()) return;
  // The request's own copy: what the caller handed over stays as it was.
  auto input = std::make_shared<CopySnapshotInput>(*given);
  r.Params = ::qev::request::Record::Own(input);
  input->DestinationRegion = r.Config.Region;

  ::qev::Config over;
  over.WithEndpoint("").WithRegion(input->SourceRegion.value_or(""));
  const ::qev::Config source = r.Config.Copy({over});
  auto info = r.ClientInfo;
  // Every session's configuration carries the built-in resolver; one made otherwise may not.
  const auto resolver =
      source.EndpointResolver ? source.EndpointResolver : ::qev::endpoints::DefaultResolver();
  auto resolved = resolver->EndpointFor(
      info.ServiceName, *source.Region, {[&](::qev::endpoints::Options& o) {
        o.DisableSSL = source.DisableSSL.value_or(false);
        o.UseDualStack = source.UseDualStack.value_or(false);
        o.UseDualStackEndpoint = source.UseDualStackEndpoint;
        o.UseFIPSEndpoint = source.UseFIPSEndpoint;
        o.Logger = r.Config.Logger;
        o.LogDeprecated = ::qev::Matches(r.Config.LogLevel, ::qev::LogDebugWithDeprecated);
      }});
  if (!resolved) {
    r.Error = std::move(resolved.error());
    return;
  }
  info.Endpoint = resolved->URL;
  info.SigningRegion = resolved->SigningRegion;

  auto handlers = r.Handlers;
  handlers.Build.RemoveByName(kCopySnapshotPresignedUrl);
  auto presigning = ::qev::request::New(
      source, info, handlers, r.Retryer, r.Operation,
      ::qev::request::Record::Own(std::make_shared<CopySnapshotInput>(*input)), r.Data);
  auto url = presigning->Presign(kPresignLifetime);
  if (!url) {
    r.Error = std::move(url.error());
    return;
  }
  input->PresignedUrl = std::move(*url);
}

// The hook is set while the program starts, before any client exists.
namespace {
const bool kInstalled = [] {
  initRequest = &customizeRequest;
  return true;
}();
}  // namespace

}  // namespace vq7

// qmvServiceVq7Customizations: the symbol that the library's consumers are linked against
// (CMakeLists.txt), so that this file, and with it the hook, is part of every program that
// uses the client.
extern "C" {
extern const int qmvServiceVq7Customizations;
const int qmvServiceVq7Customizations = 1;
}
