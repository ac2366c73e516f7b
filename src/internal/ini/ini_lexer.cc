#include "internal/ini/ini_lexer.h"

#include <fmt/format.h>

#include "internal/blanks/blanks.h"
#include "qev/qeverr/qeverr.h"

namespace internal::ini {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ContinuationAt: bytes[i] exists and is a continuation byte within [lo, hi].
bool ContinuationAt(std::string_view bytes, size_t i, unsigned char lo = 0x80,
                    unsigned char hi = 0xBF) {
  if (i >= bytes.size()) return false;
  auto c = static_cast<unsigned char>(bytes[i]);
  return c >= lo && c <= hi;
}

bool isNewline(RuneView b) {
  if (b.empty()) return false;
  if (b[0] == U'\n') return true;
  return b.size() >= 2 && b[0] == U'\r' && b[1] == U'\n';
}

bool isComma(char32_t c) { return c == U','; }
bool isCommentStart(char32_t c) { return c == U'#' || c == U';'; }
bool isSep(char32_t c) { return c == U'[' || c == U']'; }
bool isOp(char32_t c) { return c == U'=' || c == U':'; }

// nextToken: the token at the start of `b` by the first matching rule.
errors::Result<TokenRead> nextToken(RuneView b) {
  char32_t c = b[0];
  if (isWhitespace(c)) return newWSToken(b);
  if (isComma(c)) return TokenRead{newCommaToken(), 1};
  if (isCommentStart(c)) return newCommentToken(b);
  if (isNewline(b)) return newNewlineToken(b);
  if (isSep(c)) return newSepToken(b);
  if (isOp(c)) return newOpToken(b);
  return newLitToken(b);
}

Token MakeToken(TokenType t, RuneView raw, ValueType v = NoneType) {
  return Token{.t = t, .ValueType = v, .base = 0, .raw = Runes(raw)};
}

}  // namespace

