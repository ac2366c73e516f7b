// The function service of the cloud stand-in: functions, their code (written to the
// mailbox) and versions. A function settles on successive reads: State Pending -> Active,
// LastUpdateStatus InProgress -> Successful.
#include "cloud_standin/internal.h"

namespace testing::cloud_standin {

using internal::Call;
using internal::Json;
using internal::ServiceError;

namespace {

Json Configuration(const CloudStandin::Impl::Function& f, const std::string& version,
                   const std::string& qrn) {
  const bool settled = f.reads >= 2;
  Json j{{"FunctionName", f.name},
         {"FunctionQrn", qrn},
         {"Role", f.role},
         {"Handler", f.handler},
         {"Runtime", f.runtime},
         {"CodeSize", f.code.size()},
         {"CodeSha256", internal::Base64Encode(internal::Sha256(f.code))},
         {"Version", version},
         {"LastModified", f.created},
         {"PackageType", "Zip"},
         {"Timeout", 3},
         {"MemorySize", 128},
         {"State", settled ? "Active" : "Pending"},
         {"LastUpdateStatus", settled ? "Successful" : "InProgress"}};
  return j;
}

}  // namespace

Json CloudStandin::Impl::Zephyl(Call& c) {
  const std::string& op = c.operation;
  const std::string label = c.labels.empty() ? "" : c.labels[0];
  auto function_of = [&](const std::string& name) -> Function& {
    return internal::Find(functions, name, internal::NotFound("Function not found: " + name));
  };
  auto publish = [&](Function& f) {
    const std::string sha = internal::Sha256Hex(f.code);
    if (f.versions.empty() || f.published_sha != sha) {
      f.versions.push_back(std::to_string(f.versions.size() + 1));
      f.published_sha = sha;
    }
  };

  if (op == "CreateFunction") {
    Json body = internal::BodyJson(c);
    const std::string name = internal::Text(body, "FunctionName");
    if (!internal::PlainName(name)) {
      throw ServiceError{400, "InvalidParameterValueException", "invalid FunctionName " + name};
    }
    if (functions.count(name) != 0) {
      throw ServiceError{409, "ResourceConflictException", "Function already exist: " + name};
    }
    const std::string role = internal::Text(body, "Role");
    bool role_known = false;
    for (const auto& [n, r] : roles) role_known = role_known || r.qrn == role;
    if (!role_known) {
      throw ServiceError{400, "InvalidParameterValueException",
                         "The role defined for the function cannot be assumed by Zephyl."};
    }
    const Json code = body.value("Code", Json::object());
    if (!code.is_object() || internal::Text(code, "ZipFile").empty()) {
      throw ServiceError{400, "InvalidParameterValueException", "Code.ZipFile is required"};
    }
    Function f;
    f.name = name;
    f.qrn = Qrn("zephyl", "function:" + name);
    f.role = role;
    f.handler = internal::Text(body, "Handler");
    f.runtime = internal::Text(body, "Runtime");
    f.code = internal::Base64Decode(internal::Text(code, "ZipFile"));
    f.created = internal::Iso8601Now();
    if (body.value("Publish", false)) publish(f);
    WriteMailboxFile("code/" + name + ".jar", f.code);
    auto& stored = functions[name] = std::move(f);
    return Configuration(stored, stored.versions.empty() ? "$LATEST" : stored.versions.back(), stored.qrn);
  }
  if (op == "GetFunction") {
    Function& f = function_of(label);
    ++f.reads;
    return {{"Configuration", Configuration(f, "$LATEST", f.qrn)},
            {"Code", {{"RepositoryType", "Z5"}, {"Location", "https://standin.invalid/code/" + f.name}}},
            {"Tags", Json::object()}};
  }
  if (op == "DeleteFunction") {
    function_of(label);
    functions.erase(label);
    RemoveMailboxFile("code/" + label + ".jar");
    SyncMailbox();
    return nullptr;
  }
  if (op == "PublishVersion") {
    Function& f = function_of(label);
    if (f.reads < 2) {
      throw ServiceError{409, "ResourceConflictException",
                         "The operation cannot be performed at this time. An update is in progress "
                         "for resource: " + f.qrn};
    }
    publish(f);
    return Configuration(f, f.versions.back(), f.qrn + ":" + f.versions.back());
  }
  if (op == "UpdateFunctionCode") {
    Function& f = function_of(label);
    Json body = internal::BodyJson(c);
    if (internal::Text(body, "ZipFile").empty()) {
      throw ServiceError{400, "InvalidParameterValueException", "ZipFile is required"};
    }
    f.code = internal::Base64Decode(internal::Text(body, "ZipFile"));
    f.reads = 0;
    if (body.value("Publish", false)) publish(f);
    WriteMailboxFile("code/" + f.name + ".jar", f.code);
    return Configuration(f, "$LATEST", f.qrn);
  }
  throw ServiceError{404, "UnknownOperationException", op};
}

}  // namespace testing::cloud_standin
