#include "xrbclient/client.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "models/envConfig/envConfig.h"
#include "xrbclient/internal/models/models.h"
#include "xrbclient/transport/transport.h"

namespace xrbclient {
namespace {

namespace wire = ::xrbclient::internal::models;
using models::JsonValue;

constexpr std::string_view kContextStringPath = "_XRB_GetContextStringPath";

// EnrichErrorMessage: the text of a non-2xx answer.
std::string EnrichErrorMessage(std::string_view path, long status, std::string message) {
  if (status == 404) {
    return fmt::format(
        "the {} request endpoint does not exist - please check that the XRB and SDK versions in "
        "use are compatible",
        path.substr(1));
  }
  if (!message.empty()) return message;
  return fmt::format("error code {} (no more details available)", status);
}

class client final : public Client {
 public:
  client(std::string url, std::string secret, std::string unique_id)
      : url_(std::move(url)), secret_(std::move(secret)), uniqueId_(std::move(unique_id)) {}

  errors::Result<models::CopyToDeviceResponse> CopyToDevice(
      models::CopyToDeviceRequest req) override {
    wire::CopyToDeviceResponseWrapper env;
    if (auto err = sendRequest("/copyToDevice/v1", wire::ToJson(req), env)) {
      return errors::Unexpected(err);
    }
    return env.Data.value_or(models::CopyToDeviceResponse{});
  }

  errors::Result<models::ExecuteOnDeviceResponse> ExecuteOnDevice(
      models::ExecuteOnDeviceRequest req) override {
    static constexpr std::string_view kPath = "/executeOnDevice/v1";
    wire::ExecuteOnDeviceResponseWrapper env;
    if (auto err = sendRequest(kPath, wire::ToJson(req), env)) return errors::Unexpected(err);
    if (!env.Data) return errors::Unexpected(MissingData(kPath));
    if (env.Data->TimedOut) {
      return errors::Unexpected(errors::Error::Make<ExecuteOnDeviceCommandTimedOutError>(
          std::move(*env.Data), std::move(env.ErrorMessage)));
    }
    if (env.Data->ExitCode != 0) {
      return errors::Unexpected(errors::Error::Make<ExecuteOnDeviceCommandFailedError>(
          std::move(*env.Data), std::move(env.ErrorMessage)));
    }
    return std::move(*env.Data);
  }

  errors::Result<models::ExecuteOnHostResponse> ExecuteOnHost(
      models::ExecuteOnHostRequest req) override {
    static constexpr std::string_view kPath = "/executeOnHost/v1";
    wire::ExecuteOnHostResponseWrapper env;
    if (auto err = sendRequest(kPath, wire::ToJson(req), env)) return errors::Unexpected(err);
    if (!env.Data) return errors::Unexpected(MissingData(kPath));
    if (env.Data->TimedOut) {
      return errors::Unexpected(errors::Error::Make<ExecuteOnHostCommandTimedOutError>(
          std::move(*env.Data), std::move(env.ErrorMessage)));
    }
    if (env.Data->ExitCode != 0) {
      return errors::Unexpected(errors::Error::Make<ExecuteOnHostCommandFailedError>(
          std::move(*env.Data), std::move(env.ErrorMessage)));
    }
    return std::move(*env.Data);
  }

  errors::Result<models::GetContextStringResponse> GetContextString(
      models::GetContextStringRequest req) override {
    std::map<std::string, JsonValue> defs;
    defs.emplace(std::string(kContextStringPath), JsonValue(req.InputString));
    if (req.ExtraDefs) {
      for (auto& [k, v] : *req.ExtraDefs) defs.insert_or_assign(k, v);
    }
    models::GetContextValueRequest value_req;
    value_req.JsonPath = std::string(kContextStringPath);
    value_req.ExtraDefs = std::move(defs);
    auto value = GetContextValue(std::move(value_req));
    if (!value) return errors::Unexpected(value.error());
    auto text = wire::DecodeJsonString(value->Value);
    if (!text) {
      return errors::Unexpected(errors::Error::Make<DecodeError>(text.error().Text()));
    }
    models::GetContextStringResponse out;
    out.Value = std::move(*text);
    out.EncounteredJsonPaths = std::move(value->EncounteredJsonPaths);
    out.UnresolvedJsonPaths = std::move(value->UnresolvedJsonPaths);
    return out;
  }

