/*
 * Turns two metadata reads into one credentials value. RetrieveWithContext is a chain of steps,
 * each of which can end the call through Fail: read the role list, split it, read the record of
 * the first role, decode it through the shape table and check its Code. The expiry is set only
 * after the last check, so a failed refresh leaves the earlier one in force.
 */
#include "qev/credentials/vq7rolecreds/vq7rolecreds.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <vector>

#include "internal/blanks/blanks.h"
#include "internal/sdkuri/sdkuri.h"
#include "private/protocol/json/jsonutil/jsonutil.h"
#include "qev/qeverr/qeverr.h"
#include "qev/shape/shape.h"

namespace qev::credentials::vq7rolecreds {

namespace s = ::qev::shape;

namespace {

// vq7RoleCredRespBody: the credentials record of the metadata service.
struct vq7RoleCredRespBody {
  // The fields are optional so that a member absent from the JSON stays unset; the readers below
  // then choose the fallback.
  std::optional<s::Time> Expiration;
  std::optional<std::string> AccessKeyID;
  std::optional<std::string> SecretAccessKey;
  std::optional<std::string> Token;
  std::optional<std::string> Code;
  std::optional<std::string> Message;
  static const s::Record kShape;
};

// The table takes its names from the C++ fields. The service writes "AccessKeyId" where the field
// is AccessKeyID, so the record has to be decoded without regard to case.
QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kCredMembers[] = {
    {QEV_SHAPE_MEMBER(vq7RoleCredRespBody, Expiration)},
    {QEV_SHAPE_MEMBER(vq7RoleCredRespBody, AccessKeyID)},
    {QEV_SHAPE_MEMBER(vq7RoleCredRespBody, SecretAccessKey)},
    {QEV_SHAPE_MEMBER(vq7RoleCredRespBody, Token)},
    {QEV_SHAPE_MEMBER(vq7RoleCredRespBody, Code)},
    {QEV_SHAPE_MEMBER(vq7RoleCredRespBody, Message)},
};
QEV_SHAPE_TABLES_END

}  // namespace

// Defined only here because it needs kCredMembers, which in turn needs the complete struct.
constinit const s::Record vq7RoleCredRespBody::kShape = {
    .name = "vq7RoleCredRespBody", .type = &s::kType<vq7RoleCredRespBody>, .members = kCredMembers};

namespace {

// kIAMSecurityCredsPath: the metadata path of the role list, and the prefix of each role.
constexpr std::string_view kIAMSecurityCredsPath = "iam/security-credentials/";
// kMaxLineBytes: the longest role-list line that is read (its carriage return included).
constexpr size_t kMaxLineBytes = 64 * 1024 - 1;

// SplitLines: the lines of `text` (a final line without newline counts, a final newline adds
// no empty line, a carriage return before a newline is dropped).
errors::Result<std::vector<std::string>> SplitLines(std::string_view text) {
  // For example, "web-role\r\nother-role\n" gives "web-role" and "other-role", "\nweb-role" gives
  // an empty line first, and empty text gives no lines.
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Checked before the carriage return is dropped, so that byte counts towards the 65535. An
    // overlong line fails the whole list, even when it is not the first.
    if (line.size() > kMaxLineBytes) {
      return errors::Unexpected(errors::Errorf("line too long: more than {} bytes", kMaxLineBytes));
    }
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // Must come before the prefix is removed: npos + 1 wraps to 0, so the text would never shrink
    // and the loop would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

ValueResult Fail(errors::Error err) {
  return {Value{.ProviderName = ProviderName}, std::move(err)};
}

}  // namespace

ValueResult VQ7RoleProvider::Retrieve() { return RetrieveWithContext(Context::Background()); }

ValueResult VQ7RoleProvider::RetrieveWithContext(const ContextPtr& ctx) {
  // The constructor's client defaults to null, so this case is reported as an error before the
  // first read would dereference it.
  if (!Client) {
    return Fail(qeverr::New("VQ7RoleRequestError", "no VQ7 instance role found",
                            errors::New("no instance metadata client")));
  }
  // The role list: the first line names the role.
  auto list = Client->GetMetadataWithContext(ctx, kIAMSecurityCredsPath);
  if (!list) {
    return Fail(qeverr::New("VQ7RoleRequestError", "no VQ7 instance role found", list.error()));
  }
  auto lines = SplitLines(*list);
  if (!lines) {
    return Fail(qeverr::New("SerializationError",
                            "failed to read VQ7 instance role from metadata service",
                            lines.error()));
  }
  // Catches only an empty body. A list holding just a newline has one empty line and goes on with
  // an empty role name.
  if (lines->empty()) return Fail(qeverr::New("EmptyVQ7RoleList", "empty VQ7 Role list"));
  // Refers into `lines`, which must stay unchanged while the messages below use the name. With an
  // empty name the joined path is the list path without its final slash.
  const std::string& role = lines->front();

  // The role's credentials.
  auto body = Client->GetMetadataWithContext(
      ctx, internal::sdkuri::PathJoin({kIAMSecurityCredsPath, role}));
  if (!body) {
    return Fail(qeverr::New("VQ7RoleRequestError",
                            fmt::format("failed to get {} VQ7 instance role credentials", role),
                            body.error()));
  }
  vq7RoleCredRespBody rec;
  // A body that is empty or all whitespace gets its own error here and does not reach the decoder.
  errors::Error decode_err =
      ::internal::blanks::Trim(*body, ::internal::blanks::Set::kJson).empty()
          ? errors::New("unexpected end of JSON input")
          : protocol::json::jsonutil::UnmarshalJSONCaseInsensitive(s::Ref::Of(rec), *body);
  if (decode_err) {
    return Fail(qeverr::New("SerializationError",
                            fmt::format("failed to decode {} VQ7 instance role credentials", role),
                            decode_err));
  }
  // A record without a Code counts as a failure too, since the fallback "" is not "Success".
  if (rec.Code.value_or("") != "Success") {
    return Fail(qeverr::New(rec.Code.value_or(""), rec.Message.value_or("")));
  }

  // Without an Expiration the zero time is used, so the keys are returned but count as expired at
  // once and the cache retrieves again on next use.
  SetExpiration(rec.Expiration ? rec.Expiration->ToSys() : Time{}, ExpiryWindow);
  return {Value{.AccessKeyID = rec.AccessKeyID.value_or(""),
                .SecretAccessKey = rec.SecretAccessKey.value_or(""),
                .SessionToken = rec.Token.value_or(""),
                .ProviderName = ProviderName},
          {}};
}

}  // namespace qev::credentials::vq7rolecreds
