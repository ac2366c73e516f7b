/*
 * Exercises endpoint resolution from two sides: through the public resolver and the partition,
 * region and service views, and directly on the built-in tables behind them. Most tests are tables
 * of rows. Each row gives a service, a region and a list of option functions to EndpointFor and
 * compares the outcome with a literal endpoint or error text. Other tests walk defaultPartitions
 * and check the ordering, uniqueness and cross-references between its entries. Expected hosts,
 * counts and region lists are written out by hand, so a change to the endpoint data has to be
 * matched here. No test leaves state behind for another.
 */
#include "qev/endpoints/endpoints.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "qev/endpoints/model.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"

namespace qev::endpoints {
namespace {

using internal::defaultPartitions;

// RecordingLogger keeps every text it is given.
class RecordingLogger : public qev::Logger {
 public:
  // Joins the values of one call into a single line without separators, so the number of stored
  // lines equals the number of Log calls. The values must all hold strings, because std::get
  // throws for any other alternative.
  void Log(const std::vector<LogValue>& values) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::string line;
    for (const auto& v : values) line += std::get<std::string>(v);
    lines_.push_back(line);
  }
  // Returns a copy taken under the lock, so a test can walk the result while another thread is
  // still logging.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  // Guards lines_, which both Log and lines() touch.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Like the three helpers after it, this returns a function that sets one field and leaves the
// others alone, so helpers can be combined in one list, as in {Fips(), DualStack()}.
OptionFunc Fips() {
  return [](Options& o) { o.UseFIPSEndpoint = FIPSEndpointStateEnabled; };
}
OptionFunc DualStack() {
  return [](Options& o) { o.UseDualStackEndpoint = DualStackEndpointStateEnabled; };
}
// Strict matching turns off the building of hosts from defaults. FIPS for "iot" in hv-north-1
// normally gives iot-fips.hv-north-1.qevcloud.com, but with this option the same request is an
// error.
OptionFunc Strict() {
  return [](Options& o) { o.StrictMatching = true; };
}
OptionFunc Unknown() {
  return [](Options& o) { o.ResolveUnknownService = true; };
}

// One successful resolution. The name serves only to identify the row in a failure message.
struct ResolveCase {
  std::string name;
  std::string service;
  std::string region;
  OptionFuncs opts;
  ResolvedEndpoint want;
};

// Fills the fields by position, and four strings come first, so swapping two of them still
// compiles. The derived flag is false where the table supplies the signing name, as with
// "data-vxq.iot", which signs as "iotdata". The signing method is "v4" except in the "z5" rows,
// which pass their own.
ResolvedEndpoint Want(std::string url, std::string partition, std::string signing_region, std::string signing_name,
                      bool derived, std::string method = "v4") {
  return ResolvedEndpoint{std::move(url), std::move(partition), std::move(signing_region), std::move(signing_name),
                          derived, std::move(method)};
}

// The signing region is checked apart from the host because it need not be the region passed in.
// "iam" asked for hv-north-1 signs for kr-east-1, and "kjt" asked for nw-west-1-fips signs for
// nw-west-1, while "iot" asked for fips-kr-east-1 keeps that pseudo-region as its signing region.
TEST(DefaultResolver, ResolvesTheClientsEndpoints) {
  // Rows are grouped by the rule that decides them. Neighbouring rows often differ in one option
  // or region only, so that a failure points to a single rule: "sts" in hv-north-1 gives the
  // global host with the choice unset and sts.hv-north-1.qevcloud.com with the regional choice.
  const std::vector<ResolveCase> cases = {
      {"regional plain", "iot", "kr-east-1", {},
       Want("https://iot.kr-east-1.qevcloud.com", "qev", "kr-east-1", "iot", true)},
      {"fips entry", "iot", "kr-east-1", {Fips()},
       Want("https://iot-fips.kr-east-1.qevcloud.com", "qev", "kr-east-1", "iot", true)},
      {"fips from partition defaults", "iot", "hv-north-1", {Fips()},
       Want("https://iot-fips.hv-north-1.qevcloud.com", "qev", "hv-north-1", "iot", true)},
      {"legacy fips pseudo-region", "iot", "fips-kr-east-1", {},
       Want("https://iot-fips.kr-east-1.qevcloud.com", "qev", "fips-kr-east-1", "iot", true)},
      {"dual-stack entry", "zephyl", "kr-east-1", {DualStack()},
       Want("https://zephyl.kr-east-1.qevapi.net", "qev", "kr-east-1", "zephyl", true)},
      {"fips and dual-stack from partition defaults", "zephyl", "kr-east-1", {Fips(), DualStack()},
       Want("https://zephyl-fips.kr-east-1.qevapi.net", "qev", "kr-east-1", "zephyl", true)},
      {"dual-stack logs", "logs", "br-central-1", {DualStack()},
       Want("https://logs.br-central-1.qevapi.net", "qev", "br-central-1", "logs", true)},
      {"disable ssl", "iot", "kr-east-1", {[](Options& o) { o.DisableSSL = true; }},
       Want("http://iot.kr-east-1.qevcloud.com", "qev", "kr-east-1", "iot", true)},
      {"scope service from service defaults", "data-vxq.iot", "kr-east-1", {},
       Want("https://data-vxq.iot.kr-east-1.qevcloud.com", "qev", "kr-east-1", "iotdata", false)},
      {"data plane fips name", "data-vxq.iot", "kr-west-1", {Fips()},
       Want("https://data.iot-fips.kr-west-1.qevcloud.com", "qev", "kr-west-1", "iotdata", false)},
      {"scope region in entry", "api.iotmoorvale", "kr-west-2", {},
       Want("https://api.iotmoorvale.kr-west-2.qevcloud.com", "qev", "kr-west-2", "api.iotmoorvale", true)},
      {"sign-in portal", "portal.sso", "hv-south-1", {},
       Want("https://portal.sso.hv-south-1.qevcloud.com", "qev", "hv-south-1", "portal.sso", true)},
      {"sign-in tokens", "oidc", "kr-east-1", {}, Want("https://oidc.kr-east-1.qevcloud.com", "qev", "kr-east-1", "oidc", true)},
      {"edge runtime", "quillmarsh", "ax-east-1", {},
       Want("https://quillmarsh.ax-east-1.qevcloud.com", "qev", "ax-east-1", "quillmarsh", true)},
      {"code signer fips", "signer", "kr-east-2", {Fips()},
       Want("https://signer-fips.kr-east-2.qevcloud.com", "qev", "kr-east-2", "signer", true)},
      {"code signer verification", "signer", "verification-hv-north-1", {},
       Want("https://verification.signer.hv-north-1.qevcloud.com", "qev", "hv-north-1", "signer", true)},
      {"kjt suffix pseudo-region", "kjt", "nw-west-1-fips", {},
       Want("https://kjt-fips.nw-west-1.qevcloud.com", "qev", "nw-west-1", "kjt", true)},
      {"yrd", "yrd", "sl-central-1", {}, Want("https://yrd.sl-central-1.qevcloud.com", "qev", "sl-central-1", "yrd", true)},
      // Global service: empty region and any region go to the partition-wide entry.
      {"global service, empty region", "iam", "", {},
       Want("https://iam.qevcloud.com", "qev", "kr-east-1", "iam", true)},
      {"global service, a region", "iam", "hv-north-1", {},
       Want("https://iam.qevcloud.com", "qev", "kr-east-1", "iam", true)},
      {"global service fips", "iam", "", {Fips()},
       Want("https://iam-fips.qevcloud.com", "qev", "kr-east-1", "iam", true)},
      {"global service in china", "iam", "cn-south-1", {},
       Want("https://iam.cn-east-1.qevcloud.com.cn", "qev-cn", "cn-east-1", "iam", true)},
      {"global service in gov", "iam", "us-gov-south-1", {Fips()},
       Want("https://iam.us-gov.qevcloud.com", "qev-us-gov", "us-gov-north-1", "iam", true)},
      // Legacy global regions of the token service.
      {"sts legacy region, choice unset", "sts", "hv-north-1", {},
       Want("https://sts.qevcloud.com", "qev", "kr-east-1", "sts", true)},
      {"sts legacy region, legacy choice", "sts", "kr-east-1",
       {[](Options& o) { o.STSRegionalEndpoint = LegacySTSEndpoint; }},
       Want("https://sts.qevcloud.com", "qev", "kr-east-1", "sts", true)},
      {"sts legacy region, regional choice", "sts", "hv-north-1",
       {[](Options& o) { o.STSRegionalEndpoint = RegionalSTSEndpoint; }},
       Want("https://sts.hv-north-1.qevcloud.com", "qev", "hv-north-1", "sts", true)},
      {"sts legacy region, fips", "sts", "kr-west-1", {Fips()},
       Want("https://sts-fips.kr-west-1.qevcloud.com", "qev", "kr-west-1", "sts", true)},
      {"sts legacy region, dual-stack", "sts", "hv-north-1", {DualStack()},
       Want("https://sts.hv-north-1.qevapi.net", "qev", "hv-north-1", "sts", true)},
      {"sts outside the legacy set", "sts", "br-central-1", {},
       Want("https://sts.br-central-1.qevcloud.com", "qev", "br-central-1", "sts", true)},
      {"sts empty region", "sts", "", {}, Want("https://sts.qevcloud.com", "qev", "kr-east-1", "sts", true)},
      {"sts gov fips default gives the plain host", "sts", "us-gov-north-1", {Fips()},
       Want("https://sts.us-gov-north-1.qevcloud.com", "qev-us-gov", "us-gov-north-1", "sts", true)},
      // Object storage: one legacy region, older signatures, the legacy dual-stack switch.
      {"z5 legacy region", "z5", "kr-east-1", {},
       Want("https://z5.qevcloud.com", "qev", "kr-east-1", "z5", true, "z5")},
      {"z5 legacy region, regional choice", "z5", "kr-east-1",
       {[](Options& o) { o.Z5VornRegionalEndpoint = RegionalZ5VornEndpoint; }},
       Want("https://z5.kr-east-1.qevcloud.com", "qev", "kr-east-1", "z5", true, "z5")},
      {"z5 newer region", "z5", "hv-west-1", {}, Want("https://z5.hv-west-1.qevcloud.com", "qev", "hv-west-1", "z5", true, "z5v4")},
      {"z5 legacy dual-stack switch", "z5", "kr-east-1", {[](Options& o) { o.UseDualStack = true; }},
       Want("https://z5.dualstack.kr-east-1.qevcloud.com", "qev", "kr-east-1", "z5", true, "z5")},
      {"z5 legacy switch overridden by disabled", "z5", "hv-west-1",
       {[](Options& o) {
         // Both switches are set on purpose. The older UseDualStack alone would give a
         // z5.dualstack host, but an explicit Disabled in UseDualStackEndpoint wins over it, so
         // the plain host is expected.
         o.UseDualStack = true;
         o.UseDualStackEndpoint = DualStackEndpointStateDisabled;
       }},
       Want("https://z5.hv-west-1.qevcloud.com", "qev", "hv-west-1", "z5", true, "z5v4")},
      {"legacy dual-stack switch means nothing for other services", "zephyl", "kr-east-1",
       {[](Options& o) { o.UseDualStack = true; }},
       Want("https://zephyl.kr-east-1.qevcloud.com", "qev", "kr-east-1", "zephyl", true)},
      {"z5 fips and dual-stack from service defaults", "z5", "hv-west-1", {Fips(), DualStack()},
       Want("https://z5-fips.dualstack.hv-west-1.qevcloud.com", "qev", "hv-west-1", "z5", true, "z5v4")},
      {"z5 iso", "z5", "us-iso-north-1", {}, Want("https://z5.us-iso-north-1.qevsecure.net", "qev-iso", "us-iso-north-1", "z5", true, "z5v4")},
      // Partition choice by region pattern and the first-partition fallback.
      {"unlisted china region", "iot", "cn-north-9", {},
       Want("https://iot.cn-north-9.qevcloud.com.cn", "qev-cn", "cn-north-9", "iot", true)},
      {"region that no pattern matches", "iot", "moon-base-1", {},
       Want("https://iot.moon-base-1.qevcloud.com", "qev", "moon-base-1", "iot", true)},
      {"unknown service resolved from the partition defaults", "frobnicator", "kr-east-1", {Unknown()},
       Want("https://frobnicator.kr-east-1.qevcloud.com", "qev", "kr-east-1", "frobnicator", true)},
      {"unknown service in an empty partition", "iam", "eu-isoe-west-1", {Unknown()},
       Want("https://iam.eu-isoe-west-1.qevsecure-e.eu", "qev-iso-e", "eu-isoe-west-1", "iam", true)},
      {"resolved region replaces the argument", "iot", "somewhere",
       {[](Options& o) { o.ResolvedRegion = "us-gov-south-1"; }},
       Want("https://iot.us-gov-south-1.qevcloud.com", "qev-us-gov", "us-gov-south-1", "iot", true)},
      // The instance-metadata pseudo-service.
      {"metadata", "vq7metadata", "", {}, Want("http://169.254.169.254/latest", "qev", "qev-global", "vq7metadata", true)},
      {"metadata ipv6", "vq7metadata", "kr-east-1",
       {[](Options& o) { o.VQ7MetadataEndpointMode = VQ7IMDSEndpointModeStateIPv6; }},
       Want("http://[fd00:7e7::254]/latest", "qev", "qev-global", "vq7metadata", true)},
  };
  // Resolves each row through the default resolver, which also has to pick the partition from the
  // region.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DefaultResolver()->EndpointFor(c.service, c.region, c.opts);
    // The next line dereferences the result, so a row that fails to resolve must end the test
    // here. The rows after it are then not run.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // Compares the entire struct, so a wrong signing name or method fails even when the URL is
    // right.
    EXPECT_EQ(*got, c.want) << got->URL;
  }
}

TEST(DefaultResolver, OptionFunctionsApplyInOrder) {
  // The later function overrides the earlier one, so FIPS ends up disabled and the plain host
  // comes back. The null function at the end of the list must be skipped rather than called.
  auto got = DefaultResolver()->EndpointFor(
      "iot", "kr-east-1",
      {Fips(), [](Options& o) { o.UseFIPSEndpoint = FIPSEndpointStateDisabled; }, nullptr});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->URL, "https://iot.kr-east-1.qevcloud.com");
}