  errors::Result<models::GetContextValueResponse> GetContextValue(
      models::GetContextValueRequest req) override {
    static constexpr std::string_view kPath = "/getContextValue/v1";
    wire::GetContextValueResponseWrapper env;
    if (auto err = sendRequest(kPath, wire::ToJson(req), env)) return errors::Unexpected(err);
    if (!env.Data) return errors::Unexpected(MissingData(kPath));
    if (!env.Data->UnresolvedJsonPaths.empty()) {
      return errors::Unexpected(errors::Error::Make<GetContextValueUnresolvedJsonPathsError>(
          std::move(*env.Data), std::move(env.ErrorMessage)));
    }
    return std::move(*env.Data);
  }

  errors::Result<models::PollForNotificationsResponse> PollForNotifications() override {
    wire::PollForNotificationsResponseWrapper env;
    if (auto err = sendRequest("/pollForNotifications/v1", JsonValue(JsonValue::Object{}), env)) {
      return errors::Unexpected(err);
    }
    // An answer without data asks for nothing: no cancellation.
    return env.Data.value_or(models::PollForNotificationsResponse{});
  }

  errors::Result<models::ReadFromDeviceResponse> ReadFromDevice(
      models::ReadFromDeviceRequest req) override {
    static constexpr std::string_view kPath = "/readFromDevice/v1";
    wire::ReadFromDeviceResponseWrapper env;
    if (auto err = sendRequest(kPath, wire::ToJson(req), env)) return errors::Unexpected(err);
    if (!env.Data) return errors::Unexpected(MissingData(kPath));
    return std::move(*env.Data);
  }

  errors::Result<models::SendResultResponse> SendResult(models::SendResultRequest req) override {
    wire::SendResultResponseWrapper env;
    if (auto err = sendRequest("/sendResult/v1", wire::ToJson(req), env)) {
      return errors::Unexpected(err);
    }
    return env.Data.value_or(models::SendResultResponse{});
  }

 private:
  static errors::Error MissingData(std::string_view path) {
    return errors::Error::Make<MissingDataError>(std::string(path.substr(1)));
  }

  // sendRequest: one exchange with the harness; fills `envelope` from a 2xx answer.
  template <class W>
  errors::Error sendRequest(std::string_view path, JsonValue request, W& envelope) const {
    auto body = wire::EncodeRequestBody(std::move(request), secret_, uniqueId_);
    if (!body) return body.error();
    // A transfer failure is a TransportError naming the URL (which holds no secret) and the
    // reason.
    const std::string url = url_ + std::string(path);
    auto answer = transport::Post(url, *body);
    if (!answer) {
      return errors::Error::Make<TransportError>(
          fmt::format("Post \"{}\": {}", url, answer.error()));
    }
    if (answer->status >= 200 && answer->status <= 299) {
      if (auto err = wire::Decode(answer->body, envelope)) {
        return errors::Error::Make<DecodeError>(
            fmt::format("decoding the answer to {}: {}", path.substr(1), err.Text()));
      }
      return {};
    }
    wire::ErrorMessageResponseWrapper failure;
    std::string message = wire::Decode(answer->body, failure) ? answer->body : failure.ErrorMessage;
    return errors::Error::Make<Non2xxResponseError>(
        EnrichErrorMessage(path, answer->status, std::move(message)),
        static_cast<int>(answer->status));
  }

  const std::string url_;
  const std::string secret_;
  const std::string uniqueId_;
};

}  // namespace

errors::Result<std::shared_ptr<Client>> NewClient(std::string port, std::string secret,
                                                  std::string unique_id) {
  // The port is read as "XRB_SERVER_PORT" is read: one rule for both.
  auto checked = ::models::envConfig::ParseXrbServerPort(std::string_view(port));
  if (!checked) return errors::Unexpected(checked.error());
  transport::Start();  // sets the transfer library up before any thread uses it
  return std::shared_ptr<Client>(std::make_shared<client>("http://127.0.0.1:" + *checked,
                                                          std::move(secret),
                                                          std::move(unique_id)));
}

}  // namespace xrbclient
