#include "qev/config.h"

#include <gtest/gtest.h>

#include "qev/endpoint_switches.h"
#include "qev/http/http.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"

namespace {

using qev::Config;
namespace ep = qev::endpoints;

// The merge tests look at the pointer alone; Do has a body because an abstract class could not be
// instantiated.
struct NullClient : qev::http::Client {
  std::expected<qev::http::Response, qev::http::TransportError> Do(qev::http::Request&) override {
    return qev::http::Response{};
  }
};
struct NullLogger : qev::Logger {
  void Log(const std::vector<qev::LogValue>&) override {}
};
// Derives straight from RequestRetryer, which is enough to be stored in Config::Retryer and told
// apart by address.
struct SomeRetryer : qev::RequestRetryer {};

// FieldCase: one field of Config: how to give it a first value, how to give it a second value
// (a "zero" value where the type has one, to show that present-but-zero wins), and how to
// compare it between two records.
struct FieldCase {
  const char* name;
  std::function<void(Config&)> set_a;
  std::function<void(Config&)> set_b;
  std::function<bool(const Config&, const Config&)> same;
};

// For std::optional fields. Taking the values as M::value_type keeps them out of template
// deduction, so M comes from the member pointer alone and plain literals such as true or 5 convert
// to the field's type.
template <class M>
FieldCase Opt(const char* name, M Config::*m, typename M::value_type a, typename M::value_type b) {
  return {name, [m, a](Config& c) { c.*m = a; }, [m, b](Config& c) { c.*m = b; },
          [m](const Config& x, const Config& y) { return x.*m == y.*m; }};
}

// For shared pointers and enumerations, which have no optional wrapper. M is deduced from the
// values as well as from the member pointer, so their types must agree exactly or M must be
// spelled out.
template <class M>
FieldCase Ref(const char* name, M Config::*m, M a, M b) {
  return {name, [m, a](Config& c) { c.*m = a; }, [m, b](Config& c) { c.*m = b; },
          [m](const Config& x, const Config& y) { return x.*m == y.*m; }};
}

// The shared objects are created once per call and captured by the setters. Setting the same field
// in two records therefore stores the same pointer, and comparing by address works.
std::vector<FieldCase> AllFields() {
  auto client_a = std::make_shared<NullClient>();
  auto client_b = std::make_shared<NullClient>();
  auto logger_a = std::make_shared<NullLogger>();
  auto logger_b = std::make_shared<NullLogger>();
  auto retryer_a = std::make_shared<SomeRetryer>();
  auto retryer_b = std::make_shared<SomeRetryer>();
  // Credentials and resolver are only referenced here, so opaque non-owning handles do.
  static int cred_a_tag, cred_b_tag, res_a_tag, res_b_tag;
  // The aliasing constructor with an empty owner gives a pointer that is non-null yet owns
  // nothing, so no deleter ever runs on the int behind it. Non-null matters because MergeRef would
  // skip a null. The pointer must not be dereferenced: there is no Credentials object at that
  // address.
  auto cred_a = std::shared_ptr<qev::credentials::Credentials>(
      std::shared_ptr<void>(), reinterpret_cast<qev::credentials::Credentials*>(&cred_a_tag));
  auto cred_b = std::shared_ptr<qev::credentials::Credentials>(
      std::shared_ptr<void>(), reinterpret_cast<qev::credentials::Credentials*>(&cred_b_tag));
  auto res_a = std::shared_ptr<ep::Resolver>(std::shared_ptr<void>(),
                                             reinterpret_cast<ep::Resolver*>(&res_a_tag));
  auto res_b = std::shared_ptr<ep::Resolver>(std::shared_ptr<void>(),
                                             reinterpret_cast<ep::Resolver*>(&res_b_tag));
  // Each optional's second value is the type's zero or empty value, which would lose if the merge
  // tested values instead of presence. HTTPClient, Logger and Retryer name M explicitly because
  // the pointers made above are to derived types, and deduction would otherwise find two different
  // types.
  return {
      Opt("CredentialsChainVerboseErrors", &Config::CredentialsChainVerboseErrors, true, false),
      Ref("Credentials", &Config::Credentials, cred_a, cred_b),
      Opt("Endpoint", &Config::Endpoint, std::string("https://a"), std::string()),
      Ref("EndpointResolver", &Config::EndpointResolver, res_a, res_b),
      Opt("EnforceShouldRetryCheck", &Config::EnforceShouldRetryCheck, true, false),
      Opt("Region", &Config::Region, std::string("qz-1"), std::string()),
      Opt("DisableSSL", &Config::DisableSSL, true, false),
      Ref<std::shared_ptr<qev::http::Client>>("HTTPClient", &Config::HTTPClient, client_a,
                                              client_b),
      Opt("LogLevel", &Config::LogLevel, qev::LogDebug, qev::LogOff),
      Ref<std::shared_ptr<qev::Logger>>("Logger", &Config::Logger, logger_a, logger_b),
      Opt("MaxRetries", &Config::MaxRetries, 5, 0),
      Ref<std::shared_ptr<qev::RequestRetryer>>("Retryer", &Config::Retryer, retryer_a,
                                                retryer_b),
      Opt("DisableParamValidation", &Config::DisableParamValidation, true, false),
      Opt("DisableComputeChecksums", &Config::DisableComputeChecksums, true, false),
      Opt("Z5ForcePathStyle", &Config::Z5ForcePathStyle, true, false),
      Opt("Z5Disable100Continue", &Config::Z5Disable100Continue, true, false),
      Opt("Z5UseAccelerate", &Config::Z5UseAccelerate, true, false),
      Opt("Z5DisableContentMD5Validation", &Config::Z5DisableContentMD5Validation, true, false),
      Opt("Z5UseQRNRegion", &Config::Z5UseQRNRegion, true, false),
      Opt("LowerCaseHeaderMaps", &Config::LowerCaseHeaderMaps, true, false),
      Opt("VQ7MetadataDisableTimeoutOverride", &Config::VQ7MetadataDisableTimeoutOverride, true,
          false),
      Opt("VQ7MetadataEnableFallback", &Config::VQ7MetadataEnableFallback, true, false),
      Opt("UseDualStack", &Config::UseDualStack, true, false),
      Ref("UseDualStackEndpoint", &Config::UseDualStackEndpoint, ep::DualStackEndpointStateEnabled,
          ep::DualStackEndpointStateDisabled),
      Ref("UseFIPSEndpoint", &Config::UseFIPSEndpoint, ep::FIPSEndpointStateEnabled,
          ep::FIPSEndpointStateDisabled),
      {"SleepDelay",
       [](Config& c) { c.SleepDelay = [](std::chrono::nanoseconds) { throw 1; }; },
       [](Config& c) { c.SleepDelay = [](std::chrono::nanoseconds) { throw 2; }; },
       [](const Config& x, const Config& y) {
         // std::function objects cannot be compared with each other, so the two test functions
         // throw 1 and 2 and the caught number identifies them. An empty function gives 0, which
         // makes two unset fields equal; -1 marks a function that returned normally.
         auto which = [](const Config& c) {
           if (!c.SleepDelay) return 0;
           try {
             c.SleepDelay({});
           } catch (int v) {
             return v;
           }
           return -1;
         };
         return which(x) == which(y);
       }},
      Opt("DisableRestProtocolURICleaning", &Config::DisableRestProtocolURICleaning, true, false),
      Opt("EnableEndpointDiscovery", &Config::EnableEndpointDiscovery, true, false),
      Opt("DisableEndpointHostPrefix", &Config::DisableEndpointHostPrefix, true, false),
      Ref("STSRegionalEndpoint", &Config::STSRegionalEndpoint, ep::LegacySTSEndpoint,
          ep::RegionalSTSEndpoint),
      Ref("Z5VornRegionalEndpoint", &Config::Z5VornRegionalEndpoint, ep::LegacyZ5VornEndpoint,
          ep::RegionalZ5VornEndpoint),
  };
}

TEST(ConfigMerge, EveryFieldFieldByField) {
  const auto fields = AllFields();
  // Ties the table to the field count of Config. A new field needs a table row and a higher number
  // here, or it goes untested.
  ASSERT_EQ(fields.size(), 31u);
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    Config want_a, want_b;
    f.set_a(want_a);
    f.set_b(want_b);
    // Checks the table row itself: if the two values, or the first value and an unset field,
    // compared equal, the merge checks below could pass without proving anything.
    ASSERT_FALSE(f.same(want_a, want_b));
    ASSERT_FALSE(f.same(want_a, Config{}));

    // A layer without the field keeps the destination's value.
    Config dst;
    f.set_a(dst);
    Config absent;
    qev::mergeInConfig(dst, &absent);
    EXPECT_TRUE(f.same(dst, want_a));

    // A present value wins, also when it is false, 0, the empty text or "disabled".
    Config other;
    f.set_b(other);
    // dst still holds the first value at this point, so this checks replacement, not the filling
    // of an empty field.
    qev::mergeInConfig(dst, &other);
    EXPECT_TRUE(f.same(dst, want_b));

    // Every other field stayed absent.
    for (const auto& g : fields) {
      // Compares addresses, not text. That is enough because f and g walk the same vector, so a
      // row meets its own name pointer exactly when both loops stand on it.
      if (g.name == f.name) continue;
      SCOPED_TRACE(g.name);
      // Catches a merge line that writes into the wrong field, for example one that copies
      // DisableSSL into UseDualStack.
      EXPECT_TRUE(g.same(dst, Config{}));
    }
  }
}

