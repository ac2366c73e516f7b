// Package iot (e2eUtils/qevUtils/iot): the suite's IoT control-plane helper. It puts the
// calls the suite makes to the IoT service (things with their certificates, IoT policies, the
// thing group, role aliases, the account's endpoints) behind plain operations over a
// generated IoT client.
//
//   auto manager = qevutils::NewQevClientManager();
//   auto helper = e2eUtils::qevUtils::iot::NewIotClient(**manager);
//   auto thing = helper->CreateThingAndCert("xrb-thing-123");
//   if (!thing) return thing.error();   // the cloud's error, unchanged
//   write((*thing)->CertContent());      // the certificate's PEM text, readable once
//
// Every operation first checks that it has a client ("IOT service client has not been
// initialized", no call); a cloud error is returned unchanged and not logged; success is
// written at debug level. A successful answer that lacks a member the operation hands back is
// an error that names the member.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "e2eUtils/qevUtils/common/common.h"
#include "e2eUtils/qevUtils/iotdataplane/iotdataplane.h"
#include "errors/error.h"
#include "qev/endpoints/endpoints.h"
#include "qev/http/http.h"
#include "qevutils/qevutils.h"
#include "service/iot/iotiface/interface.h"

namespace e2eUtils::qevUtils::iot {

// kServiceLabel: the service's label in the "not initialized" error.
inline constexpr const char* kServiceLabel = "IOT";
// kDataEndpointType / kCredentialProviderEndpointType: the endpoint types the suite asks for.
inline constexpr const char* kDataEndpointType = "iot:Data-VXQ";
inline constexpr const char* kCredentialProviderEndpointType = "iot:CredentialProvider";

// ThingI: what the suite keeps of a thing. The two streams are made once; whoever reads one
// consumes it, and they are not safe for two readers.
class ThingI {
 public:
  virtual ~ThingI() = default;
  virtual std::string CertQrn() const = 0;
  // CertContent: the certificate in PEM text; null when the thing was only looked up.
  virtual std::shared_ptr<qev::http::Reader> CertContent() const = 0;
  virtual std::string CertId() const = 0;
  // PrivateKeyContent: the private key in PEM text; null when the thing was only looked up.
  virtual std::shared_ptr<qev::http::Reader> PrivateKeyContent() const = 0;
  virtual std::string ThingQrn() const = 0;
  virtual std::string ThingName() const = 0;
};

// Thing: ThingI over its six members.
class Thing : public ThingI {
 public:
  Thing(std::string thingQrn, std::string thingName, std::string certQrn = "",
        std::string certId = "", std::shared_ptr<qev::http::Reader> certContent = nullptr,
        std::shared_ptr<qev::http::Reader> privateKeyContent = nullptr)
      : thingQrn(std::move(thingQrn)),
        thingName(std::move(thingName)),
        certQrn(std::move(certQrn)),
        certId(std::move(certId)),
        certContent(std::move(certContent)),
        privateKeyContent(std::move(privateKeyContent)) {}

  std::string CertQrn() const override { return certQrn; }
  std::shared_ptr<qev::http::Reader> CertContent() const override { return certContent; }
  std::string CertId() const override { return certId; }
  std::shared_ptr<qev::http::Reader> PrivateKeyContent() const override {
    return privateKeyContent;
  }
  std::string ThingQrn() const override { return thingQrn; }
  std::string ThingName() const override { return thingName; }

