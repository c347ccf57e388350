// deps: sim net core
// Opens N live streams on a running simulated platform, waits until every stream delivers
// video, then counts what arrives for a while and reports the platform process's CPU use
// over that window (from /proc/PID/stat). Used by bench/run_sim64.sh.
//
// usage: bench_sim64 PORT SIM_PID [STREAMS=64] [SECONDS=20]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/remotectrl.h"
#include "net/frame.h"
#include "sim/wire.h"

using namespace morvane;
using morvane::sim::putRecord;

namespace {

// Logs in on one command link, turns the device-tree reply into a flat list of cameras, then opens
// one socket per stream and serves them all from a single poll loop. The steps depend on each
// other: the login reply gives the server GUID that the tree request and each stream request must
// carry. The same loop runs twice, first until every stream has video and then for the fixed
// window, with the counters zeroed in between. CPU ticks are read just outside the second run, so
// that warm-up cost stays out of the result.
int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A short write counts as failure and is not resumed. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE that would end the process.
bool sendPayload(int fd, const std::vector<uint8_t> &p) {
  const auto f = buildFrame(p.data(), p.size());
  return ::send(fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
}

// Blocking read of the next frame on a command link (small replies only).
std::vector<uint8_t> nextFrame(int fd, FrameExtractor &ex) {
  std::vector<uint8_t> out;
  bool got = false;
  while (!got) {
    pollfd p{fd, POLLIN, 0};
    // The 5 s limit applies to each wait, so a reply arriving in pieces may take longer in total.
    // Time-out, error and a closed link all give an empty vector.
    if (::poll(&p, 1, 5000) <= 0) return {};
    const ssize_t n = ::recv(fd, ex.recvPtr(), ex.nextRecvSize(), 0);
    if (n <= 0) return {};
    ex.commit(static_cast<size_t>(n), [&](const uint8_t *d, size_t len) {
      // One read can complete several frames; only the first is kept and the rest are dropped,
      // which fits a link used strictly as one request, one reply.
      if (!got) out.assign(d, d + len);
      got = true;
    });
  }
  return out;
}

// Sums user and system time (fields 14 and 15 of the stat line) in clock ticks. An unreadable file
// gives 0.
uint64_t cpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name in field 2 may itself contain spaces or brackets, so fields are counted from
  // the last ')'. Skipping ") " lands on field 3, which is why the loop starts at 3: for "42 (a b)
  // S 1" the first word read is "S".
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string f;
  uint64_t ut = 0, st = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) ut = std::stoull(f);
    if (i == 15) st = std::stoull(f);
  }
  return ut + st;
}

