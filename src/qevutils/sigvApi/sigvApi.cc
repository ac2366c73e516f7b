/*
 * Composes the address of a backend question and hands it to the core package, which returns a
 * handle ready to sign and send; no request goes out until the caller uses that handle.
 */
#include "qevutils/sigvApi/sigvApi.h"

#include <fmt/format.h>

#include "private/protocol/rest/rest.h"

namespace qevutils::sigvApi {

const std::map<CloudTestSuitesEndPointType, std::string_view>& cloudTestSuiteEndpointMap() {
  static const std::map<CloudTestSuitesEndPointType, std::string_view> table = {
      {CheckVersionServiceEndPoint, "checkversion"},
      {LatestXrbEndPoint, "latestxrb"},
      {SupportedVersionEndPoint, "supportedversion"},
      {TestSuiteEndPoint, "testsuite"},
  };
  return table;
}

// {"a": ["1", "2"], "b": ["x y"]} becomes "a=1&a=2&b=x+y". A key with an empty value list adds
// nothing.
std::string EncodeQuery(const QueryValues& query) {
  std::string out;
  for (const auto& [key, values] : query) {
    for (const std::string& value : values) {
      // Each pair adds at least "=", so an empty text means that no pair has been written yet.
      if (!out.empty()) out += '&';
      out += protocol::rest::QueryEscape(key);
      out += '=';
      out += protocol::rest::QueryEscape(value);
    }
  }
  return out;
}

errors::Result<std::shared_ptr<sigvApiCore::SigVAPI>> NewCloudTestSuitesSigVAPIHandle(
    qev::credentials::CredentialsPtr credentials, std::string_view baseUri,
    std::string serviceName, CloudTestSuitesEndPointType cloudTestSuiteEndpoint,
    std::chrono::nanoseconds httpTimeout, const std::optional<QueryValues>& queryKeyValue,
    const sigvApiCore::ClientOptions& options) {
  const auto& table = cloudTestSuiteEndpointMap();
  auto kind = table.find(cloudTestSuiteEndpoint);
  // The kind is a plain int, so the compiler accepts any number; an unlisted one is refused before
  // an address is built.
  if (kind == table.end()) {
    return errors::Unexpected(errors::New("unknown endpoint type provided to call backend"));
  }
  while (baseUri.ends_with('/')) baseUri.remove_suffix(1);
  std::string uri = fmt::format("{}/{}", baseUri, kind->second);
  // A query that is present but empty still adds the "?".
  if (queryKeyValue) uri = fmt::format("{}?{}", uri, EncodeQuery(*queryKeyValue));
  return sigvApiCore::NewSigVAPIHandle(std::move(credentials), std::move(uri), "GET",
                                       kBackendRegion, std::move(serviceName), httpTimeout,
                                       nullptr, options);
}

}  // namespace qevutils::sigvApi
