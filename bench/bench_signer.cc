// Signature version 4: signing a typical 1 KB JSON request, beside the raw OpenSSL work that
// such a signing cannot avoid: the payload hash, the hash of the canonical request and the
// HMAC of the string to sign under an already derived key, each written out as hex. Both
// sides work on the same request: the raw side hashes the very canonical request and string
// to sign that the signer produces for it (taken from the signer's debug log once).
//
// BM_SignBesideRawCrypto runs both sides in one process, batch after batch, and reports the
// ratio of their CPU times per signing (counters sign_ns, raw_ns, ratio); read its median over
// repetitions, e.g.
//   bench/bench_signer --benchmark_filter=BM_SignBesideRawCrypto --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
// BM_SignJsonRequest and BM_RawCryptoOfSigning time each side alone.
//
// Each side does one signing per call of SignOnce / RawCryptoOnce, so that an instruction
// count per signing can be read off a callgrind run of this benchmark, e.g.
//   valgrind --tool=callgrind --toggle-collect='*SignOnce*' bench/bench_signer
//       --benchmark_filter=BM_SignJsonRequest --benchmark_min_time=0.05
// as the Ir total divided by the number of SignOnce calls (callgrind_annotate --tree=caller
// shows it); likewise with '*RawCryptoOnce*' and BM_RawCryptoOfSigning.
//
// bench-deps: qev_signer_v4 qev_credentials qev OpenSSL::Crypto qev_http qmv_bench_paired
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "paired.h"
#include "qev/credentials/providers.h"
#include "qev/http/http.h"
#include "qev/logger.h"
#include "qev/signer/v4/v4.h"

namespace {

std::string JsonBody() {
  std::string body = R"({"thingName":"xrb-4242424242","attributePayload":{"attributes":{)";
  int i = 0;
  while (body.size() < 1000) {
    body += "\"attr" + std::to_string(i) + "\":\"value-" + std::to_string(i * 7919) + "\",";
    ++i;
  }
  body.back() = '}';
  body += "},\"merge\":true}";
  body.resize(1024, ' ');
  return body;
}

qev::http::Request JsonRequest() {
  qev::http::Request r;
  r.method = "POST";
  r.url = *qev::http::Url::Parse("https://iot.qz-north-1.example.test/things/xrb-4242424242");
  r.header.Set("Content-Type", "application/json");
  r.header.Set("Content-Length", "1024");
  r.header.Set("User-Agent", "qev-sdk-core/1.51.32 (g++12; linux; amd64)");
  r.header.Set("X-Prv-Target", "Iot.CreateThing");
  return r;
}

qev::signer::v4::Signer JsonSigner() {
  return qev::signer::v4::NewSigner(qev::credentials::NewStaticCredentials(
      "AKIDEXAMPLE1234567890", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""));
}

// SignOnce: one header-form signing, credentials read from the cache.
[[gnu::noinline]] bool SignOnce(const qev::signer::v4::Signer& signer, qev::http::Request& r,
                                const std::shared_ptr<qev::http::ReadSeeker>& body,
                                qev::signer::v4::Time now) {
  auto signed_headers = signer.Sign(r, body, "iot", "qz-north-1", now);
  benchmark::DoNotOptimize(signed_headers);
  return signed_headers.has_value();
}

// Signing: the whole header-form signing of the request. The same request is signed again at
// every iteration, as the send loop does before every attempt.
void BM_SignJsonRequest(benchmark::State& state) {
  auto signer = JsonSigner();
  qev::http::Request r = JsonRequest();
  auto body = std::make_shared<qev::http::StringReader>(JsonBody());
  auto now = std::chrono::system_clock::now();
  // The first signing derives the signing key; every later one finds it cached.
  if (!signer.Sign(r, body, "iot", "qz-north-1", now)) state.SkipWithError("signing failed");
  for (auto _ : state) {
    if (!SignOnce(signer, r, body, now)) state.SkipWithError("signing failed");
  }
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SignJsonRequest);

// SigningTexts: the canonical request and the string to sign of the request above, read from
// the signer's debug log.
struct SigningTexts {
  std::string canonical_request, string_to_sign;
};

class CaptureLogger : public qev::Logger {
 public:
  void Log(const std::vector<qev::LogValue>& values) override {
    std::lock_guard lock(mu_);
    for (const auto& v : values) text += qev::LogValueText(v);
  }
  std::string text;

