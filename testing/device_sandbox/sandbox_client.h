// ConnectToSandbox: the fake harness client's device commands and copies go to a sandboxed
// local device, so that code above the device handle can be tested against a real shell,
// busybox and runtime without the harness stand-in's HTTP road. A command that exits non-zero
// or runs out of time gives the harness client's error, as the real client does.
//
//   auto client = std::make_shared<testing_fakes::FakeXrbClient>();
//   device_sandbox::ConnectToSandbox(*client, sandbox);   // sandbox: shared_ptr<const Sandbox>
//   LinuxHandle handle(client, sts);                       // its commands now run in the sandbox
#pragma once

#include <memory>

#include <fmt/format.h>

#include "device_sandbox/sandbox.h"
#include "fakes/fake_xrbclient.h"

namespace device_sandbox {

inline void ConnectToSandbox(testing_fakes::FakeXrbClient& client,
                             std::shared_ptr<const Sandbox> sandbox) {
  client.on_execute = [sandbox](const xrbclient::models::ExecuteOnDeviceRequest& req)
      -> errors::Result<xrbclient::models::ExecuteOnDeviceResponse> {
    CommandRequest command;
    command.command_line = req.Command.CommandLine;
    if (req.Command.EnvVars) command.env_vars = *req.Command.EnvVars;
    command.timeout = req.Command.Timeout;
    auto done = sandbox->Execute(command);
    if (!done) return errors::Unexpected(done.error());
    xrbclient::models::ExecuteOnDeviceResponse response;
    response.StdOut = done->stdout_bytes;
    response.StdErr = done->stderr_bytes;
    response.ExitCode = done->exit_code;
    response.TimedOut = done->timed_out;
    if (done->timed_out) {
      return errors::Unexpected(
          errors::Error::Make<xrbclient::ExecuteOnDeviceCommandTimedOutError>(response, "timedOut"));
    }
    if (done->exit_code != 0) {
      return errors::Unexpected(errors::Error::Make<xrbclient::ExecuteOnDeviceCommandFailedError>(
          response, fmt::format("command exited with code {}: {}", done->exit_code,
                                done->stderr_bytes)));
    }
    return response;
  };
  client.on_copy = [sandbox](const xrbclient::models::CopyToDeviceRequest& req)
      -> errors::Result<xrbclient::models::CopyToDeviceResponse> {
    if (auto err = sandbox->CopyToDevice(req.SourcePath, req.TargetPath)) {
      return errors::Unexpected(err);
    }
    return xrbclient::models::CopyToDeviceResponse{};
  };
}

}  // namespace device_sandbox
