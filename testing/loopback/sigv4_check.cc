/*
 * Recomputes a request's signature from what was received and compares it with the one in its
 * Authorization header. VerifySignature first parses that header and checks its scope, date and
 * signed names, returning a message at the first mismatch. It then rebuilds the canonical request,
 * hashes it into the string to sign, and derives the signing key through chained HMACs. The
 * helpers before it do the encoding, decoding and trimming. Calls share nothing but constant
 * tables and the compiled pattern.
 */
#include "loopback/sigv4_check.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <regex>
#include <utility>
#include <vector>

#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"
#include "internal/percent/percent.h"

namespace testing::loopback {
namespace {

std::string Hex(const unsigned char* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Returns the raw 32 digest bytes, not hex, because VerifySignature feeds each result back in as
// the next key. The explicit length keeps any zero bytes.
std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

bool Unreserved(unsigned char c) {
  return ::internal::asciicase::IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string Escape(const std::string& s, bool keep_slash) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned, so values above 127 still index the digit table correctly: 0xE9
  // becomes "%E9".
  for (unsigned char c : s) {
    if (Unreserved(c) || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string FormDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char byte = 0;
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && ::internal::percent::DecodeEscape(s, i, byte)) {
      // A "%" without two hex digits after it stays as it is.
      out += byte;
      // The loop's own increment passes the third character, so "%2B" is consumed whole and yields
      // "+", which is not then read as a blank.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Trim(const std::string& s) {
  return std::string(::internal::blanks::Trim(s, ::internal::blanks::Set::kSpaceTab));
}

std::string CollapseBlanks(const std::string& s) {
  std::string out;
  for (char c : Trim(s)) {
    // A space is dropped when the last one kept is also a space, so "a   b" becomes "a b".
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

}  // namespace

std::string Sha256Hex(const std::string& s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return Hex(md, sizeof md);
}

std::string VerifySignature(const httplib::Request& req, const SignatureKeys& keys) {
  static const std::regex kAuth(
      R"(QEV4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/qev4_request, )"
      R"(SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64}))");
  std::smatch m;
  // The match results hold iterators into this string, so it must be a named variable that
  // outlives every use of them.
  std::string auth = req.get_header_value("Authorization");
  if (!std::regex_match(auth, m, kAuth)) return "no valid Authorization header: " + auth;
  if (m[1] != keys.access_key) return "wrong access key " + m[1].str();
  if (m[3] != keys.region) return "wrong region " + m[3].str();
  if (m[4] != keys.signing_name) return "wrong signing name " + m[4].str();
  std::string date = req.get_header_value("X-Prv-Date");
  // Sixteen characters is the length of a YYYYMMDDTHHMMSSZ stamp; its first eight must equal the
  // date in the credential scope.
  if (date.size() != 16 || date.substr(0, 8) != m[2].str()) return "bad X-Prv-Date " + date;
  std::string signed_headers = m[5];
  if (signed_headers.find("host") == std::string::npos ||
      signed_headers.find("x-prv-date") == std::string::npos) {
    return "host or x-prv-date not signed: " + signed_headers;
  }

  const std::string& target = req.target;
  const size_t q = target.find('?');
  std::string raw_path = target.substr(0, q);
  std::string raw_query = q == std::string::npos ? "" : target.substr(q + 1);
  std::vector<std::pair<std::string, std::string>> query;
  size_t pos = 0;
  // An empty query skips the loop, and empty pieces, as in "a=1&&b=2", add no pair.
  while (pos <= raw_query.size() && !raw_query.empty()) {
    size_t amp = raw_query.find('&', pos);
    std::string pair =
        raw_query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      query.emplace_back(FormDecode(pair.substr(0, eq)),
                         eq == std::string::npos ? "" : FormDecode(pair.substr(eq + 1)));
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  // Sorting by name, then value, makes the order sent irrelevant: "b=2&a=1&a" becomes
  // "a=&a=1&b=2".
  std::stable_sort(query.begin(), query.end());
  std::string canonical_query;
  for (const auto& [k, v] : query) {
    if (!canonical_query.empty()) canonical_query += '&';
    canonical_query += Escape(k, false) + "=" + Escape(v, false);
  }

  std::string canonical_headers;
  size_t start = 0;
  while (start <= signed_headers.size()) {
    size_t semi = signed_headers.find(';', start);
    std::string name =
        signed_headers.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    std::string values;
    // The header map ignores case, so the lower-case signed name finds its header. Repeated
    // headers are joined with commas; an absent one still gets a line, with an empty value.
    auto range = req.headers.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      if (!values.empty()) values += ',';
      values += Trim(it->second);
    }
    canonical_headers += CollapseBlanks(name + ":" + values) + "\n";
    if (semi == std::string::npos) break;
    start = semi + 1;
  }

  // The object-storage service signs its path as sent (already escaped once); a request that
  // declares an unsigned payload signs that word in place of the body's digest.
  const std::string path = raw_path.empty() ? "/" : raw_path;
  const std::string payload = req.get_header_value("X-Prv-Content-Sha256") == "UNSIGNED-PAYLOAD"
                                  ? std::string("UNSIGNED-PAYLOAD")
                                  : Sha256Hex(req.body);
  // Except for "z5", the path as sent is escaped once more, so "/a%20b" enters as "/a%2520b". Each
  // header line already ends in a newline, so the one added here leaves a blank line before the
  // signed names.
  std::string canonical = req.method + "\n" + (keys.signing_name == "z5" ? path : Escape(path, true)) +
                          "\n" + canonical_query + "\n" + canonical_headers + "\n" +
                          signed_headers + "\n" + payload;
  std::string scope = m[2].str() + "/" + keys.region + "/" + keys.signing_name + "/qev4_request";
  std::string to_sign = "QEV4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + Sha256Hex(canonical);
  // Each HMAC result keys the next, in the fixed order date, region, signing name, terminator; a
  // change of order gives a different signature.
  std::string key = Hmac("QEV4" + keys.secret_key, m[2].str());
  key = Hmac(key, keys.region);
  key = Hmac(key, keys.signing_name);
  key = Hmac(key, "qev4_request");
  std::string mac = Hmac(key, to_sign);
  std::string want = Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
  if (want != m[6].str()) return "signature mismatch; canonical request:\n" + canonical;
  return "";
}

}  // namespace testing::loopback
