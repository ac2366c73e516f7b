// Base64 in the standard alphabet of RFC 4648 with "=" fill, as byte strings and texts travel
// in JSON bodies, headers and query strings of the cloud SDK and in the harness API's records.
//
//   internal::base64::Encode("hi");            // "aGk="
//   auto bytes = internal::base64::Decode("aGk=");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace internal::base64 {

// Encode: the standard base64 text of `data`.
std::string Encode(std::string_view data);
// Append: Encode appended to `out`.
void Append(std::string& out, std::string_view data);

// Decode: the bytes of a standard base64 text with its fill; line breaks (CR and LF) are
// skipped anywhere, anything else outside the alphabet (and a missing or misplaced fill) fails
// with "illegal base64 data at input byte <offset>" of the offending byte.
errors::Result<std::string> Decode(std::string_view text);

// DecodeInto: the same into a byte list, which is replaced only on success.
errors::Error DecodeInto(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace internal::base64
