#include "qev/http/curl_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "qev/http/field_scan.h"

namespace qev::http {

namespace internal {

// TlsMaterial: the roots and client key pair that every TLS connection of one client
// installs from the connection's set-up callback. Each connection gets a store of its own
// over the shared certificates, which are only read once made.
struct TlsMaterial {
  bool own_roots = false;     // the connection's roots are replaced by the ones below
  std::vector<X509*> roots;   // the extra roots
  // The system's roots, read before the first connection: reading them takes tens of
  // milliseconds, which a client that never makes a TLS connection should not pay.
  bool load_system_roots = false;
  std::once_flag system_roots_once;
  std::vector<X509*> system_roots;
  bool system_default_paths = false;  // no file of roots found: the TLS library's defaults
  X509* cert = nullptr;
  std::vector<X509*> chain;
  EVP_PKEY* key = nullptr;

  ~TlsMaterial() {
    for (X509* c : roots) X509_free(c);
    for (X509* c : system_roots) X509_free(c);
    X509_free(cert);
    for (X509* c : chain) X509_free(c);
    EVP_PKEY_free(key);
  }
  bool empty() const { return !own_roots && cert == nullptr; }
};

// Share: the DNS cache shared by every transfer handle of one client.
struct Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
};

// BodyForm: how an exchange hands libcurl its method and body.
enum class BodyForm { kNone, kHead, kInline, kUpload };

// HeaderLines: a request's header lines as libcurl takes them: list nodes over one buffer of
// NUL-ended lines, both owned here (libcurl only reads the list). Moving it keeps the
// addresses the nodes point at; clearing it keeps its storage for the next request's lines.
class HeaderLines {
 public:
  // Clear: no lines, the storage kept.
  void Clear() {
    text_.clear();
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
      nodes_[i].data = text_.data() + start;
      nodes_[i].next = i + 1 < ends_.size() ? &nodes_[i + 1] : nullptr;
      start = ends_[i] + 1;
    }
    return nodes_.empty() ? nullptr : nodes_.data();
  }
  void Reserve(size_t bytes, size_t lines) {
    text_.reserve(bytes);
    ends_.reserve(lines);
  }

 private:
  // Grow makes room for one more line of `n` bytes and its NUL, and gives where the line goes.
  char* Grow(size_t n) {
    const size_t at = text_.size();
    text_.resize(at + n + 1);  // the NUL is in place
    ends_.push_back(at + n);
    return text_.data() + at;
  }

  std::vector<char> text_;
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
  const std::string* proxy = nullptr;  // the proxy setting in force (null: none set yet)
  bool timeout = false;                // a CURLOPT_TIMEOUT_MS other than none
  BodyForm form = BodyForm::kNone;
  std::string custom_method;  // CURLOPT_CUSTOMREQUEST in force ("": none)
  bool fresh_connect = false;  // CURLOPT_FRESH_CONNECT in force
  // lines: the header lines of the exchange under way, which libcurl reads until it ends;
  // each exchange writes its own over the last one's storage.
  HeaderLines lines;

  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

}  // namespace internal

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr size_t kMaxIdleSlots = 16;
constexpr long kConnectTimeoutMs = 30000;
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxIdleConnectionSeconds = 90;
constexpr long kConnectionsPerSlot = 4;
// The longest a transfer waits between looks at its request's context.
constexpr int kCancelCheckMs = 20;
// The largest body sent together with the request's head (libcurl's own bound for that).
constexpr int64_t kInlineBodyBytes = 64 * 1024;

constexpr const char* kAwaitingHeaders =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
constexpr const char* kReadingBody =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string OpensslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// ErrnoText: the system's text for an error number with its first letter in lower case
// ("connection reset by peer").
std::string ErrnoText(int e) {
  char buf[128];
  std::string text;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  text = strerror_r(e, buf, sizeof buf);
#else
  if (strerror_r(e, buf, sizeof buf) != 0) return fmt::format("errno {}", e);
  text = buf;
#endif
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != hay.end();
}

