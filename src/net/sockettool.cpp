/*
 * Carries request-and-wait exchanges over one socket, polling before each transfer so that the
 * wait has a limit. Sending and receiving both open the connection on demand, and a descriptor of
 * -1 means there is none. A send that times out, or a failure in either direction, closes it, so
 * the next call connects anew.
 */
#include "net/sockettool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvane {

namespace {

bool resolveV4(const std::string &host, int port, sockaddr_in &out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  out.sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
  ::freeaddrinfo(res);
  return true;
}

int pollOne(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  // Error flags count as failure only when the requested event is absent, so data that arrived
  // before an error can still be read.
  if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events)) return -1;
  return r;
}

}  // namespace

tSocketTool::~tSocketTool() { close(); }

void tSocketTool::setRemote(std::string host, int port) {
  m_host = std::move(host);
  m_port = port;
}

void tSocketTool::SetisUdp(bool flag) {
  // connect keeps an open socket as it is, so one of the other kind has to go first.
  if (flag != FisUdp) close();
  FisUdp = flag;
}

void tSocketTool::close() {
  if (m_fd >= 0) {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
  }
}

bool tSocketTool::connect() {
  if (m_fd >= 0) return true;
  sockaddr_in addr;
  m_lastError = 0;
  if (!resolveV4(m_host, m_port, addr)) {
    m_lastError = ENOENT;
    return false;
  }
  const int fd = ::socket(AF_INET, (FisUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC,
                          FisUdp ? IPPROTO_UDP : IPPROTO_TCP);
  if (fd < 0) {
    m_lastError = errno;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int r = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
  if (r != 0) m_lastError = errno;
  if (r != 0 && errno == EINPROGRESS) {
    // Stays in place if the poll below runs out; r is still nonzero then, and the socket is
    // closed.
    m_lastError = ETIMEDOUT;
    if (pollOne(fd, POLLOUT, fconnecttimeout) > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      // Becoming writable only shows that the attempt ended. For a refused port SO_ERROR gives
      // ECONNREFUSED, so r becomes -1 and lastError reports that code.
      r = (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
      m_lastError = r == 0 ? 0 : (err ? err : errno);
    }
  }
  if (r != 0) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (!FisUdp) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  m_fd = fd;
  return true;
}

bool tSocketTool::SendMsg(const void *buffer, size_t length) {
  if (!connect()) return false;
  const auto *p = static_cast<const uint8_t *>(buffer);
  while (length > 0) {
    if (pollOne(m_fd, POLLOUT, fsendtimeout) <= 0) {
      close();
      return false;
    }
    // MSG_NOSIGNAL turns a broken connection into an error result instead of a SIGPIPE. After a
    // partial send the loop goes on: with 600 of 1000 bytes taken, p moves by 600 and 400 remain.
    const ssize_t n = ::send(m_fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      close();
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool tSocketTool::RevMsg(std::vector<uint8_t> &buffer, size_t &position, int timeoutMs,
                         size_t maximum) {
  // A recv of zero bytes returns 0, which would be taken for a peer close below.
  if (maximum == 0 || !connect()) return false;
  const int r = pollOne(m_fd, POLLIN, timeoutMs);
  if (r == 0) return false;
  if (r < 0) {
    close();
    return false;
  }
  // The buffer is not trimmed afterwards, so position marks the end of the data: an empty buffer
  // with position 0 and maximum 100 grows to 100, and 40 received bytes move position to 40.
  if (buffer.size() < position + maximum) buffer.resize(position + maximum);
  ssize_t n;
  do {
    n = ::recv(m_fd, buffer.data() + position, maximum, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) {
    close();
    return false;
  }
  position += static_cast<size_t>(n);
  return true;
}

}  // namespace morvane
