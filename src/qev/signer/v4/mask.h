// The masking of secrets in the signer's debug log: the session token and the signature
// become kLogMask wherever the log shows them.
//
//   MaskURL("https://h/?X-Prv-Signature=ab12&a=1");   // "https://h/?X-Prv-Signature=<masked>&a=1"
#pragma once

#include <string>
#include <string_view>

namespace qev::signer::v4 {

// kSignatureQueryKey / kSecurityTokenKey: the query names of a presigned URL's signature and
// session token ("X-Prv-Security-Token" is also the session token's header).
inline constexpr std::string_view kSignatureQueryKey = "X-Prv-Signature";
inline constexpr std::string_view kSecurityTokenKey = "X-Prv-Security-Token";

// MaskURL: a URL text with the values of its session token and signature parameters masked.
std::string MaskURL(std::string_view url);

// MaskCanonicalString: a canonical request with the session token masked, in the query line's
// parameter and in the header line.
std::string MaskCanonicalString(std::string_view canonical);

}  // namespace qev::signer::v4
