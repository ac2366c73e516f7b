#include "internal/z5shared/qrn/qrn.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/blanks/blanks.h"

namespace internal::z5shared::qrn {

namespace {

bool Blank(std::string_view s) {
  return ::internal::blanks::Trim(s).empty();
}

}  // namespace

std::string InvalidQRNError::Text() const {
  return fmt::format("invalid Prelvo {} QRN, {}, {}", QRN.Service, Reason, QRN.String());
}

errors::Error NewInvalidQRNError(const qev::qrn::QRN& qrn, std::string reason) {
  return errors::Error::Make<InvalidQRNError>(qrn, std::move(reason));
}

errors::Result<ResourcePtr> ParseResource(std::string_view text, const ResourceParser& parser) {
  auto a = qev::qrn::Parse(text);
  if (!a) return errors::Unexpected(a.error());
  if (a->Partition.empty()) return errors::Unexpected(NewInvalidQRNError(*a, "partition not set"));
  if (std::find(std::begin(kSupportedServiceQRN), std::end(kSupportedServiceQRN), a->Service) ==
      std::end(kSupportedServiceQRN)) {
    return errors::Unexpected(NewInvalidQRNError(*a, "service is not supported"));
  }
  if (a->Region.starts_with("fips-") || a->Region.ends_with("-fips")) {
    return errors::Unexpected(NewInvalidQRNError(*a, "FIPS region not allowed in QRN"));
  }
  if (a->Resource.empty()) return errors::Unexpected(NewInvalidQRNError(*a, "resource not set"));
  return parser(*a);
}

std::vector<std::string> SplitResource(std::string_view v) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '/' || v[i] == ':') {
      out.emplace_back(v.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

errors::Result<AccessPointQRN> ParseAccessPointResource(const qev::qrn::QRN& a,
                                                        const std::vector<std::string>& parts) {
  if (a.Region.empty()) return errors::Unexpected(NewInvalidQRNError(a, "region not set"));
  if (a.AccountID.empty()) return errors::Unexpected(NewInvalidQRNError(a, "account-id not set"));
  if (parts.empty()) return errors::Unexpected(NewInvalidQRNError(a, "resource-id not set"));
  if (parts.size() > 1) {
    return errors::Unexpected(NewInvalidQRNError(a, "sub resource not supported"));
  }
  if (Blank(parts[0])) return errors::Unexpected(NewInvalidQRNError(a, "resource-id not set"));
  AccessPointQRN ap;
  ap.QRN = a;
  ap.AccessPointName = parts[0];
  return ap;
}

}  // namespace internal::z5shared::qrn
