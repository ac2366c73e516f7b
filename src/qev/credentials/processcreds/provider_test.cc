/*
 * Exercises the provider with real shell commands, from the printed JSON through to the
 * credentials, and the JSON parser directly. Most tests build a command with Printing, call
 * Retrieve once and compare the value or the error's code and message. The tests on limits and
 * time also have the script write a process id to a file, which ReadPid fetches and Gone watches,
 * to show that nothing is left running. Expiry is tested by replacing the provider's CurrentTime,
 * not by waiting.
 */
#include "qev/credentials/processcreds/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "internal/blanks/blanks.h"
#include "internal/numbertext/numbertext.h"
#include "qev/qeverr/qeverr.h"
#include "tls/test_ca.h"
#include "fakes/sdk_errors.h"

namespace {

using namespace std::chrono_literals;
using qev::credentials::processcreds::ParseCredentialProcessResponse;
using qev::credentials::processcreds::ProcessProvider;
using ::testing::HasSubstr;

using testing_fakes::Code;
using testing_fakes::Message;

// Printing: a command that prints `json` exactly.
std::string Printing(std::string_view json) {
  // Single quotes stop the shell from expanding anything inside. A quote in the text closes the
  // string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : json) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  // The text is an argument of printf, not its format, so percent signs and backslashes in it are
  // printed as they are.
  return "printf '%s' " + quoted + "'";
}

constexpr const char* kCreds =
    R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"SECRET","SessionToken":"TOKEN"})";

// Gone: whether the process has ended (or is a zombie nobody reaps), waiting up to 5 s.
bool Gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    // Signal 0 delivers nothing and just tests whether the id exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter stands two characters after the parenthesis that closes the process name.
    // The search runs from the end because the name may itself contain a parenthesis.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t ReadPid(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    namespace nt = ::internal::numbertext;
    // A file that is absent, empty or not yet written fails to parse and is tried again, for about
    // 5 s in all; then the result is 0.
    auto pid = nt::ParseInt(::internal::blanks::Trim(text),
                            {.sign = nt::Sign::kNone, .min = 1, .max = INT32_MAX});
    if (pid) return static_cast<pid_t>(*pid);
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST(ProcessProvider, CredentialsWithoutExpirationNeverExpire) {
  ::setenv("QEV_TEST_PROCESS_TOKEN", "from-env", 1);
  // The token comes from the environment, which is copied during Retrieve, so the variable must
  // stay set until that call returns. The noise shows that standard error is kept out of the JSON.
  ProcessProvider p(
      R"(echo "noise on standard error" >&2; )"
      R"(printf '{"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"SECRET","SessionToken":"%s"}' )"
      R"("$QEV_TEST_PROCESS_TOKEN")");
  EXPECT_TRUE(p.IsExpired()) << "a new provider is expired";
  auto got = p.Retrieve();
  ::unsetenv("QEV_TEST_PROCESS_TOKEN");
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value, (qev::credentials::Value{"AKID", "SECRET", "from-env", "ProcessProvider"}));
  EXPECT_FALSE(p.IsExpired());
  // IsExpired answers from the static flag before it asks the expiry, so even a clock 50 years
  // ahead changes nothing.
  p.CurrentTime = [] { return std::chrono::system_clock::now() + 24h * 365 * 50; };
  EXPECT_FALSE(p.IsExpired());
}

TEST(ProcessProvider, ExpirationAndWindow) {
  using std::chrono::system_clock;
  const auto noon = system_clock::from_time_t(1893499200);  // 2030-01-01T12:00:00Z
  auto p = std::make_shared<ProcessProvider>(Printing(
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2030-01-01T12:00:00Z"})"));
  p->ExpiryWindow = 5min;
  ASSERT_FALSE(p->Retrieve().err);
  // Noon less the 5 minute window is 11:55:00. The clock is then put at 11:54:59, still valid, and
  // at 11:55:01, expired.
  EXPECT_EQ(p->ExpiresAt(), noon - 5min);
  p->CurrentTime = [&] { return noon - 5min - 1s; };
  EXPECT_FALSE(p->IsExpired());
  p->CurrentTime = [&] { return noon - 5min + 1s; };
  EXPECT_TRUE(p->IsExpired());
}

TEST(ProcessProvider, PastExpirationRunsTheCommandAgain) {
  testing::tls::TempDir dir;
  const std::string count = dir.path() + "/count";
  // The command appends a line to the file at each run, so the file counts runs. An answer served
  // from the cache would leave one line instead of two.
  auto creds = qev::credentials::processcreds::NewCredentials(
      "echo run >> '" + count + "'; " +
      Printing(
          R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2001-01-01T00:00:00Z"})"));
  ASSERT_FALSE(creds->Get().err);
  ASSERT_FALSE(creds->Get().err);
  std::ifstream in(count);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "run\nrun\n");
}

