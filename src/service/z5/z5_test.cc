// The object-storage client against the loopback HTTPS stand-in and its independent signature
// check, path style (the stand-in's host is an address, so the buckets stay in the path): a
// bucket's round trip with paged walks of each token shape, keys that arrive verbatim, the
// content-MD5 trait, PutObject's body digests (a given one kept, none presigned),
// WriteGetObjectResponse's unsigned payload, the waiters, a nested input's check, the record
// getters and the XML rules of the records; GetObject's body read as it arrives,
// a multipart upload's calls, the select request's document and its output's two names for the
// stream, and the select-content event stream over a connection the stand-in holds open (each
// kind of event, continuation and end events whatever payload they carry and their marshalled
// form, an error frame, Close while the reader is blocked, destruction, a failed call's stream).
#include "service/z5/api.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventstream/frames.h"
#include "eventstream/stream_options.h"
#include "loopback/loopback.h"
#include "loopback/sigv4_check.h"
#include "qev/qeverr/qeverr.h"
#include "qev/http/http.h"
#include "service/z5/getters.h"
#include "service/z5/z5iface/interface.h"

namespace {

namespace lb = ::testing::loopback;
using lb::Reply;
using lb::Sha256Hex;

constexpr const char* kXml = "application/xml";

class Z5Test : public ::testing::Test {
 protected:
  void SetUp() override { client_ = z5::New(provider_, {}); }

  // Signed: every request so far verified under the signing name "z5".
  void ExpectAllSigned() {
    for (const auto& r : svc_.received()) EXPECT_EQ(r.signature_problem, "") << r.target;
  }

  // Declaration order matters: provider_ is built from svc_, so svc_ must be constructed before it
  // and, as members are destroyed in reverse, outlives it and the client.
  lb::LoopbackService svc_{"z5"};
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0), "z5"};
  std::shared_ptr<z5::Z5> client_;
};

