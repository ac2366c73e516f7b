// Backend requests by kind: the address each kind and query give, and the exact signed GET
// that reaches the loopback stand-in, signed for the backend's fixed region.
#include "qevutils/sigvApi/sigvApi.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "loopback/loopback.h"
#include "qev/credentials/providers.h"

namespace {

namespace sv = qevutils::sigvApi;
namespace lb = testing::loopback;

qev::credentials::CredentialsPtr Keys() {
  return qev::credentials::NewStaticCredentials(lb::kAccessKeyID, lb::kSecretKey, "");
}

// Handles are made here but never called, so the example host is not contacted.
TEST(NewCloudTestSuitesSigVAPIHandle, AddressFromBaseKindAndQuery) {
  struct Case {
    std::string base;
    sv::CloudTestSuitesEndPointType kind;
    std::optional<sv::QueryValues> query;
    std::string want;
  };
  // Trailing slashes of the base are dropped, however many. No query leaves the address bare,
  // while an empty one still adds "?". Keys are sorted by byte, so "B" (0x42) comes before "a"
  // (0x61), and the values of one key keep their order. In the last row a blank turns into "+",
  // "é" into its two UTF-8 bytes, and "~-_." stay as they are.
  const Case cases[] = {
      {"https://b.example/prod", sv::CheckVersionServiceEndPoint, std::nullopt,
       "https://b.example/prod/checkversion"},
      {"https://b.example/prod/", sv::LatestXrbEndPoint, std::nullopt,
       "https://b.example/prod/latestxrb"},
      {"https://b.example/prod///", sv::SupportedVersionEndPoint, std::nullopt,
       "https://b.example/prod/supportedversion"},
      {"https://b.example", sv::TestSuiteEndPoint, sv::QueryValues{},
       "https://b.example/testsuite?"},
      {"https://b.example", sv::CheckVersionServiceEndPoint,
       sv::QueryValues{{"b", {"2"}}, {"B", {"1"}}, {"a", {"x", "y"}}},
       "https://b.example/checkversion?B=1&a=x&a=y&b=2"},
      {"https://b.example", sv::CheckVersionServiceEndPoint,
       sv::QueryValues{{"k y", {"a b&c=d/é~-_."}}},
       "https://b.example/checkversion?k+y=a+b%26c%3Dd%2F%C3%A9~-_."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto api = sv::NewCloudTestSuitesSigVAPIHandle(Keys(), c.base, "svc", c.kind,
                                                   std::chrono::seconds(1), c.query);
    ASSERT_TRUE(api) << api.error().Text();
    EXPECT_EQ((*api)->uri, c.want);
    EXPECT_EQ((*api)->httpMethod, "GET");
    EXPECT_EQ((*api)->qevRegion, sv::kBackendRegion);
    EXPECT_EQ((*api)->serviceName, "svc");
    EXPECT_EQ((*api)->header, nullptr);
  }
  // Values on either side of the known kinds are refused when the handle is made, before there is
  // anything to call.
  for (sv::CloudTestSuitesEndPointType kind : {0, 5, -1}) {
    SCOPED_TRACE(kind);
    auto api = sv::NewCloudTestSuitesSigVAPIHandle(Keys(), "https://b.example", "svc", kind,
                                                   std::chrono::seconds(1), std::nullopt);
    ASSERT_FALSE(api);
    EXPECT_EQ(api.error().Text(), "unknown endpoint type provided to call backend");
  }
}

TEST(NewCloudTestSuitesSigVAPIHandle, ExactSignedGetForTheBackendRegion) {
  lb::LoopbackService svc("iot-rangefold", sv::kBackendRegion);
  svc.Push({.status = 200, .body = "{}"});
  qevutils::sigvApi::sigvApiCore::ClientOptions options;
  options.transport.extra_roots_pem = svc.ca().cert_pem();
  options.transport.disable_proxy = true;
  // The base ends in a slash and the keys are out of order, so the address check below covers
  // joining and sorting as well.
  auto api = sv::NewCloudTestSuitesSigVAPIHandle(
      Keys(), svc.url() + "/beta/", "iot-rangefold", sv::CheckVersionServiceEndPoint,
      std::chrono::seconds(5),
      sv::QueryValues{{"TestSuiteVersion", {"1.0_rc"}},
                      {"HostOs", {"linux"}},
                      {"QzVersion", {"4.9.0 beta"}}},
      options);
  ASSERT_TRUE(api) << api.error().Text();
  auto resp = (*api)->Call();
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status_code, 200);
  const auto got = svc.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ((*api)->uri, svc.url() + "/beta/checkversion?HostOs=linux&QzVersion=4.9.0+beta&TestSuiteVersion=1.0_rc");
  // On the wire the query is the signer's canonical form, which writes a blank as "%20".
  EXPECT_EQ(got[0].target, "/beta/checkversion?HostOs=linux&QzVersion=4.9.0%20beta&TestSuiteVersion=1.0_rc");
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].signature_problem, "");
  // The search starts at the region because the part of the credential before it holds the date,
  // which changes daily.
  EXPECT_NE(got[0].Header("Authorization").find("/us-east-1/iot-rangefold/qev4_request"),
            std::string::npos)
      << got[0].Header("Authorization");
}

}  // namespace
