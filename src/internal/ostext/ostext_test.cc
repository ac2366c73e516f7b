#include "internal/ostext/ostext.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// A number without a description still names itself; threads that ask at once each get their
// own text.
TEST(OsText, ErrnoTextOfUnknownNumbersAndFromThreads) {
  const std::string unknown = ot::ErrnoText(99999);
  EXPECT_NE(unknown.find("99999"), std::string::npos) << unknown;
  EXPECT_FALSE(unknown.empty() || (unknown[0] >= 'A' && unknown[0] <= 'Z')) << unknown;
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int err = i % 2 == 0 ? 99000 + static_cast<int>(i) : EPIPE;
    threads.emplace_back([&texts, i, err] {
      for (int n = 0; n < 200; ++n) texts[i] = ot::ErrnoText(err);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_NE(texts[i].find(std::to_string(99000 + i)), std::string::npos) << texts[i];
    } else {
      EXPECT_EQ(texts[i], "broken pipe");
    }
  }
}

// CategoryOfOwnWords: an error category whose every description starts with a capital letter
// that ErrnoText would lower.
class CategoryOfOwnWords : public std::error_category {
 public:
  const char* name() const noexcept override { return "own words"; }
  std::string message(int value) const override {
    return "Written As Value " + std::to_string(value);
  }
};

// A file operation's failure reads as its category writes it, first letter and all; the text
// is the one ErrnoText lowers for the same number. Another category's text is kept as well.
TEST(OsText, ErrorCodeTextAsTheCategoryWritesIt) {
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::read_symlink("/nonexistent-folder-of-the-ostext-test/link", ec)
                  .empty());
  ASSERT_EQ(ec.value(), ENOENT);
  EXPECT_EQ(ot::ErrorCodeText(ec), "No such file or directory");
  EXPECT_EQ(ot::LowerFirst(ot::ErrorCodeText(ec)), ot::ErrnoText(ENOENT));
  EXPECT_EQ(ot::ErrorCodeText(std::make_error_code(std::errc::permission_denied)),
            "Permission denied");
  static const CategoryOfOwnWords own;
  EXPECT_EQ(ot::ErrorCodeText(std::error_code(7, own)), "Written As Value 7");
}

// A name without an address reads as the HTTP client's dial errors write it; a failure of the
// system reads as its error number.
TEST(OsText, LookupTextOfResolverFailures) {
  EXPECT_EQ(ot::LookupText(EAI_NONAME), "no such host");
  errno = ENOENT;
  EXPECT_EQ(ot::LookupText(EAI_SYSTEM), "no such file or directory");
  const std::string again = ot::LookupText(EAI_AGAIN);
  EXPECT_EQ(again, ot::LowerFirst(gai_strerror(EAI_AGAIN)));
  EXPECT_FALSE(again.empty() || (again[0] >= 'A' && again[0] <= 'Z')) << again;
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