// One failing resolution. The text is compared in full, so wording, quoting, tab and line break
// are all part of what is checked.
struct ErrorCase {
  std::string name;
  std::string service;
  std::string region;
  OptionFuncs opts;
  std::string text;  // the whole error text
};

// Two kinds of failure are told apart. A region of bad form is rejected whatever the tables hold,
// while a well-formed but unlisted region fails only under strict matching: moon-base-1 resolves
// without it, through the first partition. The strict errors name "all partitions" and carry no
// known list, since no single partition was chosen.
TEST(DefaultResolver, FailsWithTheResolutionErrors) {
  const std::vector<ErrorCase> cases = {
      {"strict, region no partition lists", "iot", "kr-nowhere-7", {Strict()},
       "UnknownEndpointError: could not resolve endpoint\n"
       "\tpartition: \"all partitions\", service: \"iot\", region: \"kr-nowhere-7\""},
      {"strict fips for a region without a fips entry", "iot", "hv-north-1", {Strict(), Fips()},
       "UnknownEndpointError: could not resolve endpoint\n"
       "\tpartition: \"all partitions\", service: \"iot\", region: \"hv-north-1\""},
      {"region with an invalid character", "iot", "kr_east!1", {}, "invalid region identifier format provided"},
      {"region ending in a hyphen", "iot", "kr-east-", {}, "invalid region identifier format provided"},
      {"region key with a dot", "iot", "iot.kr-east-1", {}, "invalid region identifier format provided"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DefaultResolver()->EndpointFor(c.service, c.region, c.opts);
    // error() may be read only when there is no value, so an unexpected success has to stop the
    // test.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

// The region selects partition "qev" first, and only then is the service found to be missing. That
// is why the error can name a partition and list its services.
TEST(DefaultResolver, UnknownServiceListsThePartitionsServices) {
  auto got = DefaultResolver()->EndpointFor("frobnicator", "kr-east-1");
  ASSERT_FALSE(got.has_value());
  // As gives a null pointer when the error is of another kind, so it is checked before the fields
  // are read.
  auto* e = got.error().As<UnknownServiceError>();
  ASSERT_NE(e, nullptr) << got.error().Text();
  EXPECT_EQ(e->Partition, "qev");
  EXPECT_EQ(e->Service, "frobnicator");
  // Copying the list into a set allows lookups by name, and comparing the two sizes further down
  // shows that no service is listed twice.
  std::set<std::string> known(e->Known.begin(), e->Known.end());
  EXPECT_TRUE(known.contains("iot"));
  EXPECT_TRUE(known.contains("z5"));
  EXPECT_EQ(known.size(), e->Known.size());
  // Only the beginning is compared, because the rest is the list of services and changes with the
  // table.
  EXPECT_TRUE(got.error().Text().starts_with(
      "UnknownServiceError: could not resolve endpoint for unknown service\n"
      "\tpartition: \"qev\", service: \"frobnicator\", known: ["))
      << got.error().Text();
  // An SDK error: code and message through the base kind.
  auto* sdk = got.error().As<qeverr::Error>();
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->Code(), "UnknownServiceError");
  // An empty original error converts to false: nothing lies beneath this one.
  EXPECT_FALSE(sdk->OrigErr());
}

TEST(DefaultResolver, EmptyServiceIdAlwaysFails) {
  // ResolveUnknownService is on, so the failure is due to the empty id itself. Building from the
  // defaults would put nothing in front of the region and give a host that begins with a dot.
  auto got = DefaultResolver()->EndpointFor("", "kr-east-1", {Unknown()});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().As<UnknownServiceError>(), nullptr) << got.error().Text();
}

// An empty region still selects the first partition, which is why the error names "qev". A service
// without a partition-wide fallback then reports the regions where it could be reached.
TEST(DefaultResolver, RegionalServiceWithEmptyRegionListsItsRegions) {
  auto got = DefaultResolver()->EndpointFor("api.iotmoorvale", "");
  ASSERT_FALSE(got.has_value());
  auto* e = got.error().As<UnknownEndpointError>();
  ASSERT_NE(e, nullptr) << got.error().Text();
  EXPECT_EQ(e->Partition, "qev");
  EXPECT_EQ(e->Region, "");
  std::vector<std::string> known = e->Known;
  // Sorted first so that the check does not depend on the order in which the regions were
  // collected.
  std::sort(known.begin(), known.end());
  EXPECT_EQ(known, (std::vector<std::string>{"kr-east-1", "kr-east-2", "kr-west-1", "kr-west-2"}));
}

// "z5" has a partition-wide entry but is not one of the global services: an empty region does
// not fall back to that entry.
TEST(DefaultResolver, EmptyRegionTakesThePartitionEntryOnlyForGlobalServices) {
  auto got = DefaultResolver()->EndpointFor("z5", "");
  ASSERT_FALSE(got.has_value()) << got->URL;
  auto* e = got.error().As<UnknownEndpointError>();
  ASSERT_NE(e, nullptr) << got.error().Text();
  EXPECT_EQ(e->Partition, "qev");
  EXPECT_EQ(e->Service, "z5");
  EXPECT_EQ(e->Region, "");
}

// Asks one partition directly instead of the default resolver, so the error names that partition
// and carries a known list. The list follows the variant requested: with FIPS on, it holds the
// four regions that have a FIPS entry.
TEST(PartitionView, StrictFipsErrorListsOnlyFipsRegions) {
  Partition qev = DefaultPartitions().Partitions().front();
  auto got = qev.EndpointFor("quillmarsh", "hv-north-1", {Strict(), Fips()});
  ASSERT_FALSE(got.has_value());
  auto* e = got.error().As<UnknownEndpointError>();
  ASSERT_NE(e, nullptr) << got.error().Text();
  std::vector<std::string> known = e->Known;
  std::sort(known.begin(), known.end());
  EXPECT_EQ(known, (std::vector<std::string>{"kr-east-1", "kr-east-2", "kr-west-1", "kr-west-2"}));
}

// Without strict matching "iam" in hv-north-1 is sent to the partition-wide host. Under strict
// matching the region has to have an entry of its own, so the same request fails, while naming
// "qev-global" or leaving the region empty still reaches that host.
TEST(PartitionView, StrictGlobalServiceNeedsItsOwnEntryOrThePartitionEntry) {
  Partition qev = DefaultPartitions().Partitions().front();
  auto region = qev.EndpointFor("iam", "hv-north-1", {Strict()});
  ASSERT_FALSE(region.has_value());
  auto* e = region.error().As<UnknownEndpointError>();
  ASSERT_NE(e, nullptr) << region.error().Text();
  EXPECT_EQ(e->Region, "hv-north-1");
  auto global = qev.EndpointFor("iam", "qev-global", {Strict()});
  ASSERT_TRUE(global.has_value()) << global.error().Text();
  EXPECT_EQ(global->URL, "https://iam.qevcloud.com");
  auto empty = qev.EndpointFor("iam", "", {Strict()});
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  EXPECT_EQ(empty->URL, "https://iam.qevcloud.com");
}

// A warning is written only when three things hold together: LogDeprecated is on, a logger is set
// and the matched entry is deprecated. Each of the last three rows takes one of them away and
// expects no lines.
TEST(DefaultResolver, DeprecatedEntriesLogWhenAsked) {
  struct Case {
    std::string name;
    bool log_deprecated;
    bool with_logger;
    std::string region;
    size_t lines;  // after two resolutions
  };
  const std::vector<Case> cases = {
      {"deprecated, logged on every resolution", true, true, "kr-east-1-fips", 2},
      {"deprecated, switch off", false, true, "kr-east-1-fips", 0},
      {"deprecated, no logger", true, false, "kr-east-1-fips", 0},
      {"not deprecated", true, true, "kr-east-1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new logger for each row, so line counts start at zero.
    auto logger = std::make_shared<RecordingLogger>();
    // Captures the row and the logger by reference, which works because the options are used only
    // within this loop pass.
    OptionFuncs opts = {[&](Options& o) {
      o.LogDeprecated = c.log_deprecated;
      if (c.with_logger) o.Logger = logger;
      // kr-east-1 is one of the legacy global regions of "sts". Without the regional choice that
      // row would be answered by the partition-wide entry instead of the region's own.
      o.STSRegionalEndpoint = RegionalSTSEndpoint;
    }};
    // Resolving twice shows that the warning is repeated each time and not just given once: the
    // deprecated row expects 2 lines.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(DefaultResolver()->EndpointFor("sts", c.region, opts).has_value());
    auto lines = logger->lines();
    ASSERT_EQ(lines.size(), c.lines);
    for (const auto& line : lines) {
      EXPECT_EQ(line, "endpoint identifier \"kr-east-1-fips\", url \"https://sts-fips.kr-east-1.qevcloud.com\" "
                      "marked as deprecated");
    }
  }
}

// Runs 8 times 200 lookups, 1600 in all, against the shared tables. The region cn-north-9 is not
// listed, so each lookup has to find its partition through the shared region patterns as well.
TEST(DefaultResolver, ResolvesFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // The resolver is fetched inside the loop, so obtaining it is part of what runs
        // concurrently.
        auto got = DefaultResolver()->EndpointFor("iot", "cn-north-9");
        if (!got || got->URL != "https://iot.cn-north-9.qevcloud.com.cn") ++failures;
      }
    });
  }
  // Joining must come before the counter is read and before the locals captured by reference go
  // away. Destroying a thread that is still joinable would end the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// The adapter must hand over service, region and options as they are and return the function's
