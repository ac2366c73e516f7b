// The INI reader of the shared configuration and credentials files: text in, named sections
// of keyed values out.
//
//   errors::Result<internal::ini::Sections> s = internal::ini::OpenFile("/home/me/.qev/config");
//   if (!s) return s.error();   // "FailedRead" for a missing file, "INIParseError: ..." else
//   if (const internal::ini::Section* p = s->GetSection("profile dev")) {
//     auto [use_fips, ok] = p->Bool("use_fips_endpoint");
//   }
//
// The dialect: "[name]" section headers; "key = value" or "key: value" lines; comments from
// "#" or ";" at the start of a token to the line end; double-quoted values with backslash
// escapes; a key without a value, or a bare word alone on a line, skips the indented block
// that follows it. The reader keeps no state between calls; every call may run on any
// thread.
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "internal/ini/visitor.h"

namespace internal::ini {

// OpenFile: the sections of the file at `path`. A file that cannot be opened gives the SDK
// error "FailedRead" / "unable to open file", one that cannot be read "FailedRead" /
// "unable to read file", both with the failure underneath; malformed content a ParseError.
errors::Result<::internal::ini::Sections> OpenFile(const std::string& path);

// Parse: the sections of the stream's text; on error no sections.
errors::Result<::internal::ini::Sections> Parse(std::istream& in);
// Parse: the sections of a text already read.
errors::Result<::internal::ini::Sections> Parse(std::string_view bytes);

}  // namespace internal::ini
