/*
 * Exercises the REST XML protocol steps by calling them directly on in-memory requests, with no
 * network involved. For the outgoing side, a test fills an input record, wraps it with NewRequest,
 * runs Build, and checks the URL, headers, body or error left on the request. For the incoming
 * side, Respond hangs a canned response on the request before UnmarshalMeta, Unmarshal or
 * UnmarshalError runs, and the test then reads the output record or the request's error. The last
 * test pins the handler names.
 */
#include "private/protocol/restxml/restxml.h"

#include <gtest/gtest.h>

#include "private/protocol/xml/xmlutil/testdata/records.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol::restxml {
namespace {

namespace td = ::protocol::xml::xmlutil::testdata;

// The handler lists are empty, so the protocol steps that matter here are the ones a test calls
// itself. The path is a template: Build replaces parts such as {Bucket} from the params record.
std::unique_ptr<qev::request::Request> NewRequest(std::string path, qev::request::Record params,
                                                  qev::request::Record data = {}) {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://z5.example";
  qev::request::Operation op;
  op.Name = "Op";
  op.HTTPMethod = "PUT";
  op.HTTPPath = std::move(path);
  return qev::request::New(qev::Config{}, info, qev::request::Handlers{}, nullptr, op,
                           std::move(params), std::move(data));
}

// The cast looks at the text without consuming the reader. A missing body or a reader of another
// type gives "<no body>", which keeps those cases apart from a body that is present but empty.
std::string BodyOf(const qev::request::Request& r) {
  auto* s = dynamic_cast<qev::http::StringReader*>(r.Body.get());
  return s != nullptr ? s->data() : "<no body>";
}

// Records that Close was called, so a test can check after an unmarshal step that the response
// body was released.
class ClosingReader : public qev::http::StringReader {
 public:
  using StringReader::StringReader;
  void Close() override { closed = true; }
  bool closed = false;
};

std::shared_ptr<ClosingReader> Respond(qev::request::Request& r, int status, std::string body) {
  auto resp = std::make_shared<qev::http::Response>();
  resp->status_code = status;
  resp->header.Set("X-Prvo-Requestid", "rid");
  resp->header.Set("X-Prv-Request-Charged", "requester");
  resp->header.Set("ETag", "\"e\"");
  auto reader = std::make_shared<ClosingReader>(std::move(body));
  resp->body = reader;
  r.HTTPResponse = resp;
  return reader;
}

// Each member has one destination: Bucket goes to the path, ACL to a header, and
// AccessControlPolicy alone to the body.
TEST(RestXMLBuild, StructurePayloadIsTheOnlyTopLevelElement) {
  td::PutBucketAclInput in;
  in.Bucket = "my bucket";
  in.ACL = " private ";
  td::Grant grant;
  grant.Grantee.emplace().Type = "CanonicalUser";
  // The ampersand checks text escaping: a&b has to appear as a&amp;b in the body. Type, set above,
  // comes out as the xsi:type attribute and not as a child element.
  grant.Grantee->ID = "a&b";
  grant.Permission = "FULL_CONTROL";
  in.AccessControlPolicy.emplace().Grants = ::qev::shape::List<td::Grant>{grant};
  auto req = NewRequest("/{Bucket}?acl", qev::request::Record::Ref(&in));
  Build(*req);
  ASSERT_FALSE(req->Error) << req->Error.Text();
  EXPECT_EQ(BodyOf(*req),
            "<AccessControlPolicy xmlns=\"http://z5.example/doc/2006-03-01/\"><AccessControlList>"
            "<Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:type=\"CanonicalUser\"><ID>a&amp;b</ID></Grantee>"
            "<Permission>FULL_CONTROL</Permission></Grant></AccessControlList>"
            "</AccessControlPolicy>");
  // The blank in the bucket name is escaped as %20. The "?acl" of the template is split off into
  // the query, where a key without a value is written "acl=".
  EXPECT_EQ(req->HTTPRequest->url.EscapedPath(), "/my%20bucket");
  EXPECT_EQ(req->HTTPRequest->url.raw_query, "acl=");
  // The header value has lost the blanks around " private ".
  EXPECT_EQ(req->HTTPRequest->header.Get("X-Prv-Acl"), "private");
  EXPECT_FALSE(req->HTTPRequest->header.Has("Content-Type")) << "no content type from this step";
}

TEST(RestXMLBuild, BodiesOfOtherInputs) {
  td::DeleteBucketInput del;
  del.Bucket = "b";
  auto req = NewRequest("/{Bucket}", qev::request::Record::Ref(&del));
  Build(*req);
  ASSERT_FALSE(req->Error);
  EXPECT_EQ(BodyOf(*req), "") << "members all outside the body: an empty body, no element";

  td::PutObjectInput put;
  put.Bucket = "b";
  put.Key = "k/x.txt";
  put.Body = qev::shape::Bytes{'<', 'r', 'a', 'w', '>'};
  auto upload = NewRequest("/{Bucket}/{Key+}", qev::request::Record::Ref(&put));
  Build(*upload);
  ASSERT_FALSE(upload->Error) << upload->Error.Text();
  EXPECT_EQ(upload->HTTPRequest->url.EscapedPath(), "/b/k/x.txt");
  // Reads through the general reader interface, since BodyOf only understands a StringReader. A
  // failed read becomes "?", which cannot equal the expected text.
  auto body = qev::http::ReadAll(*upload->Body);
  EXPECT_EQ(body.value_or("?"), "<raw>") << "a blob payload travels raw, without XML";
}

TEST(RestXMLBuild, EncodingFailureIsARequestFailureWithStatusZero) {
  td::Everything bad;
  bad.Token = "t";
  // A JSON object as the value of Doc is what the encoder refuses.
  bad.Doc = qev::shape::JsonValue(qev::shape::JsonValue::Object{{"a", 1}});
  auto req = NewRequest("/", qev::request::Record::Ref(&bad));
  Build(*req);
  const auto* f = req->Error.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr) << req->Error.Text();
  EXPECT_EQ(f->Code(), "SerializationError");
  EXPECT_EQ(f->Message(), "failed to encode rest XML request");
  // No response exists while the request is being built, so the failure carries status 0.
  EXPECT_EQ(f->StatusCode(), 0);
  // Only a part of the inner error's text is compared; it has to name the member that failed.
  EXPECT_NE(f->OrigErr().Text().find("unsupported value for param Doc"), std::string::npos);
}

