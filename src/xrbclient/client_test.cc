#include "xrbclient/client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "harness_standin/standin.h"
#include "models/envConfig/envConfig.h"

namespace xrbclient {
namespace {

using namespace std::chrono_literals;
using harness_standin::DeviceAnswer;
using harness_standin::ScriptEntry;

constexpr const char* kSecret = "sekrit-value";
constexpr const char* kUniqueId = "run-7";

ScriptEntry Entry(std::string op, std::string command, DeviceAnswer answer) {
  ScriptEntry e;
  e.operation = std::move(op);
  e.command = std::move(command);
  e.answer = std::move(answer);
  return e;
}

// StandinTest: a client talking to the harness stand-in.
class StandinTest : public ::testing::Test {
 protected:
  void StartWith(harness_standin::Options opts, std::string secret = kSecret,
                 std::string unique_id = kUniqueId) {
    standin_ = std::make_unique<harness_standin::Standin>(std::move(opts));
    auto port = standin_->Start();
    ASSERT_TRUE(port.has_value()) << port.error().Text();
    auto c = NewClient(std::to_string(*port), std::move(secret), std::move(unique_id));
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    client_ = *c;
  }

  void SetUp() override {
    harness_standin::Options opts;
    opts.secret = kSecret;
    opts.unique_id = kUniqueId;
    opts.context["userData"] = R"({"busyBoxExePath":"/opt/bb","n":1})";
    DeviceAnswer ok;
    ok.stdout_bytes = "x86_64\n";
    DeviceAnswer failed;
    failed.exit_code = 2;
    failed.stderr_bytes = "no such file";
    failed.error_message = "command failed";
    DeviceAnswer timed_out;
    timed_out.exit_code = 1;
    timed_out.timed_out = true;
    DeviceAnswer read;
    read.bytes = std::string("\x00\x01", 2);
    read.eof = true;
    DeviceAnswer host;
    host.std_out_file = "/tmp/o";
    script_ = std::make_shared<harness_standin::ScriptedAnswerer>(std::vector<ScriptEntry>{
        Entry("executeOnDevice", "uname -m", ok),
        Entry("executeOnDevice", "cat /missing", failed),
        Entry("executeOnDevice", "sleep 100", timed_out),
        Entry("executeOnDevice", "a && b < c", ok),
        Entry("copyToDevice", "/dev/target", {}),
        Entry("readFromDevice", "cat f", read),
        Entry("executeOnHost", "ls -l /", host),
    });
    opts.answerer = script_;
    opts.cancel_after = 2;
    StartWith(std::move(opts));
  }

  std::string LastBody() {
    auto reqs = standin_->Requests();
    return reqs.empty() ? std::string() : reqs.back().body;
  }

