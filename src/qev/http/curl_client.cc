#include "qev/http/curl_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "qev/http/curl_body.h"
#include "qev/http/curl_exchange.h"
#include "qev/http/curl_failure.h"
#include "qev/http/curl_redirect.h"
#include "qev/http/curl_tls.h"
#include "qev/http/field_scan.h"

namespace qev::http {

namespace internal {

// Share: the DNS cache shared by every transfer handle of one client.
struct Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
};

}  // namespace internal

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxIdleSlots = 16;
constexpr long kConnectTimeoutMs = 30000;
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxIdleConnectionSeconds = 90;
constexpr long kConnectionsPerSlot = 4;
// The largest body sent together with the request's head (libcurl's own bound for that).
constexpr int64_t kInlineBodyBytes = 64 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// kTokenChars: the bytes of a token (a method or a header name).
constexpr std::array<bool, 256> MakeTokenChars() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kTokenChars = MakeTokenChars();

bool ValidHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return kTokenChars[static_cast<unsigned char>(c)];
  });
}

// ValidHeaderValue: no control bytes other than the horizontal tab, so that a value can
// never end its line early.
bool ValidHeaderValue(std::string_view value) {
  return !HasFieldByte(value, FieldBytes::kControls);
}

bool ValidHost(std::string_view host) {
  return std::none_of(host.begin(), host.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '\\';
  });
}

bool MethodWantsBody(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH"; }

void ShareLock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<internal::Share*>(userp)->locks[data].lock();
}

void ShareUnlock(CURL*, curl_lock_data data, void* userp) {
  static_cast<internal::Share*>(userp)->locks[data].unlock();
}

}  // namespace

ProxySettings ProxySettings::FromEnvironment() {
  auto get = [](const char* upper, const char* lower) -> std::string {
    for (const char* name : {upper, lower}) {
      const char* v = std::getenv(name);
      if (v && *v) return v;
    }
    return "";
  };
  ProxySettings p;
  p.https_proxy = get("HTTPS_PROXY", "https_proxy");
  p.http_proxy = get("HTTP_PROXY", "http_proxy");
  p.no_proxy = get("NO_PROXY", "no_proxy");
  return p;
}

errors::Result<std::shared_ptr<CurlClient>> CurlClient::Create(const Options& options) {
  GlobalInit();
  std::shared_ptr<CurlClient> c(new CurlClient());
  c->options_ = options;
  if (!options.disable_proxy) c->proxy_ = ProxySettings::FromEnvironment();

  c->tls_ = std::make_unique<internal::TlsMaterial>();
  if (auto err = internal::LoadTlsMaterial(options, *c->tls_)) return errors::Unexpected(err);

  c->share_ = std::make_unique<internal::Share>();
  c->share_->handle = curl_share_init();
  if (!c->share_->handle) return errors::Unexpected(errors::New("curl_share_init failed"));
  curl_share_setopt(c->share_->handle, CURLSHOPT_LOCKFUNC, ShareLock);
  curl_share_setopt(c->share_->handle, CURLSHOPT_UNLOCKFUNC, ShareUnlock);
  curl_share_setopt(c->share_->handle, CURLSHOPT_USERDATA, c->share_.get());
  // Only the DNS cache is shared between handles; connections and TLS sessions stay with
  // the handle that made them, so no TLS object is ever used by two threads at once.
  curl_share_setopt(c->share_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return c;
}

CurlClient::~CurlClient() {
  // Transfer handles go before the share they use.
  idle_.clear();
  share_.reset();
}

std::unique_ptr<internal::Slot> CurlClient::Acquire(std::string_view key) {
  {
    std::lock_guard lock(mu_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->key == key) {
        auto slot = std::move(*it);
        idle_.erase(std::next(it).base());
        return slot;
      }
    }
    if (!idle_.empty()) {
      auto slot = std::move(idle_.back());
      idle_.pop_back();
      return slot;
    }
  }
  auto slot = std::make_unique<internal::Slot>();
  slot->multi = curl_multi_init();
  slot->easy = curl_easy_init();
  if (!slot->multi || !slot->easy) return nullptr;
  curl_multi_setopt(slot->multi, CURLMOPT_MAXCONNECTS, kConnectionsPerSlot);
  // The options that every exchange of this client shares.
  CURL* easy = slot->easy;
  curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kMaxIdleConnectionSeconds);
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &internal::Exchange::OnHeader);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &internal::Exchange::OnWrite);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &internal::Exchange::OnConnected);
  internal::UseTlsMaterial(easy, *tls_);
  return slot;
}

