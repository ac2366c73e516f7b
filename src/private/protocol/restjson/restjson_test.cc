/*
 * Checks the REST-JSON steps against the kitchensink sample service, without a network. Built runs
 * the build step on an input record, and DecodeError runs the typed-error step on a prepared
 * response; the tests then look at the request's URL, headers, body and Error. Successful
 * responses are set up with Respond and decoded in place. Several tests are tables whose
 * SCOPED_TRACE names the failing row.
 */
#include "private/protocol/restjson/restjson.h"

#include <gtest/gtest.h>

#include "kitchensink/request_util.h"
#include "private/protocol/unmarshal.h"
#include "qev/qeverr/qeverr.h"
#include "service/kitchensink/records.h"

namespace {

namespace ks = ::kitchensink;
using ks::testutil::BodyText;
using ks::testutil::NewRequest;
using ks::testutil::Respond;
using qev::request::Record;

// Copies the input into a record the request owns and runs the build handler once. A failure is
// left in r->Error for the caller to check.
template <class In>
std::unique_ptr<qev::request::Request> Built(std::string method, std::string path, In in) {
  auto r = NewRequest(std::move(method), std::move(path), Record::Own(std::make_shared<In>(in)));
  protocol::restjson::BuildHandler().Fn(*r);
  return r;
}

// One input spreads over path, query, header and body, which shows that a bound member is not
// repeated in the JSON.
TEST(RestJsonBuild, BindsLocationsAndWritesTheRestAsJSON) {
  auto r = Built("POST", "/sinks/{name}/items/{key+}?acl",
                 ks::PutSinkInput()
                     .SetName("my sink")
                     .SetKey("a/b")
                     .SetCount(2)
                     .SetSecret("s")
                     .SetDescription("desc")
                     .SetSize(10)
                     .SetEnabled(true)
                     .SetCreatedAt(qev::shape::Time::UnixMilli(1709622489500))
                     .SetTag(ks::Tag().SetKey("k").SetValue("v"))
                     .SetNames({"x"})
                     .SetClientToken("tok"));
  ASSERT_FALSE(r->Error) << r->Error.Text();
  // The space is escaped, while the slash in "a/b" survives because {key+} may span segments. The
  // bare "?acl" from the template becomes "acl=" and count is added after it.
  EXPECT_EQ(r->HTTPRequest->url.String(),
            "https://svc.example/sinks/my%20sink/items/a/b?acl=&count=2");
  EXPECT_EQ(r->HTTPRequest->header.Get("X-Secret"), "s");
  EXPECT_EQ(r->HTTPRequest->header.Get("Content-Type"), "application/json");
  // The time goes out in seconds, so 1709622489500 ms becomes 1709622489.5. "names" comes before
  // "tag" although it was set later: the order does not follow the setters.
  EXPECT_EQ(BodyText(*r),
            R"({"description":"desc","size":10,"enabled":true,"createdAt":1709622489.5,)"
            R"("names":["x"],"tag":{"Key":"k","Value":"v"},"clientToken":"tok"})");
}

// An empty expected content type means that the JSON default must not be added, which holds for
// raw payloads and for an input without a body.
TEST(RestJsonBuild, ChoosesTheBodyByPayloadType) {
  struct Case {
    std::string what;
    std::unique_ptr<qev::request::Request> r;
    std::string body;
    std::string content_type;
  };
  Case cases[] = {
      {"raw blob payload",
       Built("PUT", "/blobs/{name}", ks::UploadBlobInput().SetName("b").SetBody({'r', 'a', 'w'})),
       "raw", ""},
      {"text payload", Built("PUT", "/notes", ks::PutNoteInput().SetText("note")), "note", ""},
      {"no payload", Built("DELETE", "/sinks/{name}", ks::DeleteSinkInput().SetName("n")), "",
       ""},
      {"structure payload",
       Built("PUT", "/config", ks::PutConfigInput().SetConfig(ks::Settings().SetLevel(3))),
       R"({"level":3})", "application/json"},
      {"bound content type",
       Built("POST", "/sinks/{name}/items/{key+}",
             ks::PutSinkInput().SetName("n").SetKey("k").SetContentType("text/x").SetClientToken(
                 "t")),
       R"({"clientToken":"t"})", "text/x"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.r->Error) << c.r->Error.Text();
    EXPECT_EQ(BodyText(*c.r), c.body);
    EXPECT_EQ(c.r->HTTPRequest->header.Get("Content-Type"), c.content_type);
  }
  // A request with no input record has an empty payload type, so it takes the JSON path and sends
  // an empty object rather than no body.
  auto none = NewRequest("GET", "/x", Record{});
  protocol::restjson::Build(*none);
  EXPECT_EQ(BodyText(*none), "{}");
}

TEST(RestJsonBuild, EncodingFailuresStopTheRequest) {
  // HUGE_VAL is infinity, which JSON cannot express, so the encoder has to fail.
  auto r = Built("POST", "/sinks/{name}/items/{key+}",
                 ks::PutSinkInput().SetName("n").SetKey("k").SetConfig(
                     qev::shape::JsonValue::Object{{"x", HUGE_VAL}}));
  const auto* e = r->Error.As<qev::qeverr::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), "SerializationError");
  EXPECT_EQ(e->Message(), "failed encoding JSON RPC request");
  // No response exists at build time, so the error must not claim to be a request failure with a
  // status.
  EXPECT_EQ(r->Error.As<qev::qeverr::RequestFailure>(), nullptr);
}