TEST(RestXMLUnmarshal, TopElementFillsTheOutput) {
  auto out = std::make_shared<td::GetBucketAclOutput>();
  auto req = NewRequest("/", {}, qev::request::Record::Own(out));
  auto body = Respond(*req, 200,
                      "<AccessControlPolicy xmlns=\"http://z5.example/doc/2006-03-01/\">"
                      "<Owner><ID>o</ID><DisplayName>Owner</DisplayName></Owner>"
                      "<AccessControlList><Grant><Grantee "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      "xsi:type=\"Group\"><URI>u</URI></Grantee><Permission>READ</Permission>"
                      "</Grant></AccessControlList></AccessControlPolicy>");
  // Both steps are needed for the checks below: the request id and RequestCharged come from
  // headers, while Owner and Grants come from the body.
  UnmarshalMeta(*req);
  Unmarshal(*req);
  ASSERT_FALSE(req->Error) << req->Error.Text();
  EXPECT_TRUE(body->closed);
  EXPECT_EQ(req->RequestID, "rid");
  EXPECT_EQ(out->RequestCharged, "requester");
  // The root element AccessControlPolicy has no member of its own in the output; its children fill
  // Owner and Grants directly.
  EXPECT_EQ(out->Owner->DisplayName, "Owner");
  ASSERT_EQ(out->Grants->size(), 1u);
  EXPECT_EQ((*out->Grants)[0].Grantee->Type, "Group");
  EXPECT_EQ((*out->Grants)[0].Permission, "READ");

  // An empty body on a 200 response is no error and leaves the output's members unset.
  auto empty_out = std::make_shared<td::GetBucketAclOutput>();
  auto empty = NewRequest("/", {}, qev::request::Record::Own(empty_out));
  Respond(*empty, 200, "");
  Unmarshal(*empty);
  EXPECT_FALSE(empty->Error);
  EXPECT_FALSE(empty_out->Owner);
}

