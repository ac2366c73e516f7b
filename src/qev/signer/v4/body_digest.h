// The body digest of a signing: which digest a request signs (the body's, or
// "UNSIGNED-PAYLOAD"), whether it also goes out as the "X-Prv-Content-Sha256" header, and the
// hex SHA-256 of a body from its position on. Package machinery of the signer, public only so
// that its tests can reach it.
//
//   auto plan = qev::signer::v4::PlanDigest(qev::signer::v4::RulesOfService("z5"), false, false);
//   std::string digest;
//   if (!plan.unsigned_payload) {
//     if (auto err = qev::signer::v4::AppendBodyDigest(body, digest)) return err;
//   }
//
// A body in memory (a StringReader, or an open attempt's reader over one) is hashed where its
// bytes lie; any other body is read through its interface and put back where it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "errors/error.h"
#include "qev/http/http.h"
#include "qev/request/offset_reader.h"
#include "qev/signer/v4/crypto.h"
#include "qev/signer/v4/service_rules.h"

namespace qev::signer::v4 {

// DigestPlan: what a signing does for its body digest when the request carries no
// "X-Prv-Content-Sha256" header of its own.
struct DigestPlan {
  // unsigned_payload: the digest is "UNSIGNED-PAYLOAD"; else it is the body's (the SHA-256 of
  // empty input without a body).
  bool unsigned_payload = false;
  // header: the digest is set as the "X-Prv-Content-Sha256" header, and so signed.
  bool header = false;
  bool operator==(const DigestPlan&) const = default;
};

// PlanDigest: the plan of a signing for `service`, with the signer's UnsignedPayload switch,
// in the presigned form or the header form.
constexpr DigestPlan PlanDigest(const ServiceRules& service, bool unsigned_payload, bool presign) {
  const bool unsigned_presign = presign && service.unsigned_presign;
  if (unsigned_payload || unsigned_presign) {
    return {.unsigned_payload = true, .header = !unsigned_presign};
  }
  return {.unsigned_payload = false, .header = service.digest_header};
}

// UnreadInMemory: the unread bytes of a body in memory (a StringReader, or an open attempt's
// reader over one), which reading it through its interface would give; none for any other
// body.
[[gnu::always_inline]] inline std::optional<std::string_view> UnreadInMemory(
    const http::ReadSeeker& body) {
  const http::ReadSeeker* source = &body;
  if (typeid(body) == typeid(request::OffsetReader)) {
    const auto& attempt = static_cast<const request::OffsetReader&>(body);
    if (attempt.closed()) return std::nullopt;  // reads give end-of-data
    source = attempt.source().get();
  }
  if (source == nullptr || typeid(*source) != typeid(http::StringReader)) return std::nullopt;
  const auto& text = static_cast<const http::StringReader&>(*source);
  std::string_view unread = text.data();
  unread.remove_prefix(unread.size() - static_cast<size_t>(text.Len()));
  return unread;
}

// AppendStreamedDigest: AppendBodyDigest for a body read through its interface: an unseekable
// body fails ("cannot use unseekable request body %T, for signed request with body"), as does
// a failing seek before or after the reading.
errors::Error AppendStreamedDigest(http::ReadSeeker& body, std::string& out);

// AppendBodyDigest appends the lower-case hex SHA-256 of `body` from its current position to
// `out`; the body is left at that position.
[[gnu::always_inline]] inline errors::Error AppendBodyDigest(http::ReadSeeker& body,
                                                             std::string& out) {
  if (auto unread = UnreadInMemory(body)) [[likely]] {
    // Bytes in memory are hashed where they lie; the position does not change.
    crypto::AppendHex(out, crypto::Sha256(*unread));
    return {};
  }
  return AppendStreamedDigest(body, out);
}

}  // namespace qev::signer::v4
