#include "internal/ini/ini_lexer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "qev/qeverr/qeverr.h"

namespace internal::ini {
namespace {

// Esc: `s` in double quotes, with \n \r \t \" and \\ escaped and all else unchanged.
std::string Esc(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Render: the tokens as `kind "raw"` joined by ", ".
std::string Render(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", String(t.Type()), Esc(EncodeUTF8(t.Raw())));
  }
  return out;
}

TEST(Tokenize, CutsTextIntoTokens) {
  struct Case {
    std::string input, want;
  } cases[] = {
      {"key = value", R"(literal "key", ws " ", op "=", ws " ", literal "value")"},
      {"a,b", R"(literal "a,b")"},
      {"a ,b", R"(literal "a", ws " ", comma ",", literal "b")"},
      {"a#b", R"(literal "a#b")"},
      {"a #b", R"(literal "a", ws " ", comment "#b")"},
      {"a;b c", R"(literal "a;b", ws " ", literal "c")"},
      {"a\tb", R"(literal "a\tb")"},
      {"\tb", R"(ws "\t", literal "b")"},
      {"a\rb", R"(literal "a\rb")"},
      {"\rb", R"(literal "\rb")"},
      {"a\r\nb\n", R"(literal "a", newline "\r\n", literal "b", newline "\n")"},
      {"# c\r\nk", R"(comment "# c", newline "\r\n", literal "k")"},
      {"; c\rd\n", R"(comment "; c\rd", newline "\n")"},
      {"k=[x]", R"(literal "k", op "=", sep "[", literal "x", sep "]")"},
      {"k:v", R"(literal "k", op ":", literal "v")"},
      {"\"x\ny\" z", R"(literal "\"x\ny\"", ws " ", literal "z")"},
      {"\"a\\\"b\"c", R"(literal "\"a\\\"b\"", literal "c")"},
      {"\"a\\\\\"b\"", R"(literal "\"a\\\\\"b\"")"},
      {"\"\"", R"(literal "\"\"")"},
      {"a\"b", R"(literal "a\"b")"},
      {"\xEF\xBB\xBFk=v", R"(literal "﻿k", op "=", literal "v")"},
      {"\xC2\xA0\xE3\x80\x80x", "ws \"\xC2\xA0\xE3\x80\x80\", literal \"x\""},
      {"\xFF\xE2\x82", R"(literal "���")"},
      {"", ""},
      // An unclosed quote anywhere: no tokens at all, and no error.
      {"a = \"b", ""},
      {"k = v\nx = \"open\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Esc(c.input));
    auto tokens = iniLexer{}.Tokenize(std::string_view(c.input));
    ASSERT_TRUE(tokens.has_value()) << tokens.error().Text();
    EXPECT_EQ(Render(*tokens), c.want);
  }
}

TEST(Tokenize, TokenValueTypes) {
  auto tokens = iniLexer{}.Tokenize(std::string_view("a \"b\" ="));
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 5u);
  EXPECT_EQ((*tokens)[0].ValueType, StringType);
  EXPECT_EQ((*tokens)[1].ValueType, NoneType);
  EXPECT_EQ((*tokens)[2].ValueType, QuotedStringType);
  EXPECT_EQ((*tokens)[4].ValueType, NoneType);
  for (const Token& t : *tokens) EXPECT_EQ(t.base, 0);
}

TEST(CountTokens, CountsPlusOneOrZero) {
  EXPECT_EQ(countTokens(U"a b"), 4u);
  EXPECT_EQ(countTokens(U""), 1u);
  EXPECT_EQ(countTokens(U"a \"b"), 0u);
}

TEST(TokenConstructors, RejectInputOfAnotherKind) {
  struct Case {
    const char* name;
    errors::Result<TokenRead> got;
    std::string want;
  } cases[] = {
      {"newline", newNewlineToken(U"x"), "INIParseError: invalid new line token"},
      {"lone CR", newNewlineToken(U"\rx"), "INIParseError: invalid new line token"},
      {"op", newOpToken(U"x"), "INIParseError: unexpected op type, 120"},
      {"sep", newSepToken(U"="), "INIParseError: unexpected sep type, 61"},
      {"quoted", newLitToken(U"\"abc"), "INIParseError: missing '\"' in string value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().Text(), c.want);
    auto* pe = c.got.error().As<ParseError>();
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->Code(), "INIParseError");
    EXPECT_FALSE(pe->OrigError());
  }
  auto s = getStringValue(U"abc");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "INIParseError: strings must start with '\"'");
}

// FailingBuf: a stream buffer whose reads fail.
class FailingBuf : public std::streambuf {
 protected:
  int_type underflow() override { throw std::runtime_error("device gone"); }
};

TEST(Tokenize, ReadFailureIsFailedRead) {
  FailingBuf buf;
  std::istream in(&buf);
  auto tokens = iniLexer{}.Tokenize(in);
  ASSERT_FALSE(tokens.has_value());
  auto* e = tokens.error().As<qev::qeverr::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), "FailedRead");
  EXPECT_EQ(e->Message(), "unable to read file");
  EXPECT_TRUE(e->OrigErr());
}

TEST(Tokenize, ReadsWholeStream) {
  std::string big(20000, 'x');
  std::istringstream in(big + " = 1\n");
  auto tokens = iniLexer{}.Tokenize(in);
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 6u);
  EXPECT_EQ((*tokens)[0].Raw().size(), big.size());
}

TEST(TextForms, OfKinds) {
  EXPECT_EQ(String(TokenComment), "comment");
  EXPECT_EQ(String(static_cast<TokenType>(42)), "");
  EXPECT_EQ(String(QuotedStringType), "");
  EXPECT_EQ(String(DecimalType), "FLOAT");
  EXPECT_EQ(String(static_cast<ValueType>(9)), "");
}

}  // namespace
}  // namespace internal::ini
