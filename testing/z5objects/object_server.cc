/*
 * Serves one generated object over HTTPS, with faults that tests switch on, and supplies the
 * clients and the sink used to download it. Handle records the request, settles the ETag, reads
 * the range, checks the precondition and then applies the faults, most of which are tied to a
 * part's first byte. The content is a pure function of the offset, so a download can be checked
 * without a stored copy. The mutex guards the request log and the count of cuts, because requests
 * can be handled on several threads at once.
 */
#include "z5objects/object_server.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "internal/numbertext/numbertext.h"
#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"

namespace testing::z5objects {

// Mixes the number of the 8-byte group into 64 bits and picks one byte of them. Offset 19 lies in
// group 2 and takes bits 24 to 31; offsets 16 to 23 share the same mixed value.
char ByteAt(int64_t offset) {
  uint64_t x = static_cast<uint64_t>(offset / 8) + 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return static_cast<char>(x >> (8 * (offset % 8)));
}

std::string Bytes(int64_t offset, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = ByteAt(offset + static_cast<int64_t>(i));
  return out;
}

// Compares with the object's content from offset 0 and gives -1 when the first n bytes agree. A
// short result is reported by its length before any byte is compared: 5 bytes with n = 8 give 5.
// Bytes beyond n are ignored.
int64_t FirstMismatch(const std::string& got, size_t n) {
  if (got.size() < n) return static_cast<int64_t>(got.size());
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != ByteAt(static_cast<int64_t>(i))) return static_cast<int64_t>(i);
  }
  return -1;
}

namespace {

// Fail: an error answer, sent chunked so that the server library does not apply the request's
// range to it.
void Fail(httplib::Response& res, int status, std::string code) {
  res.status = status;
  // Shared with the callback, which the server library runs after the handler has returned.
  auto body = std::make_shared<std::string>("<Error><Code>" + code + "</Code></Error>");
  res.set_chunked_content_provider("application/xml", [body](size_t, httplib::DataSink& sink) {
    sink.write(body->data(), body->size());
    sink.done();
    return true;
  });
}

}  // namespace

// The handler captures this, so the object must stay at its address while the server runs. A
// TestCa cannot be copied, so ca_ refers to the caller's, which has to outlive this object.
ObjectServer::ObjectServer(const testing::tls::TestCa& ca, Options options)
    : ca_(ca),
      opt_(std::move(options)),
      server_(ca, [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); }) {}

ObjectServer::~ObjectServer() = default;

