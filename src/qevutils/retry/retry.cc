/*
 * Decides whether a failed request is sent again and how long to wait first, reading only its
 * response, error and retry count. Both policies share one delay calculation; the 400 variant
 * settles its own status first and leaves the rest to the base decision. Log lines are written
 * along the way, so the order of the checks also fixes which lines appear.
 */
#include "qevutils/retry/retry.h"

#include <cmath>
#include <string>

#include "log/log.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "qevutils/rand/rand.h"

namespace qevutils::retry {
namespace {

// ErrorText: the request's error as the log lines show it ("<nil>" for none).
std::string ErrorText(const errors::Error& err) { return err ? err.Text() : "<nil>"; }

// Gives 0 when no response arrived. 0 matches none of the retried statuses, so a send failure gets
// a no.
int StatusCode(const qev::request::Request& r) {
  return r.HTTPResponse ? r.HTTPResponse->status_code : 0;
}

}  // namespace

int64_t getWaitTime(double interval, int retryCount, const Draw& draw) {
  const auto n = static_cast<int64_t>(std::pow(interval, retryCount));
  // retryCount 3 gives n = 8 and a draw from 0 to 7; retryCount 0 gives n = 1, so the draw can
  // only be 0, which RetryRules raises to minWaitTime.
  if (n <= 0) return 0;
  return draw ? draw(n) : Rand().Intn(n);
}

bool checkIfThrottling(const errors::Error& err) {
  const auto* qev_err = err.As<qev::qeverr::Error>();
  return qev_err != nullptr && qev_err->Code() == "Throttling";
}

std::chrono::nanoseconds customRetryer::RetryRules(qev::request::Request& r) const {
  const int64_t wait = getWaitTime(2, r.RetryCount, draw_);
  if (wait > maxWaitTime) {
    logfacade::Infof("Retrying request after {} seconds", maxWaitTime);
    return std::chrono::seconds(maxWaitTime);
  }
  if (wait <= 0) {
    logfacade::Infof("Retrying request after {} seconds", minWaitTime);
    return std::chrono::seconds(minWaitTime);
  }
  logfacade::Infof("Retrying request after {} seconds", wait);
  return std::chrono::seconds(wait);
}

bool customRetryer::ShouldRetry(qev::request::Request& r) const {
  const int status = StatusCode(r);
  logfacade::Warnf("Request failed due to {} with error code {}, retrying request...",
                   ErrorText(r.Error), status);
  logfacade::Infof("Retry count {}", r.RetryCount);
  if (r.RetryCount > retry::MaxRetries) {
    logfacade::Errorf("Max Retries reached for request, failed with error {}", ErrorText(r.Error));
    return false;
  }
  return status >= 500 || status == 429 || (status == 400 && checkIfThrottling(r.Error));
}

bool custom400Retryer::ShouldRetry(qev::request::Request& r) const {
  if (StatusCode(r) == 400) return true;
  return customRetryer::ShouldRetry(r);
}

}  // namespace qevutils::retry
