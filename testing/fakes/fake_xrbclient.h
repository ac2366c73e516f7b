// FakeXrbClient: an in-process stand-in for the harness client in unit tests.
//
// It records every call and answers from handlers the test sets; an operation without a
// handler answers with an empty success record.
//
//   auto fake = std::make_shared<testing_fakes::FakeXrbClient>();
//   fake->on_execute = [](const auto& req) -> errors::Result<ExecuteOnDeviceResponse> {
//     return ExecuteOnDeviceResponse{.StdOut = "0\n"};
//   };
//   handle.Execute(cmd);
//   EXPECT_EQ(fake->CommandLines(), std::vector<std::string>{"sudo id -u"});
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "xrbclient/client.h"
#include "xrbclient/errors.h"

namespace testing_fakes {

class FakeXrbClient : public xrbclient::Client {
 public:
  std::function<errors::Result<xrbclient::models::CopyToDeviceResponse>(
      const xrbclient::models::CopyToDeviceRequest&)>
      on_copy;
  std::function<errors::Result<xrbclient::models::ExecuteOnDeviceResponse>(
      const xrbclient::models::ExecuteOnDeviceRequest&)>
      on_execute;
  std::function<errors::Result<xrbclient::models::GetContextValueResponse>(
      const xrbclient::models::GetContextValueRequest&)>
      on_context;
  std::function<errors::Result<xrbclient::models::SendResultResponse>(
      const xrbclient::models::SendResultRequest&)>
      on_result;
  std::function<errors::Result<xrbclient::models::PollForNotificationsResponse>()> on_poll;

  errors::Result<xrbclient::models::CopyToDeviceResponse> CopyToDevice(
      xrbclient::models::CopyToDeviceRequest req) override {
    Record(copies_, req);
    return on_copy ? on_copy(req) : xrbclient::models::CopyToDeviceResponse{};
  }
  errors::Result<xrbclient::models::ExecuteOnDeviceResponse> ExecuteOnDevice(
      xrbclient::models::ExecuteOnDeviceRequest req) override {
    Record(executes_, req);
    return on_execute ? on_execute(req) : xrbclient::models::ExecuteOnDeviceResponse{};
  }
  errors::Result<xrbclient::models::ExecuteOnHostResponse> ExecuteOnHost(
      xrbclient::models::ExecuteOnHostRequest) override {
    return errors::Unexpected(errors::New("ExecuteOnHost is not faked"));
  }
  errors::Result<xrbclient::models::GetContextStringResponse> GetContextString(
      xrbclient::models::GetContextStringRequest) override {
    return errors::Unexpected(errors::New("GetContextString is not faked"));
  }
  errors::Result<xrbclient::models::GetContextValueResponse> GetContextValue(
      xrbclient::models::GetContextValueRequest req) override {
    Record(contexts_, req);
    return on_context ? on_context(req) : xrbclient::models::GetContextValueResponse{};
  }
  errors::Result<xrbclient::models::PollForNotificationsResponse> PollForNotifications()
      override {
    {
      std::lock_guard lock(mu_);
      ++polls_;
    }
    return on_poll ? on_poll() : xrbclient::models::PollForNotificationsResponse{};
  }
  errors::Result<xrbclient::models::ReadFromDeviceResponse> ReadFromDevice(
      xrbclient::models::ReadFromDeviceRequest) override {
    return errors::Unexpected(errors::New("ReadFromDevice is not faked"));
  }
  errors::Result<xrbclient::models::SendResultResponse> SendResult(
      xrbclient::models::SendResultRequest req) override {
    Record(results_, req);
    return on_result ? on_result(req) : xrbclient::models::SendResultResponse{};
  }

  // CommandLines: the command lines of every ExecuteOnDevice call, in order.
  std::vector<std::string> CommandLines() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : executes_) out.push_back(e.Command.CommandLine);
    return out;
  }
  std::vector<xrbclient::models::ExecuteOnDeviceRequest> Executes() const { return Get(executes_); }
  std::vector<xrbclient::models::CopyToDeviceRequest> Copies() const { return Get(copies_); }
  std::vector<xrbclient::models::GetContextValueRequest> Contexts() const { return Get(contexts_); }
  std::vector<xrbclient::models::SendResultRequest> Results() const { return Get(results_); }
  int Polls() const {
    std::lock_guard lock(mu_);
    return polls_;
  }

  // Failed: the harness client's error for a device command that exited with `code`.
  static errors::Error Failed(int64_t code, std::string message) {
    xrbclient::models::ExecuteOnDeviceResponse response;
    response.ExitCode = code;
    return errors::Error::Make<xrbclient::ExecuteOnDeviceCommandFailedError>(response,
                                                                              std::move(message));
  }

 private:
  template <class T>
  void Record(std::vector<T>& into, const T& value) {
    std::lock_guard lock(mu_);
    into.push_back(value);
  }
  template <class T>
  std::vector<T> Get(const std::vector<T>& from) const {
    std::lock_guard lock(mu_);
    return from;
  }

  mutable std::mutex mu_;
  std::vector<xrbclient::models::CopyToDeviceRequest> copies_;
  std::vector<xrbclient::models::ExecuteOnDeviceRequest> executes_;
  std::vector<xrbclient::models::GetContextValueRequest> contexts_;
  std::vector<xrbclient::models::SendResultRequest> results_;
  int polls_ = 0;
};

}  // namespace testing_fakes
