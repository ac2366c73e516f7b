// YAML double-quoted scalars: any text written so that a YAML reader gets it back unchanged,
// whatever it holds (quotes, backslashes, line breaks, control characters, "#" or ": ").
//
//   internal::yamlquote::Quote("/opt/runtime");  // "\"/opt/runtime\""
//   internal::yamlquote::Quote("a\"b\n");        // "\"a\\\"b\\n\""
#pragma once

#include <string>
#include <string_view>

namespace internal::yamlquote {

// Quote: `text` as a YAML double-quoted scalar: \\ and \" escaped, the control characters
// with a short escape of their own as that escape (\0 \a \b \t \n \v \f \r \e), the others
// and DEL as \xHH; every other byte, those of UTF-8 included, as it is.
std::string Quote(std::string_view text);

}  // namespace internal::yamlquote