// UrlErrorOp: the method as a word, "GET" -> "Get".
std::string UrlErrorOp(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) {
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

// RedactedUrl: the URL as text with any password in it masked.
std::string RedactedUrl(Url u) {
  if (auto colon = u.user.find(':'); colon != std::string::npos) {
    u.user = u.user.substr(0, colon) + ":***";
  }
  return u.String();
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

std::string DefaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

// RemoveDotSegments: "." and ".." removed from a path.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  bool trailing = false;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (out.size() > 1) out.pop_back();
      trailing = true;
    } else if (i != 0 || !seg.empty()) {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  if (trailing || result.empty()) result += '/';
  return result;
}

// ResolveReference: the URL that the reference `ref` (a Location value) names from `base`.
std::expected<Url, std::string> ResolveReference(const Url& base, std::string_view ref) {
  auto parsed = Url::Parse(ref);
  if (!parsed) return std::unexpected(parsed.error());
  Url u = *parsed;
  if (!u.scheme.empty()) {
    if (u.opaque.empty()) {
      u.raw_path.clear();
      u.path = RemoveDotSegments(u.path);
    }
    return u;
  }
  u.scheme = base.scheme;
  if (!u.host.empty()) {
    u.raw_path.clear();
    u.path = RemoveDotSegments(u.path);
    return u;
  }
  u.host = base.host;
  u.user = base.user;
  if (ref.starts_with("/")) {
    u.raw_path.clear();
    u.path = RemoveDotSegments(u.path);
    return u;
  }
  if (u.path.empty()) {
    u.path = base.path;
    u.raw_path = base.raw_path;
    if (!ref.starts_with("?")) u.raw_query = base.raw_query;
    return u;
  }
  std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  u.path = RemoveDotSegments(dir + u.path);
  u.raw_path.clear();
  return u;
}

// SameOrSubdomain: whether `dst` is `src` or a domain below it, ignoring ports.
bool SameOrSubdomain(const Url& src, const Url& dst) {
  std::string s = src.Hostname(), d = dst.Hostname();
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  std::transform(d.begin(), d.end(), d.begin(), ::tolower);
  if (s == d) return true;
  return d.size() > s.size() && d.ends_with(s) && d[d.size() - s.size() - 1] == '.';
}

// BodyReader: the bytes of an answer, then the failure that ended it, if any.
class BodyReader : public Reader {
 public:
  BodyReader(std::string data, std::string failure)
      : data_(std::move(data)), failure_(std::move(failure)) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    std::lock_guard lock(mu_);
    if (pos_ < data_.size()) {
      size_t k = std::min(n, data_.size() - pos_);
      std::memcpy(buf, data_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    if (!failure_.empty()) return std::unexpected(failure_);
    return 0;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    pos_ = data_.size();
    failure_.clear();
  }

 private:
  std::mutex mu_;
  std::string data_;
  std::string failure_;
  size_t pos_ = 0;
};

void ShareLock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<internal::Share*>(userp)->locks[data].lock();
}

void ShareUnlock(CURL*, curl_lock_data data, void* userp) {
  static_cast<internal::Share*>(userp)->locks[data].unlock();
}

std::vector<X509*> ReadCertificates(std::string_view pem);

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// LoadSystemRoots reads the roots that libcurl itself would trust: its CA file, else the
// certificates in its CA folder.
void LoadSystemRoots(internal::TlsMaterial& m) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info->age >= CURLVERSION_SEVENTH && info->cainfo) {
    m.system_roots = ReadCertificates(ReadFile(info->cainfo));
  }
  if (m.system_roots.empty() && info->age >= CURLVERSION_SEVENTH && info->capath) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(info->capath, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      for (X509* c : ReadCertificates(ReadFile(entry.path()))) m.system_roots.push_back(c);
    }
  }
  m.system_default_paths = m.system_roots.empty();
}

