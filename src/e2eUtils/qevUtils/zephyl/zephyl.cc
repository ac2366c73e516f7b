#include "e2eUtils/qevUtils/zephyl/zephyl.h"

#include "e2eUtils/logging/logging.h"
#include "models/envConfig/envConfig.h"
#include "qev/credentials/providers.h"
#include "qev/session/session.h"
#include "qevutils/retry/retry.h"
#include "service/zephyl/api.h"

namespace e2eUtils::qevUtils::zephyl {
namespace {

using common::MissingMemberError;
using logging::Level;
using logging::StandardLogger;

errors::Error notInitialized() { return common::NewServiceNotInitializedError(kServiceLabel); }

}  // namespace

errors::Result<std::shared_ptr<ZephylI>> ZephylUtilsClient::CreateZephylFunction(
    const std::string& zipFile, const std::string& functionName, const std::string& roleQrn,
    const std::string& handler, const std::string& runtime) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] =
      client->CreateFunction(::zephyl::CreateFunctionInput{}
                                 .SetCode(::zephyl::FunctionCode{}.SetZipFile(
                                     qev::shape::Bytes(zipFile.begin(), zipFile.end())))
                                 .SetFunctionName(functionName)
                                 .SetRole(roleQrn)
                                 .SetHandler(handler)
                                 .SetRuntime(runtime)
                                 .SetPublish(true));
  if (err) return errors::Unexpected(std::move(err));
  return std::make_shared<Zephyl>(functionName);
}

errors::Error ZephylUtilsClient::DeleteFunction(const std::string& functionName) {
  if (!client) return notInitialized();
  return common::Logged(
      client->DeleteFunction(::zephyl::DeleteFunctionInput{}.SetFunctionName(functionName)).second,
      "Zephyl function deleted");
}

errors::Result<std::string> ZephylUtilsClient::GetFunctionStatus(const std::string& functionName) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] = client->GetFunction(::zephyl::GetFunctionInput{}.SetFunctionName(functionName));
  if (err) return errors::Unexpected(std::move(err));
  if (!out.Configuration)
    return errors::Unexpected(MissingMemberError("GetFunction", "Configuration"));
  // A function whose update has not been reported yet has no status: it is not settled.
  const std::string status = out.Configuration->LastUpdateStatus.value_or("");
  StandardLogger().Debugf("Zephyl function status is {}", status);
  return status;
}

errors::Result<std::shared_ptr<ZephylI>> ZephylUtilsClient::PublishZephylVersion(
    const std::string& functionName) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] =
      client->PublishVersion(::zephyl::PublishVersionInput{}.SetFunctionName(functionName));
  if (err) return errors::Unexpected(std::move(err));
  for (const auto& [present, name] : {std::pair{out.FunctionName.has_value(), "FunctionName"},
                                      std::pair{out.FunctionQrn.has_value(), "FunctionQrn"},
                                      std::pair{out.Version.has_value(), "Version"}}) {
    if (!present) return errors::Unexpected(MissingMemberError("PublishVersion", name));
  }
  return std::make_shared<Zephyl>(*out.FunctionName, *out.FunctionQrn, *out.Version + ".0.0");
}

sleep::PollingCallbackFunc ZephylUtilsClient::VerifyZephylFunctionStatusCallback(
    const std::string& functionName) {
  return [helper = weak_from_this().lock(), functionName]() -> sleep::CallbackResult {
    if (!helper || !helper->client) return common::Failed(notInitialized());
    auto status = helper->GetFunctionStatus(functionName);
    if (!status) return common::FailedRead("Verify Zephyl function status", status.error());
    return common::Judge(*status,
                         {{"Failed", Level::kWarning, "Zephyl function status is in failed stat",
                           "zephyl function status is in failed state"},
                          {"Successful", Level::kDebug, "Zephyl function status is {}", ""}});
  };
}

errors::Result<std::shared_ptr<ZephylClientI>> NewZephylClient(const common::Build& build) {
  const auto settings = models::envConfig::EnvConfig{}.GetQevEnvCredentials();
  qev::Config cfg;
  cfg.WithCredentials(qev::credentials::NewEnvCredentials());
  cfg.Retryer = std::make_shared<qevutils::retry::custom400Retryer>();
  auto sess = qev::session::NewSession({cfg, build.extra});
  if (!sess) return errors::Unexpected(std::move(sess.error()));
  qev::Config region;
  region.WithRegion(build.config.IsDevelopmentBuild() ? build.prerelease_region
                                                      : settings.QEVRegion);
  return std::make_shared<ZephylUtilsClient>(::zephyl::New(**sess, {region}));
}

}  // namespace e2eUtils::qevUtils::zephyl
