#include "internal/yamlquote/yamlquote.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace {

namespace yq = internal::yamlquote;

TEST(YamlQuote, EscapesWhatADoubleQuotedScalarNeeds) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/opt/runtime", "\"/opt/runtime\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\tx\r", "\"line\\nnext\\tx\\r\""},
      {std::string("nul\0bell\a\x1b\x01\x7f", 12), "\"nul\\0bell\\a\\e\\x01\\x7F\""},
      {"key: value # not a comment", "\"key: value # not a comment\""},
      {"ünïcode", "\"ünïcode\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(yq::Quote(c.in), c.want);
    // What a YAML reader gets back is the value itself.
    EXPECT_EQ(YAML::Load("v: " + yq::Quote(c.in))["v"].as<std::string>(), c.in);
  }
}

}  // namespace
