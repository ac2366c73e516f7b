// The compute service's request customizations, in process (nothing is sent): the presigning
// step of CopySnapshot (the source region's endpoint, the URL's contents, the request's own
// copy of the input, an input that already has a URL, resolver, presigning and validation
// failures), the retryer of the two network-interface operations, and requests the hook leaves
// alone.
#include "service/vq7/customizations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback/loopback.h"
#include "qev/endpoints/endpoints.h"
#include "qev/qevutil/prettify.h"
#include "service/vq7/api.h"

namespace {

namespace lb = ::testing::loopback;
using Texts = std::vector<std::string>;

constexpr char kSourceRegion[] = "qz-src-1";
constexpr char kSourceEndpoint[] = "https://vq7.qz-src-1.example";

// Resolutions: what the test resolver was asked.
struct Resolution {
  std::string service;
  std::string region;
  qev::endpoints::Options options;
};

class CopySnapshot : public ::testing::Test {
 protected:
  // Config: the stand-in's configuration with a resolver that records what it is asked and
  // answers `url` (an error when `url` is empty).
  qev::Config Over(std::string url = kSourceEndpoint) {
    qev::Config over;
    over.WithMaxRetries(0);
    over.WithEndpointResolver(std::make_shared<qev::endpoints::ResolverFunc>(
        [this, url](std::string_view service, std::string_view region,
                    const qev::endpoints::OptionFuncs& fns)
            -> errors::Result<qev::endpoints::ResolvedEndpoint> {
          Resolution r{std::string(service), std::string(region), {}};
          r.options.Set(fns);
          asked_.push_back(r);
          if (url.empty()) return errors::Unexpected(errors::New("no endpoint for that region"));
          qev::endpoints::ResolvedEndpoint e;
          e.URL = url;
          e.SigningRegion = std::string(region);
          return e;
        }));
    return over;
  }

  static vq7::CopySnapshotInput Input() {
    return vq7::CopySnapshotInput{}
        .SetSourceRegion(kSourceRegion)
        .SetSourceSnapshotId("snap-0123")
        .SetDescription("copy");
  }

  // Own: the request's own input.
  static const vq7::CopySnapshotInput& Own(const qev::request::Request& r) {
    const auto* in = r.Params.As<vq7::CopySnapshotInput>();
    EXPECT_NE(in, nullptr);
    return *in;
  }

  lb::LoopbackService svc_;
  std::vector<Resolution> asked_;
};

TEST_F(CopySnapshot, PresignsForTheSourceRegionOnTheRequestsOwnInput) {
  lb::LoopbackProvider provider(svc_, Over());
  auto client = vq7::New(provider);
  auto [req, out] = client->CopySnapshotRequest(Input());
  EXPECT_EQ(req->Handlers.Build.Names().front(), vq7::kCopySnapshotPresignedUrl);
  ASSERT_FALSE(req->Build()) << req->Error.Text();

  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].service, "vq7");
  EXPECT_EQ(asked_[0].region, kSourceRegion);
  EXPECT_FALSE(asked_[0].options.DisableSSL);
  EXPECT_FALSE(asked_[0].options.LogDeprecated);

  const auto& in = Own(*req);
  EXPECT_EQ(in.DestinationRegion, lb::kRegion);
  ASSERT_TRUE(in.PresignedUrl);
  const std::string& url = *in.PresignedUrl;
  EXPECT_TRUE(url.starts_with(std::string(kSourceEndpoint) + "/?")) << url;
  for (const std::string part : {"Action=CopySnapshot", "SourceRegion=qz-src-1",
                                 "SourceSnapshotId=snap-0123", "destinationRegion=us-test-1",
                                 "X-Prv-Expires=300", "X-Prv-Credential=AKIDLOOPBACKTEST%2F"}) {
    EXPECT_NE(url.find(part), std::string::npos) << part << " in " << url;
  }
  EXPECT_NE(url.find("%2Fqz-src-1%2Fvq7%2Fqev4_request"), std::string::npos) << url;
  EXPECT_EQ(url.find("presignedUrl"), std::string::npos) << "the copy carries no URL";

  // The outer request carries the destination region and the URL in its body.
  std::string body;
  char buf[4096];
  for (auto n = req->GetBody()->Read(buf, sizeof buf); n && *n > 0;
       n = req->GetBody()->Read(buf, sizeof buf)) {
    body.append(buf, *n);
  }
  EXPECT_NE(body.find("destinationRegion=us-test-1"), std::string::npos) << body;
  EXPECT_NE(body.find("presignedUrl=https%3A%2F%2Fvq7.qz-src-1.example"), std::string::npos)
      << body;
  EXPECT_TRUE(svc_.received().empty());
}

TEST_F(CopySnapshot, TheCallersRecordIsNeverChanged) {
  lb::LoopbackProvider provider(svc_, Over());
  auto client = vq7::New(provider);
  // A request that only refers to the caller's record, made as any request is.
  auto caller = Input();
  auto req =
      qev::request::New(client->Config, client->ClientInfo, client->Handlers, nullptr,
                        {.Name = "CopySnapshot", .HTTPMethod = "POST", .HTTPPath = "/"},
                        qev::request::Record::Ref(&caller),
                        qev::request::Record::Own(std::make_shared<vq7::CopySnapshotOutput>()));
  vq7::customizeRequest(*req);
  ASSERT_FALSE(req->Build()) << req->Error.Text();
  EXPECT_TRUE(Own(*req).PresignedUrl);
  EXPECT_EQ(caller.DestinationRegion, std::nullopt);
  EXPECT_EQ(caller.PresignedUrl, std::nullopt);
}

