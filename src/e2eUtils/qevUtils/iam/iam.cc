/*
 * Runs each IAM operation in the same steps: check the client, send one request or walk a listing,
 * pass a cloud error back, log the answer, then take out the members the caller needs. The
 * optional members are tested before they are dereferenced, so an incomplete answer becomes an
 * error and not undefined behaviour. The listings work through a callback that is called for each
 * page and returns whether to go on, leaving its finding in captured locals. The client pointer is
 * fixed at construction and is the only state, so no operation depends on an earlier one having
 * run on the same object.
 */
#include "e2eUtils/qevUtils/iam/iam.h"

#include "e2eUtils/logging/logging.h"
#include "qev/qevutil/prettify.h"

namespace e2eUtils::qevUtils::iam {
namespace {

using common::MissingMemberError;
using logging::StandardLogger;
using qev::qevutil::Prettify;

errors::Error notInitialized() { return common::NewServiceNotInitializedError(kServiceLabel); }

// roleOf: the QRN and name of an answer's role.
errors::Result<IAMRole> roleOf(std::string_view operation, const std::optional<::iam::Role>& role) {
  // The checks run from the outside in: the role must exist before its members are read. The first
  // gap found is the one reported, so a role lacking both members is reported as "Role.Qrn".
  if (!role) return errors::Unexpected(MissingMemberError(operation, "Role"));
  if (!role->Qrn) return errors::Unexpected(MissingMemberError(operation, "Role.Qrn"));
  if (!role->RoleName) return errors::Unexpected(MissingMemberError(operation, "Role.RoleName"));
  return IAMRole{*role->Qrn, *role->RoleName};
}

}  // namespace

errors::Error IAMUtilsClient::AttachPolicyToRole(const std::string& roleName,
                                                 const std::string& qrn) {
  if (!client) return notInitialized();
  auto [out, err] = client->AttachRolePolicy(
      ::iam::AttachRolePolicyInput{}.SetPolicyQrn(qrn).SetRoleName(roleName));
  if (err) return err;
  StandardLogger().Debugf("Attach role response {}", Prettify(out));
  return {};
}

errors::Result<bool> IAMUtilsClient::CheckIfRoleHasPolicyAttached(const std::string& roleName,
                                                                  const std::string& policyName) {
  if (!client) return errors::Unexpected(notInitialized());
  // Lives outside the callback because the callback can only say whether to read on; its reference
  // capture is valid as the listing call finishes before this method returns.
  bool found = false;
  auto err = client->ListRolePoliciesPages(
      ::iam::ListRolePoliciesInput{}.SetRoleName(roleName),
      [&](::iam::ListRolePoliciesOutput* page, bool) {
        StandardLogger().Debugf("Get policies attached to role output {}", Prettify(*page));
        // A page without the list counts as a page without names, and the walk goes on.
        if (page->PolicyNames) {
          for (const auto& name : *page->PolicyNames) {
            if (name == policyName) found = true;
          }
        }
        // Returning false stops the paging, so no request is spent on later pages once the name is
        // found.
        return !found;
      });
  // An error on a later page discards what earlier pages showed: the caller gets the error and not
  // a "no" drawn from part of the list.
  if (err) return errors::Unexpected(std::move(err));
  return found;
}

errors::Result<std::string> IAMUtilsClient::CreatePolicy(const std::string& PolicyName,
                                                         const std::string& PolicyDocument) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] = client->CreatePolicy(
      ::iam::CreatePolicyInput{}.SetPolicyName(PolicyName).SetPolicyDocument(PolicyDocument));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debugf("Create policy response {}", Prettify(out));
  // The policy is logged before these checks, so an incomplete answer can still be read in the
  // debug log.
  if (!out.Policy) return errors::Unexpected(MissingMemberError("CreatePolicy", "Policy"));
  if (!out.Policy->Qrn) return errors::Unexpected(MissingMemberError("CreatePolicy", "Policy.Qrn"));
  return *out.Policy->Qrn;
}

errors::Result<IAMRole> IAMUtilsClient::CreateRole(const std::string& roleName,
                                                   const std::string& rolePolicy,
                                                   const std::string& roleDescription) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] = client->CreateRole(::iam::CreateRoleInput{}
                                           .SetRoleName(roleName)
                                           .SetAssumeRolePolicyDocument(rolePolicy)
                                           .SetDescription(roleDescription));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debugf("Create IAM role response {}", Prettify(out));
  // The returned name is the one in the answer, which need not be spelled like the roleName that
  // was sent.
  return roleOf("CreateRole", out.Role);
}

errors::Error IAMUtilsClient::DeleteRole(const std::string& roleName) {
  if (!client) return notInitialized();
  // Only the error half of the result is kept, as the answer holds nothing the caller needs.
  return common::Logged(client->DeleteRole(::iam::DeleteRoleInput{}.SetRoleName(roleName)).second,
                        "Role deleted");
}

errors::Error IAMUtilsClient::DeleteRolePolicy(const std::string& policyQrn) {
  if (!client) return notInitialized();
  // Calls DeletePolicy, which takes the policy's QRN and no role.
  return common::Logged(
      client->DeletePolicy(::iam::DeletePolicyInput{}.SetPolicyQrn(policyQrn)).second,
      "Role policy deleted");
}

errors::Error IAMUtilsClient::DetachRolePolicy(const std::string& roleName,
                                               const std::string& policyQrn) {
  if (!client) return notInitialized();
  return common::Logged(
      client
          ->DetachRolePolicy(
              ::iam::DetachRolePolicyInput{}.SetPolicyQrn(policyQrn).SetRoleName(roleName))
          .second,
      "Role policy detached");
}

errors::Result<IAMRole> IAMUtilsClient::GetIAMRole(const std::string& roleName) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] = client->GetRole(::iam::GetRoleInput{}.SetRoleName(roleName));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debugf("Get IAM role response {}", Prettify(out));
  return roleOf("GetRole", out.Role);
}

errors::Result<std::string> IAMUtilsClient::GetPolicyQrn(const std::string& policyName) {
  if (!client) return errors::Unexpected(notInitialized());
  std::optional<std::string> qrn;
  // Carries the error out of the callback, whose bool result has no room for one.
  errors::Error missing;
  auto err = client->ListPoliciesPages(
      ::iam::ListPoliciesInput{}, [&](::iam::ListPoliciesOutput* page, bool) {
        StandardLogger().Debugf("List policies output {}", Prettify(*page));
        if (!page->Policies) return true;
        for (const auto& p : *page->Policies) {
          // The comparison is exact and case-sensitive, so looking for "xrb" passes over
          // "xrb-access".
          if (p.PolicyName != policyName) continue;
          if (!p.Qrn) {
            missing = MissingMemberError("ListPolicies", "Policies.Qrn");
          } else {
            qrn = *p.Qrn;
          }
          // The first match ends the walk even when it has no QRN; a later policy of the same name
          // is not considered.
          return false;
        }
        return true;
      });
  // The listing's own error comes first; the missing member is looked at only when the calls
  // themselves succeeded.
  if (err) return errors::Unexpected(std::move(err));
  if (missing) return errors::Unexpected(std::move(missing));
  // No match is a success with an empty string, so a caller has to test for "" before using the
  // value as a QRN.
  return qrn.value_or("");
}

std::shared_ptr<IAMUtilsClient> NewIamClient(qevutils::QevClientManager& manager) {
  return std::make_shared<IAMUtilsClient>(manager.NewIAMClient());
}

}  // namespace e2eUtils::qevUtils::iam