TEST(ConfigMerge, NullLayerAndOrder) {
  Config dst;
  dst.WithMaxRetries(5);
  // A null layer is a no-op, so the 5 must survive.
  qev::mergeInConfig(dst, nullptr);
  EXPECT_EQ(dst.MaxRetries, 5);

  Config zero, none;
  zero.WithMaxRetries(0);
  // The layer has no MaxRetries and keeps the 5; the next one holds a present 0 and replaces it.
  dst.MergeIn({none});
  EXPECT_EQ(dst.MaxRetries, 5);
  dst.MergeIn({zero});
  EXPECT_EQ(dst.MaxRetries, 0);

  // Later layers win in list order.
  Config a, b;
  a.WithRegion("a").WithDisableSSL(true);
  b.WithRegion("b");
  // Layer b overrides the region but says nothing about DisableSSL, so the true from a shows
  // through. This proves that layering works per field, not per record.
  Config merged = Config{}.Copy({a, b});
  EXPECT_EQ(merged.Region, "b");
  EXPECT_EQ(merged.DisableSSL, true);

  // UseFIPSEndpoint: unset keeps the choice, disabled replaces enabled.
  Config fips, unset, disabled;
  fips.WithUseFIPSEndpoint(true);
  disabled.WithUseFIPSEndpoint(false);
  fips.MergeIn({unset});
  EXPECT_EQ(fips.UseFIPSEndpoint, ep::FIPSEndpointStateEnabled);
  fips.MergeIn({disabled});
  EXPECT_EQ(fips.UseFIPSEndpoint, ep::FIPSEndpointStateDisabled);
}

