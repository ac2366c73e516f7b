/*
 * Tests the decoding of endpoint-model JSON and the resolution that runs on the decoded model. The
 * first tests call the Unmarshal functions directly, each with a local ModelStore where one is
 * needed, and read the results back by lookup. The fixture decodes kModel and sends requests
 * through the PartitionList that the model hands out, so its cases depend on decoding and
 * resolution together. The closing tests cover a list without partitions and documents that must
 * be refused. Several checks compare error text or its prefix, so rewording an error breaks them.
 */
#include "qev/endpoints/decode.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>

#include "internal/quote/quote.h"

namespace qev::endpoints::internal {
namespace {

// Sets the FIPS state alone, so a request made with it looks up fipsVariant and not the combined
// FIPS and dual-stack key.
OptionFunc Fips() {
  return [](Options& o) { o.UseFIPSEndpoint = FIPSEndpointStateEnabled; };
}
// Strict matching turns off two things at once: the region patterns, and the fallback to the first
// partition when no partition takes the request.
OptionFunc Strict() {
  return [](Options& o) { o.StrictMatching = true; };
}

TEST(UnmarshalBoxedBool, AcceptsTheBooleanTokens) {
  const std::vector<std::pair<std::string, BoxedBool>> good = {
      {"1", boxedTrue},  {"t", boxedTrue},  {"T", boxedTrue},      {"TRUE", boxedTrue},   {"true", boxedTrue},
      {"True", boxedTrue}, {"0", boxedFalse}, {"f", boxedFalse},   {"F", boxedFalse},     {"FALSE", boxedFalse},
      {"false", boxedFalse}, {"False", boxedFalse}};
  for (const auto& [token, want] : good) {
    SCOPED_TRACE(token);
    // Starting from unset means a decoder that reports success but writes nothing fails the
    // comparison, for the false tokens as well.
    BoxedBool b = boxedBoolUnset;
    EXPECT_FALSE(UnmarshalBoxedBool(token, b));
    EXPECT_EQ(b, want);
  }
  // The function gets the raw JSON token, so a quoted "true" is refused together with its quotes,
  // and mixed case outside the accepted spellings, such as tRUE, is refused too.
  for (std::string token : {"\"true\"", "yes", "null", "2", "tRUE", ""}) {
    SCOPED_TRACE(token);
    // A failed parse must leave the target as it was; a decoder that reset it to unset would be
    // caught here.
    BoxedBool b = boxedFalse;
    errors::Error err = UnmarshalBoxedBool(token, b);
    EXPECT_EQ(err.Text(), "ParseBool: parsing " + ::internal::quote::Quote(token) + ": invalid syntax");
    EXPECT_EQ(b, boxedFalse);
  }
}

// Decoding has two stages, and the error prefix tells which one failed: taking the quotes off the
// literal, or compiling the pattern that was inside.
TEST(UnmarshalRegionRegex, UnquotesAndCompiles) {
  struct Case {
    std::string json;
    std::string error_prefix;  // "" for success
    std::string matches;
  };
  const std::vector<Case> cases = {
      {R"("^p\\-\\w+\\-\\d+$")", "", "p-east-1"},
      {R"("^\u0070\x2d\\d$")", "", "p-1"},  // quoted-literal escapes
      {R"("^\x2D\u002D$")", "", "--"},        // hex digits of either case
      {R"("^\x2g$")", "unable to strip quotes from regex, ", ""},
      {R"("^\/a$")", "unable to strip quotes from regex, ", ""},  // valid JSON, not a quoted literal
      {R"("unterminated)", "unable to strip quotes from regex, ", ""},
      {"17", "unable to strip quotes from regex, ", ""},
      {R"("(unclosed")", "unable to unmarshal region regex, ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ModelStore store;
    RegionRegex rr;
    errors::Error err = UnmarshalRegionRegex(c.json, store, rr);
    if (c.error_prefix.empty()) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_TRUE(rr.MatchString(c.matches));
      // The patterns that succeed start with ^, so an x in front must stop the match; this shows
      // that the anchor survived the unquoting.
      EXPECT_FALSE(rr.MatchString("x" + c.matches));
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Text().starts_with(c.error_prefix)) << err.Text();
      // After either kind of failure the object holds no compiled pattern.
      EXPECT_EQ(rr.get(), nullptr);
    }
  }
}

TEST(ParseVariantTags, KnowsFipsAndDualStack) {
  struct Case {
    std::vector<std::string_view> tags;
    EndpointVariant want;
    bool unknown;
  };
  // Tags compare without regard to case. An unknown tag raises the flag but does not clear the
  // bits of its neighbours: fips with quantum gives fipsVariant and true. An empty list raises the
  // flag as well, because its variant value of 0 is also the key of the plain definition and could
  // not be told apart from it.
  const std::vector<Case> cases = {
      {{}, 0, true},
      {{"fips"}, fipsVariant, false},
      {{"DualStack"}, dualStackVariant, false},
      {{"FIPS", "dualstack"}, fipsVariant | dualStackVariant, false},
      {{"fips", "quantum"}, fipsVariant, true},
  };
  for (const auto& c : cases) {
    auto [ev, unknown] = parseVariantTags(c.tags);
    EXPECT_EQ(ev, c.want);
    EXPECT_EQ(unknown, c.unknown);
  }
}

TEST(UnmarshalEndpointDefaults, StoresThePlainAndTheKnownVariants) {
  ModelStore store;
  EndpointDefaults defaults;
  errors::Error err = UnmarshalEndpointDefaults(R"({
      "hostname": "{service}.{region}.{dnsSuffix}", "dnsSuffix": "base.test", "protocols": ["https"],
      "credentialScope": {"service": "signer-name"}, "deprecated": true, "unknownField": {"x": [1, 2]},
      "variants": [
        {"tags": ["fips"], "hostname": "{service}-fips.{region}.{dnsSuffix}"},
        {"tags": ["dualstack"], "dnsSuffix": "dual.test"},
        {"hostname": "no-tags"},
        {"tags": ["fips", "other"], "hostname": "unknown-tag"}
      ]})",
                                                store, defaults);
  ASSERT_FALSE(err) << err.Text();
  // Three entries come from one plain definition and four variants: plain, fips and dualstack. The
  // variant without tags and the one tagged fips and other are dropped without an error, and
  // unknownField is skipped in the same way. Had the last variant been kept under its known bit,
  // it would have clashed with the real fips entry.
  ASSERT_EQ(defaults.size(), 3u);
  const Endpoint* plain = FindDefault(defaults, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Hostname, "{service}.{region}.{dnsSuffix}");
  EXPECT_EQ(plain->DNSSuffix, "base.test");
  EXPECT_EQ(plain->Deprecated, boxedTrue);
  const Endpoint* fips = FindDefault(defaults, fipsVariant);
  ASSERT_NE(fips, nullptr);
  EXPECT_EQ(fips->Hostname, "{service}-fips.{region}.{dnsSuffix}");
  EXPECT_EQ(fips->DNSSuffix, "");  // the base's host and suffix are not inherited
  // The fips variant gives no scope, protocols or deprecation itself, so these three come from the
  // definition around it.
  EXPECT_EQ(fips->CredentialScope.Service, "signer-name");
  ASSERT_EQ(fips->Protocols.size(), 1u);
  EXPECT_EQ(fips->Deprecated, boxedTrue);
  const Endpoint* dual = FindDefault(defaults, dualStackVariant);
  ASSERT_NE(dual, nullptr);
  // The dual-stack variant sets only a suffix. Its host stays empty instead of repeating the plain
  // one, so a plain host cannot pass for a dual-stack host.
  EXPECT_EQ(dual->Hostname, "");
  EXPECT_EQ(dual->DNSSuffix, "dual.test");

