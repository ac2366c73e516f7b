#include "dut/cliOperations/handle/common/shellQuote.h"

namespace dut::cliOperations::handle::common {
namespace {

bool IsPlainShellChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_': case '-': case '.': case '/': case ':': case ',': case '+': case '@': case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EscapeForSingleQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

std::string PosixShellQuote(std::string_view value) {
  bool plain = !value.empty();
  for (char c : value) plain = plain && IsPlainShellChar(c);
  if (plain) return std::string(value);
  return "'" + EscapeForSingleQuotes(value) + "'";
}

}  // namespace dut::cliOperations::handle::common