// result or error untouched.
TEST(ResolverFunc, CallsTheFunctionUnchanged) {
  std::string seen;
  ResolverFunc fn([&](std::string_view service, std::string_view region,
                      const OptionFuncs& opts) -> errors::Result<ResolvedEndpoint> {
    // Records the arguments as one string. The trailing 1 in "quillmarsh/kr-east-1/1" shows that
    // the option list arrives as a list and has not been applied beforehand.
    seen = std::string(service) + "/" + std::string(region) + "/" + std::to_string(opts.size());
    if (service == "bad") return errors::Unexpected(errors::New("no"));
    return ResolvedEndpoint{.URL = "https://fixed.example.test", .SigningName = "fixed"};
  });
  // Calls go through the base class, as they would from code that knows only Resolver.
  const Resolver& r = fn;
  auto got = r.EndpointFor("quillmarsh", "kr-east-1", {Fips()});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->URL, "https://fixed.example.test");
  EXPECT_EQ(seen, "quillmarsh/kr-east-1/1");
  auto bad = r.EndpointFor("bad", "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "no");
}

// ---------------------------------------------------------------------------------------------
// Views

TEST(PartitionView, ListsTheSevenPartitionsInOrder) {
  // The order matters beyond this test: the first partition is the fallback for a region that no
  // pattern matches, and other tests pick partitions by index.
  std::vector<std::string> ids;
  for (const auto& p : DefaultPartitions().Partitions()) ids.push_back(p.ID());
  EXPECT_EQ(ids, (std::vector<std::string>{"qev", "qev-cn", "qev-us-gov", "qev-iso", "qev-iso-b", "qev-iso-e",
                                           "qev-iso-f"}));
  auto parts = DefaultPartitions().Partitions();
  // The DNS suffix therefore cannot identify a partition; hosts of "qev" and "qev-us-gov" both end
  // in qevcloud.com.
  EXPECT_EQ(parts[0].DNSSuffix(), parts[2].DNSSuffix());  // standard and government share one
  // Exact region counts, to be updated together with the table when a region is added.
  EXPECT_EQ(parts[0].Regions().size(), 29u);
  EXPECT_EQ(parts[1].Regions().size(), 2u);
  EXPECT_EQ(parts[2].Regions().size(), 2u);
  EXPECT_EQ(parts[3].Regions().size(), 2u);
  EXPECT_EQ(parts[4].Regions().size(), 1u);
}

