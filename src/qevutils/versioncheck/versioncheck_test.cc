// The version-compatibility check: the suite version read from a path, the answer's decoding,
// and whole checks against the loopback stand-in for the backend, which verifies the
// signature made for the backend's region. Waits between attempts are recorded, not slept.
#include "qevutils/versioncheck/versioncheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "loopback/loopback.h"
#include "qev/credentials/providers.h"
#include "qevutils/sigvApi/sigvApi.h"

namespace {

namespace vc = qevutils::versioncheck;
namespace lb = testing::loopback;

TEST(ParseTestSuiteVersion, FolderAfterTheFirstTests) {
  struct Case {
    std::string path;
    std::string want;  // the version, or the error text
    bool ok;
  };
  // The second path holds "tests" twice and must give 2.0, not 9.9, because the first match wins.
  // Matching is case-sensitive, so "Tests" does not count. Trailing separators go before the path
  // is quoted, which is why "/x/tests///" is reported as "/x/tests". A doubled separator in the
  // middle is kept as an empty component, so it fails as folder name "". "QMV2Q_" still splits
  // into two parts and yields an empty version without an error.
  const Case cases[] = {
      {"/opt/xrb/tests/QMV2Q_1.0.0/bin/qmv2-testcase", "1.0.0", true},
      {"/x/tests/QMV2Q_2.0/tests/Other_9.9/exe", "2.0", true},
      {"/x/tests/QMV2Q_/exe", "", true},
      {"/x/tests/QMV2Q_3.1//", "3.1", true},
      {"/x/Tests/QMV2Q_1.0/exe",
       R"(could not fetch test suite version, path provided "/x/Tests/QMV2Q_1.0/exe" does not contain "tests" folder)",
       false},
      {"/x/tests", R"(could not fetch test suite version, path provided "/x/tests" does not contain the "test suite" folder)",
       false},
      {"/x/tests///", R"(could not fetch test suite version, path provided "/x/tests" does not contain the "test suite" folder)",
       false},
      {"/x/tests/QMV2Q1.0/exe",
       R"(could not fetch test suite version, test suite folder name "QMV2Q1.0" is not in correct format)",
       false},
      {"/x/tests/QMV2Q_1.0_rc/exe",
       R"(could not fetch test suite version, test suite folder name "QMV2Q_1.0_rc" is not in correct format)",
       false},
      {"/x/tests//QMV2Q_1.0/exe",
       R"(could not fetch test suite version, test suite folder name "" is not in correct format)",
       false},
  };
  const vc::ParseTestSuiteVersion parser;
  EXPECT_EQ(parser.OsPathSeparator, "/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = parser.GetTestSuiteVersionFromTestExecutablePath(c.path);
    // The value or the error is streamed according to which one is held. A mismatch ends the whole
    // test, so later paths are not tried.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().Text());
    EXPECT_EQ(got ? *got : got.error().Text(), c.want);
  }
}

TEST(DecodeVersionMatchResponse, NamesInAnyCaseUnknownIgnoredTypesChecked) {
  auto got = vc::DecodeVersionMatchResponse(
      R"({"message":"m","SUCCESS":true,"latestqz":{"version":"4.9","testSuiteVersion":"1.1"},"Other":[1]})");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Message, "m");
  EXPECT_TRUE(got->Success);
  EXPECT_EQ(got->LatestQzInfo.Version, "4.9");
  EXPECT_EQ(got->LatestQzInfo.TestSuiteVersion, "1.1");

  // A null member counts as absent, so Success keeps its default of false and a check would read
  // this answer as not compatible.
  got = vc::DecodeVersionMatchResponse(R"({"Success":null,"LatestQz":null})");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(got->Success);

