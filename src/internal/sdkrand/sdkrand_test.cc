/*
 * Checks that reseeding replays a sequence and that draws respect their bounds, using a fixed seed
 * for the first and the shared clock-seeded source for the second.
 */
#include "internal/sdkrand/sdkrand.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

TEST(LockedSource, SeedRestartsTheSequence) {
  internal::sdkrand::LockedSource src(1);
  std::vector<int64_t> first;
  for (int i = 0; i < 5; ++i) first.push_back(src.Int63());
  src.Seed(1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(src.Int63(), first[i]);
}

TEST(LockedSource, DrawsStayInRange) {
  auto& src = internal::sdkrand::SeededRand();
  std::vector<int> seen(3);
  for (int i = 0; i < 300; ++i) {
    int64_t v = src.Intn(3);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 3);
    ++seen[v];
    double f = src.Float64();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    ASSERT_GE(src.Int63(), 0);
  }
  // With 300 draws, the chance that one of three values never appears is below 10^-50.
  for (int c : seen) EXPECT_GT(c, 0);
  EXPECT_EQ(src.Intn(1), 0);
  EXPECT_THROW(src.Intn(0), std::invalid_argument);
}

}  // namespace
