#include "private/protocol/query/query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "private/protocol/xml/xmlutil/testdata/records.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol::query {
namespace {

namespace td = ::protocol::xml::xmlutil::testdata;
using qev::shape::Time;



std::unique_ptr<qev::request::Request> NewRequest(qev::request::Record params,
                                                  qev::request::Record data = {}) {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://sts.example";
  info.APIVersion = "2011-06-15";
  qev::request::Operation op;
  op.Name = "AssumeRole";
  op.HTTPMethod = "POST";
  op.HTTPPath = "/?existing=1";
  return qev::request::New(qev::Config{}, info, qev::request::Handlers{}, nullptr, op,
                           std::move(params), std::move(data));
}

std::string BodyOf(const qev::request::Request& r) {
  auto* s = dynamic_cast<qev::http::StringReader*>(r.Body.get());
  return s != nullptr ? s->data() : "<no body>";
}

// ClosingReader: a body that remembers being closed.
class ClosingReader : public qev::http::StringReader {
 public:
  using StringReader::StringReader;
  void Close() override { closed = true; }
  bool closed = false;
};

std::shared_ptr<ClosingReader> Respond(qev::request::Request& r, int status, std::string body,
                                       std::string request_id = "hdr-id") {
  auto resp = std::make_shared<qev::http::Response>();
  resp->status_code = status;
  if (!request_id.empty()) resp->header.Set("X-Prvo-Requestid", request_id);
  auto reader = std::make_shared<ClosingReader>(std::move(body));
  resp->body = reader;
  r.HTTPResponse = resp;
  r.RequestID = request_id;
  return reader;
}

TEST(QueryBuild, FormsByteForByte) {
  struct Case {
    const char* label;
    std::function<void(td::AssumeRoleInput&)> set;
    std::string want;
  };
  const Time t = Time::Unix(1709622489, 123'999'999);
  const std::string kA = "Action=AssumeRole";
  const std::string kV = "Version=2011-06-15";
  const std::string kT = "ClientToken=tok";
  const Case cases[] = {
      {"no member set", [](td::AssumeRoleInput&) {}, kA + "&" + kT + "&" + kV},
      {"texts are escaped", [](td::AssumeRoleInput& in) {
         in.RoleSessionName = "a b+c/d~e*-_.";
         in.RoleQrn = "qrn:x:\xc3\xa9";
       }, kA + "&" + kT + "&RoleQrn=qrn%3Ax%3A%C3%A9&RoleSessionName=a+b%2Bc%2Fd~e%2A-_.&" + kV},
      {"list of records", [](td::AssumeRoleInput& in) {
         td::Tag tag;
         tag.Key = "k";
         tag.Value = "v";
         in.Tags = ::qev::shape::List<td::Tag>{tag, td::Tag{}};
       }, kA + "&" + kT + "&Tags.member.1.Key=k&Tags.member.1.Value=v&" + kV},
      {"empty but present list", [](td::AssumeRoleInput& in) {
         in.TransitiveTagKeys = std::vector<std::string>{};
       }, kA + "&" + kT + "&TransitiveTagKeys=&" + kV},
      {"tenth element sorts before the second", [](td::AssumeRoleInput& in) {
         std::vector<std::string> keys;
         for (int i = 1; i <= 10; ++i) keys.push_back("k" + std::to_string(i));
         in.TransitiveTagKeys = keys;
       }, kA + "&" + kT + "&TransitiveTagKeys.member.1=k1&TransitiveTagKeys.member.10=k10"
          "&TransitiveTagKeys.member.2=k2&TransitiveTagKeys.member.3=k3"
          "&TransitiveTagKeys.member.4=k4&TransitiveTagKeys.member.5=k5"
          "&TransitiveTagKeys.member.6=k6&TransitiveTagKeys.member.7=k7"
          "&TransitiveTagKeys.member.8=k8&TransitiveTagKeys.member.9=k9&" + kV},
      {"flattened and named lists", [](td::AssumeRoleInput& in) {
         in.Flat = std::vector<std::string>{"a", "b"};
         in.Listed = std::vector<std::string>{"x"};
       }, kA + "&" + kT + "&Item.1=a&Item.2=b&Listed.item.1=x&" + kV},
      {"maps by key", [](td::AssumeRoleInput& in) {
         in.Attributes = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
         in.FlatAttributes = std::map<std::string, std::string>{{"k", "v"}};
       }, kA + "&Attributes.entry.1.key=a&Attributes.entry.1.value=1&Attributes.entry.2.key=b"
          "&Attributes.entry.2.value=2&" + kT + "&FlatAttributes.1.Name=k&FlatAttributes.1.Val=v&" + kV},
      {"empty map", [](td::AssumeRoleInput& in) {
         in.Attributes = std::map<std::string, std::string>{};
       }, kA + "&Attributes=&" + kT + "&" + kV},
      {"numbers and booleans", [](td::AssumeRoleInput& in) {
         in.DurationSeconds = -900;
         in.Ratio = 1e21;
         in.Ratio32 = static_cast<double>(0.1f);
         in.Enabled = true;
       }, kA + "&" + kT + "&DurationSeconds=-900&Enabled=true&Ratio=1000000000000000000000&Ratio32=0.1&" + kV},
      {"special floats", [](td::AssumeRoleInput& in) {
         in.Ratio = std::numeric_limits<double>::infinity();
         in.Ratio32 = std::numeric_limits<double>::quiet_NaN();
       }, kA + "&" + kT + "&Ratio=Infinity&Ratio32=NaN&" + kV},
      {"negative infinity", [](td::AssumeRoleInput& in) {
         in.Ratio = -std::numeric_limits<double>::infinity();
       }, kA + "&" + kT + "&Ratio=-Infinity&" + kV},
      {"timestamps", [&](td::AssumeRoleInput& in) {
         in.Since = t;
         in.SinceUnix = t;
       }, kA + "&" + kT + "&Since=2024-03-05T07%3A08%3A09.123Z&SinceUnix=1709622489.123&" + kV},
      {"base64", [](td::AssumeRoleInput& in) {
         in.Blob = qev::shape::Bytes{'h', 'i', 0xff};
       }, kA + "&Blob=aGn%2F&" + kT + "&" + kV},
      {"wire names, ignored and location-bound members", [](td::AssumeRoleInput& in) {
         in.Renamed = "r";
         in.Skipped = "s";
         in.InHeader = "h";
       }, kA + "&" + kT + "&Other=r&" + kV + "&x-in=h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    td::AssumeRoleInput in;
    in.ClientToken = "tok";  // a set token is sent as it is
    c.set(in);
    auto req = NewRequest(qev::request::Record::Ref(&in));
    Build(*req);
    ASSERT_FALSE(req->Error) << req->Error.Text();
    EXPECT_EQ(req->HTTPRequest->method, "POST");
    EXPECT_EQ(req->HTTPRequest->header.Get("Content-Type"),
              "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(BodyOf(*req), c.want);
  }
}

TEST(QueryBuild, NoInputSendsActionAndVersionOnly) {
  auto none = NewRequest({});
  Build(*none);
  EXPECT_EQ(BodyOf(*none), "Action=AssumeRole&Version=2011-06-15");
}

TEST(QueryBuild, IdempotencyTokenFillsAnUnsetMemberOnly) {
  td::AssumeRoleInput in;
  Form form;
  ASSERT_FALSE(Parse(form, qev::shape::Value::Of(in)));
  ASSERT_EQ(form.count("ClientToken"), 1u);
  EXPECT_EQ(form["ClientToken"][0].size(), 36u);
  EXPECT_FALSE(in.ClientToken) << "the caller's record stays unchanged";
}

TEST(QueryBuild, PresignedRequestCarriesTheFormInTheQuery) {
  td::AssumeRoleInput in;
  in.RoleQrn = "r";
  in.ClientToken = "t";
  auto req = NewRequest(qev::request::Record::Ref(&in));
  const auto body_before = req->Body;
  req->ExpireTime = std::chrono::minutes(15);
  Build(*req);
  ASSERT_FALSE(req->Error);
  EXPECT_EQ(req->HTTPRequest->method, "GET");
  EXPECT_EQ(req->HTTPRequest->url.raw_query,
            "Action=AssumeRole&ClientToken=t&RoleQrn=r&Version=2011-06-15");
  EXPECT_FALSE(req->HTTPRequest->header.Has("Content-Type"));
  EXPECT_EQ(req->Body, body_before) << "no body from this step";
}

TEST(QueryBuild, UnsupportedValueIsASerializationError) {
  td::AssumeRoleInput in;
  in.Doc = qev::shape::JsonValue(qev::shape::JsonValue::Object{{"a", 1}});
  auto req = NewRequest(qev::request::Record::Ref(&in));
  const auto body_before = req->Body;
  Build(*req);
  const auto* e = req->Error.As<qev::qeverr::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), "SerializationError");
  EXPECT_EQ(e->Message(), "failed encoding Query request");
  EXPECT_EQ(e->OrigErr().Text().rfind("unsupported value for param Doc: ", 0), 0u)
      << e->OrigErr().Text();
  EXPECT_EQ(req->Body, body_before);
  EXPECT_EQ(req->HTTPRequest->method, "POST") << "nothing else changes";
}

TEST(QueryUnmarshal, DecodesTheResultElement) {
  auto out = std::make_shared<td::AssumeRoleOutput>();
  auto req = NewRequest({}, qev::request::Record::Own(out));
  auto body = Respond(*req, 200,
                      "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AK"
                      "</AccessKeyId></Credentials><Names><member>n</member></Names>"
                      "</AssumeRoleResult><ResponseMetadata><RequestId>x</RequestId>"
                      "</ResponseMetadata></AssumeRoleResponse>");
  Unmarshal(*req);
  ASSERT_FALSE(req->Error) << req->Error.Text();
  EXPECT_EQ(out->Credentials->AccessKeyId, "AK");
  EXPECT_EQ(out->Names, (std::vector<std::string>{"n"}));
  EXPECT_TRUE(body->closed);

  auto empty_out = std::make_shared<td::AssumeRoleOutput>();
  auto empty = NewRequest({}, qev::request::Record::Own(empty_out));
  Respond(*empty, 200, "");
  Unmarshal(*empty);
  EXPECT_FALSE(empty->Error);
  EXPECT_FALSE(empty_out->Credentials);
}

TEST(QueryUnmarshal, BadDocumentIsARequestFailure) {
  auto out = std::make_shared<td::AssumeRoleOutput>();
  auto req = NewRequest({}, qev::request::Record::Own(out));
  auto body = Respond(*req, 200, "<AssumeRoleResponse><AssumeRoleResult>", "rid");
  Unmarshal(*req);
  const auto* f = req->Error.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Code(), "SerializationError");
  EXPECT_EQ(f->Message(), "failed decoding Query response");
  EXPECT_EQ(f->StatusCode(), 200);
  EXPECT_EQ(f->RequestID(), "rid");
  EXPECT_TRUE(f->OrigErr());
  EXPECT_TRUE(body->closed);
}

