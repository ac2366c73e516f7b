#include "product/productActions/productActions.h"

#include <fmt/format.h>

#include "e2eUtils/haFileSystemUtils/hostPath/hostPath.h"
#include "e2eUtils/logging/logging.h"

namespace product::productActions {
namespace {

e2eUtils::logging::Logger& Log() { return e2eUtils::logging::StandardLogger(); }

constexpr const char* kLogsFolder = "logs";
constexpr const char* kRuntimeLog = "quillmarsh.log";

}  // namespace

ProductActions::ProductActions(
    models::userData::UserDataConfig userDataConfig, dut::cliOperations::CliActionsPtr cliHandle,
    std::string logFolderPath,
    std::shared_ptr<e2eUtils::haFileSystemUtils::FileSystemUtilsI> fileSystemUtil,
    corvane::QmCorvanePtr corvane)
    : userDataConfig_(std::move(userDataConfig)),
      dutOsCliHandle_(std::move(cliHandle)),
      executionLogFolderPath_(std::move(logFolderPath)),
      fileSystemUtil_(std::move(fileSystemUtil)) {
  Corvane = std::move(corvane);
}

errors::Result<ProductActionsPtr> NewProductActions(const std::string& logFolderPath,
                                                    dut::cliOperations::CliActionsPtr cliHandle,
                                                    models::userData::UserDataConfig userDataConfig) {
  auto core = corvane::NewQmCorvane(cliHandle, userDataConfig);
  if (!core) return errors::Unexpected(core.error());
  return std::make_shared<ProductActions>(
      std::move(userDataConfig), std::move(cliHandle), logFolderPath,
      std::make_shared<e2eUtils::haFileSystemUtils::FileSystemUtils>(), std::move(*core));
}

std::string ProductActions::devicePath(std::initializer_list<std::string_view> pieces) {
  const std::string separator = dutOsCliHandle_->OsPathSeparator();
  std::string path = userDataConfig_.ProductInstallRootPath;
  for (std::string_view piece : pieces) {
    path += separator;
    path += piece;
  }
  return path;
}

errors::Error ProductActions::Install(bool withQevProvisioning) {
  // The archive is checked first, so that a wrong path leaves the installed runtime alone.
  if (auto err = fileSystemUtil_->FilePresent(userDataConfig_.HaCorvaneZipPath)) return err;
  (void)Corvane->UnInstall();
  if (withQevProvisioning) Log().Info("Starting to provision DUT");
  return Corvane->Install();
}

std::pair<errors::Error, std::string> ProductActions::PullComponentLogs(
    const std::string& componentName) {
  const std::string fileName = fmt::format("{}.log", componentName);
  const std::string hostPath = e2eUtils::haFileSystemUtils::JoinPath({executionLogFolderPath_, fileName});
  auto copied = dutOsCliHandle_->CopyFileFromDut(devicePath({kLogsFolder, fileName}), hostPath);
  Log().Infof("Pulled component logs to {}", hostPath);
  return {copied ? errors::Error() : copied.error(), hostPath};
}

errors::Error ProductActions::PullLogs() {
  auto copied = dutOsCliHandle_->CopyFileFromDut(
      devicePath({kLogsFolder, kRuntimeLog}),
      e2eUtils::haFileSystemUtils::JoinPath({executionLogFolderPath_, kRuntimeLog}));
  return copied ? errors::Error() : copied.error();
}

errors::Result<Bytes> ProductActions::ReadComponentLog(const std::string& logName) {
  return dutOsCliHandle_->ReadFileFromDut(devicePath({kLogsFolder, logName}));
}

errors::Result<Bytes> ProductActions::ReadEffectiveConfig() {
  return dutOsCliHandle_->ReadFileFromDut(devicePath({"config", "effectiveConfig.yaml"}));
}

errors::Error ProductActions::UnInstall() { return Corvane->UnInstall(); }

}  // namespace product::productActions