void CurlClient::Release(std::unique_ptr<internal::Slot> slot) {
  // The handle forgets the finished exchange's error buffer before it waits; each exchange
  // sets its own again. The header list it keeps lies in the slot itself.
  curl_easy_setopt(slot->easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  std::unique_ptr<internal::Slot> dropped;
  std::lock_guard lock(mu_);
  if (idle_.size() >= kMaxIdleSlots) {
    dropped = std::move(idle_.front());
    idle_.erase(idle_.begin());
  }
  idle_.push_back(std::move(slot));
}

namespace {

// RequestRefusal: why `req` cannot be sent as built (its scheme, its host, `host` that goes in
// its Host header, `method`, a header's name or value); "" when it can.
std::string RequestRefusal(const Request& req, const std::string& method, const std::string& host) {
  if (req.url.scheme != "https" && req.url.scheme != "http") {
    return fmt::format("unsupported protocol scheme \"{}\"", req.url.scheme);
  }
  if (req.url.host.empty()) return "no host in request URL";
  if (!ValidHost(req.url.host) || (&host != &req.url.host && !ValidHost(host))) {
    return fmt::format("invalid Host header \"{}\"", host);
  }
  if (!ValidHeaderName(method)) return fmt::format("invalid method \"{}\"", method);
  for (const auto& [name, values] : req.header.values) {
    if (!ValidHeaderName(name)) return fmt::format("invalid header field name \"{}\"", name);
    for (const auto& v : values) {
      if (!ValidHeaderValue(v)) return fmt::format("invalid header field value for \"{}\"", name);
    }
  }
  return "";
}

// WriteTransferUrl: writes the URL handed to libcurl into `url_text`: "scheme://host", which
// names the connections a later request may reuse, then the request URI. Gives the length of
// the "scheme://host" part, or npos when the request URI is not all printable ASCII.
size_t WriteTransferUrl(const Url& u, std::string& url_text) {
  url_text.reserve(u.scheme.size() + 3 + u.host.size() +
                   std::max({u.path.size(), u.raw_path.size(), u.opaque.size()}) +
                   u.raw_query.size() + 2);
  url_text.append(u.scheme).append("://").append(u.host);
  const size_t key_size = url_text.size();
  u.AppendRequestUri(url_text);
  if (HasFieldByte(std::string_view(url_text).substr(key_size), FieldBytes::kNotUriBytes)) {
    return std::string::npos;
  }
  return key_size;
}

// CanceledError: the failure of an exchange of `req` whose context ended.
TransportError CanceledError(const Request& req, const std::string& method) {
  std::string why = req.context->Err();
  if (why.empty()) why = Context::kCanceled;
  TransportError err = internal::ExchangeError(method, req.url, why);
  err.canceled = true;
  err.timeout = err.temporary = why == Context::kDeadlineExceeded;
  return err;
}

// PrepareUpload: readies `x` to send `body`, whose length is `content_length` (0: unknown).
// A body of unknown length that turns out empty is dropped; a small body of known length is
// read whole, to go out with the request's head in one write. Gives whether the body is sent
// that way, or why it cannot be sent.
std::expected<bool, std::string> PrepareUpload(std::shared_ptr<Reader>& body,
                                               int64_t content_length, internal::Exchange& x) {
  x.length = content_length;
  if (body) {
    if (x.length == 0) {
      // A body of unknown length: one byte read ahead tells whether there is one.
      char probe;
      auto r = body->Read(&probe, 1);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r == 0) {
        body = nullptr;
      } else {
        x.pending.assign(&probe, 1);
        x.length = -1;
      }
    }
  } else if (x.length > 0) {
    return std::unexpected(fmt::format("request has a content length of {} but no body", x.length));
  }
  const bool inline_body = body && x.length > 0 && x.length <= kInlineBodyBytes;
  if (inline_body) {
    x.pending.resize(static_cast<size_t>(x.length));
    size_t got = 0;
    while (got < x.pending.size()) {
      auto r = body->Read(x.pending.data() + got, x.pending.size() - got);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r == 0) {
        return std::unexpected(
            fmt::format("request body ended after {} of {} bytes", got, x.length));
      }
      got += *r;
    }
  }
  x.upload = body;
  return inline_body;
}

