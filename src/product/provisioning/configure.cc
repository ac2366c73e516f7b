// The runtime's configuration and credentials on the device.
#include <fmt/format.h>

#include <utility>

#include "dut/cliOperations/handle/common/shellQuote.h"
#include "e2eUtils/logging/logging.h"
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"
#include "internal/yamlquote/yamlquote.h"
#include "product/provisioning/provisioning.h"

namespace product::provisioning {

using dut::cliOperations::CliCommand;
using dut::cliOperations::handle::common::PosixShellQuote;
namespace yq = ::internal::yamlquote;

namespace {

// kConfigTemplate: the runtime's configuration file; the values are YAML scalars already.
constexpr std::string_view kConfigTemplate =
    "---\n"
    "system:\n"
    "  rootpath: {{.root_path}}\n"
    "  thingName: {{.thing_name}}\n"
    "  privateKeyPath: {{.private_key_path}}\n"
    "  rootCaPath: {{.root_ca_path}}\n"
    "  certificateFilePath: {{.thing_cert_path}}\n"
    "services:\n"
    "  main:\n"
    "    lifecycle: {}\n"
    "  qev.quillmarsh.Corvane:\n"
    "    configuration:\n"
    "      qevRegion: {{.qev_region}}\n"
    "      envStage: {{.env_stage}}\n"
    "      iotCredEndpoint: {{.iot_cred_endpoint}}\n"
    "      iotDataEndpoint: {{.iot_data_endpoint}}\n"
    "      iotRoleAlias: {{.role_alias}}\n"
    "      deploymentPollingFrequencySeconds: 1\n"
    "      jvmOptions: \"\"\n"
    "      runWithDefault:\n"
    "        posixUser: {{.posixUser}}";

// readStream: the whole of a thing's stream; an absent or empty one is an error naming `what`.
errors::Result<std::string> readStream(const std::shared_ptr<qev::http::Reader>& stream,
                                       std::string_view what) {
  if (!stream) return errors::Unexpected(errors::Errorf("the thing has no {}", what));
  auto text = qev::http::ReadAll(*stream);
  if (!text)
    return errors::Unexpected(errors::Errorf("reading the {} failed: {}", what, text.error()));
  if (text->empty()) return errors::Unexpected(errors::Errorf("the {} is empty", what));
  return std::move(*text);
}

}  // namespace

errors::Result<std::string> RenderConfigYaml(const ConfigYamlValues& v) {
  return e2eUtils::stringUtils::FormatString(kConfigTemplate,
                                             {{"root_path", yq::Quote(v.root_path)},
                                              {"thing_name", yq::Quote(v.thing_name)},
                                              {"private_key_path", yq::Quote(v.private_key_path)},
                                              {"root_ca_path", yq::Quote(v.root_ca_path)},
                                              {"thing_cert_path", yq::Quote(v.thing_cert_path)},
                                              {"qev_region", yq::Quote(v.qev_region)},
                                              {"env_stage", yq::Quote(v.env_stage)},
                                              {"iot_data_endpoint", yq::Quote(v.iot_data_endpoint)},
                                              {"iot_cred_endpoint", yq::Quote(v.iot_cred_endpoint)},
                                              {"role_alias", yq::Quote(v.role_alias)},
                                              {"posixUser", yq::Quote(v.posixUser)}});
}

errors::Error ProvisioningHelper::writeKeyToDut(const dut::cliOperations::Bytes& key,
                                                const std::string& tempPath,
                                                const std::string& targetPath) {
  // The target is made empty and owner-only before the key is copied into it (a copy onto an
  // existing file keeps that file's mode), so the key is never readable by others there; its
  // temporary copy goes at once, whatever happened.
  if (auto err = cliHandle->WriteFileToDut(key, tempPath)) {
    (void)cliHandle->Delete(tempPath);
    return err;
  }
  errors::Error err;
  for (const std::string& line : {fmt::format("touch {}", PosixShellQuote(targetPath)),
                                  fmt::format("chmod 600 {}", PosixShellQuote(targetPath))}) {
    CliCommand cmd;
    cmd.Command = line;
    cmd.CommandPrefix = "sudo";
    cmd.DisableStdoutDebugLogging = true;
    cmd.DisableStdErrDebugLogging = true;
    if (auto done = cliHandle->Execute(cmd); !done) {
      err = done.error();
      break;
    }
  }
  if (!err) err = cliHandle->CopyFileWithinDUT(tempPath, targetPath);
  if (auto removed = cliHandle->Delete(tempPath); removed && !err) err = removed;
  return err;
}

errors::Error ProvisioningHelper::ConfigureProvisioningInDUT() {
  const ProvisionedResources& res = provisionedResources;
  if (!res.IotThing) return errors::New("no provisioned thing to configure the device with");
  const std::string sep = cliHandle->OsPathSeparator();
  const std::string& tmp = userData.DutTestResourceDirectory;
  const std::string& root = userData.ProductInstallRootPath;

  auto dataEndpoint = iotClient->GetEndpointAddress(e2eUtils::qevUtils::iot::kDataEndpointType);
  if (!dataEndpoint) return dataEndpoint.error();

  const std::string rootCaSource = tmp + sep + "rootCA.pem";
  const std::string rootCaTarget = root + sep + "rootCA.pem";
  const std::string rootCaUrl = build.GetRootCaDownloadUrl();
  auto answer =
      fetchRootCa(rootCaUrl, e2eUtils::timeoutcalculator::GetTimeoutDuration(
                                 e2eUtils::timeoutcalculator::TimeoutType::DefaultTimeout));
  // A failed download's error goes back as it is; only an answer that is not a certificate is
  // refused with a text of its own.
  if (!answer) return answer.error();
  if (answer->Status != 200) {
    return errors::Errorf("downloading the root certificate from {} failed with status {}",
                          rootCaUrl, answer->Status);
  }
  if (answer->Body.find(kPemCertificateMarker) == std::string::npos) {
    return errors::Errorf("the answer of {} holds no PEM certificate", rootCaUrl);
  }

  const std::string keySource = tmp + sep + "privKey.key";
  const std::string keyTarget = root + sep + "privKey.key";
  auto key = readStream(res.IotThing->PrivateKeyContent(), "private key");
  if (!key) return key.error();

  const std::string certSource = tmp + sep + "thingCert.crt";
  const std::string certTarget = root + sep + "thingCert.crt";
  auto cert = readStream(res.IotThing->CertContent(), "certificate");
  if (!cert) return cert.error();

  const std::string configSource = tmp + sep + "config.yaml";
  const std::string configFolder = root + sep + "config";
  const std::string configTarget = configFolder + sep + "config.yaml";

  auto credEndpoint =
      iotClient->GetEndpointAddress(e2eUtils::qevUtils::iot::kCredentialProviderEndpointType);
  if (!credEndpoint) return credEndpoint.error();

  auto config = RenderConfigYaml({.root_path = root,
                                  .thing_name = res.IotThing->ThingName(),
                                  .private_key_path = keyTarget,
                                  .root_ca_path = rootCaTarget,
                                  .thing_cert_path = certTarget,
                                  .qev_region = apiCfg.qevRegion,
                                  .env_stage = apiCfg.envStage,
                                  .iot_data_endpoint = *dataEndpoint,
                                  .iot_cred_endpoint = *credEndpoint,
                                  .role_alias = res.TesRoleAliasName,
                                  .posixUser = kPosixUser});
  if (!config) return config.error();

  if (auto err = cliHandle->WriteFileToDut(answer->Body, rootCaSource)) return err;
  if (auto err = cliHandle->CopyFileWithinDUT(rootCaSource, rootCaTarget)) return err;
  if (auto err = writeKeyToDut(*key, keySource, keyTarget)) return err;
  if (auto err = cliHandle->WriteFileToDut(*cert, certSource)) return err;
  if (auto err = cliHandle->CopyFileWithinDUT(certSource, certTarget)) return err;
  if (auto err = cliHandle->WriteFileToDut(*config, configSource)) return err;
  if (auto err = cliHandle->CopyFileWithinDUT(configSource, configTarget)) return err;
  return cliHandle->Delete(configFolder + sep + "config.tlog");
}

}  // namespace product::provisioning
