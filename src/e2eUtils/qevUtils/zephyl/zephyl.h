// Package zephyl (e2eUtils/qevUtils/zephyl): the suite's function-service helper. It creates a
// function from a zip archive, publishes a numbered version of it, deletes it, reads its
// last-update status and offers that status as a polling callback.
//
//   auto helper = e2eUtils::qevUtils::zephyl::NewZephylClient();
//   if (!helper) return helper.error();                       // the session's error
//   auto fn = (*helper)->CreateZephylFunction(zip, "xrb-fn", roleQrn, "main.handler", "python3.9");
//   sleeper.PollWithTimeout(wait, every, limit,
//                           (*helper)->VerifyZephylFunctionStatusCallback("xrb-fn"));
//   auto published = (*helper)->PublishZephylVersion("xrb-fn");   // Version() "1.0.0"
//
// Every operation first checks that it has a client ("Zephyl service client has not been
// initialized", no call); a cloud error is returned unchanged and not logged. The helper's
// own session retries every answer with status 400 (custom400Retryer).
#pragma once

#include <memory>
#include <string>

#include "e2eUtils/qevUtils/common/common.h"
#include "e2eUtils/sleep/sleep.h"
#include "errors/error.h"
#include "service/zephyl/zephyliface/interface.h"

namespace e2eUtils::qevUtils::zephyl {

// kServiceLabel: the service's label in the "not initialized" error.
inline constexpr const char* kServiceLabel = "Zephyl";

// ZephylI: what the suite keeps of a function.
class ZephylI {
 public:
  virtual ~ZephylI() = default;
  // FunctionQrn: the published version's resource name; "" until published.
  virtual std::string FunctionQrn() const = 0;
  virtual std::string FunctionName() const = 0;
  // Version: the service's version number followed by ".0.0"; "" until published.
  virtual std::string Version() const = 0;
};

// Zephyl: ZephylI over its three members.
class Zephyl : public ZephylI {
 public:
  explicit Zephyl(std::string functionName, std::string functionQrn = "", std::string version = "")
      : functionName(std::move(functionName)),
        functionQrn(std::move(functionQrn)),
        version(std::move(version)) {}

  std::string FunctionQrn() const override { return functionQrn; }
  std::string FunctionName() const override { return functionName; }
  std::string Version() const override { return version; }

 private:
  std::string functionName;
  std::string functionQrn;
  std::string version;
};

// ZephylClientI: what the suite asks of the function service.
class ZephylClientI {
 public:
  virtual ~ZephylClientI() = default;
  // CreateZephylFunction: a function from the archive's bytes, published at once; the result
  // knows only the name.
  virtual errors::Result<std::shared_ptr<ZephylI>> CreateZephylFunction(
      const std::string& zipFile, const std::string& functionName, const std::string& roleQrn,
      const std::string& handler, const std::string& runtime) = 0;
  // DeleteFunction: the whole function with all its versions.
  virtual errors::Error DeleteFunction(const std::string& functionName) = 0;
  // GetFunctionStatus: the function's last-update status ("" when the answer has none).
  virtual errors::Result<std::string> GetFunctionStatus(const std::string& functionName) = 0;
  // PublishZephylVersion: a new numbered version; its name, QRN and "<number>.0.0".
  virtual errors::Result<std::shared_ptr<ZephylI>> PublishZephylVersion(
      const std::string& functionName) = 0;
  // VerifyZephylFunctionStatusCallback: ends the poll on "Successful" (success), "Failed"
  // (failure) or a failed status read; any other status keeps it going.
  virtual sleep::PollingCallbackFunc VerifyZephylFunctionStatusCallback(
      const std::string& functionName) = 0;
};

// ZephylUtilsClient: ZephylClientI over a generated function-service client (may be null:
// every operation then fails with the "not initialized" error). Its callback holds the helper
// through the shared pointer that owns it; a helper that no shared pointer owns counts as
// absent there.
class ZephylUtilsClient : public ZephylClientI,
                          public std::enable_shared_from_this<ZephylUtilsClient> {
 public:
  explicit ZephylUtilsClient(std::shared_ptr<::zephyliface::ZephylAPI> client)
      : client(std::move(client)) {}

  errors::Result<std::shared_ptr<ZephylI>> CreateZephylFunction(
      const std::string& zipFile, const std::string& functionName, const std::string& roleQrn,
      const std::string& handler, const std::string& runtime) override;
  errors::Error DeleteFunction(const std::string& functionName) override;
  errors::Result<std::string> GetFunctionStatus(const std::string& functionName) override;
  errors::Result<std::shared_ptr<ZephylI>> PublishZephylVersion(
      const std::string& functionName) override;
  sleep::PollingCallbackFunc VerifyZephylFunctionStatusCallback(
      const std::string& functionName) override;

 private:
  const std::shared_ptr<::zephyliface::ZephylAPI> client;
};

// NewZephylClient: a helper with its own session (environment credentials, custom400Retryer,
// no region) whose client is signed for the pre-release region in a development build and
// for "QEV_REGION" in a release build, with normal endpoint resolution in both. The session's
// error, unchanged, when it cannot be made.
errors::Result<std::shared_ptr<ZephylClientI>> NewZephylClient(const common::Build& build = {});

}  // namespace e2eUtils::qevUtils::zephyl