TEST(PartitionView, EmptyIsolatedPartitionsHaveDefaultsAndPatternsOnly) {
  auto parts = DefaultPartitions().Partitions();
  // Positions 5 and 6 are "qev-iso-e" and "qev-iso-f" in the order checked by the test before.
  for (size_t i : {5u, 6u}) {
    SCOPED_TRACE(parts[i].ID());
    EXPECT_TRUE(parts[i].Regions().empty());
    auto services = parts[i].Services();
    ASSERT_EQ(services.size(), 1u);  // only the metadata pseudo-service
    EXPECT_TRUE(services.contains("vq7metadata"));
    // The same region is used for both partitions although it fits only the pattern of
    // "qev-iso-e". The missing service is reported in either case, not the foreign region.
    auto got = parts[i].EndpointFor("zephyl", "eu-isoe-west-1");
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().As<UnknownServiceError>(), nullptr);
    // The internal table and the list of views share their order, so one index serves both.
    const auto& p = defaultPartitions[i];
    EXPECT_EQ(p.Defaults.size(), 2u);
    // A partition without listed regions can be chosen only through its pattern, as for "iam" in
    // eu-isoe-west-1 with unknown services allowed.
    EXPECT_NE(p.RegionRegex.get(), nullptr);
  }
}

// The metadata service shows no regions and no endpoints, yet resolves with an empty region in
// each partition and reports that partition's id.
TEST(PartitionView, ServicesAlwaysListTheMetadataPseudoService) {
  for (const auto& p : DefaultPartitions().Partitions()) {
    SCOPED_TRACE(p.ID());
    auto services = p.Services();
    ASSERT_TRUE(services.contains("vq7metadata"));
    EXPECT_TRUE(services.at("vq7metadata").Regions().empty());
    EXPECT_TRUE(services.at("vq7metadata").Endpoints().empty());
    auto ep = services.at("vq7metadata").ResolveEndpoint("");
    ASSERT_TRUE(ep.has_value());
    EXPECT_EQ(ep->PartitionID, p.ID());
  }
}

