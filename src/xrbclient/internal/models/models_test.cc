#include "xrbclient/internal/models/models.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace xrbclient::internal::models {
namespace {

using pub::JsonValue;
using namespace std::chrono_literals;

std::string Body(const JsonValue& request, std::string_view secret = "S",
                 std::string_view unique_id = "U") {
  auto body = EncodeRequestBody(request, secret, unique_id);
  EXPECT_TRUE(body.has_value()) << body.error().Text();
  return body.value_or("");
}

struct BodyCase {
  std::string name;
  std::function<JsonValue()> request;
  std::string want;
};

TEST(EncodeRequestBody, EveryOperationsBodyBytes) {
  const BodyCase cases[] = {
      {"poll: an empty object gets exactly secret and uniqueId",
       [] { return JsonValue(JsonValue::Object{}); },
       R"({"secret":"S","uniqueId":"U"})"},
      {"passed result: keys sorted, absent records and duration null, empty names",
       [] {
         pub::SendResultRequest r;
         r.TestResult.Passed = true;
         return ToJson(r);
       },
       R"({"secret":"S","testResult":{"duration":null,"error":null,"failure":null,)"
       R"("passed":true,"skipped":null,"testCaseName":"","testCategoryName":""},"uniqueId":"U"})"},
      {"failed result with every record and a duration",
       [] {
         pub::SendResultRequest r;
         r.TestResult.TestCategoryName = "cat";
         r.TestResult.TestCaseName = "case";
         r.TestResult.Error = pub::ErrorMessage{"Example Error Type", "boom <1> & done"};
         r.TestResult.Failure = pub::FailureMessage{"F", "f"};
         r.TestResult.Skipped = pub::SkippedMessage{"s"};
         r.TestResult.Duration = 1500;
         return ToJson(r);
       },
       R"({"secret":"S","testResult":{"duration":1500,"error":{"message":"boom \u003c1\u003e \u0026 done",)"
       R"("type":"Example Error Type"},"failure":{"message":"f","type":"F"},"passed":false,)"
       R"("skipped":{"message":"s"},"testCaseName":"case","testCategoryName":"cat"},"uniqueId":"U"})"},
      {"device command: escapes, nanosecond time limit, sorted env, base64 stdin",
       [] {
         pub::ExecuteOnDeviceRequest r;
         r.DeviceName = "dut";
         r.Command.CommandLine = "a && b < c > d";
         r.Command.Timeout = 30s;
         r.Command.EnvVars = std::map<std::string, std::string>{{"Z", "1"}, {"A", "2"}, {"a", "3"}};
         r.StdIn = std::string("hi\xff", 3);
         return ToJson(r);
       },
       R"({"command":{"commandLine":"a \u0026\u0026 b \u003c c \u003e d","envVars":{"A":"2","Z":"1","a":"3"},)"
       R"("timeout":30000000000},"deviceName":"dut","secret":"S","stdin":"aGn/","uniqueId":"U"})"},
      {"device command: absent env and stdin are null, present empty ones are not",
       [] {
         pub::ExecuteOnDeviceRequest a;
         return ToJson(a);
       },
       R"({"command":{"commandLine":"","envVars":null,"timeout":0},"deviceName":"","secret":"S",)"
       R"("stdin":null,"uniqueId":"U"})"},
      {"device command: empty env map and empty stdin",
       [] {
         pub::ExecuteOnDeviceRequest a;
         a.Command.EnvVars.emplace();
         a.StdIn = "";
         return ToJson(a);
       },
       R"({"command":{"commandLine":"","envVars":{},"timeout":0},"deviceName":"","secret":"S",)"
       R"("stdin":"","uniqueId":"U"})"},
      {"copy to device",
       [] { return ToJson(pub::CopyToDeviceRequest{"dut", "/h/f", "/d/f", true}); },
       R"({"deviceName":"dut","secret":"S","sourcePath":"/h/f","targetPath":"/d/f","uniqueId":"U","useSudo":true})"},
      {"host command: args in order, null env",
       [] {
         pub::ExecuteOnHostRequest r;
         r.Command.Cmd = "ls";
         r.Command.Args = std::vector<std::string>{"-l", "b", "a"};
         r.Command.Timeout = 1500ms;
         r.StdOutFile = "o";
         r.StdErrFile = "e";
         return ToJson(r);
       },
       R"({"command":{"args":["-l","b","a"],"cmd":"ls","envVars":null,"timeout":1500000000},)"
       R"("secret":"S","stdErrFile":"e","stdOutFile":"o","uniqueId":"U"})"},
      {"read from device", [] { return ToJson(pub::ReadFromDeviceRequest{"dut", "cat x"}); },
       R"({"command":"cat x","deviceName":"dut","secret":"S","uniqueId":"U"})"},
      {"context query: nested extra definitions sorted at every level",
       [] {
         pub::GetContextValueRequest r;
         r.JsonPath = "userData";
         r.ExtraDefs = std::map<std::string, JsonValue>{
             {"b", JsonValue::Object{{"z", 1}, {"y", JsonValue::Array{true, nullptr, "x"}}}},
             {"a", 2.5}};
         return ToJson(r);
       },
       R"({"extraDefs":{"a":2.5,"b":{"y":[true,null,"x"],"z":1}},"jsonPath":"userData",)"
       R"("secret":"S","uniqueId":"U"})"},
      {"context query: absent extra definitions are null",
       [] {
         pub::GetContextValueRequest r;
         r.JsonPath = "userData";
         return ToJson(r);
       },
       R"({"extraDefs":null,"jsonPath":"userData","secret":"S","uniqueId":"U"})"},
      {"request keys named secret and uniqueId are replaced",
       [] { return JsonValue(JsonValue::Object{{"secret", "x"}, {"uniqueId", 1}}); },
       R"({"secret":"S","uniqueId":"U"})"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Body(c.request()), c.want);
  }
}

TEST(EncodeRequestBody, SecretAndUniqueIdAreEscapedLikeAnyText) {
  EXPECT_EQ(Body(JsonValue::Object{}, "", ""), R"({"secret":"","uniqueId":""})");
  EXPECT_EQ(Body(JsonValue::Object{}, "a\"<b", "\\"), R"({"secret":"a\"\u003cb","uniqueId":"\\"})");
}

