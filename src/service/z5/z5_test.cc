// The object-storage client against the loopback HTTPS stand-in and its independent
// signature check, path-style (no addressing step is installed yet): a bucket's round trip
// with paged walks of each token shape, keys that arrive verbatim, the content-MD5 trait,
// WriteGetObjectResponse's unsigned payload, the waiters, a nested input's check, the record
// getters and the XML rules of the records.
#include "service/z5/api.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback/loopback.h"
#include "qev/http/http.h"
#include "service/z5/getters.h"
#include "service/z5/z5iface/interface.h"

namespace {

namespace lb = ::testing::loopback;
using lb::Reply;

constexpr const char* kXml = "application/xml";

class Z5Test : public ::testing::Test {
 protected:
  void SetUp() override { client_ = z5::New(provider_, {}); }

  // Signed: every request so far verified under the signing name "z5".
  void ExpectAllSigned() {
    for (const auto& r : svc_.received()) EXPECT_EQ(r.signature_problem, "") << r.target;
  }

  lb::LoopbackService svc_{"z5"};
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0), "z5"};
  std::shared_ptr<z5::Z5> client_;
};

// Md5Base64: the base64 text of the MD5 digest of `s`, computed apart from the client.
std::string Md5Base64(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), d, &len, EVP_md5(), nullptr);
  unsigned char out[32];
  const int n = EVP_EncodeBlock(out, d, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

std::shared_ptr<qev::http::StringReader> Body(std::string s) {
  return std::make_shared<qev::http::StringReader>(std::move(s));
}

TEST_F(Z5Test, BucketRoundTripWithPagedWalksOfEachTokenShape) {
  svc_.Push({.status = 200, .content_type = kXml, .headers = {{"Location", "/b1"}}});
  auto [created, cerr] = client_->CreateBucket(
      z5::CreateBucketInput().SetBucket("b1").SetCreateBucketConfiguration(
          z5::CreateBucketConfiguration().SetLocationConstraint("us-test-1")));
  ASSERT_FALSE(cerr) << cerr.Text();
  EXPECT_EQ(created.Location.value_or(""), "/b1");

  svc_.Push({.status = 200, .headers = {{"ETag", "\"e1\""}}});
  auto [put, perr] = client_->PutObject(
      z5::PutObjectInput().SetBucket("b1").SetKey("k1").SetBody(Body("hello")));
  ASSERT_FALSE(perr) << perr.Text();
  EXPECT_EQ(put.ETag.value_or(""), "\"e1\"");

  svc_.Push({.status = 200, .headers = {{"ETag", "\"e1\""}, {"Content-Length", "5"}}});
  auto [head, herr] = client_->HeadObject(z5::HeadObjectInput().SetBucket("b1").SetKey("k1"));
  ASSERT_FALSE(herr) << herr.Text();
  EXPECT_EQ(head.ContentLength.value_or(-1), 5);

  svc_.Push({.status = 200, .body = "hello", .content_type = "application/octet-stream"});
  auto [got, gerr] = client_->GetObject(z5::GetObjectInput().SetBucket("b1").SetKey("k1"));
  ASSERT_FALSE(gerr) << gerr.Text();
  ASSERT_TRUE(got.Body);
  EXPECT_EQ(qev::http::ReadAll(*got.Body).value_or("?"), "hello");

  // The compound token: a truncated page without NextMarker continues after its last key.
  svc_.Push({.body = "<ListBucketResult><IsTruncated>true</IsTruncated>"
                     "<Contents><Key>k1</Key></Contents><Contents><Key>k2</Key></Contents>"
                     "</ListBucketResult>", .content_type = kXml});
  svc_.Push({.body = "<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker>k5</NextMarker>"
                     "<Contents><Key>k3</Key></Contents></ListBucketResult>", .content_type = kXml});
  svc_.Push({.body = "<ListBucketResult><IsTruncated>false</IsTruncated>"
                     "<Contents><Key>k6</Key></Contents></ListBucketResult>", .content_type = kXml});
  std::vector<std::string> keys;
  auto lerr = client_->ListObjectsPages(z5::ListObjectsInput().SetBucket("b1"),
                                        [&](z5::ListObjectsOutput* page, bool) {
                                          if (page->Contents)
                                            for (const auto& o : *page->Contents)
                                              keys.push_back(o.Key.value_or(""));
                                          return true;
                                        });
  ASSERT_FALSE(lerr) << lerr.Text();
  EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2", "k3", "k6"}));

  svc_.Push({.body = "<ListBucketResult><NextContinuationToken>t2</NextContinuationToken>"
                     "<Contents><Key>k1</Key></Contents></ListBucketResult>", .content_type = kXml});
  svc_.Push({.body = "<ListBucketResult><Contents><Key>k2</Key></Contents></ListBucketResult>", .content_type = kXml});
  int pages = 0;
  auto verr = client_->ListObjectsV2Pages(z5::ListObjectsV2Input().SetBucket("b1"),
                                          [&](z5::ListObjectsV2Output*, bool last) {
                                            ++pages;
                                            EXPECT_EQ(last, pages == 2);
                                            return true;
                                          });
  ASSERT_FALSE(verr) << verr.Text();
  EXPECT_EQ(pages, 2);

  svc_.Push({.status = 204});
  auto [del, derr] = client_->DeleteObject(z5::DeleteObjectInput().SetBucket("b1").SetKey("k1"));
  ASSERT_FALSE(derr) << derr.Text();
  svc_.Push({.status = 204});
  auto [dbk, dberr] = client_->DeleteBucket(z5::DeleteBucketInput().SetBucket("b1"));
  ASSERT_FALSE(dberr) << dberr.Text();

  const auto got_reqs = svc_.received();
  std::vector<std::string> targets;
  for (const auto& r : got_reqs) targets.push_back(r.method + " " + r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "PUT /b1", "PUT /b1/k1", "HEAD /b1/k1", "GET /b1/k1", "GET /b1",
                         "GET /b1?marker=k2", "GET /b1?marker=k5", "GET /b1?list-type=2",
                         "GET /b1?continuation-token=t2&list-type=2", "DELETE /b1/k1",
                         "DELETE /b1"}));
  EXPECT_NE(got_reqs[0].body.find("<CreateBucketConfiguration xmlns=\"https://z5.qevcloud.com/doc/2006-03-01/\">"
                                  "<LocationConstraint>us-test-1</LocationConstraint>"),
            std::string::npos)
      << got_reqs[0].body;
  EXPECT_EQ(got_reqs[1].body, "hello");
  ExpectAllSigned();
}