  std::shared_ptr<harness_standin::ScriptedAnswerer> script_;
  std::unique_ptr<harness_standin::Standin> standin_;
  std::shared_ptr<Client> client_;
};

TEST_F(StandinTest, SendResultBodyBytesAreExact) {
  models::SendResultRequest passed;
  passed.TestResult.Passed = true;
  ASSERT_TRUE(client_->SendResult(passed).has_value());
  EXPECT_EQ(LastBody(),
            R"({"secret":"sekrit-value","testResult":{"duration":null,"error":null,)"
            R"("failure":null,"passed":true,"skipped":null,"testCaseName":"",)"
            R"("testCategoryName":""},"uniqueId":"run-7"})");

  models::SendResultRequest failed;
  failed.TestResult.Error = models::ErrorMessage{"Example Error Type", "got <nil> & more"};
  ASSERT_TRUE(client_->SendResult(failed).has_value());
  EXPECT_EQ(LastBody(),
            R"({"secret":"sekrit-value","testResult":{"duration":null,"error":{"message":)"
            R"("got \u003cnil\u003e \u0026 more","type":"Example Error Type"},"failure":null,)"
            R"("passed":false,"skipped":null,"testCaseName":"","testCategoryName":""},)"
            R"("uniqueId":"run-7"})");
  EXPECT_EQ(standin_->Results().size(), 2u);
}

TEST_F(StandinTest, PollSendsOnlySecretAndUniqueIdAndSeesCancellation) {
  std::vector<bool> seen;
  for (int i = 0; i < 3; ++i) {
    auto r = client_->PollForNotifications();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    seen.push_back(r->CancellationRequested);
  }
  EXPECT_EQ(seen, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(LastBody(), R"({"secret":"sekrit-value","uniqueId":"run-7"})");
}

TEST_F(StandinTest, UnsetSecretAndUniqueIdAreSentAsEmptyTexts) {
  harness_standin::Options opts;
  StartWith(std::move(opts), "", "");
  ASSERT_TRUE(client_->PollForNotifications().has_value());
  EXPECT_EQ(LastBody(), R"({"secret":"","uniqueId":""})");
}

TEST_F(StandinTest, WrongSecretIsRejectedWithoutShowingIt) {
  harness_standin::Options opts;
  opts.secret = "right";
  StartWith(std::move(opts), "wrong-secret", "");
  auto r = client_->PollForNotifications();
  ASSERT_FALSE(r.has_value());
  auto* e = r.error().As<Non2xxResponseError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->StatusCode(), 403);
  EXPECT_EQ(r.error().Text().find("wrong-secret"), std::string::npos);
}

TEST_F(StandinTest, ContextValuesAndUnresolvedPaths) {
  models::GetContextValueRequest req;
  req.JsonPath = "userData";
  auto found = client_->GetContextValue(req);
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_EQ(found->Value, R"({"busyBoxExePath":"/opt/bb","n":1})");
  EXPECT_EQ(LastBody(),
            R"({"extraDefs":null,"jsonPath":"userData","secret":"sekrit-value","uniqueId":"run-7"})");

  req.JsonPath = "nothing.here";
  auto missing = client_->GetContextValue(req);
  ASSERT_FALSE(missing.has_value());
  auto* e = missing.error().As<GetContextValueUnresolvedJsonPathsError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Response().UnresolvedJsonPaths, std::vector<std::string>{"nothing.here"});
  EXPECT_EQ(e->Response().EncounteredJsonPaths, std::vector<std::string>{"nothing.here"});
}

TEST_F(StandinTest, ContextStringUsesTheCallersDefinitionFirst) {
  models::GetContextStringRequest req;
  req.InputString = "hello <you>";
  auto plain = client_->GetContextString(req);
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->Value, "hello <you>");
  EXPECT_EQ(LastBody(),
            R"({"extraDefs":{"_XRB_GetContextStringPath":"hello \u003cyou\u003e"},)"
            R"("jsonPath":"_XRB_GetContextStringPath","secret":"sekrit-value","uniqueId":"run-7"})");

  req.ExtraDefs = std::map<std::string, models::JsonValue>{
      {"_XRB_GetContextStringPath", "mine"}, {"other", models::JsonValue::Array{1}}};
  auto overridden = client_->GetContextString(req);
  ASSERT_TRUE(overridden.has_value()) << overridden.error().Text();
  EXPECT_EQ(overridden->Value, "mine");
  EXPECT_TRUE(overridden->UnresolvedJsonPaths.empty());

  req.ExtraDefs = std::map<std::string, models::JsonValue>{{"_XRB_GetContextStringPath", 5}};
  auto not_text = client_->GetContextString(req);
  ASSERT_FALSE(not_text.has_value());
  EXPECT_NE(not_text.error().As<DecodeError>(), nullptr);
}

TEST_F(StandinTest, DeviceCommandsAndTheirOutcomes) {
  models::ExecuteOnDeviceRequest req;
  req.DeviceName = "dut";
  req.Command.CommandLine = "uname -m";
  auto ok = client_->ExecuteOnDevice(req);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->StdOut, "x86_64\n");

  req.Command.CommandLine = "cat /missing";
  auto failed = client_->ExecuteOnDevice(req);
  ASSERT_FALSE(failed.has_value());
  auto* f = failed.error().As<ExecuteOnDeviceCommandFailedError>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Response().ExitCode, 2);
  EXPECT_EQ(f->Response().StdErr, "no such file");
  EXPECT_EQ(failed.error().Text(), "command failed");

  req.Command.CommandLine = "sleep 100";
  auto timed_out = client_->ExecuteOnDevice(req);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_NE(timed_out.error().As<ExecuteOnDeviceCommandTimedOutError>(), nullptr);
  EXPECT_EQ(timed_out.error().As<ExecuteOnDeviceCommandFailedError>(), nullptr);
  EXPECT_EQ(timed_out.error().Text(), "");

  req.Command.CommandLine = "a && b < c";
  req.Command.Timeout = 30s;
  ASSERT_TRUE(client_->ExecuteOnDevice(req).has_value());
  EXPECT_EQ(LastBody(),
            R"({"command":{"commandLine":"a \u0026\u0026 b \u003c c","envVars":null,)"
            R"("timeout":30000000000},"deviceName":"dut","secret":"sekrit-value","stdin":null,)"
            R"("uniqueId":"run-7"})");

  req.Command.CommandLine = "rm -rf /";
  auto unexpected = client_->ExecuteOnDevice(req);
  ASSERT_FALSE(unexpected.has_value());
  EXPECT_EQ(unexpected.error().Text(), "unexpected executeOnDevice command: rm -rf /");
  EXPECT_TRUE(standin_->Requests().back().unexpected);

  ASSERT_TRUE(client_->CopyToDevice({"dut", "/host/src", "/dev/target", false}).has_value());

  auto read = client_->ReadFromDevice({"dut", "cat f"});
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(read->Bytes, std::string("\x00\x01", 2));
  EXPECT_TRUE(read->Eof);

  models::ExecuteOnHostRequest host;
  host.Command.Cmd = "ls";
  host.Command.Args = std::vector<std::string>{"-l", "/"};
  auto host_ok = client_->ExecuteOnHost(host);
  ASSERT_TRUE(host_ok.has_value()) << host_ok.error().Text();
  EXPECT_EQ(host_ok->StdOutFile, "/tmp/o");
  EXPECT_TRUE(script_->Unused().empty());
}

