// Texts of the host's operating system, as the suite's log lines and file errors and the SDK's
// user agent write them. Every text of an error number in the program comes from here, so that
// one failure reads the same wherever it is reported.
//
//   internal::ostext::ErrnoText(ENOENT);        // "no such file or directory"
//   internal::ostext::ErrorCodeText(ec);        // "No such file or directory", as `ec` says it
//   internal::ostext::LookupText(EAI_NONAME);   // "no such host"
//   internal::ostext::HostArch();               // "amd64" on x86-64
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace internal::ostext {

// ErrnoText: the system's description of the error number `err`, its first letter lower-cased
// unless the first word is written in capitals ("RPC struct is bad" stays). Safe to call from
// several threads at once.
std::string ErrnoText(int err);

// ErrorCodeText: the description that the category of `ec` gives its value, as the category
// writes it (not lowered: a file operation's failure reads "No such file or directory"). For a
// system error number, ErrnoText is the same text with its first letter lowered.
std::string ErrorCodeText(const std::error_code& ec);

// LookupText: the description of the host-name lookup failure `code` (a getaddrinfo result):
// "no such host" for a name that has no address, ErrnoText of errno for EAI_SYSTEM, else the
// resolver's own description with its first letter lowered as ErrnoText does it.
std::string LookupText(int code);

// LowerFirst: `text` with the first letter lower-cased as ErrnoText does it.
std::string LowerFirst(std::string text);

// HostArch: the name of the processor architecture the program is built for ("amd64",
// "arm64", "386", "arm", "riscv64", "ppc64le", "s390x"; "unknown" for any other).
std::string_view HostArch();

}  // namespace internal::ostext
