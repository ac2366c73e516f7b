// Recording fakes of the cloud helper interfaces (IoT, IAM, edge-runtime v2, function service,
// IoT data plane), for tests of the code that drives them.
//
// All fakes of one test share a `CallLog`, so the test sees every cloud call in the order
// made, one text per call ("CreateThingAndCert xrb-qmv2-test-thing-xrb-1"). A call succeeds
// unless the test scripted failures for its operation:
//
//   auto log = std::make_shared<testing_fakes::CallLog>();
//   auto iot = std::make_shared<testing_fakes::FakeIot>(log);
//   log->FailNext("GetIAMRole", 2);    // the next two calls fail with "GetIAMRole failed"
//   log->FailAlways("DeleteThing");
//   ... run the code ...
//   EXPECT_EQ(log->calls, (std::vector<std::string>{...}));
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2eUtils/qevUtils/iam/iam.h"
#include "e2eUtils/qevUtils/iot/iot.h"
#include "e2eUtils/qevUtils/iotdataplane/iotdataplane.h"
#include "e2eUtils/qevUtils/quillmarshv2/quillmarshv2.h"
#include "e2eUtils/qevUtils/zephyl/zephyl.h"
#include "e2eUtils/stringUtils/stringUtils.h"
#include "errors/error.h"

namespace testing_fakes {

// CallLog: the calls made and the failures scripted for them.
class CallLog {
 public:
  // FailNext: the next `times` calls of `operation` fail with "<operation> failed".
  void FailNext(const std::string& operation, int times = 1) {
    for (int i = 0; i < times; ++i) queued_[operation].push_back(Failure(operation));
  }
  // FailNextWith: the next call of `operation` fails with `err`.
  void FailNextWith(const std::string& operation, errors::Error err) {
    queued_[operation].push_back(std::move(err));
  }
  // FailAlways: every call of `operation` fails with "<operation> failed".
  void FailAlways(const std::string& operation) { always_.insert(operation); }
  // Failure: the error a scripted failure of `operation` gives.
  static errors::Error Failure(const std::string& operation) {
    return errors::New(operation + " failed");
  }
  // Record: notes `call` and gives the outcome scripted for `operation`.
  errors::Error Record(const std::string& operation, const std::string& call) {
    calls.push_back(call);
    if (always_.contains(operation)) return Failure(operation);
    auto& queue = queued_[operation];
    if (queue.empty()) return {};
    errors::Error err = queue.front();
    queue.pop_front();
    return err;
  }

  std::vector<std::string> calls;

 private:
  std::map<std::string, std::deque<errors::Error>> queued_;
  std::set<std::string> always_;
};

using CallLogPtr = std::shared_ptr<CallLog>;

// Outcome: the scripted failure, or `value`.
template <class T>
errors::Result<T> Outcome(errors::Error err, T value) {
  if (err) return errors::Unexpected(std::move(err));
  return value;
}

// FakeDataPlane: publishing records "PublishToTopic <topic> <message>".
class FakeDataPlane : public e2eUtils::qevUtils::iotdataplane::IoTDataPlaneClientI {
 public:
  explicit FakeDataPlane(CallLogPtr log) : log(std::move(log)) {}
  errors::Error PublishToTopic(const std::string& topic, const std::string& message) override {
    return log->Record("PublishToTopic", "PublishToTopic " + topic + " " + message);
  }
  CallLogPtr log;
};

// FakeIot: IotUtilsClientI. A created thing is "thing-qrn:<name>" with the certificate
// "cert-qrn", id "cert-id" and the PEM texts `certPem` and `keyPem`; a created role alias is
// "alias-qrn:<name>"; a looked-up alias points to `aliasRoleQrn`; endpoints are
// "<type>.endpoint".
class FakeIot : public e2eUtils::qevUtils::iot::IotUtilsClientI {
 public:
  explicit FakeIot(CallLogPtr log) : log(std::move(log)) {}

