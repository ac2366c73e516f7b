// Signature version 4: signing a typical 1 KB JSON request, beside the raw OpenSSL work that
// such a signing cannot avoid (the payload hash, the canonical-request hash and the HMAC of the
// string to sign under an already derived key).
//
// bench-deps: qev_signer_v4 qev_credentials OpenSSL::Crypto
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string>

#include "qev/credentials/providers.h"
#include "qev/http/http.h"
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

// Signing: the whole header-form signing of the request, credentials read from the cache.
// The same request is signed again at every iteration, as the send loop does before every
// attempt.
void BM_SignJsonRequest(benchmark::State& state) {
  auto signer = qev::signer::v4::NewSigner(qev::credentials::NewStaticCredentials(
      "AKIDEXAMPLE1234567890", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""));
  qev::http::Request r = JsonRequest();
  auto body = std::make_shared<qev::http::StringReader>(JsonBody());
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto signed_headers = signer.Sign(r, body, "iot", "qz-north-1", now);
    benchmark::DoNotOptimize(signed_headers);
  }
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SignJsonRequest);

// Raw crypto: what the signing above must compute, done straight on OpenSSL with the
// algorithms fetched once and the contexts reused.
void BM_RawCryptoOfSigning(benchmark::State& state) {
  const std::string body = JsonBody();
  // A canonical request and a string to sign of the sizes the signing above produces.
  const std::string canonical =
      "POST\n/things/xrb-4242424242\n\ncontent-length:1024\ncontent-type:application/json\n"
      "host:iot.qz-north-1.example.test\nx-prv-date:20150830T123600Z\nx-prv-target:Iot."
      "CreateThing\n\ncontent-length;content-type;host;x-prv-date;x-prv-target\n"
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string string_to_sign =
      "QEV4-HMAC-SHA256\n20150830T123600Z\n20150830/qz-north-1/iot/qev4_request\n"
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mac_ctx = EVP_MAC_CTX_new(mac);
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char key[32] = {1, 2, 3};
  EVP_MAC_init(mac_ctx, key, sizeof key, params);

  auto hex = [](const unsigned char* d, size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(2 * n, '\0');
    for (size_t i = 0; i < n; ++i) {
      out[2 * i] = kHex[d[i] >> 4];
      out[2 * i + 1] = kHex[d[i] & 15];
    }
    return out;
  };
  for (auto _ : state) {
    unsigned char out[32];
    unsigned int n = 0;
    EVP_DigestInit_ex2(md_ctx, md, nullptr);
    EVP_DigestUpdate(md_ctx, body.data(), body.size());
    EVP_DigestFinal_ex(md_ctx, out, &n);
    std::string body_hex = hex(out, n);
    EVP_DigestInit_ex2(md_ctx, md, nullptr);
    EVP_DigestUpdate(md_ctx, canonical.data(), canonical.size());
    EVP_DigestFinal_ex(md_ctx, out, &n);
    std::string canonical_hex = hex(out, n);
    size_t len = 0;
    EVP_MAC_init(mac_ctx, nullptr, 0, nullptr);
    EVP_MAC_update(mac_ctx, reinterpret_cast<const unsigned char*>(string_to_sign.data()),
                   string_to_sign.size());
    EVP_MAC_final(mac_ctx, out, &len, sizeof out);
    std::string signature = hex(out, len);
    benchmark::DoNotOptimize(body_hex);
    benchmark::DoNotOptimize(canonical_hex);
    benchmark::DoNotOptimize(signature);
  }
  state.SetBytesProcessed(state.iterations() * 1024);
  EVP_MAC_CTX_free(mac_ctx);
  EVP_MAC_free(mac);
  EVP_MD_CTX_free(md_ctx);
  EVP_MD_free(md);
}
BENCHMARK(BM_RawCryptoOfSigning);

}  // namespace