TEST_F(StandinTest, OneClientServesSeveralThreads) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!client_->PollForNotifications().has_value()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(standin_->Polls(), 100);
}

// CannedServer: answers every POST with a fixed status and body.
class CannedServer {
 public:
  CannedServer() {
    server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard l(mu_);
      res.status = status_;
      res.set_content(body_, "application/json");
      res.set_header("Connection", "close");  // stopping then never waits on an idle connection
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~CannedServer() {
    server_.stop();
    thread_.join();
  }
  void Answer(int status, std::string body) {
    std::lock_guard l(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  int port_ = 0;
};

class ErrorMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = NewClient(std::to_string(server_.port()), kSecret, kUniqueId);
    ASSERT_TRUE(c.has_value());
    client_ = *c;
  }
  CannedServer server_;
  std::shared_ptr<Client> client_;
};

TEST_F(ErrorMappingTest, Non2xxAnswers) {
  struct Case {
    int status;
    std::string body, want;
  };
  const Case cases[] = {
      {404, R"({"errorMessage":"ignored"})",
       "the sendResult/v1 request endpoint does not exist - please check that the XRB and SDK "
       "versions in use are compatible"},
      {404, "", "the sendResult/v1 request endpoint does not exist - please check that the XRB "
                "and SDK versions in use are compatible"},
      {500, R"({"errorMessage":"disk full"})", "disk full"},
      {500, "{}", "error code 500 (no more details available)"},
      {500, R"({"errorMessage":""})", "error code 500 (no more details available)"},
      {400, R"({"errorMessage":null})", "error code 400 (no more details available)"},
      {502, "bad gateway", "bad gateway"},
      {503, "", "error code 503 (no more details available)"},
      {500, R"({"errorMessage":7})", R"({"errorMessage":7})"},
      {301, R"({"errorMessage":"moved"})", "moved"},
      {300, R"({"errorMessage":"choose"})", "choose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " / " + std::to_string(c.status));
    server_.Answer(c.status, c.body);
    auto r = client_->SendResult({});
    ASSERT_FALSE(r.has_value());
    auto* e = r.error().As<Non2xxResponseError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->StatusCode(), c.status);
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST_F(ErrorMappingTest, SuccessAnswersWithoutUsableData) {
  struct Case {
    std::string name;
    std::function<errors::Error()> call;
    bool want_missing_data;
  };
  auto err_of = [](auto r) { return r.has_value() ? errors::Error() : r.error(); };
  const Case cases[] = {
      {"executeOnDevice", [&] { return err_of(client_->ExecuteOnDevice({})); }, true},
      {"executeOnHost", [&] { return err_of(client_->ExecuteOnHost({})); }, true},
      {"getContextValue", [&] { return err_of(client_->GetContextValue({})); }, true},
      {"getContextString", [&] { return err_of(client_->GetContextString({})); }, true},
      {"readFromDevice", [&] { return err_of(client_->ReadFromDevice({})); }, true},
      {"copyToDevice", [&] { return err_of(client_->CopyToDevice({})); }, false},
      {"sendResult", [&] { return err_of(client_->SendResult({})); }, false},
  };
  for (std::string body : {R"({"errorMessage":""})", R"({"data":null})"}) {
    server_.Answer(200, body);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " " + body);
      errors::Error err = c.call();
      if (c.want_missing_data) {
        ASSERT_NE(err.As<MissingDataError>(), nullptr) << err.Text();
        EXPECT_NE(err.Text().find("without data"), std::string::npos);
      } else {
        EXPECT_FALSE(err) << err.Text();
      }
    }
    auto poll = client_->PollForNotifications();
    ASSERT_TRUE(poll.has_value());
    EXPECT_FALSE(poll->CancellationRequested);
  }
}

TEST_F(ErrorMappingTest, SuccessAnswerThatIsNotJsonIsADecodeError) {
  for (std::string body : {"", "<html>", R"({"data":{"cancellationRequested":"yes"}})"}) {
    SCOPED_TRACE(body);
    server_.Answer(200, body);
    auto r = client_->PollForNotifications();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().As<DecodeError>(), nullptr) << r.error().Text();
  }
}