  errors::Error AddThingToGroup(const std::string& group, const std::string& thing) override {
    return log->Record("AddThingToGroup", "AddThingToGroup " + group + " " + thing);
  }
  errors::Error AttachIotPolicyToCert(const std::string& policy, const std::string& cert) override {
    return log->Record("AttachIotPolicyToCert", "AttachIotPolicyToCert " + policy + " " + cert);
  }
  errors::Error CheckIfIotPolicyExist(const std::string& policy) override {
    return log->Record("CheckIfIotPolicyExist", "CheckIfIotPolicyExist " + policy);
  }
  errors::Result<bool> CheckIfThingGroupExist(const std::string& group) override {
    return Outcome(log->Record("CheckIfThingGroupExist", "CheckIfThingGroupExist " + group),
                   groupExists);
  }
  errors::Error CreateIotPolicy(const std::string& policy, const std::string& doc) override {
    policyDocs[policy] = doc;
    return log->Record("CreateIotPolicy", "CreateIotPolicy " + policy);
  }
  errors::Result<std::string> CreateRoleAlias(const std::string& roleQrn,
                                              const std::string& alias) override {
    return Outcome(log->Record("CreateRoleAlias", "CreateRoleAlias " + roleQrn + " " + alias),
                   "alias-qrn:" + alias);
  }
  errors::Result<std::shared_ptr<e2eUtils::qevUtils::iot::ThingI>> CreateThingAndCert(
      const std::string& name) override {
    using e2eUtils::stringUtils::StringToReadCloser;
    return Outcome(log->Record("CreateThingAndCert", "CreateThingAndCert " + name),
                   std::shared_ptr<e2eUtils::qevUtils::iot::ThingI>(
                       std::make_shared<e2eUtils::qevUtils::iot::Thing>(
                           "thing-qrn:" + name, name, "cert-qrn", "cert-id",
                           StringToReadCloser(certPem), StringToReadCloser(keyPem))));
  }
  errors::Error CreateThingGroup(const std::string& group) override {
    return log->Record("CreateThingGroup", "CreateThingGroup " + group);
  }
  errors::Error DeleteCertificate(const std::string& id) override {
    return log->Record("DeleteCertificate", "DeleteCertificate " + id);
  }
  errors::Error DeleteIotPolicy(const std::string& policy) override {
    return log->Record("DeleteIotPolicy", "DeleteIotPolicy " + policy);
  }
  errors::Error DeleteRoleAlias(const std::string& alias) override {
    return log->Record("DeleteRoleAlias", "DeleteRoleAlias " + alias);
  }
  errors::Error DeleteThing(const std::string& thing) override {
    return log->Record("DeleteThing", "DeleteThing " + thing);
  }
  errors::Error DeleteThingGroup(const std::string& group) override {
    return log->Record("DeleteThingGroup", "DeleteThingGroup " + group);
  }
  errors::Error DetachIotPolicy(const std::string& policy, const std::string& target) override {
    return log->Record("DetachIotPolicy", "DetachIotPolicy " + policy + " " + target);
  }
  errors::Error DetachThingPrincipal(const std::string& thing,
                                     const std::string& principal) override {
    return log->Record("DetachThingPrincipal", "DetachThingPrincipal " + thing + " " + principal);
  }
  errors::Result<std::string> GetEndpointAddress(const std::string& type) override {
    return Outcome(log->Record("GetEndpointAddress", "GetEndpointAddress " + type),
                   type + ".endpoint");
  }
  errors::Result<std::shared_ptr<e2eUtils::qevUtils::iot::ThingI>> GetIoTThing(
      const std::string& name) override {
    return Outcome(
        log->Record("GetIoTThing", "GetIoTThing " + name),
        std::shared_ptr<e2eUtils::qevUtils::iot::ThingI>(
            std::make_shared<e2eUtils::qevUtils::iot::Thing>("thing-qrn:" + name, name)));
  }
  errors::Result<std::shared_ptr<e2eUtils::qevUtils::iotdataplane::IoTDataPlaneClientI>>
  GetIotDataPlaneClient() override {
    return Outcome(log->Record("GetIotDataPlaneClient", "GetIotDataPlaneClient"),
                   std::shared_ptr<e2eUtils::qevUtils::iotdataplane::IoTDataPlaneClientI>(
                       std::make_shared<FakeDataPlane>(log)));
  }
  errors::Result<e2eUtils::qevUtils::iot::RoleAlias> GetRoleAlias(
      const std::string& alias) override {
    return Outcome(log->Record("GetRoleAlias", "GetRoleAlias " + alias),
                   e2eUtils::qevUtils::iot::RoleAlias{"alias-qrn:" + alias, aliasRoleQrn});
  }
  errors::Result<std::string> GetThingQrn(const std::string& thing) override {
    return Outcome(log->Record("GetThingQrn", "GetThingQrn " + thing), "thing-qrn:" + thing);
  }
  errors::Error RemoveThingFromThingGroup(const std::string& thing,
                                          const std::string& group) override {
    return log->Record("RemoveThingFromThingGroup",
                       "RemoveThingFromThingGroup " + thing + " " + group);
  }
  errors::Error UpdateCertificate(const std::string& id, const std::string& status) override {
    return log->Record("UpdateCertificate", "UpdateCertificate " + id + " " + status);
  }

