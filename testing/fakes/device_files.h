// DeviceFiles: what the fake harness client was asked to copy to the device, by device path:
// the content of the host file at the moment of the copy (WriteFileToDut copies from a
// temporary host file that is gone afterwards).
//
//   testing_fakes::DeviceFiles files(*client);
//   handle->WriteFileToDut("text", "/tmp/x");
//   EXPECT_EQ(files.At("/tmp/x"), "text");
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fakes/fake_xrbclient.h"
#include "fakes/files.h"

namespace testing_fakes {

class DeviceFiles {
 public:
  // DeviceFiles: sets the client's copy handler; every copy succeeds.
  explicit DeviceFiles(FakeXrbClient& client) : files_(std::make_shared<Files>()) {
    client.on_copy = [files = files_](const xrbclient::models::CopyToDeviceRequest& req) {
      std::lock_guard lock(files->mu);
      files->byPath[req.TargetPath] = ReadFile(req.SourcePath);
      return errors::Result<xrbclient::models::CopyToDeviceResponse>(
          xrbclient::models::CopyToDeviceResponse{});
    };
  }
  // At: the content last copied to `dutPath` ("" when none was).
  std::string At(const std::string& dutPath) const {
    std::lock_guard lock(files_->mu);
    auto it = files_->byPath.find(dutPath);
    return it == files_->byPath.end() ? std::string() : it->second;
  }
  // Paths: every device path copied to, sorted.
  std::vector<std::string> Paths() const {
    std::lock_guard lock(files_->mu);
    std::vector<std::string> out;
    for (const auto& [path, content] : files_->byPath) out.push_back(path);
    return out;
  }

 private:
  struct Files {
    std::mutex mu;
    std::map<std::string, std::string> byPath;
  };
  std::shared_ptr<Files> files_;
};

}  // namespace testing_fakes
