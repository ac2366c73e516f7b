// Base64 in the standard alphabet of RFC 4648 with "=" fill, as byte strings and texts travel
// in JSON bodies, headers and query strings.
//
//   protocol::Base64Encode("hi");            // "aGk="
//   auto bytes = protocol::Base64Decode("aGk=");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace protocol {

// Base64Encode: the standard base64 text of `data`.
std::string Base64Encode(std::string_view data);
// AppendBase64: Base64Encode appended to `out`.
void AppendBase64(std::string& out, std::string_view data);

// Base64Decode: the bytes of a standard base64 text with its fill; line breaks are skipped,
// anything else outside the alphabet (and a missing or misplaced fill) fails with the offset
// of the offending byte.
errors::Result<std::string> Base64Decode(std::string_view text);

// Base64DecodeInto: the same into a byte list, which is replaced only on success.
errors::Error Base64DecodeInto(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace protocol