TEST(ConfigCopy, IndependentValuesSharedObjects) {
  auto logger = std::make_shared<NullLogger>();
  Config src;
  src.WithRegion("r").WithLogger(logger).WithMaxRetries(2);
  Config copy = src.Copy();
  EXPECT_EQ(copy.Region, "r");
  EXPECT_EQ(copy.MaxRetries, 2);
  // Equal addresses show that the copy refers to the same logger and did not create another.
  EXPECT_EQ(copy.Logger.get(), logger.get());
  // Changing the copy must not reach back into the source, whose string is a separate value.
  copy.WithRegion("changed");
  EXPECT_EQ(src.Region, "r");
}

TEST(ConfigSetters, StoreAndChain) {
  Config c;
  c.WithEndpoint("e").WithUseFIPSEndpoint(false).WithLogLevel(qev::LogDebugWithHTTPBody);
  EXPECT_EQ(c.Endpoint, "e");
  // false stores disabled (2), not unset.
  EXPECT_EQ(c.UseFIPSEndpoint, ep::FIPSEndpointStateDisabled);
  EXPECT_EQ(c.LogLevel, qev::LogDebugWithHTTPBody);
  // These three fields were never set, so the readers must fall back to false, the empty text and
  // 0.
  EXPECT_EQ(qev::BoolValue(c.DisableSSL), false);
  EXPECT_EQ(qev::StringValue(c.Region), "");
  EXPECT_EQ(qev::IntValue(c.MaxRetries), 0);
}

TEST(LogLevel, MatchesAndAtLeast) {
  struct Case {
    std::optional<qev::LogLevelType> level;
    qev::LogLevelType v;
    bool matches;
    bool at_least;
  };
  // Matches needs all bits of v: 0x1002 & 0x1000 gives 0x1000, a match, but 0x1000 & 0x1002 gives
  // 0x1000, not 0x1002. A flag without the debug bit, 0x0002, fails both tests. LogOff has no
  // bits, so even an absent level matches it.
  const Case cases[] = {
      {qev::LogDebug, qev::LogDebug, true, true},
      {qev::LogDebug, qev::LogDebugWithHTTPBody, false, false},
      {qev::LogDebugWithHTTPBody, qev::LogDebugWithHTTPBody, true, true},
      {qev::LogDebugWithHTTPBody, qev::LogDebug, true, true},
      {qev::LogLevelType(0x0002), qev::LogDebugWithHTTPBody, false, false},
      {qev::LogLevelType(0x0002), qev::LogDebug, false, false},
      // AtLeast compares numbers, not bits.
      {qev::LogLevelType(0x2000), qev::LogDebug, false, true},
      {std::nullopt, qev::LogDebug, false, false},
      {std::nullopt, qev::LogOff, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << qev::Value(c.level).bits() << " vs "
                                    << c.v.bits());
    EXPECT_EQ(qev::Matches(c.level, c.v), c.matches);
    EXPECT_EQ(qev::AtLeast(c.level, c.v), c.at_least);
  }
  EXPECT_EQ(qev::Value(std::nullopt), qev::LogOff);
}

TEST(ConfigErrors, MissingRegionAndEndpoint) {
  EXPECT_EQ(qev::ErrMissingRegion().Text(), "MissingRegion: could not find region configuration");
  EXPECT_EQ(qev::ErrMissingEndpoint().Text(),
            "MissingEndpoint: 'Endpoint' configuration is required for this service");
  EXPECT_TRUE(qev::ErrMissingRegion().Is(qev::ErrMissingRegion()));
  // Must be an ASSERT, because the next line dereferences the result of the same call.
  ASSERT_NE(qev::ErrMissingEndpoint().As<qev::qeverr::Error>(), nullptr);
  EXPECT_FALSE(qev::ErrMissingEndpoint().As<qev::qeverr::Error>()->OrigErr());
}

}  // namespace