TEST(ProcessProvider, OutputChecks) {
  struct Case {
    const char* name;
    std::string command;
    std::string code, message;
  };
  // An empty code marks a case that must succeed. In "escaped quote" the backslash before the
  // quote is dropped from the output before parsing, so the parser sees "A"B" and refuses it. In
  // the last case the exit status outweighs credentials that were printed whole.
  const Case cases[] = {
      {"lower-case names", Printing(R"({"version":1,"accesskeyid":"A","SECRETACCESSKEY":"S"})"), "",
       ""},
      {"version 2", Printing(R"({"Version":2,"AccessKeyId":"A","SecretAccessKey":"S"})"),
       "ProcessProviderVersionError", "wrong version in process output (not 1)"},
      {"no version", Printing(R"({"AccessKeyId":"A","SecretAccessKey":"S"})"),
       "ProcessProviderVersionError", "wrong version in process output (not 1)"},
      {"version as text", Printing(R"({"Version":"1","AccessKeyId":"A","SecretAccessKey":"S"})"),
       "ProcessProviderParseError", "parse failed of credential_process output"},
      {"no key id", Printing(R"({"Version":1,"SecretAccessKey":"S"})"),
       "ProcessProviderRequiredError", "missing AccessKeyId in process output"},
      {"no secret", Printing(R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":null})"),
       "ProcessProviderRequiredError", "missing SecretAccessKey in process output"},
      {"escaped quote", Printing(R"({"Version":1,"AccessKeyId":"A\"B","SecretAccessKey":"S"})"),
       "ProcessProviderParseError", "parse failed of credential_process output"},
      {"not json", "echo 'AccessKeyId=A SecretAccessKey=S'", "ProcessProviderParseError",
       "parse failed of credential_process output"},
      {"nothing printed", "true", "ProcessProviderParseError",
       "parse failed of credential_process output"},
      {"non-zero exit after valid output", Printing(kCreds) + "; exit 3",
       "ProcessProviderExecutionError", "error in credential_process"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ProcessProvider p(k.command);
    auto got = p.Retrieve();
    if (k.code.empty()) {
      EXPECT_FALSE(got.err) << got.err.Text();
      continue;
    }
    ASSERT_TRUE(got.err);
    EXPECT_EQ(Code(got.err), k.code);
    EXPECT_EQ(Message(got.err), k.message);
    EXPECT_EQ(got.value, qev::credentials::Value{.ProviderName = "ProcessProvider"});
    // Each failure returns before the static flag or the expiry is set, so the provider is still
    // as new.
    EXPECT_TRUE(p.IsExpired()) << "a failure leaves the provider expired";
    EXPECT_THAT(got.err.Text(), ::testing::Not(HasSubstr("AccessKeyId=A")))
        << "no output in errors";
  }
}

TEST(ProcessProvider, ExitStatusIsTheCause) {
  ProcessProvider p(Printing(kCreds) + "; exit 3");
  auto got = p.Retrieve();
  ASSERT_TRUE(got.err);
  // The retrieval holds the pipe's write end until it has seen the child's outcome. The reader
  // therefore cannot report the end of these few bytes first, and the exit status is not lost.
  auto* batch = dynamic_cast<const qev::qeverr::BatchedErrors*>(got.err.get());
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(batch->OrigErrs().size(), 1u);
  EXPECT_EQ(batch->OrigErrs()[0].Text(), "exit status 3");
}

TEST(ProcessProvider, BlankCommandFailsEveryTime) {
  ProcessProvider p(" \t ");
  // The second round finds the command already copied and must refuse it just the same.
  for (int i = 0; i < 2; ++i) {
    auto got = p.Retrieve();
    ASSERT_TRUE(got.err);
    EXPECT_EQ(Code(got.err), "ProcessProviderExecutionError");
    EXPECT_EQ(Message(got.err), "failed to prepare command: command must not be empty");
  }
}

