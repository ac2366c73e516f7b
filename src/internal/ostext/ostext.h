// Texts of the host's operating system, as the suite's log lines and file errors and the SDK's
// user agent write them.
//
//   internal::ostext::ErrnoText(ENOENT);   // "no such file or directory"
//   internal::ostext::HostArch();          // "amd64" on x86-64
#pragma once

#include <string>
#include <string_view>

namespace internal::ostext {

// ErrnoText: the system's description of the error number `err`, its first letter lower-cased
// unless the first word is written in capitals ("RPC struct is bad" stays).
std::string ErrnoText(int err);

// LowerFirst: `text` with the first letter lower-cased as ErrnoText does it.
std::string LowerFirst(std::string text);

// HostArch: the name of the processor architecture the program is built for ("amd64",
// "arm64", "386", "arm", "riscv64", "ppc64le", "s390x"; "unknown" for any other).
std::string_view HostArch();

}  // namespace internal::ostext
