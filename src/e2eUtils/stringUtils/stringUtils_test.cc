/*
 * Checks the string helpers from the outside, comparing whole results and error texts where the
 * wording is fixed and only substrings where part of it is left open. The pure text functions run
 * from tables of cases, while the version reader works on a temporary folder tree. The HTTP tests
 * talk to real servers on the loopback address, so redirects, statuses, time limits, proxies and
 * certificates go through the actual client code. Those tests first clear the proxy variables,
 * then register handlers, and only then send a request, because a leftover proxy setting or a late
 * handler would change the answer.
 */
#include "e2eUtils/stringUtils/stringUtils.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include "env/scoped_env.h"
#include "internal/numbertext/numbertext.h"
#include "tls/https_server.h"
#include "tls/test_ca.h"

namespace e2eUtils::stringUtils {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A row expects either an output or an error, and an empty want_err is what marks success.
// Standard error is captured around each call, since logging is part of the contract: only a
// mismatch between template and data may write anything.
TEST(FormatString, Templates) {
  struct Case {
    const char* name;
    std::string format;
    TemplateData args;
    std::string want;      // when want_err is empty
    std::string want_err;  // the error's text
  };
  // Serves both as the expected text and, further down, as the test for which failing rows must
  // also have logged.
  const std::string mismatch = "string template provided and the template data do not match";
  // Values are inserted once and not scanned again: with a = "{{.b}}" the template "{{.a}}" gives
  // "{{.b}}", although b has an entry too. Parse errors carry the line of the action: "a\nb\n{{"
  // has two line feeds before the braces, hence format:3.
  const std::vector<Case> cases = {
      {"one placeholder", "{{.tag}}", {{"tag", "x"}}, "x", ""},
      {"blanks inside the braces", "{{ .tag }}-{{.tag}}", {{"tag", "v"}}, "v-v", ""},
      {"text around and several names",
       "sudo {{.cli}} install --root {{.root_dir}} --port {{.port}} --on={{.flag}}",
       {{"cli", "/opt/q/bin/q"}, {"root_dir", "/opt/q"}, {"port", 8443}, {"flag", true}},
       "sudo /opt/q/bin/q install --root /opt/q --port 8443 --on=true", ""},
      {"digits after the first letter", "{{.ipv4}}:{{.port2}}", {{"ipv4", "10.0.0.1"}, {"port2", 22}},
       "10.0.0.1:22", ""},
      {"no placeholders", "plain text } {", {}, "plain text } {", ""},
      {"values are not templates", "{{.a}}", {{"a", "{{.b}}"}, {"b", "no"}}, "{{.b}}", ""},
      {"unused data is fine", "{{.a}}", {{"a", "1"}, {"b", "2"}}, "1", ""},
      {"missing entry", "run {{.tag}}", {{"other", "x"}}, "", mismatch},
      {"no data at all", "run {{.tag}}", {}, "", mismatch},
      {"value holding the no-value marker", "{{.tag}}", {{"tag", "a <no value> b"}}, "", mismatch},
      {"unclosed action", "run {{.tag", {{"tag", "x"}}, "",
       "template: format:1: unclosed action"},
      {"unclosed action on a later line", "a\nb\n{{", {}, "", "template: format:3: unclosed action"},
      {"unsupported action", "{{range .x}}", {}, "",
       "template: format:1: unsupported action \"{{range .x}}\"; only {{.name}} is allowed"},
      {"empty action", "{{}}", {}, "",
       "template: format:1: unsupported action \"{{}}\"; only {{.name}} is allowed"},
      {"name must not start with a digit", "{{.1a}}", {}, "",
       "template: format:1: unsupported action \"{{.1a}}\"; only {{.name}} is allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is ended before the first assertion, because a failing ASSERT leaves the test at
    // once and would otherwise leave standard error redirected.
    testing::internal::CaptureStderr();
    auto got = FormatString(c.format, c.args);
    const std::string logged = testing::internal::GetCapturedStderr();
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(logged, "");
      continue;
    }
    // ASSERT rather than EXPECT, since error() may only be asked of a result that holds no value.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want_err);
    if (c.want_err == mismatch) {
      // The mismatch is logged at error level with the template and the output.
      EXPECT_THAT(logged, HasSubstr("level=error msg=\"failed formatting string: "));
      EXPECT_THAT(logged, HasSubstr("<no value>"));
    } else {
      EXPECT_EQ(logged, "");  // a parse failure logs nothing
    }
  }
}

// The search goes line by line and ends at the first line that matches, even if its group is
// empty. In the first row "header" has no leading digits, "1234 java -jar loader" matches and
// gives 1234, and the line with 99 is not reached.
TEST(GetFirstRegexMatch, Outputs) {
  struct Case {
    const char* name;
    std::string output;
    std::string pattern;
    std::string want;
  };
  // Trimming happens twice: "  Deployment Id:   d-42   " loses its outer blanks before matching,
  // the group then holds "  d-42", and that is trimmed to "d-42". In the leftmost-first row the
  // alternative written first wins over the longer one, so "(a|aa)" on "aaa" gives "a".
  const std::vector<Case> cases = {
      {"second and third match: the second wins", "header\n1234 java -jar loader\n99 other",
       R"(^(\d+).+)", "1234"},
      {"empty group ends the search", "Deployment Id:\nDeployment Id: abc", "Deployment Id:(.*)",
       ""},
      {"group value is trimmed", "  Deployment Id:   d-42   \n", "Deployment Id: (.*)", "d-42"},
      {"lines are trimmed before matching", "\n\n   77 proc\n", R"(^(\d+).+)", "77"},
      {"no match", "nothing here", R"(^(\d+).+)", ""},
      {"empty output", "", "(x)", ""},
      {"match anywhere in the line", "the id is [abc] ok", R"(\[(\w+)\])", "abc"},
      {"group that took no part", "b", "(a)?b", ""},
      {"leftmost-first", "aaa", "(a|aa)", "a"},
      {"carriage returns are white space", "12 x\r\n", R"(^(\d+) (.*)$)", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetFirstRegexMatch(c.output, c.pattern), c.want);
  }
}

// Both kinds of bad pattern throw instead of returning "", so a mistake in a test's pattern cannot
// pass for a command output without a match.
TEST(GetFirstRegexMatch, WrongPatternsAreFaults) {
  EXPECT_THROW(GetFirstRegexMatch("x", "(unclosed"), std::invalid_argument);
  EXPECT_THROW(GetFirstRegexMatch("x", "no group"), std::invalid_argument);
}

// Owns a freshly made folder for the length of a test and deletes it with everything in it on
// destruction, also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string
    // and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "stringUtils_test_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports file system errors without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// With the executable at xrb/tests/bin/qmv2-testcase, its folder is bin and two folders above that
// is xrb, so the file looked for is xrb/version. The executable itself is never created, as only
// its path counts.
TEST(DeriveXrbVersion, ReadsTheFileTwoFoldersAboveTheExecutable) {
  TempDir dir;
  const fs::path bin = dir.path() / "xrb" / "tests" / "bin";
  fs::create_directories(bin);
  const std::string exe = (bin / "qmv2-testcase").string();
  // The injected function replaces the lookup of the running binary, which lets the test choose
  // where the version file is expected.
  StringUtility util([exe]() -> errors::Result<std::string> { return exe; });
  const std::string version_path = (dir.path() / "xrb" / "version").string();

  // The same object is asked three times while the path is first absent, then a folder, then a
  // file. The differing answers show that the file is read anew on each call.
  auto missing = util.DeriveXrbVersion();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "unable to read file: " + version_path);

