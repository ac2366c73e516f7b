/*
 * Builds the signer's header decisions from small composable rules and applies them to one name. A
 * set lookup, prefix tests, negation, any-of and all-of combine into three rule sets, each a
 * function-local static built on first call and then shared read-only. JudgeName runs a raw name
 * through them once, after working out its canonical spelling, and stores the verdicts in the
 * caller's memo. That order matters because the set lookups compare case exactly.
 */
#include "qev/signer/v4/rules.h"

#include <algorithm>

#include "internal/asciicase/asciicase.h"
#include "qev/http/http.h"
#include "qev/signer/v4/mask.h"
#include "qev/signer/v4/text.h"

namespace qev::signer::v4 {

namespace {

// Orders by length first and by bytes only between equal lengths, so "Range" (5) comes before
// "Expires" (7). The sort in the constructor and the binary search in IsValid must both use this
// order, or the search misses names that are present.
bool ShorterFirst(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

mapRule::mapRule(const std::set<std::string, std::less<>>& names)
    : names_(names.begin(), names.end()) {
  std::sort(names_.begin(), names_.end(), ShorterFirst);
  for (const auto& n : names_) {
    // Bit n is set when some name has n bytes. Shifting a 64-bit value by 64 or more is undefined,
    // so longer names set no bit, and IsValid sends such lengths straight to the search.
    if (n.size() < 64) lengths_ |= uint64_t{1} << n.size();
  }
}

bool mapRule::IsValid(std::string_view name) const {
  // Most names are told apart by their length alone.
  if (name.size() < 64 && !(lengths_ >> name.size() & 1)) return false;
  // The search gives the first name not ordered before the wanted one, which may be a different
  // name, hence the equality check. In the ignored set, "authorization" passes the length filter
  // (13) but lands on "X-Prvo-Trace-Id" and is refused.
  auto it = std::lower_bound(names_.begin(), names_.end(), name, ShorterFirst);
  return it != names_.end() && *it == name;
}

bool rules::IsValid(std::string_view name) const {
  return std::any_of(members_.begin(), members_.end(),
                     [&](const RulePtr& r) { return r->IsValid(name); });
}

bool inclusiveRules::IsValid(std::string_view name) const {
  return std::all_of(members_.begin(), members_.end(),
                     [&](const RulePtr& r) { return r->IsValid(name); });
}

bool patterns::IsValid(std::string_view name) const {
  return std::any_of(prefixes_.begin(), prefixes_.end(), [&](const std::string& p) {
    return internal::asciicase::HasPrefixFold(name, p);
  });
}

namespace {

RulePtr AlwaysSignedRule() {
  // The any-of joins exact names with two prefix families that ignore case. Both
  // alwaysSignedHeaders and allowedQueryHoisting use this one object, so a name added here also
  // stops being hoisted.
  static const RulePtr r = std::make_shared<rules>(std::vector<RulePtr>{
      std::make_shared<allowList>(std::make_shared<mapRule>(std::set<std::string, std::less<>>{
          "Cache-Control",
          "Content-Disposition",
          "Content-Encoding",
          "Content-Language",
          "Content-Md5",
          "Content-Type",
          "Expires",
          "If-Match",
          "If-Modified-Since",
          "If-None-Match",
          "If-Unmodified-Since",
          "Range",
          "X-Prv-Acl",
          "X-Prv-Copy-Source",
          "X-Prv-Copy-Source-If-Match",
          "X-Prv-Copy-Source-If-Modified-Since",
          "X-Prv-Copy-Source-If-None-Match",
          "X-Prv-Copy-Source-If-Unmodified-Since",
          "X-Prv-Copy-Source-Range",
          "X-Prv-Copy-Source-Server-Side-Encryption-Customer-Algorithm",
          "X-Prv-Copy-Source-Server-Side-Encryption-Customer-Key",
          "X-Prv-Copy-Source-Server-Side-Encryption-Customer-Key-Md5",
          "X-Prv-Expected-Bucket-Owner",
          "X-Prv-Grant-Full-Control",
          "X-Prv-Grant-Read",
          "X-Prv-Grant-Read-Acp",
          "X-Prv-Grant-Write",
          "X-Prv-Grant-Write-Acp",
          "X-Prv-Metadata-Directive",
          "X-Prv-Mfa",
          "X-Prv-Request-Payer",
          "X-Prv-Server-Side-Encryption",
          "X-Prv-Server-Side-Encryption-Qev-Kms-Key-Id",
          "X-Prv-Server-Side-Encryption-Context",
          "X-Prv-Server-Side-Encryption-Customer-Algorithm",
          "X-Prv-Server-Side-Encryption-Customer-Key",
          "X-Prv-Server-Side-Encryption-Customer-Key-Md5",
          "X-Prv-Storage-Class",
          "X-Prv-Tagging",
          "X-Prv-Website-Redirect-Location",
          "X-Prv-Content-Sha256",
      })),
      std::make_shared<patterns>(std::vector<std::string>{"X-Prv-Meta-"}),
      std::make_shared<patterns>(std::vector<std::string>{"X-Prv-Object-Lock-"}),
  });
  return r;
}

}  // namespace

const rule& ignoredHeaders() {
  static const rules r(std::vector<RulePtr>{
      std::make_shared<excludeList>(std::make_shared<mapRule>(
          std::set<std::string, std::less<>>{"Authorization", "User-Agent", "X-Prvo-Trace-Id"})),
  });
  return r;
}

const rule& alwaysSignedHeaders() { return *AlwaysSignedRule(); }

// Both members must hold: "X-Prv-Meta-Color" has the prefix but is refused by the exclusion. The
// excluded names are matched exactly, so callers should pass the canonical spelling.
const rule& allowedQueryHoisting() {
  static const inclusiveRules r(std::vector<RulePtr>{
      std::make_shared<excludeList>(AlwaysSignedRule()),
      std::make_shared<patterns>(std::vector<std::string>{"X-Prv-"}),
  });
  return r;
}

void JudgeName(const std::string& raw, HeaderName& memo) {
  memo.raw = raw;
  // ToLowerCase writes through a bare pointer, so the room must exist before the call.
  memo.lower.resize(raw.size());
  bool canonical = text::ToLowerCase(raw, memo.lower.data());
  if (canonical) {
    // A memo may still hold the canonical form of an earlier name; empty is the sign that `raw` is
    // already canonical.
    memo.canonical.clear();
  } else {
    memo.canonical = http::CanonicalHeaderKey(raw);
  }
  std::string_view name = canonical ? std::string_view(raw) : std::string_view(memo.canonical);
  memo.hoistable = allowedQueryHoisting().IsValid(name);
  memo.blank = text::HasBlank(memo.lower);
  // "Host" passes ignoredHeaders, so it is tested separately, on the lower-case form to catch
  // every spelling.
  memo.unsigned_header = memo.lower == "host" || !ignoredHeaders().IsValid(name);
  memo.role = raw == kAuthorizationHeader ? HeaderRole::kAuthorization
              : raw == kDateHeader        ? HeaderRole::kDate
              : raw == kContentSHAHeader  ? HeaderRole::kContentSHA
              : raw == kSecurityTokenKey  ? HeaderRole::kSecurityToken
                                          : HeaderRole::kOther;
  memo.judged = true;
}

}  // namespace qev::signer::v4