TEST_F(ErrorMappingTest, SuccessAnswerKeysInAnyLetterCase) {
  server_.Answer(200, R"({"ErrorMessage":"","DATA":{"STDOUT":"b2s=","ExitCode":0,"TIMEDOUT":false}})");
  auto r = client_->ExecuteOnDevice({});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->StdOut, "ok");

  server_.Answer(200, R"({"errorMessage":"late","data":{"timedOut":true,"exitCode":1}})");
  auto timed_out = client_->ExecuteOnHost({});
  ASSERT_FALSE(timed_out.has_value());
  auto* e = timed_out.error().As<ExecuteOnHostCommandTimedOutError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Response().ExitCode, 1);
  EXPECT_EQ(timed_out.error().Text(), "late");

  server_.Answer(200, R"({"data":{"exitCode":3}})");
  auto failed = client_->ExecuteOnHost({});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().As<ExecuteOnHostCommandFailedError>(), nullptr);
}

// A command killed by a signal reports a negative exit code: that is a failure too.
TEST_F(ErrorMappingTest, ANegativeExitCodeIsAFailedCommand) {
  server_.Answer(200, R"({"ErrorMessage":"killed","DATA":{"STDERR":"","ExitCode":-9,"TIMEDOUT":false}})");
  auto r = client_->ExecuteOnDevice({});
  ASSERT_FALSE(r.has_value());
  auto* f = r.error().As<ExecuteOnDeviceCommandFailedError>();
  ASSERT_NE(f, nullptr) << r.error().Text();
  EXPECT_EQ(f->Response().ExitCode, -9);
  EXPECT_EQ(r.error().Text(), "killed");

  auto host = client_->ExecuteOnHost({});
  ASSERT_FALSE(host.has_value());
  auto* h = host.error().As<ExecuteOnHostCommandFailedError>();
  ASSERT_NE(h, nullptr) << host.error().Text();
  EXPECT_EQ(h->Response().ExitCode, -9);
}

// FreePort: a loopback port that was free a moment ago (bound, then closed without listening).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(Client, TransportFailureNamesTheUrlAndNotTheSecret) {
  int port = FreePort();  // nothing listens there
  auto c = NewClient(std::to_string(port), kSecret, kUniqueId);
  ASSERT_TRUE(c.has_value());
  auto r = (*c)->SendResult({});
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().As<TransportError>(), nullptr) << r.error().Text();
  std::string want = "Post \"http://127.0.0.1:" + std::to_string(port) + "/sendResult/v1\": ";
  EXPECT_EQ(r.error().Text().substr(0, want.size()), want);
  // The transfer's own account follows, naming where it failed, not only the kind of failure.
  EXPECT_NE(r.error().Text().find("port " + std::to_string(port), want.size()), std::string::npos)
      << r.error().Text();
  EXPECT_EQ(r.error().Text().find(kSecret), std::string::npos);
}

TEST(Client, NewClientWantsAPortNumber) {
  for (std::string port : {"", "0", "65536", "12a", "-1", "80@evil.example", " 80", "123456"}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(NewClient(port, "", "").has_value());
  }
  for (std::string port : {"1", "8080", "65535"}) {
    SCOPED_TRACE(port);
    EXPECT_TRUE(NewClient(port, "", "").has_value());
  }
}

// The port is read by the rule of "XRB_SERVER_PORT" (models/envConfig): its errors, and leading
// zeros taken, the address then written without them.
TEST(Client, NewClientReadsThePortAsTheEnvironmentsPortIsRead) {
  EXPECT_NE(NewClient("", "", "").error().As<::models::envConfig::MissingVariableError>(), nullptr);
  for (std::string port : {"65536", "+80", "80 "}) {
    SCOPED_TRACE(port);
    auto c = NewClient(port, "", "");
    ASSERT_FALSE(c.has_value());
    const auto* bad = c.error().As<::models::envConfig::InvalidPortError>();
    ASSERT_NE(bad, nullptr) << c.error().Text();
    EXPECT_EQ(bad->value(), port);
  }
  const int port = FreePort();  // nothing listens there
  auto c = NewClient("000" + std::to_string(port), kSecret, kUniqueId);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  auto r = (*c)->SendResult({});
  ASSERT_FALSE(r.has_value());
  const std::string want = "Post \"http://127.0.0.1:" + std::to_string(port) + "/sendResult/v1\": ";
  EXPECT_EQ(r.error().Text().substr(0, want.size()), want);
}

}  // namespace
}  // namespace xrbclient