TEST_F(Z5Test, KeysArriveVerbatimAndTheSignatureHolds) {
  // The REST protocol cleans paths unless told not to; a key is sent as given only then.
  auto client = z5::New(provider_, {qev::Config().WithDisableRestProtocolURICleaning(true)});
  const std::string key = "a/../b//c+d e/\xc3\xbc";
  svc_.Push({.status = 200});
  auto [out, err] = client->PutObject(
      z5::PutObjectInput().SetBucket("b1").SetKey(key).SetBody(Body("x")));
  ASSERT_FALSE(err) << err.Text();
  const auto r = svc_.received().back();
  EXPECT_EQ(r.path, "/b1/a/../b//c%2Bd%20e/%C3%BC");
  EXPECT_EQ(r.body, "x");
  ExpectAllSigned();
}

TEST_F(Z5Test, DeleteObjectsCarriesTheBodysContentMD5) {
  svc_.Push({.body = "<DeleteResult><Deleted><Key>k1</Key></Deleted></DeleteResult>", .content_type = kXml});
  auto [out, err] = client_->DeleteObjects(z5::DeleteObjectsInput().SetBucket("b1").SetDelete(
      z5::Delete().SetObjects({z5::ObjectIdentifier().SetKey("k1"),
                               z5::ObjectIdentifier().SetKey("k2")})));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(out.Deleted.has_value());
  EXPECT_EQ(out.Deleted->size(), 1u);
  const auto r = svc_.received().back();
  EXPECT_EQ(r.target, "/b1?delete=");
  ASSERT_TRUE(r.HasHeader("Content-Md5"));
  EXPECT_EQ(r.Header("Content-Md5"), Md5Base64(r.body));
  ExpectAllSigned();
}