  // These cover a wrong type at the top level and inside "LatestQz", a string where an object
  // belongs, valid JSON that is not an object, and text after a complete object.
  for (const char* bad : {"not json", R"({"Success":"yes"})", R"({"LatestQz":{"Version":4}})",
                          R"({"LatestQz":"4.9"})", "[]", R"({"Success":true} x)"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(vc::DecodeVersionMatchResponse(bad));
  }
}

// FixedParser: gives one suite version (or error) and records the path it was asked about.
struct FixedParser : vc::ParseTestSuiteVersionInterface {
  errors::Result<std::string> result;
  // Mutable because the interface's method is const. It stays empty until the parser is called,
  // which lets a test prove that no call was made.
  mutable std::string asked;
  explicit FixedParser(errors::Result<std::string> r) : result(std::move(r)) {}
  errors::Result<std::string> GetTestSuiteVersionFromTestExecutablePath(
      std::string_view path) const override {
    // Copies the characters, since the view may not outlive the caller's string.
    asked = path;
    return result;
  }
};

// Each test gets its own service and a check wired to it. A test queues replies with svc_.Push,
// runs Check(), then inspects svc_.received() and parser_->asked.
class CheckFixture : public ::testing::Test {
 protected:
  CheckFixture() : svc_("iot-rangefold", qevutils::sigvApi::kBackendRegion) {
    // The base address ends in "/" on purpose: the expected target "/prod/checkversion" shows that
    // joining must not double the separator.
    check_ = vc::NewVersionCheck(svc_.url() + "/prod/", std::chrono::seconds(5));
    parser_ = std::make_shared<FixedParser>(std::string("1.0.0"));
    // Stands in for the path reader, because the test binary's own folder need not be named like a
    // suite. The fixture keeps a share so that tests can read what was asked.
    check_.TestSuiteVersionParser = parser_;
    // The loopback service's certificate comes from its own authority, which the client must be
    // told to accept.
    check_.HTTPOptions.transport.extra_roots_pem = svc_.ca().cert_pem();
    check_.HTTPOptions.transport.disable_proxy = true;
    check_.HTTPOptions.sleep = [](std::chrono::nanoseconds) {};
  }

  // The fixed arguments reappear in the expected query and in the not-supported message, so change
  // them together.
  errors::Result<vc::Compatibility> Check() {
    return check_.CheckVersionCompatibility(
        "4.9.0", "2.1.0", "QMV2Q", "iot-rangefold",
        qev::credentials::NewStaticCredentials(lb::kAccessKeyID, lb::kSecretKey, ""));
  }

  lb::LoopbackService svc_;
  vc::VersionCheck check_;
  std::shared_ptr<FixedParser> parser_;
};

TEST_F(CheckFixture, SignedQueryAndTheThreeOutcomes) {
  const std::string not_supported =
      "CheckVersionCompatibility: product version 2.1.0 is not supported by XRB version 4.9.0 / "
      "QMV2Q testsuite version 1.0.0, on Host with OS linux.";
  struct Case {
    std::string body;
    bool compatible;
    std::string text;
  };
  // Text is filled on success only when the named version differs: asking with 4.9.0, an answer of
  // 4.9.0 gives "" and 4.10.0 gives "4.10.0". Without "LatestQz" it is also "". An empty object
  // leaves Success false, so it ends as not supported rather than as an error.
  const Case cases[] = {
      {R"({"Success":true,"LatestQz":{"Version":"4.9.0","TestSuiteVersion":"1.0.0"}})", true, ""},
      {R"({"Success":true,"LatestQz":{"Version":"4.10.0"}})", true, "4.10.0"},
      {R"({"Success":true,"Message":"ok"})", true, ""},
      {R"({"Success":false,"LatestQz":{"Version":"4.9.0"}})", false, not_supported},
      {R"({})", false, not_supported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    svc_.Push({.status = 200, .body = c.body});
    auto got = Check();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Compatible, c.compatible);
    EXPECT_EQ(got->Text, c.text);
  }
  const auto received = svc_.received();
  // One request per case: a 200 answer is not retried, even when it says not compatible.
  ASSERT_EQ(received.size(), std::size(cases));
  for (const auto& r : received) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target,
              "/prod/checkversion?HostOs=linux&ProductVersion=2.1.0&QzVersion=4.9.0&"
              "TestSuiteType=QMV2Q&TestSuiteVersion=1.0.0");
    EXPECT_EQ(r.signature_problem, "");
  }
  std::error_code ec;
  // The parser must receive the link's target, not the link's own path.
  EXPECT_EQ(parser_->asked, std::filesystem::read_symlink("/proc/self/exe", ec).string());
}

