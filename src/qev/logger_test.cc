#include "qev/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "qev/qeverr/qeverr.h"

namespace {

std::string ReadAllOf(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(LineLogger, DateTimePrefixValuesSeparatedByBlanks) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto logger = qev::NewLineLogger(f);
  logger->Log({"one"});
  logger->Log({"refusing", "endpoint", qev::qeverr::New("Code", "msg")});
  logger->Log({});
  std::string text = ReadAllOf(f);
  std::fclose(f);

  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  ASSERT_EQ(start, text.size()) << "every line ends with a line break";
  ASSERT_EQ(lines.size(), 3u);
  const std::string want[] = {"one", "refusing endpoint Code: msg", ""};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_GE(lines[i].size(), 20u);
    EXPECT_TRUE(std::regex_match(lines[i].substr(0, 20), line));
    EXPECT_EQ(lines[i].substr(20), want[i]);
  }
}

TEST(LogValueText, TextsAndErrors) {
  EXPECT_EQ(qev::LogValueText(std::string("t")), "t");
  EXPECT_EQ(qev::LogValueText(errors::New("e")), "e");
}

}  // namespace