// "qev-global" is the key of an entry but not a region of the partition, so it appears under
// Endpoints() and not under Regions().
TEST(ServiceView, GlobalServiceListsItsPartitionEntryButNotAsRegion) {
  auto qev = DefaultPartitions().Partitions().front();
  auto iam = qev.Services().at("iam");
  auto endpoints = iam.Endpoints();
  EXPECT_TRUE(endpoints.contains("qev-global"));
  EXPECT_TRUE(endpoints.contains("iam-fips"));
  EXPECT_EQ(endpoints.size(), 4u);  // plain entries only: iam, iam-fips, qev-global, qev-global-fips
  EXPECT_TRUE(iam.Regions().empty());
  // The endpoint view already carries its service and region, so resolving it takes no arguments
  // here.
  auto ep = endpoints.at("qev-global").ResolveEndpoint();
  ASSERT_TRUE(ep.has_value());
  EXPECT_EQ(ep->URL, "https://iam.qevcloud.com");
  EXPECT_EQ(endpoints.at("qev-global").ServiceID(), "iam");
}

TEST(ServiceView, RegionsAndEndpointsLeaveOutVariantsAndPseudoRegions) {
  auto qev = DefaultPartitions().Partitions().front();
  auto iot = qev.Services().at("iot");
  auto regions = iot.Regions();
  EXPECT_EQ(regions.size(), 19u);
  EXPECT_EQ(regions.at("kr-east-1").Description(), "Kestrel Reach (Harlowmere)");
  auto endpoints = iot.Endpoints();
  // Pseudo-regions count as endpoints because they have plain entries of their own. FIPS and
  // dual-stack variants of a region are not counted separately; they are reached through options,
  // as the next resolution does.
  EXPECT_EQ(endpoints.size(), 24u);  // 19 regions and 5 "fips-" pseudo-regions
  EXPECT_TRUE(endpoints.contains("fips-kr-east-1"));
  auto ep = iot.ResolveEndpoint("kr-west-1", {Fips()});
  ASSERT_TRUE(ep.has_value());
  EXPECT_EQ(ep->URL, "https://iot-fips.kr-west-1.qevcloud.com");
  // A view can be built for a service that the partition does not list. Its listings are then
  // empty instead of failing.
  Service unknown("frobnicator", defaultPartitions[0]);
  EXPECT_TRUE(unknown.Regions().empty());
  EXPECT_TRUE(unknown.Endpoints().empty());
}

