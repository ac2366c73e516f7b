#include "device_sandbox/sandbox_answerer.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <utility>

#include "internal/blanks/blanks.h"

namespace device_sandbox {
namespace {

using harness_standin::DeviceAnswer;
using harness_standin::DeviceRequest;

// The error text carries the end of the command's error output, so that a caller that looks
// for a word in it ("in use") finds it.
constexpr size_t kMaxErrorOutput = 4096;

// Trimmed: the end of `s` without the line ends and blanks after it (a tab there stays).
std::string Trimmed(std::string_view s) {
  namespace bl = ::internal::blanks;
  while (!s.empty() && s.back() != '\t' && bl::IsBlank(s.back(), bl::Set::kJson)) {
    s.remove_suffix(1);
  }
  if (s.size() > kMaxErrorOutput) s = s.substr(s.size() - kMaxErrorOutput);
  return std::string(s);
}

DeviceAnswer Failure(std::string message) {
  DeviceAnswer a;
  a.status = 500;
  a.error_message = std::move(message);
  return a;
}

CommandRequest CommandOf(const DeviceRequest& request) {
  return {.command_line = request.command,
          .env_vars = request.env_vars,
          .timeout = std::chrono::nanoseconds(request.timeout_ns),
          .stdin_bytes = request.stdin_bytes};
}

}  // namespace

SandboxAnswerer::SandboxAnswerer(std::shared_ptr<const Sandbox> sandbox,
                                 std::shared_ptr<harness_standin::CommandAnswerer> others)
    : sandbox_(std::move(sandbox)), others_(std::move(others)) {}

std::optional<DeviceAnswer> SandboxAnswerer::Answer(const DeviceRequest& request) {
  if (request.operation == "executeOnDevice") {
    CommandRequest command = CommandOf(request);
    auto done = sandbox_->Execute(command);
    if (!done) {
      return Failure(fmt::format("cannot run the command on the device: {}", done.error().Text()));
    }
    DeviceAnswer a;
    a.stdout_bytes = std::move(done->stdout_bytes);
    a.stderr_bytes = std::move(done->stderr_bytes);
    a.exit_code = done->exit_code;
    a.timed_out = done->timed_out;
    if (done->timed_out) {
      auto limit = command.timeout > std::chrono::nanoseconds::zero() ? command.timeout
                                                                      : sandbox_->DefaultTimeout();
      a.error_message =
          fmt::format("command timed out after {} ms",
                      std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    } else if (done->exit_code != 0) {
      std::string err = Trimmed(a.stderr_bytes);
      a.error_message = err.empty()
                            ? fmt::format("command exited with code {}", done->exit_code)
                            : fmt::format("command exited with code {}: {}", done->exit_code, err);
    }
    return a;
  }
  if (request.operation == "copyToDevice") {
    if (errors::Error err = sandbox_->CopyToDevice(request.source_path, request.target_path)) {
      return Failure(fmt::format("copying to the device failed: {}", err.Text()));
    }
    return DeviceAnswer{};
  }
  if (request.operation == "readFromDevice") {
    auto done = sandbox_->Execute(CommandOf(request));
    if (!done) {
      return Failure(fmt::format("cannot run the command on the device: {}", done.error().Text()));
    }
    if (done->timed_out) return Failure("reading from the device timed out");
    if (done->exit_code != 0) {
      return Failure(fmt::format("reading from the device failed with exit code {}: {}",
                                 done->exit_code, Trimmed(done->stderr_bytes)));
    }
    DeviceAnswer a;
    a.bytes = std::move(done->stdout_bytes);
    a.eof = true;
    return a;
  }
  if (others_) return others_->Answer(request);
  return std::nullopt;
}

}  // namespace device_sandbox
