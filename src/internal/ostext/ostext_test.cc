#include "internal/ostext/ostext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

namespace ot = internal::ostext;

// Only a first letter that does not start a word in capitals is lowered; a text of one capital
// letter is lowered too (the file helpers used to keep it).
TEST(OsText, LowerFirstKeepsWordsInCapitals) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"No such file or directory", "no such file or directory"},
      {"RPC struct is bad", "RPC struct is bad"},
      {"X", "x"},
      {"Xy", "xy"},
      {"already lower", "already lower"},
      {"", ""},
      {"1 thing", "1 thing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ot::LowerFirst(c.in), c.want) << c.in;
  }
}

TEST(OsText, ErrnoTextOfCommonFailures) {
  EXPECT_EQ(ot::ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ot::ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ot::ErrnoText(ENOTDIR), "not a directory");
}

TEST(OsText, HostArchOfThisBuild) {
#if defined(__x86_64__)
  EXPECT_EQ(ot::HostArch(), "amd64");
#elif defined(__aarch64__)
  EXPECT_EQ(ot::HostArch(), "arm64");
#else
  EXPECT_FALSE(ot::HostArch().empty());
#endif
}

}  // namespace