// Turns the listing round, from a region to its services. A service counts only if it has an entry
// keyed by this region, so services that merely could be resolved there from defaults, such as
// "iot", are left out.
TEST(RegionView, ServicesAreThoseWithAPlainEntryForTheRegion) {
  auto qev = DefaultPartitions().Partitions().front();
  auto regions = qev.Regions();
  auto last = regions.at("br-central-1");
  auto services = last.Services();
  EXPECT_FALSE(services.contains("portal.sso"));  // one region without the sign-in portal
  EXPECT_FALSE(services.contains("iam"));         // global: no entry named after a region
  EXPECT_FALSE(services.contains("iot"));
  EXPECT_TRUE(services.contains("zephyl"));
  auto ep = last.ResolveEndpoint("zephyl");
  ASSERT_TRUE(ep.has_value());
  EXPECT_EQ(ep->URL, "https://zephyl.br-central-1.qevcloud.com");
  EXPECT_EQ(last.ID(), "br-central-1");
}

// ---------------------------------------------------------------------------------------------
// The built-in table's invariants

TEST(BuiltInTable, HoldsItsInvariants) {
  // The checks below rely on hand-kept data being consistent, so they cover each partition,
  // service and entry rather than samples.
  ASSERT_EQ(defaultPartitions.size(), 7u);
  for (const auto& p : defaultPartitions) {
    SCOPED_TRACE(std::string(p.ID));
    // Maps are sorted and hold each key once.
    for (size_t i = 1; i < p.Regions.size(); ++i) EXPECT_LT(p.Regions[i - 1].ID, p.Regions[i].ID);
    for (size_t i = 1; i < p.Services.size(); ++i) EXPECT_LT(p.Services[i - 1].ID, p.Services[i].ID);
    // Every region matches its own partition's pattern and no other's.
    for (const auto& r : p.Regions) {
      // The name made of the partition id and "-global" is used as the key of partition-wide
      // entries, so no region may take it.
      EXPECT_NE(r.ID, std::string(p.ID) + "-global");
      for (const auto& q : defaultPartitions) {
        // Both loops walk the same container by reference, so comparing addresses tells whether q
        // is the partition that owns the region. A match is expected exactly then.
        EXPECT_EQ(q.RegionRegex.MatchString(r.ID), &q == &p) << r.ID << " against " << q.ID;
      }
    }
    for (const auto& s : p.Services) {
      SCOPED_TRACE(std::string(s.ID));
      const auto& e = s.Value.Endpoints;
      EXPECT_FALSE(e.empty());
      // Strictly ascending neighbours rule out both disorder and a repeated pair of region and
      // variant.
      for (size_t i = 1; i < e.size(); ++i) EXPECT_TRUE(internal::EndpointKeyLess(e[i - 1].Key, e[i].Key));
      for (const auto& entry : e) {
        // Variant 0 is the plain entry. The views list plain entries only, so a region that had
        // just a FIPS or dual-stack entry would never show up in them.
        if (entry.Key.Variant != 0) {
          EXPECT_NE(internal::FindEndpoint(e, entry.Key.Region, 0), nullptr) << entry.Key.Region;
        }
      }
      // The partition endpoint is stored as a key, and that key must lead to a plain entry of the
      // same service.
      if (!s.Value.PartitionEndpoint.empty()) {
        EXPECT_NE(internal::FindEndpoint(e, s.Value.PartitionEndpoint, 0), nullptr);
      }
    }
  }
}