  // A second document merges into the map; a failing one stores nothing.
  ASSERT_FALSE(UnmarshalEndpointDefaults(R"({"hostname": "replaced"})", store, defaults));
  // The plain entry was overwritten under its key while the fips and dualstack entries of the
  // first document stayed, so the count is still 3.
  EXPECT_EQ(defaults.size(), 3u);
  EXPECT_EQ(FindDefault(defaults, 0)->Hostname, "replaced");
  // A boolean must be a bare token, so the quoted one fails. The host x stands before it in the
  // document, yet it must not reach the map.
  EXPECT_TRUE(UnmarshalEndpointDefaults(R"({"hostname": "x", "deprecated": "true"})", store, defaults));
  EXPECT_EQ(FindDefault(defaults, 0)->Hostname, "replaced");
  EXPECT_TRUE(UnmarshalEndpointDefaults(R"({"protocols": "https"})", store, defaults));
  // The object is complete here, but text after its closing brace still fails the whole document.
  EXPECT_TRUE(UnmarshalEndpointDefaults(R"({"hostname": "x"} trailing)", store, defaults));
  EXPECT_TRUE(UnmarshalEndpointDefaults(R"({"hostname": )", store, defaults));
  EXPECT_EQ(FindDefault(defaults, 0)->Hostname, "replaced");
}

