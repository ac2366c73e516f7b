#include "internal/base64/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace b64 = internal::base64;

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
    EXPECT_EQ(b64::Encode(c.raw), c.text);
    auto back = b64::Decode(c.text);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, c.raw);
  }
  EXPECT_EQ(*b64::Decode("Zm9v\r\nYg=="), "foob");
  // The byte-list form (with its four-at-a-time path) gives the same bytes.
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes{9};
    ASSERT_FALSE(b64::DecodeInto(c.text, bytes)) << c.text;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.raw) << c.text;
  }
  std::vector<std::uint8_t> kept{1, 2};
  EXPECT_TRUE(b64::DecodeInto("Zm9v!!==", kept));
  EXPECT_EQ(kept, (std::vector<std::uint8_t>{1, 2}));
}

TEST(Base64, RejectsWhatIsNotStandardBase64) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "-_8=", "Zg=a"}) {
    SCOPED_TRACE(bad);
    auto got = b64::Decode(bad);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Text().find("illegal base64 data at input byte"), std::string::npos);
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(b64::DecodeInto(bad, bytes));
  }
}

// Line breaks count nowhere (also inside and after the fill: the harness's records and the
// SDK's bodies both carry wrapped base64), every other byte does; a failure names the offset of
// the byte that broke the form, counted in the text as given.
TEST(Base64, LineBreaksAreSkippedAndFailuresNameTheirByte) {
  struct Case {
    std::string_view text;
    std::string_view want;  // the bytes, when `bad_at` is negative
    int bad_at;
  };
  const Case cases[] = {
      {"\r\nZm9v\r\n", "foo", -1},
      {"Zm\r\n9v", "foo", -1},
      {"Zg=\n=", "f", -1},
      {"Zg==\r\n", "f", -1},
      {"\n", "", -1},
      {"Zm9", "", 3},
      {"Zm=v", "", 3},
      {"Z===", "", 1},
      {"Zm9v!g==", "", 4},
      {"Zg==Zg==", "", 4},
      {"Zg== ", "", 4},
      {" Zg==", "", 0},
      {"Zg\t==", "", 2},
      {"Zm9v\nY", "", 6},
      {"Zg=", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    auto got = b64::Decode(c.text);
    std::vector<std::uint8_t> bytes{7};
    const auto into = b64::DecodeInto(c.text, bytes);
    if (c.bad_at < 0) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
      ASSERT_FALSE(into) << into.Text();
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Text(), "illegal base64 data at input byte " + std::to_string(c.bad_at));
      ASSERT_TRUE(into);
      EXPECT_EQ(into.Text(), got.error().Text());
      EXPECT_EQ(bytes, std::vector<std::uint8_t>{7});
    }
  }
}

}  // namespace
