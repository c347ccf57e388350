// deps: sim net core
// The reference of the download benchmark: the simulated platform's download streams read by
// plain blocking sockets, one thread a camera, nothing but framing and the raw writer's rule
// (video payloads from the first key frame to the first frame at or after the range end).
//
//   bench_dlplain --plan CAMERAS            one line a camera: ID FROM TO (10 minutes each of
//                                           a file the camera has)
//   bench_dlplain --port P --plan-file F    reads the streams of the plan; last line
//                                           "plain: BYTES bytes FRAMES frames SECONDS s"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/codes.h"
#include "core/guid.h"
#include "core/oletime.h"
#include "core/remotectrl.h"
#include "net/frame.h"
#include "sim/recordings.h"
#include "sim/site.h"

using namespace morvane;

namespace {

constexpr double kFrameOle = 40.0 / cnOleMsPerDay;

struct Job {
  std::string id;
  int channel = 0;
  double from = 0, to = 0;
};

bool parseTime(const std::string &s, double &out) {
  int y, mo, d, h, mi, se;
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) != 6) return false;
  out = oleFromLocal(y, mo, d, h, mi, se);
  return true;
}

std::string timeText(double t) { return formatOle(t, "yyyy-mm-dd hh:nn:ss"); }

// Reads one download stream; adds to the totals.
void readOne(int port, const sim::SimEncoder &enc, const Job &j, std::atomic<uint64_t> &bytes,
             std::atomic<uint64_t> &frames) {
  const double now = nowOle();
  auto files = sim::recordingsFor(enc.channels[static_cast<size_t>(j.channel)].cameraNumber, j.from, j.to, now);
  for (const auto &file : files) {
    const double b = std::max(j.from, file.begin), e = std::min(j.to, file.end);
    if (!(b < e)) continue;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      ::close(fd);
      continue;
    }
    tRemoteCtrl cmd{};
    cmd.ftype = DVM_PlayHis;
    cmd.fdevtype = ndNatNvsDev;
    cmd.fguid = enc.guid;
    cmd.fport = j.channel;
    const tJQPlayFileinfo entry = sim::platformEntry(enc, j.channel, file, false);
    std::vector<uint8_t> req(68 + 1280 + 8);
    std::memcpy(req.data(), &cmd, 68);
    std::memcpy(req.data() + 68, &entry, 1280);
    std::memcpy(req.data() + 1348, &b, 8);
    const auto framed = buildFrame(req.data(), req.size());
    (void)!::send(fd, framed.data(), framed.size(), 0);
    FrameExtractor ex;
    bool key = false, done = false;
    double t = b;
    uint64_t myBytes = 0, myFrames = 0;
    while (!done) {
      const ssize_t n = ::recv(fd, ex.recvPtr(), ex.nextRecvSize(), 0);
      if (n <= 0) break;
      ex.commit(static_cast<size_t>(n), [&](const uint8_t *p, size_t len) {
        if (done || len <= szMediaPrefix) return;
        const uint8_t type = p[0];
        const uint8_t *data = p + szMediaPrefix;
        const size_t dn = len - szMediaPrefix;
        if (dn == 3 && std::memcmp(data, "EOF", 3) == 0) {
          done = true;
          return;
        }
        if (type >= ftAudio) return;
        if (!key) {
          if (type != ftIFrame) return;
          key = true;
        }
        const double ft = t;
        t += kFrameOle;
        myBytes += dn;
        if (type != ftSysHead) ++myFrames;
        if (ft >= e) done = true;
      });
    }
    const uint8_t stop = DVM_PlayAddStop;
    const auto stopFrame = buildFrame(&stop, 1);
    (void)!::send(fd, stopFrame.data(), stopFrame.size(), 0);
    ::close(fd);
    bytes += myBytes;
    frames += myFrames;
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  const sim::Site site = [] {
    sim::Site s = sim::generatedSite(1, 10);
    for (auto &e : s.root.encoders) e.devtype = 0;
    return s;
  }();
  const sim::SimEncoder &enc = site.root.encoders.front();
  if (a.size() == 2 && a[0] == "--plan") {
    const int cams = std::max(1, std::min(10, std::atoi(a[1].c_str())));
    const double now = nowOle();
    for (int c = 0; c < cams; ++c) {
      // the newest whole hour of this camera that holds a file, from 10 past for 10 minutes
      auto files = sim::recordingsFor(enc.channels[static_cast<size_t>(c)].cameraNumber, now - 1.0, now - 2.0 / 24, now);
      if (files.empty()) return 1;
      const double from = files.back().begin + 10.0 / 1440, to = from + 10.0 / 1440;
      char ch[16];
      std::snprintf(ch, sizeof ch, "%06d", c);
      std::printf("%s%s|%s|%s\n", GUIDToString(enc.guid).c_str(), ch, timeText(from).c_str(), timeText(to).c_str());
    }
    return 0;
  }
  if (a.size() != 4 || a[0] != "--port" || a[2] != "--plan-file") {
    std::fprintf(stderr, "usage: bench_dlplain --plan N | --port P --plan-file F\n");
    return 2;
  }
  const int port = std::atoi(a[1].c_str());
  std::ifstream in(a[3]);
  std::vector<Job> jobs;
  for (std::string line; std::getline(in, line);) {
    std::stringstream ss(line);
    Job j;
    std::string f, t;
    if (!std::getline(ss, j.id, '|') || !std::getline(ss, f, '|') || !std::getline(ss, t)) continue;
    if (j.id.size() != 38 || !parseTime(f, j.from) || !parseTime(t, j.to)) continue;
    j.channel = std::atoi(j.id.substr(32).c_str());
    jobs.push_back(j);
  }
  std::atomic<uint64_t> bytes{0}, frames{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> th;
  for (const Job &j : jobs) th.emplace_back([&, j] { readOne(port, enc, j, bytes, frames); });
  for (auto &t : th) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("plain: %llu bytes %llu frames %.3f s\n", static_cast<unsigned long long>(bytes.load()),
              static_cast<unsigned long long>(frames.load()), secs);
  return 0;
}
