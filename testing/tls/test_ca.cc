/*
 * Makes P-256 keys and certificates in memory with OpenSSL and hands them out as PEM text, and
 * manages a temp folder for files. The TestCa constructor builds and signs the CA certificate
 * once; each issue call then makes a new key and leaf, names the CA as issuer and signs with the
 * CA's key. Signing has to come last, because the signature covers the names, dates and extensions
 * set before it. A TestCa that has been moved from holds no key and must not issue.
 */
#include "tls/test_ca.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing::tls {

// The deleters stay out of the unnamed namespace: TestCa::Impl holds pointers that use them.
namespace detail {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

}  // namespace detail

namespace {

// Reports the oldest entry of OpenSSL's error queue, then empties the queue so that a later
// failure on this thread does not show a stale reason. The preset text remains when the queue has
// no entry.
[[noreturn]] void Fail(const std::string& what) {
  unsigned long e = ERR_get_error();
  char buf[256] = "no OpenSSL detail";
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  throw std::runtime_error("test CA: " + what + ": " + buf);
}

using detail::Deleter;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Fail("making a key");
  return key;
}

// The context supplies the certificates from which values such as "hash" and "keyid:always" are
// worked out, so the subject's public key must be set before this is called. X509_add_ext stores a
// copy, which is why the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) Fail("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr NewCert(EVP_PKEY* key, std::string_view common_name) {
  CertPtr cert(X509_new());
  if (!cert) Fail("making a certificate");
  // Versions count from zero: 2 stands for X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("serial number");
  // Clearing the top bit keeps the serial number within 16 bytes as a positive DER integer; a
  // first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // This points at the name inside the certificate, so the entry added next needs no call to store
  // it.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.data()),
                             static_cast<int>(common_name.size()), -1, 0);
  return cert;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory, so the text must be copied before the BIO is freed.
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher given, the key is written unencrypted and loads without a password.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

bool LooksLikeIp(const std::string& s) {
  if (s.find(':') != std::string::npos) return true;
  return !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;

  KeyPairPem Issue(std::string_view common_name, const std::vector<std::string>& names,
                   bool server) const {
    KeyPtr leaf_key = NewKey();
    CertPtr leaf = NewCert(leaf_key.get(), common_name);
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(cert.get()));
    AddExtension(leaf.get(), cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(leaf.get(), cert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(leaf.get(), cert.get(), NID_ext_key_usage, server ? "serverAuth" : "clientAuth");
    // "always" makes this fail when the issuer has no subject key identifier, so the CA's
    // constructor has to add one.
    AddExtension(leaf.get(), cert.get(), NID_authority_key_identifier, "keyid:always");
    if (!names.empty()) {
      std::string san;
      for (const auto& n : names) {
        if (!san.empty()) san += ",";
        san += (LooksLikeIp(n) ? "IP:" : "DNS:") + n;
      }
      AddExtension(leaf.get(), cert.get(), NID_subject_alt_name, san);
    }
    if (X509_sign(leaf.get(), key.get(), EVP_sha256()) == 0) Fail("signing a certificate");
    return {CertPem(leaf.get()), KeyPem(leaf_key.get())};
  }
};

TestCa::TestCa(std::string_view common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = NewKey();
  impl_->cert = NewCert(impl_->key.get(), common_name);
  X509* c = impl_->cert.get();
  // Issuer and subject are the same name, as a self-signed root requires.
  X509_set_issuer_name(c, X509_get_subject_name(c));
  AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(c, c, NID_subject_key_identifier, "hash");
  if (X509_sign(c, impl_->key.get(), EVP_sha256()) == 0) Fail("signing the CA certificate");
  cert_pem_ = CertPem(c);
}

TestCa::~TestCa() = default;
TestCa::TestCa(TestCa&&) noexcept = default;
TestCa& TestCa::operator=(TestCa&&) noexcept = default;

KeyPairPem TestCa::IssueServer(const std::vector<std::string>& names) const {
  // The first name doubles as the common name; an empty list gives "server" and no alternative
  // names.
  return impl_->Issue(names.empty() ? "server" : names.front(), names, true);
}

KeyPairPem TestCa::IssueClient(std::string_view common_name) const {
  return impl_->Issue(common_name, {}, false);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so tmpl must be writable and afterwards holds
  // the real path. An unset or empty TMPDIR falls back to /tmp.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qmv-tls-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("TempDir: mkdtemp failed for " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Passing an error code keeps remove_all from reporting a failed removal by an exception, which
  // must not leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  std::string full = path_ + "/" + std::string(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("TempDir: cannot write " + full);
  return full;
}

}  // namespace testing::tls