// SetTransferOptions: points the slot's handle at `url_text` and at `x` for this exchange,
// with `remaining_ms` as its time limit (0: none), on a new connection when `fresh_connect`.
void SetTransferOptions(internal::Slot& slot, internal::Exchange& x, const std::string& url_text,
                        int64_t remaining_ms, bool fresh_connect) {
  CURL* easy = slot.easy;
  // libcurl keeps a copy of the URL, which no exchange changes: the same URL is not set again.
  if (slot.url != url_text) {
    curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str());
    slot.url = url_text;
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, x.errbuf);
  if (remaining_ms > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining_ms));
    slot.timeout = true;
  } else if (slot.timeout) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
    slot.timeout = false;
  }
  // The callbacks' data is read only while a transfer runs: an exchange made where the last
  // one was leaves it in force.
  if (slot.exchange != &x) {
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &x);
    slot.exchange = &x;
  }
  if (slot.fresh_connect != fresh_connect) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, fresh_connect ? 1L : 0L);
    slot.fresh_connect = fresh_connect;
  }
}

// UseProxy: makes the slot's handle go through `proxy` ("": none), except to the hosts of
// `no_proxy`; `proxy` is one of the client's settings, which outlive the handle.
void UseProxy(internal::Slot& slot, const std::string& proxy, const std::string& no_proxy) {
  if (slot.proxy == &proxy) return;
  curl_easy_setopt(slot.easy, CURLOPT_PROXY, proxy.c_str());  // "" turns proxies off
  const bool use_no_proxy = !proxy.empty() && !no_proxy.empty();
  curl_easy_setopt(slot.easy, CURLOPT_NOPROXY, use_no_proxy ? no_proxy.c_str() : nullptr);
  slot.proxy = &proxy;
}

// AttachBody: gives the slot's handle the method and the body that `x` holds (`has_body`;
// read ahead whole when `inline_body`). A handle whose last exchange gave them another way is
// put back to a plain GET first.
void AttachBody(internal::Slot& slot, internal::Exchange& x, const std::string& method,
                bool has_body, bool inline_body, const decltype(Request::get_body)& get_body) {
  using internal::BodyForm;
  CURL* easy = slot.easy;
  const BodyForm form = method == "HEAD" ? BodyForm::kHead
                        : inline_body    ? BodyForm::kInline
                        : has_body       ? BodyForm::kUpload
                                         : BodyForm::kNone;
  if (slot.form != form) {
    switch (slot.form) {
      case BodyForm::kNone:
        break;
      case BodyForm::kHead:
        curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
        break;
      case BodyForm::kInline:
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
        break;
      case BodyForm::kUpload:
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr));
        curl_easy_setopt(easy, CURLOPT_READDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, static_cast<curl_seek_callback>(nullptr));
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
        break;
    }
    if (slot.form != BodyForm::kNone) curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (form == BodyForm::kHead) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (form == BodyForm::kUpload) {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &internal::Exchange::OnRead);
      curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &internal::Exchange::OnSeek);
    }
    slot.form = form;
  }
  const std::string_view custom =
      form != BodyForm::kHead && (method != "GET" || has_body) ? std::string_view(method) : "";
  if (slot.custom_method != custom) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom.empty() ? nullptr : method.c_str());
    slot.custom_method.assign(custom);
  }
  if (form == BodyForm::kInline) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, x.pending.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.length));
  } else if (form == BodyForm::kUpload) {
    // Only a body read as it goes out may have to be read again from its start (OnSeek).
    x.get_body = get_body;
    curl_easy_setopt(easy, CURLOPT_READDATA, &x);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &x);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(x.length));
  }
}

// SetHeaderLines: gives the slot's handle exactly the request's own header lines, with `host`
// as the Host header; the transport's defaults are switched off.
void SetHeaderLines(internal::Slot& slot, const Request& req, const std::string& host,
                    const std::string& method, bool has_body, bool inline_body) {
  internal::HeaderLines& lines = slot.lines;
  lines.Clear();
  lines.Reserve(512, 16);
  lines.AddField("Host", host);
  bool has_accept = false, has_expect = false, has_content_type = false;
  for (const auto& [name, values] : req.header.values) {
    const std::string_view n = name;
    has_accept = has_accept || n == "Accept";
    has_expect = has_expect || n == "Expect";
    has_content_type = has_content_type || n == "Content-Type";
    if (n == "Host" || n == "Content-Length" || n == "Transfer-Encoding") continue;
    for (const auto& v : values) lines.AddField(n, v);
  }
  if (!has_body && MethodWantsBody(method)) lines.Add("Content-Length: 0");
  if (inline_body && !has_content_type) lines.Add("Content-Type:");
  if (!has_accept) lines.Add("Accept:");
  if (!has_expect) lines.Add("Expect:");
  // libcurl reads the list, which it does not copy, when the transfer runs.
  if (curl_slist* list = lines.List(); list != slot.header_list) {
    curl_easy_setopt(slot.easy, CURLOPT_HTTPHEADER, list);
    slot.header_list = list;
  }
}

