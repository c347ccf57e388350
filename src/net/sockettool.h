#pragma once
// A small blocking TCP (or UDP) client for request-and-wait exchanges such as the pre-login.
// Every operation waits at most its time-out and reports failure by a false result; nothing
// raises. One thread at a time uses an object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

class tSocketTool {
 public:
  tSocketTool() = default;
  tSocketTool(std::string host, int port) : m_host(std::move(host)), m_port(port) {}
  ~tSocketTool();
  tSocketTool(const tSocketTool &) = delete;
  tSocketTool &operator=(const tSocketTool &) = delete;

  // Remote host (IPv4 address text or host name) and port; takes effect on the next connect.
  void setRemote(std::string host, int port);
  // Connects if not connected (a datagram socket when SetisUdp(true)); waits at most
  // fconnecttimeout ms. True when connected.
  bool connect();
  bool connected() const { return m_fd >= 0; }
  // Why the last connect failed: an errno value (ENOENT when the name did not resolve,
  // ETIMEDOUT when the wait ran out); 0 after a successful connect.
  int lastError() const { return m_lastError; }
  // Sends all `length` bytes (connecting first if needed), each send waiting at most
  // fsendtimeout ms. A send error closes the connection and returns false.
  bool SendMsg(const void *buffer, size_t length);
  // Waits at most `timeoutMs` for data and receives at most `maximum` bytes into `buffer` at
  // `position` (growing it as needed), advancing `position`. False on time-out (position
  // unchanged) and on a receive error or peer close (the connection is closed).
  bool RevMsg(std::vector<uint8_t> &buffer, size_t &position, int timeoutMs, size_t maximum);
  void close();
  void SetisUdp(bool flag);

  int fsendtimeout = 5000;     // ms
  int fconnecttimeout = 5000;  // ms
  bool Finuse = false;

 private:
  std::string m_host;
  int m_port = 0;
  bool FisUdp = false;
  int m_fd = -1;
  int m_lastError = 0;
};

}  // namespace morvane