TEST(WriteJson, TextEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<>&", R"("\u003c\u003e\u0026")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f\b\f", 5), R"("\u0000\u0001\u001f\u0008\u000c")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"h\xC3\xA9 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD, one per bad byte.
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto out = WriteJson(JsonValue(c.in));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.want);
  }
}

TEST(WriteJson, NumbersPassThroughADouble) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {30e9, "30000000000"},
      {9007199254740993.0, "9007199254740992"},
      {static_cast<double>(std::numeric_limits<int64_t>::max()), "9223372036854775808"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto out = WriteJson(JsonValue(c.in));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.want);
  }
  EXPECT_FALSE(WriteJson(JsonValue(std::nan(""))).has_value());
  EXPECT_FALSE(WriteJson(JsonValue(JsonValue::Array{std::numeric_limits<double>::infinity()})).has_value());
}

TEST(EncodeRequestBody, KeysAreSortedByTheirBytesAfterRepair) {
  // "\xff" becomes U+FFFD (EF BF BD), which sorts after "z" and after "\xC3\xA9".
  JsonValue req = JsonValue::Object{{"z", 1}, {"\xff", 2}, {"\xC3\xA9", 3}, {"A", 4}};
  EXPECT_EQ(Body(req), "{\"A\":4,\"secret\":\"S\",\"uniqueId\":\"U\",\"z\":1,\"\xC3\xA9\":3,\"\xEF\xBF\xBD\":2}");
}