// TransferOutcome: how RunTransfer left the transfer.
struct TransferOutcome {
  CURLcode result = CURLE_OK;  // libcurl's result, once finished
  bool finished = false;       // libcurl ended the transfer
  bool canceled = false;       // the request's context ended first
  std::string multi_error;     // the multi handle failed
  // StreamedOn: whether a streamed answer's body is left to its reader (the transfer runs on).
  bool StreamedOn() const { return !finished && multi_error.empty() && !canceled; }
};

// RunTransfer runs the slot's transfer on this thread, looking at `context` between rounds,
// until it ends, or for a `stream`ed answer until its headers are in.
TransferOutcome RunTransfer(internal::Slot& slot, const internal::Exchange& x,
                            const ContextPtr& context, bool stream) {
  CURLM* multi = slot.multi;
  CURL* easy = slot.easy;
  curl_multi_add_handle(multi, easy);
  TransferOutcome out;
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      out.multi_error = curl_multi_strerror(mc);
      break;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
        out.result = m->data.result;
        out.finished = true;
      }
    }
    if (out.finished || (stream && x.headers_done)) break;
    if (context && context->Done()) {
      out.canceled = true;
      break;
    }
    mc = curl_multi_poll(multi, nullptr, 0, internal::kCancelCheckMs, nullptr);
    if (mc != CURLM_OK) {
      out.multi_error = curl_multi_strerror(mc);
      break;
    }
  }
  return out;
}

// ReadOutcome: the failure of an ended transfer that its answer's body reports ("" for none),
// or the TransportError of an exchange that failed before the answer's headers were complete.
// `dropped`, when given, tells of such a failure whether it was the end of a kept-alive
// connection before any byte of the answer.
std::expected<std::string, TransportError> ReadOutcome(
    const TransferOutcome& out, internal::Slot& slot, const internal::Exchange& x,
    const Request& req, const std::string& method, const std::string& proxy, bool* dropped) {
  auto fail = [&](std::string message) {
    return std::unexpected(internal::ExchangeError(method, req.url, std::move(message)));
  };
  if (!out.multi_error.empty()) {
    if (!x.headers_done) return fail(out.multi_error);
    return out.multi_error;
  }
  if (out.canceled) {
    if (!x.headers_done) return std::unexpected(CanceledError(req, method));
    return req.context->Err();
  }
  if (out.result != CURLE_OK) {
    if (out.result == CURLE_ABORTED_BY_CALLBACK && !x.upload_error.empty()) {
      return fail(x.upload_error);
    }
    internal::Failure f = internal::DescribeFailure(out.result, slot.easy, x.errbuf, req.url, proxy,
                                                    x.connected, x.headers_done);
    if (!x.headers_done) {
      if (dropped)
        *dropped = !x.have_status && internal::DroppedKeptConnection(out.result, slot.easy);
      TransportError err = internal::ExchangeError(method, req.url, std::move(f.message));
      err.dial_failed = f.dial_failed;
      err.temporary = f.temporary;
      err.timeout = f.timeout;
      return std::unexpected(err);
    }
    return std::move(f.message);
  }
  // The connection ended inside the answer's head.
  if (!x.headers_done) return fail(x.have_status ? "unexpected EOF" : "EOF");
  return "";
}

}  // namespace

std::expected<Response, TransportError> CurlClient::Do(Request& req) {
  Clock::time_point deadline = Clock::time_point::max();
  if (options_.timeout.count() > 0) deadline = Clock::now() + options_.timeout;

  // The request goes out as given; a copy is made only when what is sent differs from it (the
  // no-body marker, a redirect). Nothing here changes `req`.
  std::optional<Request> owned;
  std::shared_ptr<Reader> body = req.body;
  if (req.no_body) {
    // The no-body marker: nothing is sent, whatever else the request says.
    body = nullptr;
    owned.emplace(req);
    owned->content_length = 0;
    owned->get_body = nullptr;
  }
  const Url& original_url = req.url;
  for (int redirects = 0;; ++redirects) {
    Request& current = owned ? *owned : req;
    bool dropped = false;
    auto resp = Send(current, body, deadline, false, &dropped);
    if (!resp && dropped) resp = ResendOnNewConnection(current, body, deadline, std::move(resp));
    if (!resp || !req.follow_redirects) return resp;
    auto next = internal::RedirectRequest(current, original_url, redirects, *resp, body);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return resp;
    owned = std::move(**next);
  }
}