TEST(UnmarshalServiceEndpoints, KeysEntriesByNameAndVariant) {
  ModelStore store;
  ServiceEndpoints endpoints;
  errors::Error err = UnmarshalServiceEndpoints(R"({
      "r-2": {"variants": [{"tags": ["fips"], "hostname": "svc-fips.r-2.test"}], "credentialScope": {"region": "r-2"}},
      "r-1": {},
      "r-3": {"deprecated": false, "variants": [{"tags": [], "hostname": "dropped"}]}
    })",
                                                store, endpoints);
  ASSERT_FALSE(err) << err.Text();
  // Each of the three names gets a plain entry, even r-1 with its empty object, and r-2 adds a
  // fips entry, which makes four. The variant of r-3 has an empty tag list and is dropped.
  ASSERT_EQ(endpoints.size(), 4u);
  // The document lists r-2 before r-1, so the order checked here cannot come from reading order
  // alone.
  EXPECT_TRUE(std::is_sorted(endpoints.begin(), endpoints.end(),
                             [](const auto& a, const auto& b) { return EndpointKeyLess(a.Key, b.Key); }));
  const Endpoint* fips = FindEndpoint(endpoints, "r-2", fipsVariant);
  ASSERT_NE(fips, nullptr);
  EXPECT_EQ(fips->Hostname, "svc-fips.r-2.test");
  // The fips variant names no scope; the signing region comes from the r-2 object that contains
  // it.
  EXPECT_EQ(fips->CredentialScope.Region, "r-2");
  EXPECT_EQ(FindEndpoint(endpoints, "r-3", 0)->Deprecated, boxedFalse);
  EXPECT_EQ(FindEndpoint(endpoints, "r-3", fipsVariant), nullptr);
  ASSERT_FALSE(UnmarshalServiceEndpoints(R"({"r-4": {}})", store, endpoints));
  // The new name r-4 joins the four entries already present. The failing document that follows
  // must add nothing, so the count stays at 5.
  EXPECT_EQ(endpoints.size(), 5u);
  EXPECT_TRUE(UnmarshalServiceEndpoints(R"({"r-5": {"deprecated": "yes"}})", store, endpoints));
  EXPECT_EQ(endpoints.size(), 5u);
}

