// IAM of the cloud stand-in: roles and managed policies over the Query protocol (a form in,
// XML out), with the service's deletion rules.
#include "cloud_standin/internal.h"

namespace testing::cloud_standin {

using internal::Call;
using internal::ServiceError;
using internal::XmlEscape;

namespace {

ServiceError NoSuchEntity(const std::string& what) {
  return {404, "NoSuchEntity", "The " + what + " cannot be found."};
}

std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + XmlEscape(text) + "</" + name + ">";
}

std::string RoleXml(const CloudStandin::Impl::Role& r) {
  return "<Role>" + Element("Path", "/") + Element("RoleName", r.name) + Element("RoleId", r.id) +
         Element("Qrn", r.qrn) + Element("CreateDate", r.created) +
         Element("AssumeRolePolicyDocument", r.trust) + Element("Description", r.description) +
         Element("MaxSessionDuration", "3600") + "</Role>";
}

std::string PolicyXml(const char* element, const CloudStandin::Impl::ManagedPolicy& p) {
  return std::string("<") + element + ">" + Element("PolicyName", p.name) +
         Element("PolicyId", p.id) + Element("Qrn", p.qrn) + Element("Path", "/") +
         Element("DefaultVersionId", "v1") +
         Element("AttachmentCount", std::to_string(p.roles.size())) +
         Element("PermissionsBoundaryUsageCount", "0") + Element("IsAttachable", "true") +
         Element("CreateDate", p.created) + Element("UpdateDate", p.created) + "</" + element +
         ">";
}

std::string Required(Call& c, const char* name) {
  const std::string v = c.query[name];
  if (v.empty()) {
    throw ServiceError{400, "ValidationError", std::string("The parameter ") + name + " is required."};
  }
  return v;
}

}  // namespace

std::string CloudStandin::Impl::Iam(Call& c) {
  const std::string& op = c.operation;
  if (c.query["Version"] != "2010-05-08") {
    throw ServiceError{400, "InvalidAction", "unsupported Version " + c.query["Version"]};
  }
  auto role_of = [&](const std::string& name) -> Role& {
    return internal::Find(roles, name, NoSuchEntity("role with name " + name));
  };
  auto policy_of = [&](const std::string& qrn) -> ManagedPolicy& {
    return internal::Find(policies, qrn, NoSuchEntity("policy " + qrn));
  };

  if (op == "CreateRole") {
    const std::string name = Required(c, "RoleName");
    const std::string trust = Required(c, "AssumeRolePolicyDocument");
    if (roles.count(name) != 0) {
      throw ServiceError{409, "EntityAlreadyExists", "Role with name " + name + " already exists."};
    }
    if (internal::Json::parse(trust, nullptr, false).is_discarded()) {
      throw ServiceError{400, "MalformedPolicyDocument", "The trust policy is no JSON."};
    }
    Role r{name, "AROASTANDIN" + std::to_string(100000 + ++serial), Qrn("iam", "role/" + name, false),
           trust, c.query["Description"], internal::Iso8601Now(), {}};
    roles[name] = r;
    return RoleXml(r);
  }
  if (op == "GetRole") return RoleXml(role_of(Required(c, "RoleName")));
  if (op == "DeleteRole") {
    const std::string name = Required(c, "RoleName");
    if (!role_of(name).policies.empty()) {
      throw ServiceError{409, "DeleteConflict", "Cannot delete entity, must detach all policies first."};
    }
    roles.erase(name);
    return "";
  }
  if (op == "CreatePolicy") {
    const std::string name = Required(c, "PolicyName");
    const std::string doc = Required(c, "PolicyDocument");
    const std::string qrn = Qrn("iam", "policy/" + name, false);
    if (policies.count(qrn) != 0) {
      throw ServiceError{409, "EntityAlreadyExists", "A policy called " + name + " already exists."};
    }
    if (internal::Json::parse(doc, nullptr, false).is_discarded()) {
      throw ServiceError{400, "MalformedPolicyDocument", "The policy document is no JSON."};
    }
    ManagedPolicy p{name, "ANPASTANDIN" + std::to_string(100000 + ++serial), qrn, doc,
                    internal::Iso8601Now(), {}};
    policies[qrn] = p;
    return PolicyXml("Policy", p);
  }
  if (op == "DeletePolicy") {
    const std::string qrn = Required(c, "PolicyQrn");
    if (!policy_of(qrn).roles.empty()) {
      throw ServiceError{409, "DeleteConflict", "Cannot delete a policy attached to entities."};
    }
    policies.erase(qrn);
    return "";
  }
  if (op == "AttachRolePolicy" || op == "DetachRolePolicy") {
    Role& r = role_of(Required(c, "RoleName"));
    ManagedPolicy& p = policy_of(Required(c, "PolicyQrn"));
    if (op == "AttachRolePolicy") {
      r.policies.insert(p.qrn);
      p.roles.insert(r.name);
    } else {
      if (r.policies.erase(p.qrn) == 0) throw NoSuchEntity("policy " + p.qrn + " on role " + r.name);
      p.roles.erase(r.name);
    }
    return "";
  }
  if (op == "ListPolicies") {
    std::string out = "<IsTruncated>false</IsTruncated><Policies>";
    for (const auto& [qrn, p] : policies) out += PolicyXml("member", p);
    return out + "</Policies>";
  }
  if (op == "ListRolePolicies") {
    // Inline policies: the stand-in keeps none, so the list of a role is empty.
    role_of(Required(c, "RoleName"));
    return "<IsTruncated>false</IsTruncated><PolicyNames></PolicyNames>";
  }
  throw ServiceError{400, "InvalidAction", "Could not find operation " + op};
}

}  // namespace testing::cloud_standin
