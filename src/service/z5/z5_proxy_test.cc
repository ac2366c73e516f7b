// The object-storage client with its customizations, end to end: requests go through the
// CONNECT proxy of the shared proxy stand-in (certificates of a throw-away CA for whatever
// host is asked for), so that virtual-host and access-point host names reach a loopback
// stand-in exactly as the client addressed them; every signature is checked independently.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "internal/z5shared/z5err/z5err.h"
#include "loopback/loopback.h"
#include "loopback/proxy_service.h"
#include "loopback/sigv4_check.h"
#include "qev/qeverr/qeverr.h"
#include "service/z5/api.h"
#include "service/z5/customizations.h"

namespace {

namespace lb = ::testing::loopback;
constexpr const char* kRegion = "hv-west-1";

// ProxiedProvider: clients of the resolved endpoint of kRegion whose transport goes through the
// stand-in's proxy and trusts its CA.
class ProxiedProvider : public qev::client::ConfigProvider {
 public:
  // over is merged last, so a test's own settings win over these defaults, the region included.
  // Two retries mean up to three attempts per call, and the empty delay function lets them follow
  // one another at once.
  ProxiedProvider(const lb::ProxyService& standin, qev::Config over, std::string endpoint) 
      : endpoint_(std::move(endpoint)) {
    cfg_ = qev::defaults::Config();
    cfg_.WithRegion(kRegion)
        .WithHTTPClient(ProxiedClient(standin))
        .WithCredentials(qev::credentials::NewStaticCredentials(lb::kAccessKeyID, lb::kSecretKey, ""))
        .WithMaxRetries(2)
        .WithSleepDelay([](std::chrono::nanoseconds) {});
    cfg_.MergeIn({std::move(over)});
  }
  qev::client::Config ClientConfig(std::string_view, const std::vector<qev::Config>& cfgs) override {
    // layers holds pointers into cfgs, which outlives the call to Copy. The endpoint and signing
    // region returned below are endpoint_ and kRegion, whatever region the merged Config holds.
    std::vector<const qev::Config*> layers;
    for (const auto& c : cfgs) layers.push_back(&c);
    qev::client::Config cc;
    cc.Config = std::make_shared<qev::Config>(cfg_.Copy(layers));
    cc.Handlers = lb::LoopbackHandlers();
    cc.Endpoint = endpoint_;
    cc.SigningRegion = kRegion;
    cc.PartitionID = "qev";
    cc.SigningName = "z5";
    return cc;
  }

 private:
  static std::shared_ptr<qev::http::Client> ProxiedClient(const lb::ProxyService& standin) {
    // The transport takes its proxy from the environment when it is made.
    const char* names[] = {"NO_PROXY", "no_proxy", "https_proxy"};
    // A NO_PROXY entry could exempt the tested hosts, and a lower-case https_proxy could compete
    // with the value set next, so these are cleared first.
    for (const char* n : names) unsetenv(n);
    setenv("HTTPS_PROXY", standin.proxy().url().c_str(), 1);
    qev::http::CurlClient::Options o;
    o.extra_roots_pem = standin.ca().cert_pem();
    auto client = qev::http::CurlClient::Create(o);
    // Unset before the result is checked, so that the variable is gone even when creation fails
    // and the function throws.
    unsetenv("HTTPS_PROXY");
    if (!client) throw std::runtime_error(client.error().Text());
    return *client;
  }

  qev::Config cfg_;
  std::string endpoint_;
};

class Z5ProxyTest : public ::testing::Test {
 protected:
  std::shared_ptr<z5::Z5> Client(qev::Config over = {},
                                 std::string endpoint = std::string("https://z5.") + kRegion +
                                                        ".qevcloud.com") {
    // Held by unique_ptr, a provider keeps its address when the vector grows, and it lives as long
    // as the fixture, past the clients made from it in a test body.
    providers_.push_back(std::make_unique<ProxiedProvider>(standin_, std::move(over), std::move(endpoint)));
    return z5::New(*providers_.back());
  }
  // SignatureProblem: what the independent check finds wrong with the request's signature.
  static std::string SignatureProblem(const httplib::Request& req, std::string region,
                                      std::string name) {
    return lb::VerifySignature(req, {lb::kAccessKeyID, lb::kSecretKey, std::move(region),
                                     std::move(name)});
  }

