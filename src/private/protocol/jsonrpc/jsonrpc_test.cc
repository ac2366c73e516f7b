/*
 * Runs the JSON-RPC handlers against requests and canned responses held in memory, using the
 * kitchensink records as sample shapes. The build tests start from RpcRequest, run the build step
 * and then read back the body text and headers. The response tests attach a reply with Respond
 * before the handler runs, and look at the output record or at the request's Error afterwards.
 * Error replies go through DecodeError, which places the JSON-RPC decoder inside the general
 * unmarshal-error handler, so both layers are covered together.
 */
#include "private/protocol/jsonrpc/jsonrpc.h"

#include <gtest/gtest.h>

#include "kitchensink/request_util.h"
#include "qev/qeverr/qeverr.h"
#include "service/kitchensink/records.h"

namespace {

namespace ks = ::kitchensink;
using ks::testutil::BodyText;
using ks::testutil::NewRequest;
using ks::testutil::Respond;
using qev::request::Record;

// The prefix and version set here feed the two headers under test: with op "PutSink" the target
// becomes "KitchenSink_20240101.PutSink", and "1.1" ends the content type.
std::unique_ptr<qev::request::Request> RpcRequest(Record params, std::string op = "PutSink") {
  auto r = NewRequest("POST", "/", std::move(params), {}, std::move(op));
  r->ClientInfo.TargetPrefix = "KitchenSink_20240101";
  r->ClientInfo.JSONVersion = "1.1";
  return r;
}

TEST(JsonRpcBuild, WritesTheWholeInputAndNamesTheTarget) {
  auto r = RpcRequest(Record::Own(std::make_shared<ks::PutSinkInput>(
      ks::PutSinkInput().SetName("in uri").SetSecret("in header").SetDescription("d").SetClientToken(
          "t"))));
  protocol::jsonrpc::BuildHandler().Fn(*r);
  ASSERT_FALSE(r->Error) << r->Error.Text();
  // The name and secret set on the input are expected in neither the body nor, for the secret, a
  // header.
  EXPECT_EQ(BodyText(*r), R"({"description":"d","clientToken":"t"})");
  EXPECT_EQ(r->HTTPRequest->header.values.at("X-Prv-Target"),
            std::vector<std::string>{"KitchenSink_20240101.PutSink"});
  EXPECT_EQ(r->HTTPRequest->header.Get("Content-Type"), "application/x-prv-json-1.1");
  EXPECT_FALSE(r->HTTPRequest->header.Has("X-Secret"));
}

// Building twice pins down which parts are replaced and which pile up: the body is still one "{}",
// the target header gains a second value, and a content type set beforehand survives both runs.
TEST(JsonRpcBuild, WithoutInputSendsAnEmptyObject) {
  auto r = RpcRequest(Record{}, "ListItems");
  r->HTTPRequest->header.Set("Content-Type", "preset/type");
  protocol::jsonrpc::Build(*r);
  protocol::jsonrpc::Build(*r);  // a second build adds a second target value
  EXPECT_EQ(BodyText(*r), "{}");
  EXPECT_EQ(r->HTTPRequest->header.values.at("X-Prv-Target"),
            (std::vector<std::string>{"KitchenSink_20240101.ListItems",
                                      "KitchenSink_20240101.ListItems"}));
  EXPECT_EQ(r->HTTPRequest->header.Get("Content-Type"), "preset/type");

  // Without a prefix or version there is nothing to form the headers from, so both must stay
  // absent rather than hold a half-built value.
  auto plain = NewRequest("POST", "/", Record{});  // no target prefix, no JSON version
  protocol::jsonrpc::Build(*plain);
  EXPECT_FALSE(plain->HTTPRequest->header.Has("X-Prv-Target"));
  EXPECT_FALSE(plain->HTTPRequest->header.Has("Content-Type"));
}

// NaN has no JSON form, so encoding fails inside the config member. The outer error carries the
// protocol's own code and message and keeps the cause in OrigErr. The target header must be
// missing too: a failed build stops before it is added.
TEST(JsonRpcBuild, EncodingFailuresLeaveNoBody) {
  auto r = RpcRequest(Record::Own(std::make_shared<ks::PutSinkInput>(
      ks::PutSinkInput().SetConfig(qev::shape::JsonValue::Object{{"n", std::nan("")}}))));
  protocol::jsonrpc::Build(*r);
  const auto* e = r->Error.As<qev::qeverr::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), "SerializationError");
  EXPECT_EQ(e->Message(), "failed encoding JSON RPC request");
  EXPECT_TRUE(e->OrigErr().Text().starts_with("unable to encode JSONValue")) << e->OrigErr().Text();
  EXPECT_EQ(BodyText(*r), "");
  EXPECT_FALSE(r->HTTPRequest->header.Has("X-Prv-Target"));
}

TEST(JsonRpcUnmarshal, MatchesNamesExactlyAndClosesTheBody) {
  auto out = std::make_shared<ks::ListItemsOutput>();
  auto r = NewRequest("POST", "/", Record{}, Record::Own(out));
  // The two keys differ only in case, and the wrong one comes later, so a reader that ignored case
  // would end up with "other".
  auto body = Respond(*r, 200, R"({"nextToken":"n2","NextToken":"other","items":[{"id":"a"}]})");
  protocol::jsonrpc::UnmarshalHandler().Fn(*r);
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(out->NextToken, "n2");
  EXPECT_EQ((*out->Items)[0].Id, "a");
  EXPECT_TRUE(body->closed);

  // With no output record the body is not parsed, so text that is not JSON gives no error, yet it
  // must still be closed.
  auto none = NewRequest("POST", "/", Record{});
  auto b2 = Respond(*none, 200, "ignored");
  protocol::jsonrpc::Unmarshal(*none);
  EXPECT_TRUE(b2->closed);
  EXPECT_FALSE(none->Error);
}

