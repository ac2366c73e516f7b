/*
 * Checks how a session turns its settings into client configurations, and that doing so leaves the
 * session unchanged. Most tests put a RecordingResolver into the config, build the session with
 * MakeSession, ask for a client configuration, and compare both the result and what the resolver
 * was asked. The failure tests go on to build a client and a request, because a resolution error
 * appears only when the request's Validate list runs. The last tests look at the order of the
 * validation steps and at what copies share.
 */
#include "qev/session/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qev/client/client.h"
#include "qev/credentials/providers.h"
#include "qev/defaults/defaults.h"
#include "qev/endpoints/endpoints.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// RecordingResolver: answers every key with a fixed endpoint and keeps what it was asked.
class RecordingResolver : public qev::endpoints::Resolver {
 public:
  // The interface method is const, so the recorded values are mutable. The question is recorded
  // before a failure is returned, so a failing call is counted too.
  errors::Result<qev::endpoints::ResolvedEndpoint> EndpointFor(
      std::string_view service, std::string_view region,
      const qev::endpoints::OptionFuncs& opts) const override {
    ++calls;
    service_ = std::string(service);
    region_ = std::string(region);
    // Starts from fresh options on each call; otherwise a flag set by an earlier call would still
    // be visible in the next check.
    options_ = qev::endpoints::Options{};
    options_.Set(opts);
    if (fail) return errors::Unexpected(fail);
    qev::endpoints::ResolvedEndpoint ep;
    ep.URL = "https://" + std::string(service) + ".example.test";
    ep.PartitionID = "qev";
    // Signs for the normalised region when there is one, and otherwise for the region that was
    // asked for.
    ep.SigningRegion = options_.ResolvedRegion.empty() ? region_ : options_.ResolvedRegion;
    ep.SigningName = std::string(service) + "-signing";
    ep.SigningNameDerived = true;
    return ep;
  }

  // While this is empty the resolver succeeds; once set, it is returned from each call, and tests
  // look for this same error again.
  errors::Error fail;
  mutable int calls = 0;
  mutable std::string service_, region_;
  mutable qev::endpoints::Options options_;
};

// Builds a session directly from a config and handler lists. The constructor does not place the
// parameter check, so initHandlers has to be called before the session is used.
qev::session::SessionPtr MakeSession(qev::Config cfg,
                                     qev::request::Handlers handlers = qev::defaults::Handlers()) {
  auto s = std::make_shared<qev::session::Session>(std::make_shared<qev::Config>(std::move(cfg)),
                                                   std::move(handlers), qev::session::Options{});
  s->initHandlers();
  return s;
}

qev::Config WithResolver(std::shared_ptr<qev::endpoints::Resolver> r, std::string region) {
  qev::Config cfg;
  cfg.EndpointResolver = std::move(r);
  cfg.Region = std::move(region);
  return cfg;
}

