// The libcurl transport beside libcurl alone, over loopback HTTPS to a server that runs in a
// child process (its CPU time and memory are not this process's):
//
// BM_StreamedBody: a 256 MiB answer read through CurlClient with `stream_response` set (the
// body reader in reads of 64 KiB), then the same bytes read by a bare libcurl handle whose
// write callback drops them. Counters: sdk_MBps and curl_MBps (wall clock), throughput_ratio
// (sdk / curl, 1 is as fast as libcurl alone), sdk_peak_growth_MiB and curl_peak_growth_MiB
// (the process's peak resident size during the read over its resident size before it; the
// peak is reset through /proc/self/clear_refs first).
//
// BM_StreamedEvents: a 256 MiB response event stream (frames of 64 KiB, each one
// "PayloadChunk" event, then one "InvokeComplete") sent chunked by the server and read live by
// the function-service client's InvokeWithResponseStream through a session over CurlClient,
// every event taken from the stream's events queue, then the same bytes read by the bare libcurl
// handle as above. The same counters as BM_StreamedBody, and events (per call).
//
// BM_SignedRestJsonCall: one call of a generated REST-JSON client (the edge-runtime v2 client's
// BatchAssociateClientDeviceWithCoreDevice: signed, a JSON body out and a JSON body back) made
// through a session over a kept-alive connection, then the same request (the method, URL,
// headers and body the client sent, taken once) sent by a bare libcurl handle that keeps its
// connection too. Counters: sdk_cpu_us and curl_cpu_us (this thread's CPU time per call; the
// calls run on it; the input record is made before the SDK side's clock starts, as the bare
// request is made once before the loop) and cpu_ratio (sdk / curl).
//
// Each iteration measures both sides in turn, so that both see the same machine. They
// measure; they never gate.
//
// bench-deps: qev_http_curl qmv_testing_tls service_quillmarshv2 service_zephyl qev_session_session
// bench-deps: private_protocol_eventstream testing_eventstream qev_credentials CURL::libcurl
// bench-deps: internal_blanks internal_numbertext qmv_bench_paired
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "eventstream/frames.h"
#include "internal/blanks/blanks.h"
#include "internal/numbertext/numbertext.h"
#include "paired.h"
#include "qev/credentials/providers.h"
#include "qev/http/curl_client.h"
#include "qev/session/session.h"
#include "service/quillmarshv2/api.h"
#include "service/zephyl/api.h"
#include "tls/https_server.h"
#include "tls/test_ca.h"

namespace {

constexpr size_t kStreamBytes = size_t{256} << 20;
constexpr const char* kAnswer = R"({"errorEntries":[]})";

// The response event stream: kChunkFrames frames of kFrameBytes, then the completion.
constexpr size_t kFrameBytes = size_t{64} << 10;
constexpr size_t kChunkFrames = kStreamBytes / kFrameBytes;
constexpr std::string_view kEventsSuffix = "/response-streaming-invocations";

namespace es = protocol::eventstream;

const es::Headers kChunkHeaders{
    {":message-type", es::StringValue{"event"}},
    {":event-type", es::StringValue{"PayloadChunk"}},
    {":content-type", es::StringValue{"application/octet-stream"}},
};
// kChunkPayloadBytes: the payload that makes a chunk frame kFrameBytes long (the 12-byte
// prelude, the headers, the payload, the 4-byte checksum).
const size_t kChunkPayloadBytes =
    kFrameBytes - 16 - testing::eventstream::EncodedHeaders(kChunkHeaders).size();

const std::string& ChunkFrame() {
  static const std::string frame =
      testing::eventstream::Frame(kChunkHeaders, std::string(kChunkPayloadBytes, 'e'));
  return frame;
}

const std::string& CompleteFrame() {
  static const std::string frame = testing::eventstream::Frame(
      {{":message-type", es::StringValue{"event"}},
       {":event-type", es::StringValue{"InvokeComplete"}}},
      "{}");
  return frame;
}

const size_t kEventStreamBytes = kChunkFrames * kFrameBytes + CompleteFrame().size();

// Handle: the server's answers: /stream?bytes=N gives N bytes, a path ending in
// kEventsSuffix the event stream (chunked, as a held-open answer is sent), anything else the
// JSON answer.
void Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.path.ends_with(kEventsSuffix)) {
    res.set_chunked_content_provider(
        "application/vnd.prv.eventstream", [](size_t, httplib::DataSink& sink) {
          for (size_t i = 0; i < kChunkFrames; ++i) {
            if (!sink.write(ChunkFrame().data(), ChunkFrame().size())) return false;
          }
          sink.write(CompleteFrame().data(), CompleteFrame().size());
          sink.done();
          return true;
        });
    return;
  }
  if (req.path == "/stream") {
    static const std::string chunk(64 << 10, 'q');
    auto bytes = ::internal::numbertext::ParseInt(req.get_param_value("bytes"),
                                                  {.sign = ::internal::numbertext::Sign::kNone});
    if (!bytes) {
      res.status = 400;
      return;
    }
    res.set_content_provider(static_cast<size_t>(*bytes), "application/octet-stream",
                             [](size_t, size_t length, httplib::DataSink& sink) {
                               return sink.write(chunk.data(), std::min(length, chunk.size()));
                             });
    return;
  }
  res.set_content(kAnswer, "application/json");
}

