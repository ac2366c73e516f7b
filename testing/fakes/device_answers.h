// DeviceAnswers: canned answers to device command lines for FakeXrbClient::on_execute.
//
// Each command line maps to one answer: standard output, or a non-zero exit code (the
// harness client's failed-command error, whose text is `message`), or a time-out. A command
// line the table does not hold gets `fallback` (by default success with no output).
//
//   auto fake = std::make_shared<testing_fakes::FakeXrbClient>();
//   fake->on_execute = testing_fakes::DeviceAnswers({
//       {"sudo id -u", testing_fakes::Output("0\n")},
//       {"sudo docker ps", testing_fakes::Exit(1, "docker: not found")},
//   });
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fakes/fake_xrbclient.h"

namespace testing_fakes {

// DeviceAnswer: how a device command ends.
struct DeviceAnswer {
  std::string stdout_text;
  std::string stderr_text;
  int64_t exit_code = 0;
  bool timed_out = false;
  std::string message;  // the harness's error message of a failed or timed-out command
};

inline DeviceAnswer Output(std::string stdout_text) {
  DeviceAnswer answer;
  answer.stdout_text = std::move(stdout_text);
  return answer;
}
inline DeviceAnswer Exit(int64_t code, std::string message = "", std::string stderr_text = "") {
  DeviceAnswer answer;
  answer.exit_code = code;
  answer.message = std::move(message);
  answer.stderr_text = std::move(stderr_text);
  return answer;
}
inline DeviceAnswer TimedOut(std::string message = "") {
  DeviceAnswer answer;
  answer.timed_out = true;
  answer.message = std::move(message);
  return answer;
}

// DeviceAnswers: an on_execute handler answering from `answers`.
inline auto DeviceAnswers(std::map<std::string, DeviceAnswer> answers,
                          DeviceAnswer fallback = DeviceAnswer{}) {
  return [answers = std::move(answers), fallback = std::move(fallback)](
             const xrbclient::models::ExecuteOnDeviceRequest& req)
             -> errors::Result<xrbclient::models::ExecuteOnDeviceResponse> {
    auto it = answers.find(req.Command.CommandLine);
    const DeviceAnswer& answer = it == answers.end() ? fallback : it->second;
    xrbclient::models::ExecuteOnDeviceResponse response;
    response.StdOut = answer.stdout_text;
    response.StdErr = answer.stderr_text;
    response.ExitCode = answer.exit_code;
    response.TimedOut = answer.timed_out;
    if (answer.timed_out) {
      return errors::Unexpected(
          errors::Error::Make<xrbclient::ExecuteOnDeviceCommandTimedOutError>(response,
                                                                               answer.message));
    }
    if (answer.exit_code != 0) {
      return errors::Unexpected(
          errors::Error::Make<xrbclient::ExecuteOnDeviceCommandFailedError>(response,
                                                                             answer.message));
    }
    return response;
  };
}

}  // namespace testing_fakes