  lb::ProxyService standin_;
  std::vector<std::unique_ptr<ProxiedProvider>> providers_;
};

std::shared_ptr<qev::http::StringReader> Body(std::string s) {
  return std::make_shared<qev::http::StringReader>(std::move(s));
}

// Sends one GetObject for key a/b per case and compares host, raw target and signature. A plain
// name moves into the host; a dotted one or forced path style leaves it in the path; a QRN gives a
// host made of access point name, account and service, and its service becomes the signing name.
TEST_F(Z5ProxyTest, EachAddressingFormReachesItsHostAndPath) {
  struct Case {
    const char* name;
    std::string bucket;
    qev::Config cfg;
    std::string host;
    std::string target;
    std::string signing_name;
    std::string signing_region;
  } cases[] = {
      {"virtual host", "bkt", {}, "bkt.z5.hv-west-1.qevcloud.com", "/a/b", "z5", kRegion},
      {"path style", "bkt", qev::Config().WithZ5ForcePathStyle(true), "z5.hv-west-1.qevcloud.com", "/bkt/a/b", "z5", kRegion},
      {"dotted bucket", "b.kt", {}, "z5.hv-west-1.qevcloud.com", "/b.kt/a/b", "z5", kRegion},
      {"accelerate", "bkt", qev::Config().WithZ5UseAccelerate(true), "bkt.z5-accelerate.qevcloud.com", "/a/b", "z5", kRegion},
      {"access point", "qrn:qev:z5:hv-west-1:123456789012:accesspoint/web", {}, "web-123456789012.z5-accesspoint.hv-west-1.qevcloud.com", "/a/b", "z5", kRegion},
      {"access point dual stack", "qrn:qev:z5:hv-west-1:123456789012:accesspoint/web", qev::Config().WithUseDualStack(true), "web-123456789012.z5-accesspoint.dualstack.hv-west-1.qevcloud.com", "/a/b", "z5", kRegion},
      {"object zephyl", "qrn:qev:z5-object-zephyl:hv-west-1:123456789012:accesspoint/web", {}, "web-123456789012.z5-object-zephyl.hv-west-1.qevcloud.com", "/a/b", "z5-object-zephyl", kRegion},
      {"brackwell", "qrn:qev:z5-brackwells:hv-west-1:123456789012:brackwell/rack1/accesspoint/web", {}, "web-123456789012.rack1.z5-brackwells.hv-west-1.qevcloud.com", "/a/b", "z5-brackwells", kRegion},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Client(c.cfg);
    const size_t before = standin_.seen().size();
    standin_.Push({.status = 200, .body = "object"});
    auto [out, err] = client->GetObject(z5::GetObjectInput().SetBucket(c.bucket).SetKey("a/b"));
    ASSERT_FALSE(err) << err.Text();
    auto seen = standin_.seen();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& req = seen.back();
    EXPECT_EQ(req.get_header_value("Host"), c.host);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(SignatureProblem(req, c.signing_region, c.signing_name), "");
  }
}

// Each key goes out in both addressing forms. req.path is compared with the key in decoded form,
// while req.target is the raw form and shows the encoding: a+b must read a+b in the path and a%2Bb
// in the target.
TEST_F(Z5ProxyTest, KeysArriveVerbatim) {
  const std::string keys[] = {"a/../b", "a//b", "./c", "a+b", "a b",
                              "dir/\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xC3\xBC"};
  for (bool path_style : {false, true}) {
    // Object keys are never cleaned: with the default configuration a key is sent as given.
    auto client = Client(qev::Config().WithZ5ForcePathStyle(path_style));
    for (const auto& key : keys) {
      SCOPED_TRACE(key + (path_style ? " path style" : " virtual host"));
      standin_.Push({.status = 200});
      auto [out, err] = client->GetObject(z5::GetObjectInput().SetBucket("bkt").SetKey(key));
      ASSERT_FALSE(err) << err.Text();
      const auto req = standin_.seen().back();
      EXPECT_EQ(req.path, (path_style ? "/bkt/" : "/") + key);
      // Nothing is normalised on the way: the dots and the double slash stay in the target.
      if (key.find("..") != std::string::npos) {
        // For a/../b a client or transport that resolved dot segments would send /b, and the
        // target would lack this text.
        EXPECT_NE(req.target.find("/../"), std::string::npos);
      }
      if (key.find("//") != std::string::npos) {
        EXPECT_NE(req.target.find("a//b"), std::string::npos);
      }
      if (key.find('+') != std::string::npos) {
        EXPECT_NE(req.target.find("a%2Bb"), std::string::npos);
      }
      if (key.starts_with("./")) {
        EXPECT_NE(req.target.find("/./c"), std::string::npos);
      }
      EXPECT_EQ(SignatureProblem(req, kRegion, "z5"), "");
    }
  }
}

TEST_F(Z5ProxyTest, HundredContinueFromTwoMiB) {
  auto client = Client();
  // 2097152 is 2 * 1024 * 1024, the first length that gets the header, since add100Continue
  // returns for anything below the threshold; one byte less must go without it.
  for (size_t size : {size_t{2097152}, size_t{2097151}}) {
    SCOPED_TRACE(size);
    standin_.Push({.status = 200});
    auto [out, err] = client->PutObject(
        z5::PutObjectInput().SetBucket("bkt").SetKey("k").SetBody(Body(std::string(size, 'x'))));
    ASSERT_FALSE(err) << err.Text();
    const auto req = standin_.seen().back();
    EXPECT_EQ(req.get_header_value("Expect"), size >= 2097152 ? "100-continue" : "");
    EXPECT_EQ(req.body.size(), size);
    // computeBodyHashes supplies this digest, as the input carries none and the body is seekable.
    EXPECT_FALSE(req.get_header_value("Content-Md5").empty());
    EXPECT_EQ(SignatureProblem(req, kRegion, "z5"), "");
  }
}

TEST_F(Z5ProxyTest, MovedPermanentlyNamesTheBucketsRegion) {
  auto client = Client();
  standin_.Push({.status = 301, .headers = {{"X-Prv-Bucket-Region", "kr-east-1"}, {"X-Prv-Id-2", "hid"}}});
  // A HEAD reply has no body to parse, so the region in the message has to come from the
  // X-Prv-Bucket-Region header. The host id arrives through X-Prv-Id-2.
  auto [out, err] = client->HeadObject(z5::HeadObjectInput().SetBucket("bkt").SetKey("k"));
  auto* f = err.As<internal::z5shared::z5err::RequestFailure>();
  ASSERT_NE(f, nullptr) << err.Text();
  EXPECT_EQ(f->Code(), "BucketRegionError");
  // The endpoint is quoted as empty because the message uses Config.Endpoint, which this test does
  // not set; the resolved address sits in the separate cc.Endpoint.
  EXPECT_EQ(f->Message(),
            "incorrect region, the bucket is not in 'hv-west-1' region at endpoint '', bucket is "
            "in 'kr-east-1' region");
  EXPECT_EQ(f->StatusCode(), 301);
  EXPECT_EQ(f->HostID(), "hid");
  // One request: a 301 is final even though two retries are allowed.
  EXPECT_EQ(standin_.seen().size(), 1u);
}

TEST_F(Z5ProxyTest, CopyAnsweredWithAnErrorDocumentIsRetried) {
  auto client = Client();
  // copyMultipartStatusOKUnmarshalError recognises this document in a 200 reply and turns the
  // status into 503; the call is tried again and meets the second reply.
  standin_.Push({.status = 200, .body = "<Error><Code>InternalError</Code><Message>later</Message></Error>"});
  standin_.Push({.status = 200, .body = "<CopyObjectResult><ETag>\"e1\"</ETag></CopyObjectResult>"});
  auto [out, err] = client->CopyObject(
      z5::CopyObjectInput().SetBucket("bkt").SetKey("k").SetCopySource("src/k"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(out.CopyObjectResult.has_value());
  EXPECT_EQ(out.CopyObjectResult->ETag.value_or(""), "\"e1\"");
  EXPECT_EQ(standin_.seen().size(), 2u);

  // Once the retries are used up, the document's error is the result, with the host id.
  for (int i = 0; i < 3; ++i) {
    // Three replies cover the first attempt and two retries. With the two requests made so far the
    // count checked below comes to five.
    standin_.Push({.status = 200, .body = "<Error><Code>InternalError</Code><Message>m</Message></Error>",
                   .headers = {{"X-Prv-Id-2", "hid"}}});
  }
  auto [out2, err2] = client->CopyObject(
      z5::CopyObjectInput().SetBucket("bkt").SetKey("k").SetCopySource("src/k"));
  auto* f = err2.As<internal::z5shared::z5err::RequestFailure>();
  ASSERT_NE(f, nullptr) << err2.Text();
  EXPECT_EQ(f->Code(), "InternalError");
  EXPECT_EQ(f->HostID(), "hid");
  EXPECT_EQ(standin_.seen().size(), 5u);

  // The other operations that the service answers with 200 and an error document.
  const std::function<errors::Error()> others[] = {
      [&] {
        return client->UploadPartCopy(z5::UploadPartCopyInput().SetBucket("bkt").SetKey("k").SetCopySource("src/k").SetPartNumber(1).SetUploadId("u")).second;
      },
      [&] {
        return client->CompleteMultipartUpload(z5::CompleteMultipartUploadInput().SetBucket("bkt").SetKey("k").SetUploadId("u")).second;
      },
  };
  for (const auto& call : others) {
    for (int i = 0; i < 3; ++i) {
      standin_.Push({.status = 200, .body = "<Error><Code>InternalError</Code><Message>m</Message></Error>"});
    }
    // The outputs are dropped by .second; what counts is that the error survives the last attempt
    // with the document's code and is not lost behind the 200 status.
    errors::Error failed = call();
    auto* other = failed.As<internal::z5shared::z5err::RequestFailure>();
    ASSERT_NE(other, nullptr) << failed.Text();
    EXPECT_EQ(other->Code(), "InternalError");
  }
}

// Covers where the key comes from (member, raw header, copy source) and the scheme. Over https the
// wire must carry the key in base64 with its MD5; over http the call must fail with the shared
// error before a request leaves.
TEST_F(Z5ProxyTest, CustomerKeys) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  // Fixed texts, so the expectation does not depend on the code under test: 32 key bytes give 44
  // base64 characters, and the 16-byte MD5 of the raw key gives 24.
  const std::string key_b64 = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
  const std::string key_md5 = "hRasmdxgYDKV3nvbahU1MA==";
  auto raw_header = [](std::string header, std::string value) {
    // header and value are captured by copy, as the option runs after raw_header has returned.
    return std::vector<qev::request::Option>{[header, value](qev::request::Request& r) {
      r.HTTPRequest->header.Set(header, value);
    }};
  };
  auto https = Client();
  {
    SCOPED_TRACE("a member key over https");
    standin_.Push({});
    auto [out, err] = https->GetObject(
        z5::GetObjectInput().SetBucket("bkt").SetKey("k").SetSSECustomerKey(key).SetSSECustomerAlgorithm("AES256"));
    ASSERT_FALSE(err) << err.Text();
    const auto req = standin_.seen().back();
    // For a member key computeKeyMD5 adds the digest but does not write the key header itself.
    EXPECT_EQ(req.get_header_value(z5::kSSEKeyHeader), key_b64);
    EXPECT_EQ(req.get_header_value(z5::kSSEKeyMD5Header), key_md5);
  }
  {
    SCOPED_TRACE("a raw key header over https");
    standin_.Push({});
    auto [out, err] = https->GetObjectWithContext(
        qev::Context::Background(), z5::GetObjectInput().SetBucket("bkt").SetKey("k"),
        raw_header(z5::kSSEKeyHeader, key));
    ASSERT_FALSE(err) << err.Text();
    const auto req = standin_.seen().back();
    // Here computeKeyMD5 finds no member, reads the raw key from the header and writes back its
    // base64 form; the digest is still that of the raw bytes.
    EXPECT_EQ(req.get_header_value(z5::kSSEKeyHeader), key_b64);
    EXPECT_EQ(req.get_header_value(z5::kSSEKeyMD5Header), key_md5);
  }
  {
    SCOPED_TRACE("a caller's digest stays");
    standin_.Push({});
    // computeKeyMD5 stops at a digest header that is already set, so even this text, which is no
    // digest of the key, goes through.
    auto [out, err] = https->GetObject(
        z5::GetObjectInput().SetBucket("bkt").SetKey("k").SetSSECustomerKey(key).SetSSECustomerKeyMD5("given"));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(standin_.seen().back().get_header_value(z5::kSSEKeyMD5Header), "given");
  }
  // Taken after the https cases; the http calls below push no reply, and the count must not move.
  const size_t sent = standin_.seen().size();
  auto http = Client({}, std::string("http://z5.") + kRegion + ".qevcloud.com");
  {
    SCOPED_TRACE("a member key over http");
    auto [out, err] = http->GetObject(z5::GetObjectInput().SetBucket("bkt").SetKey("k").SetSSECustomerKey(key));
    EXPECT_TRUE(err.Is(z5::errSSERequiresSSL())) << err.Text();
  }
  {
    SCOPED_TRACE("a raw key header over http");
    auto [out, err] = http->GetObjectWithContext(
        qev::Context::Background(), z5::GetObjectInput().SetBucket("bkt").SetKey("k"),
        raw_header(z5::kSSEKeyHeader, key));
    EXPECT_TRUE(err.Is(z5::errSSERequiresSSL())) << err.Text();
  }
  {
    SCOPED_TRACE("a copy source key over http");
    auto [out, err] = http->CopyObject(z5::CopyObjectInput().SetBucket("bkt").SetKey("k").SetCopySource("s/k").SetCopySourceSSECustomerKey(key));
    EXPECT_TRUE(err.Is(z5::errSSERequiresSSL())) << err.Text();
  }
  EXPECT_EQ(standin_.seen().size(), sent);  // none of them was sent
}

TEST_F(Z5ProxyTest, ClientHookLists) {
  auto client = Client();
  // The whole list is compared, so an added, dropped or reordered hook fails the test.
  EXPECT_EQ(client->Handlers.UnmarshalError.Names(),
            (std::vector<std::string>{"__anonymous", "qevsdk.z5.errorHandler"}));
  EXPECT_EQ(client->Handlers.Build.Names().front(), "__anonymous");
  EXPECT_EQ(client->Config.UseDualStackEndpoint, qev::endpoints::DualStackEndpointStateDisabled);
  auto dual = Client(qev::Config().WithUseDualStack(true));
  EXPECT_EQ(dual->Config.UseDualStackEndpoint, qev::endpoints::DualStackEndpointStateEnabled);
  // Builds a request without sending it, so that the hooks added for this one operation can be
  // inspected: the error handler must be the last Unmarshal hook.
  auto [req, out] = client->CopyObjectRequest(z5::CopyObjectInput());
  auto names = req->Handlers.Unmarshal.Names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "__anonymous");
  EXPECT_EQ(names.back(), "qevsdk.z5.errorHandler");
}

TEST_F(Z5ProxyTest, CreateBucketGetsTheClientsRegionAndLocationIsRead) {
  auto client = Client();
  standin_.Push({});
  z5::CreateBucketInput in;
  in.SetBucket("bkt");
  auto [out, err] = client->CreateBucket(in);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(standin_.seen().back().body.find("<LocationConstraint>hv-west-1</LocationConstraint>"),
            std::string::npos)
      << standin_.seen().back().body;
  // The region went into the body but not into the caller's struct; in is used again for the other
  // region below and must still be without a configuration there.
  EXPECT_FALSE(in.CreateBucketConfiguration.has_value());

  // A configuration of the caller's own is sent as given.
  standin_.Push({});
  z5::CreateBucketInput own;
  own.SetBucket("bkt");
  own.CreateBucketConfiguration.emplace().LocationConstraint = "kr-west-2";
  auto [oout, oerr] = client->CreateBucket(own);
  ASSERT_FALSE(oerr) << oerr.Text();
  EXPECT_NE(standin_.seen().back().body.find("<LocationConstraint>kr-west-2</LocationConstraint>"),
            std::string::npos)
      << standin_.seen().back().body;

  // In the legacy global region no configuration is added.
  auto global = Client(qev::Config().WithRegion("kr-east-1"));
  standin_.Push({});
  auto [gout, gerr] = global->CreateBucket(in);
  ASSERT_FALSE(gerr) << gerr.Text();
  EXPECT_EQ(standin_.seen().back().body.find("LocationConstraint"), std::string::npos)
      << standin_.seen().back().body;

  // The xmlns attribute does not get in the way: readBucketLocation starts its match at the end of
  // the opening tag and captures kr-west-2.
  standin_.Push({.body = "<LocationConstraint xmlns=\"x\">kr-west-2</LocationConstraint>"});
  auto [loc, lerr] = client->GetBucketLocation(z5::GetBucketLocationInput().SetBucket("bkt"));
  ASSERT_FALSE(lerr) << lerr.Text();
  EXPECT_EQ(loc.LocationConstraint.value_or(""), "kr-west-2");
  EXPECT_EQ(standin_.seen().back().path, "/bkt");  // path style, even for a host-safe name
  EXPECT_TRUE(standin_.seen().back().has_param("location"));

  // A location document that cannot be read is the call's error, not an empty location.
  // The read failure is retried: each attempt gets the same document.
  for (int i = 0; i < 3; ++i) standin_.Push({.body = std::string(z5::kMaxDocumentBytes + 1, 'x')});
  // One byte over kMaxDocumentBytes makes the bounded read fail, which readBucketLocation reports
  // as SerializationError. Three copies are queued because the failure uses up both retries.
  auto [bad, berr] = client->GetBucketLocation(z5::GetBucketLocationInput().SetBucket("bkt"));
  auto* sdk = berr.As<qev::qeverr::Error>();
  ASSERT_NE(sdk, nullptr) << "the call succeeded";
  EXPECT_EQ(sdk->Code(), "SerializationError") << berr.Text();
}

}  // namespace