// ChildServer: the loopback HTTPS server, in a child process that ends with this one. It is
// made on first use, while this process still has one thread.
class ChildServer {
 public:
  ChildServer() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      testing::tls::HttpsServer::Options o;
      o.requests_per_connection = 1 << 30;  // every call of a run on one connection
      testing::tls::HttpsServer server(ca_, Handle, o);
      int port = server.port();
      if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
      close(fds[1]);
      while (true) pause();
    }
    close(fds[1]);
    if (read(fds[0], &port_, sizeof port_) != sizeof port_) throw std::runtime_error("no server");
    close(fds[0]);
  }
  ~ChildServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const testing::tls::TestCa& ca() const { return ca_; }

 private:
  testing::tls::TestCa ca_;
  pid_t pid_ = -1;
  int port_ = 0;
};

ChildServer& Server() {
  static ChildServer server;
  return server;
}

std::shared_ptr<qev::http::CurlClient> Transport() {
  qev::http::CurlClient::Options o;
  o.disable_proxy = true;
  o.extra_roots_pem = Server().ca().cert_pem();
  o.replace_system_roots = true;
  auto made = qev::http::CurlClient::Create(o);
  if (!made) throw std::runtime_error(made.error().Text());
  return *made;
}

// CurlHandle: a bare libcurl handle that trusts the test CA, keeps its connection and
// speaks HTTP/1.1, as the transport does.
struct CurlHandle {
  CURL* easy = curl_easy_init();
  std::string ca;

  CurlHandle() : ca(Server().ca().cert_pem()) {
    curl_blob blob{ca.data(), ca.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  ~CurlHandle() { curl_easy_cleanup(easy); }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
};

size_t Drop(char*, size_t size, size_t n, void* counted) {
  *static_cast<size_t*>(counted) += size * n;
  return size * n;
}

size_t Keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// StatusKiB: a "VmRSS"/"VmHWM" figure of /proc/self/status in KiB.
long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    // "VmRSS:\t  123456 kB": the number between the blanks and the unit.
    std::string_view figure = std::string_view(line).substr(std::strlen(key));
    figure = ::internal::blanks::Trim(figure);
    figure = figure.substr(0, figure.find(' '));
    auto kib = ::internal::numbertext::ParseInt(figure);
    return kib ? static_cast<long>(*kib) : -1;
  }
  return -1;
}

// PeakWatch: the growth of the peak resident size from the moment it is made.
struct PeakWatch {
  long before;
  PeakWatch() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    before = StatusKiB("VmRSS:");
  }
  double GrowthMiB() const { return static_cast<double>(StatusKiB("VmHWM:") - before) / 1024.0; }
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Tally: the two sides of a streamed read over the iterations: the time each took and its
// largest peak growth.
struct Tally {
  double sdk_s = 0, curl_s = 0, sdk_growth = 0, curl_growth = 0;

  // Sdk: one read through the SDK, which began at `start` and was watched by `peak`.
  void Sdk(std::chrono::steady_clock::time_point start, const PeakWatch& peak) {
    sdk_s += Seconds(std::chrono::steady_clock::now() - start);
    sdk_growth = std::max(sdk_growth, peak.GrowthMiB());
  }

  // Curl: the answer of `url` read by the bare handle, whose write callback drops it; an error
  // unless it gave `bytes`.
  void Curl(benchmark::State& state, CurlHandle& curl, const std::string& url, size_t bytes) {
    PeakWatch peak;
    auto start = std::chrono::steady_clock::now();
    size_t total = 0;
    curl_easy_setopt(curl.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.easy, CURLOPT_WRITEFUNCTION, &Drop);
    curl_easy_setopt(curl.easy, CURLOPT_WRITEDATA, &total);
    CURLcode rc = curl_easy_perform(curl.easy);
    curl_s += Seconds(std::chrono::steady_clock::now() - start);
    curl_growth = std::max(curl_growth, peak.GrowthMiB());
    if (rc != CURLE_OK || total != bytes) state.SkipWithError(curl_easy_strerror(rc));
  }

