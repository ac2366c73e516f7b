/*
 * Checks both resolution errors through the general error value that callers receive, then the
 * quoted form of texts. The first test compares whole printed texts, once from the error value and
 * once from the SDK error inside it. The second casts to the concrete types and reads their
 * fields. The last one calls the shared quoting function directly, without an error around it.
 */
#include "qev/endpoints/errors.h"

#include <gtest/gtest.h>

#include "internal/quote/quote.h"
#include "qev/qeverr/qeverr.h"

namespace qev::endpoints {
namespace {

TEST(ResolutionErrors, PrintCodeMessageAndExtraText) {
  struct Case {
    std::string name;
    errors::Error err;
    std::string text;
  };
  // An empty service still prints as service: "", while an empty known list drops the whole ",
  // known:" part. In the quoting case the lone byte 0xff is not valid UTF-8 and prints as \xff,
  // but the valid character after it stays as it is.
  const std::vector<Case> cases = {
      {"unknown service with known list", NewUnknownServiceError("qev", "svc", {"a", "b"}),
       "UnknownServiceError: could not resolve endpoint for unknown service\n"
       "\tpartition: \"qev\", service: \"svc\", known: [a b]"},
      {"unknown service, empty list", NewUnknownServiceError("qev", "", {}),
       "UnknownServiceError: could not resolve endpoint for unknown service\n\tpartition: \"qev\", service: \"\""},
      {"unknown endpoint with known list", NewUnknownEndpointError("qev", "iot", "x-1", {"kr-east-1"}),
       "UnknownEndpointError: could not resolve endpoint\n"
       "\tpartition: \"qev\", service: \"iot\", region: \"x-1\", known: [kr-east-1]"},
      {"all partitions ends after the region", NewUnknownEndpointError("all partitions", "iot", "r", {}),
       "UnknownEndpointError: could not resolve endpoint\n"
       "\tpartition: \"all partitions\", service: \"iot\", region: \"r\""},
      {"quoting escapes", NewUnknownEndpointError("p", "a\"b\\c", "x\ny\t\x01\x7f\xff\u00e9", {}),
       "UnknownEndpointError: could not resolve endpoint\n"
       "\tpartition: \"p\", service: \"a\\\"b\\\\c\", region: \"x\\ny\\t\\x01\\x7f\\xff\u00e9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Text(), c.text);
    // The cast asks for the common SDK base, so one loop serves both error types. The assertion
    // has to come before the pointer is used below.
    auto* sdk = c.err.As<qeverr::Error>();
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(sdk->String(), c.text);
    EXPECT_FALSE(sdk->OrigErr());
  }
}

TEST(ResolutionErrors, CarryTheirFields) {
  errors::Error svc = NewUnknownServiceError("qev-cn", "nope", {"iot"});
  auto* s = svc.As<UnknownServiceError>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Code(), "UnknownServiceError");
  EXPECT_EQ(s->Message(), "could not resolve endpoint for unknown service");
  EXPECT_EQ(s->Partition, "qev-cn");
  EXPECT_EQ(s->Service, "nope");
  EXPECT_EQ(s->Known, std::vector<std::string>{"iot"});
  EXPECT_EQ(s->Error(), svc.Text());
  // The two classes share only their base, so a cast to the sibling type gives null. Callers
  // depend on this to tell an unknown service from an unknown endpoint.
  EXPECT_EQ(svc.As<UnknownEndpointError>(), nullptr);

  errors::Error ep = NewUnknownEndpointError("qev", "iot", "r", {});
  auto* e = ep.As<UnknownEndpointError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), "UnknownEndpointError");
  EXPECT_EQ(e->Message(), "could not resolve endpoint");
  EXPECT_EQ(e->Region, "r");
  EXPECT_TRUE(e->Known.empty());
}

TEST(Quote, EscapesLikeTheQuotedForm) {
  // The NUL case passes a length of 1, because a string built from the bare literal would end at
  // the NUL and be empty. U+0085 takes two bytes in UTF-8 but is escaped once, as a code point,
  // whereas broken sequences are escaped byte by byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"plain-1", "\"plain-1\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"\u00e9\u4e2d", "\"\u00e9\u4e2d\""},          // printable UTF-8 stays
      {"\u0085\u2028", "\"\\u0085\\u2028\""},        // unprintable code points
      {"\xe4\xb8", "\"\\xe4\\xb8\""},                // truncated sequence
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                // overlong form
      {"\U0001F600", "\"\U0001F600\""},
  };
  for (const auto& [in, want] : cases) {
    // The trace shows the expected text, since the input may hold control characters or invalid
    // bytes.
    SCOPED_TRACE(want);
    EXPECT_EQ(::internal::quote::Quote(in), want);
  }
}

}  // namespace
}  // namespace qev::endpoints