  CallLogPtr log;
  bool groupExists = false;
  std::string certPem = "-----BEGIN CERTIFICATE-----\ncert\n-----END CERTIFICATE-----\n";
  std::string keyPem = "-----BEGIN RSA PRIVATE KEY-----\nkey\n-----END RSA PRIVATE KEY-----\n";
  std::string aliasRoleQrn = "role-qrn:looked-up";
  std::map<std::string, std::string> policyDocs;  // what CreateIotPolicy was given
};

// FakeIam: IAMClientI. A role is `rolePrefix` and its name ("role-qrn:<name>"); a created
// policy "policy-qrn:<name>".
class FakeIam : public e2eUtils::qevUtils::iam::IAMClientI {
 public:
  explicit FakeIam(CallLogPtr log) : log(std::move(log)) {}

  errors::Error AttachPolicyToRole(const std::string& role, const std::string& qrn) override {
    return log->Record("AttachPolicyToRole", "AttachPolicyToRole " + role + " " + qrn);
  }
  errors::Result<bool> CheckIfRoleHasPolicyAttached(const std::string& role,
                                                    const std::string& policy) override {
    return Outcome(log->Record("CheckIfRoleHasPolicyAttached",
                               "CheckIfRoleHasPolicyAttached " + role + " " + policy),
                   true);
  }
  errors::Result<std::string> CreatePolicy(const std::string& name,
                                           const std::string& doc) override {
    policyDocs[name] = doc;
    return Outcome(log->Record("CreatePolicy", "CreatePolicy " + name), "policy-qrn:" + name);
  }
  errors::Result<e2eUtils::qevUtils::iam::IAMRole> CreateRole(const std::string& name,
                                                              const std::string& trust,
                                                              const std::string& desc) override {
    trustPolicy = trust;
    description = desc;
    return Outcome(log->Record("CreateRole", "CreateRole " + name),
                   e2eUtils::qevUtils::iam::IAMRole{rolePrefix + name, name});
  }
  errors::Error DeleteRole(const std::string& name) override {
    return log->Record("DeleteRole", "DeleteRole " + name);
  }
  errors::Error DeleteRolePolicy(const std::string& qrn) override {
    return log->Record("DeleteRolePolicy", "DeleteRolePolicy " + qrn);
  }
  errors::Error DetachRolePolicy(const std::string& role, const std::string& qrn) override {
    return log->Record("DetachRolePolicy", "DetachRolePolicy " + role + " " + qrn);
  }
  errors::Result<e2eUtils::qevUtils::iam::IAMRole> GetIAMRole(const std::string& name) override {
    return Outcome(log->Record("GetIAMRole", "GetIAMRole " + name),
                   e2eUtils::qevUtils::iam::IAMRole{rolePrefix + name, name});
  }
  errors::Result<std::string> GetPolicyQrn(const std::string& name) override {
    return Outcome(log->Record("GetPolicyQrn", "GetPolicyQrn " + name), "policy-qrn:" + name);
  }

  CallLogPtr log;
  std::string rolePrefix = "role-qrn:";
  std::string trustPolicy;
  std::string description;
  std::map<std::string, std::string> policyDocs;
};

// FakeQmv2: QMv2UtilsClientI. A component made from a function is "component-qrn:<topic>"
// named "component-of-<function QRN>" at the given version; a deployment is "deployment-1".
// The callbacks record their making and answer `callbackResult`.
class FakeQmv2 : public e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI {
 public:
  using Component = e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent;
  explicit FakeQmv2(CallLogPtr log) : log(std::move(log)) {}