CURLcode SslCtxCallback(CURL*, void* ssl_ctx, void* userp) {
  auto* m = static_cast<internal::TlsMaterial*>(userp);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (m->own_roots) {
    if (m->load_system_roots) std::call_once(m->system_roots_once, [m] { LoadSystemRoots(*m); });
    X509_STORE* store = X509_STORE_new();
    if (!store) return CURLE_OUT_OF_MEMORY;
    // Certificates of the bundle are trust anchors even when they are not self-signed.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    for (X509* c : m->roots) X509_STORE_add_cert(store, c);
    if (m->load_system_roots) {
      for (X509* c : m->system_roots) X509_STORE_add_cert(store, c);
      if (m->system_default_paths) X509_STORE_set_default_paths(store);
    }
    ERR_clear_error();
    SSL_CTX_set_cert_store(ctx, store);  // the context owns it from here
  }
  if (m->cert) {
    if (SSL_CTX_use_certificate(ctx, m->cert) != 1) return CURLE_SSL_CERTPROBLEM;
    for (X509* c : m->chain) {
      if (SSL_CTX_add1_chain_cert(ctx, c) != 1) return CURLE_SSL_CERTPROBLEM;
    }
    if (SSL_CTX_use_PrivateKey(ctx, m->key) != 1) return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

// ReadCertificates: every CERTIFICATE block of `pem` that parses; other blocks are skipped.
std::vector<X509*> ReadCertificates(std::string_view pem) {
  std::vector<X509*> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return out;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      const unsigned char* p = data;
      if (X509* cert = d2i_X509(nullptr, &p, len)) {
        // Fill the certificate's cache of decoded extensions now, on one thread; later
        // handshakes on several threads then only read it.
        X509_check_purpose(cert, -1, 0);
        out.push_back(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  BIO_free(bio);
  return out;
}

errors::Error TlsError(TlsConfigError::Input input, std::string text) {
  return errors::Error::Make<TlsConfigError>(input, std::move(text));
}

errors::Error LoadRoots(const CurlClient::Options& o, internal::TlsMaterial& m) {
  using Input = TlsConfigError::Input;
  if (o.extra_roots_pem.empty() && !o.replace_system_roots) return {};
  std::vector<X509*> certs = ReadCertificates(o.extra_roots_pem);
  if (certs.empty()) {
    return TlsError(Input::kRoots, "no certificate could be read from the CA bundle PEM data");
  }
  m.own_roots = true;
  m.roots = std::move(certs);
  m.load_system_roots = !o.replace_system_roots;
  return {};
}

errors::Error LoadClientCert(const CurlClient::Options& o, internal::TlsMaterial& m) {
  using Input = TlsConfigError::Input;
  if (o.client_cert_pem.empty() && o.client_key_pem.empty()) return {};
  if (o.client_cert_pem.empty() || o.client_key_pem.empty()) {
    return TlsError(Input::kClientCert, "a client certificate needs both the certificate and the key");
  }
  std::vector<X509*> certs = ReadCertificates(o.client_cert_pem);
  if (certs.empty()) {
    return TlsError(Input::kClientCert, "no certificate could be read from the client certificate PEM data");
  }
  m.cert = certs.front();
  m.chain.assign(certs.begin() + 1, certs.end());
  BIO* bio = BIO_new_mem_buf(o.client_key_pem.data(), static_cast<int>(o.client_key_pem.size()));
  m.key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!m.key) {
    return TlsError(Input::kClientCert, "reading the client key PEM data: " + OpensslError());
  }
  if (X509_check_private_key(m.cert, m.key) != 1) {
    ERR_clear_error();
    return TlsError(Input::kClientCert, "the client key does not match the client certificate");
  }
  return {};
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
  if (auto err = LoadRoots(options, *c->tls_)) return errors::Unexpected(err);
  if (auto err = LoadClientCert(options, *c->tls_)) return errors::Unexpected(err);
  if (!c->tls_->empty()) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info->ssl_version || !std::string_view(info->ssl_version).starts_with("OpenSSL")) {
      return errors::Unexpected(TlsError(TlsConfigError::Input::kRoots,
                                         "the TLS library of the HTTP transport is not OpenSSL"));
    }
  }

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

// Exchange: the state of one HTTP exchange while libcurl runs it.
struct CurlClient::Exchange {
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

  static size_t OnHeader(char* buf, size_t size, size_t n, void* userp);
  static size_t OnWrite(char* buf, size_t size, size_t n, void* userp);
  static size_t OnRead(char* buf, size_t size, size_t n, void* userp);
  static int OnSeek(void* userp, curl_off_t offset, int origin);
};

size_t CurlClient::Exchange::OnHeader(char* buf, size_t size, size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  size_t total = size * n;
  std::string_view line(buf, total);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (x->headers_done) return total;  // trailers of a chunked answer
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer before it is forgotten.
    x->have_status = true;
    x->header.values.clear();
    x->last_values = nullptr;
    auto sp = line.find(' ');
    x->proto.assign(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    while (rest.starts_with(" ")) rest.remove_prefix(1);
    x->status.assign(rest);
    x->status_code = 0;
    for (size_t i = 0; i < rest.size() && i < 3 && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
      x->status_code = x->status_code * 10 + (rest[i] - '0');
    }
    return total;
  }
  if (line.empty()) {
    if (x->have_status && x->status_code >= 200) x->headers_done = true;
    return total;
  }
  if ((line[0] == ' ' || line[0] == '\t') && x->last_values != nullptr) {
    auto& values = *x->last_values;
    if (!values.empty()) {
      // The line's text after its blanks (none, for a line of blanks) joins the last value.
      size_t b = line.find_first_not_of(" \t");
      values.back().append(" ").append(b == std::string_view::npos ? std::string_view()
                                                                   : line.substr(b));
    }
    return total;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Continuation lines find the name's values through its entry (a map's entries stay where
  // they are).
  auto& values = x->header.Values(name);
  values.emplace_back(value);
  x->last_values = name.empty() ? nullptr : &values;
  return total;
}

size_t CurlClient::Exchange::OnWrite(char* buf, size_t size, size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  const size_t len = size * n;
  if (x->stream_limit != 0) {
    const size_t held = x->body.size() - x->body_pos;
    if (held != 0 && held + len > x->stream_limit) {
      // libcurl keeps these bytes and stops reading the connection until it is unpaused.
      x->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (held == 0 || x->body.size() + len > x->stream_limit) {
      x->body.erase(0, x->body_pos);  // within the capacity reserved for stream_limit
      x->body_pos = 0;
    }
    if (held + len > x->held_peak.load(std::memory_order_relaxed)) {
      x->held_peak.store(held + len, std::memory_order_relaxed);
    }
  }
  x->body.append(buf, len);
  return len;
}

size_t CurlClient::Exchange::OnRead(char* buf, size_t size, size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  size_t want = size * n;
  if (x->length >= 0) want = std::min<size_t>(want, static_cast<size_t>(x->length - x->sent));
  if (want == 0) return 0;
  if (!x->pending.empty()) {
    size_t k = std::min(want, x->pending.size());
    std::memcpy(buf, x->pending.data(), k);
    x->pending.erase(0, k);
    x->sent += static_cast<int64_t>(k);
    return k;
  }
  auto r = x->upload->Read(buf, want);
  if (!r) {
    x->upload_error = r.error();
    return CURL_READFUNC_ABORT;
  }
  if (*r == 0 && x->length > x->sent) {
    x->upload_error = fmt::format("request body ended after {} of {} bytes", x->sent, x->length);
    return CURL_READFUNC_ABORT;
  }
  x->sent += static_cast<int64_t>(*r);
  return *r;
}

int CurlClient::Exchange::OnSeek(void* userp, curl_off_t offset, int origin) {
  // libcurl rewinds only to send the body again from its start (a dead kept-alive
  // connection, for instance); a fresh reader from the request does that.
  auto* x = static_cast<Exchange*>(userp);
  if (offset != 0 || origin != SEEK_SET || !x->get_body) return CURL_SEEKFUNC_CANTSEEK;
  auto fresh = x->get_body();
  if (!fresh || !*fresh) return CURL_SEEKFUNC_FAIL;
  // A renewal that gives back the reader being sent (a body read as it goes) cannot start
  // the body over.
  if (*fresh == x->upload) return CURL_SEEKFUNC_CANTSEEK;
  if (x->upload) x->upload->Close();
  x->upload = *fresh;
  x->pending.clear();
  x->sent = 0;
  return CURL_SEEKFUNC_OK;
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
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::OnWrite);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Exchange::OnConnected);
  if (!tls_->empty()) {
    if (tls_->own_roots) {
      // Every connection takes the client's own roots; libcurl need not read any.
      curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
      curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &SslCtxCallback);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, tls_.get());
  }
  return slot;
}

void CurlClient::Release(std::unique_ptr<internal::Slot> slot) {
  // The handle forgets the finished exchange's buffers before it waits; each exchange sets
  // its own again.
  curl_easy_setopt(slot->easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl_easy_setopt(slot->easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  std::unique_ptr<internal::Slot> dropped;
  std::lock_guard lock(mu_);
  if (idle_.size() >= kMaxIdleSlots) {
    dropped = std::move(idle_.front());
    idle_.erase(idle_.begin());
  }
  idle_.push_back(std::move(slot));
}

namespace {

struct Failure {
  std::string message;
  bool dial_failed = false;
  bool temporary = false;
  bool timeout = false;
};

std::string Endpoint(const char* ip, long port) {
  if (!ip || !*ip) return "";
  std::string_view s(ip);
  if (s.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", s, port);
  return fmt::format("{}:{}", s, port);
}

// ErrnoOf: the system error behind a failure. The text of the failure comes first: the
// handle's last error number may belong to a later step, such as closing the connection.
int ErrnoOf(CURL* easy, std::string_view errbuf) {
  if (ContainsNoCase(errbuf, "connection reset")) return ECONNRESET;
  if (ContainsNoCase(errbuf, "broken pipe")) return EPIPE;
  if (ContainsNoCase(errbuf, "connection refused")) return ECONNREFUSED;
  if (ContainsNoCase(errbuf, "no route to host")) return EHOSTUNREACH;
  if (ContainsNoCase(errbuf, "network is unreachable")) return ENETUNREACH;
  if (ContainsNoCase(errbuf, "connection timed out")) return ETIMEDOUT;
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  return static_cast<int>(os_errno);
}

std::string ProxyHost(const std::string& proxy) {
  auto u = Url::Parse(proxy.find("://") == std::string::npos ? "http://" + proxy : proxy);
  return u ? u->Hostname() : proxy;
}

// Describe: the failure of a transfer that ended with `code`, in the words that the
// retry rules look for.
Failure Describe(CURLcode code, CURL* easy, const std::string& errbuf, const Url& url,
                 const std::string& proxy, bool connected, bool headers_done) {
  std::string detail = errbuf.empty() ? curl_easy_strerror(code) : errbuf;
  char* local_ip = nullptr;
  char* remote_ip = nullptr;
  long local_port = 0, remote_port = 0;
  curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &local_ip);
  curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local_port);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &remote_ip);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &remote_port);
  std::string remote = Endpoint(remote_ip, remote_port);
  std::string local = Endpoint(local_ip, local_port);
  std::string target = remote;
  if (target.empty()) {
    target = url.Hostname() + ":" + (url.Port().empty() ? DefaultPort(url.scheme) : url.Port());
  }
  std::string conn = local.empty() || remote.empty() ? "tcp" : "tcp " + local + "->" + remote;
  int err = ErrnoOf(easy, detail);
  Failure f;

  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      f.message = fmt::format("proxyconnect tcp: dial tcp: lookup {}: no such host", ProxyHost(proxy));
      f.dial_failed = true;
      return f;
    case CURLE_COULDNT_RESOLVE_HOST:
      f.message = fmt::format("dial tcp: lookup {}: no such host", url.Hostname());
      f.dial_failed = true;
      return f;
    case CURLE_COULDNT_CONNECT: {
      long connect_code = 0;
      curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      if (connect_code != 0 && connect_code != 200) {
        f.message = fmt::format("proxyconnect tcp: the proxy answered the tunnel request with {}", connect_code);
        return f;
      }
      f.message = fmt::format("dial tcp {}: connect: {}", target, err ? ErrnoText(err) : detail);
      f.dial_failed = true;
      f.timeout = f.temporary = err == ETIMEDOUT;
      return f;
    }
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connect_time = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_time);
      f.timeout = f.temporary = true;
      if (!connected && connect_time == 0) {
        f.message = fmt::format("dial tcp {}: i/o timeout", target);
        f.dial_failed = true;
      } else if (!connected) {
        f.message = "TLS handshake timeout";
      } else {
        f.message = headers_done ? kReadingBody : kAwaitingHeaders;
      }
      return f;
    }
    case CURLE_SEND_ERROR:
      if (err == 0) err = EPIPE;
      f.message = fmt::format("write {}: write: {}", conn, ErrnoText(err));
      f.temporary = err == EINTR;
      return f;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      if (err != 0 && err != EAGAIN && code == CURLE_RECV_ERROR) {
        f.message = fmt::format("read {}: read: {}", conn, ErrnoText(err));
        f.temporary = err == EINTR;
      } else if (code == CURLE_GOT_NOTHING) {
        f.message = "EOF";
      } else if (code == CURLE_PARTIAL_FILE || ContainsNoCase(detail, "unexpected eof")) {
        f.message = "unexpected EOF";
      } else {
        f.message = fmt::format("read {}: {}", conn, detail);
      }
      return f;
    case CURLE_PEER_FAILED_VERIFICATION:
      f.message = "tls: failed to verify certificate: " + detail;
      return f;
    case CURLE_SSL_CONNECT_ERROR:
      if (err == ECONNRESET || err == EPIPE) {
        f.message = fmt::format("{} {}: {}: {}", err == EPIPE ? "write" : "read", conn,
                                err == EPIPE ? "write" : "read", ErrnoText(err));
      } else if (ContainsNoCase(detail, "unexpected eof")) {
        f.message = "EOF";
      } else {
        f.message = "tls: " + detail;
      }
      return f;
    case CURLE_UNSUPPORTED_PROTOCOL:
      f.message = fmt::format("unsupported protocol scheme \"{}\"", url.scheme);
      return f;
    default:
      f.message = detail;
      return f;
  }
}

