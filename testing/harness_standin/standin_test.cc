#include "harness_standin/standin.h"

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "internal/blanks/blanks.h"
#include "internal/numbertext/numbertext.h"

namespace harness_standin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text, not as an error, so a missing file shows up
// as missing content.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// TempDir: a folder of its own, removed at the end.
struct TempDir {
  // mkdtemp writes the unique suffix over the six X's in place, so the template has to be a
  // mutable string.
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "standin-test-XXXXXX").string();
    path = mkdtemp(templ.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

struct Reply {
  // Zero means that no HTTP answer came at all; no real status is zero, so a failed connection
  // fails the status checks.
  int status = 0;
  std::string body;
};

// Each call makes its own client, so calls from two threads share no connection.
Reply PostRaw(int port, const std::string& path, const std::string& body,
              const std::string& type = "application/json") {
  httplib::Client c("127.0.0.1", port);
  auto res = c.Post(path.c_str(), body, type.c_str());
  if (!res) return {};
  return {res->status, res->body};
}

class StandinServerTest : public ::testing::Test {
 protected:
  void Start(Options opts) {
    opts.secret = "sec";
    opts.unique_id = "uid";
    standin_ = std::make_unique<Standin>(std::move(opts));
    auto port = standin_->Start();
    ASSERT_TRUE(port.has_value()) << port.error().Text();
    port_ = *port;
  }
  std::unique_ptr<Standin> standin_;
  int port_ = 0;
};

TEST_F(StandinServerTest, ChecksSecretUniqueIdAndRequestShape) {
  Start({});
  struct Case {
    std::string path, body, type;
    int want;
  };
  // Each refused row departs from the valid first row in one respect. The order counts: index 1,
  // the wrong secret, is looked up again below. The last row has good credentials but carries no
  // result.
  const Case cases[] = {
      {"/pollForNotifications/v1", R"({"secret":"sec","uniqueId":"uid"})", "application/json", 200},
      {"/pollForNotifications/v1", R"({"secret":"bad","uniqueId":"uid"})", "application/json", 403},
      {"/pollForNotifications/v1", R"({"secret":"sec","uniqueId":"other"})", "application/json", 403},
      {"/pollForNotifications/v1", R"({"uniqueId":"uid"})", "application/json", 403},
      {"/pollForNotifications/v1", R"({"secret":"sec","uniqueId":"uid"})", "text/plain", 415},
      {"/pollForNotifications/v1", "not json", "application/json", 400},
      {"/pollForNotifications/v1", "[]", "application/json", 400},
      {"/nothing/v1", R"({"secret":"sec","uniqueId":"uid"})", "application/json", 404},
      {"/sendResult/v1", R"({"secret":"sec","uniqueId":"uid"})", "application/json", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body + " " + c.type);
    EXPECT_EQ(PostRaw(port_, c.path, c.body, c.type).status, c.want);
  }
  // Refused requests are recorded too, while a refused sendResult leaves no result behind.
  ASSERT_EQ(standin_->Requests().size(), std::size(cases));
  EXPECT_EQ(standin_->Requests()[1].status, 403);
  EXPECT_TRUE(standin_->Results().empty());
}

TEST_F(StandinServerTest, RecordFileHoldsOneJsonLinePerRequestWithTheRawBody) {
  TempDir dir;
  Options opts;
  opts.record_path = (dir.path / "record.jsonl").string();
  Start(std::move(opts));
  // The space after the first comma and the escaped newline show whether the body is kept byte for
  // byte; writing out the parsed JSON again would lose the space.
  std::string body = "{\"secret\":\"sec\", \"uniqueId\":\"uid\",\"x\":\"<\\n>\"}";
  ASSERT_EQ(PostRaw(port_, "/pollForNotifications/v1", body).status, 200);
  // No answerer is set, so an execute request has nothing to answer it and is recorded as
  // unexpected.
  ASSERT_EQ(PostRaw(port_, "/executeOnDevice/v1", R"({"secret":"sec","uniqueId":"uid"})").status,
            500);
  standin_->Stop();

  std::istringstream lines(ReadAll(dir.path / "record.jsonl"));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 2u);
  simdjson::dom::parser parser;
  // simdjson elements point into their parser, so everything about the first line must be checked
  // before the parser takes the second.
  simdjson::dom::element first = parser.parse(got[0]);
  EXPECT_EQ(std::string_view(first["path"]), "/pollForNotifications/v1");
  EXPECT_EQ(int64_t(first["status"]), 200);
  EXPECT_EQ(std::string_view(first["body"]), body);
  simdjson::dom::element second = parser.parse(got[1]);
  EXPECT_TRUE(bool(second["unexpected"]));
}