 private:
  std::string thingQrn;
  std::string thingName;
  std::string certQrn;
  std::string certId;
  std::shared_ptr<qev::http::Reader> certContent;
  std::shared_ptr<qev::http::Reader> privateKeyContent;
};

// RoleAlias: what GetRoleAlias hands back.
struct RoleAlias {
  std::string RoleAliasQrn;
  std::string RoleQrn;
};

// IotUtilsClientI: what the suite asks of the IoT service. Argument orders are part of the
// interface: AddThingToGroup takes the group first, RemoveThingFromThingGroup the thing first,
// CreateRoleAlias the role's QRN before the alias name.
class IotUtilsClientI {
 public:
  virtual ~IotUtilsClientI() = default;
  virtual errors::Error AddThingToGroup(const std::string& thingGroupName,
                                        const std::string& thingName) = 0;
  virtual errors::Error AttachIotPolicyToCert(const std::string& policyName,
                                              const std::string& certQrn) = 0;
  // CheckIfIotPolicyExist: no error when the policy exists; any error of the look-up, a
  // missing policy included, unchanged.
  virtual errors::Error CheckIfIotPolicyExist(const std::string& policyName) = 0;
  // CheckIfThingGroupExist: true when the group exists; any error means no.
  virtual errors::Result<bool> CheckIfThingGroupExist(const std::string& thingGroupName) = 0;
  virtual errors::Error CreateIotPolicy(const std::string& policyName,
                                        const std::string& PolicyDoc) = 0;
  // CreateRoleAlias: the new alias's QRN.
  virtual errors::Result<std::string> CreateRoleAlias(const std::string& roleQrn,
                                                      const std::string& roleAliasName) = 0;
  // CreateThingAndCert: a new active key pair and certificate, the thing, the certificate
  // attached to it. A certificate made before a later step failed is deactivated and deleted.
  virtual errors::Result<std::shared_ptr<ThingI>> CreateThingAndCert(
      const std::string& iotThingName) = 0;
  virtual errors::Error CreateThingGroup(const std::string& thingGroupName) = 0;
  virtual errors::Error DeleteCertificate(const std::string& certificateId) = 0;
  virtual errors::Error DeleteIotPolicy(const std::string& policyName) = 0;
  virtual errors::Error DeleteRoleAlias(const std::string& roleAlias) = 0;
  virtual errors::Error DeleteThing(const std::string& thingName) = 0;
  virtual errors::Error DeleteThingGroup(const std::string& thingGroupName) = 0;
  virtual errors::Error DetachIotPolicy(const std::string& policyName,
                                        const std::string& target) = 0;
  virtual errors::Error DetachThingPrincipal(const std::string& thingName,
                                             const std::string& principal) = 0;
  // GetEndpointAddress: the account's endpoint of that type, a host name without scheme.
  virtual errors::Result<std::string> GetEndpointAddress(const std::string& endpointType) = 0;
  // GetIoTThing: the thing's QRN and the name asked for; no certificate, no streams.
  virtual errors::Result<std::shared_ptr<ThingI>> GetIoTThing(const std::string& thingName) = 0;
  // GetIotDataPlaneClient: the data-plane helper for the account's data endpoint.
  virtual errors::Result<std::shared_ptr<iotdataplane::IoTDataPlaneClientI>>
  GetIotDataPlaneClient() = 0;
  virtual errors::Result<RoleAlias> GetRoleAlias(const std::string& roleAliasName) = 0;
  virtual errors::Result<std::string> GetThingQrn(const std::string& thingName) = 0;
  virtual errors::Error RemoveThingFromThingGroup(const std::string& thingName,
                                                  const std::string& thingGroupName) = 0;
  virtual errors::Error UpdateCertificate(const std::string& certificateId,
                                          const std::string& newStatus) = 0;
};

// IotUtilsClient: IotUtilsClientI over a generated IoT client (may be null: every operation
// then fails with the "not initialized" error). `dataPlane` is what the data-plane helper's
// session is made from (the build's own in the product).
class IotUtilsClient : public IotUtilsClientI {
 public:
  explicit IotUtilsClient(std::shared_ptr<::iotiface::IoTAPI> client, common::Build dataPlane = {})
      : client(std::move(client)), dataPlane(std::move(dataPlane)) {}

  errors::Error AddThingToGroup(const std::string& thingGroupName,
                                const std::string& thingName) override;
  errors::Error AttachIotPolicyToCert(const std::string& policyName,
                                      const std::string& certQrn) override;
  errors::Error CheckIfIotPolicyExist(const std::string& policyName) override;
  errors::Result<bool> CheckIfThingGroupExist(const std::string& thingGroupName) override;
  errors::Error CreateIotPolicy(const std::string& policyName,
                                const std::string& PolicyDoc) override;
  errors::Result<std::string> CreateRoleAlias(const std::string& roleQrn,
                                              const std::string& roleAliasName) override;
  errors::Result<std::shared_ptr<ThingI>> CreateThingAndCert(
      const std::string& iotThingName) override;
  errors::Error CreateThingGroup(const std::string& thingGroupName) override;
  errors::Error DeleteCertificate(const std::string& certificateId) override;
  errors::Error DeleteIotPolicy(const std::string& policyName) override;
  errors::Error DeleteRoleAlias(const std::string& roleAlias) override;
  errors::Error DeleteThing(const std::string& thingName) override;
  errors::Error DeleteThingGroup(const std::string& thingGroupName) override;
  errors::Error DetachIotPolicy(const std::string& policyName, const std::string& target) override;
  errors::Error DetachThingPrincipal(const std::string& thingName,
                                     const std::string& principal) override;
  errors::Result<std::string> GetEndpointAddress(const std::string& endpointType) override;
  errors::Result<std::shared_ptr<ThingI>> GetIoTThing(const std::string& thingName) override;
  errors::Result<std::shared_ptr<iotdataplane::IoTDataPlaneClientI>> GetIotDataPlaneClient()
      override;
  errors::Result<RoleAlias> GetRoleAlias(const std::string& roleAliasName) override;
  errors::Result<std::string> GetThingQrn(const std::string& thingName) override;
  errors::Error RemoveThingFromThingGroup(const std::string& thingName,
                                          const std::string& thingGroupName) override;
  errors::Error UpdateCertificate(const std::string& certificateId,
                                  const std::string& newStatus) override;

 private:
  // removeCertificate: deactivates and deletes a certificate made by a failed
  // CreateThingAndCert; a failure of either is written as a warning.
  void removeCertificate(const std::string& certificateId);

  const std::shared_ptr<::iotiface::IoTAPI> client;
  const common::Build dataPlane;
};

// NewIotClient: an IotUtilsClient over the manager's NewIotClient.
std::shared_ptr<IotUtilsClient> NewIotClient(qevutils::QevClientManager& manager);

// NewIotGammaClient: an IotUtilsClient whose own session sends every request to `endpoint`
// and signs it for `region` with the IoT client's signing name; credentials by the session's
// default rules; the shared retry policy. `extra` is merged last (empty in the product).
errors::Result<std::shared_ptr<IotUtilsClientI>> NewIotGammaClient(const std::string& region,
                                                                   const std::string& endpoint,
                                                                   const qev::Config& extra = {});

// GammaResolver: the pre-release resolver of NewIotGammaClient: whatever it is asked, the
// endpoint `endpoint`, signed for the region asked for, partition "qev", no signing name.
std::shared_ptr<qev::endpoints::Resolver> GammaResolver(std::string endpoint);

}  // namespace e2eUtils::qevUtils::iot
