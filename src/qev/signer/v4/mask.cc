/*
 * Builds the text of the signing log with the session token and signature values replaced by
 * kLogMask. SigningLogMessage sends the canonical request through MaskCanonicalString and a
 * presigned URL through MaskURL, and both hand their query text to MaskQueryValues. The string to
 * sign goes in unchanged. Names are compared byte for byte as they stand in the text, with no
 * percent-decoding and no case folding.
 */
#include "qev/signer/v4/mask.h"

#include <fmt/format.h>

#include <initializer_list>

#include "qev/signer/v4/v4.h"

namespace qev::signer::v4 {
namespace {

// MaskQueryValues replaces the values of the named parameters in a raw query text.
std::string MaskQueryValues(std::string_view query, std::initializer_list<std::string_view> names) {
  std::string out;
  out.reserve(query.size());
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    // Without "=", `eq` is npos and `name` is the whole pair, which is then copied unmasked.
    std::string_view name = pair.substr(0, eq);
    bool masked = false;
    if (eq != std::string_view::npos) {
      for (auto n : names) {
        if (name == n) masked = true;
      }
    }
    if (masked) {
      out.append(name);
      out += '=';
      out.append(kLogMask);
    } else {
      out.append(pair);
    }
    // Leaving before "&" is added keeps the separators exact: "a=1&" comes out as "a=1&", its last
    // pair empty.
    if (amp == std::string_view::npos) break;
    out += '&';
    query = query.substr(amp + 1);
  }
  return out;
}

}  // namespace

std::string MaskURL(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  size_t hash = url.find('#', q);
  std::string out(url.substr(0, q + 1));
  // For "h?a#f", q is 1 and hash is 3, so the query is the one character "a".
  std::string_view query =
      url.substr(q + 1, hash == std::string_view::npos ? url.npos : hash - q - 1);
  out += MaskQueryValues(query, {kSecurityTokenKey, kSignatureQueryKey});
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

std::string MaskCanonicalString(std::string_view canonical) {
  std::string out;
  out.reserve(canonical.size());
  size_t line_no = 0;
  while (true) {
    size_t nl = canonical.find('\n');
    std::string_view line = canonical.substr(0, nl);
    constexpr std::string_view kTokenLine = "x-prv-security-token:";
    if (line_no == 2) {
      out += MaskQueryValues(line, {kSecurityTokenKey});
    } else if (line.starts_with(kTokenLine)) {
      out.append(kTokenLine);
      out.append(kLogMask);
    } else {
      out.append(line);
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    canonical = canonical.substr(nl + 1);
    ++line_no;
  }
  return out;
}

std::string SigningLogMessage(std::string_view canonical, std::string_view string_to_sign,
                              const std::string* presigned_url) {
  std::string signed_url;
  if (presigned_url) {
    signed_url =
        "\n---[ SIGNED URL ]------------------------------------\n" + MaskURL(*presigned_url);
  }
  return fmt::format(
      "DEBUG: Request Signature:\n---[ CANONICAL STRING  ]-----------------------------\n{}\n"
      "---[ STRING TO SIGN ]--------------------------------\n{}{}\n"
      "-----------------------------------------------------",
      MaskCanonicalString(canonical), string_to_sign, signed_url);
}

}  // namespace qev::signer::v4