// DroppedKeptConnection: whether a transfer that failed with `code` before any line of its
// answer's head went out on a connection kept from an earlier exchange (libcurl made none for
// it) and failed because the server had closed or reset that connection. libcurl sends such a
// request once more itself when the failure shows while it reads, but not when it shows while
// the request goes out.
bool DroppedKeptConnection(CURLcode code, CURL* easy) {
  if (code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR && code != CURLE_GOT_NOTHING) {
    return false;
  }
  long connects = -1, header_bytes = -1, response_code = -1;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header_bytes);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response_code);
  return connects == 0 && header_bytes == 0 && response_code == 0;
}

constexpr const char* kReadOnClosedBody = "read on closed response body";

// ContentLength: the answer's Content-Length when its first value is all digits and shorter
// than 19 of them; -1 otherwise.
int64_t ContentLength(const Header& header) {
  auto it = header.values.find(std::string_view("Content-Length"));
  if (it == header.values.end() || it->second.empty()) return -1;
  const std::string& text = it->second.front();
  if (text.empty() || text.size() >= 19) return -1;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Stream: the body of a streamed answer; it owns the rest of the transfer (curl_client.h).
// read_mu_ serializes Read, the driving of the transfer and its end; mu_ guards only what
// Close needs while a Read may hold read_mu_ (the closed mark and whether the multi handle
// may still be woken).
class CurlClient::Stream final : public StreamedBody {
 public:
  struct Parts {
    std::shared_ptr<CurlClient> owner;
    std::unique_ptr<internal::Slot> slot;
    std::unique_ptr<Exchange> x;  // the slot's header lines are read until the transfer ends
    ContextPtr context;
    std::string key;
    Url url;
    std::string proxy;
  };

  explicit Stream(Parts parts) : p_(std::move(parts)), multi_(p_.slot->multi) {}
  ~Stream() override {
    if (!done_) Finish(kReadOnClosedBody, false);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    std::lock_guard read_lock(read_mu_);
    Exchange& x = *p_.x;
    while (true) {
      if (closed_.load()) return std::unexpected(kReadOnClosedBody);
      if (size_t held = x.body.size() - x.body_pos; held != 0) {
        size_t k = std::min(n, held);
        std::memcpy(buf, x.body.data() + x.body_pos, k);
        x.body_pos += k;
        return k;
      }
      if (done_) {
        if (!failure_.empty()) return std::unexpected(failure_);
        if (x.body.capacity() != 0) {
          std::string().swap(x.body);
          x.body_pos = 0;
        }
        return 0;
      }
      if (n == 0) return 0;
      Step();
    }
  }

  void Close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_.exchange(true)) return;
      if (live_) curl_multi_wakeup(multi_);  // a Read waiting in the poll returns at once
    }
    std::lock_guard read_lock(read_mu_);
    if (!done_) Finish(kReadOnClosedBody, false);
    std::string().swap(p_.x->body);
    p_.x->body_pos = 0;
  }

  size_t held_peak() const override { return p_.x->held_peak.load(std::memory_order_relaxed); }

 private:
  // Step drives the transfer once: it unpauses it when it was paused, lets libcurl work, and
  // waits for the connection (or a wake-up) when no bytes came. Called with read_mu_ held
  // and no bytes held.
  void Step() {
    Exchange& x = *p_.x;
    CURL* easy = p_.slot->easy;
    if (x.paused) {
      x.paused = false;
      // libcurl hands over the bytes it kept, which may pause the transfer again.
      if (CURLcode rc = curl_easy_pause(easy, CURLPAUSE_CONT); rc != CURLE_OK) {
        Finish(curl_easy_strerror(rc), false);
        return;
      }
      if (x.body.size() != x.body_pos) return;
    }
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) {
      Finish(curl_multi_strerror(mc), false);
      return;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
      if (m->msg != CURLMSG_DONE || m->easy_handle != easy) continue;
      CURLcode result = m->data.result;
      if (result == CURLE_OK) {
        Finish("", true);
      } else {
        Finish(Describe(result, easy, x.errbuf, p_.url, p_.proxy, x.connected, true).message,
               false);
      }
      return;
    }
    if (x.body.size() != x.body_pos || closed_.load()) return;
    if (p_.context && p_.context->Done()) {
      Finish(p_.context->Err(), false);
      return;
    }
    if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, kCancelCheckMs, nullptr);
        mc != CURLM_OK) {
      Finish(curl_multi_strerror(mc), false);
    }
  }

  // Finish ends the transfer: an unfinished one is removed, which closes its connection; a
  // complete one leaves its connection with the handle, which goes back to the pool.
  void Finish(std::string failure, bool complete) {
    curl_multi_remove_handle(multi_, p_.slot->easy);
    {
      std::lock_guard lock(mu_);
      live_ = false;
    }
    if (complete) p_.slot->key = p_.key;
    p_.owner->Release(std::move(p_.slot));
    p_.x->upload.reset();
    p_.x->get_body = nullptr;
    p_.context.reset();
    failure_ = std::move(failure);
    done_ = true;
  }

  Parts p_;
  CURLM* const multi_;
  std::mutex read_mu_;
  bool done_ = false;    // the transfer has ended (read_mu_)
  std::string failure_;  // why it ended, when not at the answer's end (read_mu_)
  std::mutex mu_;
  bool live_ = true;  // the transfer is still in the multi handle (mu_)
  std::atomic<bool> closed_{false};
};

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
    if (!resp && dropped) {
      // The kept-alive connection the request went on was gone (closed or reset by the
      // server) before any byte of an answer came: the request goes once more, on a new
      // connection, with its body from the start. A body that cannot be had again from its
      // start is not sent again, and a failure on the new connection is the caller's.
      bool resend = true;
      if (body) {
        auto fresh = current.get_body ? current.get_body()
                                      : std::expected<std::shared_ptr<Reader>, std::string>();
        resend = current.get_body && fresh && *fresh != body;
        if (resend) body = *fresh;
      }
      if (resend) resp = Send(current, body, deadline, true, nullptr);
    }
    if (!resp) return resp;
    int code = resp->status_code;
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (!req.follow_redirects || !redirect) return resp;
    std::string location = resp->header.Get("Location");
    if (location.empty()) return resp;

    bool keep_body = code == 307 || code == 308;
    bool had_body = body != nullptr && current.content_length != 0;
    if (keep_body && had_body && !current.get_body) return resp;  // cannot send the body again

    TransportError err{UrlErrorOp(current.method), RedactedUrl(current.url), ""};
    if (redirects + 1 > kMaxRedirects) {
      err.message = fmt::format("stopped after {} redirects", kMaxRedirects);
      return std::unexpected(err);
    }
    auto next = ResolveReference(current.url, location);
    if (!next) {
      err.message = fmt::format("failed to parse Location header \"{}\": {}", location, next.error());
      return std::unexpected(err);
    }
    resp->body->Close();

    Request hop = current;
    // A Host override survives only a redirect to a place on the same host.
    Url ref = Url::Parse(location).value_or(Url{});
    if (!ref.scheme.empty() || !ref.host.empty()) hop.host.clear();
    hop.url = *next;
    if (!SameOrSubdomain(original_url, hop.url)) {
      for (const char* h :
           {"Authorization", "Www-Authenticate", "Cookie", "Cookie2", "X-Prv-Security-Token"}) {
        hop.header.Del(h);
      }
    }
    if (keep_body) {
      if (had_body) {
        auto fresh = current.get_body();
        if (!fresh) {
          err.message = fresh.error();
          return std::unexpected(err);
        }
        if (*fresh == body) return resp;  // a body read as it goes cannot start over
        body = *fresh;
      }
    } else {
      if ((current.method != "GET" && current.method != "HEAD")) hop.method = "GET";
      body = nullptr;
      hop.content_length = 0;
      hop.get_body = nullptr;
      hop.header.Del("Content-Length");
    }
    owned = std::move(hop);
  }
}