TEST(SessionClientConfig, NormalisesFIPSRegions) {
  struct Case {
    std::string region;
    std::string resolved;
    bool fips;
  };
  // The marker counts only with a dash beside it: "fipsqz-north-1" contains the letters but
  // neither "-fips" nor "fips-", so it gives an empty resolved region and leaves the FIPS state
  // unset. The fourth row has the marker in all three places at once.
  const std::vector<Case> cases = {
      {"qz-north-1-fips", "qz-north-1", true},
      {"fips-qz-north-1", "qz-north-1", true},
      {"qz-fips-north-1", "qz-north-1", true},
      {"fips-qz-fips-north-1-fips", "qz-north-1", true},
      {"qz-north-1", "", false},
      {"fipsqz-north-1", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    auto resolver = std::make_shared<RecordingResolver>();
    auto sess = MakeSession(WithResolver(resolver, c.region));
    qev::client::Config cc = sess->ClientConfig("iot", {});

    EXPECT_EQ(cc.ResolvedRegion, c.resolved);
    EXPECT_EQ(cc.Config->UseFIPSEndpoint, c.fips ? qev::endpoints::FIPSEndpointStateEnabled
                                                 : qev::endpoints::FIPSEndpointStateUnset);
    // The resolver gets the region as configured and the normalised one as an option.
    EXPECT_EQ(resolver->region_, c.region);
    EXPECT_EQ(resolver->options_.ResolvedRegion, c.resolved);
    EXPECT_EQ(resolver->options_.UseFIPSEndpoint, cc.Config->UseFIPSEndpoint);
    // The session keeps its own settings.
    EXPECT_EQ(sess->Config->UseFIPSEndpoint, qev::endpoints::FIPSEndpointStateUnset);
    EXPECT_EQ(sess->Config->Region, c.region);

    // The variant without a resolver goes through the same normalisation, so both must agree on
    // the region and the FIPS state.
    qev::client::Config nr = sess->ClientConfigNoResolveEndpoint({});
    EXPECT_EQ(nr.ResolvedRegion, c.resolved);
    EXPECT_EQ(nr.Config->UseFIPSEndpoint, cc.Config->UseFIPSEndpoint);
  }
}

TEST(SessionClientConfig, FillsTheClientConfigFromTheResolver) {
  auto resolver = std::make_shared<RecordingResolver>();
  qev::Config cfg = WithResolver(resolver, "qz-north-1");
  // Sets values that differ from the defaults, so that an option which was not passed on would
  // show in the checks below.
  cfg.WithDisableSSL(true).WithUseDualStack(true).WithSTSRegionalEndpoint(
      qev::endpoints::RegionalSTSEndpoint);
  cfg.UseDualStackEndpoint = qev::endpoints::DualStackEndpointStateEnabled;
  cfg.Z5VornRegionalEndpoint = qev::endpoints::LegacyZ5VornEndpoint;
  cfg.LogLevel = qev::LogDebugWithDeprecated;
  cfg.Logger = qev::NewDefaultLogger();
  auto sess = MakeSession(cfg);

  qev::client::Config cc = sess->ClientConfig("iot", {});
  EXPECT_EQ(resolver->service_, "iot");
  EXPECT_EQ(cc.Endpoint, "https://iot.example.test");
  EXPECT_EQ(cc.PartitionID, "qev");
  EXPECT_EQ(cc.SigningRegion, "qz-north-1");
  EXPECT_EQ(cc.SigningName, "iot-signing");
  EXPECT_TRUE(cc.SigningNameDerived);

  const qev::endpoints::Options& o = resolver->options_;
  EXPECT_TRUE(o.DisableSSL);
  EXPECT_TRUE(o.UseDualStack);
  EXPECT_EQ(o.UseDualStackEndpoint, qev::endpoints::DualStackEndpointStateEnabled);
  EXPECT_EQ(o.STSRegionalEndpoint, qev::endpoints::RegionalSTSEndpoint);
  EXPECT_EQ(o.Z5VornRegionalEndpoint, qev::endpoints::LegacyZ5VornEndpoint);
  // This one does not come from the config: the session sets it for every lookup. StrictMatching
  // is left at its default.
  EXPECT_TRUE(o.ResolveUnknownService);
  EXPECT_FALSE(o.StrictMatching);
  EXPECT_EQ(o.Logger, cfg.Logger);
  EXPECT_TRUE(o.LogDeprecated);

  // Only the full deprecation level turns deprecation logging on.
  auto quiet = MakeSession(WithResolver(resolver, "qz-north-1"));
  qev::Config debug_only;
  debug_only.LogLevel = qev::LogDebug;
  (void)quiet->ClientConfig("iot", {debug_only});
  EXPECT_FALSE(resolver->options_.LogDeprecated);
  EXPECT_FALSE(resolver->options_.DisableSSL);
}

TEST(SessionClientConfig, UsesAnExplicitEndpointWithoutTheResolver) {
  struct Case {
    std::string endpoint;
    bool disable_ssl;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"iot.local.test", false, "https://iot.local.test"},
      {"iot.local.test:8443", true, "http://iot.local.test:8443"},
      {"http://127.0.0.1:9000/base", false, "http://127.0.0.1:9000/base"},
      {"https://iot.local.test", true, "https://iot.local.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto resolver = std::make_shared<RecordingResolver>();
    qev::Config cfg = WithResolver(resolver, "qz-west-2");
    cfg.WithEndpoint(c.endpoint).WithDisableSSL(c.disable_ssl);
    auto sess = MakeSession(cfg);

    qev::client::Config cc = sess->ClientConfig("iot", {});
    EXPECT_EQ(cc.Endpoint, c.want);
    EXPECT_EQ(cc.SigningRegion, "qz-west-2");
    // The resolver would have filled in "iot-signing" and "qev". Empty values, together with the
    // call count of 0, show that it was not asked.
    EXPECT_EQ(cc.SigningName, "");
    EXPECT_EQ(cc.PartitionID, "");
    EXPECT_EQ(resolver->calls, 0);

    qev::client::Config nr = sess->ClientConfigNoResolveEndpoint({});
    EXPECT_EQ(nr.Endpoint, c.want);
    EXPECT_EQ(nr.SigningRegion, "qz-west-2");
  }

  // An empty explicit endpoint counts as none.
  auto resolver = std::make_shared<RecordingResolver>();
  qev::Config cfg = WithResolver(resolver, "qz-west-2");
  cfg.WithEndpoint("");
  auto sess = MakeSession(cfg);
  // The empty text falls through to the resolver, which is asked exactly once.
  EXPECT_EQ(sess->ClientConfig("iot", {}).Endpoint, "https://iot.example.test");
  EXPECT_EQ(resolver->calls, 1);
  qev::client::Config nr = sess->ClientConfigNoResolveEndpoint({});
  EXPECT_EQ(nr.Endpoint, "");
  // The region is configured, but without an explicit endpoint the signing region is left empty as
  // well.
  EXPECT_EQ(nr.SigningRegion, "");
  EXPECT_EQ(resolver->calls, 1) << "ClientConfigNoResolveEndpoint never asks the resolver";
}

TEST(SessionClientConfig, DefersAResolutionFailureToEveryRequest) {
  auto resolver = std::make_shared<RecordingResolver>();
  resolver->fail = qev::qeverr::New("UnknownEndpointError", "could not resolve endpoint");
  // Lists without the endpoint check, so that the deferred error is what a request meets.
  auto sess = MakeSession(WithResolver(resolver, "qz-north-1"), qev::request::Handlers{});

  // The call itself reports nothing: it returns a configuration with an empty endpoint, and the
  // error waits in the Validate list.
  qev::client::Config cc = sess->ClientConfig("nosuch", {});
  EXPECT_EQ(cc.Endpoint, "");
  EXPECT_EQ(cc.SigningRegion, "");
  // The deferred step is added without a name, so it is listed as "__anonymous". It follows the
  // parameter check that MakeSession placed in the otherwise empty list.
  EXPECT_THAT(cc.Handlers.Validate.Names(),
              ElementsAre("core.ValidateParametersHandler", "__anonymous"));
  EXPECT_THAT(sess->Handlers.Validate.Names(), ElementsAre("core.ValidateParametersHandler"))
      << "the session itself is not changed";

  qev::client::metadata::ClientInfo info;
  info.ServiceName = "nosuch";
  // The empty endpoint is carried over into the client on purpose: the deferred step sets its
  // error only on requests whose endpoint is empty.
  info.Endpoint = cc.Endpoint;
  qev::client::Client client = qev::client::New(*cc.Config, info, cc.Handlers);
  static const qev::request::Operation kOp{.Name = "Op", .HTTPMethod = "GET", .HTTPPath = "/"};

  auto req = client.NewRequest(kOp, {}, {});
  // Build runs the Validate list, where the deferred step puts the resolver's error on the
  // request.
  errors::Error err = req->Build();
  EXPECT_TRUE(err.Is(resolver->fail)) << err.Text();

  // A request whose endpoint was filled in after the client was made goes on.
  auto filled = client.NewRequest(kOp, {}, {});
  // Filled in before Build, because the step looks at the request's endpoint when it runs, not
  // when the client was made. It then returns without setting an error.
  filled->ClientInfo.Endpoint = "https://given.example.test";
  EXPECT_FALSE(filled->Build()) << filled->Error.Text();
}

TEST(SessionClientConfig, DefaultChainReportsTheMissingEndpointFirst) {
  // With the default chain the endpoint check runs before the deferred resolution error and
  // stops the list.
  auto resolver = std::make_shared<RecordingResolver>();
  resolver->fail = qev::qeverr::New("UnknownEndpointError", "could not resolve endpoint");
  auto sess = MakeSession(WithResolver(resolver, "qz-north-1"));
  qev::client::Config cc = sess->ClientConfig("nosuch", {});
  // The endpoint check stands first and the deferred step last, so with an empty endpoint the
  // request ends with the missing-endpoint error and not with the resolver's.
  EXPECT_THAT(cc.Handlers.Validate.Names(),
              ElementsAre("core.ValidateEndpointHandler", "core.ValidateParametersHandler",
                          "__anonymous"));
  qev::client::metadata::ClientInfo info;
  info.Endpoint = cc.Endpoint;
  qev::client::Client client = qev::client::New(*cc.Config, info, cc.Handlers);
  auto req = client.NewRequest(qev::request::Operation{.Name = "Op"}, {}, {});
  EXPECT_TRUE(req->Build().Is(qev::ErrMissingEndpoint()));
}

TEST(SessionInitHandlers, KeepsExactlyOneValidationStepLast) {
  qev::request::Handlers h = qev::defaults::Handlers();
  // An entry with the right name but no function, placed ahead of the custom step. Removal goes by
  // name, so this entry has to go, and the real check must end up behind "custom.Check".
  h.Validate.PushBackNamed({"core.ValidateParametersHandler", nullptr});
  h.Validate.PushBackNamed({"custom.Check", [](qev::request::Request&) {}});
  qev::Config cfg;
  cfg.WithRegion("qz-north-1");
  auto sess = MakeSession(cfg, h);
  EXPECT_THAT(sess->Handlers.Validate.Names(),
              ElementsAre("core.ValidateEndpointHandler", "custom.Check",
                          "core.ValidateParametersHandler"));

  // Each copy runs initHandlers again; after two rounds there is still a single parameter check,
  // in the same place.
  auto copy = sess->Copy({})->Copy({});
  EXPECT_THAT(copy->Handlers.Validate.Names(),
              ElementsAre("core.ValidateEndpointHandler", "custom.Check",
                          "core.ValidateParametersHandler"));

  // A config given to Copy or ClientConfig can switch the check off. The session's list already
  // contains it, so it has to be taken out, not merely left unadded.
  qev::Config off;
  off.WithDisableParamValidation(true);
  auto unchecked = sess->Copy({off});
  EXPECT_THAT(unchecked->Handlers.Validate.Names(),
              ElementsAre("core.ValidateEndpointHandler", "custom.Check"));
  auto unchecked_client = sess->ClientConfig("iot", {off});
  EXPECT_THAT(unchecked_client.Handlers.Validate.Names(),
              ElementsAre("core.ValidateEndpointHandler", "custom.Check"));
  // The setting is part of the copied config, so a further copy without any changes does not bring
  // the check back.
  EXPECT_THAT(unchecked->Copy({})->Handlers.Validate.Names(),
              ElementsAre("core.ValidateEndpointHandler", "custom.Check"));
}

TEST(SessionCopy, KeepsSettingsApartAndSharesReferences) {
  qev::Config base;
  base.WithRegion("qz-north-1").WithMaxRetries(2);
  base.Credentials = qev::credentials::NewStaticCredentials("AKID", "SECRET", "");
  auto sess = MakeSession(base);

  // Each client config changes different fields, so a value that leaked from one to the other, or
  // into the session, would be noticed.
  qev::Config a;
  a.WithRegion("qz-south-1");
  qev::Config b;
  b.WithMaxRetries(7).WithDisableSSL(true);
  qev::client::Config ca = sess->ClientConfig("iot", {a});
  qev::client::Config cb = sess->ClientConfig("iot", {b});

  EXPECT_EQ(ca.Config->Region, "qz-south-1");
  EXPECT_EQ(ca.Config->MaxRetries, 2);
  EXPECT_EQ(cb.Config->Region, "qz-north-1");
  EXPECT_EQ(cb.Config->MaxRetries, 7);
  // Set only through `b`. It must remain unset, not merely false, in the other client's config and
  // in the session.
  EXPECT_FALSE(ca.Config->DisableSSL.has_value());
  EXPECT_EQ(sess->Config->Region, "qz-north-1");
  EXPECT_EQ(sess->Config->MaxRetries, 2);
  EXPECT_FALSE(sess->Config->DisableSSL.has_value());

  // The configs are separate objects, but the credentials inside them are the same pointer, so all
  // the clients work with one credentials object.
  EXPECT_NE(ca.Config, sess->Config);
  EXPECT_EQ(ca.Config->Credentials, sess->Config->Credentials);
  EXPECT_EQ(cb.Config->Credentials, sess->Config->Credentials);

  // Handler lists are copies: a change to a client's lists stays there.
  ca.Handlers.Send.Clear();
  EXPECT_THAT(ca.Handlers.Send.Names(), IsEmpty());
  // The default chain has two send steps. Both must still be there in the session and in the other
  // client after the first client's list was cleared.
  EXPECT_EQ(sess->Handlers.Send.Len(), 2u);
  EXPECT_EQ(cb.Handlers.Send.Len(), 2u);
}

}  // namespace
