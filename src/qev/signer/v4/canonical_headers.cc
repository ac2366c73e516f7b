#include "qev/signer/v4/canonical_headers.h"

#include <algorithm>

namespace qev::signer::v4 {

void CanonicalHeaders::Sort() {
  // Names in byte order; names that differ only in case merge, their values in the order they
  // were added.
  std::sort(headers_.begin(), headers_.end(), [](const Header& a, const Header& b) {
    return a.name == b.name ? a.order < b.order : text::ByteLess(a.name, b.name);
  });
}

}  // namespace qev::signer::v4
