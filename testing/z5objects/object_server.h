// A loopback HTTPS server of one object for the download tests and benchmark. The object's
// bytes derive from their offsets (ByteAt), so a part written at the wrong place or a byte
// from another version shows in a byte-for-byte check. It answers ranged GETs as the object
// store does (206 with "Content-Range: bytes a-b/size", 416 past the end, 412 when If-Match
// names another ETag) and can be told to misbehave:
//
//   testing::tls::TestCa ca;
//   testing::z5objects::ObjectServer server(ca, {.size = 12 << 20});
//   server.options().fail_part_at = 5 << 20;           // a 500 for that part
//   auto getter = server.Getter();                     // a z5manager::PartGetter over HTTP
//
// Tests only: nothing here reaches past loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qev/client/client.h"
#include "qev/config.h"
#include "qev/http/curl_client.h"
#include "service/z5/z5manager/download.h"
#include "tls/https_server.h"
#include "tls/test_ca.h"

namespace testing::z5objects {

// kMiB: one mebibyte.
inline constexpr int64_t kMiB = 1024 * 1024;

// ByteAt: the object's byte at `offset` (the same for every object).
char ByteAt(int64_t offset);
// Bytes: `n` bytes of the object from `offset`.
std::string Bytes(int64_t offset, size_t n);

// Seen: one request as the server saw it.
struct Seen {
  std::string range;
  std::string if_match;
  std::string user_agent;
};

class ObjectServer {
 public:
  struct Options {
    int64_t size = 0;
    std::string etag = "\"v1\"";
    bool ignore_range = false;   // 200 with the whole object
    bool unknown_total = false;  // Content-Range ends in "/*"
    // A part starting at this offset is held back for `delay` before its answer begins
    // (also before the 500 of `fail_part_at`).
    int64_t delay_part_at = -1;
    std::chrono::milliseconds delay{0};
    // The connection of a part starting at this offset is cut halfway, `cut_times` times.
    int64_t cut_part_at = -1;
    int cut_times = 1;
    int64_t fail_part_at = -1;       // a 500 for the part starting at this offset, always
    bool change_etag_after_first = false;  // every answer after the first carries "\"v2\""
    int64_t longer_part_at = -1;     // that part's answer carries 10 bytes more than its range
    int64_t other_total_part_at = -1;  // that part's Content-Range names a total 1 MiB larger
    // bytes_per_second: the rate of each answer (0: unthrottled).
    int64_t bytes_per_second = 0;
  };

  ObjectServer(const testing::tls::TestCa& ca, Options options);
  ~ObjectServer();
  std::string url() const { return server_.url(); }
  // requests: every request so far, in arrival order.
  std::vector<Seen> requests() const;
  // Getter: a ranged getter over HTTP to this server (trusting the CA, no proxy).
  std::shared_ptr<z5::z5manager::PartGetter> Getter(
      size_t stream_buffer_bytes = qev::http::CurlClient::kDefaultStreamBufferBytes) const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  const testing::tls::TestCa& ca_;
  Options opt_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  int cuts_done_ = 0;
  testing::tls::HttpsServer server_;
};

// HttpPartGetter: a ranged GET over the SDK's HTTP client; a status of 300 or more is a request
// failure with that status.
class HttpPartGetter : public z5::z5manager::PartGetter {
 public:
  HttpPartGetter(std::shared_ptr<qev::http::Client> client, std::string url)
      : client_(std::move(client)), url_(std::move(url)) {}
  errors::Result<z5::z5manager::PartResponse> GetPart(
      const qev::ContextPtr& ctx, const z5::z5manager::PartRequest& req) override;

 private:
  std::shared_ptr<qev::http::Client> client_;
  std::string url_;
};

// MemoryWriterAt: a target of a fixed size that counts its writes; writes past its end fail.
class MemoryWriterAt : public z5::z5manager::WriterAt {
 public:
  explicit MemoryWriterAt(size_t size) : data_(size, '\0') {}
  errors::Result<size_t> WriteAt(const char* p, size_t n, int64_t offset) override;
  const std::string& data() const { return data_; }
  size_t largest_write() const;

 private:
  std::string data_;
  mutable std::mutex mu_;
  size_t largest_ = 0;
};

// ObjectServerProvider: object-storage clients that send to an ObjectServer (path style,
// the static keys of testing/loopback, no pause between retries), `over` laid on top.
class ObjectServerProvider : public qev::client::ConfigProvider {
 public:
  ObjectServerProvider(const testing::tls::TestCa& ca, const ObjectServer& server,
                       qev::Config over = {});
  qev::client::Config ClientConfig(std::string_view service,
                                   const std::vector<qev::Config>& cfgs) override;

 private:
  qev::Config cfg_;
};

// FirstMismatch: the first offset where `got` differs from the object's bytes from 0, or -1.
int64_t FirstMismatch(const std::string& got, size_t n);

}  // namespace testing::z5objects
