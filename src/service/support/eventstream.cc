#include "service/support/eventstream.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "private/protocol/rest/rest.h"
#include "qev/client/logger.h"
#include "qev/config.h"
#include "qev/qeverr/qeverr.h"
#include "qev/qevutil/prettify.h"
#include "qev/request/retry.h"
#include "service/support/support.h"

namespace service::support {

namespace es = ::protocol::eventstream;
namespace s = ::qev::shape;

namespace internal {

// StreamState: what a stream shares with its reader and watcher tasks, under one lock: the
// event being handed over, the queue's end, the two done signals and the reader's error
// signal; the two error holders; the answer body; the close steps' guard.
struct StreamState final : EventSource {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<Event> offered;  // the event being handed over, until the consumer takes it
  bool queue_closed = false;
  bool stream_done = false;
  bool reader_done = false;
  bool reader_failed = false;
  bool context_ended = false;  // the call's context ended while it waited for the first event
  es::OnceError stream_err;
  es::OnceError reader_err;

  std::mutex close_mu;  // held while the close steps run, so that a second Close waits
  bool closed = false;
  bool reader_started = false;
  std::shared_ptr<qev::http::Reader> body;  // the answer body, closed by the close steps

  // Offer hands `ev` over: true once the consumer took it, false when the reader's done
  // signal closed first (the event is then withdrawn).
  bool Offer(std::shared_ptr<Event> ev) {
    std::unique_lock lock(mu);
    if (reader_done) return false;
    offered = std::move(ev);
    cv.notify_all();
    cv.wait(lock, [&] { return offered == nullptr || reader_done; });
    if (offered != nullptr) {
      offered.reset();
      return false;
    }
    return true;
  }

  // Next: the next event, waiting for one; null once the queue is closed. An event offered
  // after the reader's done signal closed is not delivered: the reader withdraws it.
  std::shared_ptr<Event> Next() override {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return queue_closed || (offered != nullptr && !reader_done); });
    if (queue_closed || reader_done) return nullptr;
    std::shared_ptr<Event> ev = std::move(offered);
    offered.reset();
    cv.notify_all();
    return ev;
  }

  // TakeWithin: Take, giving up (null, `ended` set) when the call's context ends (its
  // callback raises `context_ended`; the context's own lock is never taken under `mu`) or its
  // deadline passes before an event comes or the queue closes.
  std::shared_ptr<Event> TakeWithin(std::optional<qev::Context::Clock::time_point> deadline,
                                    bool& ended) {
    std::unique_lock lock(mu);
    while (!queue_closed && (offered == nullptr || reader_done) && !context_ended) {
      if (!deadline) {
        cv.wait(lock);
      } else if (cv.wait_until(lock, *deadline) == std::cv_status::timeout) {
        context_ended = true;
      }
    }
    if (queue_closed || reader_done || offered == nullptr) {
      ended = !queue_closed && context_ended;
      return nullptr;
    }
    std::shared_ptr<Event> ev = std::move(offered);
    offered.reset();
    cv.notify_all();
    return ev;
  }

  bool Closed() const override {
    std::lock_guard lock(mu);
    return queue_closed;
  }

  bool ReaderDone() {
    std::lock_guard lock(mu);
    return reader_done;
  }

  // Set raises one of the signals (a member flag) and wakes every waiter.
  void Set(bool StreamState::*flag) {
    std::lock_guard lock(mu);
    this->*flag = true;
    cv.notify_all();
  }

  void ReaderFailed(errors::Error err) {
    reader_err.SetError(std::move(err));
    Set(&StreamState::reader_failed);
  }

  errors::Error Err() const {
    if (errors::Error e = stream_err.Err()) return e;
    return reader_err.Err();
  }

  // Close: the close steps, once: the stream's done, the reader's done and the queue's end
  // (no event is handed over after the reader's done, so the queue reads as ended at once,
  // not only when the reader task has left its loop), the caller's reader when the stream has
  // one, then the body. A concurrent call waits for the steps; then every call gives Err.
  errors::Error Close(EventStreamReader* own_reader = nullptr) {
    std::lock_guard close_lock(close_mu);
    if (!closed) {
      closed = true;
      {
        std::lock_guard lock(mu);
        stream_done = true;
        reader_done = true;
        queue_closed = true;
        cv.notify_all();
      }
      if (own_reader != nullptr) (void)own_reader->Close();
      if (body) body->Close();
    }
    return Err();
  }
};

}  // namespace internal

