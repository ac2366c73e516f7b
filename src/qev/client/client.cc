/*
 * Builds service clients and the requests made from them. New copies the caller's configuration
 * and handler lists, settles the retry policy, adds the debug steps and runs the options last, so
 * an option sees a complete client and can still change any part of it. NewRequest hands the
 * client's parts to request::New together with the operation and its records.
 */
#include "qev/client/client.h"

#include <fmt/format.h>

#include "internal/typetext/typetext.h"
#include "qev/logger.h"

namespace qev::client {

std::unique_ptr<request::Request> Client::NewRequest(request::Operation op,
                                                     request::Record params,
                                                     request::Record data) const {
  return request::New(Config, ClientInfo, Handlers, Retryer, std::move(op), std::move(params),
                      std::move(data));
}

void Client::AddDebugHandlers() {
  Handlers.Send.PushFrontNamed(LogHTTPRequestHandler);
  Handlers.Send.PushBackNamed(LogHTTPResponseHandler);
}

Client New(const ::qev::Config& cfg, metadata::ClientInfo info, const request::Handlers& handlers,
           const std::vector<Option>& options) {
  Client c;
  c.Config = cfg.Copy();
  c.ClientInfo = std::move(info);
  c.Handlers = handlers.Copy();

  // The cast gives null both when no retryer is configured and when it is of another kind; only
  // the second case reaches the warning.
  if (auto retryer = std::dynamic_pointer_cast<const request::Retryer>(cfg.Retryer)) {
    c.Retryer = std::move(retryer);
  } else {
    if (cfg.Retryer && cfg.Logger) {
      const ::qev::RequestRetryer& value = *cfg.Retryer;
      cfg.Logger->Log({fmt::format(
          "WARNING: {} does not implement request.Retryer; using DefaultRetryer instead",
          ::internal::typetext::NameOf(value))});
    }
    int max_retries = DefaultRetryerMaxNumRetries;
    // An explicit 0 passes this test and is kept, which turns retrying off.
    if (cfg.MaxRetries.has_value() && *cfg.MaxRetries != ::qev::UseServiceDefaultRetries) {
      max_retries = *cfg.MaxRetries;
    }
    c.Retryer = std::make_shared<DefaultRetryer>(max_retries);
  }

  c.AddDebugHandlers();
  for (const auto& opt : options) {
    // Calling an empty std::function throws std::bad_function_call, so empty options are skipped.
    if (opt) opt(c);
  }
  return c;
}

}  // namespace qev::client