struct Stream {
  int fd = -1;
  std::unique_ptr<FrameExtractor> ex;
  // The counters cover the time since the last reset; bytes counts raw socket data, framing
  // included.
  uint64_t video = 0, audio = 0, bytes = 0;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_sim64 PORT SIM_PID [STREAMS] [SECONDS]\n");
    return 2;
  }
  const uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
  const int pid = std::atoi(argv[2]);
  const int streams = argc > 3 ? std::atoi(argv[3]) : 64;
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 20;

  // log in and read the device tree
  const int link = connectTo(port);
  if (link < 0) {
    std::fprintf(stderr, "cannot connect to %u\n", port);
    return 1;
  }
  FrameExtractor lex;
  // The body starts at offset 68 and holds two text fields 20 bytes apart, so the payload ends at
  // 88 + 20 = 108. Unset bytes must stay zero.
  std::vector<uint8_t> login(108, 0);
  login[0] = DVM_login;
  login[2] = ndNatNvs;
  std::memcpy(login.data() + 68, "888888", 6);
  std::memcpy(login.data() + 88, "888888", 6);
  sendPayload(link, login);
  const auto lr = nextFrame(link, lex);
  TGUID server{};
  if (!readRecord(lr.data(), lr.size(), 68, server)) return 1;
  tRemoteCtrl t{};
  t.ftype = DVM_DVLoadNvs;
  t.fdevtype = ndNatNvs;
  t.fguid = t.fDevguid = server;
  std::vector<uint8_t> tp;
  putRecord(tp, t);
  sendPayload(link, tp);
  const auto tree = nextFrame(link, lex);
  uint16_t head = 0;
  if (!readRecord(tree.data(), tree.size(), 68, head)) return 1;
  struct Cam {
    TGUID dev;
    int32_t ch;
  };
  std::vector<Cam> cams;
  // The 16-bit head sits at 68, so the first device record starts at 70. The low 15 bits are the
  // device count: 0x8004 means 4 devices.
  size_t off = 70;
  for (int i = 0; i < (head & 0x7FFF); ++i) {
    tNatDevInfo d{};
    if (!readRecord(tree.data(), tree.size(), off, d)) break;
    for (uint32_t c = 0; c < d.cammers; ++c) cams.push_back({d.guid, static_cast<int32_t>(c)});
    // Each device record is followed by one port record per camera, so the step differs from
    // device to device.
    off += sizeof d + d.cammers * sizeof(tRDNatDevPort);
  }
  // Checked before any stream opens, because the loop below indexes cams by stream number.
  if (static_cast<int>(cams.size()) < streams) {
    std::fprintf(stderr, "the site has %zu cameras, %d asked\n", cams.size(), streams);
    return 1;
  }

  std::vector<Stream> ss(static_cast<size_t>(streams));
  for (int i = 0; i < streams; ++i) {
    Stream &s = ss[static_cast<size_t>(i)];
    s.fd = connectTo(port);
    // Each stream needs its own extractor, as a frame left half received must wait for the next
    // read of the same socket.
    s.ex = std::make_unique<FrameExtractor>(2 * cnMB);
    tRemoteCtrl r{};
    r.ftype = DVM_VedioOut;
    r.fdevtype = ndNatNvsDev;
    r.fDevguid = server;
    r.fguid = cams[static_cast<size_t>(i)].dev;
    r.fport = cams[static_cast<size_t>(i)].ch;
    std::vector<uint8_t> p;
    putRecord(p, r);
    if (s.fd < 0 || !sendPayload(s.fd, p)) {
      std::fprintf(stderr, "stream %d failed to start\n", i);
      return 1;
    }
  }

  // In warm-up mode the result is true only once every stream has video, and the deadline gives
  // false; in window mode reaching the deadline is the normal end and gives true. A closed stream
  // gives false in both.
  auto pump = [&](std::chrono::steady_clock::time_point until, bool untilAllVideo) {
    std::vector<pollfd> fds(ss.size());
    for (size_t i = 0; i < ss.size(); ++i) fds[i] = {ss[i].fd, POLLIN, 0};
    while (std::chrono::steady_clock::now() < until) {
      if (untilAllVideo) {
        bool all = true;
        for (const auto &s : ss) all = all && s.video > 0;
        if (all) return true;
      }
      // The 100 ms limit lets the loop look at the deadline even when no data comes.
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (size_t i = 0; i < ss.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        Stream &s = ss[i];
        const ssize_t n = ::recv(s.fd, s.ex->recvPtr(), s.ex->nextRecvSize(), 0);
        if (n <= 0) {
          std::fprintf(stderr, "stream %zu closed\n", i);
          return false;
        }
        s.bytes += static_cast<uint64_t>(n);
        s.ex->commit(static_cast<size_t>(n), [&](const uint8_t *d, size_t len) {
          // The length test comes first because an empty payload has no type byte. Whatever is not
          // audio is counted as video.
          if (len && d[0] == ftAudio) ++s.audio;
          else ++s.video;
        });
      }
    }
    return !untilAllVideo;
  };

  const auto t0 = std::chrono::steady_clock::now();
  if (!pump(t0 + std::chrono::seconds(120), true)) {
    std::fprintf(stderr, "not every stream delivered video within 120 s\n");
    return 1;
  }
  const double warm = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The extractors are left alone, so a frame begun during warm-up still completes in the window.
  for (auto &s : ss) s.video = s.audio = s.bytes = 0;

  const uint64_t c0 = cpuTicks(pid);
  const auto m0 = std::chrono::steady_clock::now();
  pump(m0 + std::chrono::seconds(seconds), false);
  // The rates use the measured time, not the requested one, since the last poll can overrun the
  // deadline.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
  const uint64_t c1 = cpuTicks(pid);

  uint64_t video = 0, audio = 0, bytes = 0, minVideo = UINT64_MAX;
  for (const auto &s : ss) {
    video += s.video;
    audio += s.audio;
    bytes += s.bytes;
    minVideo = std::min(minVideo, s.video);
  }
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  // Ticks over hz give CPU seconds: 1000 ticks at 100 Hz are 10 s, and over a 20 s window that is
  // 50 %. More than one busy core gives over 100 %.
  const double cpuCore = (c1 - c0) / hz / secs * 100.0;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("streams            %d\n", streams);
  std::printf("warm-up            %.1f s (first video on every stream)\n", warm);
  std::printf("window             %.1f s\n", secs);
  std::printf("video fps/stream   %.1f (slowest stream %.1f)\n", video / secs / streams,
              minVideo / secs);
  std::printf("audio fps/stream   %.1f\n", audio / secs / streams);
  std::printf("received           %.1f Mbit/s total, %.2f Mbit/s per stream\n",
              bytes * 8 / secs / 1e6, bytes * 8 / secs / 1e6 / streams);
  std::printf("platform CPU       %.1f %% of one core (%.2f %% of %ld cores)\n", cpuCore,
              cpuCore / static_cast<double>(cores), cores);
  for (auto &s : ss) ::close(s.fd);
  ::close(link);
  return 0;
}