namespace {

using internal::StreamState;

// ViewReader: a reader over bytes that outlive it (an event's payload while it is decoded).
class ViewReader final : public qev::http::Reader {
 public:
  explicit ViewReader(std::string_view bytes) : bytes_(bytes) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    const size_t k = std::min(n, bytes_.size());
    std::memcpy(buf, bytes_.data(), k);
    bytes_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view bytes_;
};

// PayloadSlot: the value slot of the record's payload member when that member is bytes or
// text (an absent optional is made present), with its kind; null otherwise.
std::pair<void*, s::Kind> PayloadSlot(const s::Record& shape, void* record, bool make) {
  if (shape.payload == nullptr) return {nullptr, s::Kind::kRecord};
  const s::Member* m = shape.Find(shape.payload);
  if (m == nullptr) return {nullptr, s::Kind::kRecord};
  const s::Type* t = m->type;
  void* slot = m->Slot(record);
  if (t->kind == s::Kind::kOptional) {
    if (t->elem->kind != s::Kind::kBytes && t->elem->kind != s::Kind::kString) {
      return {nullptr, s::Kind::kRecord};
    }
    if (!t->ops->has(slot)) {
      if (!make) return {nullptr, t->elem->kind};
      return {t->ops->emplace(slot), t->elem->kind};
    }
    return {t->ops->get(slot), t->elem->kind};
  }
  return {nullptr, s::Kind::kRecord};
}

qev::request::Record HandleOf(const EventTypeSpec& spec, std::shared_ptr<void> record) {
  return qev::request::Record::Erased(std::move(record), *spec.record_type, spec.shape, {});
}

// StateReader: the stream's own reader, over the state it shares with the stream and its
// tasks.
class StateReader final : public EventStreamReader {
 public:
  explicit StateReader(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}
  EventQueue Events() const override { return EventQueue(state_); }
  errors::Error Err() const override { return state_->reader_err.Err(); }
  errors::Error Close() override {
    state_->Set(&StreamState::reader_done);
    return Err();
  }

