// deps: net core
// One media connection on loopback: a server writes link frames as fast as it can and the
// engine's data callback counts the bytes; in the same run a plain blocking recv loop reads
// the same bytes from the same kind of server. Both figures are payload-independent stream
// rates (all bytes on the wire).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "net/frame.h"
#include "net/ioclientmem.h"

using namespace morvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kPayload = 64000;
// An upper bound only; roundedTotal cuts it down to whole blocks.
constexpr uint64_t kTotal = 4ull << 30;  // bytes on the wire per run

// Listens on a loopback port chosen by the kernel. The destructor closes the socket, so the object
// has to outlive the server thread that accepts on it.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, 4);
    // The address was bound with port 0, so the real port is known only after asking the socket
    // for it.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// Accepts one connection and writes `total` bytes of back-to-back frames.
std::thread serveFrames(Listener &l, uint64_t total) {
  // The listener is captured by reference, so the caller must join this thread before the listener
  // goes out of scope.
  return std::thread([&l, total] {
    const int c = ::accept(l.fd, nullptr, nullptr);
    if (c < 0) return;
    std::vector<uint8_t> payload(kPayload);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13);
    // a block of 32 frames written with one send
    std::vector<uint8_t> block;
    for (int i = 0; i < 32; ++i) {
      auto f = buildFrame(payload.data(), payload.size());
      block.insert(block.end(), f.begin(), f.end());
    }
    uint64_t sent = 0;
    while (sent < total) {
      size_t off = 0;
      while (off < block.size()) {
        // send may take only part of the block, hence the offset. MSG_NOSIGNAL turns a vanished
        // reader into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(c, block.data() + off, block.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          ::close(c);
          return;
        }
        off += static_cast<size_t>(n);
      }
      sent += block.size();
    }
    ::shutdown(c, SHUT_WR);
    char x;
    // Holds the connection open until the reader closes its end, so a caller has to close before
    // it joins this thread.
    while (::recv(c, &x, 1, 0) > 0) {
    }
    ::close(c);
  });
}

// The server sends whole blocks only, so the total is floored to a multiple of one: with blocks of
// 4, a total of 10 would become 8. Server and reader then agree on the exact byte count.
uint64_t roundedTotal() {
  const uint64_t block = 32 * (kPayload + szDbNatHead);
  return (kTotal / block) * block;
}

// Runs the transfer through the engine and returns MB/s. The worker is started before the pool
// that uses it and stopped after the pool is gone.
double runEngine() {
  ManualResetEvent appStop;
  tIOCPworker worker(appStop, 16);
  worker.start();
  const uint64_t total = roundedTotal();
  double mbs = 0;
  {
    TIOClientMem pool(worker);
    Listener l;
    std::thread server = serveFrames(l, total);
    std::atomic<uint64_t> bytes{0};
    ManualResetEvent done;
    auto c = pool.addclient(0, "127.0.0.1", ioclientv, l.port);
    c->setDataCallback([&](const uint8_t *, int, void *, uint32_t len) {
      // fetch_add returns the value before the addition, so this frame is added again for the
      // comparison. The callback's length leaves out the head, which is counted here to match
      // bytes on the wire.
      if (bytes.fetch_add(len + szDbNatHead, std::memory_order_relaxed) + len + szDbNatHead >= total)
        done.set();
    });
    c->IOstart();
    // The clock starts before the connect here and in runPlain, so both figures include it.
    const auto t0 = Clock::now();
    if (!c->ConnectServer()) {
      std::fprintf(stderr, "connect failed\n");
    }
    // If the wait runs out, the rate is worked out from the bytes that did arrive and the time
    // spent.
    done.waitFor(std::chrono::seconds(120));
    const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    mbs = bytes.load() / 1e6 / sec;
    // The connection is stopped before the join, because the server thread waits for its peer to
    // close.
    c->iostop(true);
    server.join();
    appStop.set();
    pool.Stop();
  }
  worker.stop();
  return mbs;
}

double runPlain() {
  Listener l;
  const uint64_t total = roundedTotal();
  std::thread server = serveFrames(l, total);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(l.port));
  const auto t0 = Clock::now();
  ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  std::vector<uint8_t> buf(cnNetRecvBufSize);
  uint64_t bytes = 0;
  // Ends at the exact total without waiting for end of stream; an early close or an error leaves
  // the smaller count to be used for the rate.
  while (bytes < total) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    bytes += static_cast<uint64_t>(n);
  }
  const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  server.join();
  return bytes / 1e6 / sec;
}

}  // namespace

int main() {
  runPlain();  // warm-up
  // The order plain, engine, engine, plain cancels a steady drift of the machine: positions 1 and
  // 4 average 2.5, as do 2 and 3.
  const double plain1 = runPlain();
  const double engine1 = runEngine();
  const double engine2 = runEngine();
  const double plain2 = runPlain();
  const double engine = (engine1 + engine2) / 2, plain = (plain1 + plain2) / 2;
  std::printf("engine runs %.0f / %.0f MB/s, plain runs %.0f / %.0f MB/s (%.1f GB each)\n", engine1,
              engine2, plain1, plain2, roundedTotal() / 1e9);
  std::printf("loopback: engine %.0f MB/s, plain recv %.0f MB/s, ratio %.2f\n", engine, plain,
              engine / plain);
  return 0;
}
