// Request body rewinding: one shared body source, a fresh lockable reader per attempt.
#include <functional>
#include <mutex>
#include <string_view>
#include <typeinfo>

#include "qev/body.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/offset_reader.h"
#include "qev/request/request.h"

namespace qev::request {

std::expected<size_t, std::string> OffsetReader::Read(char* buf, size_t n) {
  std::lock_guard lock(lock_);
  if (closed_) return 0;
  return buf_->Read(buf, n);
}

std::expected<int64_t, std::string> OffsetReader::Seek(int64_t offset, int whence) {
  std::lock_guard lock(lock_);
  return buf_->Seek(offset, whence);
}

void OffsetReader::Close() {
  std::lock_guard lock(lock_);
  closed_ = true;
}

errors::Result<std::shared_ptr<OffsetReader>> OffsetReader::CloseAndCopy(int64_t offset) {
  Close();
  return newOffsetReader(buf_, offset);
}

errors::Result<std::shared_ptr<OffsetReader>> newOffsetReader(std::shared_ptr<http::ReadSeeker> buf,
                                                              int64_t offset) {
  if (auto pos = buf->Seek(offset, 0); !pos) return errors::Unexpected(errors::New(pos.error()));
  return std::make_shared<OffsetReader>(std::move(buf));
}

// RequestBodySlot: the reader last handed to the HTTP client. The HTTP client may ask for a
// fresh body (through the body-renewal function) on a thread of its own, hence the lock.
struct RequestBodySlot {
  std::mutex mu;
  std::shared_ptr<OffsetReader> current;
};

namespace {

// NextBodyState: what the next-body operation needs. It is captured when the body is reset,
// so the body-renewal function handed to the HTTP client never refers to the request itself.
struct NextBodyState {
  std::shared_ptr<RequestBodySlot> slot;
  std::shared_ptr<http::ReadSeeker> body;
  std::shared_ptr<http::Reader> streaming;
  int64_t start = 0;
  // bodiless_method: the operation's method is GET, HEAD or DELETE, which send a body of
  // unknown length as no body.
  bool bodiless_method = false;
};

bool IsBodilessMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "DELETE";
}

// NextBody: the streaming body, a fresh reader at the body's start, or null for the empty-body
// marker (no body at all).
errors::Result<std::shared_ptr<http::Reader>> NextBody(const NextBodyState& st) {
  if (st.streaming) return st.streaming;
  std::lock_guard lock(st.slot->mu);
  // Close the reader of the previous attempt first: a late read by the HTTP client now gets
  // end-of-data instead of consuming the shared source.
  if (st.slot->current) {
    st.slot->current->Close();
    st.slot->current.reset();
  }
  if (!st.body) return std::shared_ptr<http::Reader>();
  auto reader = newOffsetReader(st.body, st.start);
  if (!reader) {
    return errors::Unexpected(qeverr::New("SerializationError",
                                          "failed to get next request body reader",
                                          reader.error()));
  }
  st.slot->current = *reader;
  auto len = SeekerLen(*st.body);
  if (!len) {
    return errors::Unexpected(
        qeverr::New("SerializationError", "failed to compute request body size", len.error()));
  }
  if (*len == 0) return std::shared_ptr<http::Reader>();
  if (*len < 0 && st.bodiless_method) return std::shared_ptr<http::Reader>();
  return std::static_pointer_cast<http::Reader>(*reader);
}

// BodyRenewal: the body-renewal function the HTTP client is handed, over `st`.
std::function<std::expected<std::shared_ptr<http::Reader>, std::string>()> BodyRenewal(
    NextBodyState st) {
  return [st = std::move(st)]() -> std::expected<std::shared_ptr<http::Reader>, std::string> {
    auto n = NextBody(st);
    if (!n) return std::unexpected(n.error().Text());
    return *n;
  };
}

}  // namespace

void Request::SetBufferBody(std::string bytes) {
  if (refillInitialBody(bytes)) return;
  SetReaderBody(std::make_shared<http::StringReader>(std::move(bytes)));
}

// refillInitialBody: while the empty body a new request starts with is held by nothing but
// the request (its reader not handed out, the body-renewal function not copied), `bytes` go
// into that reader in place: the body, its reader at the start and the renewal function are
// then what SetReaderBody would make anew for them.
bool Request::refillInitialBody(std::string& bytes) {
  if (streaming_body_ || BodyStart != 0 || !safe_body_ || !Body || HTTPRequest->body) return false;
  if (typeid(*Body) != typeid(http::StringReader)) return false;
  if (IsBodilessMethod(Operation.HTTPMethod) != initial_body_bodiless_) return false;
  std::lock_guard lock(safe_body_->mu);
  const std::shared_ptr<OffsetReader>& current = safe_body_->current;
  // Body: held by the request, the current reader and the renewal function's state.
  if (!current || current.use_count() != 1 || current->source() != Body || current->closed() ||
      Body.use_count() != 3) {
    return false;
  }
  auto& reader = static_cast<http::StringReader&>(*Body);
  reader.Reset(std::move(bytes));
  const bool empty = reader.data().empty();
  HTTPRequest->body = empty ? nullptr : current;
  HTTPRequest->no_body = empty;
  return true;
}

void Request::SetStringBody(std::string text) { SetBufferBody(std::move(text)); }

void Request::SetReaderBody(std::shared_ptr<http::ReadSeeker> body) {
  // A new body replaces an earlier streaming body too.
  streaming_body_.reset();
  setBodySource(std::move(body));
}

void Request::SetStreamingBody(std::shared_ptr<http::Reader> stream) {
  streaming_body_ = stream;
  setBodySource(std::make_shared<ReaderSeekerCloser>(std::move(stream)));
}

void Request::setBodySource(std::shared_ptr<http::ReadSeeker> body) {
  Body = std::move(body);
  if (IsReaderSeekable(Body.get())) {
    auto pos = Body->Seek(0, 1);
    if (!pos) {
      Error = qeverr::New("SerializationError", "failed to determine start of request body",
                          errors::New(pos.error()));
      return;
    }
    BodyStart = *pos;
  }
  ResetBody();
}

void Request::setInitialBody() {
  // Nothing else holds the new request yet: the empty bytes, a reader over them at their
  // start and the empty-body marker are set up directly, as ResetBody would.
  Body = std::make_shared<http::StringReader>(std::string());
  BodyStart = 0;
  safe_body_ = std::make_shared<RequestBodySlot>();
  safe_body_->current = std::make_shared<OffsetReader>(Body);
  HTTPRequest->body = nullptr;
  HTTPRequest->no_body = true;
  initial_body_bodiless_ = IsBodilessMethod(Operation.HTTPMethod);
  HTTPRequest->get_body =
      BodyRenewal(NextBodyState{safe_body_, Body, nullptr, 0, initial_body_bodiless_});
}

void Request::ResetBody() {
  if (!safe_body_) safe_body_ = std::make_shared<RequestBodySlot>();
  NextBodyState st{safe_body_, Body, streaming_body_, BodyStart,
                   IsBodilessMethod(Operation.HTTPMethod)};
  auto next = NextBody(st);
  if (!next) {
    Error = qeverr::New("SerializationError", "failed to reset request body", next.error());
    return;
  }
  HTTPRequest->body = *next;
  HTTPRequest->no_body = *next == nullptr;
  HTTPRequest->get_body = BodyRenewal(std::move(st));
}

std::shared_ptr<http::ReadSeeker> Request::GetBody() const {
  if (!safe_body_) return nullptr;
  std::lock_guard lock(safe_body_->mu);
  return safe_body_->current;
}

}  // namespace qev::request
