// Response event streams of the generated clients, written once: the stream that an
// operation's output holds, its reader and watcher tasks, the events queue and the events.
// A generated client describes each stream by constant data (`EventStreamSpec`: the output
// member that holds it and its event types with their records) and names these classes by
// aliases; nothing here is a template per operation.
//
//   auto [out, err] = client->InvokeWithResponseStream(input);
//   if (err) return err;                         // the stream is closed and says err too
//   const auto& stream = out.GetStream();
//   while (auto ev = stream->Events().Next()) {   // each event as it arrives
//     if (auto* chunk = ev->As<zephyl::InvokeResponseStreamUpdate>()) use(*chunk->Payload);
//   }
//   if (auto e = stream->Err()) ...;             // how the stream ended
//
// Lifecycle: a stream is made with the request (built), starts its reader task (which decodes
// the frames of the answer body and hands each event over, one at a time with no buffer) and
// its watcher task (which closes the stream when the reader ends) when the request's answer is
// a success (open), and is closed by `Close` from any thread, by the watcher, or when the last
// owner lets it go, which also joins both tasks. A stream whose call failed is closed with that
// call's error: `Events` is closed, `Err` gives the error, `Close` closes nothing.
//
// Close order: the stream's done signal, then the reader's (no further event is handed over),
// then the answer body, whose closing ends a read the reader task is blocked in; errors the
// reader meets after that are dropped.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "errors/error.h"
#include "private/protocol/eventstream/event_reader.h"
#include "private/protocol/eventstream/message.h"
#include "private/protocol/exception.h"
#include "private/protocol/unmarshal.h"
#include "qev/request/request.h"
#include "qev/shape/shape.h"

namespace service::support {

namespace internal {
struct StreamState;
}  // namespace internal

// ExceptionHook: the error view of an exception record that travels as an event, with the
// answer's metadata put into it first when `meta` is given.
using ExceptionHook = const ::protocol::ServiceException* (*)(void* record,
                                                              const ::protocol::ResponseMetadata* meta);

// ExceptionOf: the ExceptionHook of the exception record X.
template <class X>
const ::protocol::ServiceException* ExceptionOf(void* record,
                                                const ::protocol::ResponseMetadata* meta) {
  auto* x = static_cast<X*>(record);
  if (meta != nullptr) x->RespMetadata = *meta;
  return x;
}

// EventTypeSpec: one event type of a stream: its ":event-type" (or ":exception-type") name and
// its record. An exception record (`exception` set) read from an "exception" frame ends the
// stream as its typed error, and read from an "event" frame is an ordinary event. The record of
// the "initial-response" event (`initial_response`) is the operation's output: the call waits
// for it and decodes it into the output before it returns.
struct EventTypeSpec {
  std::string_view type;
  const qev::shape::Record* shape;
  const std::type_info* record_type;
  ExceptionHook exception = nullptr;
  bool initial_response = false;
};

// EventStreamSpec: the fixed description of one response event stream.
struct EventStreamSpec {
  std::string_view name;
  std::string_view member;  // the output member that holds the stream
  const EventTypeSpec* events;
  size_t event_count;
};

// UnknownEvent: an event whose type the stream does not know: the type's name and a deep copy
// of the whole message.
struct UnknownEvent {
  std::string Type;
  protocol::eventstream::Message Message;
};

// Event: one event of a stream, a record of one of the stream's event types or an UnknownEvent.
class Event : public protocol::eventstream::Unmarshaler {
 public:
  // Event: a fresh, empty record of the type `spec`.
  explicit Event(const EventTypeSpec& spec);
  // Event: an unknown event of the type `type`.
  explicit Event(std::string type);

  // As: the event as a T (an event record or UnknownEvent) when it is one, else null.
  template <class T>
  const T* As() const;
  template <class T>
  T* As();

  // Shape: the event record's descriptor table; null for an unknown event.
  const qev::shape::Record* Shape() const { return spec_ != nullptr ? spec_->shape : nullptr; }
  // Record: the event record itself; null for an unknown event.
  void* Record() const { return record_.get(); }