  fs::create_directory(version_path);  // a folder is not readable as a file
  auto folder = util.DeriveXrbVersion();
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().Text(), "unable to read file: " + version_path);
  // The folder has to go first, or the stream below could not create a file of the same name.
  fs::remove(version_path);

  { std::ofstream(version_path) << "  4.2.0\n"; }
  // The braces around the stream above close it, so the text is on disk before this read. The
  // blanks and the line feed around 4.2.0 are trimmed off.
  auto got = util.DeriveXrbVersion();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "4.2.0");

  // A failing path lookup must reach the caller as its own error. It is checked with Is and not by
  // text, so the wording around it stays free.
  const errors::Error broken = errors::New("no executable");
  StringUtility failing([broken]() -> errors::Result<std::string> {
    return errors::Unexpected(broken);
  });
  auto err = failing.DeriveXrbVersion();
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(err.error().Is(broken));
}

// Only the binary's name is checked, as its folder depends on the build. Renaming the test target
// means changing this text.
TEST(ExecutablePath, IsThisTestBinary) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.has_value());
  EXPECT_THAT(*exe, HasSubstr("stringUtils_test"));
}

using testing_env::ScopedEnv;

// LocalServer: a loopback HTTP server on a free port, run on its own thread.
class LocalServer {
 public:
  // Binding comes first so that the port is known before the thread starts. Waiting until the
  // server runs means that a test can send requests right after construction, and that the
  // destructor's stop meets a running server.
  LocalServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop makes the listening call return; without it join would wait forever. The join is needed
  // because destroying a std::thread that is still joinable ends the program.
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  // The server is already listening when a test gets it, so handlers are to be registered before
  // the first request is sent.
  httplib::Server& server() { return server_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// NoProxies clears the proxy settings so that loopback requests go straight to the server.
struct NoProxies {
  // Lower and upper case names are separate variables, so both spellings of each are cleared.
  ScopedEnv a{"http_proxy", std::nullopt}, b{"HTTP_PROXY", std::nullopt},
      c{"https_proxy", std::nullopt}, d{"HTTPS_PROXY", std::nullopt},
      e{"all_proxy", std::nullopt}, f{"ALL_PROXY", std::nullopt};
};

TEST(GetContentFromURL, Answers) {
  NoProxies no_proxies;
  LocalServer srv;
  srv.server().Get("/root.pem", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("-----BEGIN CERTIFICATE-----\n...\n", "application/x-pem-file");
  });
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  srv.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("try later", "text/plain");
  });
  srv.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/root.pem");
  });
  // Each hop redirects to the next lower number, and /hop/0 redirects to /root.pem. /hop/9
  // therefore takes nine redirects down to /hop/0 and one more to the document, ten in all, while
  // /hop/10 takes eleven and crosses the limit.
  srv.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const auto n = ::internal::numbertext::ParseInt(req.matches[1].str()).value_or(0);
    res.set_redirect(n == 0 ? "/root.pem" : "/hop/" + std::to_string(n - 1));
  });
  // 204 lies within 200-299, so an empty body counts as success and not as a missing document.
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
  });

  // A row has one of three outcomes: a body, a status error when want_status is not 0, or another
  // failure when want_err is set.
  struct Case {
    const char* name;
    std::string path;
    std::string want;        // body, when want_status is 0 and want_err is empty
    long want_status = 0;    // an UnexpectedStatusError
    std::string want_err;    // a substring of the error's text
  };
  const std::vector<Case> cases = {
      {"200 gives the body", "/root.pem", "-----BEGIN CERTIFICATE-----\n...\n", 0, ""},
      {"redirect followed", "/moved", "-----BEGIN CERTIFICATE-----\n...\n", 0, ""},
      {"ten redirects are followed", "/hop/9", "-----BEGIN CERTIFICATE-----\n...\n", 0, ""},
      {"204 with no body", "/empty", "", 0, ""},
      {"404 is an error", "/missing", "", 404, ""},
      {"503 is an error", "/broken", "", 503, ""},
      {"more than ten redirects", "/hop/10", "", 0, "redirect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = srv.Url(c.path);
    auto got = GetContentFromURL(url);
    if (c.want_status == 0 && c.want_err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    if (c.want_status != 0) {
      // The typed lookup gives null for another kind of error, so the pointer is asserted before
      // it is used.
      const auto* status = got.error().As<UnexpectedStatusError>();
      ASSERT_NE(status, nullptr) << got.error().Text();
      EXPECT_EQ(status->status(), c.want_status);
      EXPECT_EQ(got.error().Text(),
                "Get \"" + url + "\": unexpected status code " + std::to_string(c.want_status));
    } else {
      // Failures without a final status share the "Get" prefix with the URL; beyond that, only a
      // key word of the message is pinned.
      EXPECT_THAT(got.error().Text(), HasSubstr("Get \"" + url + "\": "));
      EXPECT_THAT(got.error().Text(), HasSubstr(c.want_err));
    }
  }
}

// The same 404 that is an error for GetContentFromURL comes back here as an ordinary answer with
// its status and body.
TEST(FetchURL, GivesAnyStatusWithItsBodyAndStopsAtTheTimeLimit) {
  NoProxies no_proxies;
  LocalServer srv;
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  srv.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // The handler sleeps far longer than the 200 ms limit given below, so the limit ends the
    // request even on a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  auto missing = FetchURL(srv.Url("/missing"), std::chrono::seconds(5));
  ASSERT_TRUE(missing.has_value()) << missing.error().Text();
  EXPECT_EQ(missing->Status, 404);
  EXPECT_EQ(missing->Body, "not here");

  auto slow = FetchURL(srv.Url("/slow"), std::chrono::milliseconds(200));
  ASSERT_FALSE(slow.has_value());
  EXPECT_THAT(slow.error().Text(), HasSubstr("Get \"" + srv.Url("/slow") + "\": "));
  // Leaving out the first letter accepts both "Timed out" and "timed out".
  EXPECT_THAT(slow.error().Text(), HasSubstr("imed out"));
}

TEST(GetContentFromURL, TransportFailureAndUnsupportedScheme) {
  NoProxies no_proxies;
  // A port that nothing listens on: bind one, then close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The braces zero the port, which asks the kernel to pick a free one; getsockname then tells
  // which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // getsockname reads this as the size of the buffer and writes the used size back, so it must be
  // set before the call.
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto refused = GetContentFromURL(url);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Text(), HasSubstr("Get \"" + url + "\": "));
  // No answer arrived, so the error must not be of the status type; callers can tell the two
  // failures apart by it.
  EXPECT_EQ(refused.error().As<UnexpectedStatusError>(), nullptr);

  // Local files are not fetched: the file scheme has to fail, with the same prefix as other
  // failures.
  auto file = GetContentFromURL("file:///etc/hostname");
  ASSERT_FALSE(file.has_value());
  EXPECT_THAT(file.error().Text(), HasSubstr("Get \"file:///etc/hostname\": "));
}

