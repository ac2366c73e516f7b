// Quote: a text in double quotes with backslash escapes, the `%q` form of the endpoint
// package's messages: printable characters stay (valid UTF-8 included), `"` and `\` are
// escaped, control characters become \a \b \f \n \r \t \v or \xHH, bytes that are not valid
// UTF-8 become \xHH, and other unprintable code points \uHHHH.
//
//   internal::Quote("a\"b\n")   // "\"a\\\"b\\n\""
#pragma once

#include <string>
#include <string_view>

namespace qev::endpoints::internal {

// Quote: `s` quoted as described above.
std::string Quote(std::string_view s);

}  // namespace qev::endpoints::internal
