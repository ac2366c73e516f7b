// The lower half of the INI reader: characters, tokens and the lexer.
//
// The reader works on Unicode code points (`Runes`): the input is decoded from UTF-8 once,
// every byte that is not part of a valid sequence becoming one U+FFFD, and texts handed out
// are encoded back to UTF-8. The lexer cuts the whole text into tokens in two passes, the
// first only counting them so that the token list is allocated once:
//
//   internal::ini::iniLexer lexer;
//   auto tokens = lexer.Tokenize(std::string_view("key = value\n"));
//   // literal "key", ws, op "=", ws, literal "value", newline
//
// Malformed input never fails the lexer: a text on which recognition fails anywhere (only
// an unclosed double quote can do that) gives no tokens at all. The only error is a failed
// read of the stream ("FailedRead").
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace internal::ini {

// Runes: a text as a sequence of Unicode code points.
using Runes = std::u32string;
using RuneView = std::u32string_view;

// DecodeUTF8: `bytes` as code points; every byte outside a valid sequence becomes U+FFFD.
Runes DecodeUTF8(std::string_view bytes);
// EncodeUTF8: the code points as UTF-8.
std::string EncodeUTF8(RuneView runes);

// isWhitespace: a Unicode White_Space character other than LF and CR.
bool isWhitespace(char32_t c);

// ValueType: the kind of a token's or value's content. The reader yields only NoneType,
// StringType and QuotedStringType; typed reading happens in the accessors of Value.
enum ValueType : int {
  NoneType = 0,
  DecimalType = 1,
  IntegerType = 2,
  StringType = 3,
  QuotedStringType = 4,
  BoolType = 5,
};

// String: "NONE", "FLOAT", "INT", "STRING", "" (quoted string), "BOOL"; "" for other values.
std::string_view String(ValueType v);

// TokenType: the kind of a token.
enum TokenType : int {
  TokenNone = 0,     // only the empty token, when the tokens are used up
  TokenLit = 1,      // a bare or a quoted literal
  TokenSep = 2,      // "[" or "]"
  TokenComma = 3,    // ","
  TokenOp = 4,       // "=" or ":"
  TokenWS = 5,       // a run of white space without line breaks
  TokenNL = 6,       // LF, or CR LF
  TokenComment = 7,  // from "#" or ";" up to the end of the line
};

// String: "none", "literal", "sep", "comma", "op", "ws", "newline", "comment"; "" otherwise.
std::string_view String(TokenType t);

// Token: one token with its text exactly as in the input (a quoted literal keeps its quotes).
struct Token {
  TokenType t = TokenNone;
  // ValueType: StringType for a bare literal, QuotedStringType for a quoted one, NoneType for
  // every other kind.
  ::internal::ini::ValueType ValueType = NoneType;
  // base: numeric base of an integer literal; always 0 in this reader.
  int base = 0;
  Runes raw;

  // Raw: the token's text.
  const Runes& Raw() const { return raw; }
  // Type: the token's kind.
  TokenType Type() const { return t; }
};

// The fixed texts of tokens and of the boolean accessor.
inline constexpr RuneView commaRunes = U",";
inline constexpr RuneView equalOp = U"=";
inline constexpr RuneView equalColonOp = U":";
inline constexpr RuneView openBrace = U"[";
inline constexpr RuneView closeBrace = U"]";
inline constexpr RuneView runesTrue = U"true";
inline constexpr RuneView runesFalse = U"false";

// emptyToken: kind TokenNone, NoneType, base 0, no text.
inline const Token emptyToken{};

// ParseError: the reader's error value for malformed input. Not an SDK (qeverr) error: it
// has OrigError, not OrigErr, and prints as "INIParseError: <msg>".
class ParseError : public errors::ErrorValue {
 public:
  explicit ParseError(std::string msg) : msg_(std::move(msg)) {}
  // Code: "INIParseError".
  std::string Code() const { return "INIParseError"; }
  // Message: the message.
  std::string Message() const { return msg_; }
  // OrigError: always no error.
  errors::Error OrigError() const { return {}; }
  std::string Text() const override { return "INIParseError: " + msg_; }

 private:
  std::string msg_;
};

// NewParseError: a ParseError with this message.
inline errors::Error NewParseError(std::string msg) {
  return errors::Error::Make<ParseError>(std::move(msg));
}

// TokenRead: a recognised token and the number of characters it used.
struct TokenRead {
  Token token;
  size_t n = 0;
};

// The token constructors: each recognises one token at the start of `b` (never empty) and
// fails with a ParseError when `b` does not start with its kind.
errors::Result<TokenRead> newWSToken(RuneView b);
errors::Result<TokenRead> newCommentToken(RuneView b);
errors::Result<TokenRead> newNewlineToken(RuneView b);
errors::Result<TokenRead> newSepToken(RuneView b);
errors::Result<TokenRead> newOpToken(RuneView b);
// newLitToken: a quoted literal (getStringValue) when `b` starts with a double quote, else a
// bare literal (getValue).
errors::Result<TokenRead> newLitToken(RuneView b);
// newCommaToken: the comma token.
Token newCommaToken();

// getStringValue: the length of the quoted literal at the start of `b`, closing quote
// included; a quote preceded by a backslash does not close it.
errors::Result<size_t> getStringValue(RuneView b);
// getValue: the length of the bare literal at the start of `b`: up to the first LF, CR LF,
// "=", ":", "[", "]" or space (U+0020).
size_t getValue(RuneView b);

// countTokens: the number of tokens of `runes` plus one, or 0 when recognition fails.
size_t countTokens(RuneView runes);

// tokenize: the tokens of `runes` (none when recognition fails anywhere).
errors::Result<std::vector<Token>> tokenize(RuneView runes);

// iniLexer: the lexer; it holds nothing.
class iniLexer {
 public:
  // Tokenize: reads the stream to its end and lexes it; a read failure gives the SDK error
  // "FailedRead" / "unable to read file" with the failure underneath.
  errors::Result<std::vector<Token>> Tokenize(std::istream& in) const;
  // Tokenize: lexes bytes already read.
  errors::Result<std::vector<Token>> Tokenize(std::string_view bytes) const;
};

}  // namespace internal::ini
