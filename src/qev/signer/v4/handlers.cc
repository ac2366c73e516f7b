// The signing step of request objects: the functions that the request's handler lists call
// (SignRequestHandler, BuildNamedHandler), declared in v4.h.
#include <optional>

#include "qev/credentials/providers.h"
#include "qev/request/request.h"
#include "qev/signer/v4/service_rules.h"
#include "qev/signer/v4/signing.h"
#include "qev/signer/v4/v4.h"

namespace qev::signer::v4 {

const request::NamedHandler SignRequestHandler{std::string(kSignRequestHandlerName),
                                               SignSDKRequest};

void SignSDKRequest(request::Request& req) {
  SignSDKRequestWithCurrentTime(req, [] { return std::chrono::system_clock::now(); });
}

void SignSDKRequestWithCurrentTime(request::Request& req, const Clock& clock,
                                   const std::vector<Option>& opts) {
  if (req.Config.Credentials == credentials::AnonymousCredentials()) return;

  std::string_view region = req.ClientInfo.SigningRegion;
  if (region.empty() && req.Config.Region) region = *req.Config.Region;
  std::string_view name = req.ClientInfo.SigningName;
  if (name.empty()) name = req.ClientInfo.ServiceName;

  // The request's own settings first, then the given options in order (on a signer of its
  // own, made only when there are options).
  const Settings own{req.Config.Credentials,
                     Value(req.Config.LogLevel),
                     req.Config.Logger,
                     req.NotHoist,
                     RulesOfService(name).path_as_sent,
                     true,
                     false,
                     clock};
  std::optional<Signer> v4;
  if (!opts.empty()) {
    v4 = NewSigner(own.Credentials);
    v4->Debug = own.Debug;
    v4->Logger = own.Logger;
    v4->DisableHeaderHoisting = own.DisableHeaderHoisting;
    v4->currentTimeFn = clock;
    v4->DisableURIPathEscaping = own.DisableURIPathEscaping;
    v4->DisableRequestBodyOverwrite = own.DisableRequestBodyOverwrite;
    for (const auto& o : opts) o(*v4);
  }

  Time signing_time = clock();
  // Signed into the request's own list, so that signing again reuses its storage.
  if (auto err = SignInto(v4 ? SettingsOf(*v4) : own, *req.HTTPRequest, req.GetBody(), name, region,
                          req.ExpireTime, req.ExpireTime.count() > 0, signing_time,
                          req.SignedHeaderVals)) {
    req.Error = std::move(err);
    req.SignedHeaderVals.Clear();
    return;
  }
  req.LastSignedAt = signing_time;
}

request::NamedHandler BuildNamedHandler(std::string name, std::vector<Option> opts) {
  return request::NamedHandler{std::move(name), [opts = std::move(opts)](request::Request& r) {
                                 SignSDKRequestWithCurrentTime(
                                     r, [] { return std::chrono::system_clock::now(); }, opts);
                               }};
}

}  // namespace qev::signer::v4