 private:
  std::mutex mu_;
};

bool ReadSigningTexts(SigningTexts& out) {
  auto signer = JsonSigner();
  auto logger = std::make_shared<CaptureLogger>();
  signer.Debug = qev::LogDebugWithSigning;
  signer.Logger = logger;
  qev::http::Request r = JsonRequest();
  auto body = std::make_shared<qev::http::StringReader>(JsonBody());
  if (!signer.Sign(r, body, "iot", "qz-north-1", std::chrono::system_clock::now())) return false;
  // The log: a banner line, the canonical request, a banner line, the string to sign, a
  // closing banner line. Without a session token nothing in either text is masked.
  const std::string& log = logger->text;
  constexpr std::string_view kCanonical = "---[ CANONICAL STRING  ]-----------------------------\n";
  constexpr std::string_view kToSign = "\n---[ STRING TO SIGN ]--------------------------------\n";
  constexpr std::string_view kEnd = "\n-----------------------------------------------------";
  size_t a = log.find(kCanonical), b = log.find(kToSign), c = log.rfind(kEnd);
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos || c < b)
    return false;
  a += kCanonical.size();
  out.canonical_request = log.substr(a, b - a);
  b += kToSign.size();
  out.string_to_sign = log.substr(b, c - b);
  return true;
}

using Hex = std::array<char, 64>;

void ToHex(const unsigned char* d, Hex& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
}

struct RawCrypto {
  EVP_MD* md;
  EVP_MD_CTX* md_ctx;
  EVP_MAC_CTX* mac_ctx;  // keyed once: the signer's cached signing key
};

// RawCryptoOnce: the hashing and HMAC of one signing, with hex output into fixed buffers.
[[gnu::noinline]] void RawCryptoOnce(const RawCrypto& c, const std::string& body,
                                     const SigningTexts& texts) {
  unsigned char out[32];
  unsigned int n = 0;
  Hex body_hex, canonical_hex, signature;
  EVP_DigestInit_ex2(c.md_ctx, c.md, nullptr);
  EVP_DigestUpdate(c.md_ctx, body.data(), body.size());
  EVP_DigestFinal_ex(c.md_ctx, out, &n);
  ToHex(out, body_hex);
  EVP_DigestInit_ex2(c.md_ctx, c.md, nullptr);
  EVP_DigestUpdate(c.md_ctx, texts.canonical_request.data(), texts.canonical_request.size());
  EVP_DigestFinal_ex(c.md_ctx, out, &n);
  ToHex(out, canonical_hex);
  size_t len = 0;
  EVP_MAC_init(c.mac_ctx, nullptr, 0, nullptr);
  EVP_MAC_update(c.mac_ctx, reinterpret_cast<const unsigned char*>(texts.string_to_sign.data()),
                 texts.string_to_sign.size());
  EVP_MAC_final(c.mac_ctx, out, &len, sizeof out);
  ToHex(out, signature);
  benchmark::DoNotOptimize(body_hex);
  benchmark::DoNotOptimize(canonical_hex);
  benchmark::DoNotOptimize(signature);
}