// Md5Base64: the base64 text of the MD5 digest of `s`, computed apart from the client.
std::string Md5Base64(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), d, &len, EVP_md5(), nullptr);
  // An MD5 digest is 16 bytes, which gives 24 base64 characters; EVP_EncodeBlock also writes a
  // terminating NUL, so 25 of the 32 bytes are used. Its result n leaves that NUL out.
  unsigned char out[32];
  const int n = EVP_EncodeBlock(out, d, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

std::shared_ptr<qev::http::StringReader> Body(std::string s) {
  return std::make_shared<qev::http::StringReader>(std::move(s));
}

// Walks a bucket through creation, one object, both listing calls and deletion, then compares the
// request lines in one go. Replies are queued just before the call that needs them, so a surplus
// request in one step would show in the final list.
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

  // A reply to HEAD has no body, so the length 5 must come from the header; value_or(-1) keeps a
  // missing member apart from a zero length.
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
  // Page one has no NextMarker, so its last key k2 becomes the next marker; page two names k5
  // itself, and page three ends the walk with IsTruncated false. Returning true from the callback
  // asks for the next page.
  auto lerr = client_->ListObjectsPages(z5::ListObjectsInput().SetBucket("b1"),
                                        [&](z5::ListObjectsOutput* page, bool) {
                                          if (page->Contents)
                                            for (const auto& o : *page->Contents)
                                              keys.push_back(o.Key.value_or(""));
                                          return true;
                                        });
  ASSERT_FALSE(lerr) << lerr.Text();
  EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2", "k3", "k6"}));

  // Here the token decides: t2 leads to a second page, and that page, having no token, is the
  // last. IsTruncated is in neither reply.
  svc_.Push({.body = "<ListBucketResult><NextContinuationToken>t2</NextContinuationToken>"
                     "<Contents><Key>k1</Key></Contents></ListBucketResult>", .content_type = kXml});
  svc_.Push({.body = "<ListBucketResult><Contents><Key>k2</Key></Contents></ListBucketResult>", .content_type = kXml});
  int pages = 0;
  auto verr = client_->ListObjectsV2Pages(z5::ListObjectsV2Input().SetBucket("b1"),
                                          [&](z5::ListObjectsV2Output*, bool last) {
                                            ++pages;
                                            // pages was raised just above, so last must be false
                                            // for page 1 and true for page 2.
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
  // Eleven requests, one per pushed reply. The second ListObjectsV2 page carries its token before
  // list-type, and the three ListObjects pages differ in the marker alone.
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

TEST(SelectObjectContentEventStream, TheConstructorAppliesItsOptionsInOrder) {
  testing::eventstream::ExpectConstructorAppliesOptions(
      [](auto&&... o) { return z5::NewSelectObjectContentEventStream(o...); },
      "SelectObjectContentEventStream");
}

TEST_F(Z5Test, GetObjectsBodyIsReadAsItArrives) {
  // The stand-in sends the head of the object and holds the rest back until the caller has
  // read those first bytes: the call must return, and the body yield them, before the rest.
  std::promise<void> first_read;
  std::shared_future<void> read = first_read.get_future().share();
  std::atomic<bool> released_by_reader = false;
  const std::string head = "the first bytes;";
  const std::string rest(100 * 1024, 'r');
  svc_.Push({.status = 200, .body = head, .content_type = "application/octet-stream",
             .stream = [&, read](httplib::DataSink& sink) {
               // ready means that the test read the head first. After ten seconds without that the
               // wait gives up and stores false, so a client that buffers whole bodies fails the
               // test and does not hang it.
               released_by_reader =
                   read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
               sink.write(rest.data(), rest.size());
             }});
  auto [got, err] = client_->GetObject(z5::GetObjectInput().SetBucket("b1").SetKey("k1"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(got.Body);
  std::string first;
  char buf[64];
  // One Read may return fewer bytes than asked for, so the loop collects until the whole head has
  // come. A read of zero bytes means the body ended too soon.
  while (first.size() < head.size()) {
    auto n = got.Body->Read(buf, sizeof buf);
    ASSERT_TRUE(n.has_value()) << n.error();
    ASSERT_GT(*n, 0u) << "the body ended after " << first;
    first.append(buf, *n);
  }
  EXPECT_EQ(first, head);
  EXPECT_FALSE(released_by_reader) << "the first bytes came only with the rest";
  // Lets the callback send the rest. It must come before ReadAll, which would otherwise sit out
  // the callback's ten-second wait.
  first_read.set_value();
  auto remainder = qev::http::ReadAll(*got.Body);
  ASSERT_TRUE(remainder.has_value()) << remainder.error();
  EXPECT_EQ(*remainder, rest);
  // Holds when the wait ended through set_value and not by its timeout; by now the rest has
  // arrived, so the flag has been written.
  EXPECT_TRUE(released_by_reader);
  got.Body->Close();
  ExpectAllSigned();
}

// Runs create, two parts, list, complete and abort, then checks the recorded requests against one
// table. The abort uses another key and upload id, so that it cannot be mistaken for the upload
// just completed.
TEST_F(Z5Test, MultipartUploadsCallsCarryTheirMethodPathQueryAndBody) {
  svc_.Push({.body = "<InitiateMultipartUploadResult><Bucket>b1</Bucket><Key>big</Key>"
                     "<UploadId>u-1</UploadId></InitiateMultipartUploadResult>",
             .content_type = kXml});
  auto [created, cerr] = client_->CreateMultipartUpload(
      z5::CreateMultipartUploadInput().SetBucket("b1").SetKey("big").SetContentType("text/plain"));
  ASSERT_FALSE(cerr) << cerr.Text();
  EXPECT_EQ(created.UploadId.value_or(""), "u-1");
  EXPECT_EQ(created.Key.value_or(""), "big");

  for (int part : {1, 2}) {
    // The ETag keeps its quotes as part of the value: part 1 is answered with p1 in quotes, and
    // the output must hold the same four characters.
    svc_.Push({.status = 200, .headers = {{"ETag", "\"p" + std::to_string(part) + "\""}}});
    auto [up, uerr] = client_->UploadPart(z5::UploadPartInput()
                                              .SetBucket("b1")
                                              .SetKey("big")
                                              .SetUploadId("u-1")
                                              .SetPartNumber(part)
                                              .SetBody(Body("part " + std::to_string(part))));
    ASSERT_FALSE(uerr) << uerr.Text();
    EXPECT_EQ(up.ETag.value_or(""), "\"p" + std::to_string(part) + "\"");
  }

  svc_.Push({.body = "<ListPartsResult><UploadId>u-1</UploadId><IsTruncated>false</IsTruncated>"
                     "<Part><PartNumber>1</PartNumber><ETag>\"p1\"</ETag><Size>6</Size></Part>"
                     "<Part><PartNumber>2</PartNumber><ETag>\"p2\"</ETag><Size>6</Size></Part>"
                     "</ListPartsResult>",
             .content_type = kXml});
  auto [parts, lerr] = client_->ListParts(
      z5::ListPartsInput().SetBucket("b1").SetKey("big").SetUploadId("u-1").SetMaxParts(10));
  ASSERT_FALSE(lerr) << lerr.Text();
  ASSERT_TRUE(parts.Parts.has_value());
  ASSERT_EQ(parts.Parts->size(), 2u);
  EXPECT_EQ((*parts.Parts)[1].PartNumber.value_or(0), 2);
  EXPECT_EQ((*parts.Parts)[1].Size.value_or(0), 6);

  svc_.Push({.body = "<CompleteMultipartUploadResult><Bucket>b1</Bucket><Key>big</Key>"
                     "<ETag>\"all\"</ETag></CompleteMultipartUploadResult>",
             .content_type = kXml, .headers = {{"X-Prv-Version-Id", "v7"}}});
  auto [done, derr] = client_->CompleteMultipartUpload(
      z5::CompleteMultipartUploadInput().SetBucket("b1").SetKey("big").SetUploadId("u-1")
          .SetMultipartUpload(z5::CompletedMultipartUpload().SetParts(
              {z5::CompletedPart().SetPartNumber(1).SetETag("\"p1\""),
               z5::CompletedPart().SetPartNumber(2).SetETag("\"p2\"")})));
  ASSERT_FALSE(derr) << derr.Text();
  EXPECT_EQ(done.ETag.value_or(""), "\"all\"");
  // The version comes from a response header while the ETag comes from the XML, so the output is
  // put together from both.
  EXPECT_EQ(done.VersionId.value_or(""), "v7");

  svc_.Push({.status = 204});
  auto [aborted, aerr] = client_->AbortMultipartUpload(
      z5::AbortMultipartUploadInput().SetBucket("b1").SetKey("other").SetUploadId("u-2"));
  ASSERT_FALSE(aerr) << aerr.Text();

  struct Want {
    const char* line;  // method and target
    const char* body;
  };
  // One row per request in sending order. Quotes in an ETag are escaped as numeric entities, and
  // ETag stands before PartNumber although the input sets them the other way round. An operation
  // marker without a value goes out with a bare equals sign, as in uploads=.
  const Want want[] = {
      {"POST /b1/big?uploads=", ""},
      {"PUT /b1/big?partNumber=1&uploadId=u-1", "part 1"},
      {"PUT /b1/big?partNumber=2&uploadId=u-1", "part 2"},
      {"GET /b1/big?max-parts=10&uploadId=u-1", ""},
      {"POST /b1/big?uploadId=u-1",
       "<CompleteMultipartUpload xmlns=\"https://z5.qevcloud.com/doc/2006-03-01/\">"
       "<Part><ETag>&#34;p1&#34;</ETag><PartNumber>1</PartNumber></Part>"
       "<Part><ETag>&#34;p2&#34;</ETag><PartNumber>2</PartNumber></Part>"
       "</CompleteMultipartUpload>"},
      {"DELETE /b1/other?uploadId=u-2", ""},
  };
  const auto sent = svc_.received();
  // Fatal, because the loop indexes want by the position in sent.
  ASSERT_EQ(sent.size(), std::size(want));
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(want[i].line);
    EXPECT_EQ(sent[i].method + " " + sent[i].target, want[i].line);
    EXPECT_EQ(sent[i].body, want[i].body);
  }
  EXPECT_EQ(sent[0].Header("Content-Type"), "text/plain");
  ExpectAllSigned();
}

TEST_F(Z5Test, KeysArriveVerbatimAndTheSignatureHolds) {
  // An object key is a name, not a path: nothing in it is cleaned, whatever the configuration's
  // DisableRestProtocolURICleaning says ("a/../b" must not write object "b").
  struct Case {
    std::string key;
    std::string path;  // as it arrives
  };
  // Dots and repeated slashes stay as they are, the slash is not escaped, and other special bytes
  // are percent-encoded: in c+d e the plus becomes %2B and the space %20, and the two UTF-8 bytes
  // of the first non-ASCII letter become %C3%BC.
  const Case cases[] = {
      {"a/../b", "/b1/a/../b"},
      {"../up", "/b1/../up"},
      {"a//b", "/b1/a//b"},
      {"./c", "/b1/./c"},
      {"x/./y/.", "/b1/x/./y/."},
      {"c+d e", "/b1/c%2Bd%20e"},
      {"\xc3\xbc/\xd0\xba\xd0\xbb", "/b1/%C3%BC/%D0%BA%D0%BB"},
      {"a/../b//c+d e/\xc3\xbc", "/b1/a/../b//c%2Bd%20e/%C3%BC"},
  };
  // Leaving the option unset and setting it to false are separate rows, because an unset option
  // and an explicit false are different inputs. The outcome must be the same for the three.
  const std::pair<const char*, qev::Config> configs[] = {
      {"default", qev::Config()},
      {"cleaning asked for", qev::Config().WithDisableRestProtocolURICleaning(false)},
      {"cleaning off", qev::Config().WithDisableRestProtocolURICleaning(true)},
  };
  for (const auto& [what, cfg] : configs) {
    auto client = z5::New(provider_, {cfg});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(what) + " | " + c.key);
      svc_.Push({.status = 200});
      auto [out, err] = client->PutObject(
          z5::PutObjectInput().SetBucket("b1").SetKey(c.key).SetBody(Body("x")));
      ASSERT_FALSE(err) << err.Text();
      const auto r = svc_.received().back();
      EXPECT_EQ(r.path, c.path);
      EXPECT_EQ(r.body, "x");
    }
  }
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

// CountingBody: a seekable body that counts the bytes read from it, so that a test can tell
// how many times it was read through.
class CountingBody : public qev::http::ReadSeeker {
 public:
  explicit CountingBody(std::string s) : inner_(std::move(s)) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    auto got = inner_.Read(buf, n);
    // Failed reads add nothing. Seek leaves the count alone, so a body read for its digests,
    // rewound and then sent counts twice.
    if (got) bytes_read += *got;
    return got;
  }
  std::expected<int64_t, std::string> Seek(int64_t offset, int whence) override {
    return inner_.Seek(offset, whence);
  }
  size_t bytes_read = 0;

 private:
  qev::http::StringReader inner_;
};

TEST_F(Z5Test, PutObjectAndUploadPartBodyDigestsOnTheWire) {
  // A digest the caller gave is sent as given; each missing one comes from one read of the
  // body, and with both given the body is read only by the send. A part of a multipart upload
  // carries its digests as a whole object does.
  const std::string bytes = "object bytes to digest";
  // A digest of other bytes than those sent: were the client to replace it with its own, the
  // comparison would fail.
  const std::string callers_md5 = Md5Base64("the caller's own bytes");
  enum class Op { kPutObject, kUploadPart };
  struct Case {
    const char* name;
    Op op;
    std::string md5;  // given as ContentMD5; "" for none
    std::string sha;  // given as the header by a request option; "" for none
    std::string want_md5;
    std::string want_sha;
    // With a digest missing, computeBodyHashes reads the body once and the send a second time,
    // which gives 2 whether one or both are missing; with both given, the send alone makes 1.
    size_t reads;  // passes over the body
  } cases[] = {
      {"none given", Op::kPutObject, "", "", Md5Base64(bytes), Sha256Hex(bytes), 2},
      {"part, none given", Op::kUploadPart, "", "", Md5Base64(bytes), Sha256Hex(bytes), 2},
      {"MD5 given", Op::kPutObject, callers_md5, "", callers_md5, Sha256Hex(bytes), 2},
      {"part, MD5 given", Op::kUploadPart, callers_md5, "", callers_md5, Sha256Hex(bytes), 2},
      {"SHA-256 given", Op::kPutObject, "", "UNSIGNED-PAYLOAD", Md5Base64(bytes),
       "UNSIGNED-PAYLOAD", 2},
      {"part, SHA-256 given", Op::kUploadPart, "", "UNSIGNED-PAYLOAD", Md5Base64(bytes),
       "UNSIGNED-PAYLOAD", 2},
      {"both given", Op::kPutObject, callers_md5, "UNSIGNED-PAYLOAD", callers_md5,
       "UNSIGNED-PAYLOAD", 1},
      {"part, both given", Op::kUploadPart, callers_md5, "UNSIGNED-PAYLOAD", callers_md5,
       "UNSIGNED-PAYLOAD", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = std::make_shared<CountingBody>(bytes);
    std::vector<qev::request::Option> opts;
    if (!c.sha.empty()) {
      // c is captured by reference, which holds because the option runs inside the call made in
      // this same iteration.
      opts.push_back([&](qev::request::Request& r) {
        r.HTTPRequest->header.Set("X-Prv-Content-Sha256", c.sha);
      });
    }
    svc_.Push({.status = 200});
    errors::Error err;
    if (c.op == Op::kPutObject) {
      z5::PutObjectInput in;
      in.SetBucket("b1").SetKey("k1").SetBody(body);
      if (!c.md5.empty()) in.SetContentMD5(c.md5);
      err = client_->PutObjectWithContext(qev::Context::Background(), in, opts).second;
    } else {
      z5::UploadPartInput in;
      in.SetBucket("b1").SetKey("k1").SetUploadId("u-1").SetPartNumber(1).SetBody(body);
      if (!c.md5.empty()) in.SetContentMD5(c.md5);
      err = client_->UploadPartWithContext(qev::Context::Background(), in, opts).second;
    }
    ASSERT_FALSE(err) << err.Text();
    const auto r = svc_.received().back();
    EXPECT_EQ(r.Header("Content-Md5"), c.want_md5);
    EXPECT_EQ(r.Header("X-Prv-Content-Sha256"), c.want_sha);
    EXPECT_EQ(r.body, bytes);
    // The text is 22 bytes long, so 44 are expected where a digest is computed and 22 where both
    // are given.
    EXPECT_EQ(body->bytes_read, c.reads * bytes.size());
    // An equality of two conditions: uploadId must be in the query for a part and absent for a
    // whole object.
    EXPECT_EQ(r.query.find("uploadId=u-1") != std::string::npos, c.op == Op::kUploadPart)
        << r.query;
  }
  ExpectAllSigned();

  // A presigned PutObject carries no digest: its URL and signed headers, sent by another
  // client, bring none to the service.
  auto [req, out] = client_->PutObjectRequest(
      z5::PutObjectInput().SetBucket("b1").SetKey("k1").SetBody(Body(bytes)));
  // Presigning signs the request without sending it. computeBodyHashes returns at once for a
  // presigned request, so it fills in neither Content-Md5 nor X-Prv-Content-Sha256.
  auto presigned = req->PresignRequest(std::chrono::minutes(15));
  ASSERT_TRUE(presigned.has_value()) << presigned.error().Text();
  qev::http::Request put;
  put.method = "PUT";
  put.url = qev::http::Url::Parse(presigned->URL).value();
  for (const auto& [name, value] : presigned->SignedHeaderVals) {
    // The host header is left out because the HTTP client derives it from the URL; adding it again
    // could send it twice.
    if (name != "host") put.header.Add(name, std::string(value));
  }
  put.body = Body(bytes);
  put.content_length = static_cast<int64_t>(bytes.size());
  svc_.Push({.status = 200});
  ASSERT_TRUE(svc_.HTTPClient()->Do(put).has_value());
  const auto r = svc_.received().back();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.body, bytes);
  EXPECT_FALSE(r.HasHeader("Content-Md5"));
  EXPECT_FALSE(r.HasHeader("X-Prv-Content-Sha256"));
  // The digest must also be absent as a query parameter, the other place where presigning can put
  // a signed value.
  EXPECT_EQ(r.query.find("Content-Sha256"), std::string::npos) << r.query;
}

TEST_F(Z5Test, WriteGetObjectResponseSignsAnUnsignedPayload) {
  // The operation is signed for the object-zephyl service (its endpoint step sets the name).
  lb::LoopbackService svc{"z5-object-zephyl"};
  lb::LoopbackProvider provider{svc, qev::Config().WithMaxRetries(0), "z5"};
  auto client = z5::New(provider, {qev::Config().WithDisableEndpointHostPrefix(true)});
  svc.Push({.status = 200});
  auto [out, err] = client->WriteGetObjectResponse(
      z5::WriteGetObjectResponseInput().SetRequestRoute("r1").SetRequestToken("t").SetBody(
          Body("object bytes")));
  ASSERT_FALSE(err) << err.Text();
  const auto r = svc.received().back();
  EXPECT_EQ(r.Header("X-Prv-Content-Sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(r.body, "object bytes");
  EXPECT_EQ(r.signature_problem, "");

  // Builds a request without sending it, to look at its hook list. The length is asserted first
  // because front() needs a list that is not empty.
  auto req = client->WriteGetObjectResponseRequest({}).first;
  ASSERT_GT(req->Handlers.Sign.Len(), 0u);
  EXPECT_EQ(req->Handlers.Sign.Names().front(), "v4.CustomSignerHandler");
}

// Each waiter gets one reply and must finish on it: the request count rises by one, so no second
// poll took place. A 403 ends the wait for BucketExists without an error, just as 200 does for
// ObjectExists.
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
  // 1700000000 seconds after the epoch is 14 November 2023, 22:13:20 UTC, a Tuesday; the rows
  // below expect this one instant in two formats.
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
         // The single Event e0 and the list e1, e2 share an element name and have no wrapper, so
         // three sibling elements must appear, the single one first.
         return client_->PutBucketNotification(
             z5::PutBucketNotificationInput().SetBucket("b").SetNotificationConfiguration(
                 z5::NotificationConfigurationDeprecated().SetCloudFunctionConfiguration(
                     z5::CloudFunctionConfiguration().SetEvent("e0").SetEvents(
                         {"e1", "e2"})))).second;
       },
       "", "<CloudFunctionConfiguration><Event>e0</Event><Event>e1</Event><Event>e2</Event>", ""},
      {"present record without members",
       [&] {
         // A record that is set but has no members set still writes its start and end tag; leaving
         // it out would lose the fact that it was given.
         return client_->PutBucketNotificationConfiguration(
             z5::PutBucketNotificationConfigurationInput().SetBucket("b")
                 .SetNotificationConfiguration(z5::NotificationConfiguration()
                     .SetLumenfordConfiguration(z5::LumenfordConfiguration()))).second;
       },
       "", "<LumenfordConfiguration></LumenfordConfiguration>", ""},
      {"time in the query and in a header",
       [&] {
         // The same instant goes into a query value and a header. Both use the HTTP date, but in
         // the query the comma, spaces and colons are percent-encoded: %2C, %20 and %3A.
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
    // Tests the first character: an empty expectation ends there and is skipped.
    if (*c.want_in_target) {
      EXPECT_NE(r.target.find(c.want_in_target), std::string::npos) << r.target;
    }
    if (*c.want_in_body) {
      EXPECT_NE(r.body.find(c.want_in_body), std::string::npos) << r.body;
    }
    if (*c.want_header) {
      const std::string h = c.want_header;
      // Finds the first colon followed by a space, so the colons inside 22:13:20 do not matter.
      // For If-Modified-Since it stands at index 17 and the value starts two further on.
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

// ---------------------------------------------------------------------------------------------
// The select-content event stream.

constexpr const char* kEventStream = "application/vnd.prv.eventstream";

std::string EventFrame(std::string_view type, std::string_view payload,
                       std::string_view content_type = "text/xml") {
  namespace es = ::protocol::eventstream;
  es::Headers h;
  h.Set(":message-type", es::StringValue{"event"});
  h.Set(":event-type", es::StringValue{std::string(type)});
  // An empty content_type leaves the header out altogether; an omitted argument means text/xml.
  if (!content_type.empty()) h.Set(":content-type", es::StringValue{std::string(content_type)});
  return ::testing::eventstream::Frame(h, payload);
}

std::string ErrorFrame(std::string_view code, std::string_view message) {
  namespace es = ::protocol::eventstream;
  es::Headers h;
  // An error frame carries code and message in headers and has no payload; the message type, not
  // an event type, is what marks it.
  h.Set(":message-type", es::StringValue{"error"});
  h.Set(":error-code", es::StringValue{std::string(code)});
  h.Set(":error-message", es::StringValue{std::string(message)});
  return ::testing::eventstream::Frame(h, "");
}

std::string Records(std::string_view rows) {
  return EventFrame("Records", rows, "application/octet-stream");
}

// Describe: an event as text: "records:<rows>", "progress:<scanned>/<processed>/<returned>",
// "stats:..." likewise, "cont", "end", "unknown:<type>".
std::string Describe(const z5::SelectObjectContentEventStreamEvent& ev) {
  // Missing counters print as -1, so a value that was not decoded cannot pass for a zero.
  auto counts = [](const auto& d) {
    return std::to_string(d.BytesScanned.value_or(-1)) + "/" +
           std::to_string(d.BytesProcessed.value_or(-1)) + "/" +
           std::to_string(d.BytesReturned.value_or(-1));
  };
  if (const auto* r = ev.As<z5::RecordsEvent>()) {
    const auto& b = r->Payload.value_or(qev::shape::Bytes{});
    return "records:" + std::string(b.begin(), b.end());
  }
  if (const auto* p = ev.As<z5::ProgressEvent>()) {
    // A dash marks an event that came without its Details record, apart from one whose counters
    // are missing.
    return p->Details ? "progress:" + counts(*p->Details) : "progress:-";
  }
  if (const auto* st = ev.As<z5::StatsEvent>()) {
    return st->Details ? "stats:" + counts(*st->Details) : "stats:-";
  }
  if (ev.As<z5::ContinuationEvent>() != nullptr) return "cont";
  if (ev.As<z5::EndEvent>() != nullptr) return "end";
  if (const auto* u = ev.As<z5::SelectObjectContentEventStreamUnknownEvent>()) {
    return "unknown:" + u->Type;
  }
  return "?";
}

// Drain: every event until the queue closes, described once all are read.
std::vector<std::string> Drain(const z5::SelectObjectContentEventStream& stream) {
  // Events are kept and described after the queue has closed, so an event whose data did not
  // outlast the next read would show up in the text.
  std::vector<std::shared_ptr<z5::SelectObjectContentEventStreamEvent>> events;
  while (auto ev = stream.Events().Next()) events.push_back(std::move(ev));
  std::vector<std::string> out;
  for (const auto& ev : events) out.push_back(Describe(*ev));
  return out;
}

// A base input that passes the client's checks; CSV and JSON are set but empty, which still names
// the formats. Tests override single members on the returned copy.
z5::SelectObjectContentInput SelectInput() {
  return z5::SelectObjectContentInput()
      .SetBucket("b1")
      .SetKey("data.csv")
      .SetExpression("SELECT * FROM object")
      .SetExpressionType("SQL")
      .SetInputSerialization(z5::InputSerialization().SetCSV(z5::CSVInput()))
      .SetOutputSerialization(z5::OutputSerialization().SetJSON(z5::JSONOutput()));
}

const char* kProgress =
    "<Progress><BytesScanned>10</BytesScanned><BytesProcessed>8</BytesProcessed>"
    "<BytesReturned>4</BytesReturned></Progress>";
const char* kStats =
    "<Stats><BytesScanned>20</BytesScanned><BytesProcessed>16</BytesProcessed>"
    "<BytesReturned>9</BytesReturned></Stats>";

// Each body holds complete frames, so the whole stream is there from the start. After draining,
// Err tells a normal end from a failed one, and Close must repeat the same error each time it is
// called.
TEST_F(Z5Test, SelectStreamDecodesEveryKindOfEvent) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> want;
    std::string want_err;
  };
  // In the last row the records after the error frame must not be delivered: r2 is missing from
  // want, and the error text joins code and message.
  const Case cases[] = {
      {"records, progress, continuation, stats, end",
       Records("{\"a\":1}\n") + EventFrame("Progress", kProgress) + EventFrame("Cont", "", "") +
           Records("{\"a\":2}\n") + EventFrame("Stats", kStats) + EventFrame("End", "", ""),
       {"records:{\"a\":1}\n", "progress:10/8/4", "cont", "records:{\"a\":2}\n",
        "stats:20/16/9", "end"},
       ""},
      {"an unknown event", EventFrame("Audit", "<Audit/>") + EventFrame("End", "", ""),
       {"unknown:Audit", "end"}, ""},
      {"an error frame ends the stream",
       Records("r1") + ErrorFrame("InternalError", "select broke") + Records("r2"),
       {"records:r1"}, "InternalError: select broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.Push({.status = 200, .body = c.body, .content_type = kEventStream});
    auto [out, err] = client_->SelectObjectContent(SelectInput());
    ASSERT_FALSE(err) << err.Text();
    const auto& stream = out.GetStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Drain(*stream), c.want);
    errors::Error serr = stream->Err();
    EXPECT_EQ(serr ? serr.Text() : "", c.want_err);
    if (!c.want_err.empty()) {
      auto* e = serr.As<qev::qeverr::Error>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Code(), "InternalError");
    }
    EXPECT_EQ(stream->Close().Text(), serr.Text());
    EXPECT_EQ(stream->Close().Text(), serr.Text());  // twice: harmless
  }
  const auto sent = svc_.received();
  ASSERT_FALSE(sent.empty());
  // select-type=2 is not set by SelectInput, so the client adds it. Comparing the first request is
  // enough, as the three calls use the same input.
  EXPECT_EQ(sent[0].method + " " + sent[0].target, "POST /b1/data.csv?select=&select-type=2");
  EXPECT_NE(sent[0].body.find("<Expression>SELECT * FROM object</Expression>"
                              "<ExpressionType>SQL</ExpressionType>"),
            std::string::npos)
      << sent[0].body;
  ExpectAllSigned();
}

TEST_F(Z5Test, SelectSendsOneDocumentRootedInItsRequestElementInTheServiceNamespace) {
  svc_.Push({.status = 200, .body = EventFrame("End", "", ""), .content_type = kEventStream});
  auto [out, err] = client_->SelectObjectContent(
      SelectInput()
          .SetInputSerialization(z5::InputSerialization()
                                     .SetCSV(z5::CSVInput().SetFileHeaderInfo("USE"))
                                     .SetCompressionType("NONE"))
          .SetRequestProgress(z5::RequestProgress().SetEnabled(true))
          .SetScanRange(z5::ScanRange().SetStart(0).SetEnd(100))
          .SetSSECustomerAlgorithm("AES256"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Drain(*out.GetStream()), (std::vector<std::string>{"end"}));
  const auto sent = svc_.received();
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared, so element order counts: End stands before Start in ScanRange.
  // JSON is set without members and must still appear as an empty element. Bucket, key and
  // SSECustomerAlgorithm are set on the input but must not show up in the document.
  EXPECT_EQ(sent[0].body,
            "<SelectObjectContentRequest xmlns=\"https://z5.qevcloud.com/doc/2006-03-01/\">"
            "<Expression>SELECT * FROM object</Expression>"
            "<ExpressionType>SQL</ExpressionType>"
            "<InputSerialization><CSV><FileHeaderInfo>USE</FileHeaderInfo></CSV>"
            "<CompressionType>NONE</CompressionType></InputSerialization>"
            "<OutputSerialization><JSON></JSON></OutputSerialization>"
            "<RequestProgress><Enabled>true</Enabled></RequestProgress>"
            "<ScanRange><End>100</End><Start>0</Start></ScanRange>"
            "</SelectObjectContentRequest>");
  ExpectAllSigned();
}

TEST_F(Z5Test, SelectOutputGivesItsStreamUnderBothNames) {
  // An output that no call has filled has a null stream under either name.
  z5::SelectObjectContentOutput none;
  EXPECT_EQ(none.GetStream(), nullptr);
  EXPECT_EQ(none.GetEventStream(), nullptr);

  svc_.Push({.status = 200, .body = EventFrame("End", "", ""), .content_type = kEventStream});
  auto [out, err] = client_->SelectObjectContent(SelectInput());
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(out.GetStream(), nullptr);
  EXPECT_EQ(&out.GetEventStream(), &out.GetStream());  // the member itself, not a copy
  EXPECT_EQ(Drain(*out.GetEventStream()), (std::vector<std::string>{"end"}));
}

TEST_F(Z5Test, SelectStreamHandsEventsOverAsTheyArriveOnAHeldOpenConnection) {
  std::promise<void> first_read;
  std::shared_future<void> read = first_read.get_future().share();
  std::atomic<bool> released_by_reader = false;
  svc_.Push({.status = 200, .body = Records("first"), .content_type = kEventStream,
             .stream = [&, read](httplib::DataSink& sink) {
               // Same scheme as in the GetObject test: false is stored when ten seconds pass
               // without the first event being taken.
               released_by_reader =
                   read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
               const std::string rest = EventFrame("Progress", kProgress) +
                                        EventFrame("Stats", kStats) + EventFrame("End", "", "");
               sink.write(rest.data(), rest.size());
             }});
  auto [out, err] = client_->SelectObjectContent(SelectInput());
  ASSERT_FALSE(err) << err.Text();
  const auto& stream = out.GetStream();
  // Must return while the connection is still open, with the first frame alone on the wire.
  auto ev = stream->Events().Next();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(Describe(*ev), "records:first");
  EXPECT_FALSE(released_by_reader) << "the first event came only with the rest";
  first_read.set_value();
  // Drain collects the later events in order; the one taken above is gone from the queue and does
  // not appear again.
  EXPECT_EQ(Drain(*stream), (std::vector<std::string>{"progress:10/8/4", "stats:20/16/9", "end"}));
  EXPECT_FALSE(stream->Err());
  EXPECT_TRUE(released_by_reader);
}

TEST_F(Z5Test, SelectStreamDeliversContinuationAndEndEventsWhateverTheirPayload) {
  // "Cont" and "End" have no members: a payload they carry, XML or not, is never read. The
  // stand-in holds the connection open after the continuation until the test has taken it.
  std::promise<void> taken;
  std::shared_future<void> cont_taken = taken.get_future().share();
  svc_.Push({.status = 200, .body = Records("r1") + EventFrame("Cont", "keep-alive, not XML"),
             .content_type = kEventStream,
             .stream = [cont_taken](httplib::DataSink& sink) {
               cont_taken.wait_for(std::chrono::seconds(10));
               // The End payload is not well-formed XML and must still pass. Records r2 follows it
               // because the end event does not close the queue; the end of the response does.
               const std::string rest = EventFrame("End", "<End unclosed") + Records("r2");
               sink.write(rest.data(), rest.size());
             }});
  auto [out, err] = client_->SelectObjectContent(SelectInput());
  ASSERT_FALSE(err) << err.Text();
  const auto& stream = out.GetStream();
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto ev = stream->Events().Next();
    // A null event here means the stream ended early, so its error is printed as the reason.
    ASSERT_NE(ev, nullptr) << stream->Err().Text();
    got.push_back(Describe(*ev));
  }
  taken.set_value();
  for (std::string& d : Drain(*stream)) got.push_back(std::move(d));
  EXPECT_EQ(got, (std::vector<std::string>{"records:r1", "cont", "end", "records:r2"}));
  EXPECT_FALSE(stream->Err()) << stream->Err().Text();
  EXPECT_FALSE(stream->Close());
}

// RefusingPayloadCodec: a payload marshaler and unmarshaler that count their calls and fail
// each one, so that a record which must not reach them shows it.
class RefusingPayloadCodec final : public protocol::PayloadMarshaler,
                                   public protocol::PayloadUnmarshaler {
 public:
  errors::Error MarshalPayload(std::string&, qev::request::Record) const override {
    ++calls;
    return errors::New("payload marshaler called");
  }
  errors::Error UnmarshalPayload(std::shared_ptr<qev::http::Reader>,
                                 qev::request::Record) const override {
    ++calls;
    return errors::New("payload unmarshaler called");
  }
  // mutable because both interface methods are const. The count must still be zero at the end of
  // the test, which shows that memberless events bypass the codec for decoding and encoding.
  mutable int calls = 0;
};

TEST(SelectObjectContentEventStream, EventsWithoutMembersTakeAnyMessageAndMarshalToOneHeader) {
  namespace es = ::protocol::eventstream;
  const auto& spec = z5::NewSelectObjectContentEventStream()->Spec();
  RefusingPayloadCodec codec;
  std::vector<std::string> memberless;
  for (size_t i = 0; i < spec.event_count; ++i) {
    const auto& e = spec.events[i];
    // Picks the memberless events by their shape and not by name; the list gathered here is
    // compared with Cont and End at the end, so a skipped or added one is noticed.
    if (!e.shape->members.empty()) continue;
    SCOPED_TRACE(e.type);
    memberless.emplace_back(e.type);
    service::support::Event ev(e);
    // Empty, non-XML and well-formed but foreign payloads are treated alike. The content type says
    // text/xml in each case and must not lead to decoding.
    for (std::string_view payload : {"", "not XML", "<Other><X>1</X></Other>"}) {
      es::Message m;
      m.Headers.Set(":message-type", es::StringValue{"event"});
      m.Headers.Set(":event-type", es::StringValue{std::string(e.type)});
      m.Headers.Set(":content-type", es::StringValue{"text/xml"});
      m.Payload.assign(payload.begin(), payload.end());
      EXPECT_FALSE(ev.UnmarshalEvent(codec, m)) << payload;
    }
    // Compares with a fresh event to show that the three messages left no state behind.
    EXPECT_EQ(ev.String(), service::support::Event(e).String());
    // Two rounds show that marshalling does not use up or change the event. The result has the
    // message type as its single header and no payload.
    for (int round = 0; round < 2; ++round) {  // the same message every time
      auto msg = ev.MarshalEvent(codec);
      ASSERT_TRUE(msg) << msg.error().Text();
      ASSERT_EQ(msg->Headers.size(), 1u);
      EXPECT_EQ(msg->Headers[0].Name, ":message-type");
      const auto* type = msg->Headers[0].Value.As<es::StringValue>();
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->value, "event");
      EXPECT_TRUE(msg->Payload.empty());
    }
  }
  EXPECT_EQ(memberless, (std::vector<std::string>{"Cont", "End"}));
  EXPECT_EQ(codec.calls, 0);
}

TEST_F(Z5Test, SelectStreamCloseEndsAReadBlockedOnTheWire) {
  // The stand-in sends one event and then nothing until the test lets it end.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The body part is sent first and the callback then writes nothing, so the connection stays open
  // for up to twenty seconds without data.
  svc_.Push({.status = 200, .body = Records("first"), .content_type = kEventStream,
             .stream = [released](httplib::DataSink&) {
               released.wait_for(std::chrono::seconds(20));
             }});
  const auto start = std::chrono::steady_clock::now();
  auto [out, err] = client_->SelectObjectContent(SelectInput());
  ASSERT_FALSE(err) << err.Text();
  const auto& stream = out.GetStream();
  // Takes the one event there is, which leaves the stream's reader with nothing but the open
  // connection to wait on.
  ASSERT_NE(stream->Events().Next(), nullptr);
  // The reader task is now blocked in a read of the open connection.
  std::thread closer([&] { EXPECT_FALSE(stream->Close()); });
  // Blocks, or returns at once if closer was faster; in both orders Close must end it with null.
  EXPECT_EQ(stream->Events().Next(), nullptr);
  closer.join();
  EXPECT_FALSE(stream->Err());
  EXPECT_FALSE(stream->Close());  // twice: harmless
  EXPECT_EQ(stream->Events().Next(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Lets the callback return now, so that tearing down the fixture does not have to wait out the
  // rest of its time.
  release.set_value();
}

TEST_F(Z5Test, SelectStreamDroppedWhileBlockedClosesAndJoinsItsTasks) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  svc_.Push({.status = 200, .body = Records("first") + Records("never taken"),
             .content_type = kEventStream, .stream = [released](httplib::DataSink&) {
               released.wait_for(std::chrono::seconds(20));
             }});
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner scope destroys out, and with it the stream, while the connection is open and a
    // second event is waiting. The destructor must end the tasks by itself, as nobody calls Close.
    auto [out, err] = client_->SelectObjectContent(SelectInput());
    ASSERT_FALSE(err) << err.Text();
    ASSERT_NE(out.GetStream()->Events().Next(), nullptr);
    // The reader holds the second event, waiting for someone to take it; the output goes.
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  release.set_value();
}

// Even a failed call returns an output with a stream. It is closed from the start: no events, no
// reader, and the call's own error from Err and from each Close.
TEST_F(Z5Test, AFailedSelectCallsStreamIsSafeToUse) {
  svc_.Push({.status = 404,
             .body = "<Error><Code>NoSuchKey</Code><Message>no such key</Message></Error>",
             .content_type = kXml});
  auto [out, err] = client_->SelectObjectContent(SelectInput());
  ASSERT_TRUE(err);
  // The service's own error reader comes with the customizations; the failure's status holds.
  auto* e = err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_EQ(e->StatusCode(), 404);
  const auto& stream = out.GetStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->Events().Closed());
  EXPECT_EQ(stream->Events().Next(), nullptr);
  EXPECT_EQ(stream->Reader(), nullptr);
  EXPECT_EQ(stream->Err().Text(), err.Text());
  EXPECT_EQ(stream->Close().Text(), err.Text());
  EXPECT_EQ(stream->Close().Text(), err.Text());

  // A call that fails its check is sent nowhere and closes its stream the same way.
  auto [out2, err2] = client_->SelectObjectContent(z5::SelectObjectContentInput());
  ASSERT_TRUE(err2);
  EXPECT_EQ(out2.GetStream()->Events().Next(), nullptr);
  EXPECT_EQ(out2.GetStream()->Err().Text(), err2.Text());
  // Still one: the second call failed validation, with its required members unset, before a
  // request was made.
  EXPECT_EQ(svc_.received().size(), 1u);
}

TEST(Z5Validate, NestedInputReportsEachProblemWithItsPath) {
  // Bucket is set but empty, which breaks the length rule and not the required one. The two Id
  // members and the second tag's Value are missing; each problem must carry the full path, with
  // Tags[1] counting from zero.
  auto in = z5::PutBucketAnalyticsConfigurationInput().SetBucket("").SetAnalyticsConfiguration(
      z5::AnalyticsConfiguration()
          .SetFilter(z5::AnalyticsFilter().SetAnd(z5::AnalyticsAndOperator().SetTags(
              {z5::Tag().SetKey("a").SetValue("1"), z5::Tag().SetKey("b")})))
          .SetStorageClassAnalysis(z5::StorageClassAnalysis()));
  errors::Error err = in.Validate();
  ASSERT_TRUE(err);
  const std::string text = err.Text();
  // Validate gathers the problems in one error and does not stop at the first, so the four texts
  // must be found in the same string.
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
  // These checks look at a type's static shape and need no instance; they tell whether a getter
  // applies at all, before a value is asked for.
  EXPECT_TRUE(z5::HasBucketGetter(z5::GetObjectInput::kShape));
  EXPECT_TRUE(z5::HasBucketGetter(z5::AnalyticsZ5BucketDestination::kShape));
  EXPECT_FALSE(z5::HasEndpointQRNGetter(z5::AnalyticsZ5BucketDestination::kShape));
  EXPECT_FALSE(z5::HasEndpointQRNGetter(z5::CreateBucketInput::kShape));
  EXPECT_TRUE(z5::HasEndpointQRNGetter(z5::GetObjectInput::kShape));
  EXPECT_FALSE(z5::HasBucketGetter(z5::CreateBucketConfiguration::kShape));  // a record Bucket
  EXPECT_TRUE(z5::HasSSECustomerKeyGetter(z5::GetObjectInput::kShape));
  EXPECT_TRUE(z5::HasCopySourceSSECustomerKeyGetter(z5::CopyObjectInput::kShape));

  z5::GetObjectInput in;
  // An unset Bucket reads as an empty string here, but GetEndpointQRN reports it as an error that
  // names the member.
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