TEST_F(CopySnapshot, AnInputWithAUrlIsLeftAsItIs) {
  lb::LoopbackProvider provider(svc_, Over());
  auto client = vq7::New(provider);
  auto [req, out] = client->CopySnapshotRequest(
      Input().SetPresignedUrl("https://given").SetDestinationRegion("qz-d-9"));
  ASSERT_FALSE(req->Build()) << req->Error.Text();
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(Own(*req).PresignedUrl, "https://given");
  EXPECT_EQ(Own(*req).DestinationRegion, "qz-d-9");
}

TEST_F(CopySnapshot, FailuresBecomeTheRequestsErrorBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    std::string url;  // what the resolver answers ("" = an error)
    vq7::CopySnapshotInput input;
    std::string error;
    size_t resolutions;
  };
  const Case cases[] = {
      {"the resolver fails", "", Input(), "no endpoint for that region", 1},
      {"the presigning fails", "::not a url", Input(), "InvalidEndpointURL: invalid endpoint uri",
       1},
      {"no source region: the check runs first", kSourceEndpoint,
       vq7::CopySnapshotInput{}.SetSourceSnapshotId("snap-0123"),
       "InvalidParameter: 1 validation error(s) found.\n- missing required field, "
       "CopySnapshotInput.SourceRegion.\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked_.clear();
    lb::LoopbackProvider provider(svc_, Over(c.url));
    auto client = vq7::New(provider);
    auto [req, out] = client->CopySnapshotRequest(c.input);
    auto err = req->Send();
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with(c.error)) << err.Text();
    EXPECT_EQ(asked_.size(), c.resolutions);
    EXPECT_EQ(Own(*req).PresignedUrl, std::nullopt);
    if (c.resolutions > 0) {
      EXPECT_EQ(Own(*req).DestinationRegion, lb::kRegion);
    }
  }
  EXPECT_TRUE(svc_.received().empty());
}

TEST_F(CopySnapshot, ResolverOptionsFollowTheConfiguration) {
  auto over = Over();
  over.WithDisableSSL(true).WithUseFIPSEndpoint(true).WithLogLevel(qev::LogDebugWithDeprecated);
  lb::LoopbackProvider provider(svc_, over);
  auto client = vq7::New(provider);
  auto [req, out] = client->CopySnapshotRequest(Input());
  ASSERT_FALSE(req->Build()) << req->Error.Text();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_TRUE(asked_[0].options.DisableSSL);
  EXPECT_EQ(asked_[0].options.UseFIPSEndpoint, qev::endpoints::FIPSEndpointStateEnabled);
  EXPECT_TRUE(asked_[0].options.LogDeprecated);
}

TEST(Vq7Records, ThePresignedUrlPrintsAsSensitive) {
  EXPECT_EQ(qev::qevutil::Prettify(vq7::CopySnapshotInput{}.SetPresignedUrl("https://secret")),
            "{\n  PresignedUrl: <sensitive>\n}");
}

TEST(NetworkInterfaceRetryer, ReplacesOnlyAnUnconfiguredRetryerOfTheTwoOperations) {
  struct Case {
    std::string operation;
    std::optional<int> max_retries;
    bool configured;  // the configuration names a Retryer
    int want;         // the retries the request allows; -1: the retryer given was kept
  };
  const Case cases[] = {
      {"ModifyNetworkInterfaceAttribute", std::nullopt, false, 3},
      {"ModifyNetworkInterfaceAttribute", qev::UseServiceDefaultRetries, false, 3},
      {"AssignPrivateIpAddresses", 0, false, 0},
      {"AssignPrivateIpAddresses", 5, false, 5},
      {"ModifyNetworkInterfaceAttribute", 5, true, -1},
      {"AssignPrivateIpAddresses", std::nullopt, true, -1},
      {"DescribeInstances", 5, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " " + std::to_string(c.max_retries.value_or(-9)) +
                 (c.configured ? " configured" : ""));
    qev::Config cfg;
    if (c.max_retries) cfg.WithMaxRetries(*c.max_retries);
    if (c.configured) cfg.Retryer = std::make_shared<qev::client::DefaultRetryer>(7);
    auto given = std::make_shared<qev::client::DefaultRetryer>(2);
    auto req = qev::request::New(cfg, {}, {}, given, {.Name = c.operation}, {}, {});
    const auto build_steps = req->Handlers.Build.Names();
    vq7::customizeRequest(*req);
    EXPECT_EQ(req->Handlers.Build.Names(), build_steps);
    if (c.want < 0) {
      EXPECT_EQ(req->Retryer, given);
      continue;
    }
    const auto* r = dynamic_cast<const qev::client::DefaultRetryer*>(req->Retryer.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->NumMaxRetries, c.want);
    EXPECT_EQ(r->MinRetryDelay, std::chrono::seconds(1));
    EXPECT_EQ(r->MinThrottleDelay, std::chrono::seconds(1));
    EXPECT_EQ(r->MaxRetryDelay, std::chrono::seconds(8));
    EXPECT_EQ(r->MaxThrottleDelay, std::chrono::seconds(8));
    if (c.want == 0) {
      EXPECT_EQ(req->RetryRules(), std::chrono::nanoseconds(0));
    }
  }
  EXPECT_EQ(vq7::initRequest, &vq7::customizeRequest);
}

}  // namespace