// RawCryptoSetup: the OpenSSL algorithms fetched once, the contexts made once and the HMAC
// context keyed once (the signer's cached signing key).
class RawCryptoSetup {
 public:
  RawCryptoSetup()
      : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
        md_ctx_(EVP_MD_CTX_new()),
        mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)),
        mac_ctx_(EVP_MAC_CTX_new(mac_)) {
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    unsigned char key[32] = {1, 2, 3};
    EVP_MAC_init(mac_ctx_, key, sizeof key, params);
  }
  ~RawCryptoSetup() {
    EVP_MAC_CTX_free(mac_ctx_);
    EVP_MAC_free(mac_);
    EVP_MD_CTX_free(md_ctx_);
    EVP_MD_free(md_);
  }
  RawCryptoSetup(const RawCryptoSetup&) = delete;
  RawCryptoSetup& operator=(const RawCryptoSetup&) = delete;

  RawCrypto contexts() const { return {md_, md_ctx_, mac_ctx_}; }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* md_ctx_;
  EVP_MAC* mac_;
  EVP_MAC_CTX* mac_ctx_;
};

// RawSide: the raw crypto's inputs and contexts, made once; `ready` tells whether the signing
// texts were found.
struct RawSide {
  const std::string body = JsonBody();
  SigningTexts texts;
  const bool ready = ReadSigningTexts(texts);
  const RawCryptoSetup setup;
  const RawCrypto contexts = setup.contexts();

  void Once() const { RawCryptoOnce(contexts, body, texts); }
};

// Raw crypto: what the signing above must compute, done straight on OpenSSL with the
// algorithms fetched once and the contexts reused.
void BM_RawCryptoOfSigning(benchmark::State& state) {
  const RawSide raw;
  if (!raw.ready) {
    state.SkipWithError("no canonical request in the signing log");
    return;
  }
  for (auto _ : state) raw.Once();
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_RawCryptoOfSigning);

using bench::ThreadCpu;

// kBatch: the signings (and raw passes) timed together, so that reading the clock costs
// little beside them.
constexpr int kBatch = 64;

// Signing beside its raw crypto: each iteration does a batch of signings and a batch of raw
// passes over the same request, each batch timed by this thread's CPU clock, the order of the
// two batches swapped from one iteration to the next; both sides see the same machine.
// Counters: sign_ns and raw_ns (CPU time per signing / per raw pass) and ratio (sign / raw).
void BM_SignBesideRawCrypto(benchmark::State& state) {
  auto signer = JsonSigner();
  qev::http::Request r = JsonRequest();
  auto body = std::make_shared<qev::http::StringReader>(JsonBody());
  const std::shared_ptr<qev::http::ReadSeeker> reader = body;
  const RawSide raw;
  if (!raw.ready) {
    state.SkipWithError("no canonical request in the signing log");
    return;
  }
  auto now = std::chrono::system_clock::now();
  if (!signer.Sign(r, reader, "iot", "qz-north-1", now)) {
    state.SkipWithError("signing failed");
    return;
  }
  raw.Once();

  bool ok = true;
  auto sign_batch = [&] {
    const auto t0 = ThreadCpu();
    for (int i = 0; i < kBatch; ++i) ok &= SignOnce(signer, r, reader, now);
    return ThreadCpu() - t0;
  };
  auto raw_batch = [&] {
    const auto t0 = ThreadCpu();
    for (int i = 0; i < kBatch; ++i) raw.Once();
    return ThreadCpu() - t0;
  };
  std::chrono::nanoseconds sign{0}, raw_time{0};
  bool sign_first = true;
  for (auto _ : state) {
    if (sign_first) {
      sign += sign_batch();
      raw_time += raw_batch();
    } else {
      raw_time += raw_batch();
      sign += sign_batch();
    }
    sign_first = !sign_first;
  }
  if (!ok) {
    state.SkipWithError("signing failed");
    return;
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["sign_ns"] = static_cast<double>(sign.count()) / n;
  state.counters["raw_ns"] = static_cast<double>(raw_time.count()) / n;
  state.counters["ratio"] =
      static_cast<double>(sign.count()) / static_cast<double>(raw_time.count());
}
BENCHMARK(BM_SignBesideRawCrypto);

}  // namespace