TEST(EncodeRequestBody, RepairsEveryBadByteOfKeysAndTheSecret) {
  // A sequence cut short is three bad bytes, as three stray bytes are: the two keys become
  // the same, and the value of the one that sorted last is kept.
  JsonValue req = JsonValue::Object{{"\xF0\x9F\x98", 1}, {"\xFF\xFF\xFF", 2}};
  EXPECT_EQ(Body(req, "s\xC0", "\xF4\x90"),
            "{\"secret\":\"s\xEF\xBF\xBD\",\"uniqueId\":\"\xEF\xBF\xBD\xEF\xBF\xBD\","
            "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\":2}");
}

TEST(Decode, ReadsEnvelopeAndData) {
  ExecuteOnDeviceResponseWrapper env;
  ASSERT_FALSE(Decode(R"({"errorMessage":"m","data":{"stdout":"aGk=","stderr":null,"exitCode":-3,"timedOut":true,"extra":[1]}})", env));
  EXPECT_EQ(env.ErrorMessage, "m");
  ASSERT_TRUE(env.Data.has_value());
  EXPECT_EQ(env.Data->StdOut, "hi");
  EXPECT_EQ(env.Data->StdErr, "");
  EXPECT_EQ(env.Data->ExitCode, -3);
  EXPECT_TRUE(env.Data->TimedOut);
}

TEST(Decode, KeysMatchWithoutRegardToCase) {
  GetContextValueResponseWrapper env;
  ASSERT_FALSE(Decode(R"({"ERRORMESSAGE":"x","Data":{"VALUE":"MQ==","EncounteredJSONPaths":["a"],)"
                      R"("unresolvedjsonpaths":["b","c"]}})",
                      env));
  EXPECT_EQ(env.ErrorMessage, "x");
  ASSERT_TRUE(env.Data.has_value());
  EXPECT_EQ(env.Data->Value, "1");
  EXPECT_EQ(env.Data->EncounteredJsonPaths, std::vector<std::string>{"a"});
  EXPECT_EQ(env.Data->UnresolvedJsonPaths, (std::vector<std::string>{"b", "c"}));

  PollForNotificationsResponseWrapper poll;
  ASSERT_FALSE(Decode(R"({"data":{"cancellationRequested":true,"CancellationRequested":false}})", poll));
  EXPECT_FALSE(poll.Data->CancellationRequested);  // the later member wins
}

TEST(Decode, MissingOrNullDataLeavesItAbsent) {
  for (std::string_view body : {R"({"errorMessage":""})", R"({"data":null})", "null", "{}"}) {
    SCOPED_TRACE(body);
    SendResultResponseWrapper env;
    ASSERT_FALSE(Decode(body, env));
    EXPECT_FALSE(env.Data.has_value());
  }
}

TEST(Decode, RejectsWhatDoesNotFit) {
  const std::string_view bodies[] = {
      "",
      "not json",
      R"({"data":{}} trailing)",
      R"([])",
      R"({"errorMessage":5})",
      R"({"data":{"exitCode":1.5}})",
      R"({"data":{"exitCode":"1"}})",
      R"({"data":{"exitCode":18446744073709551615}})",
      R"({"data":{"timedOut":"yes"}})",
      R"({"data":{"stdout":"not base64!"}})",
      R"({"data":[]})",
  };
  for (std::string_view body : bodies) {
    SCOPED_TRACE(body);
    ExecuteOnDeviceResponseWrapper env;
    EXPECT_TRUE(Decode(body, env));
  }
}

TEST(DecodeJsonString, OnlyAJsonString) {
  EXPECT_EQ(DecodeJsonString(R"("a\u003cb")").value_or("?"), "a<b");
  for (std::string_view v : {"5", "null", "{}", "", "\"unterminated"}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(DecodeJsonString(v).has_value());
  }
}

TEST(Base64, RoundTripAndStrictness) {
  for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                        std::string("\x00\xff\x10\x80", 4)}) {
    SCOPED_TRACE(s.size());
    EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
  }
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64Decode("Zm9v\r\nYg=="), "foob");
  for (std::string_view bad : {"Zm9", "Zm=v", "Z===", "Zm9v!g==", "Zg==Zg=="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64Decode(bad).has_value());
  }
}

}  // namespace
}  // namespace xrbclient::internal::models
