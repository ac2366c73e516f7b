/*
 * Delegates joining to cleanpath, choosing the mode that keeps a final slash.
 */
#include "internal/sdkuri/sdkuri.h"

#include "internal/cleanpath/cleanpath.h"

namespace internal::sdkuri {

std::string PathJoin(const std::vector<std::string_view>& elems) {
  return cleanpath::Join(elems, cleanpath::FinalSlash::kKeep);
}

}  // namespace internal::sdkuri
