/*
 * Pins down what the default configuration and handler chain contain, including what they leave
 * out, so that a field or step added by accident fails a test. The configuration test changes
 * QEV_REGION for the whole process and removes it again. The handler test compares step names in
 * order, then checks that separate calls share no lists.
 */
#include "qev/defaults/defaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "qev/credentials/providers.h"
#include "qev/endpoints/endpoints.h"
#include "qev/request/request.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DefaultsConfig, SetsTheBottomLayer) {
  // The last argument replaces a value already present in the environment, so the test does not
  // depend on how it was started.
  setenv("QEV_REGION", "qz-north-1", 1);
  qev::Config cfg = qev::defaults::Config();
  EXPECT_EQ(cfg.Credentials, qev::credentials::AnonymousCredentials());
  EXPECT_EQ(cfg.Region, std::optional<std::string>("qz-north-1"));
  EXPECT_NE(cfg.HTTPClient, nullptr);
  // Compares pointers: both calls must give the very same client, not an equal one.
  EXPECT_EQ(cfg.HTTPClient, qev::defaults::DefaultHTTPClient()) << "one process-wide client";
  EXPECT_EQ(cfg.MaxRetries, std::optional<int>(qev::UseServiceDefaultRetries));
  EXPECT_NE(cfg.Logger, nullptr);
  EXPECT_EQ(cfg.LogLevel, std::optional<qev::LogLevelType>(qev::LogOff));
  EXPECT_EQ(cfg.EndpointResolver, qev::endpoints::DefaultResolver());
  // Everything else is absent.
  EXPECT_FALSE(cfg.Endpoint.has_value());
  EXPECT_FALSE(cfg.DisableSSL.has_value());
  EXPECT_EQ(cfg.Retryer, nullptr);
  EXPECT_FALSE(cfg.DisableParamValidation.has_value());
  EXPECT_FALSE(cfg.EnforceShouldRetryCheck.has_value());
  EXPECT_FALSE(cfg.SleepDelay);

  unsetenv("QEV_REGION");
  // A second call after the variable is gone shows that the region is read afresh each time.
  cfg = qev::defaults::Config();
  EXPECT_EQ(cfg.Region, std::optional<std::string>("")) << "present even when unset";
}

TEST(DefaultsHandlers, HoldTheDefaultChain) {
  qev::request::Handlers h = qev::defaults::Handlers();
  EXPECT_THAT(h.Validate.Names(), ElementsAre("core.ValidateEndpointHandler"));
  EXPECT_THAT(h.Build.Names(), ElementsAre("core.SDKVersionUserAgentHandler", "core.AddQevInternal",
                                           "core.AddHostExecEnvUserAgentHander"));
  EXPECT_THAT(h.Sign.Names(), ElementsAre("core.BuildContentLengthHandler"));
  EXPECT_THAT(h.Send.Names(), ElementsAre("core.ValidateReqSigHandler", "core.SendHandler"));
  EXPECT_THAT(h.ValidateResponse.Names(), ElementsAre("core.ValidateResponseHandler"));
  EXPECT_THAT(h.AfterRetry.Names(), ElementsAre("core.AfterRetryHandler"));
  // The lists that the default chain leaves empty; none may carry an after-each check either.
  for (const auto* list : {&h.BuildStream, &h.Unmarshal, &h.UnmarshalStream, &h.UnmarshalMeta,
                           &h.UnmarshalError, &h.Retry, &h.CompleteAttempt, &h.Complete}) {
    EXPECT_THAT(list->Names(), IsEmpty());
    EXPECT_FALSE(list->AfterEachFn);
  }
  EXPECT_TRUE(h.Validate.AfterEachFn);
  EXPECT_TRUE(h.Build.AfterEachFn);
  EXPECT_FALSE(h.Sign.AfterEachFn);
  EXPECT_FALSE(h.Send.AfterEachFn);

  // Fresh lists on every call.
  h.Send.Clear();
  // Emptying h.Send must not reach the next caller's lists, which still hold both send steps.
  EXPECT_EQ(qev::defaults::Handlers().Send.Len(), 2u);
}

}  // namespace
