/*
 * Works out once what signing needs to know of a header name and stores it in a HeaderName, which
 * SigningMemo::Check reuses until another name turns up at that place.
 */
#include "qev/signer/v4/memo.h"

#include "qev/signer/v4/mask.h"
#include "qev/signer/v4/rules.h"

namespace qev::signer::v4 {

void JudgeName(const std::string& raw, HeaderName& memo) {
  memo.raw = raw;
  memo.lower.resize(raw.size());
  bool canonical = text::ToLowerCase(raw, memo.lower.data());
  if (canonical) {
    // Entries are reused, so a former name's canonical form must not linger here.
    memo.canonical.clear();
  } else {
    memo.canonical = http::CanonicalHeaderKey(raw);
  }
  std::string_view name = canonical ? std::string_view(raw) : std::string_view(memo.canonical);
  memo.hoistable = allowedQueryHoisting().IsValid(name);
  memo.blank = text::HasBlank(memo.lower);
  memo.unsigned_header = memo.lower == "host" || !ignoredHeaders().IsValid(name);
  // Roles compare the raw spelling, so "x-prv-date" in lower case gets kOther.
  memo.role = raw == kAuthorizationHeader ? HeaderRole::kAuthorization
              : raw == kDateHeader        ? HeaderRole::kDate
              : raw == kContentSHAHeader  ? HeaderRole::kContentSHA
              : raw == kSecurityTokenKey  ? HeaderRole::kSecurityToken
                                          : HeaderRole::kOther;
  memo.judged = true;
}

}  // namespace qev::signer::v4
