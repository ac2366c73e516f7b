/*
 * Runs ReadAllBounded over a counting source, with sizes around a 40000-byte bound and steps from
 * one byte to more than the whole source.
 */
#include "qev/http/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <string>

namespace {

// Trickle: a reader of `size` bytes that gives at most `step` bytes a read and counts them.
class Trickle : public qev::http::Reader {
 public:
  Trickle(size_t size, size_t step) : size_(size), step_(step) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    // The bytes left cap the count, so a spent source gives 0, which ReadAllBounded takes as the
    // end.
    size_t k = std::min({n, step_, size_ - given_});
    std::fill_n(buf, k, 'x');
    given_ += k;
    return k;
  }
  size_t given() const { return given_; }

 private:
  size_t size_, step_, given_ = 0;
};

TEST(ReadAllBounded, TheBoundIsInclusiveAndReadingStopsPastIt) {
  constexpr size_t kMax = 40000;
  struct Case {
    size_t size, step;
    bool ok;
  } cases[] = {
      {0, 100, true},          {kMax - 1, 7000, true}, {kMax, 7000, true},
      {kMax, 1, true},         {kMax + 1, 7000, false}, {kMax + 1, 1, false},
      {10 * kMax, 1 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in steps of " << c.step);
    Trickle source(c.size, c.step);
    auto got = qev::http::ReadAllBounded(source, kMax);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->size(), c.size);
    } else {
      EXPECT_EQ(got.error(), "body is larger than 40000 bytes");
      // The 400000-byte source gives 16384, 16384 and then 7233 bytes, as 7232 are left under the
      // bound: 40001 in all, which is kMax + 1.
      EXPECT_LE(source.given(), kMax + 1) << "nothing past the first byte beyond the bound is read";
    }
  }
}

}  // namespace