// A small model that shows the resolution rules the built-in table does not.
constexpr std::string_view kModel = R"([
  {"partition": "alpha", "partitionName": "Alpha", "dnsSuffix": "alpha.test",
   "regionRegex": "^al\\-\\w+\\-\\d+$",
   "defaults": {"hostname": "{service}.{region}.{dnsSuffix}", "protocols": ["https"], "signatureVersions": ["v4"],
                "variants": [{"tags": ["fips"], "hostname": "{service}-fips.{region}.{dnsSuffix}",
                              "dnsSuffix": "alpha.test"}]},
   "regions": {"al-east-1": {"description": "Alpha East"}},
   "services": {
     "svc": {"endpoints": {
        "al-east-1": {},
        "al-http-1": {"protocols": ["http"]},
        "al-odd-1": {"protocols": ["gopher", "ftp"], "signatureVersions": ["s9", "s8"]},
        "al-sig-1": {"signatureVersions": ["v2", "v4"]},
        "al-sig-2": {"signatureVersions": ["v2"]},
        "al-twice-1": {"hostname": "{region}.{region}.{service}.{dnsSuffix}.{dnsSuffix}"},
        "al-suffix-1": {"hostname": "{service}.{region}.{dnsSuffix}", "dnsSuffix": "own.test"}}},
     "emptydef": {"defaults": {}, "endpoints": {"al-east-1": {}}},
     "scoped": {"defaults": {"protocols": ["http", "https"], "credentialScope": {"service": "scopedname"},
                             "hostname": "custom.{region}.{dnsSuffix}"},
                "endpoints": {"al-east-1": {}}}
   }},
  {"partition": "beta", "dnsSuffix": "beta.test", "regionRegex": "^be\\-\\w+\\-\\d+$",
   "defaults": {"hostname": "{service}.{region}.{dnsSuffix}"},
   "services": {"svc": {"endpoints": {
       "al-west-9": {"hostname": "beta-explicit.test"},
       "be-east-1": {"variants": [{"tags": ["fips"], "hostname": "svc-fips.be-east-1.beta.test"}]},
       "be-west-1": {}}}}}
])";

// Decodes kModel afresh for each test and keeps the Model in model_, because the partition list
// only refers to records that must outlive it.
class ModelResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = Model::Decode(kModel);
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use model_
    // without a null check.
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    model_ = std::move(*m);
  }
  const PartitionList& list() const { return model_->Resolver(); }
  std::unique_ptr<Model> model_;
};

TEST_F(ModelResolution, DecodesThePartitions) {
  auto views = list().Partitions();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].ID(), "alpha");
  EXPECT_EQ(views[0].DNSSuffix(), "alpha.test");
  EXPECT_EQ(model_->Partitions()[0].Name, "Alpha");
  EXPECT_EQ(views[0].Regions().at("al-east-1").Description(), "Alpha East");
  EXPECT_EQ(views[0].Services().size(), 4u);  // three and the metadata pseudo-service
  // The region al-x-2 is listed nowhere in kModel; it matches only through the decoded pattern.
  EXPECT_TRUE(model_->Partitions()[0].RegionRegex.MatchString("al-x-2"));
}

