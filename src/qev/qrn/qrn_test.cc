/*
 * Runs IsQRN and Parse over one table to show that they agree, and compares String with the input
 * wherever Parse succeeds. A second test checks which field each section lands in.
 */
#include "qev/qrn/qrn.h"

#include <gtest/gtest.h>

namespace {

TEST(QRN, ParseAndIsQRN) {
  struct Case {
    std::string text;
    bool is_qrn;
    std::string error;  // "" when Parse succeeds
  } cases[] = {
      {"qrn:qev:z5:qz-north-1:123:accesspoint/web", true, ""},
      {"qrn:::::", true, ""},
      {"QRN:qev:z5:r:a:res", false, "qrn: invalid prefix"},
      {" qrn:qev:z5:r:a:res", false, "qrn: invalid prefix"},
      {"qrn:qev:z5:r:a", false, "qrn: not enough sections"},
      {"qrn:qev:z5:r:a:accesspoint:name:more", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qev::qrn::IsQRN(c.text), c.is_qrn);
    auto parsed = qev::qrn::Parse(c.text);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, since the next line reads the value.
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->String(), c.text);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().Text(), c.error);
    }
  }
}

TEST(QRN, SectionsKeepLaterColons) {
  // Seven sections: the first four colons after the prefix split the text, and the fifth stays
  // inside Resource.
  auto parsed = qev::qrn::Parse("qrn:P:z5:R:A:accesspoint:NAME");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Partition, "P");
  EXPECT_EQ(parsed->Service, "z5");
  EXPECT_EQ(parsed->Region, "R");
  EXPECT_EQ(parsed->AccountID, "A");
  EXPECT_EQ(parsed->Resource, "accesspoint:NAME");
}

}  // namespace