TEST(QueryUnmarshalMeta, TakesTheRequestIdHeader) {
  auto req = NewRequest({});
  Respond(*req, 200, "", "abc");
  req->RequestID = "";
  UnmarshalMeta(*req);
  EXPECT_EQ(req->RequestID, "abc");
  Respond(*req, 200, "", "");
  UnmarshalMeta(*req);
  EXPECT_EQ(req->RequestID, "");
}

TEST(QueryUnmarshalError, ErrorDocuments) {
  struct Case {
    const char* label;
    std::string body;
    std::string code, message, request_id;
    std::string cause;  // non-empty: a "failed to unmarshal error message" failure
  };
  const Case cases[] = {
      {"error response",
       "<ErrorResponse xmlns=\"https://iam.example/doc/2010-05-08/\"><Error><Type>Sender</Type>"
       "<Code>\n  NoSuchEntity \n</Code><Message> The role cannot be found.\t</Message></Error>"
       "<RequestId>doc-id</RequestId></ErrorResponse>",
       "NoSuchEntity", "The role cannot be found.", "doc-id", ""},
      {"no request id in the document",
       "<ErrorResponse><Error><Code>Throttling</Code><Message>Rate exceeded</Message></Error>"
       "</ErrorResponse>",
       "Throttling", "Rate exceeded", "hdr-id", ""},
      {"service unavailable", "<ServiceUnavailableException/>", "ServiceUnavailableException",
       "service is unavailable", "hdr-id", ""},
      {"empty body", "", "", "", "hdr-id", ""},
      {"other top element", "<Error><Code>X</Code></Error>", "", "", "hdr-id",
       "unknown error response tag, {{ Error} []}"},
      {"malformed", "<ErrorResponse><Error>", "", "", "hdr-id", "XML syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto req = NewRequest({});
    auto body = Respond(*req, 403, c.body);
    UnmarshalError(*req);
    EXPECT_TRUE(body->closed);
    const auto* f = req->Error.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr) << req->Error.Text();
    EXPECT_EQ(f->StatusCode(), 403);
    EXPECT_EQ(f->RequestID(), c.request_id);
    if (c.cause.empty()) {
      EXPECT_EQ(f->Code(), c.code);
      EXPECT_EQ(f->Message(), c.message);
      EXPECT_FALSE(f->OrigErr());
      continue;
    }
    EXPECT_EQ(f->Code(), "SerializationError");
    EXPECT_EQ(f->Message(), "failed to unmarshal error message");
    const auto* ue = f->OrigErr().As<qev::qeverr::UnmarshalError>();
    ASSERT_NE(ue, nullptr);
    EXPECT_EQ(ue->Message(), "failed to unmarshal error message");
    EXPECT_EQ(ue->Bytes(), c.body);
    EXPECT_NE(ue->OrigErr().Text().find(c.cause), std::string::npos) << ue->OrigErr().Text();
  }
}

TEST(QueryHandlers, NamesOfTheSteps) {
  EXPECT_EQ(BuildHandler().Name, "qevsdk.query.Build");
  EXPECT_EQ(UnmarshalHandler().Name, "qevsdk.query.Unmarshal");
  EXPECT_EQ(UnmarshalMetaHandler().Name, "qevsdk.query.UnmarshalMeta");
  EXPECT_EQ(UnmarshalErrorHandler().Name, "qevsdk.query.UnmarshalError");
}

}  // namespace
}  // namespace protocol::query