std::expected<Response, TransportError> CurlClient::ResendOnNewConnection(
    Request& req, std::shared_ptr<Reader>& body, Clock::time_point deadline,
    std::expected<Response, TransportError> failed) {
  // The kept-alive connection the request went on was gone (closed or reset by the server)
  // before any byte of an answer came: the request goes once more, on a new connection, with
  // its body from the start. A body that cannot be had again from its start is not sent
  // again, and a failure on the new connection is the caller's.
  if (body) {
    if (!req.get_body) return failed;
    auto fresh = req.get_body();
    if (!fresh || *fresh == body) return failed;
    body = *fresh;
  }
  return Send(req, body, deadline, true, nullptr);
}

std::expected<Response, TransportError> CurlClient::Send(Request& req, std::shared_ptr<Reader> body,
                                                         Clock::time_point deadline,
                                                         bool fresh_connect, bool* dropped) {
  static const std::string kGet = "GET";
  const std::string& method = req.method.empty() ? kGet : req.method;
  auto fail = [&](std::string message) {
    return std::unexpected(internal::ExchangeError(method, req.url, std::move(message)));
  };

  const std::string& host = req.host.empty() ? req.url.host : req.host;
  if (std::string why = RequestRefusal(req, method, host); !why.empty())
    return fail(std::move(why));
  std::string url_text;
  const size_t key_size = WriteTransferUrl(req.url, url_text);
  if (key_size == std::string::npos) return fail("invalid character in the request URL");
  const std::string_view key(url_text.data(), key_size);
  if (req.context && req.context->Done()) return std::unexpected(CanceledError(req, method));

  auto exchange = std::make_unique<internal::Exchange>();
  internal::Exchange& x = *exchange;
  const auto inline_body = PrepareUpload(body, req.content_length, x);
  if (!inline_body) return fail(inline_body.error());

  int64_t remaining_ms = 0;
  if (deadline != Clock::time_point::max()) {
    remaining_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining_ms <= 0) {
      TransportError err = internal::ExchangeError(method, req.url, internal::kAwaitingHeaders);
      err.timeout = err.temporary = true;
      return std::unexpected(err);
    }
  }

  auto slot = Acquire(key);
  if (!slot) return fail("cannot make a transfer handle");
  const std::string& proxy = req.url.scheme == "https" ? proxy_.https_proxy : proxy_.http_proxy;
  SetTransferOptions(*slot, x, url_text, remaining_ms, fresh_connect);
  UseProxy(*slot, proxy, proxy_.no_proxy);
  AttachBody(*slot, x, method, body != nullptr, *inline_body, req.get_body);
  SetHeaderLines(*slot, req, host, method, body != nullptr, *inline_body);
  // A streamed answer is held back once stream_limit bytes of it wait for their reader.
  const bool stream = req.stream_response && method != "HEAD";
  if (stream) {
    x.stream_limit = std::max(options_.stream_buffer_bytes, kMinStreamBufferBytes);
    x.body.reserve(x.stream_limit);
  }

  const TransferOutcome outcome = RunTransfer(*slot, x, req.context, stream);
  if (stream && outcome.StreamedOn()) {
    return StreamAnswer(req, std::move(slot), std::move(exchange), key, proxy);
  }
  curl_multi_remove_handle(slot->multi, slot->easy);
  auto failure = ReadOutcome(outcome, *slot, x, req, method, proxy, dropped);
  if (failure) slot->key = key;
  Release(std::move(slot));
  if (!failure) return std::unexpected(std::move(failure.error()));

  Response resp;
  internal::TakeHead(x, resp);
  if (stream) x.body.shrink_to_fit();  // the room kept for a streamed answer is not needed
  resp.body = std::make_shared<internal::BodyReader>(std::move(x.body), std::move(*failure));
  return resp;
}

Response CurlClient::StreamAnswer(const Request& req, std::unique_ptr<internal::Slot> slot,
                                  std::unique_ptr<internal::Exchange> exchange,
                                  std::string_view key, const std::string& proxy) {
  Response resp;
  internal::TakeHead(*exchange, resp);
  resp.body = std::make_shared<Stream>(Stream::Parts{
      .owner = shared_from_this(),
      .slot = std::move(slot),
      .x = std::move(exchange),
      .context = req.context,
      .key = std::string(key),
      .url = req.url,
      .proxy = proxy,
  });
  return resp;
}

}  // namespace qev::http
