#include "qev/signer/v4/body_digest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qev/body.h"
#include "qev/request/offset_reader.h"
#include "qev/signer/v4/service_rules.h"
#include "qev/signer/v4/v4.h"
#include "qev/signer/v4/v4_test_util.h"

namespace {

namespace v4 = qev::signer::v4;

constexpr std::string_view kHelloSha =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Which digest is signed and whether its header is set, for a request without a digest header
// of its own.
TEST(BodyDigest, PlanByServiceFormAndSwitch) {
  struct Case {
    const char* service;
    bool unsigned_payload, presign;
    bool want_unsigned, want_header;
  } cases[] = {
      {"iot", false, false, false, false},
      {"iot", false, true, false, false},
      {"iot", true, false, true, true},
      {"iot", true, true, true, true},
      {"z5", false, false, false, true},
      {"z5", false, true, true, false},
      {"z5", true, false, true, true},
      {"z5", true, true, true, false},
      {"z5-object-zephyl", false, false, false, true},
      {"z5-object-zephyl", false, true, true, false},
      {"kelvane", false, false, false, true},
      {"kelvane", false, true, false, true},
      {"kelvane", true, true, true, true},
      {"z5-brackwells", false, false, false, true},
      {"z5-brackwells", false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + (c.unsigned_payload ? ", unsigned payload" : "") +
                 (c.presign ? ", presigned" : ", header form"));
    const v4::DigestPlan got =
        v4::PlanDigest(v4::RulesOfService(c.service), c.unsigned_payload, c.presign);
    EXPECT_EQ(got.unsigned_payload, c.want_unsigned);
    EXPECT_EQ(got.header, c.want_header);
  }
}

using v4::testutil::FailingSeek;
using v4::testutil::SeekableCopy;

TEST(BodyDigest, EveryReaderFromItsPositionLeftWhereItWas) {
  struct Case {
    const char* name;
    std::shared_ptr<qev::http::StringReader> source;  // the bytes, and where the position is
    int64_t at;
    bool attempt, closed;  // read through an attempt's reader over the source; closed
    bool wrapped;          // read through a ReaderSeekerCloser
    std::string_view digest;
  } cases[] = {
      {"bytes in memory", std::make_shared<qev::http::StringReader>("xxhello"), 2, false, false,
       false, kHelloSha},
      {"bytes in memory at the start", std::make_shared<qev::http::StringReader>("hello"), 0, false,
       false, false, kHelloSha},
      {"bytes in memory at their end", std::make_shared<qev::http::StringReader>("xx"), 2, false,
       false, false, v4::kEmptyStringSHA256},
      {"bytes in memory, position past the end", std::make_shared<qev::http::StringReader>("xx"), 5,
       false, false, false, v4::kEmptyStringSHA256},
      {"another reader", std::make_shared<SeekableCopy>("xxhello"), 2, false, false, false,
       kHelloSha},
      {"another reader at its end", std::make_shared<SeekableCopy>("xx"), 2, false, false, false,
       v4::kEmptyStringSHA256},
      {"an attempt's reader", std::make_shared<qev::http::StringReader>("xxhello"), 2, true, false,
       false, kHelloSha},
      {"a closed attempt's reader", std::make_shared<qev::http::StringReader>("xxhello"), 2, true,
       true, false, v4::kEmptyStringSHA256},
      {"an attempt's reader over another reader", std::make_shared<SeekableCopy>("xxhello"), 2,
       true, false, false, kHelloSha},
      {"a seekable wrapper", std::make_shared<qev::http::StringReader>("xxhello"), 2, false, false,
       true, kHelloSha},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<qev::http::ReadSeeker> body = c.source;
    if (c.attempt) {
      auto attempt = qev::request::newOffsetReader(c.source, c.at);
      ASSERT_TRUE(attempt.has_value());
      if (c.closed) (*attempt)->Close();
      body = *attempt;
    } else {
      ASSERT_TRUE(c.source->Seek(c.at, 0).has_value());
    }
    if (c.wrapped) body = std::make_shared<qev::ReaderSeekerCloser>(body);
    std::string out = "kept:";
    auto err = v4::AppendBodyDigest(*body, out);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(out, "kept:" + std::string(c.digest));
    EXPECT_EQ(c.source->Seek(0, 1).value(), c.at);
  }
}

TEST(BodyDigest, BodiesThatCannotBeHashed) {
  struct Case {
    const char* name;
    std::shared_ptr<qev::http::ReadSeeker> body;
    std::string text;
  } cases[] = {
      {"a wrapper over a reader that cannot seek",
       std::make_shared<qev::ReaderSeekerCloser>(std::make_shared<v4::testutil::NoSeek>()),
       "cannot use unseekable request body qev::ReaderSeekerCloser, for signed request with "
       "body"},
      {"a failing seek", std::make_shared<FailingSeek>(), "seek refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    auto err = v4::AppendBodyDigest(*c.body, out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(out, "");
  }
}

TEST(BodyDigest, UnreadBytesInMemory) {
  auto text = std::make_shared<qev::http::StringReader>("xxhello");
  ASSERT_TRUE(text->Seek(2, 0).has_value());
  EXPECT_EQ(v4::UnreadInMemory(*text), std::optional<std::string_view>("hello"));
  EXPECT_EQ(v4::UnreadInMemory(SeekableCopy("hello")), std::nullopt);
  auto attempt = qev::request::newOffsetReader(text, 3);
  ASSERT_TRUE(attempt.has_value());
  EXPECT_EQ(v4::UnreadInMemory(**attempt), std::optional<std::string_view>("ello"));
  (*attempt)->Close();
  EXPECT_EQ(v4::UnreadInMemory(**attempt), std::nullopt);
}

}  // namespace
