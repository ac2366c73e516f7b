#include "private/checksum/content_md5.h"

#include <gtest/gtest.h>

#include <mutex>

#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace checksum {
namespace {

std::unique_ptr<qev::request::Request> NewRequest(qev::Config cfg = {}) {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://z5.example";
  qev::request::Operation op;
  op.Name = "PutBucketPolicy";
  op.HTTPMethod = "PUT";
  op.HTTPPath = "/";
  return qev::request::New(std::move(cfg), info, qev::request::Handlers{}, nullptr, op, {}, {});
}

class Lines : public qev::Logger {
 public:
  void Log(const std::vector<qev::LogValue>& values) override {
    std::lock_guard lock(mu);
    for (const auto& v : values) lines.push_back(qev::LogValueText(v));
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// FailingReadSeeker: seeks fine, fails every read.
class FailingReadSeeker : public qev::http::ReadSeeker {
 public:
  std::expected<size_t, std::string> Read(char*, size_t) override {
    return std::unexpected(std::string("disk gone"));
  }
  std::expected<int64_t, std::string> Seek(int64_t, int) override { return 0; }
};

// StreamReader: a reader that cannot seek.
class StreamReader : public qev::http::Reader {
 public:
  std::expected<size_t, std::string> Read(char*, size_t) override { return 0; }
};

TEST(AddBodyContentMD5Handler, DigestsTheBodyFromItsPosition) {
  struct Case {
    const char* label;
    std::string body;
    int64_t skip;
    std::string want;
  };
  const Case cases[] = {
      {"empty body", "", 0, "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"whole body", "hello", 0, "XUFAKrxLKna5cZ2REBfFkg=="},
      {"body past its start", "xxhello", 2, "XUFAKrxLKna5cZ2REBfFkg=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto req = NewRequest();
    auto body = std::make_shared<qev::http::StringReader>(c.body);
    ASSERT_TRUE(body->Seek(c.skip, 0));
    req->SetReaderBody(body);
    AddBodyContentMD5Handler(*req);
    ASSERT_FALSE(req->Error) << req->Error.Text();
    EXPECT_EQ(req->HTTPRequest->header.Get("Content-Md5"), c.want);
    EXPECT_EQ(body->Seek(0, 1).value_or(-1), c.skip) << "the position is restored";
  }
}

TEST(AddBodyContentMD5Handler, LeavesTheHeaderAloneWhenItMust) {
  auto preset = NewRequest();
  preset->SetStringBody("hello");
  preset->HTTPRequest->header.Set("content-md5", "given");
  AddBodyContentMD5Handler(*preset);
  EXPECT_EQ(preset->HTTPRequest->header.Get("Content-Md5"), "given");

  qev::Config off;
  off.Z5DisableContentMD5Validation = true;
  auto disabled = NewRequest(off);
  disabled->SetStringBody("hello");
  AddBodyContentMD5Handler(*disabled);
  EXPECT_FALSE(disabled->HTTPRequest->header.Has("Content-Md5"));

  auto presigned = NewRequest();
  presigned->SetStringBody("hello");
  presigned->ExpireTime = std::chrono::minutes(5);
  AddBodyContentMD5Handler(*presigned);
  EXPECT_FALSE(presigned->HTTPRequest->header.Has("Content-Md5"));
}

TEST(AddBodyContentMD5Handler, UnseekableBodyIsLoggedAndSentWithoutHeader) {
  auto lines = std::make_shared<Lines>();
  qev::Config cfg;
  cfg.Logger = lines;
  auto req = NewRequest(cfg);
  req->SetStreamingBody(std::make_shared<StreamReader>());
  AddBodyContentMD5Handler(*req);
  EXPECT_FALSE(req->Error);
  EXPECT_FALSE(req->HTTPRequest->header.Has("Content-Md5"));
  ASSERT_EQ(lines->lines.size(), 1u);
  EXPECT_EQ(lines->lines[0], "Unable to compute Content-MD5 for unseekable body, Z5.PutBucketPolicy");

  auto quiet = NewRequest();
  quiet->SetStreamingBody(std::make_shared<StreamReader>());
  AddBodyContentMD5Handler(*quiet);
  EXPECT_FALSE(quiet->Error);
}

TEST(AddBodyContentMD5Handler, ReadFailureIsAContentMD5Error) {
  auto req = NewRequest();
  req->SetReaderBody(std::make_shared<FailingReadSeeker>());
  AddBodyContentMD5Handler(*req);
  const auto* e = req->Error.As<qev::qeverr::Error>();
  ASSERT_NE(e, nullptr) << req->Error.Text();
  EXPECT_EQ(e->Code(), "ContentMD5");
  EXPECT_EQ(e->Message(), "failed to compute body MD5");
  EXPECT_NE(e->OrigErr().Text().find("disk gone"), std::string::npos);
  EXPECT_FALSE(req->HTTPRequest->header.Has("Content-Md5"));
}

}  // namespace
}  // namespace checksum
