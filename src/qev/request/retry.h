// Retry classification: which errors are worth another attempt, which mean the service is
// throttling, and which say the credentials expired. Error codes compare as exact,
// case-sensitive texts against fixed sets; transport failures are judged by their shape
// (transport_error.h) and, for broken connections, by their texts.
//
//   if (qev::request::IsErrorExpiredCreds(req.Error)) creds->Expire();
//   bool again = req.IsErrorRetryable() || req.IsErrorThrottle();
//
// The request's own forms (Request::IsErrorRetryable, IsErrorThrottle, IsErrorExpired) also
// consult its RetryErrorCodes and ThrottleErrorCodes and the status of its response. Every
// function here only reads; the code sets are constant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/qeverr/qeverr.h"

namespace qev::request {

// The error-code sets.
// kRetryableCodes: "RequestError", "RequestTimeout", "ResponseTimeout",
// "RequestTimeoutException".
extern const std::vector<std::string_view> kRetryableCodes;
// kCredsExpiredCodes: "ExpiredToken", "ExpiredTokenException", "RequestExpired".
extern const std::vector<std::string_view> kCredsExpiredCodes;
// kThrottleCodes: the eleven throttling codes ("Throttling", "ThrottlingException", ...).
extern const std::vector<std::string_view> kThrottleCodes;
// kValidParentCodes: parent codes whose cause is examined ("SerializationError",
// "ReadError").
extern const std::vector<std::string_view> kValidParentCodes;

// ErrCodeRequestError / CanceledErrorCode: the codes of a failed send and of a cancelled
// request.
inline constexpr std::string_view ErrCodeRequestError = "RequestError";
inline constexpr std::string_view CanceledErrorCode = "RequestCanceled";

// isCodeRetryable: the code is in the retryable or the expired-credential set.
bool isCodeRetryable(std::string_view code);
// isCodeThrottle: the code is in the throttle set.
bool isCodeThrottle(std::string_view code);
// isCodeExpiredCreds: the code is in the expired-credential set.
bool isCodeExpiredCreds(std::string_view code);

// IsErrorRetryable: false for no error, else shouldRetryError.
bool IsErrorRetryable(const errors::Error& err);
// IsErrorThrottle: the error is an SDK error whose code is a throttle code.
bool IsErrorThrottle(const errors::Error& err);
// IsErrorExpiredCreds: the error is an SDK error whose code is an expired-credential code.
bool IsErrorExpiredCreds(const errors::Error& err);

// isErrCode: the error is an SDK error and its code equals one of `codes`.
bool isErrCode(const errors::Error& err, const std::vector<std::string>& codes);

// shouldRetryError: the retryability of an error (no error counts as retryable). Only the
// outermost error decides its kind; causes are walked where the rules say so.
bool shouldRetryError(const errors::Error& err);
// isNestedErrorRetryable: a "SerializationError" or "ReadError" whose cause is retryable by
// code, reports itself temporary or is a broken connection.
bool isNestedErrorRetryable(const qeverr::Error& parent);
// isErrConnectionReset: the text holds "use of closed network connection", "connection
// reset" or "broken pipe", but not "read: connection reset" (a reset while reading the
// answer).
bool isErrConnectionReset(const errors::Error& err);

// kHTTPClientCanceledTexts: the texts by which the HTTP client reports a request cancelled by
// its caller (also while it waited for a connection); such an error is not retryable.
extern const std::vector<std::string_view> kHTTPClientCanceledTexts;

}  // namespace qev::request
