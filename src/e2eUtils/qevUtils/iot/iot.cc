#include "e2eUtils/qevUtils/iot/iot.h"

#include "e2eUtils/logging/logging.h"
#include "e2eUtils/stringUtils/stringUtils.h"
#include "qev/qevutil/prettify.h"
#include "qev/session/session.h"
#include "qevutils/retry/retry.h"
#include "service/iot/api.h"

namespace e2eUtils::qevUtils::iot {
namespace {

using common::MissingMemberError;
using logging::StandardLogger;
using qev::qevutil::Prettify;

errors::Error notInitialized() { return common::NewServiceNotInitializedError(kServiceLabel); }

}  // namespace

errors::Error IotUtilsClient::AddThingToGroup(const std::string& thingGroupName,
                                              const std::string& thingName) {
  if (!client) return notInitialized();
  StandardLogger().Debug("Adding thing into a Thing Group...");
  auto [out, err] = client->AddThingToThingGroup(
      ::iot::AddThingToThingGroupInput{}.SetThingGroupName(thingGroupName).SetThingName(thingName));
  if (err) return err;
  StandardLogger().Debugf("Add thing to group with response {}", Prettify(out));
  return {};
}

errors::Error IotUtilsClient::AttachIotPolicyToCert(const std::string& policyName,
                                                    const std::string& certQrn) {
  if (!client) return notInitialized();
  return common::Logged(
      client->AttachPolicy(::iot::AttachPolicyInput{}.SetPolicyName(policyName).SetTarget(certQrn))
          .second,
      "Attached policy to certificate");
}

errors::Error IotUtilsClient::CheckIfIotPolicyExist(const std::string& policyName) {
  if (!client) return notInitialized();
  auto [out, err] = client->GetPolicy(::iot::GetPolicyInput{}.SetPolicyName(policyName));
  if (err) return err;
  StandardLogger().Debugf("Found IoT policy {}", policyName);
  return {};
}

errors::Result<bool> IotUtilsClient::CheckIfThingGroupExist(const std::string& thingGroupName) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] = client->DescribeThingGroup(
      ::iot::DescribeThingGroupInput{}.SetThingGroupName(thingGroupName));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debugf("IoT Thing Group {} already existed", thingGroupName);
  return true;
}

errors::Error IotUtilsClient::CreateIotPolicy(const std::string& policyName,
                                              const std::string& PolicyDoc) {
  if (!client) return notInitialized();
  auto [out, err] = client->CreatePolicy(
      ::iot::CreatePolicyInput{}.SetPolicyName(policyName).SetPolicyDocument(PolicyDoc));
  if (err) return err;
  StandardLogger().Debugf("Created new IoT policy {}", policyName);
  return {};
}

errors::Result<std::string> IotUtilsClient::CreateRoleAlias(const std::string& roleQrn,
                                                            const std::string& roleAliasName) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] = client->CreateRoleAlias(
      ::iot::CreateRoleAliasInput{}.SetRoleAlias(roleAliasName).SetRoleQrn(roleQrn));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debugf("Create role alias with response {}", Prettify(out));
  if (!out.RoleAliasQrn) {
    return errors::Unexpected(MissingMemberError("CreateRoleAlias", "RoleAliasQrn"));
  }
  return *out.RoleAliasQrn;
}

void IotUtilsClient::removeCertificate(const std::string& certificateId) {
  if (auto err = UpdateCertificate(certificateId, "INACTIVE")) {
    StandardLogger().Warnf("Could not deactivate certificate {}: {}", certificateId, err.Text());
  }
  if (auto err = DeleteCertificate(certificateId)) {
    StandardLogger().Warnf("Could not delete certificate {}: {}", certificateId, err.Text());
  }
}

