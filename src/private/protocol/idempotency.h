// Idempotency tokens: a body codec fills a member tagged `idempotencyToken` that is unset or
// empty with a fresh version-4 UUID in upper-case hexadecimal; the caller's record stays as it
// was, and since a body is built once per request its retries send the same token.
//
//   std::string token = protocol::GetIdempotencyToken();  // "6F1C...-4...-A..."
//   if (protocol::CanSetIdempotencyToken(value, member)) { write(token); }
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "qev/http/http.h"
#include "qev/shape/shape.h"

namespace protocol {

// RandReader: the random source of the tokens; by default the platform's cryptographically
// secure generator. Tests may replace it (SetRandReader; null restores the default).
std::shared_ptr<qev::http::Reader> RandReader();
void SetRandReader(std::shared_ptr<qev::http::Reader> reader);

// GetIdempotencyToken: 16 bytes from RandReader in one read, as a version-4 UUID. A source
// that cannot give 16 bytes is a fault (std::runtime_error).
std::string GetIdempotencyToken();

// UUIDVersion4: the 16 bytes with the version and variant bits set, as UUIDText writes them.
std::string UUIDVersion4(std::array<std::uint8_t, 16> b);

// UUIDText: the 16 bytes as 36 characters of upper-case hexadecimal in groups of 8, 4, 4, 4
// and 12.
std::string UUIDText(const std::array<std::uint8_t, 16>& b);

// CanSetIdempotencyToken: whether a body codec writes a fresh token in place of the member
// whose slot is `slot`: the member is tagged `idempotencyToken` and holds no text or an empty
// one.
bool CanSetIdempotencyToken(qev::shape::Value slot, const qev::shape::Member& member);

}  // namespace protocol
