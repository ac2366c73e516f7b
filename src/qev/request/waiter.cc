/*
 * Polls an operation until its outcome is settled. Each attempt builds and sends a new request,
 * then shows the output, status and error to the acceptors in their order. The first one that
 * declares the wait over supplies its result; otherwise the wait pauses and tries again, until the
 * attempts run out or the pause is cut short. Acceptor paths are checked before the first attempt,
 * because during matching a bad path would look just like a missing value.
 */
#include "qev/request/waiter.h"

#include <stdexcept>

#include <fmt/format.h>

#include "qev/qeverr/qeverr.h"
#include "qev/qevutil/equal.h"
#include "qev/qevutil/path_value.h"
#include "qev/request/handlers.h"
#include "qev/sleep.h"

namespace qev::request {
namespace {

// WaiterLog writes one line of a wait; without a logger nothing is written.
void WaiterLog(const std::shared_ptr<::qev::Logger>& logger, std::string line) {
  if (logger) logger->Log({std::move(line)});
}

// kSendReachedName: the step that the wait puts first in an attempt's Send list.
constexpr std::string_view kSendReachedName = "qevsdk.waiter.SendReached";

bool IsPathMode(WaiterMatchMode m) {
  return m == PathAllWaiterMatch || m == PathWaiterMatch || m == PathAnyWaiterMatch ||
         m == PathListWaiterMatch;
}

// OutputValues: the values at `path` in the output; none for a path that CheckAcceptors
// rejects.
std::vector<shape::Value> OutputValues(const Request& req, const std::string& path) {
  const Record& data = req.Data;
  // Without a filled output there are no values, so no path acceptor can match this attempt.
  if (!data.Filled() || data.Shape() == nullptr) return {};
  auto vals = qevutil::ValuesAtPath(shape::Value{data.Shape()->type, data.Get()}, path);
  return vals ? std::move(*vals) : std::vector<shape::Value>{};
}

}  // namespace

std::string String(WaiterState s) {
  switch (s) {
    case SuccessWaiterState:
      return "success";
    case FailureWaiterState:
      return "failure";
    case RetryWaiterState:
      return "retry";
  }
  return "unknown waiter state";
}

std::string String(WaiterMatchMode m) {
  switch (m) {
    case PathAllWaiterMatch:
      return "pathAll";
    case PathWaiterMatch:
      return "path";
    case PathAnyWaiterMatch:
      return "pathAny";
    case PathListWaiterMatch:
      return "pathList";
    case StatusWaiterMatch:
      return "status";
    case ErrorWaiterMatch:
      return "error";
  }
  return "unknown waiter match mode";
}

// The first part of the result says whether the wait is over, the second is what it then returns.
// An empty error there means success.
std::pair<bool, errors::Error> WaiterAcceptor::match(const std::string& name,
                                                     const std::shared_ptr<::qev::Logger>& logger,
                                                     const Request& req,
                                                     const errors::Error& err) const {
  bool matched = false;
  switch (Matcher) {
    case PathAllWaiterMatch:
    case PathWaiterMatch: {
      const auto vals = OutputValues(req, Argument);
      // Starting from "not empty" matters: a path that finds nothing would otherwise pass the loop
      // and count as all equal. With "ready" expected, the values "ready" and "pending" fail at
      // the second one.
      matched = !vals.empty();
      for (shape::Value v : vals) {
        if (!qevutil::DeepEqual(v, Expected.view())) {
          matched = false;
          break;
        }
      }
      break;
    }
    case PathAnyWaiterMatch:
      for (shape::Value v : OutputValues(req, Argument)) {
        if (qevutil::DeepEqual(v, Expected.view())) {
          matched = true;
          break;
        }
      }
      break;
    case PathListWaiterMatch:
      break;
    case StatusWaiterMatch: {
      const int64_t* want = Expected.As<int64_t>();
      // A wrongly typed expectation is a mistake in the waiter's definition, not an outcome of the
      // wait, so it throws instead of returning an error.
      if (want == nullptr) {
        throw std::invalid_argument(fmt::format(
            "waiter {}: a status acceptor expects an integer status code", name));
      }
      // Status 0 stands for no response, so an acceptor expecting 200 does not match it.
      const int status = req.HTTPResponse ? req.HTTPResponse->status_code : 0;
      matched = status == *want;
      break;
    }
    case ErrorWaiterMatch: {
      const std::string* want = Expected.As<std::string>();
      if (want == nullptr) {
        throw std::invalid_argument(
            fmt::format("waiter {}: an error acceptor expects an error code text", name));
      }
      const auto* coded = err.As<qeverr::Error>();
      matched = coded != nullptr && coded->Code() == *want;
      break;
    }
    default:
      WaiterLog(logger, fmt::format("WARNING: Waiter {} encountered unexpected matcher: {}", name,
                                    String(Matcher)));
      break;
  }
  if (!matched) return {false, {}};
  switch (State) {
    case SuccessWaiterState:
      return {true, {}};
    // The attempt's error becomes the cause; it is empty when the acceptor matched on the output
    // of a successful call.
    case FailureWaiterState:
      return {true, qeverr::New("ResourceNotReady",
                                "failed waiting for successful resource state", err)};
    // Reported exactly like no match, so the acceptors after this one are still asked and may end
    // the wait.
    case RetryWaiterState:
      return {false, {}};
  }
  WaiterLog(logger, fmt::format("WARNING: Waiter {} encountered unexpected state: {}", name,
                                String(State)));
  return {false, {}};
}

WaiterDelay ConstantWaiterDelay(std::chrono::nanoseconds delay) {
  return [delay](int) { return delay; };
}

void Waiter::ApplyOptions(const std::vector<WaiterOption>& opts) {
  // Options run in the given order, so a later one overrides an earlier one that sets the same
  // field.
  for (const auto& opt : opts) opt(*this);
}

// Returns the first bad path, numbering acceptors from 1 in the message. Unchecked, such an
// acceptor would silently never match and the wait could use up its attempts.
errors::Error Waiter::CheckAcceptors() const {
  for (size_t i = 0; i < Acceptors.size(); ++i) {
    const WaiterAcceptor& a = Acceptors[i];
    if (!IsPathMode(a.Matcher)) continue;
    if (errors::Error bad = qevutil::CheckPath(a.Argument)) {
      return qeverr::New("InvalidWaiterPath",
                         fmt::format("waiter {}: acceptor {} ({} {}) has a path that cannot be "
                                     "evaluated",
                                     Name, i + 1, String(a.State), String(a.Matcher)),
                         bad);
    }
  }
  return {};
}

errors::Error Waiter::WaitWithContext(const ContextPtr& ctx) {
  if (errors::Error bad = CheckAcceptors()) return bad;
  for (int attempt = 1;; ++attempt) {
    auto made = NewRequest(RequestOptions);
    if (!made) {
      WaiterLog(Logger, fmt::format("unable to create request {}", made.error().Text()));
      return made.error();
    }
    // Declared before the request because the handler below keeps a reference to it, so it must
    // outlive the request.
    bool send_reached = false;
    std::unique_ptr<Request> req = std::move(*made);
    req->Handlers.Build.PushBack(MakeAddToUserAgentFreeFormHandler("Waiter"));
    // Placed first in the list, so the flag is set even if a later send step fails. It stays false
    // when the request fails before sending.
    req->Handlers.Send.PushFrontNamed(
        {std::string(kSendReachedName), [&send_reached](Request&) { send_reached = true; }});
    const errors::Error err = req->Send();
    // Nothing went out: every further attempt would fail the same way.
    if (err && !send_reached) return err;

    for (const WaiterAcceptor& a : Acceptors) {
      auto [done, result] = a.match(Name, Logger, *req, err);
      if (done) return result;
    }

    // Tested before the pause, so a limit of 3 means three attempts and two pauses, with no
    // useless sleep at the end.
    if (attempt == MaxAttempts) {
      return qeverr::New("ResourceNotReady", "exceeded wait attempts", err);
    }

    const std::chrono::nanoseconds delay = Delay ? Delay(attempt) : std::chrono::nanoseconds(0);
    // A sleep function in the request's configuration replaces the normal pause, and the context
    // is then not consulted here.
    if (req->Config.SleepDelay) {
      req->Config.SleepDelay(delay);
    } else {
      errors::Error slept = SleepWithContext ? SleepWithContext(ctx, delay)
                                             : ::qev::SleepWithContext(ctx, delay);
      if (slept) return qeverr::New("RequestCanceled", "waiter context canceled", slept);
    }
  }
}

}  // namespace qev::request
