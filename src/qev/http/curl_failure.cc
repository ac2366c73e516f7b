#include "qev/http/curl_failure.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"
#include "internal/ostext/ostext.h"

namespace qev::http::internal {

namespace {

using ::internal::ostext::ErrnoText;

// UrlErrorOp: the method as a word, "GET" -> "Get".
std::string UrlErrorOp(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = ::internal::asciicase::Lower(op[i]);
  return op;
}

// RedactedUrl: the URL as text with any password in it masked.
std::string RedactedUrl(Url u) {
  if (auto colon = u.user.find(':'); colon != std::string::npos) {
    u.user = u.user.substr(0, colon) + ":***";
  }
  return u.String();
}

std::string DefaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

std::string Endpoint(const char* ip, long port) {
  if (!ip || !*ip) return "";
  std::string_view s(ip);
  if (s.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", s, port);
  return fmt::format("{}:{}", s, port);
}

// ErrnoOf: the system error behind a failure. The text of the failure comes first: the
// handle's last error number may belong to a later step, such as closing the connection.
int ErrnoOf(CURL* easy, std::string_view errbuf) {
  if (::internal::asciicase::ContainsFold(errbuf, "connection reset")) return ECONNRESET;
  if (::internal::asciicase::ContainsFold(errbuf, "broken pipe")) return EPIPE;
  if (::internal::asciicase::ContainsFold(errbuf, "connection refused")) return ECONNREFUSED;
  if (::internal::asciicase::ContainsFold(errbuf, "no route to host")) return EHOSTUNREACH;
  if (::internal::asciicase::ContainsFold(errbuf, "network is unreachable")) return ENETUNREACH;
  if (::internal::asciicase::ContainsFold(errbuf, "connection timed out")) return ETIMEDOUT;
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  return static_cast<int>(os_errno);
}

std::string ProxyHost(const std::string& proxy) {
  auto u = Url::Parse(proxy.find("://") == std::string::npos ? "http://" + proxy : proxy);
  return u ? u->Hostname() : proxy;
}

}  // namespace

Failure DescribeFailure(CURLcode code, CURL* easy, const std::string& errbuf, const Url& url,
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
      } else if (code == CURLE_PARTIAL_FILE ||
                 ::internal::asciicase::ContainsFold(detail, "unexpected eof")) {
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
      } else if (::internal::asciicase::ContainsFold(detail, "unexpected eof")) {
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

TransportError ExchangeError(std::string_view method, const Url& url, std::string message) {
  return TransportError{UrlErrorOp(method), RedactedUrl(url), std::move(message)};
}

}  // namespace qev::http::internal