TEST(RestJsonUnmarshal, DecodesTheBodyOrTheRawPayload) {
  auto out = std::make_shared<ks::PutSinkOutput>();
  auto r = NewRequest("POST", "/", Record{}, Record::Own(out));
  // The member "unknown" is not in the output record and has to be ignored, not reported.
  auto body = Respond(*r, 200, R"({"id":"x","items":[{"name":"a"}],"unknown":1})");
  protocol::restjson::UnmarshalHandler().Fn(*r);
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(out->Id, "x");
  EXPECT_EQ((*out->Items)[0].Name, "a");
  EXPECT_TRUE(body->closed);

  // An empty body is a valid answer: no error, and the members stay unset.
  auto empty = std::make_shared<ks::PutSinkOutput>();
  auto e = NewRequest("POST", "/", Record{}, Record::Own(empty));
  Respond(*e, 200, "");
  protocol::restjson::Unmarshal(*e);
  EXPECT_FALSE(e->Error);
  EXPECT_FALSE(empty->Id);

  auto bad = NewRequest("POST", "/", Record{}, Record::Own(std::make_shared<ks::PutSinkOutput>()));
  // The JSON is cut off after the colon, so decoding fails halfway through the document.
  Respond(*bad, 200, "{\"id\":");
  // Set by hand because the metadata step, which normally reads it from the headers, is not run
  // here.
  bad->RequestID = "rid";
  protocol::restjson::Unmarshal(*bad);
  const auto* f = bad->Error.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Code(), "SerializationError");
  EXPECT_EQ(f->Message(), "failed decoding JSON RPC response");
  EXPECT_EQ(f->StatusCode(), 200);
  EXPECT_EQ(f->RequestID(), "rid");

  auto blob = std::make_shared<ks::GetBlobOutput>();
  auto b = NewRequest("GET", "/", Record{}, Record::Own(blob));
  // The body is deliberately not JSON: it can arrive unchanged only if the raw payload path was
  // taken.
  Respond(*b, 200, "{not json}", {{"Content-Type", "application/octet-stream"}});
  // Both steps are needed for this record, one for the header member and one for the body.
  protocol::restjson::UnmarshalMetaHandler().Fn(*b);
  protocol::restjson::Unmarshal(*b);
  EXPECT_FALSE(b->Error);
  EXPECT_EQ(blob->ContentType, "application/octet-stream");
  EXPECT_EQ(std::string(blob->Body->begin(), blob->Body->end()), "{not json}");
}

