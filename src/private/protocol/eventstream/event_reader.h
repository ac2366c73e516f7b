// The event reader: decodes one frame of an event stream and turns it, by its ":message-type"
// header, into the service's event record, its typed exception, or an error value. `OnceError`
// is the first-error-wins holder that a stream's reading task shares with its consumers.
//
//   auto reader = protocol::eventstream::NewEventReader(
//       protocol::eventstream::NewDecoder(body), payload_unmarshaler,
//       [](std::string_view type) { return svc::NewEventForType(type); });
//   while (true) {
//     auto event = reader.ReadEvent();
//     if (!event) {
//       if (protocol::eventstream::IsEndOfInput(event.error())) break;  // clean end
//       if (event.error().As<protocol::eventstream::UnknownMessageTypeError>()) continue;
//       once_error.SetError(event.error());
//       break;
//     }
//     deliver(*event);
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "private/protocol/eventstream/message.h"
#include "private/protocol/unmarshal.h"
#include "qev/qeverr/qeverr.h"

namespace protocol::eventstream {

// Unmarshaler: what every event and exception record of a stream implements.
class Unmarshaler {
 public:
  virtual ~Unmarshaler() = default;
  // UnmarshalEvent fills the record from the message's headers and payload. The payload's
  // storage is reused by the next read: a record that keeps payload bytes copies them.
  virtual errors::Error UnmarshalEvent(const ::protocol::PayloadUnmarshaler& payload_unmarshaler,
                                       const Message& msg) = 0;
  // String: the record's printed form (used in error texts).
  virtual std::string String() const { return "{}"; }
};

// UnmarshalerForEventType: the service's table from an event or exception type name to a
// fresh, empty record, or an error for a name it does not know.
using UnmarshalerForEventType =
    std::function<errors::Result<std::shared_ptr<Unmarshaler>>(std::string_view type)>;

// UnknownMessageTypeError: a frame whose ":message-type" is none of "event", "exception" and
// "error"; readers skip it. Text: "unknown eventstream message type, " and the type.
class UnknownMessageTypeError : public errors::ErrorValue {
 public:
  UnknownMessageTypeError(std::string type, ::protocol::eventstream::Message msg)
      : Type(std::move(type)), Message(std::move(msg)) {}
  std::string Text() const override { return "unknown eventstream message type, " + Type; }

  std::string Type;
  ::protocol::eventstream::Message Message;  // a clone of the whole frame
};

// messageError: an "error" frame's code and message, or the reader's own serialization error.
// Text: "%s: %s" of code and message.
class messageError : public qev::qeverr::Error {
 public:
  messageError(std::string code, std::string msg) : code_(std::move(code)), msg_(std::move(msg)) {}
  std::string Code() const override { return code_; }
  std::string Message() const override { return msg_; }
  errors::Error OrigErr() const override { return {}; }
  std::string Text() const override { return code_ + ": " + msg_; }

 private:
  std::string code_;
  std::string msg_;
};

// GetHeaderString: the text of the first header named `name`: "error header %s not present"
// when there is none, "error header value is not a string, %T" when its value is no text.
errors::Result<std::string> GetHeaderString(const Message& msg, std::string_view name);

// EventReader: reads the events of one stream; belongs to the stream's one reading task.
class EventReader {
 public:
  EventReader(Decoder decoder, std::shared_ptr<const ::protocol::PayloadUnmarshaler> payload_unmarshaler,
              UnmarshalerForEventType unmarshaler_for_event_type);

  // ReadEvent: the next event record, or an error: the decoder's error unchanged (end of
  // input included), a header error, the table's or the record's error, a typed exception,
  // a messageError for an "error" frame, or an UnknownMessageTypeError.
  errors::Result<std::shared_ptr<Unmarshaler>> ReadEvent();

  // payload_capacity: the capacity of the storage kept for the next payload.
  std::size_t payload_capacity() const { return payloadBuf_.capacity(); }

 private:
  errors::Result<std::shared_ptr<Unmarshaler>> dispatch(const Message& msg);

  Decoder decoder_;
  UnmarshalerForEventType unmarshalerForEventType_;
  std::shared_ptr<const ::protocol::PayloadUnmarshaler> payloadUnmarshaler_;
  PayloadBuffer payloadBuf_;
  // msg_: the message each frame is decoded into; its header list's storage is reused.
  Message msg_;
};

// kInitialPayloadCapacity: the payload storage a new reader starts with.
inline constexpr std::size_t kInitialPayloadCapacity = 10 * 1024;

// NewEventReader: a reader with fresh payload storage of kInitialPayloadCapacity bytes.
EventReader NewEventReader(Decoder decoder,
                           std::shared_ptr<const ::protocol::PayloadUnmarshaler> payload_unmarshaler,
                           UnmarshalerForEventType unmarshaler_for_event_type);

// Signal: a one-shot signal, raised at most once and never lowered. Any number of tasks may
// wait on it; OnRaise lets a task wait on it together with other signals.
class Signal {
 public:
  // Raise raises the signal; later calls do nothing.
  void Raise();
  // Raised: whether it has been raised.
  bool Raised() const;
  // Wait blocks until it is raised; WaitFor gives up after `d` (true when raised).
  void Wait() const;
  bool WaitFor(std::chrono::steady_clock::duration d) const;
  // OnRaise runs `fn` once when the signal is raised (at once when it already is), on the
  // raising thread; keep it short.
  void OnRaise(std::function<void()> fn) const;

 private:
  friend class OnceError;
  // raise marks the signal raised and wakes the waiters; gives the callbacks to run.
  std::vector<std::function<void()>> raise();

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
  mutable std::vector<std::function<void()>> on_raise_;
};

// OnceError: holds the first error set; shared by a stream's reading task and its consumers.
class OnceError {
 public:
  OnceError() : ch_(std::make_shared<Signal>()) {}

  // Err: the stored error, or none.
  errors::Error Err() const;
  // SetError stores `err` when none is stored yet and raises the signal; an empty error
  // changes nothing and later errors are dropped.
  void SetError(errors::Error err);
  // ErrorSet: the signal raised when the error is stored, for waiting only.
  std::shared_ptr<const Signal> ErrorSet() const { return ch_; }

 private:
  mutable std::shared_mutex mu_;
  errors::Error err_;
  std::shared_ptr<Signal> ch_;
};

// NewOnceError: an OnceError with no error and its signal lowered.
std::shared_ptr<OnceError> NewOnceError();

}  // namespace protocol::eventstream
