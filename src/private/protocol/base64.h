// Base64 in the standard alphabet of RFC 4648 with "=" fill, as byte strings and texts travel
// in JSON bodies, headers and query strings (the rule itself lives in internal/base64).
//
//   protocol::Base64Encode("hi");            // "aGk="
//   auto bytes = protocol::Base64Decode("aGk=");
#pragma once

#include "internal/base64/base64.h"

namespace protocol {

// Base64Encode: the standard base64 text of `data`.
inline std::string Base64Encode(std::string_view data) { return ::internal::base64::Encode(data); }
// AppendBase64: Base64Encode appended to `out`.
inline void AppendBase64(std::string& out, std::string_view data) {
  ::internal::base64::Append(out, data);
}

// Base64Decode: the bytes of a standard base64 text with its fill; line breaks are skipped,
// anything else outside the alphabet (and a missing or misplaced fill) fails with the offset
// of the offending byte.
inline errors::Result<std::string> Base64Decode(std::string_view text) {
  return ::internal::base64::Decode(text);
}

// Base64DecodeInto: the same into a byte list, which is replaced only on success.
inline errors::Error Base64DecodeInto(std::string_view text, std::vector<std::uint8_t>& out) {
  return ::internal::base64::DecodeInto(text, out);
}

}  // namespace protocol
