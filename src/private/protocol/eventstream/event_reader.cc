/*
 * Pulls frames through the decoder one at a time and sorts each by its headers into a filled
 * record or an error. ReadEvent handles the payload storage, which moves into the kept message
 * before a decode and back out after it, and dispatch does the sorting while the message still
 * owns that storage. The second half is the error hand-off between threads: OnceError stores the
 * first error under its own lock and raises its Signal, which wakes blocked waiters and hands back
 * the registered callbacks to be run with no lock held.
 */
#include "private/protocol/eventstream/event_reader.h"

#include <fmt/format.h>

#include "internal/typetext/typetext.h"

namespace protocol::eventstream {

errors::Result<std::string> GetHeaderString(const Message& msg, std::string_view name) {
  const Value* v = msg.Headers.Get(name);
  if (v == nullptr) return errors::Unexpected(errors::Errorf("error header {} not present", name));
  const auto* s = v->As<StringValue>();
  if (s == nullptr) {
    return errors::Unexpected(
        errors::Errorf("error header value is not a string, {}", v->TypeName()));
  }
  return s->value;
}

EventReader::EventReader(Decoder decoder,
                         std::shared_ptr<const ::protocol::PayloadUnmarshaler> payload_unmarshaler,
                         UnmarshalerForEventType unmarshaler_for_event_type)
    : decoder_(std::move(decoder)),
      unmarshalerForEventType_(std::move(unmarshaler_for_event_type)),
      payloadUnmarshaler_(std::move(payload_unmarshaler)) {
  // Reserved up front so that payloads up to 10240 bytes need no growth until the storage is first
  // given up.
  payloadBuf_.reserve(kInitialPayloadCapacity);
}

EventReader NewEventReader(Decoder decoder,
                           std::shared_ptr<const ::protocol::PayloadUnmarshaler> payload_unmarshaler,
                           UnmarshalerForEventType unmarshaler_for_event_type) {
  return EventReader(std::move(decoder), std::move(payload_unmarshaler),
                     std::move(unmarshaler_for_event_type));
}

errors::Result<std::shared_ptr<Unmarshaler>> EventReader::ReadEvent() {
  // The frame is decoded into the kept message, whose header list is reused, with the
  // payload storage lent to it.
  msg_.Payload = std::move(payloadBuf_);
  if (auto err = decoder_.Decode(msg_)) {
    // A failed decode must hand the storage back as well, or the reader would lose it with this
    // early return.
    payloadBuf_ = std::move(msg_.Payload);
    return errors::Unexpected(err);
  }
  // Runs before the storage is taken back, because the record and any clone read the payload
  // through msg_.
  auto result = dispatch(msg_);
  // The decoded payload's storage, emptied, takes the next payload; after a frame without
  // payload there is none, so the next payload gets storage of its own.
  if (msg_.Payload.empty()) {
    // payloadBuf_ was moved from above and stays that way here, so the next read lends out no
    // reserved storage.
    msg_.Payload = PayloadBuffer();
  } else {
    payloadBuf_ = std::move(msg_.Payload);
    payloadBuf_.clear();
  }
  return result;
}

// Type texts are compared exactly, so "Event" is not "event" and ends in the unknown-type error at
// the bottom.
errors::Result<std::shared_ptr<Unmarshaler>> EventReader::dispatch(const Message& msg) {
  auto type = GetHeaderString(msg, ":message-type");
  if (!type) return errors::Unexpected(type.error());

  // Shared by events and exceptions, which differ in the header that names the record type. The
  // steps stop at the first failure: header, table, then the record's own filling.
  auto fill = [&](const char* type_header) -> errors::Result<std::shared_ptr<Unmarshaler>> {
    auto name = GetHeaderString(msg, type_header);
    if (!name) return errors::Unexpected(name.error());
    auto rec = unmarshalerForEventType_(*name);
    if (!rec) return errors::Unexpected(rec.error());
    // The table's pointer is dereferenced unchecked, so a table must report an unknown name as an
    // error and not as a null record.
    if (auto err = (*rec)->UnmarshalEvent(*payloadUnmarshaler_, msg)) {
      return errors::Unexpected(err);
    }
    return *rec;
  };

  if (*type == "event") return fill(":event-type");
  if (*type == "exception") {
    auto rec = fill(":exception-type");
    if (!rec) return rec;
    // The cast pointer shares ownership with the record, so the returned error keeps the whole
    // typed exception alive and callers can get it back with As.
    if (auto as_error = std::dynamic_pointer_cast<const errors::ErrorValue>(*rec)) {
      return errors::Unexpected(errors::Error(std::move(as_error)));
    }
    // fill has already read this header successfully, so the result is known to hold a value.
    const std::string exception_type = *GetHeaderString(msg, ":exception-type");
    return errors::Unexpected(errors::Error::Make<messageError>(
        "SerializationError", fmt::format("event stream exception {} mapped to non-error {}, {}",
                                          exception_type, ::internal::typetext::NameOf(**rec), (*rec)->String())));
  }
  if (*type == "error") {
    auto code = GetHeaderString(msg, ":error-code");
    if (!code) return errors::Unexpected(code.error());
    auto message = GetHeaderString(msg, ":error-message");
    if (!message) return errors::Unexpected(message.error());
    return errors::Unexpected(errors::Error::Make<messageError>(std::move(*code), std::move(*message)));
  }
  // The message is cloned because msg_ and its payload storage are overwritten by the next read,
  // while the error may be kept much longer.
  return errors::Unexpected(errors::Error::Make<UnknownMessageTypeError>(*type, msg.Clone()));
}

// The flag and the callback list change under one lock, so exactly one caller receives the
// callbacks and later callers get an empty list.
std::vector<std::function<void()>> Signal::raise() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (raised_) return callbacks;
    raised_ = true;
    callbacks.swap(on_raise_);
  }
  cv_.notify_all();
  return callbacks;
}

void Signal::Raise() {
  for (auto& fn : raise()) fn();
}

bool Signal::Raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  // The predicate covers both a signal raised before the wait began and a spurious wakeup.
  cv_.wait(lock, [&] { return raised_; });
}

bool Signal::WaitFor(std::chrono::steady_clock::duration d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return raised_; });
}

void Signal::OnRaise(std::function<void()> fn) const {
  {
    std::lock_guard lock(mu_);
    // Checking and adding under the same lock means a callback is either in the list that raise
    // takes or run below; it cannot fall between the two.
    if (!raised_) {
      on_raise_.push_back(std::move(fn));
      return;
    }
  }
  // Already raised: the callback runs on the calling thread, with the lock released so that it may
  // use this signal again.
  fn();
}

errors::Error OnceError::Err() const {
  std::shared_lock lock(mu_);
  return err_;
}

void OnceError::SetError(errors::Error err) {
  if (!err) return;
  std::vector<std::function<void()>> callbacks;
  {
    std::unique_lock lock(mu_);
    // Checked under the exclusive lock, so of several racing callers one stores its error and the
    // others leave without raising.
    if (err_) return;
    err_ = std::move(err);
    // Raised inside the lock: a waiter woken by the signal always finds the error readable.
    callbacks = ch_->raise();
  }
  // Callbacks run outside the lock, so that they may read Err.
  for (auto& fn : callbacks) fn();
}

std::shared_ptr<OnceError> NewOnceError() { return std::make_shared<OnceError>(); }

}  // namespace protocol::eventstream