TEST_F(Z5Test, WriteGetObjectResponseSignsAnUnsignedPayload) {
  auto client = z5::New(provider_, {qev::Config().WithDisableEndpointHostPrefix(true)});
  svc_.Push({.status = 200});
  auto [out, err] = client->WriteGetObjectResponse(
      z5::WriteGetObjectResponseInput().SetRequestRoute("r1").SetRequestToken("t").SetBody(
          Body("object bytes")));
  ASSERT_FALSE(err) << err.Text();
  const auto r = svc_.received().back();
  EXPECT_EQ(r.Header("X-Prv-Content-Sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(r.body, "object bytes");
  ExpectAllSigned();

  auto req = client->WriteGetObjectResponseRequest({}).first;
  ASSERT_GT(req->Handlers.Sign.Len(), 0u);
  EXPECT_EQ(req->Handlers.Sign.Names().front(), "v4.CustomSignerHandler");
}

TEST_F(Z5Test, EachWaiterEndsOnItsAnswer) {
  struct Case {
    const char* name;
    int status;
  };
  for (const Case& c : {Case{"BucketExists", 403}, Case{"BucketNotExists", 404},
                        Case{"ObjectExists", 200}, Case{"ObjectNotExists", 404}}) {
    SCOPED_TRACE(c.name);
    const size_t before = svc_.received().size();
    svc_.Push({.status = c.status});
    errors::Error err;
    const std::string name = c.name;
    if (name == "BucketExists") err = client_->WaitUntilBucketExists(z5::HeadBucketInput().SetBucket("b"));
    if (name == "BucketNotExists") err = client_->WaitUntilBucketNotExists(z5::HeadBucketInput().SetBucket("b"));
    if (name == "ObjectExists") err = client_->WaitUntilObjectExists(z5::HeadObjectInput().SetBucket("b").SetKey("k"));
    if (name == "ObjectNotExists") err = client_->WaitUntilObjectNotExists(z5::HeadObjectInput().SetBucket("b").SetKey("k"));
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(svc_.received().size(), before + 1);
  }
}

// The XML rules of the records, each on the wire: a single element beside a flattened list of
// the same element name, the empty element of a present record without members, a payload
// read from the root element whatever its name, and the time format chosen by where a time
// travels (an HTTP date in the query and headers, ISO 8601 in XML).
TEST_F(Z5Test, XmlRulesOnTheWire) {
  const auto at = qev::shape::Time::Unix(1700000000);
  struct Case {
    const char* name;
    std::function<errors::Error()> call;
    const char* want_in_target;  // "" for none
    const char* want_in_body;
    const char* want_header;     // "name: value" or ""
  };
  std::vector<Case> cases = {
      {"single element beside its flattened list",
       [&] {
         return client_->PutBucketNotification(
             z5::PutBucketNotificationInput().SetBucket("b").SetNotificationConfiguration(
                 z5::NotificationConfigurationDeprecated().SetCloudFunctionConfiguration(
                     z5::CloudFunctionConfiguration().SetEvent("e0").SetEvents(
                         {"e1", "e2"})))).second;
       },
       "", "<CloudFunctionConfiguration><Event>e0</Event><Event>e1</Event><Event>e2</Event>", ""},
      {"present record without members",
       [&] {
         return client_->PutBucketNotificationConfiguration(
             z5::PutBucketNotificationConfigurationInput().SetBucket("b")
                 .SetNotificationConfiguration(z5::NotificationConfiguration()
                     .SetLumenfordConfiguration(z5::LumenfordConfiguration()))).second;
       },
       "", "<LumenfordConfiguration></LumenfordConfiguration>", ""},
      {"time in the query and in a header",
       [&] {
         return client_->GetObject(z5::GetObjectInput().SetBucket("b").SetKey("k")
                                       .SetResponseExpires(at).SetIfModifiedSince(at)).second;
       },
       "response-expires=Tue%2C%2014%20Nov%202023%2022%3A13%3A20%20GMT", "",
       "If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT"},
      {"time in XML",
       [&] {
         return client_->PutObjectRetention(
             z5::PutObjectRetentionInput().SetBucket("b").SetKey("k").SetRetention(
                 z5::ObjectLockRetention().SetRetainUntilDate(at))).second;
       },
       "", "<RetainUntilDate>2023-11-14T22:13:20Z</RetainUntilDate>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.Push({.status = 200});
    errors::Error err = c.call();
    ASSERT_FALSE(err) << err.Text();
    const auto r = svc_.received().back();
    if (*c.want_in_target) {
      EXPECT_NE(r.target.find(c.want_in_target), std::string::npos) << r.target;
    }
    if (*c.want_in_body) {
      EXPECT_NE(r.body.find(c.want_in_body), std::string::npos) << r.body;
    }
    if (*c.want_header) {
      const std::string h = c.want_header;
      const size_t colon = h.find(": ");
      EXPECT_EQ(r.Header(h.substr(0, colon)), h.substr(colon + 2));
    }
  }
  ExpectAllSigned();

  // A payload is read from the body's root element, whatever its name.
  svc_.Push({.body = "<AnyRootName><Id>a1</Id></AnyRootName>", .content_type = kXml});
  auto [out, err] = client_->GetBucketAnalyticsConfiguration(
      z5::GetBucketAnalyticsConfigurationInput().SetBucket("b").SetId("a1"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(out.AnalyticsConfiguration.has_value());
  EXPECT_EQ(out.AnalyticsConfiguration->Id.value_or(""), "a1");
}

TEST(Z5Validate, NestedInputReportsEachProblemWithItsPath) {
  auto in = z5::PutBucketAnalyticsConfigurationInput().SetBucket("").SetAnalyticsConfiguration(
      z5::AnalyticsConfiguration()
          .SetFilter(z5::AnalyticsFilter().SetAnd(z5::AnalyticsAndOperator().SetTags(
              {z5::Tag().SetKey("a").SetValue("1"), z5::Tag().SetKey("b")})))
          .SetStorageClassAnalysis(z5::StorageClassAnalysis()));
  errors::Error err = in.Validate();
  ASSERT_TRUE(err);
  const std::string text = err.Text();
  for (const char* want : {"minimum field size of 1, PutBucketAnalyticsConfigurationInput.Bucket.",
                           "missing required field, PutBucketAnalyticsConfigurationInput.Id.",
                           "missing required field, PutBucketAnalyticsConfigurationInput."
                           "AnalyticsConfiguration.Id.",
                           "missing required field, PutBucketAnalyticsConfigurationInput."
                           "AnalyticsConfiguration.Filter.And.Tags[1].Value."}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

TEST(Z5Getters, ReadTheMembersThroughTheDescriptors) {
  EXPECT_TRUE(z5::HasBucketGetter(z5::GetObjectInput::kShape));
  EXPECT_TRUE(z5::HasBucketGetter(z5::AnalyticsZ5BucketDestination::kShape));
  EXPECT_FALSE(z5::HasEndpointQRNGetter(z5::AnalyticsZ5BucketDestination::kShape));
  EXPECT_FALSE(z5::HasEndpointQRNGetter(z5::CreateBucketInput::kShape));
  EXPECT_TRUE(z5::HasEndpointQRNGetter(z5::GetObjectInput::kShape));
  EXPECT_FALSE(z5::HasBucketGetter(z5::CreateBucketConfiguration::kShape));  // a record Bucket
  EXPECT_TRUE(z5::HasSSECustomerKeyGetter(z5::GetObjectInput::kShape));
  EXPECT_TRUE(z5::HasCopySourceSSECustomerKeyGetter(z5::CopyObjectInput::kShape));

  z5::GetObjectInput in;
  EXPECT_EQ(z5::GetBucket(in), "");
  EXPECT_FALSE(z5::HasEndpointQRN(in));
  auto qrn = z5::GetEndpointQRN(in);
  ASSERT_FALSE(qrn.has_value());
  EXPECT_EQ(qrn.error().Text(), "member Bucket is nil");
  in.SetBucket("b").SetSSECustomerKey("key");
  EXPECT_EQ(z5::GetBucket(in), "b");
  EXPECT_EQ(z5::GetSSECustomerKey(in), "key");
  EXPECT_EQ(z5::GetCopySourceSSECustomerKey(z5::CopyObjectInput()), "");
}

}  // namespace