 private:
  std::shared_ptr<StreamState> state_;
};

// ReadEvents: the reader task.
void ReadEvents(std::shared_ptr<StreamState> st, es::EventReader reader) {
  while (true) {
    auto ev = reader.ReadEvent();
    if (!ev) {
      const errors::Error& err = ev.error();
      if (es::IsEndOfInput(err)) break;
      if (st->ReaderDone()) break;  // the stream was closed under the read
      if (err.As<es::UnknownMessageTypeError>() != nullptr) continue;
      st->ReaderFailed(err);
      break;
    }
    if (!st->Offer(std::static_pointer_cast<Event>(*ev))) break;
  }
  st->Set(&StreamState::queue_closed);
  st->Set(&StreamState::reader_done);
}

// Watch: the watcher task: when the reader fails or ends, its error becomes the stream's and
// the stream closes; when the stream closes first, nothing.
void Watch(std::shared_ptr<StreamState> st) {
  {
    std::unique_lock lock(st->mu);
    st->cv.wait(lock, [&] { return st->stream_done || st->reader_failed || st->reader_done; });
    if (st->stream_done) return;
  }
  st->stream_err.SetError(st->reader_err.Err());
  (void)st->Close();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Event

Event::Event(const EventTypeSpec& spec) : spec_(&spec), record_(FreshRecord(*spec.shape)) {}

Event::Event(std::string type) : unknown_(UnknownEvent{std::move(type), {}}) {}

ExceptionEvent::ExceptionEvent(const EventTypeSpec& spec, const protocol::ResponseMetadata& meta)
    : Event(spec), error_(spec.exception(Record(), &meta)) {}

errors::Error Event::UnmarshalEvent(const protocol::PayloadUnmarshaler& payload_unmarshaler,
                                    const es::Message& msg) {
  if (unknown_) {
    unknown_->Message = msg.Clone();
    return {};
  }
  // A record without members carries nothing: whatever payload the frame has is not read.
  if (spec_->shape->members.empty()) return {};
  auto [slot, kind] = PayloadSlot(*spec_->shape, record_.get(), true);
  if (slot != nullptr && kind == s::Kind::kBytes) {
    // The reader reuses the payload's storage for the next frame: the record keeps a copy.
    *static_cast<s::Bytes*>(slot) = s::Bytes(msg.Payload.begin(), msg.Payload.end());
    return {};
  }
  if (slot != nullptr) {
    *static_cast<std::string*>(slot) = std::string(msg.PayloadView());
    return {};
  }
  return payload_unmarshaler.UnmarshalPayload(std::make_shared<ViewReader>(msg.PayloadView()),
                                              HandleOf(*spec_, record_));
}

errors::Result<es::Message> Event::MarshalEvent(
    const protocol::PayloadMarshaler& payload_marshaler) const {
  if (unknown_) return unknown_->Message.Clone();
  es::Message msg;
  msg.Headers.Set(":message-type", es::StringValue{spec_->exception != nullptr ? "exception" : "event"});
  // A record without members is its one header and an empty payload; nothing is marshalled.
  if (spec_->shape->members.empty()) return msg;
  auto [slot, kind] = PayloadSlot(*spec_->shape, record_.get(), false);
  if (kind == s::Kind::kBytes || kind == s::Kind::kString) {
    msg.Headers.Set(":content-type",
                    es::StringValue{kind == s::Kind::kBytes ? "application/octet-stream"
                                                            : "text/plain"});
    if (slot != nullptr && kind == s::Kind::kBytes) {
      const auto& b = *static_cast<const s::Bytes*>(slot);
      msg.Payload.assign(b.begin(), b.end());
    } else if (slot != nullptr) {
      const auto& t = *static_cast<const std::string*>(slot);
      msg.Payload.assign(t.begin(), t.end());
    }
    return msg;
  }
  std::string body;
  if (auto err = payload_marshaler.MarshalPayload(body, HandleOf(*spec_, record_))) {
    return errors::Unexpected(err);
  }
  msg.Payload.assign(body.begin(), body.end());
  return msg;
}

std::string Event::String() const {
  if (unknown_) return "{}";
  return qev::qevutil::Prettify(s::Value{spec_->shape->type, record_.get()});
}

// ---------------------------------------------------------------------------------------------
// EventStream

EventStream::EventStream(const EventStreamSpec& spec)
    : spec_(spec), state_(std::make_shared<StreamState>()) {}

EventStream::~EventStream() {
  (void)Close();
  if (reader_task_.joinable()) reader_task_.join();
  if (watcher_task_.joinable()) watcher_task_.join();
}

// A caller's reader is set before the stream is shared and never replaced, so it is read
// without the lock.
EventQueue EventStream::Events() const {
  if (own_reader_) return own_reader_->Events();
  return EventQueue(state_);
}

errors::Error EventStream::Err() const {
  if (own_reader_) {
    if (errors::Error e = state_->stream_err.Err()) return e;
    return own_reader_->Err();
  }
  return state_->Err();
}

errors::Error EventStream::Close() {
  if (own_reader_) {
    (void)state_->Close(own_reader_.get());
    return Err();
  }
  return state_->Close();
}

std::shared_ptr<EventStreamReader> EventStream::Reader() const {
  if (own_reader_) return own_reader_;
  std::lock_guard lock(state_->close_mu);
  return reader_;
}

void EventStream::StartReader(qev::request::Request& r) {
  // A stream with a caller's reader reads no answer: that reader is its events.
  if (own_reader_ || r.Error || !r.HTTPResponse || !r.HTTPResponse->body) return;
  std::shared_ptr<qev::http::Reader> body = r.HTTPResponse->body;
  std::lock_guard close_lock(state_->close_mu);
  if (state_->reader_started) return;
  if (state_->closed) {  // closed before the answer came: the body goes at once
    body->Close();
    return;
  }
  std::vector<es::DecoderOption> opts;
  if (r.Config.Logger && qev::Matches(r.Config.LogLevel, qev::LogDebugWithEventStreamBody)) {
    opts.push_back(es::DecodeWithLogger(r.Config.Logger));
  }
  auto payload = std::make_shared<protocol::HandlerPayloadUnmarshal>();
  payload->Unmarshalers = r.Handlers.UnmarshalStream;
  const EventStreamSpec* spec = &spec_;
  // An exception of the stream carries the answer's status code and request id.
  protocol::ResponseMetadata meta{.StatusCode = r.HTTPResponse->status_code,
                                  .RequestID = r.RequestID};
  es::EventReader reader = es::NewEventReader(
      es::NewDecoder(body, opts), std::move(payload),
      [spec, meta](std::string_view type) -> errors::Result<std::shared_ptr<es::Unmarshaler>> {
        for (size_t i = 0; i < spec->event_count; ++i) {
          const EventTypeSpec& e = spec->events[i];
          if (e.type != type) continue;
          if (e.exception != nullptr) return std::make_shared<ExceptionEvent>(e, meta);
          return std::make_shared<Event>(e);
        }
        return std::make_shared<Event>(std::string(type));
      });
  state_->body = std::move(body);
  state_->reader_started = true;
  reader_ = std::make_shared<StateReader>(state_);
  reader_task_ = std::thread(ReadEvents, state_, std::move(reader));
}

void EventStream::StartWatcher() {
  std::lock_guard close_lock(state_->close_mu);
  if (!state_->reader_started || watcher_task_.joinable()) return;
  watcher_task_ = std::thread(Watch, state_);
}

void EventStream::ReceiveInitial(qev::request::Request& r, const s::Record& output_shape,
                                 void* output) {
  {
    std::lock_guard close_lock(state_->close_mu);
    if (!state_->reader_started) return;  // the answer failed or the stream closed first
  }
  const qev::ContextPtr ctx = r.Context();
  if (ctx && ctx != qev::Context::Background()) {  // the background context never ends
    std::weak_ptr<StreamState> weak = state_;
    ctx->OnDone([weak] {
      if (auto st = weak.lock()) st->Set(&StreamState::context_ended);
    });
  }
  bool ended = false;
  std::shared_ptr<Event> ev = state_->TakeWithin(ctx ? ctx->Deadline() : std::nullopt, ended);
  // A context that ends also ends the answer's body under the reader, which may then end the
  // queue before the wait above sees the context: the context is the cause all the same.
  if (ev == nullptr && !ended && ctx && ctx->Done()) ended = true;
  if (ended) {
    r.Error = qev::qeverr::New(std::string(qev::request::CanceledErrorCode),
                               "request context canceled", errors::New(ctx->Err()));
    (void)state_->Close();
    return;
  }
  if (ev == nullptr) {  // the queue ended first: the reader's error, if it met one
    if (errors::Error err = state_->reader_err.Err()) r.Error = err;
    return;
  }
  if (ev->Shape() != &output_shape) {
    r.Error = qev::qeverr::New(
        "SerializationError",
        fmt::format("invalid event, {}, expect {}, <nil>",
                    ev->Shape() != nullptr ? ev->Shape()->name : "UnknownEvent", output_shape.name));
    (void)state_->Close();
    return;
  }
  // The output takes the initial response's members and keeps its stream.
  auto* slot = static_cast<std::shared_ptr<EventStream>*>(output_shape.Find(spec_.member)->Slot(output));
  std::shared_ptr<EventStream> self = *slot;
  output_shape.type->ops->assign(output, ev->Record());
  *slot = std::move(self);
}

void EventStream::Fail(errors::Error err) {
  state_->stream_err.SetError(std::move(err));
  (void)Close();
}

std::shared_ptr<EventStream> NewEventStream(const EventStreamSpec& spec,
                                            std::span<const EventStreamOption> options) {
  auto stream = std::make_shared<EventStream>(spec);
  for (const EventStreamOption& option : options) {
    if (option) option(*stream);
  }
  return stream;
}

// ---------------------------------------------------------------------------------------------

void PrepareEventStream(qev::request::Request& r, const EventStreamSpec& spec,
                        const s::Record& output_shape, void* output,
                        std::string_view unmarshal_step) {
  std::shared_ptr<EventStream> stream = NewEventStream(spec);
  const s::Member* m = output_shape.Find(spec.member);
  *static_cast<std::shared_ptr<EventStream>*>(m->Slot(output)) = stream;
  // The steps hold the stream weakly: its owners are the output's holders.
  std::weak_ptr<EventStream> weak = stream;
  // The transport hands the body over as it arrives, and the stream reads it live.
  if (r.HTTPRequest) r.HTTPRequest->stream_response = true;
  r.Handlers.Send.Swap(qev::client::LogHTTPResponseHandler.Name,
                       qev::client::LogHTTPResponseHeaderHandler);
  r.Handlers.Unmarshal.Swap(unmarshal_step, protocol::rest::UnmarshalHandler());
  r.Handlers.Unmarshal.PushBack([weak](qev::request::Request& req) {
    if (auto st = weak.lock()) st->StartReader(req);
  });
  bool initial = false;
  for (size_t i = 0; i < spec.event_count; ++i) initial = initial || spec.events[i].initial_response;
  if (initial) {
    r.Handlers.Unmarshal.PushBack([weak, &output_shape, output](qev::request::Request& req) {
      if (auto st = weak.lock()) st->ReceiveInitial(req, output_shape, output);
    });
  }
  r.Handlers.Unmarshal.PushBack([weak](qev::request::Request&) {
    if (auto st = weak.lock()) st->StartWatcher();
  });
  r.Handlers.Complete.PushBack([weak](qev::request::Request& req) {
    if (!req.Error) return;
    if (auto st = weak.lock()) st->Fail(req.Error);
  });
}

}  // namespace service::support
