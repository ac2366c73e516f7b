// Shell quoting for values that the device handles put into device command lines.
//
// Device settings, environment values, harness answers and host file names are outside
// input: each one goes into a command line as exactly one shell word, so that no value can
// change what the command does. A value made only of characters that no POSIX shell treats
// specially stays as it is, so ordinary paths read the same as in the command templates:
//
//   PosixShellQuote("/tmp/xrb")         // /tmp/xrb
//   PosixShellQuote("/tmp/it's a; b")   // '/tmp/it'\''s a; b'
//   PosixShellQuote("")                 // ''
#pragma once

#include <string>
#include <string_view>

namespace dut::cliOperations::handle::common {

// PosixShellQuote: `value` as one word of a POSIX shell command line: bare when it is not
// empty and made only of ASCII letters, digits and _ - . / : , + @ %; otherwise in single
// quotes, each ' written as '\''.
std::string PosixShellQuote(std::string_view value);

// EscapeForSingleQuotes: `text` ready to stand inside a single-quoted shell word that the
// surrounding template opens and closes: each ' written as '\''.
std::string EscapeForSingleQuotes(std::string_view text);

}  // namespace dut::cliOperations::handle::common
