// The state of one exchange of a CurlClient while libcurl runs it, the callbacks through which
// libcurl hands it the answer and takes the request's body, and the transfer handle (a Slot)
// that runs it.
//
//   internal::Exchange x;
//   curl_easy_setopt(slot.easy, CURLOPT_HEADERDATA, &x);   // Exchange::OnHeader gathers the head
//   curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &x);    // Exchange::OnWrite the body
//   ... run the transfer ...
//   internal::TakeHead(x, resp);
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qev/http/http.h"

namespace qev::http::internal {

// The longest a transfer waits between looks at its request's context.
inline constexpr int kCancelCheckMs = 20;

// Exchange: the state of one HTTP exchange while libcurl runs it.
struct Exchange {
  // The answer.
  bool have_status = false;
  bool headers_done = false;
  int status_code = 0;
  std::string status;
  std::string proto;
  Header header;
  // The values of the last header line's name, which a continuation line extends (null: no
  // named header line since the status line).
  std::vector<std::string>* last_values = nullptr;
  // body: the whole answer's body, or for a streamed answer the bytes not yet read from
  // body_pos on.
  std::string body;
  size_t body_pos = 0;
  // stream_limit: for a streamed answer the most bytes `body` holds unread (0: read whole);
  // paused: the write callback has paused the transfer until the bytes held are read.
  size_t stream_limit = 0;
  bool paused = false;
  std::atomic<size_t> held_peak{0};

  // The request body.
  std::shared_ptr<Reader> upload;
  std::function<std::expected<std::shared_ptr<Reader>, std::string>()> get_body;
  int64_t length = -1;  // -1: sent in chunks
  int64_t sent = 0;
  std::string pending;  // bytes read ahead to tell an empty body from a full one
  std::string upload_error;

  char errbuf[CURL_ERROR_SIZE] = {};
  bool connected = false;  // a connection (new or kept) is ready and the request may go

  static int OnConnected(void* userp, char*, char*, int, int) {
    static_cast<Exchange*>(userp)->connected = true;
    return CURL_PREREQFUNC_OK;
  }

  // The libcurl callbacks of the exchange given as their data: the answer's head lines, its
  // body bytes, and the request body's reading and rewinding.
  static size_t OnHeader(char* buf, size_t size, size_t n, void* userp);
  static size_t OnWrite(char* buf, size_t size, size_t n, void* userp);
  static size_t OnRead(char* buf, size_t size, size_t n, void* userp);
  static int OnSeek(void* userp, curl_off_t offset, int origin);
};

// TakeHead: moves the answer's head (status, protocol, header, content length) out of `x`
// into `resp`; once for each exchange.
void TakeHead(Exchange& x, Response& resp);

// BodyForm: how an exchange hands libcurl its method and body.
enum class BodyForm { kNone, kHead, kInline, kUpload };

// HeaderLines: a request's header lines as libcurl takes them: list nodes over one buffer of
// NUL-ended lines, both owned here (libcurl only reads the list). Moving it keeps the
// addresses the nodes point at; clearing it keeps its storage for the next request's lines.
class HeaderLines {
 public:
  HeaderLines() = default;
  HeaderLines(HeaderLines&& o) noexcept { *this = std::move(o); }
  HeaderLines& operator=(HeaderLines&& o) noexcept {
    text_ = std::move(o.text_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    ends_ = std::move(o.ends_);
    nodes_ = std::move(o.nodes_);
    o.ends_.clear();
    o.nodes_.clear();
    return *this;
  }

  // Clear: no lines, the storage kept.
  void Clear() {
    size_ = 0;
    ends_.clear();
  }
  // Add: one more line.
  void Add(std::string_view line) {
    char* p = Grow(line.size());
    std::memcpy(p, line.data(), line.size());
  }
  // AddField: the line "name: value", or "name;" for an empty value (a header sent empty).
  void AddField(std::string_view name, std::string_view value) {
    char* p = Grow(name.size() + (value.empty() ? 1 : 2 + value.size()));
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    if (value.empty()) {
      *p = ';';
    } else {
      p[0] = ':';
      p[1] = ' ';
      std::memcpy(p + 2, value.data(), value.size());
    }
  }
  // List: the lines as a libcurl list, valid while this object lives and gets no more lines.
  curl_slist* List() {
    nodes_.resize(ends_.size());
    size_t start = 0;
    for (size_t i = 0; i < ends_.size(); ++i) {
      nodes_[i].data = text_.get() + start;
      nodes_[i].next = i + 1 < ends_.size() ? &nodes_[i + 1] : nullptr;
      start = ends_[i] + 1;
    }
    return nodes_.empty() ? nullptr : nodes_.data();
  }
  void Reserve(size_t bytes, size_t lines) {
    if (bytes > capacity_) Regrow(bytes);
    ends_.reserve(lines);
  }

 private:
  // Grow makes room for one more line of `n` bytes and its NUL, and gives where the line goes.
  char* Grow(size_t n) {
    const size_t at = size_;
    if (capacity_ - at < n + 1) Regrow(std::max(2 * capacity_, at + n + 1));
    size_ = at + n + 1;
    text_[at + n] = '\0';
    ends_.push_back(at + n);
    return text_.get() + at;
  }
  // Regrow moves the lines to a buffer of `capacity` bytes.
  void Regrow(size_t capacity) {
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(bigger.get(), text_.get(), size_);
    text_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> text_;
  size_t size_ = 0, capacity_ = 0;
  std::vector<size_t> ends_;  // where each line's NUL is
  std::vector<curl_slist> nodes_;
};

// Slot: one transfer handle with the multi handle that drives it and holds its connections.
// The handle keeps its options from one exchange to the next: those that are the same for
// every exchange of the client are set once, when the slot is made, and each exchange sets
// what it changes (the slot remembers what the last one left in force).
struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string key;  // "scheme://host" of the last exchange, to reuse its connection

  // What the last exchange left set on the handle.
  std::string url;                     // CURLOPT_URL in force ("": none set yet)
  const void* exchange = nullptr;      // the callbacks' data in force
  curl_slist* header_list = nullptr;   // CURLOPT_HTTPHEADER in force
  const std::string* proxy = nullptr;  // the proxy setting in force (null: none set yet)
  bool timeout = false;                // a CURLOPT_TIMEOUT_MS other than none
  BodyForm form = BodyForm::kNone;
  std::string custom_method;   // CURLOPT_CUSTOMREQUEST in force ("": none)
  bool fresh_connect = false;  // CURLOPT_FRESH_CONNECT in force
  // lines: the header lines of the exchange under way, which libcurl reads until it ends;
  // each exchange writes its own over the last one's storage.
  HeaderLines lines;

  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

}  // namespace qev::http::internal
