// Waiter: the polling loop behind every waiter operation of the generated clients
// (WaitUntilRoleExists, WaitUntilFunctionActiveWithContext, ...). Each attempt is a fresh
// request; its outcome is offered to an ordered table of acceptors that match an output path,
// the HTTP status or the error code and declare success, failure or retry. The wait ends on a
// success or failure acceptor, after MaxAttempts attempts ("ResourceNotReady" / "exceeded
// wait attempts", with the last attempt's error as cause when it had one), when the context
// ends during a pause ("RequestCanceled"), or at once with the error of an attempt that
// failed before anything was sent, or of an acceptor path outside the grammar of
// qev/qevutil/path_value.h ("InvalidWaiterPath", before the first attempt).
//
// Before anything was sent: the request could not be made, or its Send ended before the
// request's Send list started: an error the request held already (a bad endpoint, an option),
// or a failure in Validate (the input's record check), Build or Sign (credentials, signing,
// the header check). Those would fail the same way on every attempt; no acceptor is asked.
// An attempt whose Send list ran (a transport failure, an answer of the service) goes to the
// acceptors and, when none decides, to the next attempt.
//
//   qev::request::Waiter w;
//   w.Name = "WaitUntilRoleExists";
//   w.MaxAttempts = 20;
//   w.Delay = qev::request::ConstantWaiterDelay(std::chrono::seconds(1));
//   w.Acceptors = {{qev::request::SuccessWaiterState, qev::request::StatusWaiterMatch, "", 200},
//                  {qev::request::RetryWaiterState, qev::request::ErrorWaiterMatch, "",
//                   "NoSuchEntity"}};
//   w.NewRequest = [&](const std::vector<qev::request::Option>& opts) { ... };
//   errors::Error err = w.WaitWithContext(ctx);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qev/context/context.h"
#include "qev/logger.h"
#include "qev/request/request.h"
#include "qev/shape/shape.h"

namespace qev::request {

// WaiterState: what a matching acceptor means.
enum WaiterState : int {
  SuccessWaiterState = 0,
  FailureWaiterState = 1,
  RetryWaiterState = 2,
};
// String: "success", "failure", "retry"; any other value "unknown waiter state".
std::string String(WaiterState s);

// WaiterMatchMode: what an acceptor compares.
enum WaiterMatchMode : int {
  PathAllWaiterMatch = 0,
  PathWaiterMatch = 1,
  PathAnyWaiterMatch = 2,
  PathListWaiterMatch = 3,
  StatusWaiterMatch = 4,
  ErrorWaiterMatch = 5,
};
// String: "pathAll", "path", "pathAny", "pathList", "status", "error"; any other value
// "unknown waiter match mode".
std::string String(WaiterMatchMode m);

// WaiterAcceptor: one row of a waiter's table.
struct WaiterAcceptor {
  WaiterState State = SuccessWaiterState;
  WaiterMatchMode Matcher = PathAllWaiterMatch;
  // Argument: the path into the output record (path modes only).
  std::string Argument;
  // Expected: the value a path must yield, an integer status (status mode) or an error-code
  // text (error mode). A value of another kind in the status or error mode is a fault.
  shape::Any Expected;

  // match: whether the wait ends with this acceptor for the sent request `req` and its
  // error, and the error to end it with (none for success).
  std::pair<bool, errors::Error> match(const std::string& name,
                                       const std::shared_ptr<::qev::Logger>& logger,
                                       const Request& req, const errors::Error& err) const;
};

// WaiterDelay: the pause after attempt `attempt` (counted from 1).
using WaiterDelay = std::function<std::chrono::nanoseconds(int attempt)>;
// ConstantWaiterDelay: the same pause after every attempt.
WaiterDelay ConstantWaiterDelay(std::chrono::nanoseconds delay);

class Waiter;
// WaiterOption: a change to a Waiter.
using WaiterOption = std::function<void(Waiter&)>;

// Waiter: one wait.
class Waiter {
 public:
  std::string Name;
  std::vector<WaiterAcceptor> Acceptors;
  std::shared_ptr<::qev::Logger> Logger;
  // MaxAttempts: the number of requests before giving up; 0 or less sets no limit.
  int MaxAttempts = 0;
  WaiterDelay Delay;
  std::vector<Option> RequestOptions;
  // NewRequest: a fresh, unsent request for the polled operation, or an error.
  std::function<errors::Result<std::unique_ptr<Request>>(const std::vector<Option>&)>
      NewRequest;
  // SleepWithContext: the pause; absent means qev::SleepWithContext.
  std::function<errors::Error(const ContextPtr&, std::chrono::nanoseconds)> SleepWithContext;

  // ApplyOptions applies the options in the order given.
  void ApplyOptions(const std::vector<WaiterOption>& opts);
  // CheckAcceptors: "InvalidWaiterPath" for the first path acceptor whose Argument is not in
  // the path grammar (naming the waiter and the acceptor; the cause quotes the expression and
  // what is unsupported); none when every path can be evaluated.
  errors::Error CheckAcceptors() const;
  // WaitWithContext runs the wait: no error when a success acceptor matched.
  errors::Error WaitWithContext(const ContextPtr& ctx);
};

}  // namespace qev::request
