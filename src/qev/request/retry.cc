/*
 * Decides whether a failed request may be sent again and whether its error means throttling or
 * expired credentials. The free functions judge an error by its type, code and text, and
 * ShouldRetry follows the chain of causes until a rule settles the answer. Request's retry and
 * throttle methods look at the request's own code lists and the HTTP status before they turn to
 * those functions. NewTransportError builds the URLError chain that ShouldRetry takes apart again.
 */
#include "qev/request/retry.h"

#include <algorithm>

#include "qev/context/context.h"
#include "qev/request/request.h"
#include "qev/request/transport_error.h"

namespace qev::request {

const std::vector<std::string_view> kRetryableCodes = {
    "RequestError",
    "RequestTimeout",
    "ResponseTimeout",
    "RequestTimeoutException",
};

// isCodeRetryable accepts these as well, so an expired-credentials error counts as retryable and
// as expired.
const std::vector<std::string_view> kCredsExpiredCodes = {
    "ExpiredToken",
    "ExpiredTokenException",
    "RequestExpired",
};

// isCodeRetryable does not read this list; a throttle code alone does not make an error retryable
// there.
const std::vector<std::string_view> kThrottleCodes = {
    "ProvisionedThroughputExceededException",
    "ThrottledException",
    "Throttling",
    "ThrottlingException",
    "RequestLimitExceeded",
    "RequestThrottled",
    "RequestThrottledException",
    "TooManyRequestsException",
    "PriorRequestNotComplete",
    "TransactionInProgressException",
    "VQ7ThrottledException",
};

const std::vector<std::string_view> kValidParentCodes = {
    "SerializationError",
    "ReadError",
};

const std::vector<std::string_view> kHTTPClientCanceledTexts = {
    Context::kCanceled,
};

namespace {

bool In(const std::vector<std::string_view>& set, std::string_view code) {
  return std::find(set.begin(), set.end(), code) != set.end();
}

// SdkError: the error itself as an SDK error (its wrapped causes are not looked at).
const qeverr::Error* SdkError(const errors::ErrorValue* e) {
  // A null pointer gives null here, so callers can pass an empty error and get "not an SDK error".
  return dynamic_cast<const qeverr::Error*>(e);
}

bool ConnectionReset(const std::string& text) {
  // Has to come first, because this text also contains "connection reset": "write: connection
  // reset" gives true, "read: connection reset" false.
  if (text.find("read: connection reset") != std::string::npos) return false;
  return text.find("use of closed network connection") != std::string::npos ||
         text.find("connection reset") != std::string::npos ||
         text.find("broken pipe") != std::string::npos;
}

bool ShouldRetry(const errors::ErrorValue* e);

bool ShouldRetryCause(const errors::Error& cause) { return ShouldRetry(cause.get()); }

bool ShouldRetry(const errors::ErrorValue* e) {
  // A missing cause does not forbid a retry. Callers for whom no error means no retry must test
  // for that first, as IsErrorRetryable does.
  if (e == nullptr) return true;
  if (auto* url = dynamic_cast<const URLError*>(e)) {
    if (url->Text().find("connection refused") != std::string::npos) return true;
    return ShouldRetryCause(url->Err());
  }
  if (auto* sdk = SdkError(e)) {
    const std::string code = sdk->Code();
    if (code == CanceledErrorCode) return false;
    if (isNestedErrorRetryable(*sdk)) return true;
    errors::Error cause = sdk->OrigErr();
    bool should_retry = false;
    if (cause) {
      should_retry = ShouldRetryCause(cause);
      // For this code the cause has the last word. Without this line the code test below could
      // allow a retry although the cause was a cancellation.
      if (code == ErrCodeRequestError && !should_retry) return false;
    }
    if (isCodeRetryable(code)) return true;
    return should_retry;
  }
  if (auto* temp = dynamic_cast<const TemporaryError*>(e)) {
    if (auto* op = dynamic_cast<const NetOpError*>(e); op != nullptr && op->Op() == "dial") {
      return true;
    }
    return temp->Temporary() || ConnectionReset(e->Text());
  }
  // Errors of unknown type are retried unless their whole text is a cancellation text.
  return !In(kHTTPClientCanceledTexts, e->Text());
}

}  // namespace

bool isCodeRetryable(std::string_view code) {
  return In(kRetryableCodes, code) || In(kCredsExpiredCodes, code);
}

bool isCodeThrottle(std::string_view code) { return In(kThrottleCodes, code); }

bool isCodeExpiredCreds(std::string_view code) { return In(kCredsExpiredCodes, code); }

bool IsErrorRetryable(const errors::Error& err) {
  if (!err) return false;
  return shouldRetryError(err);
}

bool IsErrorThrottle(const errors::Error& err) {
  auto* sdk = SdkError(err.get());
  return sdk != nullptr && isCodeThrottle(sdk->Code());
}

bool IsErrorExpiredCreds(const errors::Error& err) {
  auto* sdk = SdkError(err.get());
  return sdk != nullptr && isCodeExpiredCreds(sdk->Code());
}

bool isErrCode(const errors::Error& err, const std::vector<std::string>& codes) {
  auto* sdk = SdkError(err.get());
  if (sdk == nullptr) return false;
  const std::string code = sdk->Code();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool shouldRetryError(const errors::Error& err) { return ShouldRetry(err.get()); }

// Looks one level down, and only under a code from kValidParentCodes: a SerializationError caused
// by a RequestTimeout gives true.
bool isNestedErrorRetryable(const qeverr::Error& parent) {
  if (!In(kValidParentCodes, parent.Code())) return false;
  errors::Error cause = parent.OrigErr();
  if (!cause) return false;
  if (auto* sdk = SdkError(cause.get())) return isCodeRetryable(sdk->Code());
  if (auto* temp = dynamic_cast<const TemporaryError*>(cause.get()); temp && temp->Temporary()) {
    return true;
  }
  return isErrConnectionReset(cause);
}

bool isErrConnectionReset(const errors::Error& err) {
  if (!err) return false;
  return ConnectionReset(err.Text());
}

// The request's forms, which also read its own code lists and its response.

bool Request::IsErrorRetryable() const {
  if (isErrCode(Error, RetryErrorCodes)) return true;
  if (HTTPResponse && HTTPResponse->status_code == 500) return true;
  // The guard matters, since shouldRetryError answers true for an empty error.
  if (Error) return shouldRetryError(Error);
  return false;
}

bool Request::IsErrorThrottle() const {
  if (isErrCode(Error, ThrottleErrorCodes)) return true;
  if (HTTPResponse) {
    switch (HTTPResponse->status_code) {
      case 429:
      case 502:
      case 503:
      case 504:
        return true;
      default:
        break;
    }
  }
  // Qualified because the plain name would find this method, which takes no argument.
  return ::qev::request::IsErrorThrottle(Error);
}

bool Request::IsErrorExpired() const { return IsErrorExpiredCreds(Error); }

// Transport errors.

std::string URLError::Text() const {
  return facts_.op + " \"" + facts_.url + "\": " + (cause_ ? cause_.Text() : facts_.message);
}

errors::Error NewTransportError(const http::TransportError& facts) {
  const std::string& m = facts.message;
  std::string op;
  if (facts.dial_failed) {
    op = "dial";
  } else {
    for (std::string_view word : {"dial", "read", "write", "proxyconnect"}) {
      // The word must be followed by a space: "read tcp" gives "read", but "read: x" gives no
      // operation. The size test keeps m[word.size()] in range.
      if (m.size() > word.size() && m.compare(0, word.size(), word) == 0 && m[word.size()] == ' ') {
        op = std::string(word);
        break;
      }
    }
  }
  errors::Error cause;
  // A temporary or timeout failure becomes a NetOpError even with an empty op, as a plain error
  // would lose those flags.
  if (!op.empty() || facts.temporary || facts.timeout) {
    cause = errors::Error::Make<NetOpError>(op, m, facts.temporary, facts.timeout);
  } else {
    cause = errors::New(m);
  }
  return errors::Error::Make<URLError>(facts, std::move(cause));
}

}  // namespace qev::request