  // UnmarshalEvent fills the event from a message: a record without members takes nothing
  // and accepts any message (its payload is never read), a payload member of bytes or text
  // takes a copy of the payload, any other record is decoded from the payload by
  // `payload_unmarshaler`, an unknown event keeps a deep copy of the message.
  errors::Error UnmarshalEvent(const protocol::PayloadUnmarshaler& payload_unmarshaler,
                               const protocol::eventstream::Message& msg) override;
  // MarshalEvent: the event as a message: ":message-type" "event" ("exception" for an
  // exception record) and the payload (none for a record without members, whose message is
  // that one header alone; bytes with ":content-type" "application/octet-stream", text with
  // "text/plain", any other record through `payload_marshaler`, whose error comes back); an
  // unknown event's message as it was.
  errors::Result<protocol::eventstream::Message> MarshalEvent(
      const protocol::PayloadMarshaler& payload_marshaler) const;
  // String: the record's text form ("{}" for an unknown event).
  std::string String() const override;

 private:
  const EventTypeSpec* spec_ = nullptr;
  std::shared_ptr<void> record_;
  std::optional<UnknownEvent> unknown_;
};

// ExceptionEvent: an event of an exception record, which is also an error value: the event
// reader makes an "exception" frame of its type the stream's error (As<X>() finds the record
// through Unwrap), and an "event" frame of its type an ordinary event.
class ExceptionEvent final : public Event, public errors::ErrorValue {
 public:
  // ExceptionEvent: a fresh exception record of `spec` holding the answer's metadata.
  ExceptionEvent(const EventTypeSpec& spec, const ::protocol::ResponseMetadata& meta);
  std::string Text() const override { return error_->Text(); }
  const errors::ErrorValue* Unwrap() const override { return error_; }
  std::string String() const override { return Event::String(); }

 private:
  const ::protocol::ServiceException* error_;
};

// EventSource: where an events queue takes its events from: the stream's own hand-over, or
// what a reader of the caller's own offers.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Next: waits for the next event and takes it; null once the source is closed.
  virtual std::shared_ptr<Event> Next() = 0;
  // Closed: no further event will come.
  virtual bool Closed() const = 0;
};

// EventQueue: a stream's events queue. The stream's own reader task hands each event over
// when the consumer takes it; there is no buffer, so an idle consumer holds the reader (and
// the body) back.
class EventQueue {
 public:
  explicit EventQueue(std::shared_ptr<EventSource> source) : source_(std::move(source)) {}
  // Next: waits for the next event and takes it; null once the queue is closed.
  std::shared_ptr<Event> Next() const { return source_->Next(); }
  // Closed: no further event will come.
  bool Closed() const { return source_->Closed(); }

 private:
  std::shared_ptr<EventSource> source_;
};

// EventStreamReader: a stream's reader: its events queue, its error and its close. The
// stream's own reader (made when the answer opens the stream) is the default; a caller may put
// a reader of its own into a new stream (SetReader, through an option of the operation's
// New<Operation>EventStream).
class EventStreamReader {
 public:
  virtual ~EventStreamReader() = default;
  virtual EventQueue Events() const = 0;
  // Err: the reader's first error (for the stream's own reader: a frame, header or payload
  // error, an "error" or "exception" frame), or none.
  virtual errors::Error Err() const = 0;
  // Close closes the reader (the stream's own: its done signal, once); then Err.
  virtual errors::Error Close() = 0;
};

class EventStream;

// EventStreamOption: an option of a new stream, called with it before it is shared.
using EventStreamOption = std::function<void(EventStream&)>;

// EventStream: the response event stream an operation's output holds.
class EventStream {
 public:
  explicit EventStream(const EventStreamSpec& spec);
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  // ~EventStream closes the stream and joins its tasks.
  ~EventStream();