TEST_F(ModelResolution, FollowsTheResolutionRules) {
  struct Case {
    std::string name;
    std::string service;
    std::string region;
    OptionFuncs opts;
    std::string url;
    std::string partition;
    // Empty means that the service key itself is the expected signing name and that
    // SigningNameDerived is true; a value means the model supplied the name.
    std::string signing_name = "";
    std::string method = "v4";
  };
  const std::vector<Case> cases = {
      {"an earlier partition's pattern wins over a later explicit entry", "svc", "al-west-9", {},
       "https://svc.al-west-9.alpha.test", "alpha"},
      {"strict: only explicit entries count", "svc", "al-west-9", {Strict()}, "https://beta-explicit.test", "beta"},
      {"no pattern matches: first partition", "svc", "zz-1", {}, "https://svc.zz-1.alpha.test", "alpha"},
      {"http only", "svc", "al-http-1", {}, "http://svc.al-http-1.alpha.test", "alpha"},
      {"http only with ssl off", "svc", "al-http-1", {[](Options& o) { o.DisableSSL = true; }},
       "http://svc.al-http-1.alpha.test", "alpha"},
      {"unknown schemes and signers: first element", "svc", "al-odd-1", {}, "gopher://svc.al-odd-1.alpha.test",
       "alpha", "", "s9"},
      {"disable ssl beats the protocols", "svc", "al-odd-1", {[](Options& o) { o.DisableSSL = true; }},
       "http://svc.al-odd-1.alpha.test", "alpha", "", "s9"},
      {"signer priority", "svc", "al-sig-1", {}, "https://svc.al-sig-1.alpha.test", "alpha", "", "v4"},
      {"only v2", "svc", "al-sig-2", {}, "https://svc.al-sig-2.alpha.test", "alpha", "", "v2"},
      {"each placeholder replaced once", "svc", "al-twice-1", {},
       "https://al-twice-1.{region}.svc.alpha.test.{dnsSuffix}", "alpha"},
      {"entry's own dns suffix", "svc", "al-suffix-1", {}, "https://svc.al-suffix-1.own.test", "alpha"},
      {"an empty plain default is like none", "emptydef", "al-east-1", {}, "https://emptydef.al-east-1.alpha.test",
       "alpha"},
      {"service defaults", "scoped", "al-east-1", {}, "https://custom.al-east-1.alpha.test", "alpha", "scopedname"},
      {"fips from partition defaults keeps the service's other defaults", "scoped", "al-east-1", {Fips()},
       "https://scoped-fips.al-east-1.alpha.test", "alpha", "scopedname"},
      {"fips entry in the second partition", "svc", "be-east-1", {Fips()}, "https://svc-fips.be-east-1.beta.test",
       "beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = list().EndpointFor(c.service, c.region, c.opts);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->URL, c.url);
    EXPECT_EQ(got->PartitionID, c.partition);
    EXPECT_EQ(got->SigningName, c.signing_name.empty() ? c.service : c.signing_name);
    EXPECT_EQ(got->SigningNameDerived, c.signing_name.empty());
    EXPECT_EQ(got->SigningMethod, c.method);
  }
}

TEST_F(ModelResolution, FipsWithoutDefaultsListsOnlyFipsEntries) {
  // Partitions() returns a temporary vector, so the view is copied out of it; a reference to the
  // element would dangle.
  auto beta = list().Partitions()[1];
  // The region be-west-1 has a plain entry only, and beta has no fips defaults, so the request
  // fails even without strict matching. The known regions in the error are filtered by variant,
  // which leaves be-east-1 and omits be-west-1 and al-west-9.
  auto got = beta.EndpointFor("svc", "be-west-1", {Fips()});
  ASSERT_FALSE(got.has_value());
  auto* e = got.error().As<UnknownEndpointError>();
  ASSERT_NE(e, nullptr) << got.error().Text();
  EXPECT_EQ(e->Partition, "beta");
  EXPECT_EQ(e->Known, std::vector<std::string>{"be-east-1"});
}

TEST(PartitionList, EmptyListAlwaysFails) {
  PartitionList empty{std::span<const Partition>()};
  // Without partitions there is no first one to fall back on, so strict and loose requests end in
  // the same error, and it lists no known regions.
  for (bool strict : {false, true}) {
    auto got = empty.EndpointFor("iot", "kr-east-1", {[strict](Options& o) { o.StrictMatching = strict; }});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(),
              "UnknownEndpointError: could not resolve endpoint\n"
              "\tpartition: \"all partitions\", service: \"iot\", region: \"kr-east-1\"");
  }
  EXPECT_TRUE(empty.Partitions().empty());
}

TEST(ModelDecode, RejectsWhatIsNotAPartitionList) {
  // The documents fail for different reasons: an object instead of an array, a pattern that does
  // not compile, services given as an array, a string where a boolean belongs, a truncated array,
  // and a second value after the first.
  for (std::string json : {R"({"partition": "p"})", R"([{"regionRegex": "("}])", R"([{"services": []}])",
                           R"([{"services": {"s": {"isRegionalized": "no"}}}])", "[", "[] []"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(Model::Decode(json).has_value());
  }
}

}  // namespace
}  // namespace qev::endpoints::internal
