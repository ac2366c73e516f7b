/*
 * Checks that an empty error stays empty through Wrap, and that a wrapped cause is still found by
 * type and by object identity.
 */
#include "errors/error.h"

#include <gtest/gtest.h>

namespace {

class CodedError : public errors::ErrorValue {
 public:
  explicit CodedError(int code) : code(code) {}
  std::string Text() const override { return "code " + std::to_string(code); }
  int code;
};

TEST(Error, EmptyMeansNoError) {
  errors::Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  EXPECT_FALSE(errors::Wrap("ctx", none));
}

TEST(Error, WrapKeepsTheCauseReachable) {
  auto inner = errors::Error::Make<CodedError>(7);
  auto outer = errors::Wrap("reading", inner);
  EXPECT_EQ(outer.Text(), "reading: code 7");
  ASSERT_NE(outer.As<CodedError>(), nullptr);
  EXPECT_EQ(outer.As<CodedError>()->code, 7);
  EXPECT_TRUE(outer.Is(inner));
  // A TextError wraps nothing, so As runs off the end of its chain and returns null.
  EXPECT_EQ(errors::New("x").As<CodedError>(), nullptr);
  EXPECT_EQ(errors::Errorf("{} of {}", 1, "two").Text(), "1 of two");
}

}  // namespace
