#include "tls/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>

namespace testing::tls {

namespace {

constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kMaxBuffered = 256 * 1024;
constexpr size_t kMaxConnections = 64;

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  SetNonBlocking(fd);
  return fd;
}

// Tunnel: one client connection, first while its request head arrives, then relayed.
struct Tunnel {
  int client = -1;
  int upstream = -1;
  std::string head;
  std::string to_client;
  std::string to_upstream;
  bool client_eof = false;    // nothing more comes from the client
  bool upstream_eof = false;  // nothing more comes from the backend
  bool close_after_write = false;
  bool dead = false;

  ~Tunnel() {
    if (client >= 0) close(client);
    if (upstream >= 0) close(upstream);
  }
};

// Pump moves what `from` has into `buf`; false on a hard error.
bool Pump(int from, std::string& buf, bool& eof) {
  char tmp[16384];
  while (buf.size() < kMaxBuffered) {
    ssize_t n = recv(from, tmp, sizeof tmp, 0);
    if (n > 0) {
      buf.append(tmp, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      eof = true;
      return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  return true;
}

// Flush writes what it can of `buf` to `to`; false on a hard error.
bool Flush(int to, std::string& buf) {
  while (!buf.empty()) {
    ssize_t n = send(to, buf.data(), buf.size(), MSG_NOSIGNAL);
    if (n > 0) {
      buf.erase(0, static_cast<size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy(const TestCa& ca, HttpsServer::Handler handler,
                           HttpsServer::Options options)
    : backend_(ca, std::move(handler), options) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("ConnectProxy: socket failed");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listen_fd_);
    throw std::runtime_error("ConnectProxy: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  SetNonBlocking(listen_fd_);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    close(listen_fd_);
    throw std::runtime_error("ConnectProxy: eventfd failed");
  }
  thread_ = std::thread([this] { Run(); });
}

ConnectProxy::~ConnectProxy() {
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(wake_fd_);
  close(listen_fd_);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

void ConnectProxy::Run() {
  std::list<Tunnel> tunnels;
  std::vector<pollfd> fds;
  std::vector<std::pair<Tunnel*, bool>> owners;  // per polled fd: its tunnel, client side or not
  while (true) {
    fds.clear();
    owners.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    owners.push_back({nullptr, false});
    owners.push_back({nullptr, false});
    for (Tunnel& t : tunnels) {
      short client_events = 0, upstream_events = 0;
      if (!t.client_eof && t.to_upstream.size() < kMaxBuffered && !t.close_after_write) client_events |= POLLIN;
      if (!t.to_client.empty()) client_events |= POLLOUT;
      // A side with nothing to wait for stays out, so that a closed socket cannot spin.
      if (client_events) {
        fds.push_back({t.client, client_events, 0});
        owners.push_back({&t, true});
      }
      if (t.upstream >= 0) {
        if (!t.upstream_eof && t.to_client.size() < kMaxBuffered) upstream_events |= POLLIN;
        if (!t.to_upstream.empty()) upstream_events |= POLLOUT;
        if (upstream_events) {
          fds.push_back({t.upstream, upstream_events, 0});
          owners.push_back({&t, false});
        }
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;  // asked to stop
    if (fds[1].revents & POLLIN) {
      while (true) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (tunnels.size() >= kMaxConnections) {
          close(fd);
          continue;
        }
        tunnels.emplace_back().client = fd;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      Tunnel& t = *owners[i].first;
      if (t.dead || fds[i].revents == 0) continue;
      bool client_side = owners[i].second;
      bool ok = true;
      if (client_side) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          ok = Pump(t.client, t.upstream >= 0 ? t.to_upstream : t.head, t.client_eof);
        }
        if (ok && t.upstream < 0 && !t.close_after_write) {
          // Still reading the request head.
          auto end = t.head.find("\r\n\r\n");
          if (end == std::string::npos) {
            if (t.head.size() > kMaxHead || t.client_eof) {
              t.to_client = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
              t.close_after_write = true;
            }
          } else {
            std::string line = t.head.substr(0, t.head.find("\r\n"));
            auto sp1 = line.find(' ');
            auto sp2 = line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
            std::string method = line.substr(0, sp1);
            std::string target = sp1 == std::string::npos || sp2 == std::string::npos
                                     ? ""
                                     : line.substr(sp1 + 1, sp2 - sp1 - 1);
            if (method != "CONNECT" || target.empty()) {
              t.to_client = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
              t.close_after_write = true;
            } else {
              {
                std::lock_guard lock(mu_);
                targets_.push_back(target);
              }
              t.upstream = ConnectLoopback(backend_.port());
              if (t.upstream < 0) {
                t.to_client = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                t.close_after_write = true;
              } else {
                t.to_client = "HTTP/1.1 200 Connection established\r\n\r\n";
                t.to_upstream = t.head.substr(end + 4);
              }
            }
            t.head.clear();
          }
        }
        if (ok) ok = Flush(t.client, t.to_client);
        if (ok && t.upstream >= 0) ok = Flush(t.upstream, t.to_upstream);
      } else {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ok = Pump(t.upstream, t.to_client, t.upstream_eof);
        if (ok) ok = Flush(t.client, t.to_client);
        if (ok) ok = Flush(t.upstream, t.to_upstream);
      }
      // Pass an end of data on once everything before it has gone through.
      if (ok && t.upstream >= 0) {
        if (t.client_eof && t.to_upstream.empty()) shutdown(t.upstream, SHUT_WR);
        if (t.upstream_eof && t.to_client.empty()) shutdown(t.client, SHUT_WR);
      }
      bool finished = t.close_after_write ? t.to_client.empty()
                                          : (t.upstream >= 0 && t.client_eof && t.upstream_eof &&
                                             t.to_client.empty() && t.to_upstream.empty()) ||
                                                (t.upstream < 0 && t.client_eof);
      if (!ok || finished) t.dead = true;
    }
    tunnels.remove_if([](const Tunnel& t) { return t.dead; });
  }
}

}  // namespace testing::tls
