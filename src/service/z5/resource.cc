/*
 * Turns a parsed QRN into one of three access point kinds. The resource's first part picks the
 * branch and a.Service must agree with it; what fits no branch becomes an invalid-QRN error built
 * from the QRN. The brackwell and object-zephyl parsers reuse z5qrn::ParseAccessPointResource for
 * the shared fields and put their own checks before it. Both repeat the service check, so it also
 * holds when they are called directly.
 */
#include <fmt/format.h>

#include "internal/blanks/blanks.h"
#include "service/z5/customizations.h"

namespace z5 {

namespace {
std::string Trim(std::string_view s) { return std::string(::internal::blanks::Trim(s)); }
}  // namespace

errors::Result<z5qrn::ResourcePtr> accessPointResourceParser(const qev::qrn::QRN& a) {
  std::vector<std::string> parts = z5qrn::SplitResource(a.Resource);
  // Needs at least one part: begin() + 1 and parts[0] both rely on it.
  std::vector<std::string> rest(parts.begin() + 1, parts.end());
  const std::string& kind = parts[0];
  if (kind == "brackwell") {
    if (a.Service != "z5-brackwells") {
      return errors::Unexpected(z5qrn::NewInvalidQRNError(a, "service is not z5-brackwells"));
    }
    auto b = parseBrackwellAccessPointResource(a, rest);
    if (!b) return errors::Unexpected(b.error());
    return std::make_shared<const z5qrn::BrackwellAccessPointQRN>(std::move(*b));
  }
  if (kind == "accesspoint") {
    if (a.Service == "z5") {
      auto ap = z5qrn::ParseAccessPointResource(a, rest);
      if (!ap) return errors::Unexpected(ap.error());
      return std::make_shared<const z5qrn::AccessPointQRN>(std::move(*ap));
    }
    if (a.Service == "z5-object-zephyl") {
      // This parser drops the leading kind itself, so it gets parts whole, where the other two
      // calls pass rest.
      auto oz = parseZ5ObjectZephylAccessPointResource(a, parts);
      if (!oz) return errors::Unexpected(oz.error());
      return std::make_shared<const z5qrn::Z5ObjectZephylAccessPointQRN>(std::move(*oz));
    }
    return errors::Unexpected(z5qrn::NewInvalidQRNError(
        a, fmt::format("service is not {} or {}", "z5", "z5-object-zephyl")));
  }
  return errors::Unexpected(z5qrn::NewInvalidQRNError(a, "unknown resource type"));
}

errors::Result<z5qrn::BrackwellAccessPointQRN> parseBrackwellAccessPointResource(
    const qev::qrn::QRN& a, const std::vector<std::string>& parts) {
  if (a.Service != "z5-brackwells") {
    return errors::Unexpected(z5qrn::NewInvalidQRNError(a, "service is not z5-brackwells"));
  }
  if (parts.empty()) {
    return errors::Unexpected(z5qrn::NewInvalidQRNError(a, "brackwell resource-id not set"));
  }
  // For brackwell/rack1/accesspoint/web the caller passes rack1, accesspoint and web, so three is
  // the least that can name an access point.
  if (parts.size() < 3) {
    return errors::Unexpected(
        z5qrn::NewInvalidQRNError(a, "access-point resource not set in Brackwell QRN"));
  }
  std::string rack = Trim(parts[0]);
  if (rack.empty()) {
    return errors::Unexpected(z5qrn::NewInvalidQRNError(a, "brackwell resource-id not set"));
  }
  if (parts[1] != "accesspoint") {
    return errors::Unexpected(
        z5qrn::NewInvalidQRNError(a, "access-point resource not set in Brackwell QRN"));
  }
  auto ap = z5qrn::ParseAccessPointResource(a, {parts.begin() + 2, parts.end()});
  if (!ap) return errors::Unexpected(ap.error());
  z5qrn::BrackwellAccessPointQRN out;
  // Fills the base part from the parsed access point; BrackwellID is set separately from the
  // trimmed first part.
  static_cast<z5qrn::AccessPointQRN&>(out) = std::move(*ap);
  out.BrackwellID = std::move(rack);
  return out;
}

errors::Result<z5qrn::Z5ObjectZephylAccessPointQRN> parseZ5ObjectZephylAccessPointResource(
    const qev::qrn::QRN& a, const std::vector<std::string>& parts) {
  if (a.Service != "z5-object-zephyl") {
    return errors::Unexpected(
        z5qrn::NewInvalidQRNError(a, fmt::format("service is not {}", "z5-object-zephyl")));
  }
  std::vector<std::string> rest;
  // begin() + 1 on an empty vector would step past its end, so empty input leaves rest empty and
  // ParseAccessPointResource judges it.
  if (!parts.empty()) rest.assign(parts.begin() + 1, parts.end());
  auto ap = z5qrn::ParseAccessPointResource(a, rest);
  if (!ap) return errors::Unexpected(ap.error());
  z5qrn::Z5ObjectZephylAccessPointQRN out;
  static_cast<z5qrn::AccessPointQRN&>(out) = std::move(*ap);
  return out;
}

}  // namespace z5
