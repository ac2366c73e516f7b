// SandboxAnswerer: the harness stand-in's answers to device commands, from a sandboxed local
// device (device_sandbox::Sandbox) instead of a script.
//
//   ExecuteOnDevice  runs the command line in the sandbox; a command that exits non-zero
//                    answers its exit code with "command exited with code N: <stderr>" as the
//                    error message, one that runs out of time answers "timedOut"
//   CopyToDevice     copies the host file into the sandbox; a refused or failed copy is a 500
//   ReadFromDevice   runs the command and answers its standard output, with "eof" set
//   ExecuteOnHost    goes to the answerer for everything else (a script), if one is given
//
//   auto sandbox = device_sandbox::Sandbox::Create({.folder = dir});
//   opts.answerer = std::make_shared<device_sandbox::SandboxAnswerer>(std::move(*sandbox));
#pragma once

#include <memory>
#include <optional>

#include "device_sandbox/sandbox.h"
#include "harness_standin/standin.h"

namespace device_sandbox {

class SandboxAnswerer : public harness_standin::CommandAnswerer {
 public:
  // SandboxAnswerer answers device commands from `sandbox` and hands the others to `others`
  // (none: they are unexpected).
  explicit SandboxAnswerer(std::shared_ptr<const Sandbox> sandbox,
                           std::shared_ptr<harness_standin::CommandAnswerer> others = nullptr);
  std::optional<harness_standin::DeviceAnswer> Answer(
      const harness_standin::DeviceRequest& request) override;

 private:
  std::shared_ptr<const Sandbox> sandbox_;
  std::shared_ptr<harness_standin::CommandAnswerer> others_;
};

}  // namespace device_sandbox
