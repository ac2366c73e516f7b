#include "models/cliArgs/cliArgs.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace models::cliArgs {
namespace {

constexpr const char* kUsage =
    "Usage of /opt/suite/bin/qmv2-testcase:\n"
    "  -test string\n"
    "    \tflag to pass test in\n"
    "  -test-artifacts-path string\n"
    "    \tflag to pass the test artifacts path\n"
    "  -testGroup string\n"
    "    \tflag to pass testGroup in\n";

struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program's path
  ParseStatus status;
  std::string group, test, artifacts;
  std::string out, err;
};

TEST(ParseArgs, CommandLines) {
  const std::string usage = kUsage;
  const std::vector<Case> cases = {
      {"one dash, value separate; two dashes with equals",
       {"-testGroup", "g1", "--test=javaVersion"}, ParseStatus::kParsed, "g1", "javaVersion", "",
       "", ""},
      {"all three, two dashes, value separate",
       {"--testGroup", "g", "--test", "t", "--test-artifacts-path", "/tmp/a b"},
       ParseStatus::kParsed, "g", "t", "/tmp/a b", "", ""},
      {"one dash with equals, empty value", {"-test="}, ParseStatus::kParsed, "", "", "", "", ""},
      {"value after equals keeps further equals", {"-test=a=b"}, ParseStatus::kParsed, "", "a=b",
       "", "", ""},
      {"last occurrence wins", {"-test", "a", "--test=b", "-test", "c"}, ParseStatus::kParsed, "",
       "c", "", "", ""},
      {"separate value may start with a dash", {"-test", "-x"}, ParseStatus::kParsed, "", "-x", "",
       "", ""},
      {"no options at all", {}, ParseStatus::kParsed, "", "", "", "", ""},
      {"parsing stops at a non-option", {"-test", "a", "extra", "-bogus"}, ParseStatus::kParsed,
       "", "a", "", "", ""},
      {"parsing stops at a lone dash", {"-", "-bogus"}, ParseStatus::kParsed, "", "", "", "", ""},
      {"double dash ends the options", {"-test", "a", "--", "-test", "b"}, ParseStatus::kParsed,
       "", "a", "", "", ""},
      {"help, one dash", {"-h"}, ParseStatus::kHelp, "", "", "", usage, ""},
      {"help word, one dash", {"-help"}, ParseStatus::kHelp, "", "", "", usage, ""},
      {"help word, two dashes", {"--help"}, ParseStatus::kHelp, "", "", "", usage, ""},
      {"help after an option", {"-test", "a", "--h"}, ParseStatus::kHelp, "", "", "", usage, ""},
      {"unknown option", {"-test", "a", "-bogus", "x"}, ParseStatus::kError, "", "", "", "",
       "flag provided but not defined: -bogus\n" + usage},
      {"unknown option with equals", {"--verbose=1"}, ParseStatus::kError, "", "", "", "",
       "flag provided but not defined: -verbose\n" + usage},
      {"option names are case-sensitive", {"-Test", "a"}, ParseStatus::kError, "", "", "", "",
       "flag provided but not defined: -Test\n" + usage},
      {"missing value at the end", {"-testGroup", "g", "-test"}, ParseStatus::kError, "", "", "",
       "", "flag needs an argument: -test\n" + usage},
      {"three dashes", {"---test", "a"}, ParseStatus::kError, "", "", "", "",
       "bad flag syntax: ---test\n" + usage},
      {"equals without a name", {"-=a"}, ParseStatus::kError, "", "", "", "",
       "bad flag syntax: -=a\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"/opt/suite/bin/qmv2-testcase"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    CliArgs args;
    ParseOutcome outcome = args.parseArgs(argv, out, err);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.exit_code, c.status == ParseStatus::kError ? 2 : 0);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    if (c.status == ParseStatus::kError) {
      EXPECT_EQ(outcome.message + "\n" + usage, c.err);
    } else {
      EXPECT_EQ(outcome.message, "");
    }
    EXPECT_EQ(args.GetTestGroupName(), c.group);
    EXPECT_EQ(args.GetTestCaseName(), c.test);
    EXPECT_EQ(args.GetTestCaseArtifactsPath(), c.artifacts);
  }
}

TEST(ParseArgs, AccessorsThroughTheInterface) {
  CliArgs args;
  std::vector<std::string> argv = {"prog", "--testGroup=grp", "-test", "t1",
                                   "-test-artifacts-path=/art"};
  std::ostringstream out, err;
  ASSERT_EQ(args.parseArgs(argv, out, err).status, ParseStatus::kParsed);
  const CliArgsI& view = args;
  EXPECT_EQ(view.GetTestGroupName(), "grp");
  EXPECT_EQ(view.GetTestCaseName(), "t1");
  EXPECT_EQ(view.GetTestCaseArtifactsPath(), "/art");
}

}  // namespace
}  // namespace models::cliArgs