  // Report: the counters, for `bytes` read by each side per iteration.
  void Report(benchmark::State& state, size_t bytes) const {
    const double mib =
        static_cast<double>(bytes) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["sdk_MBps"] = mib / sdk_s;
    state.counters["curl_MBps"] = mib / curl_s;
    state.counters["throughput_ratio"] = curl_s / sdk_s;
    state.counters["sdk_peak_growth_MiB"] = sdk_growth;
    state.counters["curl_peak_growth_MiB"] = curl_growth;
  }
};

void BM_StreamedBody(benchmark::State& state) {
  const std::string url = Server().url() + "/stream?bytes=" + std::to_string(kStreamBytes);
  auto transport = Transport();
  CurlHandle curl;
  std::vector<char> buf(64 << 10);
  Tally tally;
  for (auto _ : state) {
    {
      PeakWatch peak;
      auto start = std::chrono::steady_clock::now();
      qev::http::Request req;
      req.url = *qev::http::Url::Parse(url);
      req.stream_response = true;
      auto resp = transport->Do(req);
      if (!resp) {
        state.SkipWithError(resp.error().Text().c_str());
        return;
      }
      size_t total = 0;
      while (true) {
        auto n = resp->body->Read(buf.data(), buf.size());
        if (!n) {
          state.SkipWithError(n.error().c_str());
          return;
        }
        if (*n == 0) break;
        total += *n;
      }
      resp->body->Close();
      tally.Sdk(start, peak);
      if (total != kStreamBytes) state.SkipWithError("short stream");
    }
    tally.Curl(state, curl, url, kStreamBytes);
  }
  tally.Report(state, kStreamBytes);
}
BENCHMARK(BM_StreamedBody)->Iterations(3)->Unit(benchmark::kMillisecond);

// SessionOver: a session that sends to the server through `transport`, signed with static
// keys, with no retries.
qev::session::SessionPtr SessionOver(std::shared_ptr<qev::http::Client> transport) {
  qev::Config cfg;
  cfg.WithRegion("us-test-1")
      .WithEndpoint(Server().url())
      .WithMaxRetries(0)
      .WithHTTPClient(std::move(transport))
      .WithCredentials(qev::credentials::NewStaticCredentials(
          "AKIDEXAMPLE1234567890", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""));
  auto session = qev::session::NewSession({cfg});
  if (!session) throw std::runtime_error(session.error().Text());
  return *session;
}

void BM_StreamedEvents(benchmark::State& state) {
  const std::string function = "bench-fn";
  auto client = zephyl::New(*SessionOver(Transport()));
  // The bare handle asks for the same answer by GET; the server gives it to any method.
  const std::string url =
      Server().url() + "/2021-11-15/functions/" + function + std::string(kEventsSuffix);
  CurlHandle curl;
  Tally tally;
  size_t events = 0;
  for (auto _ : state) {
    {
      PeakWatch peak;
      auto start = std::chrono::steady_clock::now();
      auto [out, err] = client->InvokeWithResponseStream(
          zephyl::InvokeWithResponseStreamInput().SetFunctionName(function));
      if (err) {
        state.SkipWithError(err.Text().c_str());
        return;
      }
      const auto& stream = out.GetStream();
      size_t chunks = 0, completions = 0, payload = 0;
      while (auto ev = stream->Events().Next()) {
        if (const auto* c = ev->As<zephyl::InvokeResponseStreamUpdate>()) {
          ++chunks;
          payload += c->Payload ? c->Payload->size() : 0;
        } else if (ev->As<zephyl::InvokeWithResponseStreamCompleteEvent>() != nullptr) {
          ++completions;
        }
      }
      errors::Error serr = stream->Close();
      tally.Sdk(start, peak);
      events = chunks + completions;
      if (serr) {
        state.SkipWithError(serr.Text().c_str());
        return;
      }
      if (chunks != kChunkFrames || completions != 1 ||
          payload != kChunkFrames * kChunkPayloadBytes) {
        state.SkipWithError("short event stream");
        return;
      }
    }
    tally.Curl(state, curl, url, kEventStreamBytes);
  }
  tally.Report(state, kEventStreamBytes);
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_StreamedEvents)->Iterations(3)->Unit(benchmark::kMillisecond);

using bench::ThreadCpu;

// Recorder: the transport, remembering the last request it was given.
class Recorder : public qev::http::Client {
 public:
  explicit Recorder(std::shared_ptr<qev::http::Client> inner) : inner_(std::move(inner)) {}
  std::expected<qev::http::Response, qev::http::TransportError> Do(
      qev::http::Request& req) override {
    std::lock_guard lock(mu);
    method = req.method;
    url = req.url.String();
    headers.clear();
    for (const auto& [name, values] : req.header.values) {
      for (const auto& v : values) headers.push_back(name + ": " + v);
    }
    body.clear();
    if (req.body) {
      auto all = qev::http::ReadAll(*req.body);
      if (all) body = *all;
      req.body = std::make_shared<qev::http::StringReader>(body);
    }
    return inner_->Do(req);
  }