TEST(ProcessProvider, OutputLimitEndsTheOutput) {
  // The limit counts as the end of the output: what was read by then is decoded.
  const std::string blanks(9000, ' ');
  const std::string long_token(9000, 't');
  struct Case {
    const char* name;
    std::string command;
    int64_t limit;
    bool parses;
  };
  // kCreds is 84 bytes, so the first case fills its buffer exactly. In the second, the cut at 8192
  // falls among the 9000 blanks, which JSON allows after a value. In the third it falls inside the
  // 9000-letter token, leaving a text without its end.
  const Case cases[] = {
      {"exactly the limit", Printing(kCreds), static_cast<int64_t>(std::string(kCreds).size()),
       true},
      {"a whole object within the limit, blanks past it", Printing(kCreds + blanks),
       qev::credentials::processcreds::DefaultBufSize, true},
      {"an object that does not end within the limit",
       Printing(R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S","SessionToken":")" +
                long_token + R"("})"),
       qev::credentials::processcreds::DefaultBufSize, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessProvider p(c.command);
    p.MaxBufSize = c.limit;
    auto got = p.Retrieve();
    if (c.parses) {
      ASSERT_FALSE(got.err) << got.err.Text();
      EXPECT_EQ(got.value.AccessKeyID, "AKID");
      EXPECT_EQ(got.value.SecretAccessKey, "SECRET");
    } else {
      ASSERT_TRUE(got.err);
      EXPECT_EQ(Code(got.err), "ProcessProviderParseError");
      EXPECT_EQ(Message(got.err), "parse failed of credential_process output");
    }
  }
}

TEST(ProcessProvider, OutputLimitEndsTheCommandStillRunning) {
  struct Case {
    const char* name;
    std::string script;  // writes the pid to watch into $1
    bool parses;
  };
  // The first script prints 84 + 2000 bytes, well over the limit of 1024, and then sleeps. Neither
  // script ends by itself before the default timeout of one minute, so it is the limit that must
  // end them.
  const Case cases[] = {
      {"whole credentials, then blanks, then more time",
       "echo $$ > \"$1\"; " + Printing(kCreds + std::string(2000, ' ')) + "; sleep 30", true},
      {"endless output", "echo $$ > \"$1\"; while :; do echo '{{{{{{{{{{{{{{'; done", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::tls::TempDir dir;
    const std::string pidfile = dir.path() + "/pid";
    ProcessProvider p("set -- '" + pidfile + "'; " + c.script);
    p.MaxBufSize = 1024;
    auto got = p.Retrieve();
    if (c.parses) {
      ASSERT_FALSE(got.err) << got.err.Text();
      EXPECT_EQ(got.value.AccessKeyID, "AKID");
    } else {
      ASSERT_TRUE(got.err);
      EXPECT_EQ(Code(got.err), "ProcessProviderParseError");
    }
    pid_t pid = ReadPid(pidfile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Gone(pid));
  }
}

TEST(ProcessProvider, TimeOutEndsTheProcessGroup) {
  struct Case {
    const char* name;
    std::string script;  // writes the pid to watch into $1
  };
  // In the second case the shell exits with success, but the sleep it started still holds the
  // output open, so the reader sees no end. The pid watched is that of the sleep, which is reached
  // through the process group.
  const Case cases[] = {
      {"still running", "echo $$ > \"$1\"; sleep 30"},
      {"output held open by a process it started",
       "sleep 30 & echo $! > \"$1\"; " + Printing(kCreds)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::tls::TempDir dir;
    const std::string pidfile = dir.path() + "/pid";
    ProcessProvider p("set -- '" + pidfile + "'; " + k.script);
    p.Timeout = 300ms;
    auto got = p.Retrieve();
    ASSERT_TRUE(got.err);
    EXPECT_EQ(Code(got.err), "ProcessProviderExecutionError");
    EXPECT_EQ(Message(got.err), "credential process timed out");
    pid_t pid = ReadPid(pidfile);
    ASSERT_GT(pid, 0);
    // Retrieve can return before the killed process has disappeared, hence the polling; a zombie
    // counts as gone.
    EXPECT_TRUE(Gone(pid));
  }
}

TEST(ParseCredentialProcessResponse, Rules) {
  struct Case {
    const char* json;
    bool ok;
  };
  // 1.0 and 1e0 equal 1 but are refused, because simdjson types them as doubles. A bare null
  // passes here, though Retrieve would reject its version 0.
  const Case cases[] = {
      {R"({"Version":1,"AccessKeyId":"A","Other":[1,2]})", true},
      {R"(null)", true},
      {R"({"Version":1} {"Version":2})", false},
      {R"({"Version":1} x)", false},
      {R"({"Version":1.0})", false},
      {R"({"Version":1e0})", false},
      {R"({"Version":true})", false},
      {R"({"AccessKeyId":7})", false},
      {R"({"Expiration":"tomorrow"})", false},
      {R"({"Expiration":12345})", false},
      {R"([])", false},
      {R"("text")", false},
      {R"()", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ParseCredentialProcessResponse(c.json).has_value(), c.ok);
  }
  // Both spellings fill the same field, and the one later in the document is kept.
  auto r = ParseCredentialProcessResponse(
      R"({"accessKeyId":"first","AccessKeyId":"exact","Expiration":null,"sessiontoken":"t"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->AccessKeyID, "exact");
  EXPECT_EQ(r->SessionToken, "t");
  EXPECT_FALSE(r->Expiration.has_value());
}

}  // namespace