// Takes each region listed by the views and resolves it again through the default resolver, which
// sees only the ids. This ties the partition chosen from the region to the one that lists it.
TEST(BuiltInTable, EveryPlainRegionEntryResolvesInItsPartition) {
  size_t resolved = 0;
  for (const auto& p : DefaultPartitions().Partitions()) {
    for (const auto& [sid, service] : p.Services()) {
      for (const auto& [rid, region] : service.Regions()) {
        SCOPED_TRACE(p.ID() + " " + sid + " " + rid);
        // The regional choices are needed for the host check below: by default "sts" in hv-north-1
        // gives sts.qevcloud.com, which does not contain the region.
        auto ep = DefaultResolver()->EndpointFor(sid, rid, {[](Options& o) {
                                                   o.STSRegionalEndpoint = RegionalSTSEndpoint;
                                                   o.Z5VornRegionalEndpoint = RegionalZ5VornEndpoint;
                                                 }});
        ASSERT_TRUE(ep.has_value()) << ep.error().Text();
        EXPECT_EQ(ep->PartitionID, p.ID());
        EXPECT_TRUE(ep->URL.starts_with("https://")) << ep->URL;
        EXPECT_NE(ep->URL.find(rid), std::string::npos) << ep->URL;
        ++resolved;
      }
    }
  }
  // Guards against passing with empty loops, as would happen if the views returned nothing.
  EXPECT_GT(resolved, 400u);
}