  std::mutex mu;
  std::string method, url, body;
  std::vector<std::string> headers;

 private:
  std::shared_ptr<qev::http::Client> inner_;
};

std::shared_ptr<quillmarshv2::QuillmarshV2> ClientOver(
    std::shared_ptr<qev::http::Client> transport) {
  return quillmarshv2::New(*SessionOver(std::move(transport)));
}

quillmarshv2::BatchAssociateClientDeviceWithCoreDeviceInput CallInput() {
  quillmarshv2::BatchAssociateClientDeviceWithCoreDeviceInput in;
  in.SetCoreDeviceThingName("xrb-core-4242424242")
      .SetEntries(
          {quillmarshv2::AssociateClientDeviceWithCoreDeviceEntry().SetThingName("xrb-client-1"),
           quillmarshv2::AssociateClientDeviceWithCoreDeviceEntry().SetThingName("xrb-client-2")});
  return in;
}

// CallOnce and PerformOnce: one timed call of each side, kept out of line so that a callgrind
// run counts the instructions of the loop's calls alone (not the first calls, which connect):
//   valgrind --tool=callgrind --toggle-collect='*CallOnce*' bench/bench_transport
//       --benchmark_filter=BM_SignedRestJsonCall
// gives the SDK side as the Ir total over the number of CallOnce calls; '*PerformOnce*' the
// bare side.
[[gnu::noinline]] std::pair<quillmarshv2::BatchAssociateClientDeviceWithCoreDeviceOutput,
                            errors::Error>
CallOnce(const quillmarshv2::QuillmarshV2& client,
         quillmarshv2::BatchAssociateClientDeviceWithCoreDeviceInput input) {
  return client.BatchAssociateClientDeviceWithCoreDevice(std::move(input));
}

[[gnu::noinline]] CURLcode PerformOnce(CURL* easy) { return curl_easy_perform(easy); }

void BM_SignedRestJsonCall(benchmark::State& state) {
  auto transport = Transport();
  // The request as the client sends it, taken from one call.
  auto recorder = std::make_shared<Recorder>(transport);
  auto [first, first_err] =
      ClientOver(recorder)->BatchAssociateClientDeviceWithCoreDevice(CallInput());
  if (first_err) {
    state.SkipWithError(first_err.Text().c_str());
    return;
  }
  auto client = ClientOver(transport);

  CurlHandle curl;
  curl_slist* lines = nullptr;
  for (const auto& h : recorder->headers) {
    if (!h.starts_with("Content-Length:")) lines = curl_slist_append(lines, h.c_str());
  }
  lines = curl_slist_append(lines, "Accept:");
  lines = curl_slist_append(lines, "Expect:");
  std::string answer;
  curl_easy_setopt(curl.easy, CURLOPT_URL, recorder->url.c_str());
  curl_easy_setopt(curl.easy, CURLOPT_CUSTOMREQUEST, recorder->method.c_str());
  curl_easy_setopt(curl.easy, CURLOPT_POSTFIELDS, recorder->body.data());
  curl_easy_setopt(curl.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(recorder->body.size()));
  curl_easy_setopt(curl.easy, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(curl.easy, CURLOPT_WRITEFUNCTION, &Keep);
  curl_easy_setopt(curl.easy, CURLOPT_WRITEDATA, &answer);

  // One call of each side first, so that both have their connection.
  (void)client->BatchAssociateClientDeviceWithCoreDevice(CallInput());
  (void)curl_easy_perform(curl.easy);

  std::chrono::nanoseconds sdk{0}, bare{0};
  for (auto _ : state) {
    // The caller's input is made before the clock starts, as the bare request is made once.
    auto input = CallInput();
    auto t0 = ThreadCpu();
    auto [out, err] = CallOnce(*client, std::move(input));
    auto t1 = ThreadCpu();
    answer.clear();
    CURLcode rc = PerformOnce(curl.easy);
    auto t2 = ThreadCpu();
    if (err || !out.ErrorEntries || rc != CURLE_OK || answer != kAnswer) {
      state.SkipWithError(err ? err.Text().c_str() : "the call failed");
      break;
    }
    sdk += t1 - t0;
    bare += t2 - t1;
  }
  curl_slist_free_all(lines);
  const double n = static_cast<double>(state.iterations());
  state.counters["sdk_cpu_us"] = std::chrono::duration<double, std::micro>(sdk).count() / n;
  state.counters["curl_cpu_us"] = std::chrono::duration<double, std::micro>(bare).count() / n;
  state.counters["cpu_ratio"] =
      static_cast<double>(sdk.count()) / static_cast<double>(bare.count());
}
BENCHMARK(BM_SignedRestJsonCall)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
