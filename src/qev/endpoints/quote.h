// Quote: a text in the quoted-text form of internal/quote, the `%q` form of the endpoint
// package's messages.
//
//   internal::Quote("a\"b\n")   // "\"a\\\"b\\n\""
#pragma once

#include <string>
#include <string_view>

namespace qev::endpoints::internal {

// Quote: `s` quoted as described above.
std::string Quote(std::string_view s);

}  // namespace qev::endpoints::internal