TEST_F(CheckFixture, ChecksThatCannotBeMade) {
  struct Case {
    std::vector<lb::Reply> replies;
    std::string want;
  };
  // The 403 reply's body ends up in the error text, while four 500 replies end in the generic "try
  // again later" text. The last expectation is taken from the decoder itself, so its error must
  // come through without a "CheckVersionCompatibility: " prefix.
  const Case cases[] = {
      {{{.status = 403, .body = "not for you", .content_type = "text/plain"}},
       "CheckVersionCompatibility: reaching rangefold service failed with status 403 and error: "
       "not for you"},
      {{{.status = 500}, {.status = 500}, {.status = 500}, {.status = 500}},
       "CheckVersionCompatibility: checking product compatibility failed with error: unable to "
       "reach rangefold service, please try again later"},
      {{{.status = 200, .body = R"({"Success":"true"})"}},
       vc::DecodeVersionMatchResponse(R"({"Success":"true"})").error().Text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    for (const auto& r : c.replies) svc_.Push(r);
    auto got = Check();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }

  // The suite version cannot be read: its error, unchanged, and nothing is sent.
  const size_t sent = svc_.received().size();
  // Only check_ gets the failing parser. The suite version is part of the query, so it has to be
  // known before a request can go out.
  check_.TestSuiteVersionParser = std::make_shared<FixedParser>(errors::Unexpected(errors::New("no suite")));
  auto got = Check();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "no suite");
  EXPECT_EQ(svc_.received().size(), sent);
}

TEST(VersionCheck, ExecutableLinkThatCannotBeRead) {
  // The error code's own text, as its category writes it, and the parser is not asked.
  struct Case {
    std::string link;
    std::string want;
  };
  // The first path does not exist; the second exists but is a regular file, which readlink rejects
  // with a different error.
  const Case cases[] = {
      {"/proc/self/no-such-link", "readlink /proc/self/no-such-link: No such file or directory"},
      {"/proc/self/status", "readlink /proc/self/status: Invalid argument"},  // not a link
  };
  auto parser = std::make_shared<FixedParser>(std::string("1.0.0"));
  vc::VersionCheck check = vc::NewVersionCheck("https://b.example/prod", std::chrono::seconds(30));
  EXPECT_EQ(check.ExecutableLink, "/proc/self/exe");
  check.TestSuiteVersionParser = parser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // The same object is reused, so the link has to be read at each call and not once at
    // construction.
    check.ExecutableLink = c.link;
    auto got = check.getTestSuiteVersion();
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // Checked after the loop, so it covers both links.
  EXPECT_EQ(parser->asked, "");
}

TEST(NewVersionCheck, ReadsPathsWithTheHostSeparator) {
  const auto check = vc::NewVersionCheck("https://b.example/prod", std::chrono::seconds(30));
  EXPECT_EQ(check.CloudTestSuiteEndpoint, "https://b.example/prod");
  // Timeout is held in nanoseconds; chrono compares in a common unit, so 30 s equals
  // 30,000,000,000 ns.
  EXPECT_EQ(check.Timeout, std::chrono::seconds(30));
  const auto* parser =
      dynamic_cast<const vc::ParseTestSuiteVersion*>(check.TestSuiteVersionParser.get());
  // The cast gives null if the parser is of another type, so this must stop the test before the
  // pointer is used.
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->OsPathSeparator, "/");
}

}  // namespace