TEST_F(StandinServerTest, ScriptAnswersOnceUnlessRepeatedAndMatchesPrefixes) {
  auto script = ParseScript(R"({"commands":[
      {"command":"once","stdout":"1"},
      {"commandPrefix":"mkdir ","repeat":true},
      {"operation":"copyToDevice","command":"/d/f","status":500,"errorMessage":"disk full"}]})");
  ASSERT_TRUE(script.has_value()) << script.error().Text();
  auto answerer = std::make_shared<ScriptedAnswerer>(std::move(*script));
  Options opts;
  opts.answerer = answerer;
  Start(std::move(opts));
  // The line is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  auto exec = [&](const std::string& line) {
    return PostRaw(port_, "/executeOnDevice/v1",
                   R"({"command":{"commandLine":")" + line + R"(","envVars":null,"timeout":0},)"
                   R"("deviceName":"d","secret":"sec","stdin":null,"uniqueId":"uid"})");
  };
  Reply once = exec("once");
  EXPECT_EQ(once.status, 200);
  // Output travels as base64: the scripted "1" comes back as "MQ==".
  EXPECT_EQ(once.body, R"({"errorMessage":"","data":{"stdout":"MQ==","stderr":"","exitCode":0,"timedOut":false}})");
  EXPECT_EQ(exec("once").status, 500);  // used up
  EXPECT_EQ(exec("mkdir /a").status, 200);
  EXPECT_EQ(exec("mkdir /b").status, 200);
  // The script's command "/d/f" is matched with the target path, not with the source path "/h".
  Reply copy = PostRaw(port_, "/copyToDevice/v1",
                       R"({"deviceName":"d","secret":"sec","sourcePath":"/h","targetPath":"/d/f",)"
                       R"("uniqueId":"uid","useSudo":false})");
  EXPECT_EQ(copy.status, 500);
  EXPECT_EQ(copy.body, R"({"errorMessage":"disk full"})");
  EXPECT_TRUE(answerer->Unused().empty());
  auto reqs = standin_->Requests();
  ASSERT_EQ(reqs.size(), 5u);
  // Index 1 is the second "once", which found its entry used up. Index 4 also got a 500, but a
  // scripted one, so it is not unexpected.
  EXPECT_TRUE(reqs[1].unexpected);
  EXPECT_FALSE(reqs[4].unexpected);
}

TEST_F(StandinServerTest, HoldsTheFirstPollsForAWhileOrUntilItStops) {
  const std::string poll_body = R"({"secret":"sec","uniqueId":"uid"})";
  {
    SCOPED_TRACE("held for a while");
    Options opts;
    opts.hold_polls = 1;
    opts.hold_for = 300ms;
    Start(std::move(opts));
    // Taken before the request is sent, so the measured time covers the whole hold.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(PostRaw(port_, "/pollForNotifications/v1", poll_body).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    standin_->Stop();
  }
  {
    SCOPED_TRACE("held until the stand-in stops");
    Options opts;
    opts.hold_polls = 1;
    // With hold_for left alone, the poll is held until Stop.
    Start(std::move(opts));
    Reply held;
    // The wait that follows makes sure this poll is the held one; otherwise the main thread's poll
    // could take its place.
    std::thread first([&] { held = PostRaw(port_, "/pollForNotifications/v1", poll_body); });
    while (standin_->HeldPolls() == 0) std::this_thread::sleep_for(1ms);
    // Only the first poll is held; the harness answers the others as ever.
    EXPECT_EQ(PostRaw(port_, "/pollForNotifications/v1", poll_body).status, 200);
    EXPECT_EQ(standin_->HeldPolls(), 1);
    // A held poll enters the list only when it is answered, so just the second one is there yet.
    EXPECT_EQ(standin_->Requests().size(), 1u);
    // Stop releases the held poll with an ordinary answer. It has to come before the join, which
    // would otherwise wait forever.
    standin_->Stop();
    first.join();
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(held.body, R"({"errorMessage":"","data":{"cancellationRequested":false}})");
    const auto requests = standin_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Recorded as answered, each with the time it arrived.
    EXPECT_LT(requests[1].arrived, requests[0].arrived);
  }
}