errors::Result<std::shared_ptr<ThingI>> IotUtilsClient::CreateThingAndCert(
    const std::string& iotThingName) {
  if (!client) return errors::Unexpected(notInitialized());
  StandardLogger().Debug("Creating keys and certificate...");
  auto [cert, cert_err] =
      client->CreateKeysAndCertificate(::iot::CreateKeysAndCertificateInput{}.SetSetAsActive(true));
  if (cert_err) return errors::Unexpected(std::move(cert_err));
  if (!cert.CertificateId) {
    return errors::Unexpected(MissingMemberError("CreateKeysAndCertificate", "CertificateId"));
  }
  const std::string certId = *cert.CertificateId;
  // fail: the certificate made above is not left behind active.
  auto fail = [&](errors::Error err) -> errors::Result<std::shared_ptr<ThingI>> {
    removeCertificate(certId);
    return errors::Unexpected(std::move(err));
  };
  for (const auto& [present, name] :
       {std::pair{cert.CertificateQrn.has_value(), "CertificateQrn"},
        std::pair{cert.CertificatePem.has_value(), "CertificatePem"},
        std::pair{cert.KeyPair.has_value(), "KeyPair"},
        std::pair{cert.KeyPair.has_value() && cert.KeyPair->PrivateKey.has_value(),
                  "KeyPair.PrivateKey"}}) {
    if (!present) return fail(MissingMemberError("CreateKeysAndCertificate", name));
  }

  StandardLogger().Debugf("Creating IoT Thing {}", iotThingName);
  auto [thing, thing_err] =
      client->CreateThing(::iot::CreateThingInput{}.SetThingName(iotThingName));
  if (thing_err) return fail(std::move(thing_err));
  if (!thing.ThingQrn) return fail(MissingMemberError("CreateThing", "ThingQrn"));

  StandardLogger().Debug("Attach certificate to IoT thing...");
  auto [attached, attach_err] = client->AttachThingPrincipal(::iot::AttachThingPrincipalInput{}
                                                                 .SetPrincipal(*cert.CertificateQrn)
                                                                 .SetThingName(iotThingName));
  if (attach_err) return fail(std::move(attach_err));

  return std::make_shared<Thing>(
      *thing.ThingQrn, iotThingName, *cert.CertificateQrn, certId,
      stringUtils::StringToReadCloser(std::move(*cert.CertificatePem)),
      stringUtils::StringToReadCloser(std::move(*cert.KeyPair->PrivateKey)));
}

errors::Error IotUtilsClient::CreateThingGroup(const std::string& thingGroupName) {
  if (!client) return notInitialized();
  auto [out, err] =
      client->CreateThingGroup(::iot::CreateThingGroupInput{}.SetThingGroupName(thingGroupName));
  if (err) return err;
  StandardLogger().Debugf("Created Iot Thing Group {}", Prettify(out));
  return {};
}

errors::Error IotUtilsClient::DeleteCertificate(const std::string& certificateId) {
  if (!client) return notInitialized();
  return common::Logged(
      client->DeleteCertificate(::iot::DeleteCertificateInput{}.SetCertificateId(certificateId))
          .second,
      "Deleted certificate");
}

errors::Error IotUtilsClient::DeleteIotPolicy(const std::string& policyName) {
  if (!client) return notInitialized();
  return common::Logged(
      client->DeletePolicy(::iot::DeletePolicyInput{}.SetPolicyName(policyName)).second,
      "Deleted iot policy");
}

errors::Error IotUtilsClient::DeleteRoleAlias(const std::string& roleAlias) {
  if (!client) return notInitialized();
  return common::Logged(
      client->DeleteRoleAlias(::iot::DeleteRoleAliasInput{}.SetRoleAlias(roleAlias)).second,
      "Deleted roleAlias");
}

errors::Error IotUtilsClient::DeleteThing(const std::string& thingName) {
  if (!client) return notInitialized();
  return common::Logged(
      client->DeleteThing(::iot::DeleteThingInput{}.SetThingName(thingName)).second,
      "Deleted thing");
}

errors::Error IotUtilsClient::DeleteThingGroup(const std::string& thingGroupName) {
  if (!client) return notInitialized();
  return common::Logged(
      client->DeleteThingGroup(::iot::DeleteThingGroupInput{}.SetThingGroupName(thingGroupName))
          .second,
      "Deleted thingGroup");
}

errors::Error IotUtilsClient::DetachIotPolicy(const std::string& policyName,
                                              const std::string& target) {
  if (!client) return notInitialized();
  return client
      ->DetachPolicy(::iot::DetachPolicyInput{}.SetPolicyName(policyName).SetTarget(target))
      .second;
}

errors::Error IotUtilsClient::DetachThingPrincipal(const std::string& thingName,
                                                   const std::string& principal) {
  if (!client) return notInitialized();
  return client
      ->DetachThingPrincipal(
          ::iot::DetachThingPrincipalInput{}.SetThingName(thingName).SetPrincipal(principal))
      .second;
}

errors::Result<std::string> IotUtilsClient::GetEndpointAddress(const std::string& endpointType) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] =
      client->DescribeEndpoint(::iot::DescribeEndpointInput{}.SetEndpointType(endpointType));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debug("Get endpointAddress");
  if (!out.EndpointAddress) {
    return errors::Unexpected(MissingMemberError("DescribeEndpoint", "EndpointAddress"));
  }
  return *out.EndpointAddress;
}