std::vector<Seen> ObjectServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void ObjectServer::Handle(const httplib::Request& req, httplib::Response& res) {
  std::string range = req.get_header_value("Range");
  std::string if_match = req.get_header_value("If-Match");
  bool first;
  {
    std::lock_guard lock(mu_);
    // The test and the append share one lock, so exactly one request counts as the first even when
    // several arrive together.
    first = seen_.empty();
    seen_.push_back({range, if_match, req.get_header_value("User-Agent")});
  }
  // After the switch to "v2", a request whose If-Match names the first ETag gets the 412 below.
  std::string etag = (opt_.change_etag_after_first && !first) ? "\"v2\"" : opt_.etag;
  res.set_header("ETag", etag);
  const int64_t size = opt_.size;
  int64_t a = 0, b = size - 1;
  bool ranged = false;
  if (!opt_.ignore_range && range.starts_with("bytes=")) {
    namespace nt = ::internal::numbertext;
    std::string_view spec = std::string_view(range).substr(6);
    size_t dash = spec.find('-');
    std::string_view last = spec.substr(dash + 1);
    auto first_byte = nt::ParseInt(spec.substr(0, dash));
    auto last_byte = last.empty() ? errors::Result<int64_t>(size - 1) : nt::ParseInt(last);
    if (!first_byte || !last_byte) {
      // Only the "bytes=FIRST-[LAST]" form is served.
      Fail(res, 400, "InvalidArgument");
      return;
    }
    a = *first_byte;
    // Both ends are inclusive and the last is capped: with size 1000, "bytes=900-2000" gives b =
    // 999 and a part of 100 bytes.
    b = std::min<int64_t>(*last_byte, size - 1);
    ranged = true;
  }
  if (!if_match.empty() && if_match != etag) {
    Fail(res, 412, "PreconditionFailed");
    return;
  }
  // An empty object has no first byte, so any range on it that parses to a start of 0 or more ends
  // here.
  if (ranged && a >= size) {
    res.set_header("Content-Range", fmt::format("bytes */{}", size));
    Fail(res, 416, "InvalidRange");
    return;
  }
  if (ranged && a == opt_.delay_part_at) std::this_thread::sleep_for(opt_.delay);
  if (ranged && a == opt_.fail_part_at) {
    Fail(res, 500, "InternalError");
    return;
  }
  bool cut = false;
  if (ranged && a == opt_.cut_part_at) {
    std::lock_guard lock(mu_);
    // The count runs across requests, so once cut_times parts have been cut, a retry of the same
    // part is served in full.
    if (cuts_done_ < opt_.cut_times) {
      ++cuts_done_;
      cut = true;
    }
  }
  int64_t n = size == 0 ? 0 : b - a + 1;
  int64_t sent_len = n;
  // Only the body grows: Content-Range still announces n bytes while 10 more follow.
  if (ranged && a == opt_.longer_part_at) sent_len += 10;
  if (ranged) {
    res.status = 206;
    // The total can be given as "*", or as 1 MiB too large for one chosen part, to show the client
    // an unknown or inconsistent size.
    res.set_header("Content-Range",
                   opt_.unknown_total ? fmt::format("bytes {}-{}/*", a, b)
                                      : fmt::format("bytes {}-{}/{}", a, b,
                                                    a == opt_.other_total_part_at
                                                        ? size + (int64_t{1} << 20)
                                                        : size));
  } else {
    res.status = 200;
  }
  const int64_t rate = opt_.bytes_per_second;
  auto started = std::chrono::steady_clock::now();
  // Chunked, so that the server library leaves the range to this handler; the body ends
  // after `sent_len` bytes, or is cut halfway.
  auto sent = std::make_shared<int64_t>(0);
  res.set_chunked_content_provider(
      "application/octet-stream", [=](size_t, httplib::DataSink& sink) {
        // Progress is kept in a shared counter, since the callback runs once for each chunk and
        // its own offset argument is ignored.
        int64_t offset = *sent;
        if (offset >= sent_len) {
          sink.done();
          return true;
        }
        int64_t chunk = std::min<int64_t>(sent_len - offset, 64 * 1024);
        if (cut) {
          // Returning false abandons the response without its final chunk, so the client sees a
          // broken transfer rather than a short but complete one. A part of 100000 bytes breaks
          // off after 50000.
          if (offset >= n / 2) return false;
          chunk = std::min(chunk, n / 2 - offset);
        }
        if (rate > 0) {
          // The deadline is counted from the start, so time spent in writing is not added to the
          // pauses. At 65536 bytes per second the first 64 KiB go at once and the next chunk waits
          // until one second has passed.
          std::this_thread::sleep_until(started + std::chrono::microseconds(offset * 1000000 / rate));
        }
        std::string bytes = Bytes(a + offset, static_cast<size_t>(chunk));
        *sent += chunk;
        return sink.write(bytes.data(), bytes.size());
      });
}

std::shared_ptr<z5::z5manager::PartGetter> ObjectServer::Getter(size_t stream_buffer_bytes) const {
  qev::http::CurlClient::Options o;
  o.disable_proxy = true;
  // The server's certificate comes from this CA, which the client has to trust for the handshake
  // to succeed.
  o.extra_roots_pem = ca_.cert_pem();
  o.stream_buffer_bytes = stream_buffer_bytes;
  auto client = qev::http::CurlClient::Create(o);
  if (!client) throw std::runtime_error(client.error().Text());
  return std::make_shared<HttpPartGetter>(*client, url() + "/bucket/key");
}

