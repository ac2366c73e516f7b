// Package sigvApi: requests to the harness backend by the kind of question asked. The address
// is the backend's base address (trailing "/" removed), the kind's path segment and, when a
// query is given, "?" and the query with its keys in byte order, each key and value escaped as
// a query component; the request is a GET signed for kBackendRegion.
//
//   auto api = qevutils::sigvApi::NewCloudTestSuitesSigVAPIHandle(
//       creds, cfg.GetCtsApiUri(), cfg.GetCtsServiceName(),
//       qevutils::sigvApi::CheckVersionServiceEndPoint, std::chrono::seconds(30),
//       qevutils::sigvApi::QueryValues{{"ProductVersion", {"2.1.0"}}});
//   if (!api) return api.error();      // an unknown kind
//   auto resp = (*api)->Call();
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qevutils/sigvApi/sigvApiCore/sigvApiCore.h"

namespace qevutils::sigvApi {

// CloudTestSuitesEndPointType: the kind of question, which names the address's path segment.
using CloudTestSuitesEndPointType = int;
inline constexpr CloudTestSuitesEndPointType CheckVersionServiceEndPoint = 1;  // "checkversion"
inline constexpr CloudTestSuitesEndPointType LatestXrbEndPoint = 2;            // "latestxrb"
inline constexpr CloudTestSuitesEndPointType SupportedVersionEndPoint = 3;     // "supportedversion"
inline constexpr CloudTestSuitesEndPointType TestSuiteEndPoint = 4;            // "testsuite"

// kBackendRegion: the region every backend request is signed for.
inline constexpr const char* kBackendRegion = "us-east-1";

// QueryValues: query keys, each with its values in the order they are sent.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// cloudTestSuiteEndpointMap: the path segment of each kind.
const std::map<CloudTestSuitesEndPointType, std::string_view>& cloudTestSuiteEndpointMap();

// EncodeQuery: the query text of `query` (keys in byte order, one "key=value" pair per value,
// joined with "&"; letters, digits, "-", "_", "." and "~" kept, a blank as "+", every other
// byte as "%XX").
std::string EncodeQuery(const QueryValues& query);

// NewCloudTestSuitesSigVAPIHandle: a GET of the backend for the kind `cloudTestSuiteEndpoint`
// with `queryKeyValue` (none: no "?"), signed under `serviceName` and kBackendRegion, each
// attempt limited to `httpTimeout`. "unknown endpoint type provided to call backend" for a kind
// that has no path segment.
errors::Result<std::shared_ptr<sigvApiCore::SigVAPI>> NewCloudTestSuitesSigVAPIHandle(
    qev::credentials::CredentialsPtr credentials, std::string_view baseUri,
    std::string serviceName, CloudTestSuitesEndPointType cloudTestSuiteEndpoint,
    std::chrono::nanoseconds httpTimeout, const std::optional<QueryValues>& queryKeyValue,
    const sigvApiCore::ClientOptions& options = {});

}  // namespace qevutils::sigvApi
