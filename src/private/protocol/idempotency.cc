/*
 * Makes idempotency tokens and decides which members get one. A token is 16 bytes from the current
 * random source with the UUID bits set, written as text. The source sits in one process-wide slot
 * behind a mutex; callers get their own shared pointer, so a source that is replaced during a read
 * stays alive until the read ends. The lock does not cover the read itself.
 */
#include "private/protocol/idempotency.h"

#include <mutex>
#include <stdexcept>

#include <openssl/rand.h>

#include "internal/digest/digest.h"

namespace protocol {
namespace {

// SecureReader: bytes from the platform's cryptographically secure generator.
class SecureReader final : public qev::http::Reader {
 public:
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(buf), static_cast<int>(n)) != 1) {
      return std::unexpected(std::string("random source failed"));
    }
    return n;
  }
};

std::mutex& RandMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<qev::http::Reader>& RandSlot() {
  static std::shared_ptr<qev::http::Reader> slot = std::make_shared<SecureReader>();
  return slot;
}

}  // namespace

std::shared_ptr<qev::http::Reader> RandReader() {
  std::lock_guard<std::mutex> lock(RandMutex());
  return RandSlot();
}

void SetRandReader(std::shared_ptr<qev::http::Reader> reader) {
  std::lock_guard<std::mutex> lock(RandMutex());
  RandSlot() = reader ? std::move(reader) : std::make_shared<SecureReader>();
}

std::string UUIDVersion4(std::array<std::uint8_t, 16> b) {
  // The high half of byte 6 becomes 4, the version (0xF9 gives 0x49); the top two bits of byte 8
  // become 10, the variant (0xF7 gives 0xB7).
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return UUIDText(b);
}

std::string UUIDText(const std::array<std::uint8_t, 16>& b) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    char pair[2];
    internal::digest::HexPair(b[i], pair, internal::digest::Letters::kUpper);
    out.append(pair, 2);
  }
  return out;
}

std::string GetIdempotencyToken() {
  std::array<std::uint8_t, 16> b{};
  auto n = RandReader()->Read(reinterpret_cast<char*>(b.data()), b.size());
  // A short read is not continued: the rest of `b` would still be zeros and the token would be
  // less random.
  if (!n || *n != b.size()) {
    throw std::runtime_error("idempotency token: the random source gave too few bytes");
  }
  return UUIDVersion4(b);
}

bool CanSetIdempotencyToken(qev::shape::Value slot, const qev::shape::Member& member) {
  if (!member.Has(qev::shape::kIdempotencyToken)) return false;
  const qev::shape::Value v = slot.Deref();
  if (v.IsNothing()) {
    // An unset slot has no text to look at, so its declared type decides: only a reference to a
    // string can take a token.
    return slot.IsReference() && slot.type->elem == &qev::shape::kType<std::string>;
  }
  const std::string* s = v.As<std::string>();
  return s != nullptr && s->empty();
}

}  // namespace protocol
