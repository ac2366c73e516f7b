#include "private/protocol/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, RoundTripsWithStandardAlphabetAndFill) {
  struct Case {
    std::string raw;
    std::string text;
  };
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\xfb\xff\xfe", 3), "+//+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(protocol::Base64Encode(c.raw), c.text);
    auto back = protocol::Base64Decode(c.text);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, c.raw);
  }
  EXPECT_EQ(*protocol::Base64Decode("Zm9v\r\nYg=="), "foob");
  // The byte-list form (with its four-at-a-time path) gives the same bytes.
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes{9};
    ASSERT_FALSE(protocol::Base64DecodeInto(c.text, bytes)) << c.text;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.raw) << c.text;
  }
  std::vector<std::uint8_t> kept{1, 2};
  EXPECT_TRUE(protocol::Base64DecodeInto("Zm9v!!==", kept));
  EXPECT_EQ(kept, (std::vector<std::uint8_t>{1, 2}));
}

TEST(Base64, RejectsWhatIsNotStandardBase64) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "-_8=", "Zg=a"}) {
    SCOPED_TRACE(bad);
    auto got = protocol::Base64Decode(bad);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Text().find("illegal base64 data at input byte"), std::string::npos);
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(protocol::Base64DecodeInto(bad, bytes));
  }
}

}  // namespace