errors::Result<z5::z5manager::PartResponse> HttpPartGetter::GetPart(
    const qev::ContextPtr& ctx, const z5::z5manager::PartRequest& req) {
  qev::http::Request r;
  r.method = "GET";
  r.url = *qev::http::Url::Parse(url_);
  r.header.Set("Range", req.Range);
  if (!req.IfMatch.empty()) r.header.Set("If-Match", req.IfMatch);
  r.header.Set("User-Agent", "z5objects-test Z5Manager");
  r.context = ctx;
  r.no_body = true;
  // The body is left as a stream and passed on in the result, so reading it falls to the caller.
  r.stream_response = true;
  auto resp = client_->Do(r);
  if (!resp) {
    return errors::Unexpected(qev::qeverr::New("RequestError", "send request failed",
                                               errors::New(resp.error().Text())));
  }
  // Any status from 300 up becomes a request failure. Its body is not handed on, so it is read up
  // to 1 MiB and closed here.
  if (resp->status_code >= 300) {
    if (resp->body) {
      (void)qev::http::ReadAllBounded(*resp->body, 1 << 20);
      resp->body->Close();
    }
    return errors::Unexpected(qev::qeverr::NewRequestFailure(
        qev::qeverr::New(fmt::format("Status{}", resp->status_code), resp->status),
        resp->status_code, ""));
  }
  z5::z5manager::PartResponse out;
  out.StatusCode = resp->status_code;
  // The optional fields are filled only when the answer has them, which lets the caller tell a
  // missing header from an empty one.
  if (resp->header.Has("Content-Range")) out.ContentRange = resp->header.Get("Content-Range");
  if (resp->content_length >= 0) out.ContentLength = resp->content_length;
  if (resp->header.Has("Etag")) out.ETag = resp->header.Get("Etag");
  out.Body = resp->body;
  return out;
}

ObjectServerProvider::ObjectServerProvider(const testing::tls::TestCa& ca,
                                           const ObjectServer& server, qev::Config over) {
  qev::http::CurlClient::Options o;
  o.disable_proxy = true;
  o.extra_roots_pem = ca.cert_pem();
  auto client = qev::http::CurlClient::Create(o);
  if (!client) throw std::runtime_error(client.error().Text());
  cfg_ = qev::defaults::Config();
  cfg_.WithRegion(testing::loopback::kRegion)
      .WithHTTPClient(*client)
      .WithEndpoint(server.url())
      .WithZ5ForcePathStyle(true)
      .WithCredentials(qev::credentials::NewStaticCredentials(testing::loopback::kAccessKeyID,
                                                              testing::loopback::kSecretKey, ""))
      .WithSleepDelay([](std::chrono::nanoseconds) {});
  // The caller's settings are merged after the ones above. The sleep function above does nothing,
  // so waits that go through it take no time.
  cfg_.MergeIn({std::move(over)});
}

qev::client::Config ObjectServerProvider::ClientConfig(std::string_view,
                                                       const std::vector<qev::Config>& cfgs) {
  std::vector<const qev::Config*> layers;
  // The layers point into cfgs, so they are used only within this call.
  for (const auto& c : cfgs) layers.push_back(&c);
  qev::client::Config cc;
  cc.Config = std::make_shared<qev::Config>(cfg_.Copy(layers));
  cc.Handlers = testing::loopback::LoopbackHandlers();
  cc.Endpoint = qev::StringValue(cc.Config->Endpoint);
  cc.SigningRegion = qev::StringValue(cc.Config->Region);
  cc.PartitionID = "qev";
  cc.SigningName = "z5";
  return cc;
}

errors::Result<size_t> MemoryWriterAt::WriteAt(const char* p, size_t n, int64_t offset) {
  // The buffer keeps its size, and a write must fit whole: with 100 bytes, 10 at offset 90 fit and
  // 10 at 91 are refused. The sign is tested first because the cast would turn a negative offset
  // into a huge one.
  if (offset < 0 || static_cast<size_t>(offset) + n > data_.size()) {
    return errors::Unexpected(errors::Errorf("write of {} bytes at {} is past the end {}", n,
                                             offset, data_.size()));
  }
  // The copy runs outside the lock, so writers on different threads must cover separate ranges;
  // the lock guards only largest_.
  std::copy(p, p + n, data_.begin() + offset);
  std::lock_guard lock(mu_);
  largest_ = std::max(largest_, n);
  return n;
}

size_t MemoryWriterAt::largest_write() const {
  std::lock_guard lock(mu_);
  return largest_;
}

}  // namespace testing::z5objects