  errors::Error CancelDeployment(const std::optional<std::string>& id) override {
    return log->Record("CancelDeployment", "CancelDeployment " + id.value_or("<none>"));
  }
  errors::Result<std::string> CheckComponentStatus(const std::string& qrn) override {
    return Outcome(log->Record("CheckComponentStatus", "CheckComponentStatus " + qrn),
                   std::string("DEPLOYABLE"));
  }
  errors::Result<std::string> CheckDeploymentStatus(const std::string& id) override {
    return Outcome(log->Record("CheckDeploymentStatus", "CheckDeploymentStatus " + id),
                   std::string("COMPLETED"));
  }
  errors::Result<std::string> CreateCliDeployment(
      const std::vector<Component>& components, const std::optional<std::string>& thing) override {
    return CreateMultiDeployment(components, thing);
  }
  errors::Result<e2eUtils::qevUtils::quillmarshv2::CreatedComponent> CreateComponent(
      const std::string&) override {
    return Outcome(log->Record("CreateComponent", "CreateComponent"),
                   e2eUtils::qevUtils::quillmarshv2::CreatedComponent{});
  }
  errors::Result<e2eUtils::qevUtils::quillmarshv2::FunctionComponent> CreateComponentFromZephyl(
      const std::string& fn, const std::string& version, const std::string& topic) override {
    return Outcome(log->Record("CreateComponentFromZephyl",
                               "CreateComponentFromZephyl " + fn + " " + version + " " + topic),
                   e2eUtils::qevUtils::quillmarshv2::FunctionComponent{
                       "component-qrn:" + topic, Component{.ComponentName = "component-of-" + fn,
                                                           .ComponentVersion = version}});
  }
  errors::Result<std::string> CreateDeployment(const std::vector<Component>&,
                                               const std::optional<std::string>&,
                                               const std::optional<std::string>&,
                                               const std::optional<std::string>&) override {
    return Outcome(log->Record("CreateDeployment", "CreateDeployment"),
                   std::string("deployment-1"));
  }
  errors::Result<std::string> CreateMultiDeployment(
      const std::vector<Component>& components, const std::optional<std::string>& thing) override {
    std::string call = "CreateMultiDeployment " + thing.value_or("<none>");
    for (const Component& c : components) {
      call +=
          " " + c.ComponentName.value_or("<none>") + "@" + c.ComponentVersion.value_or("<none>");
    }
    return Outcome(log->Record("CreateMultiDeployment", call), std::string("deployment-1"));
  }
  errors::Error DeleteComponentByQrn(const std::string& qrn) override {
    return log->Record("DeleteComponentByQrn", "DeleteComponentByQrn " + qrn);
  }
  errors::Error DeleteComponentsByNameAndVersion(const std::string& name,
                                                 const std::string& version) override {
    return log->Record("DeleteComponentsByNameAndVersion",
                       "DeleteComponentsByNameAndVersion " + name + " " + version);
  }
  errors::Error DeleteCoreDevice(const std::string& thing) override {
    return log->Record("DeleteCoreDevice", "DeleteCoreDevice " + thing);
  }
  e2eUtils::sleep::PollingCallbackFunc VerifyComponentCreationStatusCallback(
      const std::string& qrn) override {
    log->calls.push_back("VerifyComponentCreationStatusCallback " + qrn);
    return [this] { return callbackResult; };
  }
  e2eUtils::sleep::PollingCallbackFunc VerifyDeploymentStatusCallback(
      const std::optional<std::string>& id) override {
    log->calls.push_back("VerifyDeploymentStatusCallback " + id.value_or("<none>"));
    return [this] { return callbackResult; };
  }

  CallLogPtr log;
  e2eUtils::sleep::CallbackResult callbackResult{.value = true, .err = {}};
};

// FakeZephyl: ZephylClientI. A created function knows only its name; a published one is
// "function-qrn:<name>" at "1.0.0".
class FakeZephyl : public e2eUtils::qevUtils::zephyl::ZephylClientI {
 public:
  explicit FakeZephyl(CallLogPtr log) : log(std::move(log)) {}

  errors::Result<std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylI>> CreateZephylFunction(
      const std::string& zip, const std::string& name, const std::string& role,
      const std::string& handler, const std::string& runtime) override {
    archive = zip;
    return Outcome(log->Record("CreateZephylFunction", "CreateZephylFunction " + name + " " + role +
                                                           " " + handler + " " + runtime),
                   std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylI>(
                       std::make_shared<e2eUtils::qevUtils::zephyl::Zephyl>(name)));
  }
  errors::Error DeleteFunction(const std::string& name) override {
    return log->Record("DeleteFunction", "DeleteFunction " + name);
  }
  errors::Result<std::string> GetFunctionStatus(const std::string& name) override {
    return Outcome(log->Record("GetFunctionStatus", "GetFunctionStatus " + name),
                   std::string("Successful"));
  }
  errors::Result<std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylI>> PublishZephylVersion(
      const std::string& name) override {
    return Outcome(log->Record("PublishZephylVersion", "PublishZephylVersion " + name),
                   std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylI>(
                       std::make_shared<e2eUtils::qevUtils::zephyl::Zephyl>(
                           name, "function-qrn:" + name, "1.0.0")));
  }
  e2eUtils::sleep::PollingCallbackFunc VerifyZephylFunctionStatusCallback(
      const std::string& name) override {
    log->calls.push_back("VerifyZephylFunctionStatusCallback " + name);
    return [this] { return callbackResult; };
  }

  CallLogPtr log;
  std::string archive;  // the archive bytes CreateZephylFunction was given
  e2eUtils::sleep::CallbackResult callbackResult{.value = true, .err = {}};
};

}  // namespace testing_fakes
