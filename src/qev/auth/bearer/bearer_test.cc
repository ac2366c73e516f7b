/*
 * Checks Token::Expired against one fixed expiry moment, with `now` before, at and after it, and
 * once for a token that cannot expire.
 */
#include "qev/auth/bearer/bearer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using qev::auth::bearer::Token;

TEST(Token, ExpiresExactlyAtItsExpiryOnlyWhenItCanExpire) {
  const auto at = std::chrono::system_clock::time_point(1'700'000'000s);
  struct Case {
    const char* name;
    bool can_expire;
    std::chrono::system_clock::time_point now;
    bool expired;
  };
  // The 1 ns step before `at` pins the limit: one tick earlier is still valid, the equal time is
  // not.
  const Case cases[] = {
      {"before", true, at - 1ns, false},
      {"at", true, at, true},
      {"after", true, at + 1s, true},
      {"cannot expire, long after", false, at + 1000h, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Token t{.Value = "tok", .CanExpire = c.can_expire, .Expires = at};
    EXPECT_EQ(t.Expired(c.now), c.expired);
  }
}

}  // namespace
