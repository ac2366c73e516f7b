/*
 * Forwards to the shared quoting function; the leading :: bypasses this namespace's own
 * `internal`.
 */
#include "qev/endpoints/quote.h"

#include "internal/quote/quote.h"

namespace qev::endpoints::internal {

std::string Quote(std::string_view s) { return ::internal::quote::Quote(s); }

}  // namespace qev::endpoints::internal