// Decodes one canned error reply. A null decoder stands for the plain kitchensink table with no
// query exceptions. RequestID is set before the handler runs, because the decoded exception is
// expected to report it. The whole request is returned so that callers can reach both Error and
// HTTPResponse while it is alive.
std::unique_ptr<qev::request::Request> DecodeError(
    int status, std::string body, const std::vector<std::pair<std::string, std::string>>& headers,
    std::shared_ptr<protocol::jsonrpc::UnmarshalTypedError> decoder = nullptr) {
  auto r = NewRequest("POST", "/", Record{});
  Respond(*r, status, std::move(body), headers);
  r->RequestID = "rid";
  if (!decoder) decoder = protocol::jsonrpc::NewUnmarshalTypedError(ks::exceptionFromCode());
  protocol::NewUnmarshalErrorHandler(decoder).UnmarshalError(*r);
  return r;
}

TEST(JsonRpcErrors, DecodesModelledExceptionsWithoutHeaderBinding) {
  auto r = DecodeError(429, R"({"__type":"com.example#ThrottlingException","Message":"slow"})",
                       {{"Retry-After", "30"}});
  const auto* t = r->Error.As<ks::ThrottlingException>();
  ASSERT_NE(t, nullptr) << r->Error.Text();
  EXPECT_EQ(t->Message(), "slow");
  EXPECT_EQ(t->StatusCode(), 429);
  EXPECT_EQ(t->RequestID(), "rid");
  // The Retry-After header of 30 was sent, but this protocol does not bind error members to
  // headers, so the member stays unset.
  EXPECT_FALSE(t->RetryAfterSeconds);
}

TEST(JsonRpcErrors, OtherCodesBecomeRequestFailures) {
  struct Case {
    std::string body;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      // Only the part after the first "#" counts; a ":" detail stays.
      {R"({"__type":"ns#ThrottlingException:detail","message":"m"})", "ThrottlingException:detail",
       "m"},
      {R"({"__type":"Plain"})", "Plain", ""},
      {R"({"message":"no type"})", "", "no type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = DecodeError(400, c.body, {});
    const auto* f = r->Error.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr);
    // The null cast shows that the code missed the exception table and gave the generic failure.
    // In the first case the kept ":detail" suffix is what prevents the match.
    EXPECT_EQ(dynamic_cast<const protocol::ServiceException*>(f), nullptr);
    EXPECT_EQ(f->Code(), c.code);
    EXPECT_EQ(f->Message(), c.message);
    EXPECT_EQ(f->StatusCode(), 400);
  }
}

TEST(JsonRpcErrors, UnreadableBodiesBecomeSerializationErrors) {
  struct Case {
    std::string body;
    std::string cause;
  };
  // The empty body has a cause of its own; the others are not JSON, have a "__type" that is not a
  // string, or are not an object. Only the start of the cause is compared, since parser text
  // follows it.
  const Case cases[] = {
      {"", "UnmarshalError: error message missing"},
      {"<html>", "UnmarshalError: failed decoding error message\n\t"},
      {R"({"__type":5})", "UnmarshalError: failed decoding error message\n\t"},
      {"[1]", "UnmarshalError: failed decoding error message\n\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = DecodeError(500, c.body, {});
    const auto* f = r->Error.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Code(), "SerializationError");
    EXPECT_EQ(f->Message(), "failed to unmarshal response error");
    EXPECT_EQ(f->StatusCode(), 500);
    EXPECT_TRUE(f->OrigErr().Text().starts_with(c.cause)) << f->OrigErr().Text();
  }
}

// Puts the query code into QuotaCode so that a test can see which code the decoder handed over.
std::shared_ptr<protocol::ServiceException> LegacyThrottling(protocol::ResponseMetadata meta,
                                                             std::string query_code) {
  auto x = std::make_shared<ks::ThrottlingException>();
  x->RespMetadata = std::move(meta);
  x->QuotaCode = std::move(query_code);
  return x;
}

TEST(JsonRpcErrors, QueryErrorCodesApplyOnlyWithQueryExceptions) {
  const std::vector<std::pair<std::string, std::string>> header = {
      {"x-prvo-query-error", "Legacy.Throttled;Sender"}};
  // Without query exceptions (every client of the system) the header is not looked at.
  auto plain = DecodeError(400, R"({"__type":"Other"})", header);
  EXPECT_EQ(plain->Error.As<qev::qeverr::RequestFailure>()->Code(), "Other");

  auto decoder = protocol::jsonrpc::NewUnmarshalTypedError(ks::exceptionFromCode());
  // The entry is keyed by the "__type" code, not by the code in the header; the header's first
  // part, "Legacy.Throttled", only reaches the constructor as an argument.
  decoder->QueryExceptions.push_back({"ThrottlingException", &LegacyThrottling});
  auto q = DecodeError(400, R"({"__type":"ThrottlingException"})", header, decoder);
  const auto* t = q->Error.As<ks::ThrottlingException>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->QuotaCode, "Legacy.Throttled");
  // "Other" matches no entry, so the failure is generic, but with query exceptions present its
  // code comes from the header instead of the body.
  auto other = DecodeError(400, R"({"__type":"Other"})", header, decoder);
  EXPECT_EQ(other->Error.As<qev::qeverr::RequestFailure>()->Code(), "Legacy.Throttled");
  EXPECT_EQ(decoder->QueryCodeParts(*other->HTTPResponse),
            (std::vector<std::string>{"Legacy.Throttled", "Sender"}));
}

}  // namespace
