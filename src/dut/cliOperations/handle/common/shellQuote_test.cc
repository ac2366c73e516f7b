#include "dut/cliOperations/handle/common/shellQuote.h"

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace dut::cliOperations::handle::common {
namespace {

// Echo: what /bin/sh makes of "printf %s <word>" (the word as the shell sees it).
std::string Echo(const std::string& word) {
  const std::string command = "printf %s " + word;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(PosixShellQuote, KeepsPlainValuesAndQuotesTheRest) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"/tmp/xrb", "/tmp/xrb"},
      {"v1.2_3-a:b,c+d@e%f", "v1.2_3-a:b,c+d@e%f"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"a;rm -rf /", "'a;rm -rf /'"},
      {"$(id)`id`", "'$(id)`id`'"},
      {"~root", "'~root'"},
      {"A=b", "'A=b'"},
      {"x\ny", "'x\ny'"},
      {"*", "'*'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string quoted = PosixShellQuote(c.value);
    EXPECT_EQ(quoted, c.want);
    // The shell reads the quoted word back as exactly the value.
    EXPECT_EQ(Echo(quoted), c.value);
  }
}

TEST(EscapeForSingleQuotes, ClosesAndReopensAroundEachQuote) {
  EXPECT_EQ(EscapeForSingleQuotes("plain"), "plain");
  EXPECT_EQ(EscapeForSingleQuotes("a'b"), "a'\\''b");
  EXPECT_EQ(Echo("'" + EscapeForSingleQuotes("it's; a") + "'"), "it's; a");
}

}  // namespace
}  // namespace dut::cliOperations::handle::common