std::expected<Response, TransportError> CurlClient::Send(Request& req, std::shared_ptr<Reader> body,
                                                         Clock::time_point deadline,
                                                         bool fresh_connect, bool* dropped) {
  static const std::string kGet = "GET";
  const std::string& method = req.method.empty() ? kGet : req.method;
  // error_of: a failure of this exchange (the URL is written out only when one is reported).
  auto error_of = [&](std::string message) {
    return TransportError{UrlErrorOp(method), RedactedUrl(req.url), std::move(message)};
  };
  auto fail = [&](std::string message) { return std::unexpected(error_of(std::move(message))); };

  // Checks that keep a request from being sent other than as built.
  if (req.url.scheme != "https" && req.url.scheme != "http") {
    return fail(fmt::format("unsupported protocol scheme \"{}\"", req.url.scheme));
  }
  if (req.url.host.empty()) return fail("no host in request URL");
  const std::string& host = req.host.empty() ? req.url.host : req.host;
  if (!ValidHost(req.url.host) || (&host != &req.url.host && !ValidHost(host))) {
    return fail(fmt::format("invalid Host header \"{}\"", host));
  }
  if (!ValidHeaderName(method)) return fail(fmt::format("invalid method \"{}\"", method));
  for (const auto& [name, values] : req.header.values) {
    if (!ValidHeaderName(name)) return fail(fmt::format("invalid header field name \"{}\"", name));
    for (const auto& v : values) {
      if (!ValidHeaderValue(v)) {
        return fail(fmt::format("invalid header field value for \"{}\"", name));
      }
    }
  }
  // The URL handed to libcurl: "scheme://host", which names the connections a later request
  // may reuse, then the request URI, which must be printable ASCII.
  const Url& u = req.url;
  std::string url_text;
  url_text.reserve(u.scheme.size() + 3 + u.host.size() +
                   std::max({u.path.size(), u.raw_path.size(), u.opaque.size()}) +
                   u.raw_query.size() + 2);
  url_text.append(u.scheme).append("://").append(u.host);
  const size_t key_size = url_text.size();
  u.AppendRequestUri(url_text);
  if (HasFieldByte(std::string_view(url_text).substr(key_size), FieldBytes::kNotUriBytes)) {
    return fail("invalid character in the request URL");
  }
  const std::string_view key(url_text.data(), key_size);

  auto cancel_error = [&]() {
    std::string why = req.context->Err();
    if (why.empty()) why = Context::kCanceled;
    TransportError err = error_of(why);
    err.canceled = true;
    err.timeout = err.temporary = why == Context::kDeadlineExceeded;
    return std::unexpected(err);
  };
  if (req.context && req.context->Done()) return cancel_error();

  auto exchange = std::make_unique<Exchange>();
  Exchange& x = *exchange;
  x.length = req.content_length;
  if (body) {
    if (x.length == 0) {
      // A body of unknown length: one byte read ahead tells whether there is one.
      char probe;
      auto r = body->Read(&probe, 1);
      if (!r) return fail(r.error());
      if (*r == 0) {
        body = nullptr;
      } else {
        x.pending.assign(&probe, 1);
        x.length = -1;
      }
    }
  } else if (x.length > 0) {
    return fail(fmt::format("request has a content length of {} but no body", x.length));
  }
  // A small body of known length is read first and goes out with the request's head, in one
  // write, rather than in a write of its own.
  const bool inline_body = body && x.length > 0 && x.length <= kInlineBodyBytes;
  if (inline_body) {
    x.pending.resize(static_cast<size_t>(x.length));
    size_t got = 0;
    while (got < x.pending.size()) {
      auto r = body->Read(x.pending.data() + got, x.pending.size() - got);
      if (!r) return fail(r.error());
      if (*r == 0) {
        return fail(fmt::format("request body ended after {} of {} bytes", got, x.length));
      }
      got += *r;
    }
  }
  x.upload = body;

  int64_t remaining_ms = 0;
  if (deadline != Clock::time_point::max()) {
    remaining_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining_ms <= 0) {
      TransportError err = error_of(kAwaitingHeaders);
      err.timeout = err.temporary = true;
      return std::unexpected(err);
    }
  }

  auto slot = Acquire(key);
  if (!slot) return fail("cannot make a transfer handle");
  CURL* easy = slot->easy;

  curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, x.errbuf);
  if (remaining_ms > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining_ms));
    slot->timeout = true;
  } else if (slot->timeout) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
    slot->timeout = false;
  }
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &x);
  if (slot->fresh_connect != fresh_connect) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, fresh_connect ? 1L : 0L);
    slot->fresh_connect = fresh_connect;
  }

  const std::string& proxy = req.url.scheme == "https" ? proxy_.https_proxy : proxy_.http_proxy;
  if (slot->proxy != &proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" turns proxies off
    const bool no_proxy = !proxy.empty() && !proxy_.no_proxy.empty();
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy ? proxy_.no_proxy.c_str() : nullptr);
    slot->proxy = &proxy;
  }

  // The method and the body. A handle whose last exchange gave them another way is put back
  // to a plain GET first.
  using internal::BodyForm;
  const BodyForm form = method == "HEAD" ? BodyForm::kHead
                        : inline_body    ? BodyForm::kInline
                        : body           ? BodyForm::kUpload
                                         : BodyForm::kNone;
  if (slot->form != form) {
    switch (slot->form) {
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
    if (slot->form != BodyForm::kNone) curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (form == BodyForm::kHead) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (form == BodyForm::kUpload) {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Exchange::OnRead);
      curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Exchange::OnSeek);
    }
    slot->form = form;
  }
  const std::string_view custom =
      form != BodyForm::kHead && (method != "GET" || body) ? std::string_view(method) : "";
  if (slot->custom_method != custom) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom.empty() ? nullptr : method.c_str());
    slot->custom_method.assign(custom);
  }
  if (form == BodyForm::kInline) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, x.pending.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.length));
  } else if (form == BodyForm::kUpload) {
    // Only a body read as it goes out may have to be read again from its start (OnSeek).
    x.get_body = req.get_body;
    curl_easy_setopt(easy, CURLOPT_READDATA, &x);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &x);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(x.length));
  }

  // The header lines, exactly the request's own; the transport's defaults are switched off.
  internal::HeaderLines& lines = slot->lines;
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
  if (!body && MethodWantsBody(method)) lines.Add("Content-Length: 0");
  if (inline_body && !has_content_type) lines.Add("Content-Type:");
  if (!has_accept) lines.Add("Accept:");
  if (!has_expect) lines.Add("Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lines.List());

  // A streamed answer is held back once stream_limit bytes of it wait for their reader.
  const bool stream = req.stream_response && method != "HEAD";
  if (stream) {
    x.stream_limit = std::max(options_.stream_buffer_bytes, kMinStreamBufferBytes);
    x.body.reserve(x.stream_limit);
  }

  // Run the transfer on this thread, looking at the context between rounds; a streamed
  // answer's body is left to its reader once the headers are in.
  CURLM* multi = slot->multi;
  curl_multi_add_handle(multi, easy);
  CURLcode result = CURLE_OK;
  bool finished = false, canceled = false;
  std::string multi_error;
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
        result = m->data.result;
        finished = true;
      }
    }
    if (finished || (stream && x.headers_done)) break;
    if (req.context && req.context->Done()) {
      canceled = true;
      break;
    }
    mc = curl_multi_poll(multi, nullptr, 0, kCancelCheckMs, nullptr);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
  }

  Response resp;
  // fill_head moves the answer's head out of the exchange (once).
  auto fill_head = [&] {
    resp.status_code = x.status_code;
    if (x.status.size() <= 3) {
      resp.status = std::to_string(x.status_code);
    } else {
      resp.status = std::move(x.status);
    }
    resp.proto = std::move(x.proto);
    resp.header = std::move(x.header);
    resp.content_length = ContentLength(resp.header);
  };
  if (stream && !finished && multi_error.empty() && !canceled) {
    fill_head();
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
  curl_multi_remove_handle(multi, easy);

  std::string failure;  // a failure after the answer's headers, reported by the body
  if (!multi_error.empty()) {
    if (!x.headers_done) {
      Release(std::move(slot));
      return fail(multi_error);
    }
    failure = multi_error;
  } else if (canceled) {
    if (!x.headers_done) {
      Release(std::move(slot));
      return cancel_error();
    }
    failure = req.context->Err();
  } else if (result != CURLE_OK) {
    if (result == CURLE_ABORTED_BY_CALLBACK && !x.upload_error.empty()) {
      Release(std::move(slot));
      return fail(x.upload_error);
    }
    Failure f = Describe(result, easy, x.errbuf, req.url, proxy, x.connected, x.headers_done);
    if (!x.headers_done) {
      if (dropped) *dropped = !x.have_status && DroppedKeptConnection(result, easy);
      Release(std::move(slot));
      TransportError err = error_of(f.message);
      err.dial_failed = f.dial_failed;
      err.temporary = f.temporary;
      err.timeout = f.timeout;
      return std::unexpected(err);
    }
    failure = f.message;
  } else if (!x.headers_done) {
    // The connection ended inside the answer's head.
    Release(std::move(slot));
    return fail(x.have_status ? "unexpected EOF" : "EOF");
  }
  slot->key = key;
  Release(std::move(slot));

  fill_head();
  if (stream) x.body.shrink_to_fit();  // the room kept for a streamed answer is not needed
  resp.body = std::make_shared<BodyReader>(std::move(x.body), std::move(failure));
  return resp;
}

}  // namespace qev::http
