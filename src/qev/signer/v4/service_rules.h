// The signer's rules per service: which of the special cases of signing a service's signing
// name takes. One table holds every service that takes any; every other name takes none.
// Package machinery of the signer, public only so that its tests can reach it.
//
//   const auto& rules = qev::signer::v4::RulesOfService("z5");
//   if (rules.digest_header) { /* send the body's digest as "X-Prv-Content-Sha256" */ }
//
// Names are compared exactly (case-sensitive), as the signing names are always written.
#pragma once

#include <string_view>

namespace qev::signer::v4 {

// ServiceRules: the special cases one service takes.
struct ServiceRules {
  // digest_header: the request carries the body's digest in an "X-Prv-Content-Sha256" header,
  // which is signed with the others.
  bool digest_header = false;
  // unsigned_presign: a presigned URL signs "UNSIGNED-PAYLOAD" in place of the body's digest
  // and sets no digest header (object storage).
  bool unsigned_presign = false;
  // path_as_sent: the signing step of a request object signs the path as sent, without
  // escaping it again (DisableURIPathEscaping).
  bool path_as_sent = false;

  bool operator==(const ServiceRules&) const = default;
};

// ServiceEntry: one row of the table.
struct ServiceEntry {
  std::string_view name;
  ServiceRules rules;
};

// kServiceRules: the services that take a special case, with their rules.
inline constexpr ServiceEntry kServiceRules[] = {
    {"z5", {.digest_header = true, .unsigned_presign = true, .path_as_sent = true}},
    {"z5-object-zephyl", {.digest_header = true, .unsigned_presign = true}},
    {"kelvane", {.digest_header = true}},
    {"z5-brackwells", {.digest_header = true}},
};

// kPlainService: the rules of every service outside the table (no special case).
inline constexpr ServiceRules kPlainService{};

// kServiceNameLengths: the lengths of the names of the table (below 64) as bits, so that most
// other names are told apart by their length alone.
inline constexpr unsigned long long kServiceNameLengths = [] {
  unsigned long long bits = 0;
  for (const ServiceEntry& e : kServiceRules) bits |= 1ull << e.name.size();
  return bits;
}();
static_assert([] {
  for (const ServiceEntry& e : kServiceRules) {
    if (e.name.size() >= 64) return false;
  }
  return true;
}());

// RulesOfService: the rules of the signing name `service`.
constexpr const ServiceRules& RulesOfService(std::string_view service) {
  if (service.size() >= 64 || !(kServiceNameLengths >> service.size() & 1)) [[likely]] {
    return kPlainService;
  }
  for (const ServiceEntry& e : kServiceRules) {
    if (e.name == service) return e.rules;
  }
  return kPlainService;
}

}  // namespace qev::signer::v4