TEST(SanitizeCode, KeepsTheNameBetweenNamespaceAndDetail) {
  struct Case {
    std::string in;
    std::string want;
  };
  // "a#b#c" shows that the cut is at the first "#" alone, and "Name:x#y" that the colon is handled
  // before it.
  const Case cases[] = {
      {"ns.v1#Name:detail text", "Name"}, {"Name", "Name"}, {"a#b#c", "b#c"},
      {"Name:x#y", "Name"},               {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::restjson::SanitizeCode(c.in), c.want) << c.in;
}

// ErrorRequest: a request whose response is the error response, decoded by the client's
// typed-error step.
std::unique_ptr<qev::request::Request> DecodeError(
    int status, std::string body, const std::vector<std::pair<std::string, std::string>>& headers,
    std::shared_ptr<ks::testutil::TrackedBody>* tracked = nullptr) {
  auto r = NewRequest("GET", "/", Record{});
  auto b = Respond(*r, status, std::move(body), headers);
  // Hands the body out so that the caller can check afterwards that the error step closed it.
  if (tracked != nullptr) *tracked = b;
  // Must be set before the handler runs, since the decoded error takes its request ID from the
  // request.
  r->RequestID = "rid";
  protocol::NewUnmarshalErrorHandler(
      protocol::restjson::NewUnmarshalTypedError(ks::exceptionFromCode()))
      .NamedHandler()
      .Fn(*r);
  return r;
}

TEST(RestJsonErrors, DecodesModelledExceptions) {
  std::shared_ptr<ks::testutil::TrackedBody> body;
  // With both headers present the code comes from them and the exception is filled straight from
  // the unread stream. The other responses in this test lack the message header, so their bytes
  // are captured first.
  auto r = DecodeError(404, R"({"message":"from body","resourceId":"r1","resourceType":"sink"})",
                       {{"X-Prvo-Errortype", "ResourceNotFoundException"},
                        {"X-Prvo-Errormessage", "from header"}},
                       &body);
  const auto* nf = r->Error.As<ks::ResourceNotFoundException>();
  ASSERT_NE(nf, nullptr) << r->Error.Text();
  EXPECT_EQ(nf->StatusCode(), 404);
  EXPECT_EQ(nf->RequestID(), "rid");
  EXPECT_EQ(nf->Code(), "ResourceNotFoundException");
  EXPECT_EQ(nf->Message(), "from body");  // the header's message is not copied in
  EXPECT_EQ(nf->ResourceId, "r1");
  EXPECT_EQ(r->Error.Text(),
            "ResourceNotFoundException: from body\n{\n  RespMetadata: {\n    StatusCode: 404,\n"
            "    RequestID: \"rid\"\n  },\n  Message_: \"from body\",\n  ResourceId: \"r1\",\n"
            "  ResourceType: \"sink\"\n}");
  EXPECT_TRUE(body->closed);

  // "Message" and "QUOTACODE" differ in case from the model and must still match. "30" has to
  // arrive as an integer, and the metadata key as "zone", because the error path asks for
  // lower-case keys.
  auto t = DecodeError(429, R"({"Message":"slow","QUOTACODE":"q"})",
                       {{"X-Prvo-Errortype", "ThrottlingException"},
                        {"Retry-After", "30"},
                        {"X-Prv-Meta-Zone", "z1"}});
  const auto* th = t->Error.As<ks::ThrottlingException>();
  ASSERT_NE(th, nullptr) << t->Error.Text();
  EXPECT_EQ(th->Message(), "slow");
  EXPECT_EQ(th->QuotaCode, "q");
  EXPECT_EQ(th->RetryAfterSeconds, 30);
  EXPECT_EQ(th->Meta, (std::map<std::string, std::string>{{"zone", "z1"}}));

  // No header names the error, so "__type" must. "x#ValidationException:bad input" loses the part
  // from the colon on, then the part up to "#", which leaves the table's code.
  auto v = DecodeError(400,
                       R"({"__type":"x#ValidationException:bad input","message":"m",)"
                       R"("fields":[{"name":"a","message":"ma"},{"name":"b"}]})",
                       {});
  const auto* ve = v->Error.As<ks::ValidationException>();
  ASSERT_NE(ve, nullptr) << v->Error.Text();
  ASSERT_EQ(ve->Fields->size(), 2u);
  EXPECT_EQ((*ve->Fields)[1].Name, "b");

  // Here the code comes from the last source, the body's "code" member.
  auto a = DecodeError(403, R"({"code":"AccessDeniedException","message":"denied"})", {});
  ASSERT_NE(a->Error.As<ks::AccessDeniedException>(), nullptr);
  EXPECT_EQ(a->Error.Text(), "AccessDeniedException: denied");
}

// Codes outside the exception table must give a plain request failure with the right code and
// message, not a typed exception.
TEST(RestJsonErrors, OtherCodesBecomeRequestFailures) {
  struct Case {
    std::string what;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string code;
    std::string message;
  };
  // The HTML body in the first row would break the JSON reader, so the row passes only if two
  // filled headers keep the body from being parsed. Its code "ns#Boom:x" is reduced to "Boom".
  const Case cases[] = {
      {"both headers: the body is not read", 500, "<html>proxy</html>",
       {{"X-Prvo-Errortype", "ns#Boom:x"}, {"X-Prvo-Errormessage", "it broke"}}, "Boom",
       "it broke"},
      {"type header and body message", 400, R"({"Message":"m1"})",
       {{"X-Prvo-Errortype", "Unknown"}}, "Unknown", "m1"},
      {"__type before code", 400, R"({"__type":"A","code":"B","message":"m"})", {}, "A", "m"},
      {"code when __type is empty", 400, R"({"__type":"","code":"B"})", {}, "B", ""},
      {"empty body, no headers", 503, "", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = DecodeError(c.status, c.body, c.headers);
    const auto* f = r->Error.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dynamic_cast<const protocol::ServiceException*>(f), nullptr);
    EXPECT_EQ(f->Code(), c.code);
    EXPECT_EQ(f->Message(), c.message);
    EXPECT_EQ(f->StatusCode(), c.status);
    EXPECT_EQ(f->RequestID(), "rid");
    // The service itself reported the error, so there is no underlying cause to carry.
    EXPECT_FALSE(f->OrigErr());
  }
}

TEST(RestJsonErrors, UnreadableErrorsBecomeSerializationErrors) {
  struct Case {
    std::string what;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string cause;
  };
  // The first row has a known type but no message header, so the body is read and its HTML fails
  // as JSON. The second row has valid JSON and fails later, when "soon" is read as the integer
  // Retry-After member.
  const Case cases[] = {
      {"HTML from a proxy", "<html>", {{"X-Prvo-Errortype", "ResourceNotFoundException"}},
       "UnmarshalError: failed to decode response body"},
      {"a header member that does not read", "{}",
       {{"X-Prvo-Errortype", "ThrottlingException"}, {"Retry-After", "soon"}},
       "SerializationError: failed to decode REST response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = DecodeError(502, c.body, c.headers);
    const auto* f = r->Error.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Code(), "SerializationError");
    EXPECT_EQ(f->Message(), "failed to unmarshal response error");
    // The response's own status is kept although the reported problem is one of decoding.
    EXPECT_EQ(f->StatusCode(), 502);
    EXPECT_EQ(f->RequestID(), "rid");
    // Just the start is compared, because the text goes on with details from the failing parser.
    EXPECT_TRUE(f->OrigErr().Text().starts_with(c.cause)) << f->OrigErr().Text();
  }
}

// Without error headers the decoder must read the body, and it then puts a fresh reader over the
// same bytes. Reading the body again here proves that nothing was used up.
TEST(RestJsonErrors, LeavesTheBodyReadableAfterReadingIt) {
  qev::http::Response resp;
  resp.status_code = 400;
  resp.body = std::make_shared<qev::http::StringReader>(R"({"code":"X","message":"m"})");
  auto decoder = protocol::restjson::NewUnmarshalTypedError(ks::exceptionFromCode());
  protocol::DecodedError d = decoder->UnmarshalError(resp, {400, "rid"});
  ASSERT_TRUE(d.service_error);
  EXPECT_EQ(*qev::http::ReadAll(*resp.body), R"({"code":"X","message":"m"})");
}

}  // namespace