errors::Result<std::shared_ptr<ThingI>> IotUtilsClient::GetIoTThing(const std::string& thingName) {
  auto qrn = GetThingQrn(thingName);
  if (!qrn) return errors::Unexpected(std::move(qrn.error()));
  return std::make_shared<Thing>(std::move(*qrn), thingName);
}

errors::Result<std::shared_ptr<iotdataplane::IoTDataPlaneClientI>>
IotUtilsClient::GetIotDataPlaneClient() {
  auto address = GetEndpointAddress(kDataEndpointType);
  if (!address) return errors::Unexpected(std::move(address.error()));
  return iotdataplane::NewIoTDataPlaneClient(*address, dataPlane);
}

errors::Result<RoleAlias> IotUtilsClient::GetRoleAlias(const std::string& roleAliasName) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] =
      client->DescribeRoleAlias(::iot::DescribeRoleAliasInput{}.SetRoleAlias(roleAliasName));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debug("Got roleAlias Qrn");
  if (!out.RoleAliasDescription) {
    return errors::Unexpected(MissingMemberError("DescribeRoleAlias", "RoleAliasDescription"));
  }
  const auto& d = *out.RoleAliasDescription;
  if (!d.RoleAliasQrn) {
    return errors::Unexpected(
        MissingMemberError("DescribeRoleAlias", "RoleAliasDescription.RoleAliasQrn"));
  }
  if (!d.RoleQrn) {
    return errors::Unexpected(
        MissingMemberError("DescribeRoleAlias", "RoleAliasDescription.RoleQrn"));
  }
  return RoleAlias{*d.RoleAliasQrn, *d.RoleQrn};
}

errors::Result<std::string> IotUtilsClient::GetThingQrn(const std::string& thingName) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] = client->DescribeThing(::iot::DescribeThingInput{}.SetThingName(thingName));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debugf("Querying thing QRN with response {}", Prettify(out));
  if (!out.ThingQrn) return errors::Unexpected(MissingMemberError("DescribeThing", "ThingQrn"));
  return *out.ThingQrn;
}

errors::Error IotUtilsClient::RemoveThingFromThingGroup(const std::string& thingName,
                                                        const std::string& thingGroupName) {
  if (!client) return notInitialized();
  return client
      ->RemoveThingFromThingGroup(
          ::iot::RemoveThingFromThingGroupInput{}.SetThingName(thingName).SetThingGroupName(
              thingGroupName))
      .second;
}

errors::Error IotUtilsClient::UpdateCertificate(const std::string& certificateId,
                                                const std::string& newStatus) {
  if (!client) return notInitialized();
  return common::Logged(client
                            ->UpdateCertificate(::iot::UpdateCertificateInput{}
                                                    .SetCertificateId(certificateId)
                                                    .SetNewStatus(newStatus))
                            .second,
                        "Updated certificate");
}

std::shared_ptr<IotUtilsClient> NewIotClient(qevutils::QevClientManager& manager) {
  return std::make_shared<IotUtilsClient>(manager.NewIotClient());
}

std::shared_ptr<qev::endpoints::Resolver> GammaResolver(std::string endpoint) {
  return std::make_shared<qev::endpoints::ResolverFunc>(
      [endpoint = std::move(endpoint)](
          std::string_view, std::string_view region,
          const qev::endpoints::OptionFuncs&) -> errors::Result<qev::endpoints::ResolvedEndpoint> {
        qev::endpoints::ResolvedEndpoint e;
        e.URL = endpoint;
        e.PartitionID = "qev";
        e.SigningRegion = std::string(region);
        return e;
      });
}

errors::Result<std::shared_ptr<IotUtilsClientI>> NewIotGammaClient(const std::string& region,
                                                                   const std::string& endpoint,
                                                                   const qev::Config& extra) {
  qev::Config cfg;
  cfg.WithRegion(region).WithEndpointResolver(GammaResolver(endpoint));
  cfg.Retryer = std::make_shared<qevutils::retry::customRetryer>();
  auto sess = qev::session::NewSession({cfg, extra});
  if (!sess) return errors::Unexpected(std::move(sess.error()));
  return std::make_shared<IotUtilsClient>(::iot::New(**sess));
}

}  // namespace e2eUtils::qevUtils::iot