Runes DecodeUTF8(std::string_view bytes) {
  Runes out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (ContinuationAt(bytes, i + 1)) {
        len = 2;
        cp = b0 & 0x1F;
      }
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
      unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
      if (ContinuationAt(bytes, i + 1, lo, hi) && ContinuationAt(bytes, i + 2)) {
        len = 3;
        cp = b0 & 0x0F;
      }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
      unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
      if (ContinuationAt(bytes, i + 1, lo, hi) && ContinuationAt(bytes, i + 2) &&
          ContinuationAt(bytes, i + 3)) {
        len = 4;
        cp = b0 & 0x07;
      }
    }
    if (len == 0) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    for (size_t k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string EncodeUTF8(RuneView runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t c : runes) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool isWhitespace(char32_t c) {
  return c != U'\n' && c != U'\r' && ::internal::blanks::IsUnicodeBlank(c);
}

std::string_view String(ValueType v) {
  switch (v) {
    case NoneType:
      return "NONE";
    case DecimalType:
      return "FLOAT";
    case IntegerType:
      return "INT";
    case StringType:
      return "STRING";
    case QuotedStringType:
      return "";
    case BoolType:
      return "BOOL";
  }
  return "";
}

std::string_view String(TokenType t) {
  switch (t) {
    case TokenNone:
      return "none";
    case TokenLit:
      return "literal";
    case TokenSep:
      return "sep";
    case TokenComma:
      return "comma";
    case TokenOp:
      return "op";
    case TokenWS:
      return "ws";
    case TokenNL:
      return "newline";
    case TokenComment:
      return "comment";
  }
  return "";
}

errors::Result<TokenRead> newWSToken(RuneView b) {
  size_t i = 0;
  while (i < b.size() && isWhitespace(b[i])) ++i;
  if (i == 0) return errors::Unexpected(NewParseError("invalid whitespace token"));
  return TokenRead{MakeToken(TokenWS, b.substr(0, i)), i};
}

errors::Result<TokenRead> newCommentToken(RuneView b) {
  if (b.empty() || !isCommentStart(b[0])) {
    return errors::Unexpected(NewParseError("invalid comment token"));
  }
  size_t i = 0;
  while (i < b.size() && !isNewline(b.substr(i))) ++i;
  return TokenRead{MakeToken(TokenComment, b.substr(0, i)), i};
}

errors::Result<TokenRead> newNewlineToken(RuneView b) {
  if (!isNewline(b)) return errors::Unexpected(NewParseError("invalid new line token"));
  size_t n = b[0] == U'\n' ? 1 : 2;
  return TokenRead{MakeToken(TokenNL, b.substr(0, n)), n};
}

errors::Result<TokenRead> newSepToken(RuneView b) {
  if (b.empty() || !isSep(b[0])) {
    return errors::Unexpected(NewParseError(
        fmt::format("unexpected sep type, {}", b.empty() ? 0u : static_cast<uint32_t>(b[0]))));
  }
  return TokenRead{MakeToken(TokenSep, b[0] == U'[' ? openBrace : closeBrace), 1};
}

errors::Result<TokenRead> newOpToken(RuneView b) {
  if (b.empty() || !isOp(b[0])) {
    return errors::Unexpected(NewParseError(
        fmt::format("unexpected op type, {}", b.empty() ? 0u : static_cast<uint32_t>(b[0]))));
  }
  return TokenRead{MakeToken(TokenOp, b[0] == U'=' ? equalOp : equalColonOp), 1};
}

Token newCommaToken() { return MakeToken(TokenComma, commaRunes); }

errors::Result<size_t> getStringValue(RuneView b) {
  if (b.empty() || b[0] != U'"') {
    return errors::Unexpected(NewParseError("strings must start with '\"'"));
  }
  for (size_t i = 1; i < b.size(); ++i) {
    if (b[i] == U'"' && b[i - 1] != U'\\') return i + 1;
  }
  return errors::Unexpected(NewParseError("missing '\"' in string value"));
}

size_t getValue(RuneView b) {
  size_t i = 0;
  for (; i < b.size(); ++i) {
    char32_t c = b[i];
    if (c == U'=' || c == U':' || c == U'[' || c == U']' || c == U' ') break;
    if (isNewline(b.substr(i))) break;
  }
  return i;
}

errors::Result<TokenRead> newLitToken(RuneView b) {
  if (!b.empty() && b[0] == U'"') {
    auto n = getStringValue(b);
    if (!n) return errors::Unexpected(n.error());
    return TokenRead{MakeToken(TokenLit, b.substr(0, *n), QuotedStringType), *n};
  }
  size_t n = getValue(b);
  if (n == 0) return errors::Unexpected(NewParseError("invalid literal token"));
  return TokenRead{MakeToken(TokenLit, b.substr(0, n), StringType), n};
}

size_t countTokens(RuneView runes) {
  size_t count = 0;
  while (!runes.empty()) {
    auto tok = nextToken(runes);
    if (!tok) return 0;
    runes.remove_prefix(tok->n);
    ++count;
  }
  return count + 1;
}

errors::Result<std::vector<Token>> tokenize(RuneView runes) {
  size_t count = countTokens(runes);
  std::vector<Token> tokens;
  tokens.reserve(count);
  while (!runes.empty() && tokens.size() < count) {
    auto tok = nextToken(runes);
    if (!tok) return errors::Unexpected(tok.error());
    runes.remove_prefix(tok->n);
    tokens.push_back(std::move(tok->token));
  }
  return tokens;
}

errors::Result<std::vector<Token>> iniLexer::Tokenize(std::istream& in) const {
  std::string bytes;
  char buf[8192];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<size_t>(in.gcount()));
    if (in.eof()) break;
  }
  if (in.bad()) {
    return errors::Unexpected(
        qev::qeverr::New("FailedRead", "unable to read file", errors::New("stream read failed")));
  }
  return Tokenize(std::string_view(bytes));
}

errors::Result<std::vector<Token>> iniLexer::Tokenize(std::string_view bytes) const {
  Runes runes = DecodeUTF8(bytes);
  return tokenize(runes);
}

}  // namespace internal::ini
