// Header rules of the signer: which headers are never signed, which stay signed in a
// presigned URL, and which a presigned URL moves into its query; and, by them, what a signing
// needs to know of one header name (JudgeName). Package machinery of the signer, public only
// so that its tests can reach it.
//
//   if (qev::signer::v4::allowedQueryHoisting().IsValid("X-Prv-Target")) { /* hoist it */ }
//   qev::signer::v4::HeaderName name;
//   qev::signer::v4::JudgeName("x-prv-target", name);   // name.hoistable, name.canonical ...
//
// The three rule sets are built once, on first use, and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qev::signer::v4 {

// rule: decides about one header name.
class rule {
 public:
  virtual ~rule() = default;
  // IsValid: whether the rule holds for the header name.
  virtual bool IsValid(std::string_view name) const = 0;
};

using RulePtr = std::shared_ptr<const rule>;

// rules: valid when any member is (an empty list: false).
class rules : public rule {
 public:
  explicit rules(std::vector<RulePtr> members) : members_(std::move(members)) {}
  bool IsValid(std::string_view name) const override;

 private:
  std::vector<RulePtr> members_;
};

// mapRule: valid for the names of a set, compared exactly (case-sensitive).
class mapRule : public rule {
 public:
  explicit mapRule(const std::set<std::string, std::less<>>& names);
  bool IsValid(std::string_view name) const override;

 private:
  // The names ordered by length, then bytes, and the set of their lengths (below 64) as bits.
  std::vector<std::string> names_;
  uint64_t lengths_ = 0;
};

// allowList: valid when its rule is.
class allowList : public rule {
 public:
  explicit allowList(RulePtr r) : rule_(std::move(r)) {}
  bool IsValid(std::string_view name) const override { return rule_->IsValid(name); }

 private:
  RulePtr rule_;
};

// excludeList: valid when its rule is not.
class excludeList : public rule {
 public:
  explicit excludeList(RulePtr r) : rule_(std::move(r)) {}
  bool IsValid(std::string_view name) const override { return !rule_->IsValid(name); }

 private:
  RulePtr rule_;
};

// patterns: valid when the name starts with any prefix, letters compared without regard to
// case.
class patterns : public rule {
 public:
  explicit patterns(std::vector<std::string> prefixes) : prefixes_(std::move(prefixes)) {}
  bool IsValid(std::string_view name) const override;

 private:
  std::vector<std::string> prefixes_;
};

// inclusiveRules: valid when every member is (an empty list: true).
class inclusiveRules : public rule {
 public:
  explicit inclusiveRules(std::vector<RulePtr> members) : members_(std::move(members)) {}
  bool IsValid(std::string_view name) const override;

 private:
  std::vector<RulePtr> members_;
};

// ignoredHeaders: valid for every header except "Authorization", "User-Agent" and
// "X-Prvo-Trace-Id", which are never signed.
const rule& ignoredHeaders();
// alwaysSignedHeaders: the headers that stay signed headers in the presigned form.
const rule& alwaysSignedHeaders();
// allowedQueryHoisting: the headers the presigned form moves into the query: every "X-Prv-"
// header (any case) that alwaysSignedHeaders does not hold.
const rule& allowedQueryHoisting();

// The headers the signer itself reads or writes ("X-Prv-Security-Token" is kSecurityTokenKey).
inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline constexpr std::string_view kContentSHAHeader = "X-Prv-Content-Sha256";
inline constexpr std::string_view kDateHeader = "X-Prv-Date";

// HeaderRole: which of the headers the signer itself reads or writes a name is, if any (the
// name compared exactly); the first four number those headers (HeaderSlots).
enum class HeaderRole : uint8_t { kAuthorization, kSecurityToken, kContentSHA, kDate, kOther };
inline constexpr size_t kSignerHeaders = 4;

// HeaderName: what a signing needs to know of a header name: its lower-case form, its
// canonical form (empty when the name already is canonical), whether the presigned form
// hoists it into the query, whether it stays out of the signature, whether its lower-case
// form holds a blank, and its role. The rules judge the canonical form.
struct HeaderName {
  std::string raw, lower, canonical;
  bool judged = false, hoistable = false, unsigned_header = false, blank = false;
  HeaderRole role = HeaderRole::kOther;
};

// JudgeName fills `memo` for the header name `raw`.
[[gnu::cold, gnu::noinline]] void JudgeName(const std::string& raw, HeaderName& memo);

}  // namespace qev::signer::v4
