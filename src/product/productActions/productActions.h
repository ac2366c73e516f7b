// Package product/productActions: the runtime product as the test cases see it: install and
// remove it on the device, copy its log and a component's log to the test case's log folder,
// read a component's log and the effective configuration from the device. It owns the
// core-process object and lends it to the tests through `Corvane`.
//
//   auto product = product::productActions::NewProductActions(logFolder, cliHandle, userData);
//   if (!product) return product.error();
//   if (auto err = (*product)->Install(false)) return err;
//   if (auto err = (*product)->Corvane->Start()) return err;
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "dut/cliOperations/cliActions.h"
#include "e2eUtils/haFileSystemUtils/haFileSystemUtils.h"
#include "errors/error.h"
#include "models/userData/userData.h"
#include "product/corvane/corvane.h"

namespace product::productActions {

using Bytes = dut::cliOperations::Bytes;

// ProductActionsI: the runtime product; operations in slot order. `Corvane` is the product's
// core-process object.
class ProductActionsI {
 public:
  virtual ~ProductActionsI() = default;
  // Install: checks that the host archive exists, then removes any existing installation and
  // installs the runtime; a missing archive leaves the device as it was.
  // `withQevProvisioning` only adds a log line.
  virtual errors::Error Install(bool withQevProvisioning) = 0;
  // PullComponentLogs: copies "<componentName>.log" from the runtime's logs folder to the log
  // folder; the host path it wrote (or would have written) comes back with the copy's error.
  virtual std::pair<errors::Error, std::string> PullComponentLogs(
      const std::string& componentName) = 0;
  // PullLogs: copies the runtime's "quillmarsh.log" to the log folder.
  virtual errors::Error PullLogs() = 0;
  // ReadComponentLog: the bytes of `logName` in the runtime's logs folder.
  virtual errors::Result<Bytes> ReadComponentLog(const std::string& logName) = 0;
  // ReadEffectiveConfig: the bytes of the runtime's "config/effectiveConfig.yaml".
  virtual errors::Result<Bytes> ReadEffectiveConfig() = 0;
  // UnInstall: the core-process object's UnInstall.
  virtual errors::Error UnInstall() = 0;

  corvane::QmCorvanePtr Corvane;
};

using ProductActionsPtr = std::shared_ptr<ProductActionsI>;

// ProductActions: ProductActionsI over a device handle.
class ProductActions : public ProductActionsI {
 public:
  ProductActions(models::userData::UserDataConfig userDataConfig,
                 dut::cliOperations::CliActionsPtr cliHandle, std::string logFolderPath,
                 std::shared_ptr<e2eUtils::haFileSystemUtils::FileSystemUtilsI> fileSystemUtil,
                 corvane::QmCorvanePtr corvane);

  errors::Error Install(bool withQevProvisioning) override;
  std::pair<errors::Error, std::string> PullComponentLogs(const std::string& componentName) override;
  errors::Error PullLogs() override;
  errors::Result<Bytes> ReadComponentLog(const std::string& logName) override;
  errors::Result<Bytes> ReadEffectiveConfig() override;
  errors::Error UnInstall() override;

 private:
  // devicePath: the install root and `pieces`, joined with the device's separator.
  std::string devicePath(std::initializer_list<std::string_view> pieces);

  models::userData::UserDataConfig userDataConfig_;
  dut::cliOperations::CliActionsPtr dutOsCliHandle_;
  std::string executionLogFolderPath_;
  std::shared_ptr<e2eUtils::haFileSystemUtils::FileSystemUtilsI> fileSystemUtil_;
};

// NewProductActions: the product over `cliHandle`, its core-process object made from the
// handle and a copy of the device settings; `logFolderPath` is the test case's log folder.
errors::Result<ProductActionsPtr> NewProductActions(const std::string& logFolderPath,
                                                    dut::cliOperations::CliActionsPtr cliHandle,
                                                    models::userData::UserDataConfig userDataConfig);

}  // namespace product::productActions