  // Events: the events queue (closed when the stream never opened or has ended).
  EventQueue Events() const;
  // Err: the stream's own error (the call's, or the reader's as the watcher copied it), else
  // the reader's, else none.
  errors::Error Err() const;
  // Close runs the close steps once (a concurrent call waits for them), then gives Err.
  errors::Error Close();
  // Reader: the caller's reader when one was set, else the stream's own once the stream is
  // open; null before.
  std::shared_ptr<EventStreamReader> Reader() const;
  // SetReader: a reader of the caller's own in place of the stream's, for an option of a new
  // stream (before the stream is shared or a request opens it). `Events` and `Err` then ask
  // it (`Err` after the stream's own error), `Close` closes the stream's done signal and
  // then calls the reader's `Close`, once, and the stream never reads an answer body.
  void SetReader(std::shared_ptr<EventStreamReader> reader) { own_reader_ = std::move(reader); }
  // Spec: the stream's description.
  const EventStreamSpec& Spec() const { return spec_; }

  // StartReader: the output set-up of a successful answer: the frame decoder over the answer
  // body (logging every frame when the request's level holds LogDebugWithEventStreamBody), the
  // event reader over the request's UnmarshalStream steps, the reader task.
  void StartReader(qev::request::Request& r);
  // StartWatcher: the watcher task, once the reader runs.
  void StartWatcher();
  // ReceiveInitial: the initial-response step of a stream that has one: waits, no longer than
  // the request's context allows, for the first event. The initial response is decoded into
  // the output (`output` of `output_shape`, whose stream member keeps this stream); any other
  // first event fails the call ("SerializationError") and closes the stream; a queue that ends
  // first fails the call with the reader's error, if any; a context that ends first fails it
  // ("RequestCanceled") and closes the stream.
  void ReceiveInitial(qev::request::Request& r, const qev::shape::Record& output_shape,
                      void* output);
  // Fail: the call ended with `err`: the stream keeps it and closes.
  void Fail(errors::Error err);

 private:
  const EventStreamSpec& spec_;
  std::shared_ptr<internal::StreamState> state_;
  std::shared_ptr<EventStreamReader> reader_;      // the stream's own, once open
  std::shared_ptr<EventStreamReader> own_reader_;  // the caller's (SetReader), never replaced
  std::thread reader_task_;
  std::thread watcher_task_;
};

// NewEventStream: a new stream of `spec` (built: no reader, no body, no task), with each
// option called with it in order. Each operation's New<Operation>EventStream is this over its
// stream's spec; the request makes its stream with no option.
std::shared_ptr<EventStream> NewEventStream(const EventStreamSpec& spec,
                                            std::span<const EventStreamOption> options);
template <class... Options>
std::shared_ptr<EventStream> NewEventStream(const EventStreamSpec& spec, Options&&... options) {
  const std::array<EventStreamOption, sizeof...(Options)> opts{
      EventStreamOption(std::forward<Options>(options))...};
  return NewEventStream(spec, std::span<const EventStreamOption>(opts));
}

// PrepareEventStream: the event-stream set-up of a new request: a fresh stream in the output
// member `spec.member` of `output` (a record of `output_shape`), the answer body handed over as
// it arrives (the HTTP request's `stream_response`), the head-only response dump in
// place of "qevsdk.client.LogResponse", "qevsdk.rest.Unmarshal" in place of `unmarshal_step`,
// then the unnamed Unmarshal steps that start the reader, receive the initial response (for a
// stream that has one) and start the watcher, and a Complete step that closes the stream with
// the call's error when the call fails.
void PrepareEventStream(qev::request::Request& r, const EventStreamSpec& spec,
                        const qev::shape::Record& output_shape, void* output,
                        std::string_view unmarshal_step);

// ---------------------------------------------------------------------------------------------

template <class T>
const T* Event::As() const {
  if constexpr (std::is_same_v<T, UnknownEvent>) {
    return unknown_ ? &*unknown_ : nullptr;
  } else {
    return spec_ != nullptr && spec_->shape == &T::kShape ? static_cast<const T*>(record_.get())
                                                          : nullptr;
  }
}

template <class T>
T* Event::As() {
  return const_cast<T*>(static_cast<const Event*>(this)->As<T>());
}

}  // namespace service::support
