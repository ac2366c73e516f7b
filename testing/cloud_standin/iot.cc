// The IoT control plane of the cloud stand-in: things, certificates, IoT policies, thing
// groups and role aliases, with the deletion rules of the service.
#include <algorithm>

#include "cloud_standin/internal.h"
#include "internal/asciicase/asciicase.h"

namespace testing::cloud_standin {

using internal::Call;
using internal::Json;
using internal::ServiceError;

namespace {

ServiceError IotNotFound(const std::string& what) { return internal::NotFound(what + " does not exist"); }

}  // namespace

Json CloudStandin::Impl::Iot(Call& c) {
  const std::string& op = c.operation;
  const std::string label = c.labels.empty() ? "" : c.labels[0];

  auto thing_of = [&](const std::string& name) -> Thing& {
    return internal::Find(things, name, IotNotFound("Thing " + name));
  };
  auto cert_by_qrn = [&](const std::string& qrn) -> Certificate* {
    for (auto& [id, cert] : certs) {
      if (cert.qrn == qrn) return &cert;
    }
    return nullptr;
  };
  auto group_of = [&](const std::string& name, const std::string& qrn) -> ThingGroup& {
    for (auto& [n, g] : groups) {
      if ((!name.empty() && n == name) || (name.empty() && !qrn.empty() && g.qrn == qrn)) return g;
    }
    throw IotNotFound("Thing group " + (name.empty() ? qrn : name));
  };
  auto thing_by = [&](const std::string& name, const std::string& qrn) -> Thing& {
    for (auto& [n, t] : things) {
      if ((!name.empty() && n == name) || (name.empty() && !qrn.empty() && t.qrn == qrn)) return t;
    }
    throw IotNotFound("Thing " + (name.empty() ? qrn : name));
  };

  if (op == "CreateKeysAndCertificate") {
    const auto pair = ca.IssueClient("standin-device-" + std::to_string(++serial));
    Certificate cert;
    cert.id = internal::Sha256Hex(pair.cert_pem);
    cert.qrn = Qrn("iot", "cert/" + cert.id);
    cert.status = c.query["setAsActive"] == "true" ? "ACTIVE" : "INACTIVE";
    cert.pem = pair.cert_pem;
    certs[cert.id] = cert;
    return {{"certificateQrn", cert.qrn},
            {"certificateId", cert.id},
            {"certificatePem", cert.pem},
            {"keyPair", {{"PrivateKey", pair.key_pem}}}};
  }
  if (op == "UpdateCertificate") {
    auto it = certs.find(label);
    if (it == certs.end()) throw IotNotFound("Certificate " + label);
    const std::string status = c.query["newStatus"];
    if (status != "ACTIVE" && status != "INACTIVE" && status != "REVOKED") {
      throw ServiceError{400, "InvalidRequestException", "invalid newStatus " + status};
    }
    it->second.status = status;
    return nullptr;
  }
  if (op == "DeleteCertificate") {
    auto it = certs.find(label);
    if (it == certs.end()) throw IotNotFound("Certificate " + label);
    if (it->second.status == "ACTIVE") {
      throw ServiceError{406, "CertificateStateException",
                         "Certificate must be deactivated (not ACTIVE) before deletion."};
    }
    if (!it->second.things.empty() || !it->second.policies.empty()) {
      throw ServiceError{409, "DeleteConflictException",
                         "Certificate policies and things must be detached before deletion."};
    }
    certs.erase(it);
    return nullptr;
  }
  if (op == "CreateThing" || op == "CreateThingGroup") {
    const bool valid = std::all_of(label.begin(), label.end(), [](char ch) {
      return ::internal::asciicase::IsAlnum(ch) || ch == ':' || ch == '_' || ch == '-';
    });
    if (label.empty() || label.size() > 128 || !valid) {
      throw ServiceError{400, "InvalidRequestException", "invalid name " + label};
    }
  }
  if (op == "CreateThing") {
    auto [it, fresh] = things.try_emplace(label);
    if (fresh) it->second = {label, "thing-" + std::to_string(++serial), Qrn("iot", "thing/" + label), {}};
    return {{"thingName", label}, {"thingQrn", it->second.qrn}, {"thingId", it->second.id}};
  }
  if (op == "DescribeThing") {
    const Thing& t = thing_of(label);
    return {{"thingName", t.name}, {"thingQrn", t.qrn}, {"thingId", t.id},
            {"defaultClientId", t.name}, {"version", 1}, {"attributes", Json::object()}};
  }
  if (op == "DeleteThing") {
    const Thing& t = thing_of(label);
    if (!t.principals.empty()) {
      throw ServiceError{400, "InvalidRequestException",
                         "Cannot delete thing " + label + " which has attached principals"};
    }
    RemoveThingEverywhere(label);
    things.erase(label);
    SyncMailbox();
    return nullptr;
  }
  if (op == "AttachThingPrincipal" || op == "DetachThingPrincipal") {
    Thing& t = thing_of(label);
    const std::string principal = c.req.get_header_value("x-prvo-principal");
    Certificate* cert = cert_by_qrn(principal);
    if (cert == nullptr) throw IotNotFound("Principal " + principal);
    if (op == "AttachThingPrincipal") {
      t.principals.insert(principal);
      cert->things.insert(label);
    } else {
      t.principals.erase(principal);
      cert->things.erase(label);
    }
    return nullptr;
  }
  if (op == "CreatePolicy") {
    Json body = internal::BodyJson(c);
    const std::string doc = internal::Text(body, "policyDocument");
    if (iot_policies.count(label) != 0) {
      throw ServiceError{409, "ResourceAlreadyExistsException", "Policy " + label + " already exists"};
    }
    if (Json::parse(doc, nullptr, false).is_discarded()) {
      throw ServiceError{400, "MalformedPolicyException", "The policy document is no JSON"};
    }
    IotPolicy p{label, Qrn("iot", "policy/" + label), doc, {}};
    iot_policies[label] = p;
    return {{"policyName", label}, {"policyQrn", p.qrn}, {"policyDocument", doc}, {"policyVersionId", "1"}};
  }
  if (op == "GetPolicy") {
    auto it = iot_policies.find(label);
    if (it == iot_policies.end()) throw IotNotFound("Policy " + label);
    return {{"policyName", label}, {"policyQrn", it->second.qrn},
            {"policyDocument", it->second.document}, {"defaultVersionId", "1"}};
  }
  if (op == "DeletePolicy") {
    auto it = iot_policies.find(label);
    if (it == iot_policies.end()) throw IotNotFound("Policy " + label);
    if (!it->second.targets.empty()) {
      throw ServiceError{409, "DeleteConflictException",
                         "The policy cannot be deleted as the policy is attached to one or more principals"};
    }
    iot_policies.erase(it);
    return nullptr;
  }
  if (op == "AttachPolicy" || op == "DetachPolicy") {
    auto it = iot_policies.find(label);
    if (it == iot_policies.end()) throw IotNotFound("Policy " + label);
    const std::string target = internal::Text(internal::BodyJson(c), "target");
    Certificate* cert = cert_by_qrn(target);
    bool group = false;
    for (const auto& [n, g] : groups) group = group || g.qrn == target;
    if (cert == nullptr && !group) throw IotNotFound("Target " + target);
    if (op == "AttachPolicy") {
      it->second.targets.insert(target);
      if (cert != nullptr) cert->policies.insert(label);
    } else {
      it->second.targets.erase(target);
      if (cert != nullptr) cert->policies.erase(label);
    }
    return nullptr;
  }
  if (op == "CreateThingGroup") {
    auto [it, fresh] = groups.try_emplace(label);
    if (fresh) {
      it->second = {label, "group-" + std::to_string(++serial), Qrn("iot", "thinggroup/" + label), {}};
      if (label == kSharedThingGroup) SaveState();
    }
    return {{"thingGroupName", label}, {"thingGroupQrn", it->second.qrn}, {"thingGroupId", it->second.id}};
  }
  if (op == "DescribeThingGroup") {
    const ThingGroup& g = group_of(label, "");
    return {{"thingGroupName", g.name}, {"thingGroupQrn", g.qrn}, {"thingGroupId", g.id},
            {"version", 1}, {"thingGroupProperties", Json::object()}};
  }
  if (op == "DeleteThingGroup") {
    group_of(label, "");
    groups.erase(label);
    if (label == kSharedThingGroup) SaveState();
    SyncMailbox();
    return nullptr;
  }
  if (op == "AddThingToThingGroup" || op == "RemoveThingFromThingGroup") {
    Json body = internal::BodyJson(c);
    ThingGroup& g = group_of(internal::Text(body, "thingGroupName"), internal::Text(body, "thingGroupQrn"));
    Thing& t = thing_by(internal::Text(body, "thingName"), internal::Text(body, "thingQrn"));
    if (op == "AddThingToThingGroup") {
      g.things.insert(t.name);
    } else {
      g.things.erase(t.name);
    }
    SyncMailbox();
    return nullptr;
  }
  if (op == "CreateRoleAlias") {
    Json body = internal::BodyJson(c);
    if (aliases.count(label) != 0) {
      throw ServiceError{409, "ResourceAlreadyExistsException", "Role alias " + label + " already exists"};
    }
    const std::string role = internal::Text(body, "roleQrn");
    if (role.empty()) throw ServiceError{400, "InvalidRequestException", "roleQrn is required"};
    RoleAlias a{label, Qrn("iot", "rolealias/" + label), role, internal::Iso8601Now()};
    aliases[label] = a;
    return {{"roleAlias", label}, {"roleAliasQrn", a.qrn}};
  }
  if (op == "DescribeRoleAlias") {
    auto it = aliases.find(label);
    if (it == aliases.end()) throw IotNotFound("Role alias " + label);
    return {{"roleAliasDescription",
             {{"roleAlias", label}, {"roleAliasQrn", it->second.qrn}, {"roleQrn", it->second.role_qrn},
              {"owner", opts.account}, {"credentialDurationSeconds", 3600}}}};
  }
  if (op == "DeleteRoleAlias") {
    if (aliases.erase(label) == 0) throw IotNotFound("Role alias " + label);
    return nullptr;
  }
  if (op == "DescribeEndpoint") {
    const std::string type = c.query["endpointType"];
    const std::string kind = type == "iot:CredentialProvider" ? "credentials.iot" : "iot";
    return {{"endpointAddress", "standin-ats." + kind + "." + opts.region + ".qevcloud.com"}};
  }
  throw ServiceError{404, "UnknownOperationException", op};
}

}  // namespace testing::cloud_standin