// Of the 29 regions in the first partition, 15 are legacy ones for "sts" and kr-east-1 is one for
// "z5". A service absent from that table, such as "iot", has none.
TEST(BuiltInTable, LegacyGlobalRegions) {
  ASSERT_EQ(internal::legacyGlobalRegions.size(), 2u);
  size_t sts = 0;
  for (const auto& r : defaultPartitions[0].Regions) {
    if (internal::LegacyGlobalRegionsHold("sts", r.ID)) ++sts;
  }
  EXPECT_EQ(sts, 15u);
  EXPECT_TRUE(internal::LegacyGlobalRegionsHold("z5", "kr-east-1"));
  EXPECT_FALSE(internal::LegacyGlobalRegionsHold("z5", "kr-west-1"));
  EXPECT_FALSE(internal::LegacyGlobalRegionsHold("iot", "kr-east-1"));
  EXPECT_EQ(internal::legacyEmptyRegionServices.size(), 12u);
}

// Each region is tried against all the patterns, not just the expected one, so a pattern that
// accepts too much is noticed too.
TEST(RegionPatterns, MatchOnlyWholeRegionIdsOfTheirForm) {
  struct Case {
    std::string region;
    std::string partition;  // "" when no pattern matches
  };
  // The accepted rows show that the middle part may hold an underscore and the number may have
  // several digits. The row with a line break is there because in some regex engines an end anchor
  // also matches before a final line break.
  const std::vector<Case> cases = {
      {"kr-east-1", "qev"},
      {"br-far_north-12", "qev"},
      {"cn-north-9", "qev-cn"},
      {"us-gov-east-3", "qev-us-gov"},
      {"us-iso-west-2", "qev-iso"},
      {"us-isob-west-2", "qev-iso-b"},
      {"eu-isoe-west-1", "qev-iso-e"},
      {"us-isof-south-1", "qev-iso-f"},
      {"", ""},
      {"kr-east-1\n", ""},      // a trailing line break
      {"KR-EAST-1", ""},        // upper case
      {"kr-east-1a", ""},       // final part holds a letter
      {"kr-far-north-1", ""},   // hyphen in the middle part
      {"zz-east-1", ""},        // unknown area
      {"xkr-east-1", ""},       // anchored at the start
      {"us-gov-west-1-x", ""},  // anchored at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    std::string matched;
    int matches = 0;
    for (const auto& p : defaultPartitions) {
      // matched keeps only the last hit, so an overlap between two patterns is caught by the
      // count, not by the name.
      if (p.RegionRegex.MatchString(c.region)) {
        matched = std::string(p.ID);
        ++matches;
      }
    }
    EXPECT_EQ(matched, c.partition);
    EXPECT_LE(matches, 1);
  }
}

}  // namespace
}  // namespace qev::endpoints
