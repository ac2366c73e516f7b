// The signer's debug log and the masking of secrets in it: the session token and the
// signature become kLogMask wherever the log shows them.
//
//   MaskURL("https://h/?X-Prv-Signature=ab12&a=1");   // "https://h/?X-Prv-Signature=<masked>&a=1"
//   logger.Log({SigningLogMessage(canonical, string_to_sign, nullptr)});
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

// SigningLogMessage: the one message of the signing log: the canonical request and the string
// to sign under their banners and, in the presigned form, the signed URL (`presigned_url`,
// null in the header form), the secrets masked.
std::string SigningLogMessage(std::string_view canonical, std::string_view string_to_sign,
                              const std::string* presigned_url);

}  // namespace qev::signer::v4
