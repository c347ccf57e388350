#pragma once
// A plain blocking loopback peer for the connection tests: listens on 127.0.0.1 at a free port
// and exchanges raw bytes, so the tests see exactly what went over the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace morvane::test {

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(Fd &&o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
  Fd &operator=(Fd &&o) noexcept {
    if (this != &o) {
      reset();
      m_fd = o.m_fd;
      o.m_fd = -1;
    }
    return *this;
  }
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  // Reads exactly n bytes; false on close, error or when `timeoutMs` passes without data.
  bool readExact(uint8_t *out, size_t n, int timeoutMs = 10000) const {
    while (n > 0) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      const ssize_t r = ::recv(m_fd, out, n, 0);
      if (r <= 0) return false;
      out += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  std::vector<uint8_t> read(size_t n, int timeoutMs = 10000) const {
    std::vector<uint8_t> b(n);
    if (!readExact(b.data(), n, timeoutMs)) b.clear();
    return b;
  }
  bool writeAll(const void *data, size_t n) const {
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
      const ssize_t r = ::send(m_fd, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  bool writeAll(const std::vector<uint8_t> &b) const { return writeAll(b.data(), b.size()); }
  // Sends a TCP reset instead of an orderly close.
  void abort() {
    linger l{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    reset();
  }

 private:
  int m_fd;
};

class LoopbackServer {
 public:
  LoopbackServer() {
    m_listen = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(m_listen.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(m_listen.get(), reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(m_listen.get(), 16);
    socklen_t len = sizeof a;
    ::getsockname(m_listen.get(), reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  int port() const { return m_port; }
  // Waits at most timeoutMs for the next connection; an invalid Fd when none came.
  Fd accept(int timeoutMs = 10000) const {
    pollfd p{m_listen.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return Fd();
    return Fd(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  Fd m_listen;
  int m_port = 0;
};

// A loopback port with nothing listening on it.
inline int closedPort() {
  LoopbackServer s;
  return s.port();
}

// Polls `cond` every few milliseconds for at most `limit`; true once it holds.
inline bool eventually(const std::function<bool()> &cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace morvane::test