TEST(ParseScript, RejectsWhatIsNotAScript) {
  for (std::string_view bad : {"", "{}", R"({"commands":5})", "[1]", R"([{"operation":"format"}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseScript(bad).has_value());
  }
  // A bare array is accepted as well as an object with "commands", and an entry without an
  // operation means executeOnDevice.
  auto entries = ParseScript(R"([{"command":"ls","exitCode":3,"timedOut":true,"noData":true}])");
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].operation, "executeOnDevice");
  EXPECT_EQ((*entries)[0].answer.exit_code, 3);
  EXPECT_TRUE((*entries)[0].answer.timed_out);
  EXPECT_TRUE((*entries)[0].answer.no_data);
}

TEST(ParseContext, MapsPathsToCompactJson) {
  auto ctx = ParseContext(R"({"userData": { "a" : [1, 2] }, "s": "x"})");
  ASSERT_TRUE(ctx.has_value());
  // Values are kept as JSON text: spaces between tokens go, and a string keeps its quotes.
  EXPECT_EQ(ctx->at("userData"), R"({"a":[1,2]})");
  EXPECT_EQ(ctx->at("s"), R"("x")");
  EXPECT_FALSE(ParseContext("[]").has_value());
}

#ifdef HARNESS_STANDIN_EXE
TEST(StandinProgram, WritesItsPortAndStopsOnSigterm) {
  TempDir dir;
  fs::path port_file = dir.path / "port";
  fs::path record = dir.path / "record.jsonl";
  fs::path ctx = dir.path / "ctx.json";
  std::ofstream(ctx) << R"({"userData":{"k":"v"}})";
  // The child becomes the program. If execl returns, _exit ends the child without running the test
  // process's exit handlers or flushing its copied buffers.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(HARNESS_STANDIN_EXE, HARNESS_STANDIN_EXE, "--port-file", port_file.c_str(), "--record",
          record.c_str(), "--context", ctx.c_str(), "--secret=sec", "--unique-id", "uid",
          "--cancel-after", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  int port = 0;
  // Tries up to 500 times, 10 ms apart, so about five seconds. A port file that exists but does
  // not parse yet leaves the port at 0 and is read again.
  for (int i = 0; i < 500 && port == 0; ++i) {
    if (fs::exists(port_file)) {
      namespace nt = ::internal::numbertext;
      auto n = nt::ParseInt(::internal::blanks::Trim(ReadAll(port_file)),
                            {.sign = nt::Sign::kNone, .max = 65535});
      port = n ? static_cast<int>(*n) : 0;
    }
    if (port == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(port, 0);
  Reply poll = PostRaw(port, "/pollForNotifications/v1", R"({"secret":"sec","uniqueId":"uid"})");
  EXPECT_EQ(poll.status, 200);
  // With --cancel-after 0 the very first poll already reports the cancellation.
  EXPECT_EQ(poll.body, R"({"errorMessage":"","data":{"cancellationRequested":true}})");
  Reply value = PostRaw(port, "/getContextValue/v1",
                        R"({"jsonPath":"userData","secret":"sec","uniqueId":"uid"})");
  // The value is the base64 of the compact JSON {"k":"v"} from the context file.
  EXPECT_EQ(value.body, R"({"errorMessage":"","data":{"value":"eyJrIjoidiJ9",)"
                        R"("encounteredJsonPaths":["userData"],"unresolvedJsonPaths":[]}})");
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A normal exit with code 0 shows that the program handled SIGTERM itself and was not killed by
  // it.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string lines = ReadAll(record);
  // One line for the poll and one for the context value, each ended by a newline.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}
#endif

}  // namespace
}  // namespace harness_standin
