/*
 * Checks the form of the tokens, the bits set in them and the choice of members that get one. The
 * first test draws from the default source; the second puts in FixedReader to compare an exact
 * text and then restores the default, since the source is shared by the whole process.
 */
#include "private/protocol/idempotency.h"

#include <cstring>
#include <optional>

#include <gtest/gtest.h>

namespace {

// FixedReader: gives the same 16 bytes on every read.
class FixedReader : public qev::http::Reader {
 public:
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    // Counts down from 0xFF to 0xF0 over 16 bytes, so a byte written in the wrong place shows in
    // the text.
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(0xFF - i);
    return n;
  }
};

TEST(IdempotencyToken, IsAFreshUpperCaseVersion4Uuid) {
  const std::string a = protocol::GetIdempotencyToken();
  const std::string b = protocol::GetIdempotencyToken();
  EXPECT_NE(a, b);
  for (const std::string& t : {a, b}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(t.size(), 36u);
    // Position 14 opens the third group and holds the version; position 19 opens the fourth, where
    // the variant bits leave only 8, 9, A or B.
    EXPECT_EQ(t[14], '4');
    EXPECT_NE(std::string("89AB").find(t[19]), std::string::npos);
    for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(t[i], '-');
    EXPECT_EQ(t.find_first_of("abcdef"), std::string::npos);
  }
}

TEST(IdempotencyToken, SetsVersionAndVariantBitsOfTheRandomBytes) {
  protocol::SetRandReader(std::make_shared<FixedReader>());
  EXPECT_EQ(protocol::GetIdempotencyToken(), "FFFEFDFC-FBFA-49F8-B7F6-F5F4F3F2F1F0");
  // Without this, later tests in the process would get the same token each time.
  protocol::SetRandReader(nullptr);
  std::array<std::uint8_t, 16> zero{};
  EXPECT_EQ(protocol::UUIDVersion4(zero), "00000000-0000-4000-8000-000000000000");
}

TEST(CanSetIdempotencyToken, OnlyUnsetOrEmptyTaggedTexts) {
  qev::shape::Member tagged{.name = "Token", .type = &qev::shape::kType<std::optional<std::string>>,
                            .bits = qev::shape::kIdempotencyToken};
  qev::shape::Member plain{.name = "Other", .type = &qev::shape::kType<std::optional<std::string>>};
  std::optional<std::string> unset;
  std::optional<std::string> empty = "";
  std::optional<std::string> set = "t1";
  auto v = [](const std::optional<std::string>& s) { return qev::shape::Value::Of(s); };
  EXPECT_TRUE(protocol::CanSetIdempotencyToken(v(unset), tagged));
  EXPECT_TRUE(protocol::CanSetIdempotencyToken(v(empty), tagged));
  EXPECT_FALSE(protocol::CanSetIdempotencyToken(v(set), tagged));
  EXPECT_FALSE(protocol::CanSetIdempotencyToken(v(unset), plain));
}

}  // namespace
