// Package iam (e2eUtils/qevUtils/iam): the suite's IAM helper. It puts the calls the suite
// makes on roles and managed policies behind plain operations over a generated IAM client.
//
//   auto helper = e2eUtils::qevUtils::iam::NewIamClient(manager);
//   auto role = helper->GetIAMRole("xrb-token-exchange");
//   if (!role) return role.error();          // the cloud's error, unchanged
//   auto attached = helper->CheckIfRoleHasPolicyAttached(role->Name, "xrb-access");
//
// Every operation first checks that it has a client ("IAM service client has not been
// initialized", no call); a cloud error is returned unchanged and not logged; success is
// written at debug level. The look-ups by name walk every page of their listing. A
// successful answer that lacks a member the operation hands back is an error naming it.
#pragma once

#include <memory>
#include <string>

#include "e2eUtils/qevUtils/common/common.h"
#include "errors/error.h"
#include "qevutils/qevutils.h"
#include "service/iam/iamiface/interface.h"

namespace e2eUtils::qevUtils::iam {

// kServiceLabel: the service's label in the "not initialized" error.
inline constexpr const char* kServiceLabel = "IAM";

// IAMRole: what the suite keeps of a role.
struct IAMRole {
  std::string Qrn;
  std::string Name;
};

// IAMClientI: what the suite asks of the IAM service.
class IAMClientI {
 public:
  virtual ~IAMClientI() = default;
  // AttachPolicyToRole: attaches the managed policy `qrn` to the role.
  virtual errors::Error AttachPolicyToRole(const std::string& roleName, const std::string& qrn) = 0;
  // CheckIfRoleHasPolicyAttached: whether one of the role's inline policy names equals
  // `policyName` exactly; any error means no.
  virtual errors::Result<bool> CheckIfRoleHasPolicyAttached(const std::string& roleName,
                                                            const std::string& policyName) = 0;
  // CreatePolicy: the new managed policy's QRN.
  virtual errors::Result<std::string> CreatePolicy(const std::string& PolicyName,
                                                   const std::string& PolicyDocument) = 0;
  // CreateRole: the role as the service answers it.
  virtual errors::Result<IAMRole> CreateRole(const std::string& roleName,
                                             const std::string& rolePolicy,
                                             const std::string& roleDescription) = 0;
  virtual errors::Error DeleteRole(const std::string& roleName) = 0;
  // DeleteRolePolicy: deletes the managed policy itself (detach it first).
  virtual errors::Error DeleteRolePolicy(const std::string& policyQrn) = 0;
  virtual errors::Error DetachRolePolicy(const std::string& roleName,
                                         const std::string& policyQrn) = 0;
  virtual errors::Result<IAMRole> GetIAMRole(const std::string& roleName) = 0;
  // GetPolicyQrn: the QRN of the first listed policy named exactly `policyName`; "" and no
  // error when none is.
  virtual errors::Result<std::string> GetPolicyQrn(const std::string& policyName) = 0;
};

// IAMUtilsClient: IAMClientI over a generated IAM client (may be null: every operation then
// fails with the "not initialized" error).
class IAMUtilsClient : public IAMClientI {
 public:
  explicit IAMUtilsClient(std::shared_ptr<::iamiface::IAMAPI> client) : client(std::move(client)) {}

  errors::Error AttachPolicyToRole(const std::string& roleName, const std::string& qrn) override;
  errors::Result<bool> CheckIfRoleHasPolicyAttached(const std::string& roleName,
                                                    const std::string& policyName) override;
  errors::Result<std::string> CreatePolicy(const std::string& PolicyName,
                                           const std::string& PolicyDocument) override;
  errors::Result<IAMRole> CreateRole(const std::string& roleName, const std::string& rolePolicy,
                                     const std::string& roleDescription) override;
  errors::Error DeleteRole(const std::string& roleName) override;
  errors::Error DeleteRolePolicy(const std::string& policyQrn) override;
  errors::Error DetachRolePolicy(const std::string& roleName,
                                 const std::string& policyQrn) override;
  errors::Result<IAMRole> GetIAMRole(const std::string& roleName) override;
  errors::Result<std::string> GetPolicyQrn(const std::string& policyName) override;

 private:
  const std::shared_ptr<::iamiface::IAMAPI> client;
};

// NewIamClient: an IAMUtilsClient over the manager's NewIAMClient.
std::shared_ptr<IAMUtilsClient> NewIamClient(qevutils::QevClientManager& manager);

}  // namespace e2eUtils::qevUtils::iam