TEST(RestXMLUnmarshal, BadDocumentIsARequestFailure) {
  auto out = std::make_shared<td::GetBucketAclOutput>();
  auto req = NewRequest("/", {}, qev::request::Record::Own(out));
  auto body = Respond(*req, 200, "<AccessControlPolicy><Owner>");
  // Set by hand because UnmarshalMeta is not run here; the failure has to carry this id along with
  // the response's status.
  req->RequestID = "rid";
  Unmarshal(*req);
  const auto* f = req->Error.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Code(), "SerializationError");
  EXPECT_EQ(f->Message(), "failed to decode REST XML response");
  EXPECT_EQ(f->StatusCode(), 200);
  EXPECT_EQ(f->RequestID(), "rid");
  // The body must be closed on the failure path too.
  EXPECT_TRUE(body->closed);
}

TEST(RestXMLUnmarshal, BlobPayloadTakesTheRawBody) {
  auto out = std::make_shared<td::GetObjectOutput>();
  auto req = NewRequest("/", {}, qev::request::Record::Own(out));
  // Not well-formed XML on purpose: success shows that the body is copied to the blob member byte
  // for byte and never parsed.
  Respond(*req, 200, "<not>xml");
  UnmarshalMeta(*req);
  Unmarshal(*req);
  ASSERT_FALSE(req->Error) << req->Error.Text();
  EXPECT_EQ(out->Body, (qev::shape::Bytes{'<', 'n', 'o', 't', '>', 'x', 'm', 'l'}));
  EXPECT_EQ(out->ETag, "\"e\"");
}

TEST(RestXMLUnmarshalError, UsesTheQueryErrorDocuments) {
  auto req = NewRequest("/", {});
  Respond(*req, 404,
          "<ErrorResponse><Error><Code>NoSuchBucket</Code><Message>gone</Message></Error>"
          "<RequestId>doc</RequestId></ErrorResponse>");
  req->RequestID = "rid";
  UnmarshalError(*req);
  const auto* f = req->Error.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Code(), "NoSuchBucket");
  EXPECT_EQ(f->Message(), "gone");
  EXPECT_EQ(f->StatusCode(), 404);
  // The RequestId inside the document wins over the "rid" already on the request.
  EXPECT_EQ(f->RequestID(), "doc");

  auto other = NewRequest("/", {});
  // A bare Error root, without the ErrorResponse wrapper, is not recognised, so its NoSuchKey code
  // is not used and a SerializationError results.
  Respond(*other, 404, "<Error><Code>NoSuchKey</Code></Error>");
  UnmarshalError(*other);
  f = other->Error.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Code(), "SerializationError");
  EXPECT_EQ(f->Message(), "failed to unmarshal error message");
}

TEST(RestXMLHandlers, NamesOfTheSteps) {
  // The names are compared as exact strings, so renaming a step breaks this test.
  EXPECT_EQ(BuildHandler().Name, "qevsdk.restxml.Build");
  EXPECT_EQ(UnmarshalHandler().Name, "qevsdk.restxml.Unmarshal");
  EXPECT_EQ(UnmarshalMetaHandler().Name, "qevsdk.restxml.UnmarshalMeta");
  EXPECT_EQ(UnmarshalErrorHandler().Name, "qevsdk.restxml.UnmarshalError");
}

}  // namespace
}  // namespace protocol::restxml