// The host name ends in .invalid, which is reserved and does not resolve, so the body can only
// have come through the proxy.
TEST(GetContentFromURL, GoesThroughTheProxyOfTheEnvironment) {
  LocalServer proxy;
  std::string seen_target;
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    // A client sends a proxy the absolute URL in the request line instead of just the path, which
    // is why the whole URL is expected here.
    seen_target = req.target;
    res.set_content("via proxy", "text/plain");
  });
  // This has to come before the next line: it clears http_proxy too and would otherwise wipe the
  // address just set.
  NoProxies clean;
  ScopedEnv via("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  // An exemption list in either spelling could make the client bypass the proxy for this host.
  ScopedEnv no("NO_PROXY", std::nullopt);
  ScopedEnv no2("no_proxy", std::nullopt);
  auto got = GetContentFromURL("http://certs.example.invalid/root.pem");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "via proxy");
  EXPECT_EQ(seen_target, "http://certs.example.invalid/root.pem");
}

// The custom CA bundle of the environment is trusted besides the system's roots; a bundle
// that cannot be read is an error before anything is sent.
TEST(GetContentFromURL, TrustsTheCustomCABundleOfTheEnvironment) {
  testing::tls::TestCa ca;
  testing::tls::HttpsServer server(ca, [](const httplib::Request&, httplib::Response& res) {
    res.set_content("-----BEGIN CERTIFICATE-----", "text/plain");
  });
  testing::tls::TempDir dir;
  const std::string bundle = dir.Write("ca.pem", ca.cert_pem());
  NoProxies clean;
  const std::string url = server.url() + "/root.pem";
  {
    // Without the bundle the test CA is unknown to the client, so the fetch must fail. The
    // variable is set differently in each block, and the results follow it within one process, so
    // it is looked at for each fetch.
    ScopedEnv none("QEV_CA_BUNDLE", std::nullopt);
    EXPECT_FALSE(GetContentFromURL(url).has_value());
  }
  {
    ScopedEnv trusted("QEV_CA_BUNDLE", bundle);
    auto got = GetContentFromURL(url);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, "-----BEGIN CERTIFICATE-----");
  }
  {
    // The message must name the bundle file, which tells this failure from the certificate failure
    // of the first block.
    ScopedEnv missing("QEV_CA_BUNDLE", dir.path() + "/missing.pem");
    auto got = GetContentFromURL(url);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().Text().find("failed to open custom CA bundle PEM file"),
              std::string::npos)
        << got.error().Text();
  }
}

// Close is called before reading on purpose: the whole text must still be there afterwards.
TEST(StringToReadCloser, ReadsTheTextAndCloseDoesNothing) {
  auto r = StringToReadCloser("-----BEGIN KEY-----");
  r->Close();
  auto all = qev::http::ReadAll(*r);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, "-----BEGIN KEY-----");
}

}  // namespace
}  // namespace e2eUtils::stringUtils
