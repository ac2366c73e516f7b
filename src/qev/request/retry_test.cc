/*
 * Pins down which failures deserve another attempt, which count as throttling and which mean
 * expired credentials. Small builders produce the errors: one fills in a transport failure, one
 * wraps it the way a failed send does, one makes a coded SDK error. The table tests feed these to
 * the free functions, which see nothing but the error. The fixture tests then ask a request, whose
 * answer also depends on its response status and its own code lists. The last test checks the
 * error shapes on which the transport rules rest.
 */
#include "qev/request/retry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "qev/request/transport_error.h"

namespace {

using qev::http::TransportError;
using qev::request::NewTransportError;

// Transport failures in the words the libcurl transport uses for them.
TransportError Failure(std::string message, bool dial = false, bool temporary = false,
                       bool timeout = false, bool canceled = false) {
  // The operation and URL are fixed, so rows differ only in message and flags. The flags are
  // positional: "true, true, true" after a message means dial, temporary and time-out, with
  // canceled left false.
  TransportError t;
  t.op = "Post";
  t.url = "https://svc.example.test/op";
  t.message = std::move(message);
  t.dial_failed = dial;
  t.temporary = temporary;
  t.timeout = timeout;
  t.canceled = canceled;
  return t;
}

// Builds the full chain of a failed send: "RequestError" outside, a URLError as its cause, and
// below that a NetOpError or a plain text error. The outer code is the same for each such row, so
// differing results must come from what lies beneath it.
errors::Error SendFailed(const TransportError& t) {
  return qev::qeverr::New("RequestError", "send request failed", NewTransportError(t));
}

// An omitted cause is the empty error, which lets rows compare one code with and without something
// beneath it.
errors::Error Sdk(std::string code, errors::Error cause = {}) {
  return qev::qeverr::New(std::move(code), "message", std::move(cause));
}

// Rows that look alike mark the borders between rules. "context canceled" is final, while "context
// deadline exceeded" is retryable although its canceled flag is set too. "ValidationException"
// alone is final but becomes retryable over "EOF", whereas "RequestCanceled" stays final over the
// same cause. A read reset under "SerializationError" is final until it reports itself temporary.
// "Throttling" is not retryable here, because callers ask IsErrorThrottle separately.
TEST(ShouldRetryError, ClassifiesTheShapesOfRealFailures) {
  const std::string conn = "tcp 127.0.0.1:50112->127.0.0.1:443";
  struct Case {
    const char* name;
    errors::Error err;
    bool retryable;
  } cases[] = {
      {"connection refused",
       SendFailed(Failure("dial tcp 127.0.0.1:1: connect: connection refused", true)), true},
      {"unknown host", SendFailed(Failure("dial tcp: lookup nohost.test: no such host", true)),
       true},
      {"dial time-out", SendFailed(Failure("dial tcp 10.0.0.1:443: i/o timeout", true, true, true)),
       true},
      {"TLS handshake time-out", SendFailed(Failure("TLS handshake timeout", false, true, true)),
       true},
      {"client time-out awaiting headers",
       SendFailed(
           Failure("context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                   false, true, true)),
       true},
      {"reset while reading the answer",
       SendFailed(Failure("read " + conn + ": read: connection reset by peer")), false},
      {"reset while writing the request",
       SendFailed(Failure("write " + conn + ": write: connection reset by peer")), true},
      {"broken pipe", SendFailed(Failure("write " + conn + ": write: broken pipe")), true},
      {"closed connection",
       SendFailed(Failure("read " + conn + ": use of closed network connection")), true},
      {"interrupted read (temporary)",
       SendFailed(Failure("read " + conn + ": read: interrupted system call", false, true)), true},
      {"connection closed before the answer", SendFailed(Failure("EOF")), true},
      {"certificate not trusted",
       SendFailed(Failure("tls: failed to verify certificate: unable to get local issuer")), true},
      {"caller cancelled the request",
       SendFailed(Failure("context canceled", false, false, false, true)), false},
      {"context deadline passed",
       SendFailed(Failure("context deadline exceeded", false, true, true, true)), true},
      {"RequestCanceled", Sdk("RequestCanceled"), false},
      {"RequestCanceled over a retryable cause", Sdk("RequestCanceled", errors::New("EOF")), false},
      {"RequestError without cause", Sdk("RequestError"), true},
      {"RequestTimeout", Sdk("RequestTimeout"), true},
      {"ResponseTimeout", Sdk("ResponseTimeout"), true},
      {"RequestTimeoutException", Sdk("RequestTimeoutException"), true},
      {"ExpiredToken", Sdk("ExpiredToken"), true},
      {"ExpiredTokenException", Sdk("ExpiredTokenException"), true},
      {"RequestExpired", Sdk("RequestExpired"), true},
      {"throttling is not retryable by code", Sdk("Throttling"), false},
      {"service error without cause", Sdk("ValidationException"), false},
      {"service error over a retryable cause", Sdk("ValidationException", errors::New("EOF")),
       true},
      {"codes compare exactly", Sdk("requesttimeout"), false},
      {"SerializationError over a broken pipe",
       Sdk("SerializationError", errors::New("write: broken pipe")), true},
      {"SerializationError over a read reset",
       Sdk("SerializationError",
           errors::Error::Make<qev::request::NetOpError>(
               "read", "read tcp a->b: read: connection reset by peer", false, false)),
       false},
      {"SerializationError over a temporary read reset",
       Sdk("SerializationError",
           errors::Error::Make<qev::request::NetOpError>(
               "read", "read tcp a->b: read: connection reset by peer", true, false)),
       true},
      {"SerializationError over a retryable code", Sdk("SerializationError", Sdk("RequestTimeout")),
       true},
      {"ReadError over a closed connection",
       Sdk("ReadError", errors::New("use of closed network connection")), true},
      {"request failure 500 judged by its code",
       qev::qeverr::NewRequestFailure(Sdk("InternalFailure"), 500, "id-1"), false},
      {"request failure with a retryable code",
       qev::qeverr::NewRequestFailure(Sdk("RequestTimeout"), 408, "id-2"), true},
      {"plain error", errors::New("something odd"), true},
      {"plain cancellation text", errors::New("context canceled"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qev::request::IsErrorRetryable(c.err), c.retryable) << c.err.Text();
  }
  // The two functions disagree on the empty error on purpose. IsErrorRetryable turns it away
  // first, so a success is not repeated; calling shouldRetryError directly on a success would ask
  // for another attempt.
  EXPECT_FALSE(qev::request::IsErrorRetryable(errors::Error())) << "no error is not retryable";
  EXPECT_TRUE(qev::request::shouldRetryError(errors::Error())) << "an absent cause counts";
}

TEST(IsErrorThrottle, KnowsTheThrottleCodesExactly) {
  for (auto code : qev::request::kThrottleCodes) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(qev::request::IsErrorThrottle(Sdk(std::string(code))));
  }
  // The loop above walks the real set and would also pass if codes were dropped from it, so the
  // size is fixed separately. Adding a throttle code means changing this number.
  EXPECT_EQ(qev::request::kThrottleCodes.size(), 11u);
  EXPECT_FALSE(qev::request::IsErrorThrottle(Sdk("throttling")));
  EXPECT_FALSE(qev::request::IsErrorThrottle(Sdk("RequestError")));
  // A plain error whose text happens to be a throttle code has no code, so it does not count.
  EXPECT_FALSE(qev::request::IsErrorThrottle(errors::New("Throttling")));
  EXPECT_FALSE(qev::request::IsErrorThrottle(errors::Error()));
  // The code is found through the request failure wrapped around it; the status 400 plays no part
  // in this function.
  EXPECT_TRUE(qev::request::IsErrorThrottle(
      qev::qeverr::NewRequestFailure(Sdk("ThrottlingException"), 400, "id")));
}

TEST(IsErrorExpiredCreds, KnowsTheExpiredCredentialCodes) {
  for (const char* code : {"ExpiredToken", "ExpiredTokenException", "RequestExpired"}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(qev::request::IsErrorExpiredCreds(Sdk(code)));
  }
  EXPECT_FALSE(qev::request::IsErrorExpiredCreds(Sdk("InvalidToken")));
  EXPECT_FALSE(qev::request::IsErrorExpiredCreds(errors::New("ExpiredToken")));
  EXPECT_FALSE(qev::request::IsErrorExpiredCreds(errors::Error()));
}

// Holds a request that is never sent. It has no handlers and no retry policy, and the tests set
// its response and error by hand before asking for a classification.
class RequestRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const qev::request::Operation kOp{.Name = "Op"};
    qev::client::metadata::ClientInfo info;
    info.Endpoint = "https://svc.example.test";
    req_ = qev::request::New(qev::Config{}, info, qev::request::Handlers{}, nullptr, kOp, {}, {});
  }
  // Installs a fresh response each time, so nothing but the given status can influence the answer.
  void Answer(int status) {
    req_->HTTPResponse = std::make_shared<qev::http::Response>();
    req_->HTTPResponse->status_code = status;
  }
  std::unique_ptr<qev::request::Request> req_;
};

// Status 500 is retryable even without an error, but 501 is not and leaves the decision to the
// error: "UnknownError" gives false, a send that ended in "EOF" gives true. Statuses 429, 502, 503
// and 504 count as throttling and not as retryable, while a 400 is throttling only through its
// code. Status 0 stands for an exchange that got no answer.
TEST_F(RequestRetryTest, StatusCodesDecideBeforeTheError) {
  struct Case {
    int status;
    errors::Error err;
    bool retryable;
    bool throttle;
  } cases[] = {
      {500, errors::Error(), true, false},
      {500, Sdk("UnknownError"), true, false},
      {501, Sdk("UnknownError"), false, false},
      {501, SendFailed(Failure("EOF")), true, false},
      {429, Sdk("UnknownError"), false, true},
      {502, Sdk("UnknownError"), false, true},
      {503, Sdk("UnknownError"), false, true},
      {504, Sdk("UnknownError"), false, true},
      {400, Sdk("Throttling"), false, true},
      {400, Sdk("ValidationException"), false, false},
      {0, SendFailed(Failure("write tcp: write: broken pipe")), true, false},
      {200, errors::Error(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.err.Text());
    // One request serves all rows, so both the response and the error must be replaced on each
    // pass, or a row would be judged by its predecessor's values.
    Answer(c.status);
    req_->Error = c.err;
    EXPECT_EQ(req_->IsErrorRetryable(), c.retryable);
    EXPECT_EQ(req_->IsErrorThrottle(), c.throttle);
  }
}

TEST_F(RequestRetryTest, RequestCodeListsWidenTheSets) {
  // No response is set in this test, so only codes can decide. A cancelled request is normally
  // final; naming its code in the request's own list overrides that.
  req_->Error = Sdk("RequestCanceled");
  EXPECT_FALSE(req_->IsErrorRetryable());
  req_->RetryErrorCodes = {"RequestCanceled"};
  EXPECT_TRUE(req_->IsErrorRetryable()) << "the request's own list is consulted first";

  req_->Error = Sdk("SlowDown");
  EXPECT_FALSE(req_->IsErrorThrottle());
  req_->ThrottleErrorCodes = {"SlowDown"};
  EXPECT_TRUE(req_->IsErrorThrottle());

  // An expired credential is both expired and retryable, since the expired codes also count as
  // retryable codes.
  req_->Error = Sdk("ExpiredToken");
  EXPECT_TRUE(req_->IsErrorExpired());
  EXPECT_TRUE(req_->IsErrorRetryable());
  req_->Error = Sdk("InvalidToken");
  EXPECT_FALSE(req_->IsErrorExpired());
}

TEST(NewTransportError, KeepsTheTransportTextAndShape) {
  auto refused = Failure("dial tcp 127.0.0.1:1: connect: connection refused", true);
  errors::Error err = NewTransportError(refused);
  // The wrapper must keep the transport's wording, because broken connections are recognised by
  // their text.
  EXPECT_EQ(err.Text(), refused.Text());
  auto* url = err.As<qev::request::URLError>();
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->Op(), "Post");
  EXPECT_EQ(url->URL(), "https://svc.example.test/op");
  // The lookup starts at the URLError and reaches the NetOpError that is its cause.
  auto* op = err.As<qev::request::NetOpError>();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Op(), "dial");

  // No flag is set here, so the operation "read" can come only from the start of the message.
  errors::Error reset_err =
      NewTransportError(Failure("read tcp a->b: read: connection reset by peer"));
  auto* reset = reset_err.As<qev::request::NetOpError>();
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->Op(), "read");
  EXPECT_FALSE(reset->Temporary());

  // This message names no operation; the temporary and time-out flags alone make it a NetOpError.
  auto timeout = NewTransportError(Failure("TLS handshake timeout", false, true, true));
  ASSERT_NE(timeout.As<qev::request::NetOpError>(), nullptr);
  EXPECT_TRUE(timeout.As<qev::request::NetOpError>()->Timeout());

  EXPECT_EQ(NewTransportError(Failure("EOF")).As<qev::request::NetOpError>(), nullptr)
      << "a plain end of data is no network operation";
}

}  // namespace
