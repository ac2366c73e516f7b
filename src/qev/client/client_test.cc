/*
 * Checks how a client is put together and what its requests take from it: the choice of retry
 * policy, the warning for a value that is none, the order of the Send steps and options, and the
 * independence of copies. Each test builds a client with New from a small configuration and reads
 * its public fields back. The Send steps are only listed by name, so nothing is sent.
 */
#include "qev/client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/sdk_logger.h"
#include "qev/logger.h"

namespace {

using Lines = testing_fakes::LinesLogger;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// NotARetryer: a value that can sit in Config::Retryer but is no retry policy.
struct NotARetryer : qev::RequestRetryer {};

// A policy with 9 retries, a number that neither the default of 3 nor a MaxRetries value in these
// tests gives, so a 9 can only come from here.
class FixedRetryer : public qev::request::Retryer {
 public:
  int MaxRetries() const override { return 9; }
  std::chrono::nanoseconds RetryRules(qev::request::Request&) const override { return {}; }
  bool ShouldRetry(qev::request::Request&) const override { return false; }
};

qev::client::metadata::ClientInfo Info() {
  qev::client::metadata::ClientInfo info;
  info.ServiceName = "svc";
  info.Endpoint = "https://svc.example.test";
  return info;
}

// An absent value and -1 must both give the default of 3, while 0 is a real setting that must not
// be taken for absent.
TEST(ClientNew, MaxRetriesChoosesTheDefaultRetryersRetries) {
  struct Case {
    std::optional<int> max_retries;
    int want;
  } cases[] = {{std::nullopt, 3}, {-1, 3}, {0, 0}, {7, 7}};
  for (const auto& c : cases) {
    // The trace needs a number to print, so -100, which no row uses, marks the absent value.
    SCOPED_TRACE(c.max_retries.value_or(-100));
    qev::Config cfg;
    cfg.MaxRetries = c.max_retries;
    auto client = qev::client::New(cfg, Info(), {});
    // The delay fields belong to DefaultRetryer, so the policy is cast to read them. They stay 0
    // because New sets only the retry count, and RetryRules puts in the default delays on each
    // call.
    auto* def = dynamic_cast<const qev::client::DefaultRetryer*>(client.Retryer.get());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(client.MaxRetries(), c.want);
    EXPECT_EQ(def->MinRetryDelay.count(), 0) << "the retryer's own defaults apply";
    EXPECT_EQ(def->MaxThrottleDelay.count(), 0);
  }
}

TEST(ClientNew, UsesAConfiguredRetryPolicy) {
  auto fixed = std::make_shared<FixedRetryer>();
  qev::Config cfg;
  cfg.Retryer = fixed;
  // MaxRetries has no effect once a real policy is configured: the answer below is 9, not 1.
  cfg.MaxRetries = 1;
  auto client = qev::client::New(cfg, Info(), {});
  EXPECT_EQ(client.Retryer.get(), fixed.get());
  EXPECT_EQ(client.MaxRetries(), 9);
}

TEST(ClientNew, WarnsOnceAboutAValueThatIsNoRetryPolicy) {
  auto lines = std::make_shared<Lines>();
  qev::Config cfg;
  cfg.Retryer = std::make_shared<NotARetryer>();
  cfg.Logger = lines;
  auto client = qev::client::New(cfg, Info(), {});
  ASSERT_EQ(lines->lines.size(), 1u);
  // New holds the value through its base type, yet the line must name the derived type.
  EXPECT_EQ(lines->lines[0],
            "WARNING: (anonymous namespace)::NotARetryer does not implement request.Retryer; "
            "using DefaultRetryer instead");
  EXPECT_NE(dynamic_cast<const qev::client::DefaultRetryer*>(client.Retryer.get()), nullptr);
  EXPECT_EQ(client.MaxRetries(), 3);

  // Without a logger the fallback to the default policy is silent, so the count stays at the 1
  // line written for the first client.
  cfg.Logger = nullptr;
  auto quiet = qev::client::New(cfg, Info(), {});
  EXPECT_EQ(lines->lines.size(), 1u) << "no logger, no line";
  EXPECT_EQ(quiet.MaxRetries(), 3);
}

TEST(ClientNew, InstallsTheDumpsAroundTheSendStepsThenRunsOptions) {
  qev::request::Handlers h;
  h.Send.PushBackNamed({"core.ValidateReqSigHandler", [](qev::request::Request&) {}});
  h.Send.PushBackNamed({"core.SendHandler", [](qev::request::Request&) {}});
  std::vector<std::string> order;
  auto client = qev::client::New(
      qev::Config{}, Info(), h,
      {[&](qev::client::Client& c) { order.push_back("first " + c.ClientInfo.ServiceName); },
       [&](qev::client::Client&) { order.push_back("second"); }});
  // The debug steps are added after the caller's lists are copied, so they enclose both core
  // steps.
  EXPECT_THAT(client.Handlers.Send.Names(),
              ElementsAre("qevsdk.client.LogRequest", "core.ValidateReqSigHandler",
                          "core.SendHandler", "qevsdk.client.LogResponse"));
  EXPECT_THAT(order, ElementsAre("first svc", "second"));
  EXPECT_EQ(h.Send.Len(), 2u) << "the caller's lists are copied";

  // AddDebugHandlers does not look for an earlier pair, so New's call and this one together leave
  // two of each.
  client.AddDebugHandlers();
  EXPECT_THAT(client.Handlers.Send.Names(),
              ElementsAre("qevsdk.client.LogRequest", "qevsdk.client.LogRequest",
                          "core.ValidateReqSigHandler", "core.SendHandler",
                          "qevsdk.client.LogResponse", "qevsdk.client.LogResponse"));
}

TEST(ClientNewRequest, GivesTheRequestCopiesOfTheClient) {
  qev::Config cfg;
  cfg.WithRegion("qz-north-1");
  auto client = qev::client::New(cfg, Info(), {});
  static const qev::request::Operation kOp{
      .Name = "GetThing", .HTTPMethod = "GET", .HTTPPath = "/things"};
  auto req = client.NewRequest(kOp, {}, {});
  EXPECT_EQ(req->ClientInfo.ServiceName, "svc");
  EXPECT_EQ(req->HTTPRequest->url.String(), "https://svc.example.test/things");
  EXPECT_EQ(qev::StringValue(req->Config.Region), "qz-north-1");
  // The policy is the one part that is shared and not copied, so the pointers are equal.
  EXPECT_EQ(req->Retryer.get(), client.Retryer.get());
  // Changing the request shows that it holds copies: the client keeps its 2 debug steps and its
  // region.
  req->Handlers.Send.Clear();
  req->Config.WithRegion("other");
  EXPECT_EQ(client.Handlers.Send.Len(), 2u);
  EXPECT_EQ(qev::StringValue(client.Config.Region), "qz-north-1");
}

}  // namespace
