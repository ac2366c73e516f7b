/*
 * Turns the text printed by a credential command into credentials. Retrieve drives each run:
 * executeCredentialProcess first has prepareCommand rebuild program_, argv_ and env_, then hands
 * back the output, which ParseCredentialProcessResponse decodes without judging whether the record
 * is complete. Retrieve then checks version, key id and secret in that order, and touches
 * staticCreds_ and the expiry, which IsExpired reads, only after the last check. Parsing keeps no
 * state between calls, so it also works on its own.
 */
#include "qev/credentials/processcreds/provider.h"

#include <fmt/format.h>
#include <simdjson.h>
#include <unistd.h>

#include <cctype>
#include <string_view>

#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"
#include "internal/quote/quote.h"
#include "private/protocol/timestamp.h"
#include "qev/qeverr/qeverr.h"

namespace qev::credentials::processcreds {

namespace dom = simdjson::dom;

namespace {

using ::internal::asciicase::EqualFold;

std::string_view KindName(dom::element_type t) {
  switch (t) {
    case dom::element_type::OBJECT:
      return "an object";
    case dom::element_type::ARRAY:
      return "an array";
    case dom::element_type::STRING:
      return "a text";
    case dom::element_type::BOOL:
      return "a boolean";
    case dom::element_type::NULL_VALUE:
      return "null";
    default:
      return "a number";
  }
}

// Names the kind found, not the value: {"AccessKeyId":7} gives a text ending in "a number cannot
// be read as a text".
errors::Error WrongKind(std::string_view field, dom::element_type got, std::string_view want) {
  return errors::Errorf("member {}: {} cannot be read as {}", ::internal::quote::Quote(field),
                        KindName(got), want);
}

enum class Field { kNone, kVersion, kAccessKeyID, kSecretAccessKey, kSessionToken, kExpiration };

struct FieldName {
  Field field;
  std::string_view name;
};
constexpr FieldName kFields[] = {
    {Field::kVersion, "Version"},
    {Field::kAccessKeyID, "AccessKeyId"},
    {Field::kSecretAccessKey, "SecretAccessKey"},
    {Field::kSessionToken, "SessionToken"},
    {Field::kExpiration, "Expiration"},
};

// FieldFor: the member a key fills: the one named exactly so, else one whose name differs
// only in letter case.
Field FieldFor(std::string_view key) {
  // Two passes, so that an exact name anywhere in the table beats a folded match earlier in it.
  for (const FieldName& f : kFields) {
    if (f.name == key) return f.field;
  }
  for (const FieldName& f : kFields) {
    if (EqualFold(f.name, key)) return f.field;
  }
  return Field::kNone;
}

ValueResult Fail(errors::Error err) {
  return {Value{.ProviderName = ProviderName}, std::move(err)};
}

}  // namespace

errors::Result<CredentialProcessResponse> ParseCredentialProcessResponse(std::string_view json) {
  // The parser owns the parsed document; root and the values below point into it, so texts are
  // copied into the record before this function returns.
  dom::parser parser;
  dom::element root;
  // simdjson may read past the end of its input; this copy adds the padding that a plain
  // string_view does not promise.
  simdjson::padded_string padded(json);
  if (auto e = parser.parse(padded).get(root)) {
    return errors::Unexpected(errors::New(simdjson::error_message(e)));
  }
  CredentialProcessResponse out;
  // Version stays 0 here, so Retrieve turns a bare null down as a wrong version, not as a parse
  // failure.
  if (root.type() == dom::element_type::NULL_VALUE) return out;
  if (root.type() != dom::element_type::OBJECT) {
    return errors::Unexpected(
        errors::Errorf("{} cannot be read as the credentials record", KindName(root.type())));
  }
  // Members are taken in document order and a later one overwrites an earlier one for the same
  // field, but a null changes nothing: {"Version":1,"version":null} keeps 1.
  for (dom::key_value_pair kv : dom::object(root)) {
    const Field f = FieldFor(kv.key);
    if (f == Field::kNone) continue;
    const dom::element v = kv.value;
    const dom::element_type t = v.type();
    if (t == dom::element_type::NULL_VALUE) continue;  // leaves the member as it is
    switch (f) {
      case Field::kVersion:
        if (t == dom::element_type::INT64) {
          out.Version = int64_t(v);
        } else if (t == dom::element_type::UINT64) {
          // simdjson gives this type to integers above the int64_t maximum, such as
          // 9223372036854775808.
          return errors::Unexpected(errors::New("member \"Version\": number out of range"));
        } else if (t == dom::element_type::DOUBLE) {
          return errors::Unexpected(
              errors::New("member \"Version\": the number is not an integer"));
        } else {
          return errors::Unexpected(WrongKind(kv.key, t, "an integer"));
        }
        break;
      case Field::kExpiration: {
        if (t != dom::element_type::STRING) {
          return errors::Unexpected(WrongKind(kv.key, t, "a date-time text"));
        }
        auto parsed = protocol::ParseTime(protocol::kISO8601TimeFormatName, std::string_view(v));
        if (!parsed) {
          return errors::Unexpected(
              errors::WrapText("member \"Expiration\": not an RFC 3339 date-time", parsed.error()));
        }
        out.Expiration = parsed->ToSys();
        break;
      }
      default: {
        if (t != dom::element_type::STRING)
          return errors::Unexpected(WrongKind(kv.key, t, "a text"));
        std::string text{std::string_view(v)};
        if (f == Field::kAccessKeyID) out.AccessKeyID = std::move(text);
        if (f == Field::kSecretAccessKey) out.SecretAccessKey = std::move(text);
        if (f == Field::kSessionToken) out.SessionToken = std::move(text);
        break;
      }
    }
  }
  return out;
}

ProcessProvider::ProcessProvider(std::string command) : configured_{std::move(command)} {}

errors::Error ProcessProvider::prepareCommand() {
  if (!copied_) {
    originalCommand_ = configured_;
    copied_ = true;
  }
  const std::string first = originalCommand_.empty() ? std::string() : originalCommand_.front();
  // Trimming serves this test alone; the shell gets the command unchanged. An empty list counts as
  // blank too.
  if (::internal::blanks::Trim(first).empty()) {
    return qeverr::New(
        ErrCodeProcessProviderExecution,
        fmt::format("{}: {}", "failed to prepare command", "command must not be empty"));
  }
  program_ = "/bin/sh";
  // "sh" is argument zero. The command follows -c as one argument, so the shell does the
  // splitting, quoting and expansion.
  argv_ = {"sh", "-c"};
  argv_.insert(argv_.end(), originalCommand_.begin(), originalCommand_.end());
  env_.clear();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env_.emplace_back(*e);
  return {};
}

ValueResult ProcessProvider::Retrieve() {
  auto out = executeCredentialProcess();
  if (!out) return Fail(out.error());

  errors::Result<CredentialProcessResponse> resp = ParseCredentialProcessResponse(*out);
  if (!resp) {
    return Fail(qeverr::New(ErrCodeProcessProviderParse,
                            "parse failed of credential_process output", resp.error()));
  }
  // An absent Version is 0 and fails here, before the keys are looked at.
  if (resp->Version != 1) {
    return Fail(
        qeverr::New(ErrCodeProcessProviderVersion, "wrong version in process output (not 1)"));
  }
  // Absent, null and "" look alike here. SessionToken has no such check, so an empty one passes
  // through.
  if (resp->AccessKeyID.empty()) {
    return Fail(
        qeverr::New(ErrCodeProcessProviderRequired, "missing AccessKeyId in process output"));
  }
  if (resp->SecretAccessKey.empty()) {
    return Fail(
        qeverr::New(ErrCodeProcessProviderRequired, "missing SecretAccessKey in process output"));
  }

  // Both branches set the flag, so an output with an expiration ends the never-expiring state left
  // by an earlier one without.
  if (!resp->Expiration) {
    staticCreds_ = true;
  } else {
    staticCreds_ = false;
    SetExpiration(*resp->Expiration, ExpiryWindow);
  }
  return {Value{.AccessKeyID = std::move(resp->AccessKeyID),
                .SecretAccessKey = std::move(resp->SecretAccessKey),
                .SessionToken = std::move(resp->SessionToken),
                .ProviderName = ProviderName},
          {}};
}

CredentialsPtr NewCredentials(std::string command, const std::vector<Option>& options) {
  auto p = std::make_shared<ProcessProvider>(std::move(command));
  // Options run before the cache gets the provider, so their settings are in place for the first
  // retrieval.
  for (const auto& opt : options) opt(*p);
  return ::qev::credentials::NewCredentials(std::move(p));
}

}  // namespace qev::credentials::processcreds
